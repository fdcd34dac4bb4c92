/*
 * Runs a modal editor for a list of text styles: it edits a private copy and hands the copy back
 * only when the dialog is accepted. ShowStyle loads one entry of the copy into the controls, and
 * StoreStyle reads the controls back into that entry and passes it to the preview. FCurrent is the
 * entry on show, and FLoading mutes StoreStyle while controls are being filled, because setting a
 * control fires the same signals as a user's change. Handlers that switch styles from the name box
 * or the add button store the old entry first, since StoreStyle writes to whatever FCurrent points
 * at. The remaining code builds the controls and converts between their values and the stored
 * units, such as percent to alpha and degrees to tenths.
 */
#include "app/dialogs/F_TypeSettings.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <cmath>

#include "app/C_TextStorage.h"
#include "app/F_ReelforgeMain.h"
#include "app/color_selector.h"
#include "app/dialogs/F_Font.h"
#include "app/dialogs/font_choices.h"
#include "app/engine_text.h"
#include "app/file_dialogs.h"
#include "app/lang_components.h"
#include "app/frames/F_TypeSettingsPreview.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/utils.h"

namespace kf {

// The first form constructed puts itself here, and its destructor clears the pointer again. A
// second form alive at the same time does not replace it.
TFrm_TypeSettings* Frm_TypeSettings = nullptr;

namespace {

// Texts the form's code shows, through sse_ts.
const QStringList kTexts = {
    QStringLiteral("Subtitle style editor"),
    QStringLiteral("Text style editor"),
    QStringLiteral("Current (Default) Style [%s], Resolution %dx%d"),
    QStringLiteral("Current Style [%s], Resolution %dx%d"),
    QStringLiteral("Current Style [-]"),
    QStringLiteral("Line length:"),
    QStringLiteral("With the current font settings, we recommend a value of %d"),
    QStringLiteral("Suggestion"),
    QStringLiteral("Text written with Code Page #%d: %s"),
    QStringLiteral("Text written no Code Page"),
    QStringLiteral("Load background"),
    QStringLiteral("More Colors..."),
    QStringLiteral("More colors"),
    QStringLiteral("Auto."),
};

// Only suggestions: the size box is editable, and a typed size goes through ReadFontSize like a
// picked one.
const QStringList kFontSizes = {"6",  "7",  "8",  "9",  "10", "11", "12", "14", "16",
                                "18", "20", "22", "24", "26", "28", "36", "72"};

// The row number is the stored wrap style: StoreStyle casts currentIndex to E_Wrap_Style and
// ShowStyle selects the row by value. Reordering or inserting rows would change the meaning of
// styles already saved.
const QStringList kWrapStyles = {
    QStringLiteral("Evenly distributed text"),   QStringLiteral("Top line wider"),
    QStringLiteral("End of line word wrapping"), QStringLiteral("No word wrapping"),
    QStringLiteral("Bottom line wider"),
};

// Reading order, top left first, the same order as the square positions. BuildControls puts "ta_"
// or "sa_" in front to form the object names, so position 5 becomes "ta_middleright" and
// "sa_middleright".
const char* const kSquareNames[TFrm_TypeSettings::kSquares] = {
    "topleft",     "topcenter",  "topright",     "middleleft",  "middlecenter",
    "middleright", "bottomleft", "bottomcenter", "bottomright",
};

// Bounds both the spin box range and the value read from typed text, so the two cannot disagree.
// The lower end, 0, is shown as "Auto.".
constexpr int kLineLengthMax = 120;

// Returns the widget it was given, with its own type kept, so that creating, naming and assigning
// a control fit in one expression.
template <typename W>
W* Named(W* w, const QString& name)
{
    w->setObjectName(name);
    return w;
}
template <typename W>
W* Named(W* w, const char* name)
{
    return Named(w, QString::fromLatin1(name));
}

// The image list of a square group: for each position (top left first) a
// plain picture, then its selected one.
std::vector<QIcon> MakeSquareImages(bool shadow)
{
    // Matches the icon size set in the TImageSquare constructor, so the pictures are shown
    // unscaled.
    constexpr int side = 24;
    std::vector<QIcon> images;
    // Position outside and state inside gives the index position * 2 + selected, which the square
    // code relies on: position 5 has its plain picture at 10 and its selected one at 11.
    for (int position = 0; position < TFrm_TypeSettings::kSquares; ++position) {
        for (int selected = 0; selected < 2; ++selected) {
            QPixmap pm(side, side);
            pm.fill(selected ? QColor(94, 187, 248) : QColor(236, 236, 236));
            QPainter p(&pm);
            p.setPen(QColor(150, 150, 150));
            p.drawRect(0, 0, side - 1, side - 1);
            // The mark is 4 pixels wide inside an 8 pixel cell. Position 5 is column 2, row 1, so
            // its mark starts at x = 2 * 8 + 2 = 18 and y = 1 * 8 + 2 = 10.
            const int cell = side / 3;
            const int x = (position % 3) * cell + 2;
            const int y = (position / 3) * cell + 2;
            // A shadow picture has a fixed block in the middle, from 8 to 16 both ways, and the
            // mark stands for the side the shadow falls on. The mark is translucent and drawn
            // second, so at the centre position it still shows on top of the block.
            if (shadow) {
                p.fillRect(side / 2 - 4, side / 2 - 4, 8, 8, QColor(90, 90, 90));
                p.fillRect(x, y, cell - 4, cell - 4, QColor(40, 40, 40, 160));
            } else {
                p.fillRect(x, y, cell - 4, cell - 4, selected ? Qt::black : QColor(60, 60, 60));
            }
            images.push_back(QIcon(pm));
        }
    }
    return images;
}

// Makes a named spin box running from 0 to max. The range also limits what a style keeps: a left
// margin of 500 is shown as 400, and the next StoreStyle writes 400.
TSpinEdit* MakeSpin(QWidget* parent, const char* name, int max, int initial = 0)
{
    auto* spin = Named(new TSpinEdit(parent), name);
    // The range has to come before the value. A new QSpinBox ends at 99, so an initial opacity of
    // 100 would be cut to 99 if it were set first.
    spin->setRange(0, max);
    spin->setValue(initial);
    return spin;
}

}  // namespace

// ---- conversions ---------------------------------------------------------------------------

int AlphaToOpacity(uint8_t alpha)
{
    // Nearest whole percent: alpha 255 gives 100, and alpha 128 gives 12800 / 255 = 50.2, so 50.
    return int(RoundHalfEven(int64_t(alpha) * 100, 255));
}

// The way back from AlphaToOpacity. A percent survives the round trip, but an alpha may not: 127
// is shown as 50 percent, and 50 percent is 127.5, which rounds to the even 128.
uint8_t OpacityToAlpha(int percent)
{
    // The clamp keeps the result inside one byte; without it 101 percent would give 258 and wrap
    // round to 2.
    return uint8_t(RoundHalfEven(int64_t(std::clamp(percent, 0, 100)) * 255, 100));
}

// Joins the two controls of a colour row into one stored colour. A button colour has red in its
// lowest byte, so 0xFF8040 is red 0x40, green 0x80 and blue 0xFF, and the percentage becomes the
// alpha.
TColor32 StyleColorOf(TColor button, int opacity)
{
    // Resolved to plain RGB first, because a TColor may also be a system colour whose bytes are
    // not red, green and blue.
    const uint32_t rgb = ColorToRGB(button);
    return Color32(uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), OpacityToAlpha(opacity));
}

// Drops the alpha, which the button cannot show. ShowStyle puts it into the opacity box beside the
// button, so the two must be loaded together.
TColor ButtonColorOf(TColor32 color)
{
    return TColor(uint32_t(RedComponent(color)) | (uint32_t(GreenComponent(color)) << 8) |
                  (uint32_t(BlueComponent(color)) << 16));
}

// Angles are stored in tenths of a degree: 12.5 becomes 125. Rounding rather than truncating
// matters because a product such as 0.3 * 10 may land a hair below the whole number.
int32_t AngleOf(double degrees)
{
    return int32_t(std::nearbyint(degrees * 10.0));  // the default rounding: halves to even
}

// ---- TSpinEdit, TImageSquare ---------------------------------------------------------------

