// FFmpeg's own notes in the kinofold program ("[AVI @ 0x…] Normal AVI
// file"): the engine log a job keeps when asked has them; the window's log
// (and its file) and the terminal do not. Offscreen, in a home of its own.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include "app/core/U_ReelforgeSettings.h"
#include "support/fixtures.h"
#include "test_home.h"

using namespace kf;

namespace {

QString ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

TEST(ProgramNotes, FFmpegNotesGoOnlyToTheEngineLog)
{
    // The AVI demuxer notes its muxer and file kind as it opens one.
    const QString clip = test::FfmpegFixture(
        "notes_clip.avi",
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-c:a", "libmp3lame", "-shortest"});
    ASSERT_FALSE(clip.isEmpty());
    for (const bool engineLog : {false, true}) {
        SCOPED_TRACE(engineLog ? "engine log asked for" : "no engine log");
        test::TestHome home;
        TReelforgeSettings settings{QString()};
        settings.enc_Log_Engine_Messages = engineLog;
        settings.Burn_On_Dvd = false;
        ASSERT_TRUE(settings.SaveToRegistry());
        QProcess program;
        QStringList env = QProcess::systemEnvironment();
        env << home.Environment() << "QT_QPA_PLATFORM=offscreen";
        program.setEnvironment(env);
        program.start(
            qEnvironmentVariable("KF_PROGRAM_UNDER_TEST", QStringLiteral(KF_KINOFOLD_PROGRAM)),
            {"-auto=TRUE", "-close", clip});
        ASSERT_TRUE(program.waitForFinished(300000));
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
        EXPECT_FALSE(err.contains(" @ 0x")) << err.toStdString();
        const QString log = ReadAll(home.LogFolder() + "/Kinofold.log");
        ASSERT_FALSE(log.isEmpty());
        EXPECT_FALSE(log.contains(" @ 0x")) << log.toStdString();
        QStringList engineLogs;
        QDirIterator it(home.Path(), {"engine.log"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            engineLogs << it.next();
        if (!engineLog) {
            EXPECT_TRUE(engineLogs.isEmpty()) << engineLogs.join(' ').toStdString();
            continue;
        }
        ASSERT_EQ(engineLogs.size(), 1);
        EXPECT_TRUE(ReadAll(engineLogs.front()).contains("Normal AVI file"));
    }
}
