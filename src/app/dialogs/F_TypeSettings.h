// The text style editor: a modal editor of a named list of text styles
// (subtitle styles of the settings or of a subtitle file, menu-text styles
// of a template) working on a private copy, with the preview beside it.
#pragma once

#include <QDialog>
#include <QSpinBox>
#include <QString>
#include <QToolButton>
#include <array>
#include <functional>
#include <memory>

#include "platform/graphics/font.h"
#include "text/type_setting.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDockWidget;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMainWindow;
class QPushButton;
class QWidget;

namespace kf {

class IFileDialogs;
class TColorSelector;
class TFontFamilyDelegate;
class TTextStorage;
class TfrmFont;
class Tstt_preview_frame;

// --- conversions between the controls and a style
// Percent shown for an alpha: Round(alpha x 100 / 255), halves to even.
int AlphaToOpacity(uint8_t alpha);
// Alpha stored for a percent (clamped to 0..100): Round(percent x 255 / 100).
uint8_t OpacityToAlpha(int percent);
// A button colour (red in the low byte) and an opacity as a style colour.
TColor32 StyleColorOf(TColor button, int opacity);
// The button colour of a style colour (alpha dropped).
TColor ButtonColorOf(TColor32 color);
// Tenths of a degree for the angle box's value: Round(value x 10).
int32_t AngleOf(double degrees);

// A spin box whose text and value conversions a form may replace.
class TSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;
    std::function<int(const QString&)> TextToValue;
    std::function<QString(int)> ValueToText;

protected:
    int valueFromText(const QString& text) const override;
    QString textFromValue(int value) const override;
    QValidator::State validate(QString& input, int& pos) const override;
};

// One of the nine alignment squares: a checkable button drawn from its
// group's image list, plain at an even index and selected at the next odd one.
class TImageSquare : public QToolButton {
    Q_OBJECT
public:
    TImageSquare(const std::vector<QIcon>* images, int position, QWidget* parent);
    // 0 top left .. 8 bottom right, row by row.
    int Position() const { return m_position; }
    // The value of E_Subtitle_Align the square stands for.
    int Value() const;
    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int index);
    bool IsSelected() const { return m_imageIndex % 2 == 1; }

private:
    const std::vector<QIcon>* m_images;
    int m_position;
    int m_imageIndex = 0;
};

class TFrm_TypeSettings : public QDialog {
    Q_OBJECT

public:
    static constexpr int kSquares = 9;
    static constexpr int kNoSquareValue = 2;
    static constexpr int kUnreadableFontSize = 24;
    static constexpr int kBalloonMs = 15000;

    explicit TFrm_TypeSettings(QWidget* parent = nullptr);
    ~TFrm_TypeSettings() override;

    // The modal edit of list: name names the style shown first and, after
    // OK, receives the current style's name; a non-empty sample replaces the
    // preview's text. True when OK copied the working list back.
    bool EditStyles(TTypeSettingList& list, QString& name, const QString& sample);

    TTypeSettingList& WorkingList() { return *FList; }
    // The open and colour dialogs of the editor and its preview; unset: Qt's.
    void SetFileDialogs(std::shared_ptr<IFileDialogs> dialogs);
    TTypeSettingEntry* CurrentStyle() const { return FCurrent; }

    void ShowStyle(TTypeSettingEntry* style);
    void StoreStyle();
    void EnableStyleControls(bool on);
    void UpdateStyleCaption();
    // The value of the first selected square of a group (bottom left first); 2 when none.
    int ReadSquares(const std::array<TImageSquare*, kSquares>& group) const;
    void SelectSquare(const std::array<TImageSquare*, kSquares>& group, int value);
    void ShowCodePage(uint32_t codePage);
    void ShowLineLengthSuggestion();

