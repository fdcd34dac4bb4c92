/*
 * Recognises formatting marks in subtitle text, both angle-bracket tags and brace override blocks,
 * and turns them into changes of a drawing context. A matching call on a registered tag object
 * reads the text at one position and hands back a fresh tag holding the parsed attributes. Later
 * ApplyStyle writes those attributes into the font, pen, angle or scale of the TDrawContext it is
 * given, while AllocateColors fits font colours into the few slots of a style. Numbers from the
 * text are limited to fixed ranges as they are parsed, so the drawing side works with bounded
 * values. The registration functions at the end must run before the shared factory can offer these
 * tags.
 */
#include "text/srt_tags.h"

#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "text/type_setting.h"

namespace kf {

namespace {

// Tests the plain range '0' to '9' because QChar::isDigit would also accept the digits of other
// scripts.
bool IsAsciiDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

bool IsAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return IsAsciiDigit(c) || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// Numbers in subtitle files are written with '.', whatever the user's locale.
QLocale NumberLocale()
{
    QLocale l = QLocale::c();
    l.setNumberOptions(QLocale::RejectGroupSeparator);
    return l;
}

// Surrounding spaces are allowed, but a thousands separator is not: "1,000" fails instead of
// giving 1000. v is overwritten even on failure, so callers must look at the result before using
// it. The isfinite test is needed because QLocale converts the words "inf" and "nan" without an
// error.
bool ToDouble(const QString& s, double& v)
{
    bool ok = false;
    v = NumberLocale().toDouble(s.trimmed(), &ok);
    return ok && std::isfinite(v);
}

// Accepts whole numbers only. "12.5" or a number beyond the int range answers false, which callers
// use to leave the attribute unset.
bool ToInt(const QString& s, int& v)
{
    bool ok = false;
    v = NumberLocale().toInt(s.trimmed(), &ok);
    return ok;
}

// Round half to even, limited to [lo, hi] before the conversion so that no
// value can overflow.
int RoundClamped(double v, int lo, int hi)
{
    // Written as a negated comparison because every comparison with NaN is false; "v < lo" would
    // let NaN through to the int conversion.
    if (!(v >= lo))  // also NaN
        return lo;
    if (v > hi)
        return hi;
    // With the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    return int(std::nearbyint(v));
}

}  // namespace

// Picks a number out of untidy text: everything but digits, '-', '.' and ',' is dropped first. The
// fallback is returned when the rest is still no number, as with empty text or a '-' between
// digits.
double LenientNumber(const QString& text, double fallback)
{
    QString kept;
    for (QChar c : text) {
        if (IsAsciiDigit(c) || c == u'-' || c == u'.' || c == u',')
            kept.append(c);
    }
    // The last '.' or ',' is taken as the decimal point and earlier ones as grouping. "1.234,5"
    // has its last separator at index 5, so the result is 1234.5; "1,5" gives 1.5.
    const qsizetype point = std::max(kept.lastIndexOf(u'.'), kept.lastIndexOf(u','));
    QString number;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const QChar c = kept.at(i);
        if (c == u'.' || c == u',') {
            if (i == point)
                number.append(u'.');
        } else {
            number.append(c);
        }
    }
    double v = 0;
    return ToDouble(number, v) ? v : fallback;
}

// ---------------------------------------------------------------- simple tags

int TSrtSimpleTag::TagLength() const
{
    // One character more than the name for the opening mark, and a second one for the slash of a
    // closing tag.
    return int(std::strlen(Name())) + (Closing ? 2 : 1);
}

// Here position is the first character of the name, not the opening mark. Only the text is folded
// to lower case, so Name() has to be in lower case itself or it can never match. The length test
// comes first and keeps at() inside the text.
bool TSrtSimpleTag::MatchName(const QString& text, int position, int length)
{
    const char* name = Name();
    const int n = int(std::strlen(name));
    if (position < 0 || position + n > length)
        return false;
    for (int i = 0; i < n; ++i) {
        char16_t u = text.at(position + i).unicode();
        if (u >= 'A' && u <= 'Z')
            u = char16_t(u + ('a' - 'A'));  // ASCII only: no other letter may pass for a name
        if (u != char16_t(name[i]))
            return false;
    }
    return true;
}

