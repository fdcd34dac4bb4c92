// The disc's size against its target, and the ways a conversion can go
// wrong: bad sources, a source that goes away, a full disk and an abort.
// Whatever happens, the job ends with a message and never reports success
// over a broken disc.
#include <gtest/gtest.h>

#include <iostream>
#include <ostream>
#include <tuple>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <map>

#include "app/core/conversion_run.h"
#include "convert_session.h"
#include "disc_support.h"
#include "engine/U_av_convert_50.h"
#include "engine/ifo/U_Adv_Ifo_Builder.h"
#include "foundation/U_FileCluster.h"
#include "model/U_IFO.h"
#include "support/avi_fixture_edit.h"
#include "support/damaged_sources.h"
#include "support/dvd_fixture_disc.h"
#include "support/fixtures.h"

namespace kf::test {
namespace {

// A minute of full-size pictures with enough detail that the encoder
// spends its whole budget: the disc's fixed files (IFOs, the menu VOBs the
// IFO stage always writes) then stay well below 1 % of the target.
QString MinuteClip()
{
    return FfmpegFixture(
        QStringLiteral("disc_minute.mp4"),
        {"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25:duration=60", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=60", "-c:v", "libx264", "-preset",
         "veryfast", "-crf", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"});
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QString CopyInto(const QString& source, const QString& folder, const QString& name)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(source, path));
    return path;
}

bool DiscWritten(const QString& folder)
{
    return QFile::exists(folder + QStringLiteral("/VIDEO_TS/VIDEO_TS.IFO"));
}

// A failed job leaves no disc that could pass for a finished one; a job
// that succeeds leaves a disc the players accept.
void ExpectHonestEnd(const DiscRun& run, double seconds)
{
    if (run.ok) {
        ExpectedTitle t;
        t.seconds = seconds;  // 0: what was readable, not checked
        t.audioFormats = {"*"};
        ExpectDiscPlays(run.folder, {t});
    } else {
        EXPECT_FALSE(run.errors.isEmpty()) << "a failed job says why";
        EXPECT_FALSE(DiscWritten(run.folder)) << "no IFO over a failed job";
    }
}

// --- size fit -------------------------------------------------------------

// The same pictures for ten and for twenty seconds.
QString TenSecondClip()
{
    return FfmpegFixture(
        QStringLiteral("disc_ten_seconds.mp4"),
        {"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25:duration=10", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset",
         "veryfast", "-crf", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"});
}

QString TwentySecondClip()
{
    return FfmpegFixture(
        QStringLiteral("disc_twenty_seconds.mp4"),
        {"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25:duration=20", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=20", "-c:v", "libx264", "-preset",
         "veryfast", "-crf", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"});
}

// Half a minute of grainy quarter-size pictures: at about 1 Mbit/s the
// encoder codes it at high quantisers, as a long title on a small disc.
QString GrainyHalfMinute()
{
    return FfmpegFixture(
        QStringLiteral("disc_grainy_half_minute.mp4"),
        {"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25:duration=30,noise=alls=20:allf=t",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=30", "-c:v",
         "libx264", "-preset", "veryfast", "-crf", "30", "-pix_fmt", "yuv420p", "-c:a", "aac",
         "-ac", "2"});
}

struct SizeCase {
    const char* name;
    int megabytes;
    std::vector<QString (*)()> titles;  // one clip each
    double above;      // how far above its plan the disc may land (rate control)
    int encoders = 1;  // coding each title's video side by side
    // Why the row is not run on the window's road; null: both roads run it.
    const char* windowDiffers = nullptr;
    double below = 0.03;  // how far under its plan the disc may land
    QStringList options = {};  // more of kf_convert's arguments
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SizeFit : public ::testing::TestWithParam<std::tuple<SizeCase, Road>> {};

// The plan is the setting less the 30 MiB the driver keeps back: the disc
// lands within 3 % under it and never above the setting itself.
TEST_P(SizeFit, DiscLandsOnItsPlan)
{
    const auto& [c, road] = GetParam();
    QTemporaryDir dir;
    QStringList args{"--no-menu", "--size", QString::number(c.megabytes), "--encoders",
                     QString::number(c.encoders)};
    args << c.options;
    for (QString (*clip)() : c.titles)
        args << clip();
    const DiscRun run = ConvertDiscBy(road, args, dir.path() + QStringLiteral("/disc"));
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    const double setting = double(c.megabytes) * 1048576.0;
    const double plan = setting - 31457280.0;
    const double bytes = double(DiscBytes(run.folder));
    std::cout << "[ figures  ] " << c.name << " by " << RoadName(road) << ": plan "
              << plan / 1048576.0 << " MiB, disc " << bytes / 1048576.0 << " MiB ("
              << 100.0 * bytes / plan << " % of plan)\n";
    EXPECT_GE(bytes, plan * (1.0 - c.below)) << "plan " << plan;
    EXPECT_LE(bytes, plan * (1.0 + c.above)) << "plan " << plan;
    EXPECT_LE(bytes, setting);
    // The still menus the IFO stage writes without menus are within what
    // the budget keeps for them.
    for (const char* vob : {"VIDEO_TS.VOB", "VTS_01_0.VOB"}) {
        const QFileInfo still(run.folder + QStringLiteral("/VIDEO_TS/") + vob);
        EXPECT_TRUE(still.exists()) << vob;
        EXPECT_LE(still.size(), TAdvanced_IFO_Builder::kPlaceholderVobBytes) << vob;
    }
}

// Video rates of 6 to 8 Mbit/s, below the DVD's limit, so that the budget
// alone decides the size. On the small disc (45 MB over 20 s) the two still
// menus are 2 % of the disc and the IFO files under 1 %. With several
// titles each gets what the ones before it left.
// The window's road runs at a target it reads from its stored settings (its
// -targetsize takes no target below 200 MiB, which takes minutes of video to
// fill). It chooses its own encoder count (one per processor from four up),
// so it runs only the row that lands on its plan with one encoder or eight;
// the long rows it would make alike are left to the tool's road, to keep
// the suite short.
constexpr const char* kOwnEncoders =
    "the window chooses its own encoder count: eight of them land short titles up to 8 % "
    "under their plan";
constexpr const char* kToolRoadOnly = "the window's budget is covered by the other rows";
const SizeCase kSizeCases[] = {
    {"SmallDisc", 45, {TwentySecondClip}, 0.02, 1, kOwnEncoders},
    // A chapter every second: each opens a group of pictures of its own
    // where it was asked for, and the disc still lands on its plan.
    {"SmallDiscWithChapters",
     45,
     {TwentySecondClip},
     0.02,
     1,
     kOwnEncoders,
     0.03,
     {"--chapters-every", "1"}},
    {"OneLongTitle", 75, {MinuteClip}, 0.01, 1},
    {"TwoTitles", 126, {MinuteClip, MinuteClip}, 0.01, 1, kToolRoadOnly},
    {"ThreeTitles",
     75,
     {TwentySecondClip, TwentySecondClip, TwentySecondClip},
     0.01,
     1,
     kOwnEncoders},
    {"ShortAndLongTitles", 85, {TenSecondClip, MinuteClip}, 0.01, 1, kToolRoadOnly},
    // Eight encoders, each run's rate corrected by the runs before it.
    {"OneLongTitleBy8", 80, {MinuteClip}, 0.01, 8, kOwnEncoders},
    // On a title this short the eight start together, so no run's rate is
    // corrected by another's: the disc lands about 5 % under its plan.
    {"SmallDiscBy8", 45, {TwentySecondClip}, 0.02, 8, kOwnEncoders, 0.10},
    // Three titles at about 1 Mbit/s of video, quarter-size pictures to
    // keep it short, never over the plan: the encoders' quantisers are high
    // here, where eight encoders once started every run far below them and
    // the disc landed 6 % over its plan (3 x 8 minutes of full-size
    // pictures on 300 MB: 4 % over); the window takes eight encoders on
    // eight processors, one on fewer than four.
    {"ThreeTitlesAtALowRate",
     45,
     {GrainyHalfMinute, GrainyHalfMinute, GrainyHalfMinute},
     0.0,
     8,
     nullptr,
     0.03,
     {"--resolution", "sif"}},
};
// Every row on the tool's road, those without a reason against it on the window's.
std::vector<std::tuple<SizeCase, Road>> SizeRuns()
{
    std::vector<std::tuple<SizeCase, Road>> runs;
    for (const SizeCase& c : kSizeCases) {
        runs.emplace_back(c, Road::Convert);
        if (!c.windowDiffers)
            runs.emplace_back(c, Road::Window);
    }
    return runs;
}
INSTANTIATE_TEST_SUITE_P(Disc, SizeFit, ::testing::ValuesIn(SizeRuns()), [](const auto& info) {
    return std::string(std::get<0>(info.param).name) + "_" + RoadName(std::get<1>(info.param));
});

// --- bad sources ----------------------------------------------------------

struct BadSource {
    const char* name;
    std::function<QString(const QString& folder)> make;
    const char* why = "";  // also in the message; empty: not checked
};

// Test names in listings, not the parameter's bytes.
void PrintTo(const BadSource& c, std::ostream* os)
{
    *os << c.name;
}

class BadSources : public ::testing::TestWithParam<BadSource> {};

// Refused before anything is written, by the tool as by the session.
TEST_P(BadSources, AreRefusedWithAMessage)
{
    QTemporaryDir dir;
    const QString source = GetParam().make(dir.path());
    const QString out = dir.path() + QStringLiteral("/disc");
    const DiscRun run = ConvertDisc({"--no-menu", source}, out);
    EXPECT_FALSE(run.prepared);
    EXPECT_TRUE(run.prepareError.contains(QLatin1String("Cannot open")))
        << run.prepareError.toStdString();
    EXPECT_TRUE(run.prepareError.contains(QLatin1String(GetParam().why)))
        << run.prepareError.toStdString();

    const ToolResult tool =
        RunTool(QStringLiteral(KF_CONVERT_TOOL), {"--no-menu", "--out", out, source});
    EXPECT_EQ(tool.exitCode, 1) << tool.err.toStdString();
    EXPECT_TRUE(tool.err.contains("Cannot open")) << tool.err.toStdString();
    EXPECT_TRUE(tool.err.contains(GetParam().why)) << tool.err.toStdString();
    EXPECT_FALSE(DiscWritten(out));
}

// A transport stream cut into three parts (name, name.001, name.002);
// damage() then spoils the middle one.
QString SplitSet(const QString& folder, const std::function<void(const QString&)>& damage)
{
    const QByteArray whole = ReadFile(ShortMpegTs());
    const qsizetype third = whole.size() / 3 / 188 * 188;
    const QString base = folder + QStringLiteral("/split.ts");
    WriteFile(base, whole.left(third));
    WriteFile(base + ".001", whole.mid(third, third));
    WriteFile(base + ".002", whole.mid(2 * third));
    damage(base + ".001");
    return base;
}

const BadSource kBadSources[] = {
    {"FakeFile",
     [](const QString& folder) {
         const QString path = folder + QStringLiteral("/holiday.mp4");
         QFile f(path);
         EXPECT_TRUE(f.open(QIODevice::WriteOnly));
         QByteArray junk(200000, '\0');
         for (int i = 0; i < junk.size(); ++i)
             junk[i] = char((i * 7919 + (i >> 5) * 31) & 0xFF);
         f.write(junk);
         return path;
     }},
    {"TruncatedMp4",
     [](const QString& folder) {
         // The index of an MP4 sits at its end: cut it off.
         const QString path = CopyInto(
             FfmpegFixture(QStringLiteral("disc_fault_clip.mp4"),
                           {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3",
                            "-c:v", "libx264", "-preset", "ultrafast"}),
             folder, QStringLiteral("cut.mp4"));
         QFile f(path);
         f.resize(f.size() / 2);
         return path;
     }},
    // The data of a part that is gone must not be skipped over silently.
    {"SplitSetWithEmptyPart",
     [](const QString& folder) {
         return SplitSet(folder, [](const QString& part) { QFile::resize(part, 0); });
     },
     "split.ts.001\" missing or modified"},
    {"SplitSetWithFolderForAPart",
     [](const QString& folder) {
         return SplitSet(folder, [](const QString& part) {
             QFile::remove(part);
             QDir().mkdir(part);
         });
     },
     "split.ts.001\" missing or modified"},
};

INSTANTIATE_TEST_SUITE_P(Disc, BadSources, ::testing::ValuesIn(kBadSources),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream cut short still converts what it holds, into a disc that plays.
TEST(DiscFaults, TruncatedTransportStreamGivesAPlayableDisc)
{
    QTemporaryDir dir;
    const QString source = CopyInto(ShortMpegTs(), dir.path(), QStringLiteral("cut.ts"));
    QFile f(source);
    f.resize(f.size() * 6 / 10);
    const DiscRun run = ConvertDisc({"--no-menu", source}, dir.path() + QStringLiteral("/disc"));
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ExpectHonestEnd(run, 0);
}

// --- damaged sources --------------------------------------------------------

// Each the smallest reproducer of a fault once found: a disc made from it
// either holds the whole source, or the job says it is cut short (and the
// tool exits 3). Whatever it holds plays and decodes without a word.
struct DamagedSource {
    const char* name;
    std::function<QString(const QString& folder)> make;
    double seconds;     // the title's length; 0: not checked
    double maxSeconds;  // the title's length at most; 0: not checked
    bool cutShort;      // reported as cut short by a damaged source
    const char* warning;  // part of a warning line; empty: none expected
};

void PrintTo(const DamagedSource& c, std::ostream* os)
{
    *os << c.name;
}

QString WriteDamaged(const QString& folder, const QString& name, const QByteArray& bytes)
{
    EXPECT_FALSE(bytes.isEmpty()) << name.toStdString();
    const QString path = folder + QLatin1Char('/') + name;
    EXPECT_TRUE(WriteBytes(path, bytes));
    return path;
}

QByteArray ThreeSeconds(const QString& name, const QStringList& codecs)
{
    return ReadBytes(FfmpegFixture(name, QStringList{"-f", "lavfi", "-i",
                                                     "testsrc2=size=320x240:rate=25", "-f", "lavfi",
                                                     "-i", "sine=f=440:r=48000", "-t", "3"} +
                                             codecs));
}

QByteArray PcmAvi()
{
    return ThreeSeconds("damage_pcm.avi", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"});
}

// An ID3v2.3 tag of `size` bytes in all holding one cover picture (APIC),
// as a tagger puts before a file.
QByteArray Id3CoverTag(int size)
{
    const QByteArray head = QByteArrayLiteral("\0image/jpeg\0\x03\0");
    const int frameBody = size - 10 - 10;
    QByteArray picture(frameBody - int(head.size()), '\0');
    for (int i = 0; i < picture.size(); ++i)
        picture[i] = char((i * 131) >> 3);
    QByteArray tag = QByteArrayLiteral("ID3\x03\0\0");
    const int body = size - 10;
    for (int shift : {21, 14, 7, 0})
        tag += char((body >> shift) & 0x7F);
    tag += QByteArrayLiteral("APIC");
    for (int shift : {24, 16, 8, 0})
        tag += char((frameBody >> shift) & 0xFF);
    tag += QByteArray(2, '\0');
    return tag + head + picture;
}

QByteArray ThreeSecondsProgramStream()
{
    return ThreeSeconds("damage_source.mpg",
                        {"-c:v", "mpeg2video", "-b:v", "2M", "-c:a", "mp2", "-f", "mpeg"});
}

class DamagedSources : public ::testing::TestWithParam<DamagedSource> {};

TEST_P(DamagedSources, GiveTheWholeTitleOrSaySo)
{
    const DamagedSource& c = GetParam();
    QTemporaryDir dir;
    const QString source = c.make(dir.path());
    ASSERT_FALSE(source.isEmpty());
    const DiscRun run = ConvertDisc({"--no-menu", source}, dir.path() + QStringLiteral("/disc"));
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    EXPECT_EQ(run.damagedTitles, c.cutShort ? 1 : 0) << run.errors.join('\n').toStdString();
    if (c.cutShort) {
        const QString errors = run.errors.join('\n');
        EXPECT_TRUE(errors.contains(QLatin1String("is cut short")) &&
                    errors.contains(QFileInfo(source).fileName()))
            << errors.toStdString();
    }
    if (*c.warning) {
        EXPECT_TRUE(run.warnings.join('\n').contains(QLatin1String(c.warning)))
            << run.warnings.join('\n').toStdString();
    }
    ExpectedTitle t;
    t.seconds = c.seconds;
    t.audioFormats = {"*"};
    ExpectDiscPlays(run.folder, {t});
    if (c.maxSeconds > 0) {
        QStringList lines;
        ASSERT_TRUE(SummarizeDisc(run.folder, lines));
        TIfo vts;
        vts.LoadFromFile(run.folder + QStringLiteral("/VIDEO_TS/VTS_01_0.IFO"));
        EXPECT_LE(vts.TitlePgcs().GetPgc(0)->GetPlaybackTime() * 86400.0, c.maxSeconds);
    }
}

const DamagedSource kDamagedSources[] = {
    // One packet length: the demuxer ended there (0.4 s of 3 s).
    {"RealMediaPacketLength",
     [](const QString& folder) {
         const QByteArray rm =
             ThreeSeconds("damage_source.rm", {"-c:v", "rv20", "-b:v", "300k", "-c:a", "ac3",
                                               "-b:a", "128k", "-f", "rm"});
         return WriteDamaged(folder, "length.rm",
                             RmPacketLength(rm, int(RmPacketPositions(rm).size()) / 8, 0x8000));
     },
     3.0, 0, false, ""},
    // An audio entry 0xAFF48 bytes long against its chunk's 2048: the rest
    // of the file was played as PCM (7.4 s of 3 s).
    {"AviIndexSizeLargerThanItsChunk",
     [](const QString& folder) {
         const QByteArray avi = PcmAvi();
         const AviLayout l = ParseAvi(avi);
         int audio = 10;
         while (size_t(audio) < l.chunks.size() && ((l.chunks[size_t(audio)].id >> 8) & 0xFF) != '1')
             ++audio;
         return WriteDamaged(folder, "size.avi", AviIdx1EntrySize(avi, audio, 0xAFF48));
     },
     3.0, 0, false, ""},
    // Half an index: half a title.
    {"AviIndexCutShort",
     [](const QString& folder) {
         const QByteArray avi = PcmAvi();
         return WriteDamaged(folder, "cut_index.avi",
                             AviIdx1Cut(avi, int(ParseAvi(avi).chunks.size()) / 2));
     },
     3.0, 0, false, ""},
    // No index and one chunk header's size beyond the file: the walk ended there.
    {"AviChunkHeaderDamaged",
     [](const QString& folder) {
         const QByteArray avi = PcmAvi();
         return WriteDamaged(folder, "chunk.avi",
                             AviWithoutIdx1(AviChunkHeaderSize(
                                 avi, int(ParseAvi(avi).chunks.size()) / 4, 0x7FFFFF00)));
     },
     3.0, 0, false, ""},
    // A file cut short holds less than its header promised: the disc is
    // what there is, and the job says so.
    {"AviCutShort",
     [](const QString& folder) {
         const QByteArray avi = PcmAvi();
         return WriteDamaged(folder, "cut.avi", avi.left(avi.size() * 6 / 10));
     },
     0, 0, true, ""},
    // Zero bytes before a transport stream, more than the demuxer's resync
    // reaches: FFmpeg reads it whole after one warning (it was refused with
    // an internal assertion).
    {"TsBehind200KBOfZeros",
     [](const QString& folder) {
         return WriteDamaged(folder, "zeros200k_ts.ts",
                             QByteArray(200000, '\0') + ReadBytes(ShortMpegTs()));
     },
     4.0, 0, false, ""},
    // A 300 KB cover picture in an ID3 tag before a TS or a PS: the probes
    // look past the tag (they saw only the tag, and guessed MP3).
    {"TsBehindALargeId3Tag",
     [](const QString& folder) {
         return WriteDamaged(folder, "tagged.ts", Id3CoverTag(300000) + ReadBytes(ShortMpegTs()));
     },
     4.0, 0, false, ""},
    {"PsBehindALargeId3Tag",
     [](const QString& folder) {
         return WriteDamaged(folder, "tagged.mpg",
                             Id3CoverTag(300000) + ThreeSecondsProgramStream());
     },
     3.0, 0, false, ""},
    // A plain track of four cover pictures that outlasts the film: the film
    // is whole, and its length is the film's, not the covers'.
    {"CoverTrackLongerThanTheFilm",
     [](const QString& folder) {
         const QString film = FfmpegFixture(
             "damage_cover_track.mkv",
             {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
              "sine=f=440:r=48000:duration=3", "-f", "lavfi", "-i",
              "testsrc=size=1280x720:rate=1:duration=4", "-map", "0", "-map", "1", "-map", "2",
              "-c:v:0", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:v:1",
              "mjpeg", "-c:a", "aac"});
         return film.isEmpty() ? QString() : CopyInto(film, folder, QStringLiteral("cover.mkv"));
     },
     3.0, 0, false, ""},
    // A video chunk offset past the end: FFmpeg's own demuxer stops there.
    // The disc is made of what was read, and the job says so.
    {"Mp4StcoEntryPastTheEnd",
     [](const QString& folder) {
         const QByteArray mp4 = ThreeSeconds(
             "damage_source.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
         return WriteDamaged(folder, "stco.mp4", Mp4StcoEntry(mp4, 30, 0x7FFFFF00));
     },
     0, 0, true, ""},
    // An audio pack behind the last cell stretched the title by 0.6 s.
    {"DvdPackBehindTheLastCell",
     [](const QString& folder) {
         return DvdWithPackAfterLastCell(TwoVobDisc(), folder + QStringLiteral("/VIDEO_TS"));
     },
     0, 4.7, false, ""},
    // Damaged AC-3 frames went to the disc as they were.
    {"DvdDamagedAc3Frames",
     [](const QString& folder) {
         const QString copy = folder + QStringLiteral("/VIDEO_TS");
         EXPECT_TRUE(CopyFolder(TwoVobDisc(), copy));
         const QString vob = copy + QStringLiteral("/VTS_01_1.VOB");
         QByteArray bytes = ReadBytes(vob);
         EXPECT_GT(DamagePrivateStreamPayloads(bytes, 0x80, 5), 4);
         EXPECT_TRUE(WriteBytes(vob, bytes));
         return copy + QStringLiteral("/VTS_01_0.IFO");
     },
     0, 0, false, "damaged AC-3/DTS frames of the sources were replaced by silence"},
};

INSTANTIATE_TEST_SUITE_P(Disc, DamagedSources, ::testing::ValuesIn(kDamagedSources),
                         [](const auto& info) { return std::string(info.param.name); });

// --- damaged DVD folders ------------------------------------------------------

// A DVD folder with one file damaged (the committed reproducers: 1 s of
// 352x288 PAL, authored by dvdauthor), or both copies of a title set's
// IFO: a whole BUP stands in for its IFO, as players read it, and the
// disc is the title's one second; else the refusal names what is damaged.
// Each was refused before by another name: "is a folder, not a file", "no
// format recognised", or (the VOBU address map read from the PGC table,
// which made the title 16 minutes long) a bit rate below the quality mark.
struct DamagedDvd {
    const char* name;
    std::function<QString(const QString& folder)> make;  // the source handed over
    const char* refusal;                                 // empty: the disc plays the title's second
};

QString Repro(const char* name)
{
    return DataDir() + QStringLiteral("/repro/") + QLatin1String(name);
}

// A copy of a reproducer's VIDEO_TS whose title set IFO and BUP both get damage().
QString BothCopies(const QString& folder, const char* repro,
                   const std::function<void(QByteArray&)>& damage)
{
    const QString copy = folder + QStringLiteral("/VIDEO_TS");
    EXPECT_TRUE(CopyFolder(Repro(repro) + QStringLiteral("/VIDEO_TS"), copy));
    for (const char* name : {"/VTS_01_0.IFO", "/VTS_01_0.BUP"}) {
        QByteArray bytes = ReadBytes(copy + QLatin1String(name));
        damage(bytes);
        EXPECT_TRUE(WriteBytes(copy + QLatin1String(name), bytes));
    }
    return folder;
}

void SetSectorField(QByteArray& ifo, int offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        ifo[offset + i] = char(value >> (24 - 8 * i));
}

TEST(DiscFaults, DamagedDvdFoldersPlayFromTheirBackupOrNameTheDamage)
{
    const DamagedDvd cases[] = {
        {"manager IFO cut short", [](const QString&) { return Repro("dvd-manager-ifo-cut-short"); },
         ""},
        {"title set IFO cut short",
         [](const QString&) { return Repro("dvd-titleset-ifo-cut-short"); }, ""},
        {"IFO linked to itself", [](const QString&) { return Repro("dvd-ifo-linked-to-itself"); },
         ""},
        {"IFO linked to itself, given by name",
         [](const QString&) {
             return Repro("dvd-ifo-linked-to-itself") + QStringLiteral("/VIDEO_TS/VTS_01_0.IFO");
         },
         ""},
        {"cell table past the end",
         [](const QString&) { return Repro("dvd-cell-table-past-the-end"); }, ""},
        {"PGC table past the end",
         [](const QString&) { return Repro("dvd-pgc-table-past-the-end"); }, ""},
        {"VOBU address map at sector 2",
         [](const QString&) { return Repro("dvd-vobu-map-at-sector-2"); }, ""},
        {"IFO and BUP cut short",
         [](const QString& folder) {
             return BothCopies(folder, "dvd-titleset-ifo-cut-short",
                               [](QByteArray& b) { b.truncate(1000); });
         },
         "VTS_01_0.IFO: it is cut short (1000 bytes of at least 2048); VTS_01_0.BUP: it is cut "
         "short (1000 bytes of at least 2048)"},
        {"VOBU address map at sector 2 in both",
         [](const QString& folder) {
             return BothCopies(folder, "dvd-vobu-map-at-sector-2",
                               [](QByteArray& b) { SetSectorField(b, 0xE4, 2); });
         },
         "VTS_01_0.IFO: its VOBU address map is damaged (2047 VOBUs in a set of 47 sectors); "
         "VTS_01_0.BUP: its VOBU address map is damaged"},
        {"title set VOB empty",
         [](const QString& folder) {
             const QString copy = folder + QStringLiteral("/VIDEO_TS");
             EXPECT_TRUE(CopyFolder(Repro("dvd-titleset-ifo-cut-short") + QStringLiteral("/VIDEO_TS"),
                                    copy));
             EXPECT_TRUE(WriteBytes(copy + QStringLiteral("/VTS_01_1.VOB"), QByteArray()));
             return folder;
         },
         "VTS_01_1.VOB: the title set's VOB files hold no data"},
        // The menu VOB holds no title's pictures.
        {"title set VOB empty beside a menu VOB",
         [](const QString& folder) {
             const QString copy = folder + QStringLiteral("/VIDEO_TS");
             EXPECT_TRUE(CopyFolder(
                 Repro("dvd-titleset-ifo-cut-short") + QStringLiteral("/VIDEO_TS"), copy));
             const QByteArray title = ReadBytes(copy + QStringLiteral("/VTS_01_1.VOB"));
             EXPECT_FALSE(title.isEmpty());
             EXPECT_TRUE(WriteBytes(copy + QStringLiteral("/VTS_01_0.VOB"), title));
             EXPECT_TRUE(WriteBytes(copy + QStringLiteral("/VTS_01_1.VOB"), QByteArray()));
             return folder;
         },
         "VTS_01_1.VOB: the title set's VOB files hold no data"},
        {"VIDEO_TS linked to its folder",
         [](const QString& folder) {
             EXPECT_TRUE(QDir().mkpath(folder) &&
                         QFile::link(QStringLiteral("."), folder + QStringLiteral("/VIDEO_TS")));
             return folder;
         },
         "/VIDEO_TS\" is a link to the folder holding it"},
    };
    for (const DamagedDvd& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString source = c.make(dir.filePath(QStringLiteral("dvd")));
        const DiscRun run =
            ConvertDisc({"--no-menu", source}, dir.filePath(QStringLiteral("disc")));
        if (*c.refusal) {
            EXPECT_FALSE(run.prepared);
            EXPECT_TRUE(
                run.prepareError.startsWith(QStringLiteral("Cannot open \"%1\": ").arg(source)) &&
                run.prepareError.contains(QLatin1String(c.refusal)))
                << run.prepareError.toStdString();
            continue;
        }
        ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
        ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
        const std::vector<LsdvdTitle> titles = RunLsdvd(run.folder);
        ASSERT_EQ(titles.size(), 1u);
        EXPECT_NEAR(titles[0].length, 1.0, 0.2);
    }
}

// --- faults while the job runs ---------------------------------------------

struct RunningFault {
    const char* name;
    // Done on the worker thread once the first title's output is open.
    std::function<void(ConvertSession&, const QString& source)> strike;
    // Whether the job must fail (else it may also finish with a good disc).
    bool mustFail;
    const char* message;  // part of an error line, empty: any
    // The job is stopped: it ends without a disc and without a line of its
    // own blaming the source or itself (the stop is its caller's to say).
    bool stopped = false;
};

// Test names in listings, not the parameter's bytes.
void PrintTo(const RunningFault& c, std::ostream* os)
{
    *os << c.name;
}

class RunningFaults : public ::testing::TestWithParam<RunningFault> {};

TEST_P(RunningFaults, EndTheJobCleanly)
{
    const RunningFault& c = GetParam();
    QTemporaryDir dir;
    const QString source = CopyInto(ShortMpegTs(), dir.path(), QStringLiteral("source.ts"));
    std::atomic<bool> struck{false};
    const DiscRun run =
        ConvertDisc({"--no-menu", source}, dir.path() + QStringLiteral("/disc"),
                    [&](ConvertSession& s) {
                        s.OnTitleOutputOpen = [&, session = &s] {
                            if (!struck.exchange(true))
                                c.strike(*session, source);
                        };
                    });
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    EXPECT_TRUE(struck.load());
    if (c.mustFail) {
        EXPECT_FALSE(run.ok);
    }
    if (c.stopped) {
        EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join('\n').toStdString();
        EXPECT_TRUE(run.warnings.isEmpty()) << run.warnings.join('\n').toStdString();
        EXPECT_FALSE(DiscWritten(run.folder));
        return;
    }
    if (!run.ok && *c.message) {
        EXPECT_TRUE(run.errors.join('\n').contains(QLatin1String(c.message)))
            << run.errors.join('\n').toStdString();
    }
    ExpectHonestEnd(run, 0);
}

const RunningFault kRunningFaults[] = {
    {"SourceDeleted",
     [](ConvertSession&, const QString& source) { EXPECT_TRUE(QFile::remove(source)); }, false,
     ""},
    {"SourceCutShort",
     [](ConvertSession&, const QString& source) {
         QFile f(source);
         EXPECT_TRUE(f.resize(f.size() / 3));
     },
     false, ""},
    {"OutputDiskFull",
     [](ConvertSession& s, const QString&) {
         // Every later write of the title's VOB goes to /dev/full and fails
         // with ENOSPC inside our file stream, as on a full disk.
         TFileCluster& out = s.Driver().OutputCluster();
         ASSERT_GT(out.Count(), 0);
         TWFileStream* stream = out.Atoms(0).Stream();
         ASSERT_NE(stream, nullptr);
         const int full = open("/dev/full", O_WRONLY);
         ASSERT_GE(full, 0);
         ASSERT_GE(dup2(full, stream->Handle()), 0);
         close(full);
     },
     true, "No space left on device"},
    // Stopped before the title's first picture is read: its empty title is
    // not the source's fault, nor may its closing trip the multiplexer.
    {"AbortInTheMiddle", [](ConvertSession& s, const QString&) { s.Abort(); }, true, "", true},
};

INSTANTIATE_TEST_SUITE_P(Disc, RunningFaults, ::testing::ValuesIn(kRunningFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The tool as a user runs it: refuses to write over an earlier disc, and an
// interrupt stops the job with a non-zero status.
TEST(DiscTool, RefusesAnEarlierDiscUnlessOverwriting)
{
    QTemporaryDir dir;
    const QString out = dir.path() + QStringLiteral("/disc");
    ASSERT_TRUE(QDir().mkpath(out + QStringLiteral("/VIDEO_TS")));
    QFile old(out + QStringLiteral("/VIDEO_TS/VTS_03_1.VOB"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    const ToolResult refused =
        RunTool(QStringLiteral(KF_CONVERT_TOOL), {"--no-menu", "--out", out, ShortMpegTs()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("--overwrite")) << refused.err.toStdString();
    EXPECT_TRUE(old.exists());

    const ToolResult usage = RunTool(QStringLiteral(KF_CONVERT_TOOL), {"--no-menu", ShortMpegTs()});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_TRUE(usage.err.contains("--out is missing")) << usage.err.toStdString();

    // With --overwrite the earlier disc's files go once the new disc is complete.
    const ToolResult replaced = RunTool(QStringLiteral(KF_CONVERT_TOOL),
                                        {"--no-menu", "--overwrite", "--out", out, ShortMpegTs()});
    EXPECT_FALSE(old.exists());
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err.toStdString();
    EXPECT_TRUE(replaced.out.contains("Title 1: title set 1")) << replaced.out.toStdString();
}

// A folder that holds no DVD is named for what it is.
TEST(DiscTool, PlainFolderIsNoSource)
{
    QTemporaryDir dir;
    const ToolResult plain = RunTool(QStringLiteral(KF_CONVERT_TOOL),
                                     {"--no-menu", "--out", dir.path() + "/disc", dir.path()});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_TRUE(plain.err.contains(QStringLiteral("Source \"%1\" is a folder, not a file")
                                       .arg(dir.path())
                                       .toUtf8()))
        << plain.err.toStdString();
}

// A DVD is a source on both roads in each form a user hands it over: the
// folder holding VIDEO_TS, the VIDEO_TS folder, its VIDEO_TS.IFO. Each
// makes the same title (the window refused the folders as "Unknown file
// format").
struct DvdForm {
    const char* name;
    QString (*given)();
};
const DvdForm kDvdForms[] = {
    {"FolderHoldingVideoTs", [] { return QFileInfo(TwoVobDisc()).absolutePath(); }},
    {"VideoTsFolder", [] { return TwoVobDisc(); }},
    {"ManagerIfo", [] { return TwoVobDisc() + QStringLiteral("/VIDEO_TS.IFO"); }},
};
void PrintTo(const DvdForm& f, std::ostream* os)
{
    *os << f.name;
}

class DvdSources : public ::testing::TestWithParam<std::tuple<DvdForm, Road>> {};

TEST_P(DvdSources, EachFormGivesTheDiscsTitleSet)
{
    const auto& [form, road] = GetParam();
    ASSERT_FALSE(TwoVobDisc().isEmpty());
    QTemporaryDir dir;
    const DiscRun run = ConvertDiscAsProgram(road, {"--no-menu", "--pal", form.given()},
                                             dir.path() + QStringLiteral("/disc"), {});
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.errors.join('\n').toStdString();
    const std::vector<LsdvdTitle> titles = RunLsdvd(run.folder);
    ASSERT_EQ(titles.size(), 1u);
    // The title set's 4 s: two VOBs of 2 s.
    EXPECT_NEAR(titles[0].length, 4.0, 0.2);
}

INSTANTIATE_TEST_SUITE_P(Disc, DvdSources,
                         OnBothRoads(::testing::ValuesIn(kDvdForms)), CaseAndRoadName());

// An earlier disc, with a file of the user's beside it: each VOB, IFO and
// the note, by name, with their bytes.
std::map<QString, QByteArray> MakeEarlierDisc(const QString& out)
{
    const QString videoTs = out + QStringLiteral("/VIDEO_TS");
    EXPECT_TRUE(QDir().mkpath(videoTs));
    std::map<QString, QByteArray> files = {{"VIDEO_TS.IFO", QByteArray(2048, 'i')},
                                           {"VTS_03_1.VOB", QByteArray(4096, 'v')},
                                           {"notes.txt", "kept by the user"}};
    for (const auto& [name, bytes] : files)
        WriteFile(videoTs + QLatin1Char('/') + name, bytes);
    return files;
}

void ExpectEarlierDisc(const QString& out, const std::map<QString, QByteArray>& files)
{
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(ReadFile(out + QStringLiteral("/VIDEO_TS/") + name), bytes) << name.toStdString();
    EXPECT_EQ(ExistingDiscFiles(out).size(), qsizetype(files.size()));
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"VIDEO_TS"}));
}

// A signal that comes while kf_convert starts (loading its libraries,
// reading the sources) ends it as one during the job does: status 130,
// nothing of the new disc, the earlier disc as it was. The signal is held
// pending from before the program's first instruction (blocked across the
// exec), so it is there however fast or slow the start is: a handler set
// only after the set-up would let it through to its default action, or,
// with the signal blocked, never see it and write the disc.
TEST(DiscTool, ASignalWhileStartingAbortsTheRun)
{
    for (const bool earlierDisc : {false, true}) {
        SCOPED_TRACE(earlierDisc ? "an earlier disc" : "no earlier disc");
        QTemporaryDir dir;
        const QString out = dir.path() + QStringLiteral("/disc");
        std::map<QString, QByteArray> earlier;
        if (earlierDisc)
            earlier = MakeEarlierDisc(out);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setChildProcessModifier([] {
            sigset_t term;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            sigprocmask(SIG_BLOCK, &term, nullptr);
        });
        p.start(QStringLiteral(KF_CONVERT_TOOL),
                {"--no-menu", "--overwrite", "--out", out, ShortMpegTs()});
        ASSERT_TRUE(p.waitForStarted());
        ASSERT_EQ(kill(pid_t(p.processId()), SIGTERM), 0);
        ASSERT_TRUE(p.waitForFinished(120000));
        const QByteArray seen = p.readAll();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << seen.toStdString();
        EXPECT_EQ(p.exitCode(), kExitAborted) << seen.toStdString();
        EXPECT_TRUE(seen.contains("conversion aborted")) << seen.toStdString();
        if (earlierDisc)
            ExpectEarlierDisc(out, earlier);
        else
            EXPECT_FALSE(QFileInfo::exists(out)) << seen.toStdString();
    }
}

// Files joined in a title that do not give the same streams: the refusal
// names the file and the stream it lacks (it named a merger the tool does
// not have, and neither).
TEST(DiscTool, AJoinWithoutTheSameStreamsNamesTheFileAndStream)
{
    const auto clip = [](const char* name, int sounds) {
        QStringList args{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1"};
        for (int i = 0; i < sounds; ++i)
            args << "-f" << "lavfi" << "-i" << "sine=frequency=440:sample_rate=48000:duration=1";
        for (int i = 0; i <= sounds; ++i)
            args << "-map" << QString::number(i);
        args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p"
             << "-c:a" << "aac";
        return FfmpegFixture(QLatin1String(name), args);
    };
    const QString one = clip("join_one_sound.mp4", 1);
    const QString none = clip("join_no_sound.mp4", 0);
    const QString two = clip("join_two_sounds.mp4", 2);
    ASSERT_FALSE(one.isEmpty() || none.isEmpty() || two.isEmpty());
    struct Join {
        const char* name;
        QStringList parts;
        QString lacking;  // the file named
        int stream;       // the audio stream it lacks
    } joins[] = {
        {"the second file without sound", {one, none}, none, 1},
        {"the first file with one sound track of two", {one, two}, one, 2},
    };
    for (const Join& j : joins) {
        SCOPED_TRACE(j.name);
        QTemporaryDir dir;
        const QString out = dir.path() + QStringLiteral("/disc");
        const ToolResult r = RunTool(QStringLiteral(KF_CONVERT_TOOL),
                                     QStringList{"--no-menu", "--out", out, "--title"} + j.parts);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        const QString expected = QStringLiteral("kf_convert: Title 1: \"%1\" has no stream for "
                                                "the title's audio stream %2; the files joined in "
                                                "a title need the same streams.")
                                     .arg(j.lacking)
                                     .arg(j.stream);
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(expected)) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("merger")) << r.err.toStdString();
        EXPECT_FALSE(DiscWritten(out));
    }
}

// A run started with the hang-up ignored (nohup) outlives the terminal: the
// hang-up is no abort then, and the disc is made.
TEST(DiscTool, AnIgnoredHangUpLeavesTheRunGoing)
{
    QTemporaryDir dir;
    const QString out = dir.path() + QStringLiteral("/disc");
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    p.start(QStringLiteral(KF_CONVERT_TOOL), {"--no-menu", "--out", out, ShortMpegTs()});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray seen;
    while (!seen.contains("Converting") && p.state() == QProcess::Running) {
        p.waitForReadyRead(1000);
        seen += p.readAll();
    }
    kill(pid_t(p.processId()), SIGHUP);
    ASSERT_TRUE(p.waitForFinished(120000));
    seen += p.readAll();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << seen.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << seen.toStdString();
    EXPECT_TRUE(DiscWritten(out)) << seen.toStdString();
}

// Scripts FFmpeg's demuxer accepts but that hold no event: refused when
// added, before the earlier disc is touched.
TEST(DiscTool, EmptyScriptsAreRefusedAndTheEarlierDiscStays)
{
    const std::pair<const char*, QByteArray> scripts[] = {
        {"no_events.ass",
         "[Script Info]\nScriptType: v4.00+\nPlayResX: 720\nPlayResY: 576\n\n"
         "[V4+ Styles]\nFormat: Name, Fontname, Fontsize\nStyle: Default,Arial,20\n"},
        {"format_without_commas.ass",
         "[Script Info]\nScriptType: v4.00+\nPlayResX: 720\nPlayResY: 576\n\n"
         "[V4+ Styles]\nFormat: Name, Fontname, Fontsize\nStyle: Default,Arial,20\n\n"
         "[Events]\nFormat: Layer Start End Style Text\n"
         "Dialogue: 0,0:00:00.00,0:00:01.00,Default,Hello\n"},
        {"cut_after_header.ssa",
         "[Script Info]\nScriptType: v4.00\nPlayResX: 720\nPlayResY: 576\nTitle: cut\n"},
    };
    for (const auto& [name, text] : scripts) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QString out = dir.path() + QStringLiteral("/disc");
        const auto earlier = MakeEarlierDisc(out);
        const QString script = dir.path() + QLatin1Char('/') + QLatin1String(name);
        WriteFile(script, text);
        const ToolResult r = RunTool(QStringLiteral(KF_CONVERT_TOOL),
                                     {"--no-menu", "--overwrite", "--subtitle", script, "--out",
                                      out, ShortMpegTs()});
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("no subtitle events in \"%1\"").arg(script).toUtf8()))
            << r.err.toStdString();
        ExpectEarlierDisc(out, earlier);
    }
}

// A job that fails after it started leaves the earlier disc as it was; one
// that succeeds replaces the disc and keeps the user's file.
TEST(DiscTool, OverwriteKeepsTheEarlierDiscUntilTheNewOneIsComplete)
{
    QTemporaryDir dir;
    const QString out = dir.path() + QStringLiteral("/disc");
    const auto earlier = MakeEarlierDisc(out);
    const DiscRun aborted =
        ConvertDisc({"--no-menu", "--overwrite", ShortMpegTs()}, out, [](ConvertSession& s) {
            s.OnTitleOutputOpen = [session = &s] { session->Abort(); };
        });
    ASSERT_TRUE(aborted.prepared) << aborted.prepareError.toStdString();
    EXPECT_FALSE(aborted.ok);
    ExpectEarlierDisc(out, earlier);

    const DiscRun replaced = ConvertDisc({"--no-menu", "--overwrite", ShortMpegTs()}, out);
    ASSERT_TRUE(replaced.ok) << replaced.errors.join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/VIDEO_TS/VTS_03_1.VOB")));
    EXPECT_EQ(ReadFile(out + QStringLiteral("/VIDEO_TS/notes.txt")), earlier.at("notes.txt"));
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"AUDIO_TS", "VIDEO_TS"}));
    ExpectedTitle t;
    t.seconds = 4;
    t.audioFormats = {"*"};
    ExpectDiscPlays(out, {t});
}

// A disc written from a source read short: written, and said so by exit status 3.
TEST(DiscTool, DamagedSourceExitsThree)
{
    QTemporaryDir dir;
    const auto* stco = std::find_if(std::begin(kDamagedSources), std::end(kDamagedSources),
                                    [](const DamagedSource& c) {
                                        return QByteArray(c.name) == "Mp4StcoEntryPastTheEnd";
                                    });
    const QString source = stco->make(dir.path());
    const ToolResult r = RunTool(QStringLiteral(KF_CONVERT_TOOL),
                                 {"--no-menu", "--out", dir.path() + QStringLiteral("/disc"), source});
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("disc written from damaged sources")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("stco.mp4\" lasts 00:03")) << r.err.toStdString();
    EXPECT_TRUE(DiscWritten(dir.path() + QStringLiteral("/disc")));
}

// A title whose only sound stream ends up without sound (every MP2 frame of
// its source damaged) is a disc written from a damaged source on both
// roads: exit status 3, the stream named.
TEST(DiscTool, ATitleLeftWithoutItsSoundExitsThree)
{
    const QString source = FfmpegFixture(
        QStringLiteral("sound_all_damaged.mkv"),
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-preset",
         "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "mp2", "-bsf:a", "noise=amount=1"});
    ASSERT_FALSE(source.isEmpty());
    for (const Road road : {Road::Convert, Road::Window}) {
        SCOPED_TRACE(RoadName(road));
        QTemporaryDir dir;
        const DiscRun run = ConvertDiscAsProgram(road, {"--no-menu", "--pal", source},
                                                 dir.path() + QStringLiteral("/disc"), {});
        ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
        EXPECT_EQ(run.exitCode, 3) << run.errors.join('\n').toStdString();
        EXPECT_TRUE(run.errors.join('\n').contains("Title 1 has no sound in its audio stream 1"))
            << run.errors.join('\n').toStdString();
        EXPECT_TRUE(DiscWritten(run.folder));
    }
}

// 45 MiB, the smallest target the tool takes, keeps 30 MiB back for the
// disc; twenty minutes of audio spend the rest, which leaves the video
// nothing: refused before anything is coded.
TEST(DiscTool, AProjectLeavingNoVideoBudgetIsRefused)
{
    QTemporaryDir dir;
    const QString clip = FfmpegFixture(
        QStringLiteral("budget_20min.mp4"),
        {"-f", "lavfi", "-i", "color=c=gray:size=160x120:rate=1:duration=1200", "-f", "lavfi",
         "-i", "sine=frequency=440:sample_rate=48000:duration=1200", "-c:v", "libx264", "-preset",
         "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "32k", "-ac", "2"});
    ASSERT_FALSE(clip.isEmpty());
    const QString out = dir.path() + QStringLiteral("/disc");
    const ToolResult r =
        RunTool(QStringLiteral(KF_CONVERT_TOOL), {"--no-menu", "--size", "45", "--out", out, clip});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Project too big to fit on the target size. Remove some video "
                               "titles or increase the target size."))
        << r.err.toStdString();
    EXPECT_FALSE(DiscWritten(out));
}

TEST(DiscTool, InterruptAbortsWithNonZeroStatus)
{
    QTemporaryDir dir;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(KF_CONVERT_TOOL),
            {"--no-menu", "--out", dir.path() + QStringLiteral("/disc"), MinuteClip()});
    ASSERT_TRUE(p.waitForStarted());
    // Interrupt once the job reports progress (a plain line: no terminal).
    QByteArray seen;
    while (!seen.contains("fps") && p.state() == QProcess::Running) {
        p.waitForReadyRead(1000);
        seen += p.readAll();
    }
    ASSERT_TRUE(seen.contains("fps")) << seen.toStdString();
    kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(120000));
    seen += p.readAll();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 130) << seen.toStdString();
    EXPECT_TRUE(seen.contains("conversion aborted")) << seen.toStdString();
    EXPECT_FALSE(DiscWritten(dir.path() + QStringLiteral("/disc")));
}

// An abort in the middle of a title, by a signal to kf_convert or to the
// window's unattended run (whose Cancel ends the job the same way): the
// program exits 130 and nothing of the new disc stays, neither its partial
// VOBs nor its menu snapshots nor the folders it made; an earlier disc it
// was to replace stays as it was.
struct AbortCase {
    const char* name;
    int signal;
    bool earlierDisc;
};

void PrintTo(const AbortCase& c, std::ostream* os)
{
    *os << c.name;
}

// Everything under folder, relative to it; folders end in a slash.
QStringList Tree(const QString& folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        names << QDir(folder).relativeFilePath(it.filePath()) +
                     (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    names.sort();
    return names;
}

// True once folder holds a title VOB with pictures in it and a menu snapshot.
bool WritingTitleAndSnapshots(const QString& folder)
{
    bool vob = false, snapshot = false;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        vob |= it.fileName() == QLatin1String("VTS_01_1.VOB") && it.fileInfo().size() > 0;
        snapshot |= it.fileInfo().dir().dirName() == QLatin1String("MENU_SNAPS");
    }
    return vob && snapshot;
}

class AbortedJob : public ::testing::TestWithParam<std::tuple<AbortCase, Road>> {};

TEST_P(AbortedJob, LeavesNothingOfTheNewDisc)
{
    const auto& [c, road] = GetParam();
    QTemporaryDir dir;
    const QString out = dir.path() + QStringLiteral("/disc");
    std::map<QString, QByteArray> earlier;
    if (c.earlierDisc)
        earlier = MakeEarlierDisc(out);
    bool written = false;
    QStringList seen;
    const DiscRun run = ConvertDiscAsProgram(
        road, {"--pal", "--overwrite", "--chapters-every", "10", MinuteClip()}, out,
        [&](QProcess& program, const QString& disc) {
            QElapsedTimer waited;
            waited.start();
            while (!written && program.state() == QProcess::Running && waited.elapsed() < 120000) {
                program.waitForFinished(20);
                written = WritingTitleAndSnapshots(disc);
            }
            seen = Tree(disc);
            kill(pid_t(program.processId()), c.signal);
        });
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(written) << "the job was stopped before it wrote its title: "
                         << seen.join(' ').toStdString();
    EXPECT_EQ(run.exitCode, kExitAborted) << run.errors.join('\n').toStdString();
    if (c.earlierDisc)
        ExpectEarlierDisc(out, earlier);
    else
        EXPECT_FALSE(QFileInfo::exists(out)) << Tree(out).join(' ').toStdString();
}

const AbortCase kAbortCases[] = {
    {"TermWritingANewDisc", SIGTERM, false},
    {"InterruptReplacingADisc", SIGINT, true},
    // The hang-up of a closed terminal or an ended session.
    {"HangUpWritingANewDisc", SIGHUP, false},
    {"HangUpReplacingADisc", SIGHUP, true},
};
INSTANTIATE_TEST_SUITE_P(Disc, AbortedJob,
                         OnBothRoads(::testing::ValuesIn(kAbortCases)), CaseAndRoadName());

}  // namespace
}  // namespace kf::test
