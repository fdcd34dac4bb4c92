// The program's own sub-picture: a few rectangles of palette indices with
// their colours, timing and the forced flag. FFmpeg's AVSubtitle is converted
// to and from it at the boundary, so nothing else depends on FFmpeg's layout.
#pragma once

#include <cstdint>
#include <vector>

struct AVSubtitle;

namespace kf {

// One picture rectangle. Colours are RGBA values as rectangle palettes hold
// them: red in the lowest byte, then green, blue, alpha in the top byte.
struct SubPictureRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    // Number of palette entries in use. 0 means the indices already are the
    // unit's 2-bit pixel values and carry no colours of their own.
    int nb_colors = 0;
    std::vector<uint32_t> palette;
    int linesize = 0;              // bytes from one row of `bitmap` to the next
    std::vector<uint8_t> bitmap;   // one index per pixel, rows of `linesize` bytes

    // A rectangle of the given size with a zeroed bitmap and linesize = w.
    static SubPictureRect Blank(int x, int y, int w, int h);
    uint8_t Pixel(int col, int row) const { return bitmap[size_t(row) * linesize + col]; }
    uint8_t& Pixel(int col, int row) { return bitmap[size_t(row) * linesize + col]; }
    // Geometry and buffers agree: linesize >= w, the bitmap holds h rows and
    // the palette nb_colors entries.
    bool IsConsistent() const;
};

struct SubPicture {
    // Unset presentation time, microseconds (FFmpeg's "no value").
    static constexpr int64_t kNoPts = INT64_MIN;

    int64_t pts = kNoPts;             // microseconds
    int64_t start_display_time = 0;   // milliseconds
    int64_t end_display_time = 0;     // milliseconds
    bool forced = false;
    bool pal = false;                 // 25-frame timing for sub-picture delays
    std::vector<SubPictureRect> rects;
};

// Converts a decoded FFmpeg subtitle. Only bitmap rectangles are taken; text
// rectangles are skipped. A rectangle whose buffers are missing or whose
// geometry is negative is skipped as well.
SubPicture SubPictureFromAVSubtitle(const AVSubtitle& sub);

// Fills `out` (which must hold no rectangles) from a sub-picture, allocating
// with FFmpeg's allocator: free it with avsubtitle_free or FreeSubtitleRects.
// Rectangles become PAL8 bitmaps with FFmpeg's ARGB palette; the forced flag
// is set on every rectangle.
void SubPictureToAVSubtitle(const SubPicture& pic, AVSubtitle& out);

// Releases every rectangle of an FFmpeg subtitle (bitmaps, palettes, texts)
// and the rectangle array; answers whether there was an array.
bool FreeSubtitleRects(AVSubtitle& sub);
// Same for our own type: answers whether there were rectangles.
bool FreeSubtitleRects(SubPicture& pic);

}  // namespace kf