int TSpinEdit::valueFromText(const QString& text) const
{
    // The callback is set for the line length box only. The other boxes fall back to QSpinBox,
    // which also takes care of a suffix such as " %".
    return TextToValue ? TextToValue(text) : QSpinBox::valueFromText(text);
}

QString TSpinEdit::textFromValue(int value) const
{
    return ValueToText ? ValueToText(value) : QSpinBox::textFromValue(value);
}

// A number validator would refuse the word shown for 0, so with a callback set the text is
// accepted as it is and TextToValue has to make a value out of anything typed.
QValidator::State TSpinEdit::validate(QString& input, int& pos) const
{
    // The form's own reading takes any text.
    return TextToValue ? QValidator::Acceptable : QSpinBox::validate(input, pos);
}

// The picture list is held by pointer, not copied, so it must stay in place while the square is in
// use. The form keeps both lists as members and builds them before the squares.
TImageSquare::TImageSquare(const std::vector<QIcon>* images, int position, QWidget* parent)
    : QToolButton(parent), m_images(images), m_position(position)
{
    setAutoRaise(true);
    setIconSize(QSize(24, 24));
    // An even index is the plain picture, so a new square starts unselected.
    SetImageIndex(position * 2);
}

// Turns a position, counted from the top left, into the stored alignment value, counted from the
// bottom left like a numeric keypad less one. Position 0 (top left) gives (2 - 0) * 3 + 0 = 6, and
// position 7 (bottom centre) gives (2 - 2) * 3 + 1 = 1.
int TImageSquare::Value() const
{
    const int row = m_position / 3;  // 0 top
    return (2 - row) * 3 + m_position % 3;
}

void TImageSquare::SetImageIndex(int index)
{
    // The index is remembered even when the list has no such picture; the old icon then stays.
    m_imageIndex = index;
    if (index >= 0 && size_t(index) < m_images->size())
        setIcon((*m_images)[size_t(index)]);
    // Qt toggles a checkable button by itself on a click, so a click on the selected square would
    // release it. Setting the checked state again after the index undoes that. Only clicked is
    // connected for the squares, so setChecked starts no handler.
    setCheckable(true);
    setChecked(IsSelected());
}

// ---- the form ------------------------------------------------------------------------------

TFrm_TypeSettings::TFrm_TypeSettings(QWidget* parent)
    : QDialog(parent),
      FList(std::make_unique<TTypeSettingList>(TSU_VIDEO)),
      textalign_png(MakeSquareImages(false)),
      Shadow_Png(MakeSquareImages(true))
{
    setObjectName(QStringLiteral("Frm_TypeSettings"));
    setWindowTitle(QStringLiteral("Text style editor"));
    // Needed before BuildControls: the line length box asks sse_ts for its "Auto." text, and the
    // caption is translated through it as well.
    sse_ts = new TTextStorage(QStringLiteral("sse_ts"), kTexts, this);
    BuildControls();
    FillFontNames();
    // No style is loaded until EditStyles runs, so the form starts with its style controls off and
    // the caption without a name.
    EnableStyleControls(false);
    UpdateStyleCaption();
    resize(980, 640);
    if (!Frm_TypeSettings)
        Frm_TypeSettings = this;
}

void TFrm_TypeSettings::SetFileDialogs(std::shared_ptr<IFileDialogs> dialogs)
{
    // The same dialogs serve the form and its preview. The copy has to come before the move, which
    // leaves the parameter empty.
    FFileDialogs = dialogs;
    fr_preview->FileDialogs = std::move(dialogs);
}

TFrm_TypeSettings::~TFrm_TypeSettings()
{
    // Only the form that registered itself clears the pointer; destroying another one leaves it
    // alone.
    if (Frm_TypeSettings == this)
        Frm_TypeSettings = nullptr;
}

