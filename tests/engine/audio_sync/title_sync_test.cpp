// Whole titles with a flash frame and a 20 ms beep each second: after the
// conversion, ffmpeg reads our VOB back and every beep must start within
// 60 ms of its flash, however the source's audio was placed or damaged.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cmath>

#include "engine/U_av_convert_50.h"
#include "engine/mux/mux_titleset.h"
#include "engine/title_stage.h"
#include "foundation/U_FileCluster.h"
#include "foundation/ffmpeg_io.h"
#include "input/av_input_file.h"
#include "input/av_titlesets.h"
#include "platform/main_thread_dispatcher.h"
#include "support/beep_onsets.h"
#include "support/fixtures.h"

namespace kf {
namespace {

using test::FfmpegFixture;
using test::RunTool;

const char* kFlashes =
    "color=black:s=320x240:r=25:d=3,format=yuv420p,"
    "geq=lum='if(lt(mod(T\\,1)\\,0.039)\\,235\\,16)':cb=128:cr=128";
// A beep at each whole second of the title; offset: title time of the
// audio's first sample.
QString Beeps(double offset, double seconds)
{
    return QStringLiteral(
               "aevalsrc='if(lt(mod(t+%1\\,1)\\,0.02)\\,0.8*sin(2*PI*1000*t)\\,0)':"
               "s=48000:d=%2")
        .arg(offset)
        .arg(seconds);
}

// Audio starting half a second after the video.
QString LateAudio()
{
    return FfmpegFixture("sync_late.mkv", {"-f", "lavfi", "-i", kFlashes, "-itsoffset", "0.5", "-f",
                                           "lavfi", "-i", Beeps(0.5, 2.5), "-map", "0:v", "-map",
                                           "1:a", "-c:v", "libx264", "-c:a", "aac"});
}

// A transport stream whose MPEG audio loses about 100 ms of packets at 1.4 s:
// the time stamps jump over the hole.
QString CutAudioTs()
{
    return FfmpegFixture("sync_cut.ts",
                         {"-f", "lavfi", "-i", kFlashes, "-f", "lavfi", "-i", Beeps(0, 3), "-af",
                          "asetnsamples=1152,aselect='not(between(t\\,1.4\\,1.5))'", "-c:v",
                          "mpeg2video", "-c:a", "mp2", "-f", "mpegts"});
}

struct Sync {
    std::vector<double> flashes, beeps;
};

// Flash frames (bright pictures) and beep onsets as ffmpeg finds them in the VOB.
Sync ReadSync(const QString& vob)
{
    Sync sync;
    const test::ToolResult video = RunTool(
        QStringLiteral("ffprobe"),
        {"-v", "error", "-f", "lavfi", QStringLiteral("movie=%1,signalstats").arg(vob),
         "-show_entries", "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"});
    EXPECT_TRUE(video.ok()) << video.err.toStdString();
    for (const QByteArray& line : video.out.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() == 2 && f[1].toDouble() > 100)
            sync.flashes.push_back(f[0].toDouble());
    }
    const test::BeepOnsets beeps = test::FindBeepOnsets(vob);
    EXPECT_TRUE(beeps.decodeErrors.isEmpty()) << beeps.decodeErrors.toStdString();
    sync.beeps = beeps.seconds;
    return sync;
}

class TitleSync : public ::testing::Test {
protected:
    // Converts source as a one-title job does; answers the VOB.
    QString Convert(const QString& source, bool noGapFix)
    {
        driver = std::make_unique<AvConverter>(std::make_unique<TAvTitleStage>(), nullptr, nullptr,
                                               dispatcher);
        driver->SetDefaultParameters();
        driver->NoGapFix = noGapFix;
        driver->OnLog = [this](TSender, TSeverity, const QString& f,
                               std::span<const TFormatArg> a) { lines << SafeFormat(f, a); };
        TFileCluster cluster;
        cluster.LoadFromFileName(source);
        TAv_input_file file;
        file.SetFile_Cluster(cluster);
        EXPECT_TRUE(file.Analyze());
        SetFFmpegLogging(false);  // the probe turns FFmpeg's own messages on
        Tinput_titleset* t = driver->Titlesets().AddTitleset();
        auto* f = static_cast<Tinput_file*>(t->FileSet().AddItem());
        f->Assign(file);
        t->SetPal(true);
        t->FileSet().SelectBestVideoStreams();
        t->FileSet().BuildOutputStreams(QString(), QString());
        t->SetOutputResolution(ORM_AUTOMATIC);
        auto* ts = dynamic_cast<Tav_titleset*>(t);
        EXPECT_NE(ts, nullptr);
        if (!ts)
            return {};
        driver->SetOutputFolder(dir.path());
        EXPECT_TRUE(driver->PrepareTitlesets());
        tmux_titleset record;
        EXPECT_EQ(ConvertOneTitle(*driver, *ts, record), 0) << lines.join('\n').toStdString();
        return dir.filePath(QStringLiteral("VIDEO_TS/VTS_01_1.VOB"));
    }

    std::shared_ptr<ManualDispatcher> dispatcher = std::make_shared<ManualDispatcher>();
    std::unique_ptr<AvConverter> driver;
    QStringList lines;
    QTemporaryDir dir;
};

TEST_F(TitleSync, BeepsStayOnTheirFlashes)
{
    struct Row {
        const char* name;
        QString source;
        bool noGapFix;
        int beeps;         // beeps the title keeps (late audio misses the first)
        const char* line;  // the audio-sync line expected, if any
        bool inSync;
    } rows[] = {
        {"audio 0.5 s late", LateAudio(), false, 2, nullptr, true},
        {"mp2 ts with 100 ms cut", CutAudioTs(), false, 3, "Stream #2 - Audio sync at", true},
        // Without the lag check the beep after the hole comes early.
        {"same, no gap fix", CutAudioTs(), true, 3, nullptr, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        lines.clear();
        const QString vob = Convert(r.source, r.noGapFix);
        ASSERT_FALSE(vob.isEmpty());
        const QStringList syncLines = lines.filter(QStringLiteral("Audio sync at"));
        if (r.line) {
            ASSERT_EQ(syncLines.size(), 1) << lines.join('\n').toStdString();
            EXPECT_TRUE(syncLines[0].startsWith(QString::fromUtf8(r.line)));
            EXPECT_TRUE(syncLines[0].endsWith(QStringLiteral(" ms added")));
        } else {
            EXPECT_TRUE(syncLines.isEmpty()) << syncLines.join('\n').toStdString();
        }

        const Sync sync = ReadSync(vob);
        ASSERT_EQ(sync.flashes.size(), 3u);
        ASSERT_EQ(int(sync.beeps.size()), r.beeps);
        // Each beep against the flash of its second.
        bool allClose = true;
        for (double beep : sync.beeps) {
            double nearest = 1e9;
            for (double flash : sync.flashes)
                nearest = std::min(nearest, std::fabs(beep - flash));
            if (r.inSync) {
                EXPECT_LT(nearest, 0.060) << "beep at " << beep;
            }
            allClose = allClose && nearest < 0.060;
        }
        if (!r.inSync) {
            EXPECT_FALSE(allClose);
        }
    }
}

}  // namespace
}  // namespace kf