// Walks outward from this tag, first backward and then forward. Each walk ends at the edge of the
// tree, at another break, or at the first block whose trim call answers true.
void TSrtBRTag::TrimAtBreaks(TSrtBloc* root)
{
    // Spaces at the end of the line before the break and at the start of the
    // line after it; a block emptied by the trim passes it on.
    // Another break met on the way has done (or will do) the rest of the
    // walk itself; stopping there keeps a text of many breaks linear.
    auto isBreak = [](const TSrtBloc* b) {
        auto* tag = dynamic_cast<const TSrtTag*>(b);
        return tag && tag->IsLineBreak();
    };
    TSrtBloc* b = FindPrecedingBlock(root, this);
    while (b && !isBreak(b) && !TrimTrailingSpaces(b))
        b = FindPrecedingBlock(root, b);
    b = FindFollowingBlock(root, this);
    while (b && !isBreak(b) && !TrimLeadingSpaces(b))
        b = FindFollowingBlock(root, b);
    TSrtSimpleTag::TrimAtBreaks(root);
}

void TSrtBRTag::ApplyStyle(TDrawContext& context)
{
    if (context.LineIndex < 0)
        return;  // measuring
    // The index advances even past the last line, but the pen moves only when both LineCount and
    // the Lines vector cover it. With two lines, the first break goes from 0 to 1 and takes the
    // pen to Lines[1]; a further break makes it 2 and leaves the pen where it was.
    context.LineIndex += 1;
    const int i = context.LineIndex;
    if (i < context.LineCount && i < int(context.Lines.size())) {
        context.PenX = context.Lines[size_t(i)].X;
        context.PenY = context.Lines[size_t(i)].Y;
    }
}

void TSrtStyleTag::ApplyStyle(TDrawContext& context)
{
    // Changes a single bit, so nested tags add up: italic inside bold gives both, and a negating
    // tag removes just its own style.
    TFont& f = context.CurrentFont;
    const TFontStyles bit = FontStyleBit(Style());
    f.SetStyle(Negates() ? TFontStyles(f.Style() & ~bit) : TFontStyles(f.Style() | bit));
}

// ---------------------------------------------------------------- font tag

void TSrtFontTag::ApplyStyle(TDrawContext& context)
{
    // The height is passed as a negative value, which by the GDI font convention means character
    // height rather than cell height.
    if (HasSize)
        context.CurrentFont.SetHeight(-std::abs(Size));
    if (HasFace) {
        context.CurrentFont.SetName(Face);
        context.UseGdi = true;
    }
    // Without a ColorMapper the tag's colour has no effect and the current font colour stays.
    if (HasColor && context.ColorMapper)
        context.CurrentFont.SetColor(context.ColorMapper(Color));
}

// Fits this tag's colour into the style's limited set. The counter is shared by all tags of the
// walk, so each new colour takes the next slot: text, then shadow, then outline. The background is
// compared but never replaced. The result counts the slots taken here plus what the base class
// call adds.
int TSrtFontTag::AllocateColors(TTypeSettingEntry& style, int& counter)
{
    int n = 0;
    // A colour already present in the style needs no slot and leaves the counter alone, so
    // repeating one colour in many tags uses it up once.
    if (HasColor && Color != style.TextColor() && Color != style.BackGroundColor() &&
        Color != style.OutlineColor() && Color != style.ShadowColor()) {
        switch (counter) {
            case 0:
                style.SetTextColor(Color);
                break;
            case 1:
                style.SetShadowColor(Color);
                break;
            case 2:
                style.SetOutlineColor(Color);
                break;
            default:
                // All slots are taken, so the tag itself is changed to the closest colour the
                // style has. This case adds nothing to the result, although the counter still
                // rises.
                Color = style.NearestPaletteColor(Color);
                break;
        }
        if (counter < 3)
            n = 1;
        ++counter;
    }
    return n + TSrtTag::AllocateColors(style, counter);
}

// Copies the attributes but neither Closing nor MatchedLength, so the new tag does not carry over
// the state of a match.
std::unique_ptr<TSrtTag> TSrtFontTag::NewInstance() const
{
    auto tag = std::make_unique<TSrtFontTag>();
    tag->HasSize = HasSize;
    tag->Size = Size;
    tag->HasFace = HasFace;
    tag->Face = Face;
    tag->HasColor = HasColor;
    tag->Color = Color;
    return tag;
}

