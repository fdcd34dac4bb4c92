// The text engine over Qt's fonts: QFont resolution (sizes in pixels only),
// metrics from QRawFont, drawing with QPainter on an 8-bit alpha QImage.
#pragma once

#include "platform/graphics/text_engine.h"

namespace kf {

class QtTextEngine : public TextEngine {
public:
    // The family used when a request names no face.
    static constexpr const char* kDefaultFace = "Tahoma";
    // The em height of a request with height 0.
    static constexpr int kDefaultEmHeight = 16;

    std::unique_ptr<TextFont> ResolveFont(const FontRequest& request) override;
    RunExtent Measure(const TextFont& font, const QString& run, double extraSpacing) override;
    void Draw(const TextFont& font, const QString& run, double extraSpacing, CoverageMap& target,
              double x, double y, const TextTransform* transform = nullptr) override;
    QString MissingCharacters(const TextFont& font, const QString& text) override;
};

// Fixed boxes: every character advances by (em + 1) / 2 pixels plus the extra
// spacing; ascent = em, descent = em / 4. A character other than a space
// covers the box from descent down to the baseline over advance - 1 pixels.
class FakeTextEngine : public TextEngine {
public:
    std::unique_ptr<TextFont> ResolveFont(const FontRequest& request) override;
    RunExtent Measure(const TextFont& font, const QString& run, double extraSpacing) override;
    void Draw(const TextFont& font, const QString& run, double extraSpacing, CoverageMap& target,
              double x, double y, const TextTransform* transform = nullptr) override;

    static int CharAdvance(const TextFont& font) { return (font.Metrics().emHeight + 1) / 2; }
};

}  // namespace kf