// Creates the whole form in code: the preview in the centre of an inner main window, the style
// panel docked on its left, and the buttons below. Controls are created and given their first
// values before any signal is connected.
void TFrm_TypeSettings::BuildControls()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);
    DockHost = Named(new QMainWindow(this), "DkLeft");
    // A QMainWindow is a window of its own by default; this flag makes it an ordinary child that
    // the layout can hold, while its docking still works.
    DockHost->setWindowFlags(Qt::Widget);
    fr_preview = new Tstt_preview_frame(DockHost);
    // The frame is an owner inside the form: its controls are keyed "Frm_TypeSettings.fr_preview.".
    TComponentRoot::Application().Register(fr_preview, this);
    DockHost->setCentralWidget(fr_preview);
    outer->addWidget(DockHost, 1);

    Dkp_style = Named(new QDockWidget(QStringLiteral("Text styles"), DockHost), "Dkp_style");
    // Lets eventFilter catch the closing of the panel, which must not disappear.
    Dkp_style->installEventFilter(this);
    auto* scroll = new QScrollArea(Dkp_style);
    scroll->setWidgetResizable(true);
    auto* panel = new QWidget(scroll);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(3, 3, 3, 3);
    scroll->setWidget(panel);
    Dkp_style->setWidget(scroll);
    DockHost->addDockWidget(Qt::LeftDockWidgetArea, Dkp_style);

    // Style names.
    gb_style_name = Named(new QGroupBox(panel), "gb_style_name");
    auto* names = Named(new QWidget(gb_style_name), "tb_style_name");
    auto* namesRow = new QHBoxLayout(names);
    namesRow->setContentsMargins(0, 0, 0, 0);
    cb_style_name = Named(new QComboBox(names), "cb_style_name");
    // The edit field is where a style is renamed. NoInsert keeps Enter from adding the typed name
    // as a new row, and without a completer a name that begins like another style's is not filled
    // in with that one.
    cb_style_name->setEditable(true);
    cb_style_name->setInsertPolicy(QComboBox::NoInsert);
    cb_style_name->setCompleter(nullptr);
    cb_style_name->setMinimumWidth(160);
    MnuSetByDefault = new QAction(QStringLiteral("Set as default"), cb_style_name);
    MnuSetByDefault->setObjectName(QStringLiteral("MnuSetByDefault"));
    MnuSetByDefault->setCheckable(true);
    MnuSetByDefault->setToolTip(
        QStringLiteral("Make this style used by default if no matching style can be found"));
    // With this policy the actions added to the combo box serve as its context menu, so no menu
    // object is needed.
    cb_style_name->setContextMenuPolicy(Qt::ActionsContextMenu);
    cb_style_name->addAction(MnuSetByDefault);
    auto tool = [](QWidget* parent, const char* name, const QString& text, const QString& hint) {
        auto* b = Named(new QToolButton(parent), name);
        b->setText(text);
        b->setToolTip(hint);
        return b;
    };
    bt_newstyle =
        tool(names, "bt_newstyle", QStringLiteral("+"), QStringLiteral("Add a new style"));
    bt_deletestyle =
        tool(names, "bt_deletestyle", QStringLiteral("-"), QStringLiteral("Remove this style"));
    bt_default =
        tool(names, "bt_default", QStringLiteral("R"), QStringLiteral("Reset values to default"));
    namesRow->addWidget(cb_style_name, 1);
    namesRow->addWidget(bt_newstyle);
    namesRow->addWidget(bt_deletestyle);
    namesRow->addWidget(bt_default);
    (new QVBoxLayout(gb_style_name))->addWidget(names);
    column->addWidget(gb_style_name);

    // Font.
    auto* fontBar = Named(new QWidget(panel), "tb_font");
    auto* fontRow = new QHBoxLayout(fontBar);
    fontRow->setContentsMargins(0, 0, 0, 0);
    cb_font_name = Named(new QComboBox(fontBar), "cb_font_name");
    m_familyDelegate = new TFontFamilyDelegate(12, QStringLiteral("LlPp"), cb_font_name);
    cb_font_name->setItemDelegate(m_familyDelegate);
    cb_font_name->setMinimumWidth(150);
    cb_font_size = Named(new QComboBox(fontBar), "cb_font_size");
    cb_font_size->setEditable(true);
    cb_font_size->setInsertPolicy(QComboBox::NoInsert);
    cb_font_size->setCompleter(nullptr);
    cb_font_size->addItems(kFontSizes);
    bt_fontdlg = tool(fontBar, "bt_fontdlg", QStringLiteral("Font ..."), QString());
    SubMnu_CodePage = tool(fontBar, "SubMnu_CodePage", QStringLiteral("Code Page"), QString());
    // The button has no action of its own, so a plain click opens the menu at once.
    SubMnu_CodePage->setPopupMode(QToolButton::InstantPopup);
    auto* codePageMenu = new QMenu(SubMnu_CodePage);
    SlCodePage = Named(new QListWidget(codePageMenu), "SlCodePage");
    SlCodePage->setMinimumSize(260, 300);
    for (const TWideStringItem& cp : CodePageList()) {
        auto* item = new QListWidgetItem(cp.Text, SlCodePage);
        // The number is kept as data beside the text. ShowCodePage and StoreStyle both go by this
        // data, so the wording of a row can change freely.
        item->setData(Qt::UserRole, cp.Value);
    }
    // A menu takes actions, not widgets; the widget action is what puts the list inside the menu.
    auto* codePageHolder = new QWidgetAction(codePageMenu);
    codePageHolder->setDefaultWidget(SlCodePage);
    codePageMenu->addAction(codePageHolder);
    SubMnu_CodePage->setMenu(codePageMenu);
    fontRow->addWidget(cb_font_name, 1);
    fontRow->addWidget(cb_font_size);
    fontRow->addWidget(bt_fontdlg);
    fontRow->addWidget(SubMnu_CodePage);
    column->addWidget(fontBar);

    Tb_FontFile = Named(new QWidget(panel), "Tb_FontFile");
    auto* fileRow = new QHBoxLayout(Tb_FontFile);
    fileRow->setContentsMargins(0, 0, 0, 0);
    ed_fontfile = Named(new QLineEdit(Tb_FontFile), "ed_fontfile");
    bt_browsefont = tool(Tb_FontFile, "bt_browsefont", QStringLiteral("..."), QString());
    fileRow->addWidget(ed_fontfile, 1);
    fileRow->addWidget(bt_browsefont);
    column->addWidget(Tb_FontFile);

    auto* styleBar = Named(new QWidget(panel), "tb_font_style");
    auto* styleRow = new QHBoxLayout(styleBar);
    styleRow->setContentsMargins(0, 0, 0, 0);
    bt_bold = tool(styleBar, "bt_bold", QStringLiteral("B"), QStringLiteral("Bold"));
    bt_italic = tool(styleBar, "bt_italic", QStringLiteral("I"), QStringLiteral("Italic"));
    bt_underline = tool(styleBar, "bt_underline", QStringLiteral("U"), QStringLiteral("Underline"));
    bt_strikeout = tool(styleBar, "bt_strikeout", QStringLiteral("S"), QStringLiteral("Strikeout"));
    for (QToolButton* b : {bt_bold, bt_italic, bt_underline, bt_strikeout}) {
        b->setCheckable(true);
        styleRow->addWidget(b);
    }
    styleRow->addStretch(1);
    column->addWidget(styleBar);

    // Colours and their opacity.
    auto* colors = Named(new QGroupBox(QStringLiteral("Colors"), panel), "gb_colors");
    auto* colorGrid = new QGridLayout(colors);
    // Holds the addresses of the form's member pointers, so that one loop can create the button
    // and the box of each colour and store them in their members.
    struct ColorRow {
        TColorSelector** button;
        const char* buttonName;
        TSpinEdit** opacity;
        const char* opacityName;
        const char* label;
    };
    const ColorRow colorRows[] = {
        {&bt_colortext, "bt_colortext", &spe_contrasttext, "spe_contrasttext", "Text"},
        {&bt_coloroutline, "bt_coloroutline", &spe_contrastoutline, "spe_contrastoutline",
         "Outline"},
        {&bt_colorshadow, "bt_colorshadow", &spe_contrastshadow, "spe_contrastshadow", "Shadow"},
        {&bt_colorback, "bt_colorback", &spe_contrastbackground, "spe_contrastbackground",
         "Background"},
    };
    int r = 0;
    for (const ColorRow& row : colorRows) {
        *row.button = Named(new TColorSelector(colors), row.buttonName);
        (*row.button)->SetBottomTool(QStringLiteral("More Colors..."), QString());
        // Opacity in percent; more than 100 would not fit the alpha byte.
        *row.opacity = MakeSpin(colors, row.opacityName, 100, 100);
        (*row.opacity)->setSuffix(QStringLiteral(" %"));
        colorGrid->addWidget(new QLabel(QString::fromLatin1(row.label), colors), r, 0);
        colorGrid->addWidget(*row.button, r, 1);
        colorGrid->addWidget(*row.opacity, r, 2);
        ++r;
    }
    column->addWidget(colors);

    // Layout of the text.
    auto* layoutBox =
        Named(new QGroupBox(QStringLiteral("Text layout"), panel), "tb_text_rendering");
    auto* form = new QFormLayout(layoutBox);
    cb_wrap_style = Named(new QComboBox(layoutBox), "cb_wrap_style");
    cb_wrap_style->addItems(kWrapStyles);
    spe_line_length = MakeSpin(layoutBox, "spe_line_length", kLineLengthMax);
    // With this pair the box shows a word for 0 and takes free text. The two have to agree: what
    // ValueToText writes must read back as the same value.
    spe_line_length->TextToValue = [this](const QString& t) {
        return spe_line_lengthTextToValue(t);
    };
    spe_line_length->ValueToText = [this](int v) { return spe_line_lengthValueToText(v); };
    spe_char_spacing = MakeSpin(layoutBox, "spe_char_spacing", 255);
    spe_line_spacing = MakeSpin(layoutBox, "spe_line_spacing", 255);
    form->addRow(QStringLiteral("Wrap style"), cb_wrap_style);
    form->addRow(QStringLiteral("Line length"), spe_line_length);
    form->addRow(QStringLiteral("Char spacing"), spe_char_spacing);
    form->addRow(QStringLiteral("Line spacing"), spe_line_spacing);
    column->addWidget(layoutBox);

    auto* margins = Named(new QGroupBox(QStringLiteral("Margins"), panel), "tb_margin");
    auto* marginRow = new QFormLayout(margins);
    spe_left = MakeSpin(margins, "spe_left", 400);
    spe_right = MakeSpin(margins, "spe_right", 400);
    spe_vertical = MakeSpin(margins, "spe_vertical", 240);
    marginRow->addRow(QStringLiteral("Left"), spe_left);
    marginRow->addRow(QStringLiteral("Right"), spe_right);
    marginRow->addRow(QStringLiteral("Vertical"), spe_vertical);
    column->addWidget(margins);

    auto* outline = Named(new QGroupBox(QStringLiteral("Outline"), panel), "tb_outline");
    auto* outlineRow = new QHBoxLayout(outline);
    spe_outline_size = MakeSpin(outline, "spe_outline_size", 12);
    ck_full_connexity =
        Named(new QCheckBox(QStringLiteral("Square outline"), outline), "ck_full_connexity");
    outlineRow->addWidget(spe_outline_size);
    outlineRow->addWidget(ck_full_connexity);
    column->addWidget(outline);

    gb_misc = Named(new QGroupBox(QStringLiteral("Misc."), panel), "gb_misc");
    auto* miscForm = new QFormLayout(gb_misc);
    spe_Angle = Named(new QDoubleSpinBox(gb_misc), "spe_Angle");
    spe_Angle->setDecimals(1);
    spe_Angle->setRange(-100000.0, 100000.0);  // a stored angle is shown as it is
    spe_Angle->setSingleStep(0.5);
    spe_Angle->setSuffix(QStringLiteral("\u00B0"));
    CbAntiAlias = Named(new QComboBox(gb_misc), "CbAntiAlias");
    CbAntiAlias->addItems(AntiAliasRows());
    // The row number is the stored setting, and ShowStyle clamps a stored value to the rows there
    // are.
    miscForm->addRow(QStringLiteral("Angle"), spe_Angle);
    miscForm->addRow(QStringLiteral("Rendering"), CbAntiAlias);
    column->addWidget(gb_misc);

    // Alignment squares.
    auto* squares = new QHBoxLayout();
    gb_text_align = Named(new QGroupBox(QStringLiteral("Text align"), panel), "gb_text_align");
    gb_shadow = Named(new QGroupBox(QStringLiteral("Shadow"), panel), "gb_shadow");
    auto* taGrid = new QGridLayout(gb_text_align);
    auto* shadowColumn = new QVBoxLayout(gb_shadow);
    auto* saGrid = new QGridLayout();
    // One pass makes both groups, with the array index equal to the position and the cell at p /
    // 3, p % 3: index 5 goes to row 1, column 2. Each group gets its own picture list.
    for (int p = 0; p < kSquares; ++p) {
        ta_squares[size_t(p)] = Named(new TImageSquare(&textalign_png, p, gb_text_align),
                                      QStringLiteral("ta_") + QLatin1String(kSquareNames[p]));
        sa_squares[size_t(p)] = Named(new TImageSquare(&Shadow_Png, p, gb_shadow),
                                      QStringLiteral("sa_") + QLatin1String(kSquareNames[p]));
        taGrid->addWidget(ta_squares[size_t(p)], p / 3, p % 3);
        saGrid->addWidget(sa_squares[size_t(p)], p / 3, p % 3);
    }
    shadowColumn->addLayout(saGrid);
    auto* shadowForm = new QFormLayout();
    spe_shadow_offset = MakeSpin(gb_shadow, "spe_shadow_offset", 50, 1);
    spe_shadow_offset->setToolTip(QStringLiteral("0 = no shadow"));
    lbl_radius = Named(new QLabel(QStringLiteral("Radius"), gb_shadow), "lbl_radius");
    spe_shadow_thickness = MakeSpin(gb_shadow, "spe_shadow_thickness", 50, 1);
    lbl_spread = Named(new QLabel(QStringLiteral("Spread"), gb_shadow), "lbl_spread");
    spe_shadow_sharpness = MakeSpin(gb_shadow, "spe_shadow_sharpness", 99, 1);
    ck_opaque = Named(new QCheckBox(QStringLiteral("Opaque box"), gb_shadow), "ck_opaque");
    shadowForm->addRow(QStringLiteral("Offset"), spe_shadow_offset);
    shadowForm->addRow(lbl_radius, spe_shadow_thickness);
    shadowForm->addRow(lbl_spread, spe_shadow_sharpness);
    shadowColumn->addLayout(shadowForm);
    shadowColumn->addWidget(ck_opaque);
    squares->addWidget(gb_text_align);
    squares->addWidget(gb_shadow);
    column->addLayout(squares);
    column->addStretch(1);

    // OK and Cancel.
    auto* buttons = new QHBoxLayout();
    Bt_ok = Named(new QPushButton(QStringLiteral("OK"), this), "Bt_ok");
    Bt_cancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "Bt_cancel");
    Bt_ok->setDefault(true);
    Bt_cancel->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(Bt_ok);
    buttons->addWidget(Bt_cancel);
    outer->addLayout(buttons);

    // Wiring: every change of a style control ends in DoUpdateTs.
    connect(Bt_ok, &QPushButton::clicked, this, &TFrm_TypeSettings::Bt_okClick);
    connect(Bt_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(bt_newstyle, &QToolButton::clicked, this, &TFrm_TypeSettings::bt_newstyleClick);
    connect(bt_deletestyle, &QToolButton::clicked, this, &TFrm_TypeSettings::bt_deletestyleClick);
    connect(bt_default, &QToolButton::clicked, this, &TFrm_TypeSettings::bt_defaultClick);
    // Typing only: rows chosen in the list come through cb_style_nameSelect.
    connect(cb_style_name->lineEdit(), &QLineEdit::textEdited, this,
            &TFrm_TypeSettings::cb_style_nameChange);
    // The activated signal comes from the user's choice only, so selecting a row in code does not
    // switch styles a second time.
    connect(cb_style_name, &QComboBox::activated, this, &TFrm_TypeSettings::cb_style_nameSelect);
    connect(MnuSetByDefault, &QAction::triggered, this, &TFrm_TypeSettings::MnuSetByDefaultClick);
    // This signal also fires when code changes the row. StoreStyle ignores it while FLoading is
    // set; code that refills the list outside a load blocks the box's signals instead.
    connect(cb_font_name, &QComboBox::currentIndexChanged, this, [this] { cb_font_nameChange(); });
    connect(cb_font_size->lineEdit(), &QLineEdit::editingFinished, this,
            &TFrm_TypeSettings::cb_font_sizeAcceptText);
    connect(cb_font_size, &QComboBox::activated, this, [this] { cb_font_sizeItemClick(); });
    connect(bt_fontdlg, &QToolButton::clicked, this, &TFrm_TypeSettings::bt_fontdlgClick);
    connect(ed_fontfile, &QLineEdit::textChanged, this, [this] { ed_fontfileChange(); });
    connect(bt_browsefont, &QToolButton::clicked, this, &TFrm_TypeSettings::bt_browsefontClick);
    // The toggled signal follows setChecked too, so loading a style passes through here four times
    // at most, and FLoading stops the store each time.
    for (QToolButton* b : {bt_bold, bt_italic, bt_underline, bt_strikeout})
        connect(b, &QToolButton::toggled, this, [this] { DoUpdateTs(); });
    for (TColorSelector* b : {bt_colortext, bt_coloroutline, bt_colorshadow, bt_colorback})
        connect(b, &TColorSelector::Selected, this,
                [this, b](int kind) { bt_colortextSelect(b, kind); });
    for (TSpinEdit* s :
         {spe_contrasttext, spe_contrastoutline, spe_contrastshadow, spe_contrastbackground,
          spe_line_length, spe_char_spacing, spe_line_spacing, spe_left, spe_right, spe_vertical,
          spe_outline_size, spe_shadow_offset, spe_shadow_thickness, spe_shadow_sharpness})
        connect(s, &QSpinBox::valueChanged, this, [this] { DoUpdateTs(); });
    connect(spe_Angle, &QDoubleSpinBox::valueChanged, this, [this] { DoUpdateTs(); });
    connect(cb_wrap_style, &QComboBox::currentIndexChanged, this,
            [this] { cb_wrap_styleChange(); });
    connect(CbAntiAlias, &QComboBox::activated, this, [this] { CbAntiAliasSelect(); });
    for (QCheckBox* c : {ck_full_connexity, ck_opaque})
        connect(c, &QCheckBox::toggled, this, [this] { DoUpdateTs(); });
    for (TImageSquare* s : ta_squares)
        connect(s, &QToolButton::clicked, this, [this, s] { on_ta_click(s); });
    for (TImageSquare* s : sa_squares)
        connect(s, &QToolButton::clicked, this, [this, s] { on_sha_click(s); });
    connect(SlCodePage, &QListWidget::itemClicked, this, [this] { SlCodePageClick(); });
    // The preview's own handlers run first (connected at its creation).
    connect(fr_preview->CkSafeView, &QCheckBox::clicked, this,
            [this] { fr_previewCkSafeViewClick(); });
    connect(fr_preview->ed_subtitle, &QPlainTextEdit::textChanged, this,
            [this] { fr_previewed_subtitleChange(); });

    // Enter in a box must not close the window.
    for (QWidget* w : panel->findChildren<QWidget*>())
        if (qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w))
            w->installEventFilter(this);
}

