// Pictures that carry their own number: a box in the top left corner whose
// grey is 16 + 8 n for picture n (mod kPictureCodes), far enough apart that
// coding it both ways cannot blur one number into the next. Reading the
// boxes of a decoded disc tells which source picture each output picture
// shows.
#pragma once

#include <QString>
#include <vector>

namespace kf::test {

constexpr int kPictureCodes = 27;

// A lavfi source of numbered boxes of size (WxH) at rate, as the corner
// laid over a picture of four times its width and height.
QString NumberBoxSource(const QString& size, const QString& rate);

// The numbers (mod kPictureCodes) of a file's pictures as ffmpeg decodes
// its first video stream, in the order they show; file may be a
// "concat:" list.
std::vector<int> PictureCodes(const QString& file);

}  // namespace kf::test
