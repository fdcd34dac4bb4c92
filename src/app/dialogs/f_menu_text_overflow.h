// The question asked when menu texts do not fit their places: reduce the
// font, crop the text, ignore it or cancel the conversion, optionally as the
// standing answer.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kf {

class TEventSounds;
class TReelforgeSettings;

class Tfrm_menu_text_overflow : public QDialog {
    Q_OBJECT

public:
    explicit Tfrm_menu_text_overflow(QWidget* parent = nullptr);

    // The settings' standing answer when there is one; otherwise the dialog
    // (modal) answers: a TMenuTextRedux value, 0 when it was closed without a
    // button. "Do not ask again" stores the answer and saves the settings.
    // Sounds, when given, marks the question.
    static int Ask(TReelforgeSettings& Settings, TEventSounds* Sounds, QWidget* parent = nullptr);

    QLabel* LbHeading = nullptr;
    QLabel* LbText = nullptr;
    QPushButton* BtTruncate = nullptr;
    QPushButton* BtReduce = nullptr;
    QPushButton* BtIgnore = nullptr;
    QPushButton* BtCancel = nullptr;
    QCheckBox* CkDontAsk = nullptr;

    int Choice() const { return m_choice; }

private:
    void Choose(int choice);
    int m_choice = 0;
};

}  // namespace kf