// Edits a copy of list and returns true on OK, when the copy is written back and name becomes the
// name of the style on show. If name matches no style and there is at least one, name is set to
// the first style's before the dialog opens, so it is changed on Cancel too. An empty sample keeps
// the text the preview already has.
bool TFrm_TypeSettings::EditStyles(TTypeSettingList& list, QString& name, const QString& sample)
{
    // 1. The working copy.
    FList->Assign(list);
    // 2. The controls of the list's usage.
    const bool subtitle = FList->Usage() == TSU_SUBTITLE;
    setWindowTitle(sse_ts->Translate(subtitle ? QStringLiteral("Subtitle style editor")
                                              : QStringLiteral("Text style editor")));
    // Hidden controls still take part in ShowStyle and StoreStyle, so values that do not apply to
    // this usage pass through their boxes too.
    gb_misc->setVisible(!subtitle);
    Tb_FontFile->setVisible(!subtitle);
    for (QWidget* w :
         {static_cast<QWidget*>(lbl_radius), static_cast<QWidget*>(spe_shadow_thickness),
          static_cast<QWidget*>(lbl_spread), static_cast<QWidget*>(spe_shadow_sharpness)})
        w->setVisible(!subtitle);
    ck_full_connexity->setVisible(subtitle);
    // Both options are hidden just below, so a tick left from an earlier subtitle run could not be
    // removed by the user.
    if (!subtitle) {
        fr_preview->CkSafeView->setChecked(false);
        fr_preview->cb_widescreen->setChecked(false);
    }
    fr_preview->CkSafeView->setVisible(subtitle);
    fr_preview->cb_widescreen->setVisible(subtitle);
    // 3. One row per style.
    {
        const QSignalBlocker block(cb_style_name);
        cb_style_name->clear();
        for (int i = 0; i < FList->Count(); ++i) {
            TTypeSettingEntry* e = FList->GetItem(i);
            // The row carries the address of its entry, and that is how rows are found later.
            // Styles with equal names therefore stay apart, and renaming breaks no link.
            cb_style_name->addItem(e->Name(), QVariant::fromValue(quintptr(e)));
        }
        // Adding the first row to an empty combo box selects it, so the selection is cleared until
        // ShowStyle picks the right one.
        cb_style_name->setCurrentIndex(-1);
    }
    // 4. The named style, else the first.
    TTypeSettingEntry* shown = FList->FindByName(name);
    if (!shown && FList->Count() > 0) {
        shown = FList->GetItem(0);
        name = shown->Name();
    }
    // No entry can be shown only when the list is empty; the form then opens with its style
    // controls off, and a style can still be added.
    if (shown) {
        ShowStyle(shown);
    } else {
        EnableStyleControls(false);
        UpdateStyleCaption();
    }
    // 5.
    UpdateDeleteButton();
    // 6.
    if (!sample.isEmpty())
        fr_preview->ed_subtitle->setPlainText(sample);
    // 7.
    Bt_ok->setDefault(true);
    const bool ok = exec() == QDialog::Accepted;
    if (ok) {
        // Reads only the working copy, so values still held by the controls must have been stored
        // before the dialog closes; Bt_okClick sees to the margins.
        list.Assign(*FList);
        name = FCurrent ? FCurrent->Name() : QString();
    }
    // 8.
    ShowStyle(nullptr);
    // The entries go only after ShowStyle(nullptr) has dropped FCurrent. Otherwise it would point
    // at a freed entry, and in the next run a new entry at the same address would look like the
    // one already on show and not be loaded.
    FList->Clear();
    {
        const QSignalBlocker block(cb_style_name);
        cb_style_name->clear();
    }
    return ok;
}

