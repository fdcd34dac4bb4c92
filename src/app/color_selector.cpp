#include "app/color_selector.h"

#include <QGridLayout>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "app/file_dialogs.h"

namespace kf {

namespace {

constexpr TColor FromRgb(uint32_t rgb)
{
    return TColor(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
}

constexpr int kSwatchSide = 18;
constexpr int kPaletteColumns = 8;

}  // namespace

QColor TColorToQColor(TColor color)
{
    const uint32_t rgb = ColorToRGB(color);
    return QColor(int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF));
}

TColor QColorToTColor(const QColor& color)
{
    return TColor(uint32_t(color.red()) | (uint32_t(color.green()) << 8) |
                  (uint32_t(color.blue()) << 16));
}

const std::array<TColor, TColorSelector::kPaletteSize>& TColorSelector::Palette()
{
    // Eight columns of five rows, dark to light.
    static const std::array<TColor, kPaletteSize> palette = {
        FromRgb(0x000000), FromRgb(0x993300), FromRgb(0x333300), FromRgb(0x003300),
        FromRgb(0x003366), FromRgb(0x000080), FromRgb(0x333399), FromRgb(0x333333),
        FromRgb(0x800000), FromRgb(0xFF6600), FromRgb(0x808000), FromRgb(0x008000),
        FromRgb(0x008080), FromRgb(0x0000FF), FromRgb(0x666699), FromRgb(0x808080),
        FromRgb(0xFF0000), FromRgb(0xFF9900), FromRgb(0x99CC00), FromRgb(0x339966),
        FromRgb(0x33CCCC), FromRgb(0x3366FF), FromRgb(0x800080), FromRgb(0x969696),
        FromRgb(0xFF00FF), FromRgb(0xFFCC00), FromRgb(0xFFFF00), FromRgb(0x00FF00),
        FromRgb(0x00FFFF), FromRgb(0x00CCFF), FromRgb(0x993366), FromRgb(0xC0C0C0),
        FromRgb(0xFF99CC), FromRgb(0xFFCC99), FromRgb(0xFFFF99), FromRgb(0xCCFFCC),
        FromRgb(0xCCFFFF), FromRgb(0x99CCFF), FromRgb(0xCC99FF), FromRgb(0xFFFFFF),
    };
    return palette;
}

TColorSelector::TColorSelector(QWidget* parent) : QToolButton(parent)
{
    setPopupMode(QToolButton::InstantPopup);
    setMinimumSize(36, 22);
    m_popup = new QMenu(this);
    auto* panel = new QWidget(m_popup);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(3, 3, 3, 3);
    column->setSpacing(3);
    m_top = new QToolButton(panel);
    m_top->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_top->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_top->hide();
    connect(m_top, &QToolButton::clicked, this, &TColorSelector::ChooseTopTool);
    column->addWidget(m_top);
    auto* grid = new QGridLayout();
    grid->setSpacing(2);
    for (int i = 0; i < kPaletteSize; ++i) {
        auto* swatch = new QToolButton(panel);
        swatch->setFixedSize(kSwatchSide, kSwatchSide);
        swatch->setAutoRaise(true);
        QPixmap face(kSwatchSide - 6, kSwatchSide - 6);
        face.fill(TColorToQColor(Palette()[size_t(i)]));
        swatch->setIcon(QIcon(face));
        m_swatches[size_t(i)] = swatch;
        connect(swatch, &QToolButton::clicked, this, [this, i] { ChoosePalette(i); });
        grid->addWidget(swatch, i / kPaletteColumns, i % kPaletteColumns);
    }
    column->addLayout(grid);
    m_bottom = new QToolButton(panel);
    m_bottom->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_bottom->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_bottom->hide();
    connect(m_bottom, &QToolButton::clicked, this, &TColorSelector::ChooseBottomTool);
    column->addWidget(m_bottom);
    auto* holder = new QWidgetAction(m_popup);
    holder->setDefaultWidget(panel);
    m_popup->addAction(holder);
    setMenu(m_popup);
}

void TColorSelector::SetSelectedColor(TColor color)
{
    m_color = color;
    update();
}

void TColorSelector::SetCaption(const QString& text)
{
    m_caption = text;
    setText(text);
    update();
}

void TColorSelector::SetCaptionColor(const QColor& color)
{
    m_captionColor = color;
    update();
}

static void SetTool(QToolButton* tool, const QString& text, const QString& hint)
{
    tool->setText(text);
    tool->setToolTip(hint);
    tool->setVisible(!text.isEmpty());
}

void TColorSelector::SetTopTool(const QString& text, const QString& hint)
{
    SetTool(m_top, text, hint);
}

void TColorSelector::SetBottomTool(const QString& text, const QString& hint)
{
    SetTool(m_bottom, text, hint);
}

void TColorSelector::ChooseTopTool()
{
    Picked(ckTopTool);
}

void TColorSelector::ChoosePalette(int index)
{
    if (index < 0 || index >= kPaletteSize)
        return;
    SetSelectedColor(Palette()[size_t(index)]);
    Picked(ckPalette);
}

void TColorSelector::ChooseBottomTool()
{
    Picked(ckBottomTool);
}

void TColorSelector::Picked(int kind)
{
    m_popup->close();
    Q_EMIT Selected(kind);
}

void TColorSelector::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.text.clear();
    p.drawComplexControl(QStyle::CC_ToolButton, option);
    // The selected colour fills the face; a caption sits on it.
    const QRect face = rect().adjusted(4, 4, -14, -4);
    p.fillRect(face, TColorToQColor(m_color));
    p.setPen(QColor(96, 96, 96));
    p.drawRect(face.adjusted(0, 0, -1, -1));
    if (!m_caption.isEmpty()) {
        p.setPen(m_captionColor);
        p.drawText(face, Qt::AlignCenter, QString(m_caption).remove(QLatin1Char('&')));
    }
}

bool ChooseMoreColors(IFileDialogs& dialogs, QWidget* parent, TColorSelector& button)
{
    QColor color = TColorToQColor(button.SelectedColor());
    if (!dialogs.ChooseColor(parent, color) || !color.isValid())
        return false;
    button.SetSelectedColor(QColorToTColor(color));
    return true;
}

}  // namespace kf
