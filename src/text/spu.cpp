/*
 * Converts between indexed subtitle bitmaps and DVD sub-picture units: a 4-byte header, run-length
 * pixel data in two fields, then control sequences. LoadPacket copies and parses a unit,
 * DecodeToSubtitle paints rectangles from the parsed sequences, and Encode writes a new unit and
 * parses it again, so both ways in leave the same kind of state. RescaleSpuPacket chains the three
 * on one object, because Encode takes colour words from the sequences loaded before. Broken input
 * raises ESubPictureError, which LoadPacket turns into 0 and a message while Encode passes it on.
 */
#include "text/spu.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "foundation/utils.h"
#include "text/sub_palette.h"
#include "text/sub_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/packet.h>
#include <libavutil/buffer.h>
#include <libavutil/mathematics.h>
}

namespace kf {

namespace {

// Encode refuses rectangles that leave this area and decoding clamps to it, whatever the pal flag
// says.
constexpr int kFrameWidth = 720;
constexpr int kFrameHeight = 576;
// A coded line may take at most 1440 bits; the thresholds below leave room
// for the 16-bit rest-of-line code that always closes a line cut short.
constexpr int kLineBudgetBits = 1440;
// 180 bytes per line, used to reserve space for the coded data.
constexpr int kLineBytes = kLineBudgetBits / 8;

uint16_t ReadBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
void WriteBE16(uint8_t* p, int v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

[[noreturn]] void Refuse(const QString& text) { throw ESubPictureError(text); }

// Writes run-length codes most significant nibble first. Every code is a
// whole number of nibbles, so the writer only ever deals in nibbles.
class NibbleWriter {
public:
    explicit NibbleWriter(std::vector<uint8_t>& out) : m_out(out) {}
    // The value is cut from the top: 0x16 in 2 nibbles goes out as 1, then 6, and in 3 nibbles as
    // 0, 1, 6. The leading zeros matter, since the decoder tells a code's length from them.
    void Put(uint32_t value, int nibbles)
    {
        for (int i = nibbles - 1; i >= 0; --i)
            PutNibble((value >> (4 * i)) & 15);
    }
    void AlignByte()
    {
        if (m_half)
            PutNibble(0);
    }

private:
    void PutNibble(uint32_t n)
    {
        // The first nibble of a pair opens a byte and the second fills its low half, so nothing
        // else may append to the vector while half a byte is pending.
        if (m_half)
            m_out.back() |= uint8_t(n);
        else
            m_out.push_back(uint8_t(n << 4));
        m_half = !m_half;
    }
    std::vector<uint8_t>& m_out;
    bool m_half = false;
};

// Reads nibbles from a byte range of a unit; never past its end.
class NibbleReader {
public:
    // Positions count nibbles, hence the doubling: byte 4 starts at nibble 8.
    NibbleReader(const uint8_t* unit, int begin, int end)
        : m_unit(unit), m_pos(2 * int64_t(begin)), m_end(2 * int64_t(end))
    {
    }
    bool Get(uint32_t& n)
    {
        if (m_pos >= m_end)
            return false;
        const uint8_t b = m_unit[m_pos / 2];
        n = (m_pos & 1) ? (b & 15u) : (b >> 4);
        ++m_pos;
        return true;
    }
    // An odd position moves up to the next byte, 9 to 10, and an even one stays.
    void AlignByte() { m_pos = (m_pos + 1) & ~int64_t(1); }

private:
    const uint8_t* m_unit;
    int64_t m_pos;
    int64_t m_end;
};

// One line of 2-bit values under the line budget. `map` gives the value of
// each bitmap index; indices at or above `mapSize` are refused.
void EncodeRleLine(const SubPictureRect& rect, int row, const uint8_t* map, int mapSize,
                   NibbleWriter& out, bool& allTransparent)
{
    const int w = rect.w;
    const uint8_t* line = &rect.bitmap[size_t(row) * rect.linesize];
    // The bound is tested at the lookup, so a bad index is refused when its pixel is reached,
    // including pixels looked at while a run is measured.
    auto value = [&](int x) -> uint8_t {
        if (line[x] >= mapSize)
            Refuse(QStringLiteral(
                "Bogus Subtitle bitmap, some pixel color are outside the palette bounds"));
        return map[line[x]];
    };
    int bits = 0;
    int x = 0;
    // Four zero nibbles mean length 0 and value 0, so the pixels from x to the line's end turn
    // into background.
    auto finishWithBackground = [&] {
        out.Put(0, 4);  // rest-of-line, value 0
        out.AlignByte();
    };
    while (x < w) {
        // The branches below let an unfinished line reach 1424 bits at most, so the 16 bits of the
        // closing code still fit. At exactly 1424 nothing else does.
        if (bits == kLineBudgetBits - 16) {
            finishWithBackground();
            return;
        }
        const uint8_t v = value(x);
        int run = 1;
        while (x + run < w && value(x + run) == v)
            ++run;
        // The flag looks at values, not at alpha: value 0 counts as transparent whatever its
        // colour.
        if (v != 0)
            allTransparent = false;
        // A code is the run length followed by two value bits, written in the fewest nibbles the
        // decoder can recognise. Run 3 gives at most 15 and fits one nibble; run 5 in value 2
        // gives 22, 0x16, in two; run 16 starts at 0x40 and needs three.
        if (run <= 3) {
            if (bits > kLineBudgetBits - 20)
                return finishWithBackground();
            out.Put(uint32_t(run << 2 | v), 1);
            bits += 4;
        } else if (run <= 15) {
            if (bits > kLineBudgetBits - 24)
                return finishWithBackground();
            out.Put(uint32_t(run << 2 | v), 2);
            bits += 8;
        } else if (run <= 63) {
            if (bits > kLineBudgetBits - 28)
                return finishWithBackground();
            out.Put(uint32_t(run << 2 | v), 3);
            bits += 12;
        } else if (x + run < w) {
            if (bits > kLineBudgetBits - 32)
                return finishWithBackground();
            // The length field ends at 255, so a run of 600 inside the line becomes 255, 255 and
            // 90.
            run = std::min(run, 255);
            out.Put(uint32_t(run << 2 | v), 4);
            bits += 16;
        } else {
            // Length 0 stands for the rest of the line, so an evenly coloured line of 720 pixels
            // costs 16 bits instead of several codes.
            out.Put(v, 4);  // rest of the line in value v
            bits += 16;
        }
        x += run;
    }
    // The next line has to start on a whole byte, where the decoder looks for it.
    out.AlignByte();
}

// Decodes one field into every second row of `rect`, starting at `firstRow`.
// Stops quietly when the rows or the byte range run out.
void DecodeField(const uint8_t* unit, int begin, int end, SubPictureRect& rect, int firstRow)
{
    NibbleReader in(unit, begin, end);
    int row = firstRow;
    int x = 0;
    while (row < rect.h) {
        uint32_t n = 0, v = 0;
        if (!in.Get(v))
            return;
        // Nibbles are added until the number reaches the least value of its length: 1 is below 4,
        // so 6 joins it to 0x16, which is at least 0x10 and complete. That gives run 5 in colour
        // 2. Four nibbles are the longest code.
        for (uint32_t limit : {0x4u, 0x10u, 0x40u}) {
            if (v >= limit)
                break;
            if (!in.Get(n))
                return;
            v = (v << 4) | n;
        }
        const int colour = int(v & 3);
        int run = int(v >> 2);
        // Length 0 fills the line, and a run that is too long is cut at the edge, so memset stays
        // within the row. As x is below the width here, the loop moves on by at least one pixel.
        if (run == 0 || run > rect.w - x)
            run = rect.w - x;
        std::memset(&rect.Pixel(x, row), colour, size_t(run));
        x += run;
        if (x >= rect.w) {
            x = 0;
            // The row between belongs to the other field.
            row += 2;
            in.AlignByte();
        }
    }
}

// Index of colour c in a merged palette, adding it while there is room;
// a full palette gives the closest colour already in it.
uint8_t PaletteSlot(std::vector<uint32_t>& palette, uint32_t c)
{
    // Equal colours share a slot, so rectangles with the same palette add no entries.
    auto it = std::find(palette.begin(), palette.end(), c);
    if (it != palette.end())
        return uint8_t(it - palette.begin());
    // Indices are single bytes, hence at most 256 colours.
    if (palette.size() < 256) {
        palette.push_back(c);
        return uint8_t(palette.size() - 1);
    }
    // Distance is the sum of squared differences over the four bytes of the colour, alpha
    // included; on a tie the lower index stays.
    size_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (size_t i = 0; i < palette.size(); ++i) {
        int64_t d = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const int64_t delta = int64_t((palette[i] >> shift) & 0xFF) - int64_t((c >> shift) & 0xFF);
            d += delta * delta;
        }
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return uint8_t(best);
}

// Joins several rectangles into one box: a player shows a single display
// area per unit. Colours are gathered into one palette whose first entry is
// the transparent background that fills the gaps.
SubPictureRect MergeRects(const std::vector<const SubPictureRect*>& rects)
{
    // The limits start reversed so that the first rectangle sets all four. The list must not be
    // empty, and Encode calls this for two or more.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    bool allIndexed = true;
    for (const SubPictureRect* r : rects) {
        left = std::min(left, r->x);
        top = std::min(top, r->y);
        right = std::max(right, r->x + r->w);
        bottom = std::max(bottom, r->y + r->h);
        allIndexed = allIndexed && r->nb_colors == 0;
    }
    SubPictureRect out = SubPictureRect::Blank(left, top, right - left, bottom - top);
    // Blank pixels hold index 0, so this slot is taken before a rectangle can claim it. When no
    // rectangle has colours the palette stays empty and the values pass unchanged.
    if (!allIndexed)
        out.palette.push_back(0);
    for (const SubPictureRect* r : rects) {
        // Values 0 to 3 are legal even when fewer colours are declared; the ones without a palette
        // entry map to colour 0.
        const int colours = std::max(r->nb_colors, 4);
        uint8_t map[256] = {};
        for (int k = 0; k < colours; ++k) {
            if (allIndexed) {
                map[k] = uint8_t(k);
                continue;
            }
            const uint32_t c = size_t(k) < r->palette.size() ? r->palette[size_t(k)] : 0u;
            map[k] = PaletteSlot(out.palette, c);
        }
        for (int row = 0; row < r->h; ++row)
            for (int col = 0; col < r->w; ++col) {
                const uint8_t index = r->Pixel(col, row);
                if (index >= colours)
                    Refuse(QStringLiteral(
                        "Bogus Subtitle bitmap, some pixel color are outside the palette bounds"));
                // Index 0 is copied like the others, so where rectangles overlap the later one
                // wins, background included.
                out.Pixel(r->x - left + col, r->y - top + row) = map[index];
            }
    }
    // With indexed rectangles alone this is 0, which makes Encode keep the colour words of the
    // loaded unit.
    out.nb_colors = int(out.palette.size());
    return out;
}

// Nearest-neighbour scaling of a rectangle's indices into `dst` (whose size
// and bitmap are set). Source rows and columns are clamped: rounding the last
// target row of a strong enlargement can land one past the source.
bool ScaleRectBitmap(const SubPictureRect& src, SubPictureRect& dst)
{
    if (src.w <= 0 || src.h <= 0 || dst.w <= 0 || dst.h <= 0 || !src.IsConsistent() ||
        !dst.IsConsistent())
        return false;
    // Pixels are palette indices, and an average of two indices would be an unrelated colour, so
    // each target pixel takes one source pixel.
    const float fy = float(src.h) / float(dst.h);
    const float fx = float(src.w) / float(dst.w);
    for (int y = 0; y < dst.h; ++y) {
        // From 3 rows to 10 the factor is 0.3, and row 9 rounds 2.7 up to 3, which the clamp
        // brings back to 2.
        const int sy =
            src.h == dst.h ? y : std::clamp(int(std::lrint(double(y) * fy)), 0, src.h - 1);
        if (src.w == dst.w) {
            std::memcpy(&dst.Pixel(0, y), &src.bitmap[size_t(sy) * src.linesize], size_t(dst.w));
            continue;
        }
        for (int x = 0; x < dst.w; ++x)
            dst.Pixel(x, y) = src.Pixel(std::clamp(int(std::lrint(double(x) * fx)), 0, src.w - 1), sy);
    }
    return true;
}

// Odd values move up by one: 5 gives 6, 4 stays, -3 gives -2.
int EvenAtOrAbove(long v) { return int(v + (v & 1)); }

// New position and length on one axis; both even, kept inside `limit`.
void ScaleSpan(int pos, int len, float scale, int limit, int& outPos, int& outLen)
{
    // The length is measured from the rounded start to the scaled end, so rounding the start does
    // not shift the end by as much. Position 102 and length 60 at scale 0.5 give start 51, made
    // 52, and end 81, hence length 29, made 30.
    outPos = EvenAtOrAbove(std::lrint(double(pos) * scale));
    outLen = EvenAtOrAbove(std::lrint(double(pos + len) * scale) - outPos);
    outLen = std::max(outLen, 0);
    // Steps of 2 keep both numbers even, and the larger one gives way. With limit 100, position 60
    // and length 50 the position drops to 50 and the length stays.
    while (outPos + outLen > limit) {
        if (outLen >= outPos)
            outLen -= 2;
        else
            outPos -= 2;
    }
}

// Also hands the two factors to the caller. Both must lie within a tenth of 1: 576 lines to 480 is
// about 0.83 and gets scaled, while 720 columns to 704 alone is about 0.98 and does not.
bool WithinDeadBand(QSize source, QSize target, float& sx, float& sy)
{
    sx = float(target.width()) / float(source.width());
    sy = float(target.height()) / float(source.height());
    return sx >= 0.9f && sx <= 1.1f && sy >= 0.9f && sy <= 1.1f;
}

bool ValidSizes(QSize source, QSize target)
{
    return source.width() > 0 && source.height() > 0 && target.width() > 0 &&
           target.height() > 0;
}

SubPictureRect ScaledGeometry(const SubPictureRect& r, float sx, float sy, QSize target)
{
    int x = 0, w = 0, y = 0, h = 0;
    ScaleSpan(r.x, r.w, sx, target.width(), x, w);
    ScaleSpan(r.y, r.h, sy, target.height(), y, h);
    return SubPictureRect::Blank(x, y, w, h);
}

}  // namespace

// ---------------------------------------------------------------------------

TSubPData::TSubPData(TSubPData* owner, const uint8_t* data) : m_owner(owner), m_data(data) {}

// Makes this object a view into the owner's bytes from offset to their end, holding no copy. It
// stays valid until the owner replaces or gives up its bytes; an offset of 0 or past the end
// leaves an empty view.
void TSubPData::Attach(int offset)
{
    m_owned.clear();
    m_owned.shrink_to_fit();
    m_data = nullptr;
    m_size = 0;
    if (offset > 0 && m_owner && offset < m_owner->m_size) {
        m_data = m_owner->m_data + offset;
        m_size = m_owner->m_size - offset;
    }
}

// Gives up bytes the object owns; a mere view answers an empty vector and keeps pointing where it
// did.
std::vector<uint8_t> TSubPData::DetachData()
{
    std::vector<uint8_t> out = std::move(m_owned);
    m_owned.clear();
    if (!out.empty()) {
        m_data = nullptr;
        m_size = 0;
    }
    return out;
}

void TSubPData::SetOwned(std::vector<uint8_t> bytes)
{
    m_owned = std::move(bytes);
    // Taken after the move, so that the pointer refers to the vector now held here.
    m_data = m_owned.empty() ? nullptr : m_owned.data();
    m_size = int(m_owned.size());
}

// ---------------------------------------------------------------------------

TSubPControlHdr::TSubPControlHdr(TSPUH* owner) : TSubPData(owner, nullptr), m_unit(owner) {}

void TSubPControlHdr::Parse(int offset)
{
    const int unitSize = m_unit->GetSize();
    const uint8_t* u = m_unit->GetData();
    // A header and at least one command byte.
    if (offset < 4 || offset > unitSize - 5)
        Refuse(QStringLiteral("Sub-picture control sequence at %1 lies outside the unit")
                   .arg(offset));
    TSubPData::Attach(offset);
    HasPixelData = false;

    // One tick is 1024/90 milliseconds, rounded down: 88 ticks give 1001.
    Delay = int32_t((int64_t(ReadBE16(u + offset)) * 1024) / 90);
    NextOffset = ReadBE16(u + offset + 2);
    // Sequences are read in the order they lie, so a link is never followed;
    // still, one that points back or out of the unit marks a broken unit.
    if (NextOffset < offset)
        Refuse(QStringLiteral("Sub-picture control sequence at %1 links back to %2")
                   .arg(offset)
                   .arg(NextOffset));
    if (NextOffset != offset && NextOffset > unitSize - 5)
        Refuse(QStringLiteral("Sub-picture control sequence at %1 links past the unit end")
                   .arg(offset));
    // Commands end where the next sequence starts, or at the unit's end for the last one; counted
    // from this sequence's start, like pos.
    const int limit = (NextOffset == offset ? unitSize : int(NextOffset)) - offset;

    DisplayState = 1;
    Contrast = 0xFFF0;
    int pos = 4;
    // Measured against the end of the unit, not the next sequence, so no operand is read beyond
    // the bytes held.
    auto need = [&](int n) {
        if (offset + pos + n > unitSize)
            Refuse(QStringLiteral("Sub-picture command at %1 runs past the end of the unit")
                       .arg(offset + pos - 1));
    };
    auto operand16 = [&] {
        need(2);
        const uint16_t v = ReadBE16(u + offset + pos);
        pos += 2;
        return v;
    };
    auto fieldOffset = [&] {
        const uint16_t v = operand16();
        // Pixel data cannot start inside the 4-byte header. DecodeField relies on this range,
        // since it does not check its start.
        if (v < 4 || v >= unitSize)
            Refuse(QStringLiteral("Sub-picture pixel data offset %1 lies outside the unit").arg(v));
        return v;
    };
    uint8_t cmd = 0;
    do {
        need(1);
        cmd = u[offset + pos++];
        switch (cmd) {
        case FSTA_DSP:
            Forced = true;
            m_unit->HasForced = true;
            DisplayState = 1;
            break;
        case STA_DSP:
            DisplayState = 1;
            break;
        case STP_DSP:
            DisplayState = 2;
            // The unit's duration is the delay of the sequence that stops the display; with
            // several stops the last one parsed stands.
            m_unit->Duration = Delay;
            break;
        case SET_COLOR:
            Color = operand16();
            HasColor = true;
            break;
        case SET_CONTR:
            Contrast = operand16();
            HasContrast = true;
            break;
        case SET_DAREA: {
            // Four 12-bit numbers in six bytes: 00 02 CF gives X1 = 0 and X2 = 0x2CF = 719, and
            // the next three bytes hold Y1 and Y2 likewise.
            need(6);
            const uint8_t* b = u + offset + pos;
            X1 = (b[0] << 4) | (b[1] >> 4);
            X2 = ((b[1] & 15) << 8) | b[2];
            Y1 = (b[3] << 4) | (b[4] >> 4);
            Y2 = ((b[4] & 15) << 8) | b[5];
            pos += 6;
            break;
        }
        case SET_DSPXA:
            TopFieldOffset = fieldOffset();
            BottomFieldOffset = fieldOffset();
            HasPixelData = true;
            break;
        case CHG_COLCON: {
            // The length counts its own two bytes, already read, so length - 2 bytes are skipped
            // unread. A length below 2 would move pos backwards.
            const int length = operand16();
            if (length < 2)
                Refuse(QStringLiteral("Sub-picture command at %1 has a bad length")
                           .arg(offset + pos - 3));
            need(length - 2);
            pos += length - 2;
            break;
        }
        default:
            break;  // unknown codes take one byte
        }
    } while (cmd != CMD_END && pos < limit);

    // The bytes really used, which ParseSequences adds to reach the next sequence. The view from
    // Attach, which ran to the unit's end, shrinks to the same size.
    Length = uint16_t(pos);
    Offset = uint16_t(offset);
    m_size = pos;
}

// ---------------------------------------------------------------------------

TSPUH::TSPUH() : TSubPData(nullptr, nullptr) {}

std::vector<uint8_t> TSPUH::DetachData()
{
    // The sequences point into the bytes that are about to leave, so they go first.
    m_sequences.clear();
    return TSubPData::DetachData();
}

// A unit without a header answers 0, which Parse refuses.
int TSPUH::DcsqOffset() const { return m_size >= 4 ? ReadBE16(m_data + 2) : 0; }

void TSPUH::ParseSequences()
{
    const int size = m_size;
    int p = DcsqOffset();
    for (;;) {
        auto seq = std::make_unique<TSubPControlHdr>(this);
        seq->Parse(p);
        // The sequence holding its own offset is the last one; whatever
        // follows it is padding.
        const bool last = seq->NextOffset == p;
        // Moves on by the bytes used, not by the link. A parsed sequence has at least 5 bytes, so
        // the loop ends.
        p += seq->Length;
        m_sequences.push_back(std::move(seq));
        // Five bytes or fewer left over are taken as padding.
        if (last || p >= size - 5)
            break;
    }
}

int TSPUH::LoadPacket(const uint8_t* bytes, int length)
{
    // State is cleared before the checks, so a refused packet leaves an empty unit instead of the
    // previous one. StartTime is left to the caller.
    m_sequences.clear();
    HasForced = false;
    Duration = 0;
    m_error.clear();
    SetOwned({});
    if (!bytes || length < 4) {
        m_error = QStringLiteral("Sub-picture unit too short");
        return 0;
    }
    const int size = ReadBE16(bytes);
    if (size == 0) {
        m_error = QStringLiteral("Sub-picture unit has size 0");
        return 0;
    }
    // Bytes after the declared size are ignored, and the returned size tells the caller how many
    // were used.
    if (length < size) {
        m_error = QStringLiteral("Sub-picture unit truncated: %1 of %2 bytes").arg(length).arg(size);
        return 0;
    }
    // A copy, so the caller may free the packet afterwards.
    SetOwned(std::vector<uint8_t>(bytes, bytes + size));
    try {
        ParseSequences();
    } catch (const ESubPictureError& e) {
        // Parsing may fail after some sequences were stored and flags set, so these are taken back
        // too.
        m_sequences.clear();
        HasForced = false;
        Duration = 0;
        SetOwned({});
        m_error = e.message();
        return 0;
    }
    return size;
}

void TSPUH::DecodeToSubtitle(SubPicture& subtitle, const TSub_Palette* palette) const
{
    subtitle = SubPicture();
    // StartTime is in microseconds; the subtitle's times and Duration are in milliseconds.
    subtitle.start_display_time = StartTime / 1000;
    subtitle.end_display_time = subtitle.start_display_time + Duration;
    if (!m_data)
        return;
    const int dcsq = DcsqOffset();
    // Colour state carries over from sequence to sequence, as on a player.
    uint32_t colours[4] = {0x00000000u, 0xFFFFFFFFu, 0xFF000000u, 0x7F000000u};
    for (const auto& seq : m_sequences) {
        if (seq->HasColor && palette)
            for (int k = 0; k < 4; ++k) {
                const uint32_t c = SwapRedBlue(palette->GetColor((seq->Color >> (4 * k)) & 15));
                // The colour command replaces the lower three bytes and the contrast command the
                // alpha byte, so either may come alone. Without a palette the default colours stay
                // and contrast still applies.
                colours[k] = (c & 0x00FFFFFFu) | (colours[k] & 0xFF000000u);
            }
        if (seq->HasContrast)
            for (int k = 0; k < 4; ++k) {
                const uint32_t n = (seq->Contrast >> (4 * k)) & 15;
                // 15 becomes fully opaque 255 and the rest are multiplied by 16, so 7 gives 112.
                // Encode takes the top four bits and gets 15 and 7 back.
                const uint32_t alpha = n == 15 ? 255 : n * 16;
                colours[k] = (colours[k] & 0x00FFFFFFu) | (alpha << 24);
            }
        // Tested after the colour steps, so a sequence without pixels still changes the colours of
        // later ones.
        if (!seq->HasPixelData)
            continue;
        subtitle.forced = subtitle.forced || seq->Forced;
        // Clamped so that the area always lies inside the frame.
        const int x = std::clamp(seq->X1, 0, kFrameWidth - 1);
        const int y = std::clamp(seq->Y1, 0, kFrameHeight - 1);
        // Both corners belong to the area: 0 to 719 is 720 wide. A reversed area shrinks to one
        // column.
        const int w = std::clamp(seq->X2 - seq->X1 + 1, 1, kFrameWidth - x);
        const int h = std::clamp(seq->Y2 - seq->Y1 + 1, 1, kFrameHeight - y);
        SubPictureRect rect;
        rect.x = x;
        rect.y = y;
        rect.w = w;
        rect.h = h;
        rect.nb_colors = 4;
        rect.palette.assign(std::begin(colours), std::end(colours));
        rect.linesize = int(AlignUp(uint32_t(w), 16));
        rect.bitmap.assign(size_t(rect.linesize) * size_t(h), 0);

        const int top = seq->TopFieldOffset;
        const int bottom = seq->BottomFieldOffset;
        // Each field ends where the next thing in the unit begins; offsets
        // in an unusual order fall back to the control area or the unit end.
        const int topEnd = bottom > top ? bottom : (dcsq > top ? dcsq : m_size);
        const int bottomEnd = dcsq > bottom ? dcsq : m_size;
        // The first field fills rows 0, 2, 4 and so on, the second rows 1, 3, 5.
        DecodeField(m_data, top, topEnd, rect, 0);
        DecodeField(m_data, bottom, bottomEnd, rect, 1);
        subtitle.rects.push_back(std::move(rect));
    }
}

TSPUH::EncodedRect TSPUH::EncodeRect(const SubPictureRect& rect)
{
    EncodedRect enc;
    AllTransparent = true;
    uint8_t map[256] = {};
    int mapSize = std::max(rect.nb_colors, 4);
    if (rect.nb_colors <= 4) {
        // Up to four colours keep their indices, and the map covers 0 to 3 even when fewer are
        // declared.
        for (int i = 0; i < 4; ++i)
            map[i] = uint8_t(i);
        for (int k = 0; k < rect.nb_colors; ++k)
            enc.colours[k] = rect.palette[size_t(k)];
    } else {
        TRGBA_Color_Histogram histogram;
        histogram.CountPixels(rect);
        histogram.SortByUse();
        // Cut to four after the first sort, which decides what stays. The colours and the map are
        // taken after the second, because both refer to positions in the final order.
        histogram.Items().resize(4);
        histogram.SortByColor(true);
        for (int k = 0; k < 4; ++k)
            enc.colours[k] = histogram[k].color;
        for (int i = 0; i < rect.nb_colors; ++i)
            map[i] = uint8_t(histogram.FindNearest(rect.palette[size_t(i)]));
    }
    enc.data.reserve(size_t(rect.h) * kLineBytes + 4);
    NibbleWriter out(enc.data);
    for (int row = 0; row < rect.h; row += 2)
        EncodeRleLine(rect, row, map, mapSize, out, AllTransparent);
    // The even rows are complete here. For a picture of one row this equals the data size, as the
    // second field is empty.
    enc.secondField = int(enc.data.size());
    for (int row = 1; row < rect.h; row += 2)
        EncodeRleLine(rect, row, map, mapSize, out, AllTransparent);
    return enc;
}

int TSPUH::Encode(const SubPicture& subtitle, TSub_Palette* palette)
{
    StartTime = subtitle.start_display_time * 1000;
    const int64_t duration = subtitle.end_display_time - subtitle.start_display_time;
    // Clamped so that a huge 64-bit span does not wrap; zero or less means that no stop sequence
    // is written.
    const int32_t durationMs = int32_t(std::clamp<int64_t>(duration, INT32_MIN, INT32_MAX));

    std::vector<const SubPictureRect*> rects;
    for (const SubPictureRect& r : subtitle.rects) {
        if (!r.IsConsistent())
            Refuse(QStringLiteral("Invalid subtitle rectangle"));
        if (r.w == 0 || r.h == 0)
            continue;  // nothing to show
        if (r.x < 0 || r.y < 0)
            Refuse(QStringLiteral("Subtitle is placed outside the picture: X=%1 ,Y=%2")
                       .arg(r.x)
                       .arg(r.y));
        // Added in 64 bits, since x + w could overflow an int before the comparison.
        if (int64_t(r.x) + r.w > kFrameWidth)
            Refuse(QStringLiteral("Subtitle is too large: X=%1 ,W=%2 ,Tot=%3")
                       .arg(r.x)
                       .arg(r.w)
                       .arg(int64_t(r.x) + r.w));
        if (int64_t(r.y) + r.h > kFrameHeight)
            Refuse(QStringLiteral("Subtitle is too high:  Y=%1 ,H=%2 ,Tot=%3")
                       .arg(r.y)
                       .arg(r.h)
                       .arg(int64_t(r.y) + r.h));
        // Pointers into the caller's subtitle, which is not changed while they are in use.
        rects.push_back(&r);
    }
    SubPictureRect merged;
    const SubPictureRect* rect = rects.empty() ? nullptr : rects.front();
    if (rects.size() > 1) {
        merged = MergeRects(rects);
        rect = &merged;
    }

    uint16_t colourWord = 0x0123;
    uint16_t contrastWord = 0x0FF7;
    EncodedRect enc;
    AllTransparent = true;
    if (rect) {
        enc = EncodeRect(*rect);
        if (rect->nb_colors == 0) {
            // Pixel values without colours (a rescaled unit): keep the
            // colours of the unit this one was loaded from.
            if (!m_sequences.empty()) {
                // Read before the old sequences are dropped further down; a sequence without the
                // command falls back to the default word.
                const TSubPControlHdr& first = *m_sequences.front();
                colourWord = first.HasColor ? first.Color : 0x0123;
                contrastWord = first.HasContrast ? first.Contrast : 0x0FF7;
            }
        } else {
            if (palette) {
                // Colour k takes nibble k, counted from the lowest, the order in which
                // DecodeToSubtitle reads the word.
                colourWord = 0;
                for (int k = 0; k < 4; ++k)
                    colourWord |= uint16_t((palette->AddRGBAColor(enc.colours[k]) & 15) << (4 * k));
            }
            contrastWord = 0;
            for (int k = 0; k < 4; ++k)
                contrastWord |= uint16_t((enc.colours[k] >> 28) << (4 * k));
        }
    }

    const int nrects = rect ? 1 : 0;
    const int total = int(enc.data.size());
    const int dcsq = total + 4;
    // The first sequence takes 12 bytes: delay and link 4, start 1, colour 3, contrast 3, end 1. A
    // picture adds 7 for its area and 5 for the field offsets, and a stop sequence adds 6. With
    // 100 data bytes and a duration, dcsq is 104 and end is 134.
    const int end = dcsq + 12 + 12 * nrects + (durationMs > 0 ? 6 : 0);
    const int size = end + (end & 1);
    // Tested before a byte is written, and while the unit held so far is still in place.
    if (size > kMaxSpuSize)
        Refuse(QStringLiteral("Subtitle picture is too large for a DVD sub-picture unit: %1 bytes "
                              "(at most %2)")
                   .arg(size)
                   .arg(kMaxSpuSize));

    std::vector<uint8_t> unit(size_t(size), 0);
    uint8_t* u = unit.data();
    WriteBE16(u, size);
    WriteBE16(u + 2, dcsq);
    if (total > 0)
        std::memcpy(u + 4, enc.data.data(), size_t(total));

    int p = dcsq;
    WriteBE16(u + p, 0);
    // A link to itself marks the last sequence; it is replaced below when a stop sequence follows.
    WriteBE16(u + p + 2, dcsq);
    p += 4;
    u[p++] = subtitle.forced ? FSTA_DSP : STA_DSP;
    u[p++] = SET_COLOR;
    WriteBE16(u + p, colourWord);
    p += 2;
    u[p++] = SET_CONTR;
    WriteBE16(u + p, contrastWord);
    p += 2;
    if (rect) {
        const int x1 = rect->x, x2 = rect->x + rect->w - 1;
        const int y1 = rect->y, y2 = rect->y + rect->h - 1;
        u[p++] = SET_DAREA;
        u[p++] = uint8_t(x1 >> 4);
        // The middle byte is shared: x1 = 100 (0x064) and x2 = 299 (0x12B) give 06 41 2B.
        u[p++] = uint8_t(((x1 & 15) << 4) | (x2 >> 8));
        u[p++] = uint8_t(x2);
        u[p++] = uint8_t(y1 >> 4);
        u[p++] = uint8_t(((y1 & 15) << 4) | (y2 >> 8));
        u[p++] = uint8_t(y2);
        u[p++] = SET_DSPXA;
        WriteBE16(u + p, 4);
        // Field offsets count from the start of the unit, hence the 4 for the header.
        WriteBE16(u + p + 2, 4 + enc.secondField);
        p += 4;
    }
    u[p++] = CMD_END;
    if (durationMs > 0) {
        // p now stands right behind the first sequence, where the stop sequence begins, so the
        // earlier link to itself is redirected there.
        WriteBE16(u + dcsq + 2, p);
        // The delay field has 16 bits: a longer display is clamped, never wrapped.
        const int delay =
            std::min(std::max(MsToSpuDelay(subtitle.pal, durationMs), subtitle.pal ? 3 : 2), 0xFFFF);
        // A display shorter than one frame would give 0 ticks, so 10 ms with pal is written as 3.
        WriteBE16(u + p, delay);
        WriteBE16(u + p + 2, p);
        p += 4;
        u[p++] = STP_DSP;
        u[p++] = CMD_END;
    }
    if (p & 1)
        u[p] = 0xFF;

    // The sequence list describes the new unit from here on; the exact
    // duration is kept rather than the one rounded to ticks.
    m_sequences.clear();
    // Parsing can set this flag but not clear it.
    HasForced = false;
    SetOwned(std::move(unit));
    ParseSequences();
    // Must follow the parsing, which sets Duration from the coded delay: 1000 ms with pal is 87
    // ticks and would read back as 989.
    Duration = durationMs;
    return size;
}

// ---------------------------------------------------------------------------

int MsToSpuDelay(bool pal, int64_t ms)
{
    // The tables hold ticks for tens of seconds, seconds and frames. For 75400 ms with pal the
    // parts are 5273 for the minute, 878 for ten seconds, 439 for five and 35 for frame 10,
    // together 6625.
    static constexpr int kTens[6] = {0, 878, 1757, 2636, 3515, 4394};
    static constexpr int kSeconds[10] = {0, 87, 175, 263, 351, 439, 527, 615, 703, 791};
    static constexpr int kPal[25] = {0,  3,  7,  10, 14, 17, 21, 24, 28, 31, 35, 38, 42,
                                     45, 49, 52, 56, 59, 63, 66, 70, 73, 77, 80, 84};
    static constexpr int kNtsc[30] = {0,  2,  5,  8,  11, 14, 17, 20, 23, 26,
                                      29, 32, 35, 38, 41, 43, 46, 49, 52, 55,
                                      58, 61, 64, 67, 70, 73, 76, 79, 82, 84};
    if (ms <= 0)
        return 0;
    const int64_t minutes = ms / 60000;
    const int tens = int((ms % 60000) / 10000);
    const int seconds = int((ms % 10000) / 1000);
    const int rest = int(ms % 1000);
    // A started frame is dropped. The largest rest, 999, gives index 24 or 29, the last entry of
    // its table.
    const int frames = pal ? kPal[rest / 40] : kNtsc[(rest * 30) / 1001];
    const int64_t ticks = minutes * 5273 + kTens[tens] + kSeconds[seconds] + frames;
    return int(std::min<int64_t>(ticks, INT_MAX));
}

bool RescaleSubtitleRects(SubPicture& subtitle, QSize source, QSize target)
{
    float sx = 1, sy = 1;
    // The sizes are tested first because the scale factors divide by the source size.
    if (!ValidSizes(source, target) || WithinDeadBand(source, target, sx, sy))
        return false;
    bool result = false;
    for (SubPictureRect& r : subtitle.rects) {
        SubPictureRect scaled = ScaledGeometry(r, sx, sy, target);
        // Reads the old bitmap, so it has to run before r is replaced; the palette is moved over
        // afterwards, as scaling does not need it.
        result = ScaleRectBitmap(r, scaled);
        scaled.nb_colors = r.nb_colors;
        scaled.palette = std::move(r.palette);
        r = std::move(scaled);
    }
    return result;
}

bool RescaleSpuPacket(AVPacket* packet, QSize source, QSize target, bool pal)
{
    float sx = 1, sy = 1;
    if (!packet || !packet->data || packet->size <= 0 || !ValidSizes(source, target) ||
        WithinDeadBand(source, target, sx, sy))
        return false;
    TSPUH unit;
    if (unit.LoadPacket(packet->data, packet->size) == 0)
        return false;
    // Packet times run at 90000 per second and StartTime in microseconds: 90000 becomes 1000000. A
    // packet without a time counts as 0.
    unit.StartTime = packet->pts == AV_NOPTS_VALUE ? 0 : av_rescale(packet->pts, 100, 9);
    SubPicture decoded;
    // No palette is needed, since just the pixel values go on to the new unit.
    unit.DecodeToSubtitle(decoded, nullptr);
    if (decoded.rects.empty())
        return false;

    SubPicture scaled;
    scaled.start_display_time = decoded.start_display_time;
    scaled.end_display_time = decoded.end_display_time;
    scaled.forced = decoded.forced;
    scaled.pal = pal;
    bool result = false;
    for (const SubPictureRect& r : decoded.rects) {
        SubPictureRect s = ScaledGeometry(r, sx, sy, target);
        // Colours are not handed over here as they are in RescaleSubtitleRects; Encode keeps the
        // colour and contrast words of the loaded unit.
        result = ScaleRectBitmap(r, s);
        scaled.rects.push_back(std::move(s));
    }
    // Encoding and allocation both come before the packet is touched, so an exception from either
    // leaves it as it was.
    const int size = unit.Encode(scaled, nullptr);

    AVBufferRef* buf = av_buffer_alloc(size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!buf)
        throw std::bad_alloc();
    std::memcpy(buf->data, unit.GetData(), size_t(size));
    // libavcodec may read past the end of packet data, so the padding is allocated and zeroed but
    // not counted in size.
    std::memset(buf->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // The old buffer can go now, because the new bytes come from the unit's own storage. The
    // packet's timestamps stay as they are.
    av_buffer_unref(&packet->buf);
    packet->buf = buf;
    packet->data = buf->data;
    packet->size = size;
    return result;
}

}  // namespace kf