// Loads a style into the controls and the preview; null switches the controls off. A style that is
// already FCurrent is not loaded again, so a caller that wants a refresh must clear FCurrent
// first, as bt_defaultClick does.
void TFrm_TypeSettings::ShowStyle(TTypeSettingEntry* style)
{
    // The setters below fire the change handlers. Without this flag the first of them would make
    // StoreStyle write the previous style's remaining values into the new entry.
    FLoading = 1;
    if (style != FCurrent) {
        // Set before the controls are filled, because UpdateStyleCaption reads the name and
        // resolution from FCurrent.
        FCurrent = style;
        if (style) {
            const TTypeSettingEntry& s = *style;
            EnableStyleControls(true);
            MnuSetByDefault->setChecked(s.Default_style());
            UpdateStyleCaption();
            SelectStyleRow(style);
            {
                const QSignalBlocker block(cb_style_name);
                cb_style_name->setEditText(s.Name());
            }
            SetCurrentRowText(s.Name());
            ed_fontfile->setText(s.font_file());
            // A style may use a family that exists only in its font file. The file is registered
            // and the list filled again before SelectFontRow searches it, or the fallback row
            // would be taken.
            if (!s.font_file().isEmpty()) {
                AddPrivateFontFile(s.font_file());
                FillFontNames();
            }
            // Remembers whether the row on show is really the style's family, so that StoreStyle
            // does not save the fallback's name.
            FFontRowIsStyles = SelectFontRow(s.Font().Name());
            ShowCodePage(s.CodePage());
            cb_font_size->setEditText(QString::number(s.Font().Size()));
            bt_bold->setChecked(s.Font().HasStyle(fsBold));
            bt_italic->setChecked(s.Font().HasStyle(fsItalic));
            bt_underline->setChecked(s.Font().HasStyle(fsUnderline));
            bt_strikeout->setChecked(s.Font().HasStyle(fsStrikeOut));
            bt_colortext->SetSelectedColor(ButtonColorOf(s.TextColor()));
            spe_contrasttext->setValue(AlphaToOpacity(AlphaComponent(s.TextColor())));
            bt_coloroutline->SetSelectedColor(ButtonColorOf(s.OutlineColor()));
            spe_contrastoutline->setValue(AlphaToOpacity(AlphaComponent(s.OutlineColor())));
            bt_colorshadow->SetSelectedColor(ButtonColorOf(s.ShadowColor()));
            spe_contrastshadow->setValue(AlphaToOpacity(AlphaComponent(s.ShadowColor())));
            bt_colorback->SetSelectedColor(ButtonColorOf(s.BackGroundColor()));
            spe_contrastbackground->setValue(AlphaToOpacity(AlphaComponent(s.BackGroundColor())));
            // The low seven bits choose the row, so 0x82 selects row 2. A number beyond the last
            // row leaves the box without a row, a case StoreStyle allows for.
            cb_wrap_style->setCurrentIndex(s.WrapStyle() & 0x7F);
            spe_line_length->setValue(s.LineBreak());
            spe_char_spacing->setValue(s.CharSpacing());
            spe_line_spacing->setValue(s.LineSpacing());
            spe_left->setValue(s.LeftMargin());
            spe_right->setValue(s.RightMargin());
            spe_vertical->setValue(s.VertMargin());
            spe_outline_size->setValue(s.OutlineSize());
            ck_full_connexity->setChecked(s.FullConnexity());
            // A stored value outside the rows shows the nearest one instead of an empty box.
            CbAntiAlias->setCurrentIndex(std::clamp<int32_t>(s.AntiAlias(), 0, kMaxAntiAliasRow));
            // Back from tenths to degrees: 125 is shown as 12.5.
            spe_Angle->setValue(s.Angle() / 10.0);
            SelectSquare(ta_squares, s.Align());
            SelectSquare(sa_squares, s.ShadowAlign());
            spe_shadow_offset->setValue(s.ShadowOffset());
            spe_shadow_thickness->setValue(s.ShadowRadius());
            spe_shadow_sharpness->setValue(s.ShadowSharpness());
            ck_opaque->setChecked(s.OpaqueBox());
            // The preview is given the style once, after all controls are loaded, instead of once
            // for each control.
            fr_preview->SetStyle(s);
        } else {
            EnableStyleControls(false);
            UpdateStyleCaption();
        }
    }
    FLoading = 0;
}

