// A disc's pictures are BT.601 and of standard dynamic range: HD BT.709
// sources are converted, HDR (PQ, HLG) sources tone-mapped, and SD BT.601
// sources pass as they are. Each disc's frame is set against ffmpeg's own
// conversion of its source with the colour descriptions given.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>

#include "disc_support.h"
#include "support/fixtures.h"

namespace kf::test {
namespace {

constexpr int kW = 720, kH = 576;

// 2 s of colour bars made in BT.709 and so described.
QString HdBars709()
{
    return FfmpegFixture(QStringLiteral("colour_hd709.mkv"),
                         {"-f", "lavfi", "-i", "smptehdbars=size=1280x720:rate=25:duration=2",
                          "-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-c:v",
                          "libx264", "-preset", "ultrafast", "-qp", "0", "-colorspace", "bt709",
                          "-color_primaries", "bt709", "-color_trc", "bt709"});
}

// The same bars in full range, as a phone or a screen recorder stores them:
// yuvj420p, so described, in MP4.
QString HdBars709Full()
{
    return FfmpegFixture(QStringLiteral("colour_hd709_full.mp4"),
                         {"-f", "lavfi", "-i", "smptehdbars=size=1280x720:rate=25:duration=2",
                          "-vf", "scale=out_color_matrix=bt709:out_range=pc,format=yuvj420p",
                          "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-colorspace",
                          "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                          "-color_range", "pc"});
}

QString SdBars601()
{
    return FfmpegFixture(QStringLiteral("colour_sd601.mkv"),
                         {"-f",
                          "lavfi",
                          "-i",
                          "smptebars=size=720x576:rate=25:duration=2",
                          "-vf",
                          "scale=out_color_matrix=bt601:out_range=tv,format=yuv420p",
                          "-aspect",
                          "4:3",
                          "-c:v",
                          "libx264",
                          "-preset",
                          "ultrafast",
                          "-qp",
                          "0",
                          "-colorspace",
                          "smpte170m",
                          "-color_primaries",
                          "bt470bg",
                          "-color_trc",
                          "smpte170m"});
}

// The SDR master the HDR sources are made from.
QString SdrMaster()
{
    return FfmpegFixture(QStringLiteral("colour_master.mkv"),
                         {"-f", "lavfi", "-i", "smptehdbars=size=640x360:rate=25:duration=2", "-vf",
                          "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-c:v",
                          "libx264", "-preset", "ultrafast", "-qp", "0", "-colorspace", "bt709",
                          "-color_primaries", "bt709", "-color_trc", "bt709"});
}

// HEVC Main10, BT.2020, with the transfer zscale and ffmpeg name ("smpte2084",
// "arib-std-b67"), reference white at 100 cd/m2.
QString HdrFromMaster(const QString& transfer)
{
    const QString master = SdrMaster();
    if (master.isEmpty())
        return {};
    return FfmpegFixture(
        QStringLiteral("colour_%1.mkv").arg(transfer),
        {"-i", master, "-vf",
         "zscale=tin=709:min=709:pin=709:t=" + transfer +
             ":m=2020_ncl:p=2020:npl=100,format=yuv420p10le",
         "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
         "-color_primaries", "bt2020", "-color_trc", transfer, "-colorspace", "bt2020nc"});
}

// 2 s of colour bars in a transport stream, 10-bit H.264 described as it
// is made: BT.709 SDR or BT.2020 PQ (reference white at 100 cd/m2).
QString BarsTs(bool pq)
{
    const QString bars = QStringLiteral("smptehdbars=size=640x360:rate=25:duration=2");
    const QString sdr = QStringLiteral("scale=out_color_matrix=bt709:out_range=tv,format=yuv420p");
    return FfmpegFixture(
        pq ? QStringLiteral("colour_bars_pq.ts") : QStringLiteral("colour_bars_sdr.ts"),
        {"-f", "lavfi", "-i", bars, "-vf",
         pq ? sdr + ",zscale=tin=709:min=709:pin=709:t=smpte2084:m=2020_ncl:p=2020:npl=100,"
                    "format=yuv420p10le"
            : sdr + ",format=yuv420p10le",
         "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-colorspace",
         pq ? "bt2020nc" : "bt709", "-color_primaries", pq ? "bt2020" : "bt709", "-color_trc",
         pq ? "smpte2084" : "bt709", "-f", "mpegts"});
}

// The files one after the other, as `cat` joins them (made once per build tree).
QString Joined(const QString& name, const QStringList& parts)
{
    const QString path = FixtureDir() + QLatin1Char('/') + name;
    if (QFileInfo::exists(path))
        return path;
    QByteArray bytes;
    for (const QString& part : parts) {
        QFile f(part);
        if (part.isEmpty() || !f.open(QIODevice::ReadOnly))
            return {};
        bytes += f.readAll();
    }
    QFile out(path + QStringLiteral(".part"));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return {};
    out.close();
    return out.rename(path) ? path : QString();
}

// The picture at a time of file through filters, as planar 4:2:0 of the
// disc's size; a transport stream is decoded from its start (it has no
// index to seek by).
QByteArray FrameAt(const QString& file, const QString& filters, const char* seconds)
{
    const QStringList input = file.endsWith(QLatin1String(".ts"))
                                  ? QStringList{"-i", file, "-ss", seconds}
                                  : QStringList{"-ss", seconds, "-i", file};
    const ToolResult r =
        RunTool(QStringLiteral("ffmpeg"),
                QStringList{"-v", "error"} + input +
                    QStringList{"-vf",
                                filters + QStringLiteral(",scale=%1:%2,format=yuv420p")
                                              .arg(kW)
                                              .arg(kH),
                                "-frames:v", "1", "-f", "rawvideo", "-"});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    EXPECT_EQ(r.out.size(), kW * kH * 3 / 2) << file.toStdString();
    return r.out.size() == kW * kH * 3 / 2 ? r.out : QByteArray();
}

QByteArray FrameAt1s(const QString& file, const QString& filters)
{
    return FrameAt(file, filters, "1");
}

const char* kTo601 = "scale=in_color_matrix=bt709:out_color_matrix=bt601:in_range=tv:out_range=tv";
const char* kFullTo601 =
    "scale=in_color_matrix=bt709:out_color_matrix=bt601:in_range=pc:out_range=tv,format=yuv420p";
const char* kToneMapTo601 =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=709,tonemap=mobius:param=0.5:desat=0,"
    "zscale=t=709:m=170m:r=tv,format=yuv420p";

// Each flat 16x16 block of want (every plane within one code value) set
// against the same block of got: the largest difference of the planes'
// means, over how many blocks.
std::pair<double, int> FlatBlockDifference(const QByteArray& got, const QByteArray& want)
{
    const auto* g = reinterpret_cast<const uint8_t*>(got.constData());
    const auto* w = reinterpret_cast<const uint8_t*>(want.constData());
    double worst = 0;
    int blocks = 0;
    for (int by = 0; by + 16 <= kH; by += 16) {
        for (int bx = 0; bx + 16 <= kW; bx += 16) {
            double diff[3] = {};
            bool flat = true;
            for (int plane = 0; plane < 3 && flat; ++plane) {
                const int s = plane ? 2 : 1, line = kW / s, n = 16 / s;
                const size_t base = plane == 0   ? 0
                                    : plane == 1 ? size_t(kW) * kH
                                                 : size_t(kW) * kH * 5 / 4;
                int lo = 255, hi = 0;
                double sumG = 0, sumW = 0;
                for (int y = by / s; y < by / s + n; ++y) {
                    for (int x = bx / s; x < bx / s + n; ++x) {
                        const size_t i = base + size_t(y) * line + x;
                        lo = std::min<int>(lo, w[i]);
                        hi = std::max<int>(hi, w[i]);
                        sumG += g[i];
                        sumW += w[i];
                    }
                }
                flat = hi - lo <= 1;
                diff[plane] = std::abs(sumG - sumW) / (n * n);
            }
            if (!flat)
                continue;
            ++blocks;
            worst = std::max({worst, diff[0], diff[1], diff[2]});
        }
    }
    return {worst, blocks};
}

// Mean luma and mean distance of the chroma from grey.
std::pair<double, double> LumaAndColour(const QByteArray& frame)
{
    const auto* p = reinterpret_cast<const uint8_t*>(frame.constData());
    double luma = 0, colour = 0;
    for (int i = 0; i < kW * kH; ++i)
        luma += p[i];
    const int chroma = kW * kH / 4;
    const uint8_t* u = p + kW * kH;
    const uint8_t* v = u + chroma;
    for (int i = 0; i < chroma; ++i)
        colour += std::hypot(u[i] - 128.0, v[i] - 128.0);
    return {luma / (kW * kH), colour / chroma};
}

struct ColourRow {
    const char* name;
    QString (*source)();
    Road road;
    // ffmpeg's filters that make the disc's colours from the source.
    const char* reference;
    bool hdr;  // else the disc's flat blocks match the reference's
};

void PrintTo(const ColourRow& row, std::ostream* os)
{
    *os << row.name;
}

class DiscColours : public ::testing::TestWithParam<ColourRow> {};

TEST_P(DiscColours, FrameMatchesFfmpegsConversion)
{
    const ColourRow& row = GetParam();
    const QString source = row.source();
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    const DiscRun run = ConvertDiscBy(row.road, {"--pal", "--no-menu", source},
                                      dir.path() + QStringLiteral("/disc"));
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    const QStringList vobs = TitleVobs(run.folder, 1);
    ASSERT_FALSE(vobs.isEmpty());

    const QByteArray disc = FrameAt1s(vobs.first(), QStringLiteral("null"));
    const QByteArray reference = FrameAt1s(source, QString::fromLatin1(row.reference));
    ASSERT_FALSE(disc.isEmpty() || reference.isEmpty());

    if (!row.hdr) {
        const auto [worst, blocks] = FlatBlockDifference(disc, reference);
        EXPECT_GT(blocks, 200);
        EXPECT_LE(worst, 2.0) << "over " << blocks << " flat blocks";
        return;
    }
    // Against the tone-mapped source and against the master it was made from.
    const QByteArray master = FrameAt1s(SdrMaster(), QString::fromLatin1(kTo601));
    ASSERT_FALSE(master.isEmpty());
    const auto ours = LumaAndColour(disc);
    for (const auto& [name, theirs] : {std::pair{"tone-mapped", LumaAndColour(reference)},
                                       std::pair{"master", LumaAndColour(master)}}) {
        SCOPED_TRACE(name);
        EXPECT_NEAR(ours.first, theirs.first, 0.1 * theirs.first);
        EXPECT_NEAR(ours.second, theirs.second, 0.1 * theirs.second);
    }
}

// A recording that switches from SDR to HDR pictures (or back) mid-stream,
// the container telling only the first: each half takes its own road.
TEST(DiscColourChange, EachHalfFollowsItsOwnDescription)
{
    for (const bool pqFirst : {false, true}) {
        SCOPED_TRACE(pqFirst ? "PQ then SDR" : "SDR then PQ");
        const QString sdr = BarsTs(false), pq = BarsTs(true);
        ASSERT_FALSE(sdr.isEmpty() || pq.isEmpty());
        const QString source =
            Joined(pqFirst ? QStringLiteral("colour_pq_then_sdr.ts")
                           : QStringLiteral("colour_sdr_then_pq.ts"),
                   pqFirst ? QStringList{pq, sdr} : QStringList{sdr, pq});
        ASSERT_FALSE(source.isEmpty());
        QTemporaryDir dir;
        const DiscRun run = ConvertDiscBy(Road::Convert, {"--pal", "--no-menu", source},
                                          dir.path() + QStringLiteral("/disc"));
        ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
        const QStringList vobs = TitleVobs(run.folder, 1);
        ASSERT_FALSE(vobs.isEmpty());
        const QString concat = QStringLiteral("concat:") + vobs.join('|');
        // Each half against its own file through ffmpeg's conversion for it.
        for (const bool second : {false, true}) {
            const bool isPq = second != pqFirst;
            SCOPED_TRACE(second ? "second half" : "first half");
            const QByteArray disc = FrameAt(concat, QStringLiteral("null"), second ? "3" : "1");
            const QByteArray theirs = FrameAt(isPq ? pq : sdr,
                                              QString::fromLatin1(isPq ? kToneMapTo601 : kTo601),
                                              "1");
            ASSERT_FALSE(disc.isEmpty() || theirs.isEmpty());
            const auto ours = LumaAndColour(disc), want = LumaAndColour(theirs);
            EXPECT_NEAR(ours.first, want.first, 0.1 * want.first);
            EXPECT_NEAR(ours.second, want.second, 0.1 * want.second);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Disc, DiscColours,
    ::testing::Values(ColourRow{"Hd709", HdBars709, Road::Convert, kTo601, false},
                      // Resized straight from the decoded picture, brought to
                      // standard range once.
                      ColourRow{"Hd709FullRange", HdBars709Full, Road::Convert, kFullTo601, false},
                      ColourRow{"Sd601", SdBars601, Road::Convert, "null", false},
                      ColourRow{"Pq", [] { return HdrFromMaster(QStringLiteral("smpte2084")); },
                                Road::Convert, kToneMapTo601, true},
                      ColourRow{"PqWindow",
                                [] { return HdrFromMaster(QStringLiteral("smpte2084")); },
                                Road::Window, kToneMapTo601, true},
                      ColourRow{"Hlg", [] { return HdrFromMaster(QStringLiteral("arib-std-b67")); },
                                Road::Convert, kToneMapTo601, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kf::test
