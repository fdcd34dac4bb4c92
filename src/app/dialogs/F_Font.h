// The program's own font chooser: the families of the private font
// collection, adding a font file to it, style, size and colour (also as an
// HTML code) and a sample drawn with the chosen rendering hint.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

#include "platform/graphics/font.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

namespace kf {

class IFileDialogs;
class TColorSelector;
class TFontFamilyDelegate;

// A colour as the HTML code edit shows it: "#" and six hex digits, red first.
QString ColorToHtmlCode(TColor color);
// The colour of a code ("#" optional, one to six hex digits); -1 for anything else.
TColor HtmlCodeToColor(const QString& code);

class TfrmFont : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMinWidth = 390;
    static constexpr int kMinHeight = 270;
    static constexpr int kFamilyPointSize = 11;
    static constexpr int kCharsetRows = 19;

    explicit TfrmFont(QWidget* parent = nullptr);
    ~TfrmFont() override;

    // The modal edit: true after OK, when font, antiAlias (0..5) and path
    // take the dialog's values; otherwise nothing changes.
    bool EditFont(TFont& font, int& antiAlias, QString& path);

    const TFont& WorkingFont() const { return *FFont; }
    // The open and colour dialogs; unset: Qt's.
    std::shared_ptr<IFileDialogs> FileDialogs;
    const QString& FontPath() const { return FFontPath; }

    // --- controls (objectName = the name)
    QComboBox* cbFont2 = nullptr;
    QToolButton* BtBrowseFont = nullptr;
    QComboBox* cbSize = nullptr;
    QCheckBox* CxBold = nullptr;
    QCheckBox* CxItalic = nullptr;
    QCheckBox* cxUnderline = nullptr;
    QCheckBox* cxStrikeout = nullptr;
    QGroupBox* GbColor = nullptr;
    TColorSelector* ColorButton = nullptr;
    QLineEdit* edHtmlColor = nullptr;
    QGroupBox* GbSample = nullptr;
    QLineEdit* ed_sampleText = nullptr;
    QWidget* SamplePanel = nullptr;
    QWidget* Pb = nullptr;
    QComboBox* cbCharset = nullptr;
    QComboBox* CbAntiAlias = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btCancel = nullptr;

    // --- handlers
    void cbFontChange();
    void cbSizeChange();
    void cbSizeClick();
    void cbSizeExit();
    void cxUnderlineClick();
    void cbCharsetChange();
    void CbAntiAliasChange();
    void ColorButtonChange();
    void edHtmlColorChange();
    void ed_sampleTextChange();
    void BtBrowseFontClick();
    void PbPaint(QPainter& painter);
    void DisableBtOkDefault();
    void EnableBtOkDefault();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillFamilies();
    void ShowFont(const TFont& font);
    void ApplyControls();
    int SelectedAntiAlias() const;

    std::unique_ptr<TFont> FFont;
    QString FFontPath;
    bool FLoading = false;
    bool FColorEventDetached = false;
    TFontFamilyDelegate* m_familyDelegate = nullptr;
};

// The dialog made at start-up; null before and after.
extern TfrmFont* frmFont;

}  // namespace kf