// Reads the controls into FCurrent and refreshes the preview. It does nothing while a style is
// loading or when none is shown, so handlers can call it without checking either.
void TFrm_TypeSettings::StoreStyle()
{
    if (FLoading || !FCurrent)
        return;
    // Also set while storing, so that a signal raised on the way cannot start a second store
    // inside this one.
    FLoading = 1;
    TTypeSettingEntry& s = *FCurrent;
    s.Setfont_file(ed_fontfile->text());
    TFont font;
    // Starts from the style's own font, so whatever is not set below stays as it was.
    font.Assign(s.Font());
    // A family outside the collection has no row, or only the fallback row:
    // the style keeps its font name until a family is chosen.
    if (FFontRowIsStyles && cb_font_name->currentIndex() >= 0)
        font.SetName(cb_font_name->currentText());
    int size = 0;
    // While the size box holds text that cannot be read, the style keeps its last size.
    if (ReadFontSize(cb_font_size->currentText(), size))
        font.SetSize(size);
    font.SetStyle(FontStyleBits(bt_bold->isChecked(), bt_italic->isChecked(),
                                bt_underline->isChecked(), bt_strikeout->isChecked()));
    s.SetFont(font);
    s.SetTextColor(StyleColorOf(bt_colortext->SelectedColor(), spe_contrasttext->value()));
    s.SetBackGroundColor(
        StyleColorOf(bt_colorback->SelectedColor(), spe_contrastbackground->value()));
    s.SetOutlineColor(StyleColorOf(bt_coloroutline->SelectedColor(), spe_contrastoutline->value()));
    s.SetShadowColor(StyleColorOf(bt_colorshadow->SelectedColor(), spe_contrastshadow->value()));
    // Without a row the setter refuses the value and the style keeps its own.
    s.SetWrapStyle(E_Wrap_Style(uint8_t(cb_wrap_style->currentIndex())));
    // The value is bounded before the narrowing cast, since a negative one would wrap: -1 would
    // become 65535.
    s.SetLineBreak(uint16_t(std::max(0, spe_line_length->value())));
    s.SetCharSpacing(uint8_t(std::clamp(spe_char_spacing->value(), 0, 255)));
    s.SetLineSpacing(uint8_t(std::clamp(spe_line_spacing->value(), 0, 255)));
    s.SetLeftMargin(uint16_t(std::max(0, spe_left->value())));
    s.SetRightMargin(uint16_t(std::max(0, spe_right->value())));
    s.SetVertMargin(uint16_t(std::max(0, spe_vertical->value())));
    s.SetOutlineSize(uint16_t(std::max(0, spe_outline_size->value())));
    s.SetFullConnexity(ck_full_connexity->isChecked());
    s.SetAngle(AngleOf(spe_Angle->value()));
    // An empty selection is -1 and is stored as 0. This differs from the wrap style above, where a
    // missing row leaves the old value.
    s.SetAntiAlias(std::max(0, CbAntiAlias->currentIndex()));
    s.SetAlign(E_Subtitle_Align(ReadSquares(ta_squares)));
    s.SetShadowAlign(E_Subtitle_Align(ReadSquares(sa_squares)));
    s.SetShadowOffset(uint16_t(std::max(0, spe_shadow_offset->value())));
    s.SetShadowRadius(std::max(0, spe_shadow_thickness->value()));
    s.SetShadowSharpness(std::max(0, spe_shadow_sharpness->value()));
    s.SetOpaqueBox(ck_opaque->isChecked());
    // With no row selected in the list, the style gets code page 0.
    const QListWidgetItem* cp = SlCodePage->currentItem();
    s.SetCodePage(cp ? cp->data(Qt::UserRole).toUInt() : 0);
    fr_preview->SetStyle(s);
    FLoading = 0;
}

// Switches the controls that need a style. The name box and the add button are left out, so a
// style can still be added to an empty list.
void TFrm_TypeSettings::EnableStyleControls(bool on)
{
    // Painting is held back until the loop is done, so the panel changes in one step rather than
    // control by control.
    setUpdatesEnabled(false);
    const QList<QWidget*> controls = {
        cb_font_name,
        cb_font_size,
        bt_fontdlg,
        SubMnu_CodePage,
        bt_bold,
        bt_italic,
        bt_underline,
        bt_strikeout,
        bt_colortext,
        bt_coloroutline,
        bt_colorshadow,
        bt_colorback,
        spe_contrasttext,
        spe_contrastoutline,
        spe_contrastshadow,
        spe_contrastbackground,
        cb_wrap_style,
        spe_line_length,
        spe_char_spacing,
        spe_line_spacing,
        spe_left,
        spe_right,
        spe_vertical,
        spe_outline_size,
        ck_full_connexity,
        gb_text_align,
        gb_shadow,
        spe_Angle,
        CbAntiAlias,
        spe_shadow_offset,
        spe_shadow_thickness,
        spe_shadow_sharpness,
        ck_opaque,
    };
    for (QWidget* w : controls)
        w->setEnabled(on);
    for (size_t i = 0; i < kSquares; ++i) {
        ta_squares[i]->setEnabled(on);
        sa_squares[i]->setEnabled(on);
    }
    MnuSetByDefault->setEnabled(on);
    setUpdatesEnabled(true);
}

void TFrm_TypeSettings::UpdateStyleCaption()
{
    if (!FCurrent) {
        gb_style_name->setTitle(sse_ts->Translate(QStringLiteral("Current Style [-]")));
        return;
    }
    // The pattern is translated with its placeholders in it and filled in afterwards, because the
    // text table holds patterns. A style "Main" at 720 by 480 gives "Current Style [Main],
    // Resolution 720x480".
    const QString format = FCurrent->Default_style()
                               ? QStringLiteral("Current (Default) Style [%s], Resolution %dx%d")
                               : QStringLiteral("Current Style [%s], Resolution %dx%d");
    gb_style_name->setTitle(
        SafeFormat(sse_ts->Translate(format),
                   {FCurrent->Name(), int(FCurrent->RenderResX()), int(FCurrent->RenderResY())}));
}

// Returns the value of the selected square. Should several be selected, the lowest value wins, so
// 6 and 2 give 2; with none selected the result is kNoSquareValue.
int TFrm_TypeSettings::ReadSquares(const std::array<TImageSquare*, kSquares>& group) const
{
    int best = -1;
    for (const TImageSquare* s : group)
        if (s->IsSelected() && (best < 0 || s->Value() < best))
            best = s->Value();
    return best < 0 ? kNoSquareValue : best;
}

// Selects the square whose Value equals value and releases the others. Value 2 is the bottom right
// square: position 8, picture 8 * 2 + 1 = 17.
void TFrm_TypeSettings::SelectSquare(const std::array<TImageSquare*, kSquares>& group, int value)
{
    // A value that no square stands for leaves the group as it is.
    if (value < 0 || value >= kSquares)
        return;
    for (TImageSquare* s : group)
        s->SetImageIndex(s->Position() * 2 + (s->Value() == value ? 1 : 0));
}

// Makes the nine buttons act as a radio group, since Qt toggles only the one clicked. The pictures
// are set before DoUpdateTs because StoreStyle finds the choice by asking each square whether it
// is selected.
void TFrm_TypeSettings::ClickSquare(std::array<TImageSquare*, kSquares>& group,
                                    TImageSquare* square)
{
    for (TImageSquare* s : group)
        s->SetImageIndex(s->Position() * 2 + (s == square ? 1 : 0));
    DoUpdateTs();
}

// Selects the row with this code page and names it in the button's tool tip, as the list itself is
// hidden inside the menu.
void TFrm_TypeSettings::ShowCodePage(uint32_t codePage)
{
    const QSignalBlocker block(SlCodePage);
    for (int row = 0; row < SlCodePage->count(); ++row) {
        if (SlCodePage->item(row)->data(Qt::UserRole).toUInt() == codePage) {
            SlCodePage->setCurrentRow(row);
            SubMnu_CodePage->setToolTip(
                SafeFormat(sse_ts->Translate(QStringLiteral("Text written with Code Page #%d: %s")),
                           {codePage, SlCodePage->item(row)->text()}));
            return;
        }
    }
    // A code page that the list lacks falls back to the first row, and the next StoreStyle writes
    // the number of that row.
    SlCodePage->setCurrentRow(0);
    SubMnu_CodePage->setToolTip(sse_ts->Translate(QStringLiteral("Text written no Code Page")));
}

// Estimates a line length for the font in the controls and offers it as a hint, without changing
// the box. The hint stays as the tool tip and also pops up as a balloon when the box is visible.
void TFrm_TypeSettings::ShowLineLengthSuggestion()
{
    int size = 0;
    // The estimate needs some size, so unreadable text is replaced by a fixed one here, though
    // StoreStyle would skip it.
    if (!ReadFontSize(cb_font_size->currentText(), size))
        size = kUnreadableFontSize;
    const int n = EstimateLineBreak(cb_font_name->currentText(), size, bt_bold->isChecked(),
                                    bt_italic->isChecked());
    const QString hint =
        sse_ts->Translate(QStringLiteral("Line length:")) + QStringLiteral("\r\n") +
        SafeFormat(sse_ts->Translate(QStringLiteral(
                       "With the current font settings, we recommend a value of %d")),
                   {n});
    spe_line_length->setToolTip(hint);
    // The balloon is rich text, so the translated texts are escaped. The line break is turned into
    // a tag only after that, or the tag itself would be escaped and shown as text.
    const QString balloon =
        QStringLiteral("<b>%1</b><br>%2")
            .arg(sse_ts->Translate(QStringLiteral("Suggestion")).toHtmlEscaped(),
                 hint.toHtmlEscaped().replace(QStringLiteral("\r\n"), QStringLiteral("<br>")));
    if (spe_line_length->isVisible())
        QToolTip::showText(spe_line_length->mapToGlobal(spe_line_length->rect().center()), balloon,
                           spe_line_length, QRect(), kBalloonMs);
}

