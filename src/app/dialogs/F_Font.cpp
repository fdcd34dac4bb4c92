/*
 * Lets the user edit a copy of a font and hands it back only on OK. EditFont loads the caller's
 * font into FFont and the controls; after that the handlers of family, size, style and colour go
 * through ApplyControls, which writes the controls into FFont and repaints the sample. The sample
 * is drawn from FFont, with text, colour and rendering hint read straight from their controls.
 * Since setting a control can fire its handler, FLoading, FColorEventDetached and signal blockers
 * keep programmatic changes from being taken for the user's.
 */
#include "app/dialogs/F_Font.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

#include "app/color_selector.h"
#include "app/dialogs/font_choices.h"
#include "app/engine_text.h"
#include "app/file_dialogs.h"
#include "text/type_setting.h"

namespace kf {

// Does not own the dialog. The first instance built while this is null registers itself, and its
// destructor sets it back to null.
TfrmFont* frmFont = nullptr;

namespace {

// One row of cbCharset: the name is the row's text, the value its item data, and the sample is
// what choosing the row puts into ed_sampleText.
struct CharsetRow {
    const char* name;
    int value;
    const char* sample;  // UTF-8
};

// The character-set rows and their samples; a row only changes the sample.
const CharsetRow kCharsets[TfrmFont::kCharsetRows] = {
    {"ANSI_CHARSET", 0, "AaBbYyZz"},
    {"DEFAULT_CHARSET", 1, "AaBbYyZz"},
    {"SYMBOL_CHARSET", 2, "Symbol AaBbYyZz"},
    {"SHIFTJIS_CHARSET", 128, "AaBb \u3042\u3041\u30A2\u30A1\u4E9C\u5B87"},
    {"HANGEUL_CHARSET", 129, "\uAC00\uB098\uB2E4AaBbYyZz"},
    {"GB2312_CHARSET", 134, "AaBb \u5FAE\u8F6F\u4E2D\u6587\u8F6F\u4EF6"},
    {"CHINESEBIG5_CHARSET", 136, "AaBb \u4E2D\u6587\u5B57\u578B\u7BC4\u4F8B"},
    {"OEM_CHARSET", 255, "AaBb\u00F8\u00F1\u00FD"},
    {"JOHAB_CHARSET", 130, "\uAC00\uB098\uB2E4AaBbYyZz"},
    {"HEBREW_CHARSET", 177, "AaBb \u05E0\u05E1\u05E9\u05EA"},
    {"ARABIC_CHARSET", 178, "AaBb \u0627\u0628\u062C\u062F\u0647\u0648\u0632"},
    {"GREEK_CHARSET", 161, "AaBb \u0391\u03B1\u0392\u03B2"},
    {"TURKISH_CHARSET", 162, "AaBb \u011E\u011F\u015E\u015F"},
    {"VIETNAMESE_CHARSET", 163, "AaBb \u01A0\u01A1\u01AF\u01B0"},
    {"THAI_CHARSET", 222, "AaBb \u0E2D\u0E31\u0E01\u0E29\u0E23\u0E44\u0E17\u0E22"},
    {"EASTEUROPE_CHARSET", 238, "AaBb \u00C1\u00E1\u00D4\u00F4"},
    {"RUSSIAN_CHARSET", 204, "AaBb \u0411\u0431\u0424\u0444"},
    {"MAC_CHARSET", 77, "AaBbYyZz"},
    {"BALTIC_CHARSET", 186, "AaBbYyZz"},
};

// These are only suggestions: the box is editable, so other sizes can be typed.
const QStringList kSizes = {"8",  "9",  "10", "11", "12", "14", "16", "18",
                            "20", "22", "24", "26", "28", "36", "48", "72"};

// A widget that leaves its painting to a handler (the form's sample).
class TPaintBox : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void(QPainter&)> OnPaint;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Calling an empty std::function throws, so a box without a handler paints nothing.
        if (OnPaint)
            OnPaint(p);
    }
};

// Returns its argument, so a control can be created, named and stored in one expression with its
// own type kept.
template <typename W>
W* Named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

}  // namespace

// TColor holds red in the low byte and HTML has it in the high one, so the outer bytes change
// places and green stays. For example 0x336699 becomes "#996633". The number is padded to six
// digits, so pure blue gives "#0000FF" and not "#FF".
QString ColorToHtmlCode(TColor color)
{
    const uint32_t rgb = ColorToRGB(color);
    const uint32_t html = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
    return QStringLiteral("#%1").arg(html, 6, 16, QLatin1Char('0')).toUpper();
}

