// Adding a probed source to a titleset with the settings' defaults, as the
// window and kf_convert both do: PAL or NTSC by the frame rate ffprobe
// reads, the screen by the display aspect, forced and constant settings,
// menu labels, audio compression, automatic chapters, companion subtitles
// and the default streams.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "adding_sources_support.h"
#include "app/core/adding_sources.h"
#include "foundation/codec_ids.h"
#include "input/subtitles/subtitle_file.h"
#include "model/titlesets.h"

using namespace kf;
using namespace kf::test;

namespace {

std::vector<QString> Warnings;
const TStepLog kLog = [](TSender, TSeverity s, const QString& f, std::span<const TFormatArg> a) {
    if (s == EVT_WARNING)
        Warnings.push_back(SafeFormat(f, a));
};

Tinput_file* Attach(Tinput_titleset& ts, const QString& path, const TSourceDefaults& d, int pos = 0)
{
    const auto probe = Probe(path);
    return AttachInputFile(ts, *probe, 0, pos, d, kLog);
}

// ffprobe's r_frame_rate of the first video stream, as a number.
double FfprobeRate(const QString& path)
{
    const ToolResult r =
        RunTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=r_frame_rate", "-of", "csv=p=0", path});
    const QStringList parts = QString::fromLatin1(r.out).trimmed().split('/');
    return parts.size() == 2 && parts[1].toDouble() > 0 ? parts[0].toDouble() / parts[1].toDouble()
                                                        : 0;
}

}  // namespace