// ---- helpers -------------------------------------------------------------------------------

void TFrm_TypeSettings::FillFontNames()
{
    // Fills the list with the families now available and selects the former one again by name.
    // Signals are blocked, so the short time without rows does not reach the style.
    QStringList families;
    ListPrivateFontFamiliesW(families, 0);
    const QString current = cb_font_name->currentText();
    const bool hadRow = cb_font_name->currentIndex() >= 0;
    const QSignalBlocker block(cb_font_name);
    cb_font_name->clear();
    cb_font_name->addItems(families);
    // If the family is gone, findText gives -1 and the box is left without a row. Without a former
    // row it is set to -1 on purpose, because filling an empty box selects its first row.
    cb_font_name->setCurrentIndex(hadRow ? cb_font_name->findText(current) : -1);
}

QString TFrm_TypeSettings::MainFontName() const
{
    return Frm_ReelforgeMain ? Frm_ReelforgeMain->font().family() : QApplication::font().family();
}

// Selects the row of family, ignoring case, or else the row of the main font. Returns true only
// for the family itself, and the caller keeps that in FFontRowIsStyles. The box's signals are not
// blocked here, so callers set FLoading first.
bool TFrm_TypeSettings::SelectFontRow(const QString& family)
{
    int row = cb_font_name->findText(family, Qt::MatchFixedString);
    const bool own = row >= 0;
    if (!own)
        row = cb_font_name->findText(MainFontName(), Qt::MatchFixedString);
    cb_font_name->setCurrentIndex(row);
    return own;
}

void TFrm_TypeSettings::SelectStyleRow(const TTypeSettingEntry* style)
{
    const QSignalBlocker block(cb_style_name);
    cb_style_name->setCurrentIndex(cb_style_name->findData(QVariant::fromValue(quintptr(style))));
}

// Gives the selected row a new text. It runs for each character typed into the name, and changing
// the row rewrites the edit field, which would throw the cursor to the end; so the cursor is saved
// and put back, no further than the new length.
void TFrm_TypeSettings::SetCurrentRowText(const QString& text)
{
    const int row = cb_style_name->currentIndex();
    if (row < 0 || cb_style_name->itemText(row) == text)
        return;
    QLineEdit* edit = cb_style_name->lineEdit();
    const int cursor = edit->cursorPosition();
    // Blocks only the combo box. The edit field still emits, but its connected signal, textEdited,
    // does not follow setText.
    const QSignalBlocker block(cb_style_name);
    cb_style_name->setItemText(row, text);
    edit->setText(text);
    edit->setCursorPosition(std::min(cursor, int(text.size())));
}

void TFrm_TypeSettings::UpdateDeleteButton()
{
    // The last style cannot be deleted, so the editor keeps one to show.
    bt_deletestyle->setEnabled(FCurrent && FList->Count() > 1);
}

TfrmFont* TFrm_TypeSettings::FontDialog()
{
    // The shared font dialog is used when there is one. Otherwise the form makes its own on first
    // use and keeps it for later calls.
    if (frmFont)
        return frmFont;
    if (!m_ownFontDialog)
        m_ownFontDialog = std::make_unique<TfrmFont>(this);
    return m_ownFontDialog.get();
}

// ---- handlers ------------------------------------------------------------------------------

void TFrm_TypeSettings::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Done at each showing rather than once in the constructor, so the texts are translated anew
    // each time.
    FormShow();
}

void TFrm_TypeSettings::FormShow()
{
    const QString load = sse_ts->Translate(QStringLiteral("Load background"));
    fr_preview->bt_clear->SetTopTool(load, load);
    fr_preview->bt_clear->SetBottomTool(sse_ts->Translate(QStringLiteral("More Colors...")),
                                        sse_ts->Translate(QStringLiteral("More colors")));
}

void TFrm_TypeSettings::DoUpdateTs()
{
    StoreStyle();
}

void TFrm_TypeSettings::bt_newstyleClick()
{
    // Puts the controls into the old entry before FCurrent moves on; a typed font size, for
    // example, may not have been stored yet.
    StoreStyle();
    TTypeSettingEntry* e = FList->AddItem();
    {
        const QSignalBlocker block(cb_style_name);
        cb_style_name->addItem(e->Name(), QVariant::fromValue(quintptr(e)));
        cb_style_name->setCurrentIndex(cb_style_name->count() - 1);
    }
    ShowStyle(e);
    UpdateDeleteButton();
}

// Removes the style on show and shows its neighbour. The order matters: the index is read while
// the entry exists, FCurrent is dropped, the row goes, and only then is the entry deleted.
void TFrm_TypeSettings::bt_deletestyleClick()
{
    if (!FCurrent || FList->Count() < 2)
        return;
    TTypeSettingEntry* gone = FCurrent;
    const int index = gone->Index();
    // From here on a store finds no style, so nothing can be written to the entry being deleted.
    FCurrent = nullptr;
    {
        // Removing the selected row makes the combo box choose another one by itself; ShowStyle
        // below does the choosing instead.
        const QSignalBlocker block(cb_style_name);
        cb_style_name->removeItem(cb_style_name->findData(QVariant::fromValue(quintptr(gone))));
    }
    FList->Delete(index);
    // Shows the style before the deleted one: after deleting index 3 that is index 2. After
    // deleting index 0 it is index 0 again, by then the former second style.
    ShowStyle(FList->GetItem(std::max(0, index - 1)));
    StoreStyle();
    bt_deletestyle->setEnabled(cb_style_name->count() > 1 && cb_style_name->currentIndex() > 0);
}

void TFrm_TypeSettings::bt_defaultClick()
{
    if (!FCurrent)
        return;
    TTypeSettingEntry* style = FCurrent;
    // The defaults go into the working entry and the controls are loaded from it afterwards, so no
    // store is needed in between. Cancel still undoes it, as the entry belongs to the copy.
    style->SetDefaults();
    FCurrent = nullptr;  // forces the whole style to be shown again
    ShowStyle(style);
}

// Renames the entry as the user types. It goes straight to the style, because StoreStyle does not
// handle the name.
void TFrm_TypeSettings::cb_style_nameChange(const QString& text)
{
    if (!FCurrent)
        return;
    FCurrent->SetName(text);
    UpdateStyleCaption();
    SetCurrentRowText(text);
}

void TFrm_TypeSettings::cb_style_nameSelect(int row)
{
    // Must run before ShowStyle, while FCurrent is still the style that the controls describe.
    StoreStyle();
    auto* entry =
        reinterpret_cast<TTypeSettingEntry*>(cb_style_name->itemData(row).value<quintptr>());
    // The address in the row is valid because a row and its entry are added and removed together.
    ShowStyle(entry);
    UpdateDeleteButton();
}

void TFrm_TypeSettings::MnuSetByDefaultClick()
{
    if (!FCurrent)
        return;
    // The click has already toggled the tick. It is set again from the style, so choosing the
    // command on a style that is the default keeps it the default and brings the tick back.
    const QSignalBlocker detached(MnuSetByDefault);
    FCurrent->SetDefault_style(true);
    MnuSetByDefault->setChecked(FCurrent->Default_style());
    UpdateStyleCaption();
}

void TFrm_TypeSettings::cb_font_nameChange()
{
    // A family chosen by the user belongs to the style from now on. During a load the row may be
    // only the fallback, so the flag is left to the loading code. It is set before DoUpdateTs
    // because StoreStyle reads it.
    if (!FLoading)
        FFontRowIsStyles = cb_font_name->currentIndex() >= 0;
    DoUpdateTs();
}