    // --- controls (objectName = the name)
    TTextStorage* sse_ts = nullptr;
    QMainWindow* DockHost = nullptr;
    QDockWidget* Dkp_style = nullptr;
    QGroupBox* gb_style_name = nullptr;
    QComboBox* cb_style_name = nullptr;
    QAction* MnuSetByDefault = nullptr;
    QToolButton* bt_newstyle = nullptr;
    QToolButton* bt_deletestyle = nullptr;
    QToolButton* bt_default = nullptr;
    QComboBox* cb_font_name = nullptr;
    QComboBox* cb_font_size = nullptr;
    QToolButton* bt_fontdlg = nullptr;
    QToolButton* SubMnu_CodePage = nullptr;
    QListWidget* SlCodePage = nullptr;
    QWidget* Tb_FontFile = nullptr;
    QLineEdit* ed_fontfile = nullptr;
    QToolButton* bt_browsefont = nullptr;
    QToolButton* bt_bold = nullptr;
    QToolButton* bt_italic = nullptr;
    QToolButton* bt_underline = nullptr;
    QToolButton* bt_strikeout = nullptr;
    TColorSelector* bt_colortext = nullptr;
    TColorSelector* bt_coloroutline = nullptr;
    TColorSelector* bt_colorshadow = nullptr;
    TColorSelector* bt_colorback = nullptr;
    TSpinEdit* spe_contrasttext = nullptr;
    TSpinEdit* spe_contrastoutline = nullptr;
    TSpinEdit* spe_contrastshadow = nullptr;
    TSpinEdit* spe_contrastbackground = nullptr;
    QComboBox* cb_wrap_style = nullptr;
    TSpinEdit* spe_line_length = nullptr;
    TSpinEdit* spe_char_spacing = nullptr;
    TSpinEdit* spe_line_spacing = nullptr;
    TSpinEdit* spe_left = nullptr;
    TSpinEdit* spe_right = nullptr;
    TSpinEdit* spe_vertical = nullptr;
    TSpinEdit* spe_outline_size = nullptr;
    QCheckBox* ck_full_connexity = nullptr;
    QGroupBox* gb_misc = nullptr;
    QDoubleSpinBox* spe_Angle = nullptr;
    QComboBox* CbAntiAlias = nullptr;
    QGroupBox* gb_text_align = nullptr;
    QGroupBox* gb_shadow = nullptr;
    std::array<TImageSquare*, kSquares> ta_squares{};  // by position, top left first
    std::array<TImageSquare*, kSquares> sa_squares{};
    TSpinEdit* spe_shadow_offset = nullptr;
    QLabel* lbl_radius = nullptr;
    TSpinEdit* spe_shadow_thickness = nullptr;
    QLabel* lbl_spread = nullptr;
    TSpinEdit* spe_shadow_sharpness = nullptr;
    QCheckBox* ck_opaque = nullptr;
    Tstt_preview_frame* fr_preview = nullptr;
    QPushButton* Bt_ok = nullptr;
    QPushButton* Bt_cancel = nullptr;

    // --- handlers
    void FormShow();
    void DoUpdateTs();
    void bt_newstyleClick();
    void bt_deletestyleClick();
    void bt_defaultClick();
    void cb_style_nameChange(const QString& text);
    void cb_style_nameSelect(int row);
    void MnuSetByDefaultClick();
    void cb_font_nameChange();
    void cb_font_sizeAcceptText();
    void cb_font_sizeItemClick();
    void bt_fontdlgClick();
    void ed_fontfileChange();
    void bt_browsefontClick();
    void bt_colortextSelect(TColorSelector* button, int kind);
    void on_ta_click(TImageSquare* square);
    void on_sha_click(TImageSquare* square);
    void SlCodePageClick();
    void CbAntiAliasSelect();
    void cb_wrap_styleChange();
    int spe_line_lengthTextToValue(const QString& text) const;
    QString spe_line_lengthValueToText(int value) const;
    void DisableDefaultBtn();
    void EnableDefaultBtn();
    void Dkp_styleCloseQuery();
    void fr_previewCkSafeViewClick();
    void fr_previewed_subtitleChange();
    void Bt_okClick();

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void FillFontNames();
    // Selects the family's row, else the main window's; true when the family's own.
    bool SelectFontRow(const QString& family);
    void SelectStyleRow(const TTypeSettingEntry* style);
    void SetCurrentRowText(const QString& text);
    void UpdateDeleteButton();
    void ClickSquare(std::array<TImageSquare*, kSquares>& group, TImageSquare* square);
    TfrmFont* FontDialog();
    QString MainFontName() const;

    std::shared_ptr<IFileDialogs> FFileDialogs;
    std::unique_ptr<TTypeSettingList> FList;
    TTypeSettingEntry* FCurrent = nullptr;  // an entry of FList, or none
    uint8_t FLoading = 0;                   // 1 while controls and style are synchronised
    bool FFontRowIsStyles = false;          // the family row shown is the style's own or chosen
    std::vector<QIcon> textalign_png;
    std::vector<QIcon> Shadow_Png;
    TFontFamilyDelegate* m_familyDelegate = nullptr;
    std::unique_ptr<TfrmFont> m_ownFontDialog;  // when no dialog was made at start-up
};

// The editor made at start-up; null before and after.
extern TFrm_TypeSettings* Frm_TypeSettings;

}  // namespace kf
