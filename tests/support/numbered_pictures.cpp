#include "support/numbered_pictures.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/fixtures.h"

namespace kf::test {

QString NumberBoxSource(const QString& size, const QString& rate)
{
    return QStringLiteral("color=c=black:s=%1:r=%2,format=yuv420p,"
                          "geq=lum='16+8*mod(N,%3)':cb=128:cr=128")
        .arg(size, rate)
        .arg(kPictureCodes);
}

std::vector<int> PictureCodes(const QString& file)
{
    // The middle of the box, away from edges the scaler blurs.
    const ToolResult r = RunTool(
        QStringLiteral("ffmpeg"),
        {"-v", "error", "-i", file, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf",
         "crop=iw/8:ih/8:iw/32:ih/32,signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-",
         "-f", "null", "-"});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    std::vector<int> codes;
    for (const QByteArray& line : r.out.split('\n')) {
        if (!line.startsWith("lavfi.signalstats.YAVG="))
            continue;
        const double grey = line.mid(line.indexOf('=') + 1).toDouble();
        const int code = int(std::lround((grey - 16) / 8));
        codes.push_back(((code % kPictureCodes) + kPictureCodes) % kPictureCodes);
    }
    return codes;
}

}  // namespace kf::test