// Runs on Enter or when the edit field loses the focus. Text that is not a size is replaced by the
// style's own size and nothing is stored; a readable size is stored first and the line length hint
// follows.
void TFrm_TypeSettings::cb_font_sizeAcceptText()
{
    int size = 0;
    if (!ReadFontSize(cb_font_size->currentText(), size)) {
        if (FCurrent) {
            const QSignalBlocker block(cb_font_size);
            cb_font_size->setEditText(QString::number(FCurrent->Font().Size()));
        }
        return;
    }
    DoUpdateTs();
    ShowLineLengthSuggestion();
}

void TFrm_TypeSettings::cb_font_sizeItemClick()
{
    DoUpdateTs();
    ShowLineLengthSuggestion();
}

// Opens the font dialog with what the controls show now. On OK the results go back into the
// controls rather than into the style, and the DoUpdateTs at the end stores them together.
void TFrm_TypeSettings::bt_fontdlgClick()
{
    TFont font;
    // Without a selected row the style's own font name is offered, and with no style either, the
    // main font.
    font.SetName(cb_font_name->currentIndex() >= 0 ? cb_font_name->currentText()
                 : FCurrent                        ? FCurrent->Font().Name()
                                                   : MainFontName());
    int size = 0;
    font.SetSize(ReadFontSize(cb_font_size->currentText(), size) ? size : kUnreadableFontSize);
    font.SetStyle(FontStyleBits(bt_bold->isChecked(), bt_italic->isChecked(),
                                bt_underline->isChecked(), bt_strikeout->isChecked()));
    font.SetColor(bt_colortext->SelectedColor());
    QString path = ed_fontfile->text();
    int antiAlias = std::max(0, CbAntiAlias->currentIndex());
    if (FontDialog()->EditFont(font, antiAlias, path)) {
        // One store for all of them, after.
        const uint8_t loading = FLoading;
        // The previous value is put back afterwards instead of a plain 0, so a load already under
        // way would stay muted.
        FLoading = 1;
        ed_fontfile->setText(path);
        FillFontNames();
        // Comes after the file path is set and the list is filled again, so a family from the
        // chosen file can be found.
        FFontRowIsStyles = SelectFontRow(font.Name());
        cb_font_size->setEditText(QString::number(font.Size()));
        bt_colortext->SetSelectedColor(TColor(ColorToRGB(font.Color())));
        bt_bold->setChecked(font.HasStyle(fsBold));
        bt_italic->setChecked(font.HasStyle(fsItalic));
        bt_underline->setChecked(font.HasStyle(fsUnderline));
        bt_strikeout->setChecked(font.HasStyle(fsStrikeOut));
        CbAntiAlias->setCurrentIndex(std::clamp(antiAlias, 0, kMaxAntiAliasRow));
        FLoading = loading;
    }
    // Runs after Cancel as well; the controls are unchanged then, so it stores what they already
    // show.
    DoUpdateTs();
}

// Runs at each change of the path, so also at each key. It goes no further until the text names a
// font file whose family can be read, and then selects that family.
void TFrm_TypeSettings::ed_fontfileChange()
{
    const QString file = ed_fontfile->text();
    const QString family = file.isEmpty() ? QString() : GetFontFileFamilyName(file);
    if (family.isEmpty())
        return;
    AddPrivateFontFile(file);
    FillFontNames();
    {
        // With signals blocked, cb_font_nameChange does not run, which is why the flag is set by
        // hand below and DoUpdateTs is called once at the end.
        const QSignalBlocker block(cb_font_name);
        cb_font_name->setCurrentIndex(cb_font_name->findText(family, Qt::MatchFixedString));
    }
    // While a style or the dialog's result is being loaded, the loading code calls SelectFontRow
    // itself and decides this flag.
    if (!FLoading)
        FFontRowIsStyles = cb_font_name->currentIndex() >= 0;
    DoUpdateTs();
}

void TFrm_TypeSettings::bt_browsefontClick()
{
    const QString file =
        OpenOneFile(DialogsOrQt(FFileDialogs), this, FontFileDialogTitle(), FontFileFilters());
    // Setting the text starts ed_fontfileChange, which registers the font and stores the style. A
    // cancelled dialog returns an empty name and changes nothing.
    if (!file.isEmpty())
        ed_fontfile->setText(file);
}

void TFrm_TypeSettings::bt_colortextSelect(TColorSelector* button, int kind)
{
    // The bottom tool asks for a colour in a dialog that works on the button itself, so the store
    // that follows reads the result from the button as for any other choice.
    if (kind == TColorSelector::ckBottomTool)
        ChooseMoreColors(DialogsOrQt(FFileDialogs), this, *button);
    DoUpdateTs();
}

void TFrm_TypeSettings::on_ta_click(TImageSquare* square)
{
    ClickSquare(ta_squares, square);
}
void TFrm_TypeSettings::on_sha_click(TImageSquare* square)
{
    ClickSquare(sa_squares, square);
}

void TFrm_TypeSettings::SlCodePageClick()
{
    DoUpdateTs();
    // Shown again from the stored value, so the tool tip names the code page the style now has.
    if (FCurrent)
        ShowCodePage(FCurrent->CodePage());
}

void TFrm_TypeSettings::CbAntiAliasSelect()
{
    CbAntiAlias->setToolTip(CbAntiAlias->currentText());
    DoUpdateTs();
}

void TFrm_TypeSettings::cb_wrap_styleChange()
{
    DoUpdateTs();
}

// Reads the typed line length. " 40 " gives 40, 200 is cut to 120, and -5 becomes 0. Text that is
// no number also gives 0, which is how the word "Auto." reads back correctly in any translation.
int TFrm_TypeSettings::spe_line_lengthTextToValue(const QString& text) const
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? std::clamp(v, 0, kLineLengthMax) : 0;
}

QString TFrm_TypeSettings::spe_line_lengthValueToText(int value) const
{
    return value <= 0 ? sse_ts->Translate(QStringLiteral("Auto.")) : QString::number(value);
}

// While OK is the default button, Enter pressed in a box would trigger it. eventFilter calls this
// when a watched box gains the focus and EnableDefaultBtn when it loses it.
void TFrm_TypeSettings::DisableDefaultBtn()
{
    Bt_ok->setDefault(false);
}
void TFrm_TypeSettings::EnableDefaultBtn()
{
    Bt_ok->setDefault(true);
}

void TFrm_TypeSettings::Dkp_styleCloseQuery()
{
    // The panel stays: closed while floating, it goes back to the left dock.
    Dkp_style->setFloating(false);
    DockHost->addDockWidget(Qt::LeftDockWidgetArea, Dkp_style);
    Dkp_style->show();
}

void TFrm_TypeSettings::fr_previewCkSafeViewClick()
{
    fr_preview->CkSafeViewClick();
}
void TFrm_TypeSettings::fr_previewed_subtitleChange()
{
    fr_preview->ed_subtitleChange();
}

void TFrm_TypeSettings::Bt_okClick()
{
    // A margin typed without leaving its box counts.
    for (TSpinEdit* box : {spe_vertical, spe_right, spe_left}) {
        bool ok = false;
        // The shown text is read directly, since the value may lag behind what was typed. A number
        // outside the range is bounded by setValue, and text that is no number leaves the box as
        // it was.
        const int v = box->cleanText().trimmed().toInt(&ok);
        if (ok)
            box->setValue(v);
    }
    // Comes after the margins: setValue stores a changed margin in the working copy through
    // DoUpdateTs, and EditStyles copies that list once the dialog has closed.
    accept();
}

// Serves two kinds of watched objects: the style panel, for its close event, and the spin and
// combo boxes in it, for focus changes.
bool TFrm_TypeSettings::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Dkp_style && event->type() == QEvent::Close) {
        // The event is refused and also kept from the panel by returning true, so the panel does
        // not hide itself before it is docked again.
        event->ignore();
        Dkp_styleCloseQuery();
        return true;
    }
    if (event->type() == QEvent::FocusIn)
        DisableDefaultBtn();
    else if (event->type() == QEvent::FocusOut)
        EnableDefaultBtn();
    // Focus events are only observed; they go on to the box, which needs them for its own editing.
    return QDialog::eventFilter(watched, event);
}

}  // namespace kf
