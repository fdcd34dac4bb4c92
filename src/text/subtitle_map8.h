// The 4-colour text map: renders a text with a style into a frame whose
// pixels hold one of four levels (background, text, outline, shadow), as a
// DVD sub-picture needs them.
#pragma once

#include <memory>

#include "platform/graphics/bitmap32.h"
#include "text/level_map.h"
#include "text/subtitle_map.h"

namespace kf {

class TextEngine;

// Styles come from files: an outline or shadow larger than these would only
// cost time (each outline pixel is a pass over the box).
constexpr int kMaxOutlineSize = 64;
constexpr int kMaxShadowOffset = 256;

class TSubtitleMap8 : public TSubtitleMap {
public:
    // engine: what measures and draws the text; null: the program's engine.
    explicit TSubtitleMap8(const TTypeSettingEntry* style = nullptr, TextEngine* engine = nullptr);

    void SetStyle(const TTypeSettingEntry& entry) override;

    // Whether the text fits the frame less the margins. Draws nothing.
    bool Fits();
    // The picture drawn since the last clearing render, for the sub-picture
    // encoder. False when nothing was drawn.
    bool BuildSubtitleRect(SubPictureRect& rect) const;

    // The level of a colour: the style's background 0, shadow 3, outline 2,
    // anything else text 1.
    int ColorToLevel(uint32_t color) const;

    Bitmap32& LevelBitmap() { return m_LevelBitmap; }
    const Bitmap32& LevelBitmap() const { return m_LevelBitmap; }
    // The part of the frame the last render covered.
    TLevelBox Box;
    // The union of the boxes rendered since the last clearing render.
    TLevelBox DrawnBox;
    // The last render's text moves (\move): it was drawn where it starts.
    bool Moved = false;

protected:
    void TextExtent(const QString& text, int& width, int& height) override;
    void MeasureBlock(TSrtBloc& block) override;
    void Draw(bool clear) override;
    void WrapToWidth() override;

    virtual TColor BackgroundValue() const { return 0; }
    virtual TColor ShadowValue() const { return 0x030000; }
    virtual TColor TextValue() const { return 0x010000; }
    virtual TColor OutlineValue() const { return 0x020000; }
    // Lays the lines out; false when there are none.
    virtual bool Layout(TDrawContext& context, bool clip);
    virtual void AfterDraw() {}

    TDrawContext MeasuringContext();
    int OutlineSize() const;
    int ShadowOffset() const;

    TextEngine* m_Engine = nullptr;
    Bitmap32 m_LevelBitmap;
    Bitmap32 m_WorkBitmap;
    TLevelBuffers m_Levels;
};

}  // namespace kf