// Undoes the byte swap of ColorToHtmlCode. A short code is read as a plain number with leading
// zeros, not as CSS shorthand: "#F" means 00000F and gives 0x0F0000, a dark blue.
TColor HtmlCodeToColor(const QString& code)
{
    QString digits = code.trimmed();
    if (digits.startsWith(QLatin1Char('#')))
        digits.remove(0, 1);
    // Six digits at most keep the result within 0xFFFFFF, so a real colour is never negative and
    // -1 stays free to mean "no colour".
    if (digits.isEmpty() || digits.size() > 6)
        return -1;
    bool ok = false;
    const uint32_t html = digits.toUInt(&ok, 16);
    if (!ok)
        return -1;
    return TColor(((html & 0xFF) << 16) | (html & 0xFF00) | ((html >> 16) & 0xFF));
}

// FFont is created in the initialiser list because FillFamilies, called at the end of the
// constructor, already reads its name.
TfrmFont::TfrmFont(QWidget* parent) : QDialog(parent), FFont(std::make_unique<TFont>())
{
    setObjectName(QStringLiteral("frmFont"));
    setWindowTitle(QStringLiteral("Font"));
    setMinimumSize(kMinWidth, kMinHeight);

    auto* grid = new QGridLayout(this);
    cbFont2 = Named(new QComboBox(this), "cbFont2");
    m_familyDelegate = new TFontFamilyDelegate(kFamilyPointSize, QString(), cbFont2);
    cbFont2->setItemDelegate(m_familyDelegate);
    cbFont2->setMinimumWidth(180);
    BtBrowseFont = Named(new QToolButton(this), "BtBrowseFont");
    BtBrowseFont->setText(QStringLiteral("..."));
    BtBrowseFont->setToolTip(QStringLiteral("Add font"));
    auto* familyRow = new QHBoxLayout();
    familyRow->addWidget(cbFont2, 1);
    familyRow->addWidget(BtBrowseFont);
    grid->addLayout(familyRow, 0, 0, 1, 2);

    cbSize = Named(new QComboBox(this), "cbSize");
    cbSize->setEditable(true);
    // A size typed by hand is not added to the list.
    cbSize->setInsertPolicy(QComboBox::NoInsert);
    cbSize->addItems(kSizes);
    cbSize->setEditText(QStringLiteral("10"));
    grid->addWidget(cbSize, 0, 2);

    auto* styles = new QVBoxLayout();
    CxBold = Named(new QCheckBox(QStringLiteral("Bold"), this), "CxBold");
    CxItalic = Named(new QCheckBox(QStringLiteral("Italic"), this), "CxItalic");
    cxUnderline = Named(new QCheckBox(QStringLiteral("Underline"), this), "cxUnderline");
    cxStrikeout = Named(new QCheckBox(QStringLiteral("Strikeout"), this), "cxStrikeout");
    // Each box is captioned in its own style.
    QFont f = CxBold->font();
    f.setBold(true);
    CxBold->setFont(f);
    f = CxItalic->font();
    f.setItalic(true);
    CxItalic->setFont(f);
    f = cxUnderline->font();
    f.setUnderline(true);
    cxUnderline->setFont(f);
    f = cxStrikeout->font();
    f.setStrikeOut(true);
    cxStrikeout->setFont(f);
    for (QCheckBox* box : {CxBold, CxItalic, cxUnderline, cxStrikeout})
        styles->addWidget(box);
    grid->addLayout(styles, 1, 0);

    GbColor = Named(new QGroupBox(QStringLiteral("Color"), this), "GbColor");
    auto* colorRow = new QGridLayout(GbColor);
    ColorButton = Named(new TColorSelector(GbColor), "ColorButton");
    ColorButton->SetBottomTool(QStringLiteral("&Other..."), QString());
    edHtmlColor = Named(new QLineEdit(GbColor), "edHtmlColor");
    edHtmlColor->setMaxLength(7);
    // The pattern also accepts an empty text and a lone "#", so the field can be cleared and
    // retyped. HtmlCodeToColor answers -1 for these and the colour stays as it was.
    edHtmlColor->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("#?[0-9A-Fa-f]{0,6}")), edHtmlColor));
    colorRow->addWidget(ColorButton, 0, 0, 1, 2);
    colorRow->addWidget(new QLabel(QStringLiteral("HTML Code:"), GbColor), 1, 0);
    colorRow->addWidget(edHtmlColor, 1, 1);
    grid->addWidget(GbColor, 1, 1, 1, 2);

    GbSample = Named(new QGroupBox(QStringLiteral("Sample"), this), "GbSample");
    auto* sampleColumn = new QVBoxLayout(GbSample);
    ed_sampleText = Named(new QLineEdit(QStringLiteral("AaBbYyZz"), GbSample), "ed_sampleText");
    SamplePanel = Named(new QWidget(GbSample), "SamplePanel");
    auto* panelLayout = new QVBoxLayout(SamplePanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    auto* box = new TPaintBox(SamplePanel);
    box->setObjectName(QStringLiteral("Pb"));
    box->setMinimumHeight(60);
    box->setAutoFillBackground(true);
    box->OnPaint = [this](QPainter& p) { PbPaint(p); };
    Pb = box;
    panelLayout->addWidget(Pb);
    sampleColumn->addWidget(ed_sampleText);
    sampleColumn->addWidget(SamplePanel, 1);
    grid->addWidget(GbSample, 2, 0, 1, 3);

    cbCharset = Named(new QComboBox(this), "cbCharset");
    CbAntiAlias = Named(new QComboBox(this), "CbAntiAlias");
    CbAntiAlias->addItems(AntiAliasRows());
    auto* lists = new QGridLayout();
    lists->addWidget(new QLabel(QStringLiteral("Sample character set"), this), 0, 0);
    lists->addWidget(cbCharset, 0, 1);
    lists->addWidget(new QLabel(QStringLiteral("Anti Aliasis"), this), 1, 0);
    lists->addWidget(CbAntiAlias, 1, 1);
    grid->addLayout(lists, 3, 0, 1, 3);

    btOK = Named(new QPushButton(QStringLiteral("OK"), this), "btOK");
    btCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "btCancel");
    btOK->setDefault(true);
    btCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    grid->addLayout(buttons, 4, 0, 1, 3);
    grid->setRowStretch(2, 1);

    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cbFont2, &QComboBox::currentIndexChanged, this, [this] { cbFontChange(); });
    connect(cbSize, &QComboBox::editTextChanged, this, [this] { cbSizeChange(); });
    connect(cbSize, &QComboBox::activated, this, [this] { cbSizeClick(); });
    for (QCheckBox* b : {CxBold, CxItalic, cxUnderline, cxStrikeout})
        connect(b, &QCheckBox::toggled, this, [this] { cxUnderlineClick(); });
    connect(cbCharset, &QComboBox::currentIndexChanged, this, [this] { cbCharsetChange(); });
    connect(CbAntiAlias, &QComboBox::currentIndexChanged, this, [this] { CbAntiAliasChange(); });
    // The bottom tool first opens the colour dialog. When ChooseMoreColors returns false, the code
    // field and the font are left alone.
    connect(ColorButton, &TColorSelector::Selected, this, [this](int kind) {
        if (kind == TColorSelector::ckBottomTool &&
            !ChooseMoreColors(DialogsOrQt(FileDialogs), this, *ColorButton))
            return;
        ColorButtonChange();
    });
    connect(edHtmlColor, &QLineEdit::textChanged, this, [this] { edHtmlColorChange(); });
    connect(ed_sampleText, &QLineEdit::textChanged, this, [this] { ed_sampleTextChange(); });
    connect(BtBrowseFont, &QToolButton::clicked, this, &TfrmFont::BtBrowseFontClick);

    // The box and its inner line edit are both watched, so the key filter applies whichever of
    // them receives the key press.
    cbSize->installEventFilter(this);
    if (cbSize->lineEdit())
        cbSize->lineEdit()->installEventFilter(this);
    for (QWidget* w : {static_cast<QWidget*>(cbFont2), static_cast<QWidget*>(cbCharset),
                       static_cast<QWidget*>(CbAntiAlias), static_cast<QWidget*>(edHtmlColor),
                       static_cast<QWidget*>(ed_sampleText)})
        w->installEventFilter(this);

    FillFamilies();
    if (!frmFont)
        frmFont = this;
}

