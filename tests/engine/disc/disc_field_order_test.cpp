// Interlaced sources whose fields the disc shows in another order than the
// source's: read from the disc's own flags (top field first, repeated field)
// and from each field's picture, no field may show a moment before the one
// shown ahead of it. The source's bar moves 4 pixels a field, so where the
// bar stands in a field tells the moment the field was taken.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <iostream>
#include <tuple>
#include <vector>

#include "disc_support.h"
#include "support/fixtures.h"

namespace kf::test {
namespace {

constexpr int kWidth = 720;
constexpr int kStripRows = 8;

// 576i25, top field first, MPEG-2 in a transport stream: 2 s of a white bar
// that moves 4 pixels right each field (woven from 50 pictures a second).
QString PalInterlacedBar()
{
    return FfmpegFixture(
        "fields_pal_bar.ts",
        {"-f", "lavfi", "-i",
         "color=c=black:s=720x576:r=50,format=yuv420p,"
         "geq=lum='if(between(X-4*N\\,40\\,47)\\,235\\,16)':cb=128:cr=128,trim=end_frame=100,"
         "tinterlace=mode=interleave_top,setfield=tff",
         "-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1", "-b:v", "6M", "-maxrate",
         "9M", "-bufsize", "1835k", "-f", "mpegts"});
}

// Where the bar stands (its brightness-weighted mean x) in a strip of each
// picture's `field` ("top" or "bottom") of a file, in display order; NaN
// where a strip shows no bar.
std::vector<double> BarPositions(const QString& file, const char* field)
{
    const ToolResult r = RunTool(
        QStringLiteral("ffmpeg"),
        {"-v", "error", "-i", file, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf",
         QStringLiteral("field=type=%1,crop=%2:%3:0:100,format=gray")
             .arg(QLatin1String(field))
             .arg(kWidth)
             .arg(kStripRows),
         "-f", "rawvideo", "-"});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    std::vector<double> positions;
    const int size = kWidth * kStripRows;
    for (int at = 0; at + size <= r.out.size(); at += size) {
        double weight = 0, sum = 0;
        for (int i = 0; i < size; ++i) {
            const int v = std::max(0, int(uint8_t(r.out[at + i])) - 64);
            weight += v;
            sum += double(i % kWidth) * v;
        }
        positions.push_back(weight > 0 ? sum / weight : std::nan(""));
    }
    return positions;
}

struct FieldFlags {
    bool topFirst = true;
    int repeat = 0;
};

// Each picture's field flags as ffprobe reads them, in display order.
std::vector<FieldFlags> PictureFlags(const QString& file)
{
    const ToolResult r = RunTool(QStringLiteral("ffprobe"),
                                 {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "frame=top_field_first,repeat_pict", "-of", "csv=p=0", file});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    std::vector<FieldFlags> flags;
    for (const QByteArray& line : r.out.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(',');
        if (parts.size() >= 2)
            flags.push_back({parts[0].toInt() != 0, parts[1].toInt()});
    }
    return flags;
}

struct FieldCase {
    const char* name;
    QString (*source)();
    QStringList args;
};

void PrintTo(const FieldCase& c, std::ostream* os)
{
    *os << c.name;
}

class DiscFieldOrder : public ::testing::TestWithParam<std::tuple<FieldCase, Road>> {};

TEST_P(DiscFieldOrder, NoFieldShowsAMomentBeforeTheOneAheadOfIt)
{
    const auto& [c, road] = GetParam();
    const QString source = c.source();
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    const DiscRun run = ConvertDiscBy(road, QStringList{"--no-menu"} + c.args + QStringList{source},
                                      dir.path() + QStringLiteral("/disc"));
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    const QStringList vobs = TitleVobs(run.folder, 1);
    ASSERT_EQ(vobs.size(), 1);

    const std::vector<FieldFlags> flags = PictureFlags(vobs.front());
    const std::vector<double> top = BarPositions(vobs.front(), "top");
    const std::vector<double> bottom = BarPositions(vobs.front(), "bottom");
    ASSERT_FALSE(flags.empty());
    ASSERT_EQ(top.size(), flags.size());
    ASSERT_EQ(bottom.size(), flags.size());

    // The fields as a player shows them, by the flags.
    std::vector<double> shown;
    for (size_t k = 0; k < flags.size(); ++k) {
        const double first = flags[k].topFirst ? top[k] : bottom[k];
        const double second = flags[k].topFirst ? bottom[k] : top[k];
        shown.push_back(first);
        shown.push_back(second);
        if (flags[k].repeat > 0)
            shown.push_back(first);
    }
    // A field back is the bar 4 pixels back; a picture blended of two
    // fields stands between them, the same in both its fields.
    int back = 0;
    for (size_t f = 1; f < shown.size(); ++f) {
        ASSERT_FALSE(std::isnan(shown[f])) << "field " << f << " shows no bar";
        if (shown[f] < shown[f - 1] - 1.5 && ++back <= 10)
            ADD_FAILURE() << "field " << f << " shows the bar at " << shown[f]
                          << " after field " << f - 1 << " showed it at " << shown[f - 1];
    }
    EXPECT_EQ(back, 0) << "fields stepping back, of " << shown.size();
    // The bar crosses the whole way (396 pixels): no moment left out wholesale.
    EXPECT_GT(shown.back() - shown.front(), 350.0);
    std::cout << "[ figures  ] " << c.name << " by " << RoadName(road) << ": " << flags.size()
              << " pictures, " << shown.size() << " fields, " << back << " stepping back\n";
}

const FieldCase kFieldCases[] = {
    {"PalInterlacedToNtscUndeinterlaced",
     PalInterlacedBar,
     {"--ntsc", "--deinterlace", "off"}},
};

INSTANTIATE_TEST_SUITE_P(Disc, DiscFieldOrder, OnBothRoads(::testing::ValuesIn(kFieldCases)),
                         CaseAndRoadName());

}  // namespace
}  // namespace kf::test
