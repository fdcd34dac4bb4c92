// Text measuring and drawing (what GDI and GDI+ did for the renderers):
// resolve a font, measure a run, draw a run as 1-bit or 8-bit coverage,
// plainly or under a transform. QtTextEngine does it with Qt's fonts,
// FakeTextEngine with fixed boxes so layout tests need no font at all.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace kf {

struct FontRequest {
    QString face;
    // GDI's sign convention, in pixels: negative = character (em) height,
    // positive = cell height (ascent + descent), 0 = a default size.
    int height = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    // Rendering quality, the style's hint 0..5: 0 antialiased default hinting,
    // 1 no antialiasing full hinting, 2 no antialiasing no hinting,
    // 3 antialiased full hinting, 4 antialiased no hinting, 5 antialiased full
    // hinting. Other values count as 0.
    int renderingHint = 0;
    // A font file of our own the face may come from; it joins the private
    // fonts first (see font_collection.h). Empty for none.
    QString fontFile;
};

struct TextMetrics {
    int ascent = 0;
    int descent = 0;
    int cellHeight = 0;  // ascent + descent
    int emHeight = 0;    // the pixel size of the em square
    int internalLeading = 0;  // cellHeight - emHeight
};

struct RunExtent {
    double advance = 0;  // including the extra spacing after every character
    int cellHeight = 0;
    int emHeight = 0;
};

// An affine map from run coordinates to target pixels:
// x' = m11*x + m21*y + dx, y' = m12*x + m22*y + dy.
struct TextTransform {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
    // Rotation counter-clockwise by tenths of a degree (as fonts' escapement)
    // about (cx, cy) in target pixels.
    static TextTransform Rotation(int tenthsOfDegree, double cx, double cy);
    bool Invert(TextTransform* inverse) const;
};

enum class CoverageDepth { Mono, Gray };

// A coverage map: one byte per pixel, 0 = empty, 255 = fully covered. A Mono
// map only ever holds 0 and 255.
class CoverageMap {
public:
    CoverageMap(int width, int height, CoverageDepth depth);
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    CoverageDepth Depth() const { return m_depth; }
    uint8_t At(int x, int y) const { return m_pixels[size_t(y) * size_t(m_width) + size_t(x)]; }
    uint8_t* Line(int y) { return m_pixels.data() + size_t(y) * size_t(m_width); }
    const std::vector<uint8_t>& Pixels() const { return m_pixels; }
    std::vector<uint8_t>& Pixels() { return m_pixels; }
    void Clear() { std::fill(m_pixels.begin(), m_pixels.end(), uint8_t(0)); }

private:
    int m_width;
    int m_height;
    CoverageDepth m_depth;
    std::vector<uint8_t> m_pixels;
};

class TextFont {
public:
    virtual ~TextFont() = default;
    // The family actually used (after fallback).
    virtual QString Family() const = 0;
    virtual const TextMetrics& Metrics() const = 0;
    virtual const FontRequest& Request() const = 0;
};

class TextEngine {
public:
    virtual ~TextEngine() = default;

    // Never null: an unknown face falls back to the engine's default family.
    virtual std::unique_ptr<TextFont> ResolveFont(const FontRequest& request) = 0;

    // Extra spacing is added after every character of the run (UTF-16 code
    // units, as GDI's character extra counts them).
    virtual RunExtent Measure(const TextFont& font, const QString& run, double extraSpacing) = 0;

    // Draws run with its cell's top-left corner at (x, y) in run coordinates;
    // the transform (may be null) maps them to the target's pixels. Coverage is
    // added to what the map holds. A Mono map or a non-antialiased rendering
    // hint gives no partial coverage.
    virtual void Draw(const TextFont& font, const QString& run, double extraSpacing,
                      CoverageMap& target, double x, double y,
                      const TextTransform* transform = nullptr) = 0;

    // The characters of text (each once, spaces and controls aside) that
    // neither the font nor any font it falls back to can draw: they come
    // out as boxes. The base knows of none.
    virtual QString MissingCharacters(const TextFont& font, const QString& text)
    {
        (void)font;
        (void)text;
        return {};
    }
};

// True for the rendering hints that antialias.
bool RenderingHintAntialiased(int hint);

// The program's engine over Qt's fonts (one per process; thread-safe).
TextEngine& DefaultTextEngine();

}  // namespace kf
