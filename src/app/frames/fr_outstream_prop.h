// The editor of a DVD audio or subtitle stream in the project tree: its
// language, the label its menu button shows and whether players pick it
// first. The label follows the language until the user types in it.
#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QToolButton;

namespace kf {

struct TISO639_Entry;
class Tbase_output_stream;

class Tfrm_outstream_properties : public QWidget {
    Q_OBJECT

public:
    explicit Tfrm_outstream_properties(QWidget* parent = nullptr);

    QComboBox* Cb_language = nullptr;  // each line holds its table entry's index
    QLineEdit* Ed_Thumbnail_text = nullptr;
    QCheckBox* ck_default_stream = nullptr;
    QToolButton* bt_close = nullptr;  // the host wires its click

    // Shows the stream (not owned; null shows nothing and stores nothing).
    void Load(Tbase_output_stream* stream);
    // Writes language, label and default flag; the language also reaches
    // every input that feeds the stream.
    void Store();

    // --- handlers
    void Cb_languageChange();
    void Ed_Thumbnail_textChange();

private:
    void FillLanguages();

    Tbase_output_stream* FStream = nullptr;
    QString FBaseLabel;  // the label without its language name
    const TISO639_Entry* FLanguage = nullptr;
    bool FLabelEdited = false;
};

}  // namespace kf