TfrmFont::~TfrmFont()
{
    if (frmFont == this)
        frmFont = nullptr;
}

// Works on FFont throughout and copies to the three references only after OK. The family list is
// refilled before ShowFont, which looks up the font's name in it.
bool TfrmFont::EditFont(TFont& font, int& antiAlias, QString& path)
{
    FFontPath = path;
    FillFamilies();
    ShowFont(font);
    {
        // Refilling the list would otherwise run cbCharsetChange and replace the sample text with
        // the first row's. As it is, a text typed earlier is still there at the next opening.
        const QSignalBlocker block(cbCharset);
        cbCharset->clear();
        for (const CharsetRow& row : kCharsets)
            cbCharset->addItem(QString::fromLatin1(row.name), row.value);
        cbCharset->setCurrentIndex(0);
    }
    // A value outside the list goes to the nearest row: -3 selects row 0.
    CbAntiAlias->setCurrentIndex(std::clamp(antiAlias, 0, kMaxAntiAliasRow));
    btOK->setDefault(true);
    if (exec() != QDialog::Accepted)
        return false;
    font.Assign(*FFont);
    path = FFontPath;
    antiAlias = SelectedAntiAlias();
    return true;
}

// Rebuilds the list from the private collection and selects the working font's family, ignoring
// case. If the family is not listed, findText gives -1 and no row is selected, which ApplyControls
// takes as "keep the name".
void TfrmFont::FillFamilies()
{
    QStringList families;
    ListPrivateFontFamiliesW(families, 0);
    // Without the blocker, filling the empty box would select its first row, and ApplyControls
    // would write that family into FFont before its name is looked up below.
    const QSignalBlocker block(cbFont2);
    cbFont2->clear();
    cbFont2->addItems(families);
    cbFont2->setCurrentIndex(cbFont2->findText(FFont->Name(), Qt::MatchFixedString));
}

