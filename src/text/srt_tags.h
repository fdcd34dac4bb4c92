// The markup of subtitle and menu texts: line break, the style tags and their
// negations, the font tag and SSA override blocks.
#pragma once

#include <QString>
#include <cstdint>

#include "text/styled_text.h"

namespace kf {

// Bounds for values read from subtitle files, so that no file can ask for a
// gigantic font, position or transform.
constexpr int kMaxTagFontPixels = 576;  // font tag size: a character height
constexpr int kMaxTagFontPoints = 432;  // \fs: the same height in points
constexpr int kMaxTagPosition = 8192;   // \pos, either axis
constexpr int kMinTagScale = 1;         // \fscx, \fscy, percent
constexpr int kMaxTagScale = 1000;
constexpr int kMaxTagSpacing = 255;  // \fsp, pixels; the context holds 8 bits

// A tag recognised by a fixed name after "<" or "</" (letters in either case).
class TSrtSimpleTag : public TSrtTag {
public:
    int TagLength() const override;

protected:
    virtual const char* Name() const = 0;  // ends with ">"
    bool MatchName(const QString& text, int position, int length) override;
};

class TSrtBRTag : public TSrtSimpleTag {
public:
    std::unique_ptr<TSrtTag> NewInstance() const override { return std::make_unique<TSrtBRTag>(); }
    bool IsLineBreak() const override { return true; }
    int CountLineBreaks() const override { return 1 + TSrtBloc::CountLineBreaks(); }
    void TrimAtBreaks(TSrtBloc* root) override;
    // While drawing: the pen moves to the start of the next line.
    void ApplyStyle(TDrawContext& context) override;

protected:
    const char* Name() const override { return "br>"; }
};

// Turns one font style on, or off for the negating forms ("<!i>").
class TSrtStyleTag : public TSrtSimpleTag {
public:
    void ApplyStyle(TDrawContext& context) override;

protected:
    virtual TFontStyle Style() const = 0;
    virtual bool Negates() const = 0;
};

#define KF_STYLE_TAG(cls, name, style, negates)                                                   \
    class cls : public TSrtStyleTag {                                                             \
    public:                                                                                       \
        std::unique_ptr<TSrtTag> NewInstance() const override { return std::make_unique<cls>(); } \
                                                                                                  \
    protected:                                                                                    \
        const char* Name() const override { return name; }                                        \
        TFontStyle Style() const override { return style; }                                       \
        bool Negates() const override { return negates; }                                         \
    };

KF_STYLE_TAG(TSrtITag, "i>", fsItalic, false)
KF_STYLE_TAG(TSrtBTag, "b>", fsBold, false)
KF_STYLE_TAG(TSrtUTag, "u>", fsUnderline, false)
KF_STYLE_TAG(TSrtSTag, "s>", fsStrikeOut, false)
KF_STYLE_TAG(TSrtNITag, "!i>", fsItalic, true)
KF_STYLE_TAG(TSrtNBTag, "!b>", fsBold, true)
KF_STYLE_TAG(TSrtNUTag, "!u>", fsUnderline, true)
KF_STYLE_TAG(TSrtNSTag, "!s>", fsStrikeOut, true)
#undef KF_STYLE_TAG

class TSrtFontTag : public TSrtTag {
public:
    std::unique_ptr<TSrtTag> NewInstance() const override;
    std::unique_ptr<TSrtTag> MatchAt(const QString& text, int position, int length) const override;
    int TagLength() const override { return Closing ? 7 : MatchedLength; }
    bool HasText() const override { return HasColor ? false : TSrtTag::HasText(); }
    // Claims a palette colour for its colour while one is free (text, shadow,
    // outline in that order), else takes the nearest of the style's colours.
    int AllocateColors(TTypeSettingEntry& style, int& counter) override;
    void ApplyStyle(TDrawContext& context) override;

    int MatchedLength = 4;
    bool HasSize = false;
    int Size = 0;  // character height in pixels
    bool HasFace = false;
    QString Face;
    bool HasColor = false;
    uint32_t Color = 0;  // ARGB

protected:
    bool MatchName(const QString& text, int position, int length) override;
};

class TSsaTag : public TSrtTag {
public:
    std::unique_ptr<TSrtTag> NewInstance() const override;
    std::unique_ptr<TSrtTag> MatchAt(const QString& text, int position, int length) const override;
    int TagLength() const override { return MatchedLength; }
    // Everything but the alignment and the position, which the layout reads.
    void ApplyStyle(TDrawContext& context) override;

    int MatchedLength = 2;
    bool HasAlign = false;
    int Align = 0;  // legacy SSA alignment number
    bool HasBold = false;
    bool Bold = false;
    bool HasItalic = false;
    bool Italic = false;
    bool HasPosX = false;
    int PosX = 0;
    bool HasPosY = false;
    int PosY = 0;
    // A \move: the position is where the movement starts (a sub-picture
    // cannot move).
    bool Moves = false;
    bool HasAngle = false;
    int Angle = 0;  // degrees
    bool HasScaleX = false;
    int ScaleX = 100;  // percent
    bool HasScaleY = false;
    int ScaleY = 100;
    bool HasSpacing = false;
    int Spacing = 0;  // pixels
    bool HasStrikeOut = false;
    bool StrikeOut = false;
    bool HasUnderline = false;
    bool Underline = false;
    bool HasFontName = false;
    QString FontName;
    bool HasFontSize = false;
    int FontSize = 0;  // points

protected:
    QChar Opener() const override { return u'{'; }
    bool MatchName(const QString& text, int position, int length) override;

private:
    void CopyAttributes(TSsaTag& to) const;
};

// Start-up: registers the HTML-like tags in their order, then the override
// block; creates GSrtTagFactory when it does not exist yet.
void RegisterSrtTags();
void RegisterSsaTag();

// The number in an override command with every character other than digits,
// "-", "." and "," removed; the last "." or "," is the decimal point.
// Answers fallback when nothing usable remains.
double LenientNumber(const QString& text, double fallback);

}  // namespace kf
