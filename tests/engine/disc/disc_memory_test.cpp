// The main job's memory: an 8K HDR source of 4:4:4 pictures at 12 bits needs
// about what the same pictures described as SDR need, and a title of many
// short parts about what the same pictures as one file need. Each by the
// kernel's count of kf_convert's peak resident memory as a child process.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include "support/fixtures.h"

extern char** environ;

namespace kf::test {
namespace {

struct PeakRun {
    int status = -1;   // exit status; -1: did not end normally
    long peakKb = 0;  // largest resident set
};

// kf_convert with args (its output to /dev/null), waited for with its own usage.
PeakRun ConvertMeasured(const QStringList& args)
{
    std::vector<QByteArray> bytes{QByteArray(KF_CONVERT_TOOL)};
    for (const QString& a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    PeakRun run;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage = {};
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    run.peakKb = usage.ru_maxrss;
    return run;
}

// 3 pictures of 7680x4320 colour bars, 4:4:4 at 12 bits (FFV1), as PQ or as SDR.
QString EightK(bool pq)
{
    return FfmpegFixture(
        pq ? QStringLiteral("memory_8k_pq.mkv") : QStringLiteral("memory_8k_sdr.mkv"),
        {"-f", "lavfi", "-i", "smptehdbars=size=7680x4320:rate=25:duration=0.12", "-vf",
         "format=yuv444p12le", "-c:v", "ffv1", "-level", "3", "-slices", "24",
         "-color_primaries", pq ? "bt2020" : "bt709", "-color_trc", pq ? "smpte2084" : "bt709",
         "-colorspace", pq ? "bt2020nc" : "bt709"});
}

TEST(DiscMemory, EightKHdrNeedsAboutWhatItsSdrCounterpartNeeds)
{
    const QString pq = EightK(true), sdr = EightK(false);
    ASSERT_FALSE(pq.isEmpty() || sdr.isEmpty());
    QTemporaryDir dir;
    const PeakRun hdr = ConvertMeasured({"--pal", "--no-menu", "--out", dir.filePath("pq"), pq});
    const PeakRun plain =
        ConvertMeasured({"--pal", "--no-menu", "--out", dir.filePath("sdr"), sdr});
    ASSERT_EQ(hdr.status, 0);
    ASSERT_EQ(plain.status, 0);
    // Tone-mapped at the picture's own size, 2 chains side by side took 3.2
    // times the SDR job's memory (3.3 GB against 1.0 GB). One more decoded
    // 8K picture in flight (200 MB) on a loaded machine is not that fault:
    // 1.8 times has been seen so.
    EXPECT_LT(double(hdr.peakKb), 2.0 * double(plain.peakKb))
        << hdr.peakKb / 1024 << " MB against " << plain.peakKb / 1024 << " MB";
}

// 40 s of 320x180 H.264 and MP2 as 160 transport-stream parts of 0.25 s (the
// clock going on from part to part) and as one file.
QStringList Parts(QString& whole)
{
    const QStringList source = {"-f",
                                "lavfi",
                                "-i",
                                "testsrc2=size=320x180:rate=25:duration=40",
                                "-f",
                                "lavfi",
                                "-i",
                                "sine=frequency=440:sample_rate=48000:duration=40",
                                "-c:v",
                                "libx264",
                                "-preset",
                                "ultrafast",
                                "-c:a",
                                "mp2",
                                "-b:a",
                                "128k"};
    whole = FfmpegFixture(QStringLiteral("memory_whole.ts"), source);
    const QString folder = FixtureDir() + QStringLiteral("/memory_parts");
    const QString last = folder + QStringLiteral("/p159.ts");
    if (!QFileInfo::exists(last)) {
        const QString making = folder + QStringLiteral(".part");
        QDir(making).removeRecursively();
        QDir().mkpath(making);
        const ToolResult r = RunTool(
            QStringLiteral("ffmpeg"),
            QStringList{"-y", "-v", "error"} + source +
                QStringList{"-force_key_frames", "expr:gte(t,n_forced*0.25)", "-f", "segment",
                            "-segment_time", "0.25", "-segment_format", "mpegts",
                            making + QStringLiteral("/p%03d.ts")},
            300000);
        EXPECT_TRUE(r.ok()) << r.err.toStdString();
        QDir(folder).removeRecursively();
        QDir().rename(making, folder);
    }
    QStringList parts;
    for (int i = 0; i < 160; ++i)
        parts << folder + QStringLiteral("/p%1.ts").arg(i, 3, 10, QLatin1Char('0'));
    return QFileInfo::exists(last) ? parts : QStringList();
}

TEST(DiscMemory, ManyPartsOfATitleNeedAboutWhatOneFileNeeds)
{
    QString whole;
    const QStringList parts = Parts(whole);
    ASSERT_EQ(parts.size(), 160);
    ASSERT_FALSE(whole.isEmpty());
    QTemporaryDir dir;
    const PeakRun many = ConvertMeasured(QStringList{"--pal", "--no-menu", "--out",
                                                     dir.filePath("parts"), "--title"} +
                                         parts);
    const PeakRun one = ConvertMeasured({"--pal", "--no-menu", "--out", dir.filePath("one"), whole});
    ASSERT_EQ(many.status, 0);
    ASSERT_EQ(one.status, 0);
    // Every part's decoders and chain held to the end took about 12 MB a
    // part (2.1 GB against 0.29 GB); what is left is the opened files'.
    EXPECT_LT(double(many.peakKb), 2.0 * double(one.peakKb))
        << many.peakKb / 1024 << " MB against " << one.peakKb / 1024 << " MB";
}

}  // namespace
}  // namespace kf::test