void TfrmFont::ShowFont(const TFont& font)
{
    // Each setter below can fire a handler that ends in ApplyControls. Without the flag, the first
    // one would write the previous font's values, still in the other controls, over the font just
    // assigned.
    FLoading = true;
    FFont->Assign(font);
    cbFont2->setCurrentIndex(cbFont2->findText(font.Name(), Qt::MatchFixedString));
    CxBold->setChecked(font.HasStyle(fsBold));
    CxItalic->setChecked(font.HasStyle(fsItalic));
    cxUnderline->setChecked(font.HasStyle(fsUnderline));
    cxStrikeout->setChecked(font.HasStyle(fsStrikeOut));
    cbSize->setEditText(QString::number(font.Size()));
    ColorButton->SetSelectedColor(TColor(ColorToRGB(font.Color())));
    // Fills the code field from the new colour. Its call to ApplyControls returns at once, as
    // FLoading is still set.
    ColorButtonChange();
    FLoading = false;
    // ApplyControls did nothing during loading, so the repaint is requested here.
    Pb->update();
}

// The one way from the controls to FFont. It reads all of them each time, so a handler need not
// say which one changed.
void TfrmFont::ApplyControls()
{
    if (FLoading)
        return;
    // Without a row (a family outside the collection) the font keeps its name.
    if (cbFont2->currentIndex() >= 0)
        FFont->SetName(cbFont2->currentText());
    FFont->SetStyle(FontStyleBits(CxBold->isChecked(), CxItalic->isChecked(),
                                  cxUnderline->isChecked(), cxStrikeout->isChecked()));
    // While the size text cannot be read, for instance halfway through typing, FFont keeps its
    // last good size; cbSizeExit later puts that size back into the box.
    int size = 0;
    if (ReadFontSize(cbSize->currentText(), size))
        FFont->SetSize(size);
    FFont->SetColor(ColorButton->SelectedColor());
    Pb->update();
}

int TfrmFont::SelectedAntiAlias() const
{
    // With no row selected the index is -1, which counts as row 0.
    return std::max(0, CbAntiAlias->currentIndex());
}

void TfrmFont::cbFontChange()
{
    ApplyControls();
}
void TfrmFont::cbSizeChange()
{
    ApplyControls();
}
void TfrmFont::cbSizeClick()
{
    cbSizeExit();
}

// Runs when a size is picked from the list or the box loses focus. A text that cannot be read is
// replaced by the size FFont still holds, so box and font agree again.
void TfrmFont::cbSizeExit()
{
    int size = 0;
    if (!ReadFontSize(cbSize->currentText(), size)) {
        const QSignalBlocker block(cbSize);
        cbSize->setEditText(QString::number(FFont->Size()));
    }
    ApplyControls();
    EnableBtOkDefault();
}

void TfrmFont::cxUnderlineClick()
{
    ApplyControls();
}