// The method is const and fills a new object, so the tag it is called on stays unchanged between
// matches. The closing form is tested first, since MatchName expects "font" directly after '<' and
// would refuse the slash.
std::unique_ptr<TSrtTag> TSrtFontTag::MatchAt(const QString& text, int position, int length) const
{
    if (position < 0 || position >= length || text.at(position) != u'<')
        return nullptr;
    if (position + 7 <= length &&
        QStringView(text).mid(position, 7).compare(u"</font>", Qt::CaseInsensitive) == 0) {
        auto tag = std::make_unique<TSrtFontTag>();
        tag->Closing = true;
        return tag;
    }
    auto tag = std::make_unique<TSrtFontTag>();
    if (!tag->MatchName(text, position, length))
        return nullptr;
    return tag;
}

// Unlike the simple tags, position is that of the '<' itself. Attributes are read from left to
// right, so a repeated one ends up with its last value.
bool TSrtFontTag::MatchName(const QString& text, int position, int length)
{
    // One set of patterns per thread: parsing runs on several threads at once.
    thread_local const QRegularExpression kTag(QStringLiteral("<([a-zA-Z][a-zA-Z0-9]*).*?>"));
    thread_local const QRegularExpression kAttribute(
        QStringLiteral("([a-zA-Z][a-zA-Z0-9]*[ ]*=[ ]*[\"][a-zA-Z0-9#]*[\"])"));
    thread_local const QRegularExpression kName(QStringLiteral("([a-zA-Z][a-zA-Z0-9]*)"));

    HasSize = HasFace = HasColor = Closing = false;
    if (position < 0 || position >= length)
        return false;
    // The pattern's name group must be "font": look before copying anything,
    // so that a text full of '<' stays cheap.
    if (position + 5 >= length ||
        QStringView(text).mid(position + 1, 4).compare(u"font", Qt::CaseInsensitive) != 0 ||
        IsAsciiAlnum(text.at(position + 5)))
        return false;
    qsizetype end = text.indexOf(u'>', position + 1);
    if (end < 0 || end >= length)
        return false;  // without a '>' the tag pattern cannot match
    const QString t = text.mid(position, end - position + 1);
    MatchedLength = int(t.size());

    // The dot of the pattern does not match a line feed, so a tag whose brackets stand on
    // different lines is refused here.
    const QRegularExpressionMatch tag = kTag.match(t, 0, QRegularExpression::NormalMatch,
                                                   QRegularExpression::AnchorAtOffsetMatchOption);
    if (!tag.hasMatch() || tag.captured(1).toUpper() != QLatin1String("FONT"))
        return false;

    bool result = true;
    // Cuts off "<font" and the final '>'. For <font size="20">, 16 characters long, this keeps the
    // 10 characters from the space up to the closing quote.
    QString a = t.mid(5, t.size() - 6);
    while (!a.isEmpty()) {
        const QRegularExpressionMatch attribute = kAttribute.match(a);
        if (!attribute.hasMatch())
            break;
        const QString m = attribute.captured(0);
        const qsizetype mq1 = m.indexOf(u'"');
        const qsizetype mq2 = m.indexOf(u'"', mq1 + 1);
        const QString v = m.mid(mq1 + 1, mq2 - mq1 - 1);
        // Go on after the second quote of the remaining text (an attribute
        // whose value did not match is skipped that way).
        const qsizetype q1 = a.indexOf(u'"');
        const qsizetype q2 = a.indexOf(u'"', q1 + 1);
        // Skips the quote and the one character after it. A match guarantees two quotes in the
        // text, so it gets shorter on every pass and the loop ends. With face="Times New Roman"
        // size="20" the first pass already finds size, but cuts only behind face; the second pass
        // reads size again with the same result.
        a = a.mid(q2 + 2);
        const QString name = kName.match(m).captured(1).toUpper();
        if (name == QLatin1String("SIZE")) {
            int size = 0;
            // A value that is not a whole number leaves HasSize unset without refusing the tag,
            // and a size of 0 is raised to 1.
            if (ToInt(v, size)) {
                HasSize = true;
                // A character height in pixels; a file never gets more than
                // the height of the frame.
                Size =
                    std::clamp(std::abs(std::max(size, -kMaxTagFontPixels)), 1, kMaxTagFontPixels);
            }
        } else if (name == QLatin1String("FACE")) {
            HasFace = true;
            Face = v;
        } else if (name == QLatin1String("COLOR")) {
            // The digits start at index 1, behind the '#'. A later character that is no hex digit
            // makes the method answer false, so the whole tag is refused, not just its colour. The
            // top byte is inverted: #80FF0000 has 0x80 there, 255 - 128 is 127, and Color becomes
            // 0x7FFF0000, while six digits leave that byte 0 and give 255.
            HasColor = true;
            uint32_t c = 0;
            for (qsizetype i = 1; i < v.size(); ++i) {
                const char16_t ch = v.at(i).unicode();
                if (ch >= '0' && ch <= '9')
                    c = c * 16 + (ch - '0');
                else if (ch >= 'a' && ch <= 'f')
                    c = c * 16 + (ch - 'a' + 10);
                else if (ch >= 'A' && ch <= 'F')
                    c = c * 16 + (ch - 'A' + 10);
                else
                    result = false;
            }
            // #RRGGBB is opaque; #AARRGGBB carries a transparency.
            Color = ((255u - (c >> 24)) << 24) | (c & 0xFFFFFFu);
        }
    }
    return result;
}

