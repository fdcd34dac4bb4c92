#include "text/subtitle_map8.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/graphics/text_engine.h"
#include "text/srt_tags.h"

namespace kf {

namespace {

// Pixel wrapping through a drawing context: one context per open block.
class ContextMeasurer : public TWidthMeasurer {
public:
    explicit ContextMeasurer(const TDrawContext& context) { m_stack.push_back(context); }
    void Enter(const TSrtBloc& block) override
    {
        TDrawContext c = m_stack.back();
        const_cast<TSrtBloc&>(block).ApplyStyle(c);
        m_stack.push_back(std::move(c));
    }
    void Leave() override { m_stack.pop_back(); }
    int TextWidth(const QString& text) override
    {
        TSrtBloc run(text);
        run.Measure(m_stack.back());
        return run.Width;
    }
    bool IsSeparator(QChar c) const override
    {
        return c.unicode() < 256 && m_stack.back().Separators.test(c.unicode());
    }

private:
    std::vector<TDrawContext> m_stack;
};

E_Subtitle_Align LegacyAlign(int n)
{
    switch (n) {
    case 1: return STTA_BOTTOM_LEFT;
    case 3: return STTA_BOTTOM_RIGHT;
    case 5: return STTA_TOPLEFT;
    case 6: return STTA_TOPCENTER;
    case 7: return STTA_TOPRIGHT;
    case 9: return STTA_MIDDLE_LEFT;
    case 10: return STTA_MIDDLE_CENTER;
    case 11: return STTA_MIDDLE_RIGHT;
    default: return STTA_BOTTOM_CENTER;
    }
}

// Every angle (tenths of a degree) a run of the tree is drawn at besides
// the style's.
void CollectAngles(const TSrtBloc& block, std::vector<int>& angles)
{
    if (auto* ssa = dynamic_cast<const TSsaTag*>(&block); ssa && ssa->HasAngle && ssa->Angle != 0)
        angles.push_back(ssa->Angle * 10);
    for (int i = 0; i < block.Children.Count(); ++i)
        CollectAngles(*block.Children[i], angles);
}

// A turned text reaches past its upright box: the box grows to hold the
// upright box turned by each angle about the centre.
TLevelBox TurnedBox(const TLevelBox& b, const std::vector<int>& angles, double cx, double cy)
{
    TLevelBox out = b;
    for (const int tenths : angles) {
        const TextTransform t = TextTransform::Rotation(tenths, cx, cy);
        for (const double x : {double(b.Left), double(b.Right)})
            for (const double y : {double(b.Top), double(b.Bottom)}) {
                const double u = t.m11 * x + t.m21 * y + t.dx;
                const double v = t.m12 * x + t.m22 * y + t.dy;
                out.Left = std::min(out.Left, int(std::floor(u)) - 1);
                out.Right = std::max(out.Right, int(std::ceil(u)) + 1);
                out.Top = std::min(out.Top, int(std::floor(v)) - 1);
                out.Bottom = std::max(out.Bottom, int(std::ceil(v)) + 1);
            }
    }
    return out;
}

}  // namespace

TSubtitleMap8::TSubtitleMap8(const TTypeSettingEntry* style, TextEngine* engine)
    : TSubtitleMap(style), m_Engine(engine)
{
    TSubtitleMap8::SetStyle(style ? *style : Style());
}

void TSubtitleMap8::SetStyle(const TTypeSettingEntry& entry)
{
    if (&entry != &Style())
        TSubtitleMap::SetStyle(entry);
    FrameWidth = Style().RenderResX();
    FrameHeight = Style().RenderResY();
    m_Levels.Allocate(FrameWidth, FrameHeight);
    m_LevelBitmap.SetSize(FrameWidth, FrameHeight);
    m_WorkBitmap.SetSize(FrameWidth, FrameHeight);
    Box = DrawnBox = TLevelBox{};
}

int TSubtitleMap8::OutlineSize() const
{
    return std::min<int>(Style().OutlineSize(), kMaxOutlineSize);
}

int TSubtitleMap8::ShadowOffset() const
{
    return std::min<int>(Style().ShadowOffset(), kMaxShadowOffset);
}

int TSubtitleMap8::ColorToLevel(uint32_t color) const
{
    const TTypeSettingEntry& s = Style();
    if (color == s.BackGroundColor())
        return kLevelBackground;
    if (color == s.ShadowColor())
        return kLevelShadow;
    if (color == s.OutlineColor())
        return kLevelOutline;
    return kLevelText;
}

TDrawContext TSubtitleMap8::MeasuringContext()
{
    TDrawContext c;
    InitDrawContext(c);
    c.Engine = m_Engine;
    c.UseGdi = Style().Bitmap32Renderer();
    c.TargetBitmap = &m_LevelBitmap;
    c.CurrentFont = Style().Font();
    c.CharSpacing = Style().CharSpacing();
    c.ScaleX = c.ScaleY = 100;
    c.AntiAlias = Style().AntiAlias();
    c.ColorMapper = [this](uint32_t color) { return TColor(ColorToLevel(color) << 16); };
    return c;
}

void TSubtitleMap8::TextExtent(const QString& text, int& width, int& height)
{
    TSrtBloc run(text);
    run.Measure(MeasuringContext());
    width = run.Width;
    height = run.Height;
}

void TSubtitleMap8::MeasureBlock(TSrtBloc& block)
{
    block.Measure(MeasuringContext());
}

void TSubtitleMap8::WrapToWidth()
{
    const E_Wrap_Style ws = Style().WrapStyle();
    if (ws == WS_NO_WORDWRAP || ws == WS_BOTTOM_WIDER)
        return;
    const int width = FrameWidth - (Style().LeftMargin() + Style().RightMargin());
    int room = width;
    ContextMeasurer measurer(MeasuringContext());
    BreakBlocksToWidth(&Root(), width, room, ws == WS_TOP_WIDER, measurer);
}

bool TSubtitleMap8::Layout(TDrawContext& context, bool clip)
{
    const TTypeSettingEntry& s = Style();
    const int W = m_LevelBitmap.Width();
    const int H = m_LevelBitmap.Height();
    const int n = CountTextLines(&Root());
    if (n <= 0)
        return false;
    context.Lines.assign(size_t(n), TLineMetrics{});
    context.LineCount = n;
    ComputeLineMetrics(context.Lines, &Root());
    const int o = OutlineSize();
    int rw = 0;
    int rh = 0;
    for (const TLineMetrics& l : context.Lines) {
        rw = std::max(rw, l.Width);
        rh += l.FontHeight;
    }
    rh += s.LineSpacing() * (n - 1);
    if (o != 0) {
        rw += 2 * o;
        rh += 2 * o;
    }
    E_Subtitle_Align A = s.Align();
    bool hasPx = false, hasPy = false;
    int px = 0, py = 0;
    Moved = false;
    if (Root().Children.Count() > 0) {
        if (auto* ssa = dynamic_cast<const TSsaTag*>(Root().Children[0])) {
            if (ssa->HasAlign)
                A = LegacyAlign(ssa->Align);
            hasPx = ssa->HasPosX;
            px = ssa->PosX;
            hasPy = ssa->HasPosY;
            py = ssa->PosY;
            Moved = ssa->Moves;
        }
    }
    const int column = int(A) % 3;
    const int row = int(A) / 3;  // 0 bottom, 1 middle, 2 top
    int x0 = 0;
    if (column == 0) {
        x0 = (hasPx ? px : s.LeftMargin()) + o;
        for (auto& l : context.Lines)
            l.X = x0;
    } else if (column == 1) {
        x0 = hasPx ? px - rw / 2 : (W - (s.RightMargin() + s.LeftMargin()) - rw) / 2 + s.LeftMargin();
        for (auto& l : context.Lines)
            l.X = (rw - l.Width) / 2 + x0;
    } else {
        x0 = (hasPx ? px - rw : W - (rw + s.RightMargin())) - o;
        for (auto& l : context.Lines)
            l.X = rw + x0 - l.Width;
    }
    const TLineMetrics& L = context.Lines.back();
    const int y0 = L.FontHeight - L.Height;
    int y = 0;
    if (row == 0)
        y = hasPy ? y0 + py - rh : H - rh + o - (L.Height - L.FontHeight + s.VertMargin());
    else if (row == 1)
        y = hasPy ? y0 + py - rh / 2 : (H - rh) / 2;
    else
        y = hasPy ? y0 + py : o + y0 + s.VertMargin();
    const int top = y;
    for (auto& l : context.Lines) {
        l.Y = y;
        y += l.FontHeight + s.LineSpacing();
    }
    TLevelBox b;
    b.Left = column == 0 ? x0 - o : column == 1 ? x0 : x0 + o;
    b.Top = top - o;
    b.Right = b.Left + rw;
    b.Bottom = b.Top + rh + (L.Height - L.FontHeight);
    if (const int d = ShadowOffset(); d != 0) {
        const int sc = int(s.ShadowAlign()) % 3;
        const int sr = int(s.ShadowAlign()) / 3;
        if (sr == 0)
            b.Bottom += d;
        else if (sr == 2)
            b.Top -= d;
        if (sc == 0)
            b.Left -= d;
        else if (sc == 2)
            b.Right += d;
    }
    const int rotX = column == 0 ? x0 : column == 1 ? x0 + rw / 2 : x0 + rw;
    const int rotY = row == 0 ? y : row == 1 ? y - rh / 2 : y - rh;
    std::vector<int> angles;
    if (s.Angle() != 0)
        angles.push_back(s.Angle());
    CollectAngles(Root(), angles);
    b = TurnedBox(b, angles, rotX, rotY);
    if (clip) {
        b.Bottom = std::min(b.Bottom, FrameHeight);
        b.Top = std::max(b.Top, 0);
        b.Left = std::max(b.Left, 0);
        b.Right = std::min(b.Right, FrameWidth);
    }
    Box = b;
    context.TargetBitmap = &m_LevelBitmap;
    context.CurrentFont = s.Font();
    context.CurrentFont.SetColor(TextValue());
    context.PenX = context.Lines[0].X;
    context.PenY = context.Lines[0].Y;
    context.LineIndex = 0;
    context.CharSpacing = s.CharSpacing();
    context.Angle = s.Angle() / 10.0;
    context.ScaleX = context.ScaleY = 100;
    context.RotCenterX = rotX;
    context.RotCenterY = rotY;
    return true;
}

void TSubtitleMap8::Draw(bool clear)
{
    const TTypeSettingEntry& s = Style();
    TDrawContext context = MeasuringContext();
    if (clear) {
        m_LevelBitmap.Clear(TColor32(BackgroundValue()));
        m_WorkBitmap.Clear(TColor32(BackgroundValue()));
        DrawnBox = TLevelBox{};
    }
    if (!Layout(context, true)) {
        Box = TLevelBox{};
        return;
    }
    context.Separators = WrapSeparators;
    if (Box.IsEmpty())
        return;
    // The level bitmap holds levels as whole pixel values.
    if (ColorCount == 1 && s.OpaqueBox())
        m_LevelBitmap.FillRect(QRect(Box.Left, Box.Top, Box.Width(), Box.Height()), kLevelShadow);
    // Glyphs arrive with an opaque alpha; keep only the level.
    Root().Draw(context);
    for (int yy = Box.Top; yy < Box.Bottom; ++yy)
        for (int xx = Box.Left; xx < Box.Right; ++xx)
            m_LevelBitmap.SetPixel(xx, yy, BlueComponent(m_LevelBitmap.Pixel(xx, yy)));
    m_Levels.ReadBitmap(m_LevelBitmap, Box);
    if (ColorCount < 3 && !s.OpaqueBox()) {
        for (int i = 0; i < OutlineSize(); ++i)
            m_Levels.GrowOutline(Box, s.FullConnexity());
    }
    if (ColorCount < 2 && !s.OpaqueBox())
        m_Levels.CastShadow(Box, s.ShadowAlign(), ShadowOffset());
    m_Levels.WriteBitmap(m_LevelBitmap, Box);
    DrawnBox = UniteBoxes(DrawnBox, Box);
    AfterDraw();
}

bool TSubtitleMap8::Fits()
{
    PrepareText();
    MeasureText();
    AllocateColors();
    WrapToWidth();
    TrimTextAtBreaks(&Root());
    MeasureText();
    const TLevelBox kept = Box;
    TDrawContext context = MeasuringContext();
    if (!Layout(context, false)) {
        Box = kept;
        return true;
    }
    const TTypeSettingEntry& s = Style();
    const bool fits = Box.Width() <= m_LevelBitmap.Width() - (s.LeftMargin() + s.RightMargin()) &&
                      m_LevelBitmap.Height() - s.VertMargin() >= Box.Height();
    Box = kept;
    return fits;
}

bool TSubtitleMap8::BuildSubtitleRect(SubPictureRect& rect) const
{
    return BuildLevelSubtitleRect(m_LevelBitmap, DrawnBox, Style(), rect);
}

}  // namespace kf
