/*
 * Walks a packet from segment to segment by the 16-bit length in each header and hands
 * compositions and objects to their own checks, which answer an empty text to go on or the reason
 * to stop. The caller's canvas is the one state that outlives a packet: a composition sets it, and
 * later objects, in this packet or the next, are measured against it. Packets must therefore come
 * in stream order.
 */
#include "input/subtitles/pgs_segments.h"

namespace kf {
namespace {

constexpr int kSegmentHeader = 3;
constexpr int kCompositionFixed = 11;
constexpr int kCompositionObject = 8;
constexpr int kCropFields = 8;
constexpr uint8_t kObjectCropped = 0x80;
constexpr int kWindowEntry = 9;
constexpr int kPaletteFixed = 2;
constexpr int kPaletteEntry = 5;
constexpr int kObjectFixed = 4;
constexpr uint8_t kFirstFragment = 0x80;
// The first fragment's length, width and height.
constexpr int kObjectSizeFields = 7;

// Big-endian, so 07 80 gives 1920. The caller has already made sure that both bytes exist.
int Be16(const uint8_t* p)
{
    return (p[0] << 8) | p[1];
}

// The canvas is written only after every object has passed, so a refused composition leaves the
// earlier size in force.
QString CheckComposition(const uint8_t* p, int length, TPgsCanvas& canvas)
{
    if (length < kCompositionFixed)
        return QStringLiteral("a composition of %1 bytes").arg(length);
    const int width = Be16(p), height = Be16(p + 2);
    if (width < 1 || height < 1 || width > kMaxPgsCanvasWidth || height > kMaxPgsCanvasHeight)
        return QStringLiteral("a canvas of %1x%2").arg(width).arg(height);
    int at = kCompositionFixed;
    for (int k = 0, objects = p[10]; k < objects; ++k) {
        if (length - at < kCompositionObject)
            return QStringLiteral("a composition shorter than its %1 objects").arg(objects);
        // The flag decides the entry's size, 8 bytes or 16 with crop fields, so entries must be
        // walked in turn: two objects, the first cropped, need 11 + 16 + 8 = 35 bytes.
        const bool cropped = p[at + 3] & kObjectCropped;
        // The decoder draws an object placed past the canvas at its corner.
        const int x = Be16(p + at + 4), y = Be16(p + at + 6);
        if (x >= width || y >= height)
            return QStringLiteral("an object at %1,%2 outside a canvas of %3x%4")
                .arg(x)
                .arg(y)
                .arg(width)
                .arg(height);
        at += kCompositionObject;
        if (cropped) {
            if (length - at < kCropFields)
                return QStringLiteral("a composition shorter than its %1 objects").arg(objects);
            at += kCropFields;
        }
    }
    canvas.width = width;
    canvas.height = height;
    return {};
}

QString CheckObject(const uint8_t* p, int length, const TPgsCanvas& canvas)
{
    if (length < kObjectFixed)
        return QStringLiteral("an object of %1 bytes").arg(length);
    if (!(p[3] & kFirstFragment))
        return {};  // a continuation: its bytes are counted against the first fragment's length
    if (length < kObjectFixed + kObjectSizeFields)
        return QStringLiteral("an object of %1 bytes").arg(length);
    const uint8_t* f = p + kObjectFixed;
    // This 24-bit length counts the four bytes of width and height too, hence the minimum of 4
    // below.
    const int64_t data = (int64_t(f[0]) << 16) | (f[1] << 8) | f[2];
    const int width = Be16(f + 3), height = Be16(f + 5);
    // Until a composition has set the canvas, the largest one allowed is the limit.
    const int maxWidth = canvas.width > 0 ? canvas.width : kMaxPgsCanvasWidth;
    const int maxHeight = canvas.height > 0 ? canvas.height : kMaxPgsCanvasHeight;
    if (width < 1 || height < 1 || width > maxWidth || height > maxHeight)
        return QStringLiteral("an object of %1x%2 on a canvas of %3x%4")
            .arg(width)
            .arg(height)
            .arg(maxWidth)
            .arg(maxHeight);
    // A run takes at most four bytes a pixel, a line's end two.
    const int64_t most = 4 + 4 * int64_t(width) * height + 2 * int64_t(height);
    // A 10x2 object may take at most 4 + 80 + 4 = 88 bytes.
    if (data < 4 || data > most)
        return QStringLiteral("%1 bytes of data for an object of %2x%3")
            .arg(data)
            .arg(width)
            .arg(height);
    return {};
}

}  // namespace

QString CheckPgsPacket(const uint8_t* data, int size, TPgsCanvas& canvas)
{
    if (!data || size <= 0)
        return QStringLiteral("an empty packet");
    int at = 0;
    while (at < size) {
        if (size - at < kSegmentHeader)
            return QStringLiteral("a segment header cut off");
        const uint8_t type = data[at];
        const int length = Be16(data + at + 1);
        at += kSegmentHeader;
        // From here on p has length readable bytes, which the checks below rely on.
        if (length > size - at)
            return QStringLiteral("a segment of %1 bytes where %2 are left")
                .arg(length)
                .arg(size - at);
        const uint8_t* p = data + at;
        QString why;
        switch (type) {
            case PGS_COMPOSITION:
                why = CheckComposition(p, length, canvas);
                break;
            case PGS_OBJECT:
                why = CheckObject(p, length, canvas);
                break;
            case PGS_WINDOWS:
                // The length is tested first because an empty segment has no count byte to read.
                // Two windows need 1 + 18 = 19 bytes.
                if (length < 1 || length - 1 < p[0] * kWindowEntry)
                    why = QStringLiteral("a window segment of %1 bytes").arg(length);
                break;
            case PGS_PALETTE:
                // Only whole entries pass: 12 bytes hold two, 13 are refused, and 2 make a valid
                // palette without entries.
                if (length < kPaletteFixed || (length - kPaletteFixed) % kPaletteEntry != 0)
                    why = QStringLiteral("a palette of %1 bytes").arg(length);
                break;
            default:
                break;  // the end, or a type the decoder passes over
        }
        if (!why.isEmpty())
            return why;
        at += length;
    }
    return {};
}

}  // namespace kf