// ---------------------------------------------------------------- override block

void TSsaTag::CopyAttributes(TSsaTag& to) const
{
    // Each value travels with its Has flag, since a value means nothing while its flag is false. A
    // new attribute has to be added here as well as to the reset in MatchName, or copies made by
    // NewInstance lose it.
    to.HasAlign = HasAlign;
    to.Align = Align;
    to.HasBold = HasBold;
    to.Bold = Bold;
    to.HasItalic = HasItalic;
    to.Italic = Italic;
    to.HasPosX = HasPosX;
    to.PosX = PosX;
    to.HasPosY = HasPosY;
    to.PosY = PosY;
    to.Moves = Moves;
    to.HasAngle = HasAngle;
    to.Angle = Angle;
    to.HasScaleX = HasScaleX;
    to.ScaleX = ScaleX;
    to.HasScaleY = HasScaleY;
    to.ScaleY = ScaleY;
    to.HasSpacing = HasSpacing;
    to.Spacing = Spacing;
    to.HasStrikeOut = HasStrikeOut;
    to.StrikeOut = StrikeOut;
    to.HasUnderline = HasUnderline;
    to.Underline = Underline;
    to.HasFontName = HasFontName;
    to.FontName = FontName;
    to.HasFontSize = HasFontSize;
    to.FontSize = FontSize;
}

std::unique_ptr<TSrtTag> TSsaTag::NewInstance() const
{
    auto tag = std::make_unique<TSsaTag>();
    CopyAttributes(*tag);
    return tag;
}

std::unique_ptr<TSrtTag> TSsaTag::MatchAt(const QString& text, int position, int length) const
{
    // An override block never closes: "{/" is an ordinary block.
    if (position < 0 || position >= length || text.at(position) != u'{')
        return nullptr;
    auto tag = std::make_unique<TSsaTag>();
    if (!tag->MatchName(text, position + 1, length))
        return nullptr;
    return tag;
}

