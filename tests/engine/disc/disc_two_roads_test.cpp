// The two roads to a disc, kf_convert's session and the window's unattended
// run, make the same disc from the same sources with their defaults: every
// file of VIDEO_TS is the same byte for byte (menus and IFOs included, so
// also how the disc plays and what its menus say); the streams and picture
// sizes ffprobe finds in the VOBs and the titles, lengths and chapters lsdvd
// lists are equal (they say what differs when the bytes do), and the
// pictures are what the defaults ask for (full D1, interlaced sources
// deinterlaced).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <iostream>
#include <ostream>

#include "convert_session.h"
#include "disc_support.h"
#include "model/titlesets.h"
#include "support/avi_audio_fixtures.h"
#include "support/dvd_fixture_disc.h"
#include "support/fixtures.h"

namespace kf::test {
namespace {

// 2 s of 640x480 NTSC-rate H.264 + AAC, as a camera or an old web video has it.
QString Vga()
{
    return FfmpegFixture(QStringLiteral("roads_640x480.mp4"),
                         {"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=30000/1001:duration=2",
                          "-f", "lavfi", "-i", "sine=frequency=550:sample_rate=48000:duration=2",
                          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                          "-c:a", "aac", "-ac", "2"});
}

struct RoadsCase {
    const char* name;
    std::function<QStringList()> args;
    int width, height;  // the coded picture of the first title
    bool interlaced;    // its pictures are coded as fields
    int titles = 1;
    int subtitles = 0;  // sub-picture streams of the first title
};

void PrintTo(const RoadsCase& c, std::ostream* os)
{
    *os << c.name;
}

// What each road's disc is compared by.
struct DiscFacts {
    QByteArray attributes;  // the stream attributes of every IFO
    QStringList streams;    // per title set: ffprobe's streams of its first VOB
    std::vector<LsdvdTitle> titles;
    std::vector<ProbedFrame> frames;  // the first title set's pictures
};

// The stream attributes of an IFO as written: the menus' (offsets 0x100 to
// 0x15A) and, for a title set, the titles' (0x200 to 0x316).
QByteArray Attributes(const QString& folder, const QString& name)
{
    QFile ifo(folder + QStringLiteral("/VIDEO_TS/") + name);
    if (!ifo.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no IFO " << ifo.fileName().toStdString();
        return {};
    }
    const QByteArray all = ifo.readAll();
    const bool titleSet = name.startsWith(QLatin1String("VTS"));
    EXPECT_GE(all.size(), titleSet ? 0x316 : 0x15A) << ifo.fileName().toStdString();
    return all.mid(0x100, 0x5A) + (titleSet ? all.mid(0x200, 0x116) : QByteArray());
}

// Where two discs' VIDEO_TS folders differ: a file one lacks, or the
// first byte at which a file differs; empty when they are the same.
QStringList FolderDifferences(const QString& a, const QString& b)
{
    const QDir da(a + QStringLiteral("/VIDEO_TS")), db(b + QStringLiteral("/VIDEO_TS"));
    const QStringList names = da.entryList(QDir::Files, QDir::Name);
    QStringList out;
    if (names != db.entryList(QDir::Files, QDir::Name))
        out << QStringLiteral("files: %1 / %2")
                   .arg(names.join(' '), db.entryList(QDir::Files, QDir::Name).join(' '));
    for (const QString& name : names) {
        const QByteArray x = ReadBytes(da.filePath(name)), y = ReadBytes(db.filePath(name));
        if (x == y)
            continue;
        qsizetype at = 0;
        while (at < x.size() && at < y.size() && x[at] == y[at])
            ++at;
        out << QStringLiteral("%1: %2 / %3 bytes, first difference at 0x%4")
                   .arg(name)
                   .arg(x.size())
                   .arg(y.size())
                   .arg(at, 0, 16);
    }
    return out;
}

QStringList VobStreams(const QString& folder, int set)
{
    const QStringList vobs = TitleVobs(folder, set);
    if (vobs.isEmpty()) {
        ADD_FAILURE() << "no VOB of title set " << set;
        return {};
    }
    const ToolResult r = RunTool(
        QStringLiteral("ffprobe"),
        {"-v", "error", "-show_entries",
         "stream=codec_type,codec_name,width,height,sample_rate,channels,sample_aspect_ratio",
         "-of", "csv=p=0", vobs.front()});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    // The order ffprobe meets the streams in is no part of the disc.
    QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

DiscFacts Read(const QString& folder, int titles)
{
    DiscFacts f;
    f.attributes = Attributes(folder, QStringLiteral("VIDEO_TS.IFO"));
    for (int set = 1; set <= titles; ++set) {
        f.attributes +=
            Attributes(folder, QStringLiteral("VTS_%1_0.IFO").arg(set, 2, 10, QLatin1Char('0')));
        f.streams << QStringLiteral("VTS %1").arg(set) << VobStreams(folder, set);
    }
    f.titles = RunLsdvd(folder);
    f.frames = ProbeVideoFrames(TitleVobs(folder, 1));
    return f;
}

// The project kf_convert builds takes the settings' defaults for a new
// source, and its flags over them.
TEST(ConvertDefaults, ProjectTakesTheSettingsDefaultsAndTheFlagsOverThem)
{
    struct Row {
        const char* what;
        QStringList args;
        QString (*source)();
        int width;
        EImgResampleMethod scaler;
        EImgDeinterleaveMethod deinterlace;
    };
    const Row rows[] = {
        {"defaults, progressive", {}, Vga, 720, IRM_FAST_BILINEAR, IDM_NONE},
        {"defaults, interlaced", {}, InterlacedHd, 720, IRM_FAST_BILINEAR, IDM_FFMPEG},
        {"flags",
         {"--resolution", "auto", "--scaler", "bicubic", "--deinterlace", "off"},
         Vga,
         704,
         IRM_BICUBIC,
         IDM_NONE},
        {"forced deinterlacing", {"--deinterlace", "on"}, Vga, 720, IRM_FAST_BILINEAR, IDM_FFMPEG},
    };
    QTemporaryDir dir;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ConvertRequest request;
        QString error;
        ASSERT_TRUE(ParseConvertArguments(
            r.args + QStringList{"--no-menu", "--out", dir.path() + "/disc", r.source()}, request,
            error))
            << error.toStdString();
        ConvertSession session;
        ASSERT_TRUE(session.Prepare(request)) << session.Error().toStdString();
        Tinput_titleset& ts = *session.Project().GetTitleset(0);
        EXPECT_EQ(ts.GetOutputWidth(), r.width);
        ASSERT_EQ(ts.img_processings().Count(), 1);
        EXPECT_EQ(ts.img_processings().GetItem(0)->resample_method, r.scaler);
        EXPECT_EQ(ts.img_processings().GetItem(0)->deinterleave_method, r.deinterlace);
    }
}

class TwoRoads : public ::testing::TestWithParam<RoadsCase> {};

TEST_P(TwoRoads, BothRoadsMakeTheSameDisc)
{
    const RoadsCase& c = GetParam();
    QTemporaryDir dir;
    DiscFacts facts[2];
    QString folders[2];
    for (const Road road : {Road::Convert, Road::Window}) {
        SCOPED_TRACE(RoadName(road));
        // Both as the programs a user runs: the video coder's threads follow
        // the processors a process may use, so an in-process run of the
        // session is held to another process's disc only where those match.
        const DiscRun run = ConvertDiscAsProgram(
            road, c.args(), dir.path() + QStringLiteral("/") + RoadName(road), {});
        ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
        ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
        facts[int(road)] = Read(run.folder, c.titles);
        folders[int(road)] = run.folder;
    }
    const QStringList differences = FolderDifferences(folders[0], folders[1]);
    EXPECT_TRUE(differences.isEmpty()) << differences.join('\n').toStdString();
    const DiscFacts& tool = facts[int(Road::Convert)];
    const DiscFacts& window = facts[int(Road::Window)];

    EXPECT_EQ(tool.attributes.toHex(' ').toStdString(), window.attributes.toHex(' ').toStdString());
    EXPECT_EQ(tool.streams, window.streams);
    ASSERT_EQ(tool.titles.size(), size_t(c.titles));
    ASSERT_EQ(window.titles.size(), size_t(c.titles));
    for (int t = 0; t < c.titles; ++t) {
        SCOPED_TRACE(t + 1);
        const LsdvdTitle& a = tool.titles[t];
        const LsdvdTitle& b = window.titles[t];
        EXPECT_EQ(a.vts, b.vts);
        EXPECT_EQ(a.chapters, b.chapters);
        EXPECT_EQ(a.format, b.format);
        EXPECT_EQ(std::make_pair(a.width, a.height), std::make_pair(b.width, b.height));
        // Within a frame: the encoders may end a title on another frame.
        EXPECT_NEAR(a.length, b.length, 0.05);
        ASSERT_EQ(a.audio.size(), b.audio.size());
        for (size_t i = 0; i < a.audio.size(); ++i) {
            EXPECT_EQ(a.audio[i].lang, b.audio[i].lang);
            EXPECT_EQ(a.audio[i].format, b.audio[i].format);
            EXPECT_EQ(a.audio[i].channels, b.audio[i].channels);
        }
        EXPECT_EQ(a.subLanguages, b.subLanguages);
    }

    EXPECT_EQ(tool.titles[0].subLanguages.size(), c.subtitles);

    // What the defaults ask for, read from the pictures themselves.
    EXPECT_TRUE(tool.streams.join('\n').contains(
        QStringLiteral("%1,%2").arg(c.width).arg(c.height)))
        << tool.streams.join('\n').toStdString();
    for (const DiscFacts* f : {&tool, &window}) {
        ASSERT_FALSE(f->frames.empty());
        int fields = 0, topFirst = 0;
        for (const ProbedFrame& p : f->frames) {
            fields += p.interlaced;
            topFirst += p.interlaced && p.topFirst;
        }
        std::cout << "[ figures  ] " << c.name << " by "
                  << (f == &tool ? "Convert" : "Window") << ": " << f->frames.size()
                  << " pictures, " << fields << " interlaced, " << topFirst << " top first\n";
        EXPECT_EQ(fields, c.interlaced ? int(f->frames.size()) : 0);
    }
}

QString SampleSubtitles()
{
    return QStringLiteral(KF_SAMPLE_SUBTITLES);
}

const RoadsCase kRoadsCases[] = {
    {"ProgressiveSd", [] { return QStringList{"--no-menu", ShortMpegTs()}; }, 720, 576, false},
    // 640 wide: full D1 by default, not the 704 of a size following the source.
    {"Vga", [] { return QStringList{"--no-menu", Vga()}; }, 720, 480, false},
    // Deinterlaced by default, as the window always did.
    {"Interlaced1080", [] { return QStringList{"--no-menu", InterlacedHd()}; }, 720, 576, false},
    // Coded progressive with pulldown flags.
    {"Film23976", [] { return QStringList{"--no-menu", Film1080()}; }, 720, 480, false},
    // AVI with AC-3 5.1 and with IMA ADPCM beside MJPEG.
    {"AviAc3_51",
     [] { return QStringList{"--no-menu", AviAudioFixture(AviAudioCodingNamed("Ac3_51"))}; },
     720,
     576,
     false},
    {"AviAdpcm",
     [] { return QStringList{"--no-menu", AviAudioFixture(AviAudioCodingNamed("AdpcmIma"))}; },
     720,
     576,
     false},
    {"TwoTitlesWithMenus", [] { return QStringList{ShortMpegTs(), Vga()}; }, 720, 576, false, 2},
    {"SubtitleFile",
     [] { return QStringList{"--no-menu", ShortMpegTs(), "--subtitle", SampleSubtitles()}; },
     720,
     576,
     false,
     1,
     1},
};
INSTANTIATE_TEST_SUITE_P(Disc, TwoRoads, ::testing::ValuesIn(kRoadsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kf::test