TEST(AttachSource, StandardByFrameRateAndScreenByAspect)
{
    struct Case {
        const char* rate;
        const char* size;
        bool pal;
        bool wide;
    } cases[] = {
        {"25", "320x240", true, false},          {"24000/1001", "320x240", false, false},
        {"30000/1001", "320x180", false, true},  {"50", "360x240", true, false},
        {"60000/1001", "320x240", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const QString clip =
            Clip(QStringLiteral("attach_%1_%2.mkv").arg(c.rate).arg(c.size).replace('/', '_'),
                 c.rate, c.size);
        const double r = FfprobeRate(clip);
        EXPECT_EQ((r > 24.1 && r < 27.485) || (r > 48.2 && r < 54.97), c.pal) << r;
        Tinput_titlesets project;
        Tinput_titleset* ts = project.AddTitleset();
        TSourceDefaults d;
        Attach(*ts, clip, d);
        EXPECT_EQ(ts->IsPal(), c.pal);
        EXPECT_EQ(ts->IsWide(), c.wide);
        EXPECT_EQ(ts->output().video().Count(), 1);
        EXPECT_EQ(ts->GetOutputResolution(), ORM_FULL_D1);
    }
}

TEST(AttachSource, ForcedAndConstantSettings)
{
    const QString pal = Clip("attach_25_320x240.mkv", "25");
    const QString ntscWide = Clip("attach_30000_1001_320x180.mkv", "30000/1001", "320x180");
    struct Case {
        const char* name;
        e_video_standard standard;
        bool constantStandard;
        e_tv_screen screen;
        bool constantScreen;
        bool secondPal, secondWide;
    } cases[] = {
        {"automatic, each its own", vs_automatic, false, tvs_automatic, false, false, true},
        {"constant: the first title's", vs_automatic, true, tvs_automatic, true, true, false},
        {"forced NTSC and 4:3", vs_forcentsc, false, tvs_forcefull, false, false, false},
        {"forced PAL and 16:9", vs_forcepal, false, tvs_forcewide, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSourceDefaults d;
        d.TvFmt_Video_Standard = c.standard;
        d.TvFmt_Constant_video_Standard = c.constantStandard;
        d.TvFmt_TV_Screen = c.screen;
        d.TvFmt_Constant_TV_Screen = c.constantScreen;
        Tinput_titlesets project;
        Attach(*project.AddTitleset(), pal, d);
        Tinput_titleset* second = project.AddTitleset();
        Attach(*second, ntscWide, d);
        EXPECT_EQ(second->IsPal(), c.secondPal);
        EXPECT_EQ(second->IsWide(), c.secondWide);
    }
}

TEST(AttachSource, MenuLabelCompressorAndChapters)
{
    QTemporaryDir dir;
    const QString clip = Clip("attach_25_320x240.mkv", "25");
    struct LabelCase {
        QString path;
        const char* label;
    } labels[] = {
        {Place(clip, dir.filePath("plain"), "My holiday.mkv"), "My holiday"},
        {Place(clip, dir.filePath("Summer"), "VTS_01_1.VOB"), "Summer"},
        {Place(clip, dir.filePath("Trip/VIDEO_TS"), "VTS_01_1.VOB"), "Trip"},
        {Place(clip, dir.filePath("Trip/video_ts"), "VTS_01_1.VOB"), "video_ts"},
    };
    for (const LabelCase& c : labels) {
        Tinput_titlesets project;
        Tinput_titleset* ts = project.AddTitleset();
        Attach(*ts, c.path, TSourceDefaults());
        EXPECT_EQ(ts->title_menu().text_label(), c.label) << c.path.toStdString();
    }
    EXPECT_EQ(TitleLabelFromFile("/VTS_01_1.VOB"), "DVD Titleset");

    // Audio compression: on for MP2, never for AC-3 or DTS; the gain in tenths.
    const QString three = FfmpegFixture(
        "attach_three_audio.mkv", {"-f",     "lavfi", "-i",      "testsrc2=size=320x240:rate=25",
                                   "-f",     "lavfi", "-i",      "sine=r=48000",
                                   "-t",     "1",     "-map",    "0",
                                   "-map",   "1",     "-map",    "1",
                                   "-map",   "1",     "-c:v",    "mpeg4",
                                   "-c:a:0", "mp2",   "-c:a:1",  "ac3",
                                   "-c:a:2", "dca",   "-strict", "-2"});
    TSourceDefaults d;
    d.Aud_Compressor = true;
    d.Aud_Compressor_MaxGain = 6;
    Tinput_titlesets project;
    Tinput_file* f = Attach(*project.AddTitleset(), three, d);
    std::map<uint32_t, bool> compressed;
    for (int i = 0; i < f->streams().Count(); ++i) {
        const Tinput_stream* s = f->streams().GetItem(i);
        if (s->GetStreamType() == kStreamKindAudio) {
            compressed[s->st_codec_id] = s->compress_audio;
            EXPECT_EQ(s->compress_audio_maxgain, 60);
        }
    }
    EXPECT_EQ(compressed, (std::map<uint32_t, bool>{
                              {CODEC_ID_MP2, true}, {CODEC_ID_AC3, false}, {CODEC_ID_DTS, false}}));

    // Automatic chapters: at each multiple of the period inside the title
    // that leaves the last chapter a quarter second at least (one at 1.2 s
    // of 1.21 s would be a picture), hence lengths that are and are not
    // multiples of it. The titles last 10 ms longer than their pictures: the
    // audio runs on.
    const QString longer = Clip("attach_25_1200ms.mkv", "25", "320x240", {"-t", "1.2"});
    struct ChapterCase {
        const char* name;
        bool autoInsert;
        int64_t periodMs;
        bool skipSmall;
        int chapters;
        bool warned;
        bool longer = false;  // the 1.2 s clip, else the 1 s one
    } chapterCases[] = {
        {"off", false, 250, false, 1, false},
        {"short titleset", true, 250, true, 1, false},
        {"every 300 ms", true, 300, false, 3, false},
        {"1.01 s every 101 ms: none in the last quarter second", true, 101, false, 8, false},
        {"1.21 s every 242 ms: none in the last quarter second", true, 242, false, 4, false, true},
        {"1.21 s every 605 ms: none at the very end", true, 605, false, 2, false, true},
        {"1.21 s every 400 ms: none 10 ms before the end", true, 400, false, 3, false, true},
        {"capped at 99", true, 1, false, 99, true},
    };
    for (const ChapterCase& c : chapterCases) {
        SCOPED_TRACE(c.name);
        Warnings.clear();
        TSourceDefaults cd;
        cd.Chap_AutoInsertChapter = c.autoInsert;
        cd.Chap_Duration_Ms = c.periodMs;
        cd.Chap_dont_insert_in_small_segments = c.skipSmall;
        Tinput_titlesets p;
        Tinput_titleset* ts = p.AddTitleset();
        Attach(*ts, c.longer ? longer : clip, cd);
        EXPECT_EQ(ts->FileSet().GetTotalDuration(), c.longer ? 1210000 : 1010000);
        EXPECT_EQ(ts->Chapters().Count(), c.chapters);
        EXPECT_EQ(ts->Chapters().max_chapters(), 99);
        EXPECT_EQ(ts->Chapters().chapter_name_format, "Chapter #<c>");
        EXPECT_EQ(Warnings,
                  c.warned ? std::vector<QString>{"761 chapters were asked, one every 00:00.001, "
                                                  "but a title holds 99: the 662 from 00:00.099 "
                                                  "on are left out."}
                           : std::vector<QString>{});
    }
    // Four hours every two minutes: 120 chapters asked, the 21 past the 99th
    // (the last 44 minutes) named. Tiny pictures, one a second, keep it fast.
    {
        const QString fourHours = FfmpegFixture(
            "attach_4h_1fps.mkv", {"-f", "lavfi", "-i", "color=c=gray:size=32x32:rate=1:duration=14400",
                                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        ASSERT_FALSE(fourHours.isEmpty());
        Warnings.clear();
        TSourceDefaults cd;
        cd.Chap_AutoInsertChapter = true;
        cd.Chap_Duration_Ms = 120000;
        Tinput_titlesets p;
        Tinput_titleset* ts = p.AddTitleset();
        Attach(*ts, fourHours, cd);
        EXPECT_EQ(ts->Chapters().Count(), 99);
        EXPECT_EQ(Warnings, std::vector<QString>{"120 chapters were asked, one every 02:00, but a "
                                                 "title holds 99: the 21 from 198:00 on are left "
                                                 "out."});
    }
    // A second segment starts a chapter where the first ends.
    TSourceDefaults off;
    off.Chap_AutoInsertChapter = false;
    Tinput_titlesets p;
    Tinput_titleset* ts = p.AddTitleset();
    Attach(*ts, clip, off);
    const int64_t end = ts->FileSet().GetTotalDuration();
    Attach(*ts, clip, off, 1);
    ASSERT_EQ(ts->Chapters().Count(), 2);
    EXPECT_EQ(ts->Chapters().GetItem(1)->start_pts(), end);
    EXPECT_EQ(ts->img_processings().Count(), 2);
}

TEST(AttachSource, CompanionSubtitlesAndDefaultStreams)
{
    QTemporaryDir dir;
    const QString clip =
        Place(Clip("attach_eng.mkv", "25", "320x240", {"-metadata:s:a:0", "language=eng"}),
              dir.path(), "clip.mkv");
    const QByteArray srt = "1\n00:00:00,100 --> 00:00:00,800\nHello\n";
    ASSERT_TRUE(WriteFile(dir.filePath("clip.srt"), srt));
    ASSERT_TRUE(WriteFile(dir.filePath("Clip.fr.srt"), srt));
    ASSERT_TRUE(WriteFile(dir.filePath("clip.txt"), "notes"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("clip.d"));
    ASSERT_TRUE(WriteFile(dir.filePath("clip.x.srt"), QByteArray("\xff\xfe\x00\x00garbage", 11)));
    ASSERT_TRUE(WriteFile(dir.filePath("other.srt"), srt));

    Warnings.clear();
    TSourceDefaults d;
    d.Aud_default_language = "en";
    d.Stt_default_language = "fr";
    Tinput_titlesets project;
    Tinput_titleset* ts = project.AddTitleset();
    Tinput_file* video = Attach(*ts, clip, d);
    ASSERT_NE(video, nullptr);
    QStringList lanes;
    for (int i = 0; i < ts->FileSet().Count(); ++i) {
        const TBase_av_file* f = ts->FileSet().GetItem(i);
        if (f->av_file_type == AVF_SUBTITLE)
            lanes
                << QStringLiteral("%1@%2").arg(QFileInfo(f->file_name).fileName()).arg(f->Queue_ID);
    }
    lanes.sort();
    EXPECT_EQ(lanes, QStringList({"Clip.fr.srt@1", "clip.srt@2"}));
    EXPECT_EQ(Warnings, std::vector<QString>{"Unknown format for subtitle \"clip.x.srt\""});
    EXPECT_EQ(ts->output().subtitle().Count(), 2);

    // The source's "eng" audio is the default under the setting "en".
    ASSERT_EQ(ts->output().audio().Count(), 1);
    EXPECT_TRUE(ts->output().audio().GetItem(0)->default_stream);

    // A lane that holds video at the position before takes no subtitle.
    const auto sub = CreateSubtitleFile(dir.filePath("other.srt"), "en", nullptr, nullptr);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(AttachSubtitleFile(*ts, *sub, 0, 1, d), nullptr);
    Tinput_file* next = AttachSubtitleFile(*ts, *sub, 1, 1, d);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->File_Cluster().Count(), 1);
}