// Reads the inside of a block, with position just behind the '{'. The flags are cleared first,
// then the text is split at backslashes and each command sets its own attribute, so a later
// command replaces an earlier one of the same kind. An empty block matches too and sets nothing.
bool TSsaTag::MatchName(const QString& text, int position, int length)
{
    HasAlign = HasBold = HasItalic = HasPosX = HasPosY = HasAngle = false;
    HasScaleX = HasScaleY = HasSpacing = HasStrikeOut = HasUnderline = false;
    HasFontName = HasFontSize = false;
    Moves = false;
    Closing = false;
    if (position < 0 || position > length)
        return false;
    const qsizetype close = text.indexOf(u'}', position);
    if (close < 0 || close >= length)
        return false;
    QString b = text.mid(position, close - position);
    // The two braces are added because b holds only the text between them.
    MatchedLength = int(b.size()) + 2;

    qsizetype start = 0;
    while (start < b.size() && b.at(start) == u' ')
        ++start;
    b.remove(0, start);

    // The first character counts as a backslash whatever it is.
    qsizetype i = 0;
    while (i < b.size()) {
        qsizetype next = b.indexOf(u'\\', i + 1);
        if (next < 0)
            next = b.size();
        // For "\b1\i1" the next backslash is at 3, so the first pass handles "\b1" and the second
        // "\i1". The backslash is put in front by hand so that the comparisons below also work for
        // a block that starts without one.
        const QString command = QLatin1Char('\\') + b.mid(i + 1, next - i - 1);
        const int n = int(command.size());
        const QChar second = n > 1 ? command.at(1) : QChar();

        const bool move = command.startsWith(QLatin1String("\\move("));
        if (move || command.startsWith(QLatin1String("\\pos("))) {
            const QString args = command.mid(move ? 6 : 5);
            const qsizetype comma = args.indexOf(u',');
            double x = 0;
            double y = 0;
            bool ok = ToDouble(comma < 0 ? args : args.left(comma), x);
            if (ok) {
                QString ys = comma < 0 ? QString() : args.mid(comma + 1);
                const qsizetype paren = ys.indexOf(u')');
                if (paren >= 0)
                    ys.truncate(paren);
                // A movement's start: its first two numbers.
                if (const qsizetype end = ys.indexOf(u','); move && end >= 0)
                    ys.truncate(end);
                ok = comma >= 0 && ToDouble(ys, y);
            }
            // Both coordinates are set or neither: a missing comma or an unreadable number clears
            // even a position from an earlier command in the block.
            HasPosX = HasPosY = ok;
            Moves = move && ok;
            if (ok) {
                // The vertical value loses its sign before rounding, the horizontal one keeps it.
                // "\move(10,-20,30,40)" gives X 10 and Y 20 with Moves set.
                PosX = RoundClamped(x, -kMaxTagPosition, kMaxTagPosition);
                PosY = RoundClamped(std::fabs(y), 0, kMaxTagPosition);
            }
        } else if (n == 3 && second != u'a') {
            // Exactly one character follows the letter here, and anything but '1' switches the
            // style off. Alignment is kept out of this branch because "\a2" has the same length.
            const bool on = command.at(2) == u'1';
            switch (second.unicode()) {
                case 'b':
                    HasBold = true;
                    Bold = on;
                    break;
                case 'i':
                    HasItalic = true;
                    Italic = on;
                    break;
                case 's':
                    HasStrikeOut = true;
                    StrikeOut = on;
                    break;
                case 'u':
                    HasUnderline = true;
                    Underline = on;
                    break;
                default:
                    break;
            }
        } else if (second == u'a') {
            int v = 0;
            if (n >= 4 && command.at(2) == u'n') {
                // Numpad layout to the legacy numbering.
                static constexpr int kLegacy[10] = {0, 1, 2, 3, 9, 10, 11, 5, 6, 7};
                // Numpad rows run from bottom to top, but the legacy numbers put the top row at 5
                // to 7 and the middle at 9 to 11. So "\an8" becomes 6, "\an5" becomes 10 and
                // "\an2" stays 2. The range test must pass before the table is indexed.
                HasAlign = ToInt(command.mid(3), v) && v >= 1 && v <= 9;
                if (HasAlign)
                    Align = kLegacy[v];
            } else {
                HasAlign = ToInt(command.mid(2), v);
                if (HasAlign)
                    Align = v;
            }
        } else if (second == u'f' && n >= 4) {
            int v = 0;
            if (command.startsWith(QLatin1String("\\fn"))) {
                HasFontName = true;
                FontName = command.mid(3);
            } else if (command.startsWith(QLatin1String("\\fr"))) {
                const int skip = command.startsWith(QLatin1String("\\frz")) ? 4 : 3;
                // A rotation by whole turns changes nothing; keeping the rest
                // keeps the conversion inside int.
                HasAngle = true;
                // fmod keeps the sign, so "\fr-450" gives -90. Text without a readable number
                // counts as angle 0.
                Angle =
                    RoundClamped(std::fmod(LenientNumber(command.mid(skip), 0), 360.0), -360, 360);
            } else if (command.startsWith(QLatin1String("\\fscx"))) {
                HasScaleX = true;
                // An unreadable scale falls back to 100, and HasScaleX is set all the same.
                ScaleX =
                    RoundClamped(LenientNumber(command.mid(5), 100), kMinTagScale, kMaxTagScale);
            } else if (command.startsWith(QLatin1String("\\fscy"))) {
                HasScaleY = true;
                ScaleY =
                    RoundClamped(LenientNumber(command.mid(5), 100), kMinTagScale, kMaxTagScale);
            } else if (command.startsWith(QLatin1String("\\fsp"))) {
                // The number is read strictly here, so "\fsp1.5" leaves the spacing unset instead
                // of rounding it.
                HasSpacing = ToInt(command.mid(4), v);
                if (HasSpacing)
                    Spacing = std::clamp(v, 0, kMaxTagSpacing);
            } else if (command.startsWith(QLatin1String("\\fs"))) {
                // Has to stay behind the \fscx, \fscy and \fsp tests, because all of them begin
                // with "\fs" and would otherwise be read as broken font sizes.
                HasFontSize = ToInt(command.mid(3), v);
                if (HasFontSize)
                    FontSize = std::clamp(v, 1, kMaxTagFontPoints);
            }
        } else {
            break;  // an unknown command ends the block's handling
        }
        i = next;
    }
    // Once the closing brace is found the block counts as a match, even if an unknown command
    // stopped the loop. A block such as {note} therefore gives a tag without attributes.
    return true;
}

