// Sources the resize dialog's tests and its screenshot share.
#pragma once

#include <QString>
#include <QStringList>

#include "support/fixtures.h"

namespace kf::test {

// x264 of seconds with a key frame on every second, so a seek to a whole
// second lands on the picture of that second.
inline QStringList ResizeX264(int seconds)
{
    return {"-t", QString::number(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
            "-keyint_min", "25", "-sc_threshold", "0", "-bf", "0", "-pix_fmt", "yuv420p"};
}

// 640 x 360 (16:9, square pixels), 2 s.
inline QString ResizeTestSource()
{
    return FfmpegFixture("rs_testsrc.mkv",
                         QStringList{"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25"} +
                             ResizeX264(2));
}

}  // namespace kf::test