// Setting the text fires ed_sampleTextChange, which repaints. The range test covers an index of
// -1, when no row is selected.
void TfrmFont::cbCharsetChange()
{
    const int row = cbCharset->currentIndex();
    if (row >= 0 && row < kCharsetRows)
        ed_sampleText->setText(QString::fromUtf8(kCharsets[row].sample));
}

void TfrmFont::CbAntiAliasChange()
{
    // PbPaint reads the hint from the list itself, so FFont needs no change.
    Pb->update();
}

void TfrmFont::ColorButtonChange()
{
    // Set while edHtmlColorChange passes a typed code to the button. Without this test, a report
    // from the button could turn a half-typed "#F" into "#00000F" under the user's hands.
    if (FColorEventDetached)
        return;
    {
        // Keeps the new text from coming back through edHtmlColorChange as if it had been typed.
        const QSignalBlocker block(edHtmlColor);
        edHtmlColor->setText(ColorToHtmlCode(ColorButton->SelectedColor()));
    }
    ApplyControls();
}

void TfrmFont::edHtmlColorChange()
{
    // The code is shown in upper case.
    if (const QString upper = edHtmlColor->text().toUpper(); upper != edHtmlColor->text()) {
        // setText moves the cursor to the end, so the position is saved and put back. Upper-casing
        // these characters does not change the length, so the position still fits.
        const int cursor = edHtmlColor->cursorPosition();
        const QSignalBlocker block(edHtmlColor);
        edHtmlColor->setText(upper);
        edHtmlColor->setCursorPosition(cursor);
    }
    const TColor color = HtmlCodeToColor(edHtmlColor->text());
    if (color < 0)
        return;
    // Covers just this call, so that ColorButtonChange does not rewrite the field being typed in.
    // ApplyControls is called separately afterwards to carry the colour into FFont.
    FColorEventDetached = true;
    ColorButton->SetSelectedColor(color);
    FColorEventDetached = false;
    ApplyControls();
}

void TfrmFont::ed_sampleTextChange()
{
    Pb->update();
}

void TfrmFont::BtBrowseFontClick()
{
    const QString chosen =
        OpenOneFile(DialogsOrQt(FileDialogs), this, FontFileDialogTitle(), FontFileFilters());
    if (chosen.isEmpty())
        return;
    FFontPath = chosen;
    const QString family = GetFontFileFamilyName(chosen);
    if (family.isEmpty())
        return;
    // The file has to be in the collection before the list is refilled, or the new family would
    // have no row to select.
    AddPrivateFontFile(chosen);
    FillFamilies();
    cbFont2->setCurrentIndex(cbFont2->findText(family, Qt::MatchFixedString));
    // Needed when FillFamilies has already selected this family: the index then does not change
    // and no signal fires.
    ApplyControls();
}

// Clears the box with the window colour first, then draws the text centred over it.
void TfrmFont::PbPaint(QPainter& painter)
{
    const QColor color = TColorToQColor(ColorButton->SelectedColor());
    painter.fillRect(Pb->rect(), Pb->palette().color(QPalette::Window));
    DrawEngineText(painter, Pb->rect(), *FFont, SelectedAntiAlias(), ed_sampleText->text(), color,
                   Qt::AlignCenter);
}

void TfrmFont::DisableBtOkDefault()
{
    btOK->setDefault(false);
}
void TfrmFont::EnableBtOkDefault()
{
    btOK->setDefault(true);
}

bool TfrmFont::eventFilter(QObject* watched, QEvent* event)
{
    const bool sizeBox = watched == cbSize || (cbSize && watched == cbSize->lineEdit());
    if (sizeBox && event->type() == QEvent::KeyPress) {
        // Only digits and backspace are typed into the size.
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // Keys without text, such as the arrows, pass. Enter, whose text is a carriage return, is
        // swallowed along with letters.
        if (!text.isEmpty() &&
            !(text.size() == 1 && ((text[0] >= u'0' && text[0] <= u'9') || text[0] == u'\b')))
            return true;
    }
    // OK stops being the default button while a watched field has the focus, so Enter pressed
    // there does not go to it. Moving between two such fields turns the default on at FocusOut and
    // off again at FocusIn. The inner line edit is skipped, since cbSize stands for the pair.
    if (event->type() == QEvent::FocusIn && watched != cbSize->lineEdit()) {
        DisableBtOkDefault();
    } else if (event->type() == QEvent::FocusOut && watched != cbSize->lineEdit()) {
        // cbSizeExit settles the size and then makes OK the default again itself.
        if (watched == cbSize)
            cbSizeExit();
        else
            EnableBtOkDefault();
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace kf