// Touches only what the block has set; the rest of the context keeps its value from earlier tags.
// Alignment and position are not applied here, they merely stay in the tag's fields.
void TSsaTag::ApplyStyle(TDrawContext& context)
{
    TFont& f = context.CurrentFont;
    auto set = [&f](TFontStyle s, bool on) {
        const TFontStyles bit = FontStyleBit(s);
        f.SetStyle(on ? TFontStyles(f.Style() | bit) : TFontStyles(f.Style() & ~bit));
    };
    if (HasBold)
        set(fsBold, Bold);
    if (HasItalic)
        set(fsItalic, Italic);
    if (HasUnderline)
        set(fsUnderline, Underline);
    // Limited before the cast to eight bits, where 256 would wrap round to 0.
    if (HasSpacing)
        context.CharSpacing = uint8_t(std::clamp(Spacing, 0, 255));
    if (HasStrikeOut)
        set(fsStrikeOut, StrikeOut);
    if (HasFontName)
        f.SetName(FontName);
    // This goes through SetSize with a size in points, whereas the font tag sets a pixel height.
    if (HasFontSize)
        f.SetSize(FontSize);
    if (HasAngle)
        context.Angle = Angle;
    if (HasScaleX)
        context.ScaleX = ScaleX;
    if (HasScaleY)
        context.ScaleY = ScaleY;
}

// ---------------------------------------------------------------- registration

void RegisterSrtTags()
{
    if (!GSrtTagFactory)
        GSrtTagFactory = std::make_unique<TSrtTagFactory>();
    GSrtTagFactory->RegisterTag(std::make_unique<TSrtBRTag>());
    GSrtTagFactory->RegisterTag(std::make_unique<TSrtITag>());
    GSrtTagFactory->RegisterTag(std::make_unique<TSrtBTag>());
    GSrtTagFactory->RegisterTag(std::make_unique<TSrtUTag>());
    GSrtTagFactory->RegisterTag(std::make_unique<TSrtSTag>());
    GSrtTagFactory->RegisterTag(std::make_unique<TSrtFontTag>());
    GSrtTagFactory->RegisterTag(std::make_unique<TSrtNITag>());
    GSrtTagFactory->RegisterTag(std::make_unique<TSrtNBTag>());
    GSrtTagFactory->RegisterTag(std::make_unique<TSrtNUTag>());
    GSrtTagFactory->RegisterTag(std::make_unique<TSrtNSTag>());
}

// Kept apart from the other tags, so brace blocks are recognised only where this has been called
// too.
void RegisterSsaTag()
{
    if (!GSrtTagFactory)
        GSrtTagFactory = std::make_unique<TSrtTagFactory>();
    GSrtTagFactory->RegisterTag(std::make_unique<TSsaTag>());
}

}  // namespace kf
