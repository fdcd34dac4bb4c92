// The kinofold program driven from outside, offscreen, in a home of its own:
// the main job's command line watched by `kinofold --watch`, and running
// instances commanded by `kinofold --remote`.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <memory>
#include <vector>

#include "app/core/program_key.h"
#include "app_test_support.h"
#include "disc_support.h"
#include "platform/app_instances.h"
#include "platform/key_store.h"
#include "support/fixtures.h"
#include "test_home.h"

using namespace kf;

namespace {

const QString kProgram =
    qEnvironmentVariable("KF_PROGRAM_UNDER_TEST", QStringLiteral(KF_KINOFOLD_PROGRAM));

void Prepare(QProcess& p, const test::TestHome& home, const QString& folder = {})
{
    QStringList env = QProcess::systemEnvironment();
    env << home.Environment() << "QT_QPA_PLATFORM=offscreen";
    p.setEnvironment(env);
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
}

// Waits until the instance's start-up is over (other programs read "idle").
bool WaitIdle(const test::TestHome& home, QProcess& program)
{
    if (!program.waitForStarted())
        return false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000 && program.state() == QProcess::Running) {
        if (KeyStore(home.ConfigFile(), true)
                .ReadString(QString::fromLatin1(kProgramKey), "Completion_Status") == "idle")
            return true;
        QThread::msleep(50);
    }
    return false;
}

// kinofold ARGS, to its end; the exit code, -1 when it did not end in time.
int RunClient(const test::TestHome& home, const QStringList& args, QByteArray* err = nullptr)
{
    QProcess client;
    Prepare(client, home);
    client.start(kProgram, args);
    if (!client.waitForFinished(15000))
        return -1;
    if (err)
        *err = client.readAllStandardError();
    return client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
}

}  // namespace

TEST(RemoteProgram, TheMainJobCommandLineWatched)
{
    test::TestHome home;
    QDir().mkpath(home.Path() + "/Documents");
    const QString clip = test::FfmpegFixture(
        "remote_watch_2s.mp4",
        {"-f",       "lavfi",   "-i",      "testsrc2=size=640x360:rate=25",
         "-f",       "lavfi",   "-i",      "sine=frequency=440:sample_rate=48000",
         "-t",       "2",       "-ac",     "2",
         "-c:v",     "libx264", "-preset", "veryfast",
         "-pix_fmt", "yuv420p", "-c:a",    "aac"});
    const QString folder = home.Path() + "/work";
    QDir().mkpath(folder);
    ASSERT_TRUE(QFile::copy(clip, folder + "/clip.mp4"));

    // The watcher waits for the instance to listen, then prints its broadcasts until it ends.
    QProcess watch;
    Prepare(watch, home);
    watch.start(kProgram, {"--watch", "0"});
    ASSERT_TRUE(watch.waitForStarted());
    QProcess program;
    Prepare(program, home, folder);
    program.start(kProgram, {"-auto=TRUE", "-overwrite=TRUE", "-burn=false", "-targetsize=500",
                             "-close", "clip.mp4"});
    ASSERT_TRUE(program.waitForFinished(120000)) << "the run did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // Nothing to raise on a screen in memory (the finalization notice asked).
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_FALSE(err.contains("raise()")) << err.toStdString();
    ASSERT_TRUE(watch.waitForFinished(10000)) << "the watcher did not see the instance go";
    EXPECT_EQ(watch.exitCode(), 0) << watch.readAllStandardError().toStdString();

    const QStringList lines =
        QString::fromUtf8(watch.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2) << lines.join(" | ").toStdString();
    // The watcher hears what is said once it is connected: on a loaded
    // machine the instance may have started before that, so the start line
    // can be missed, never the progress and the end.
    const int first = lines.first() == "2 0" ? 1 : 0;
    EXPECT_EQ(lines.last(), "4 1");
    ASSERT_LT(first, lines.size() - 1) << lines.join(" | ").toStdString();
    for (int i = first; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(lines[i].startsWith("3 ")) << lines[i].toStdString();
    EXPECT_EQ(KeyStore(home.ConfigFile(), true)
                  .ReadString(QString::fromLatin1(kProgramKey), "Completion_Status"),
              "ok");

    test::ExpectedTitle title;
    title.seconds = 2.0;
    title.audioFormats = {"ac3"};
    test::ExpectDiscPlays(home.Path() + "/Documents/Kinofold/clip", {title});
}

TEST(RemoteProgram, AnUnattendedRunAnswersItsBoxesAndEndsAsFailed)
{
    // An audio-only file cannot become a title: the batch's box, then the
    // add dialog that Convert on the empty project opens, both answered by
    // themselves; the run ends as one that never started a job.
    const QString audio = test::FfmpegFixture(
        "unattended_audio_1s.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"});
    for (const bool display : {true, false}) {
        SCOPED_TRACE(display ? "offscreen" : "no display at all");
        test::TestHome home;
        QProcess program;
        QStringList env;
        for (const QString& v : QProcess::systemEnvironment())
            if (!v.startsWith("QT_QPA_PLATFORM=") && !v.startsWith("DISPLAY=") &&
                !v.startsWith("WAYLAND_DISPLAY="))
                env << v;
        env << home.Environment();
        if (display)
            env << "QT_QPA_PLATFORM=offscreen";
        program.setEnvironment(env);
        program.start(kProgram, {"-auto=TRUE", "-burn=false", "-close", audio});
        ASSERT_TRUE(program.waitForFinished(120000)) << "the run waited at a box";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        const QString err = QString::fromUtf8(program.readAllStandardError());
        EXPECT_TRUE(err.contains("Answered \"OK\" to: Kinofold: ")) << err.toStdString();
        EXPECT_TRUE(err.contains("Answered \"Cancel\" to: ")) << err.toStdString();
        QFile log(home.LogFolder() + "/Kinofold.log");
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains("Answered \"OK\" to: Kinofold: "));
    }
}

TEST(RemoteProgram, CommandsEndAndCloseAnInstance)
{
    test::TestHome home;
    QByteArray err;
    EXPECT_EQ(RunClient(home, {"--remote", "5", "8"}, &err), 1);
    EXPECT_EQ(err.trimmed(), "No Kinofold instance 5 is running");
    EXPECT_EQ(RunClient(home, {"--remote", "x", "8"}), 2);
    // A code no instance acts on is refused, not reported as done.
    for (const char* code : {"9223372036854775807", "-1", "2", "17", "264"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(RunClient(home, {"--remote", "0", code}, &err), 2);
        EXPECT_EQ(err.trimmed(), QByteArray("Unknown remote command ") + code);
    }

    struct Case {
        const char* code;
        bool closedNormally;  // the close ends the program cleanly; the end does not
    };
    for (const Case c : {Case{"9", false}, Case{"8", true}}) {
        SCOPED_TRACE(c.code);
        QProcess program;
        Prepare(program, home);
        program.start(kProgram, {});
        ASSERT_TRUE(WaitIdle(home, program));
        QFile::remove(home.ConfigFile());
        home.ReopenStore();
        EXPECT_EQ(RunClient(home, {"--remote", "0", c.code}), 0);
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        // A closed instance lets its slot go; one ended at once leaves its lock file.
        EXPECT_EQ(QFile::exists(home.Path() + "/runtime/kinofold/instance-0.lock"),
                  !c.closedNormally);
    }
}

TEST(RemoteProgram, ASeventhStartHandsItsLineOver)
{
    test::TestHome home;
    const QString folder = home.Path() + "/runtime/kinofold";
    std::vector<std::unique_ptr<AppInstances>> held;
    for (int i = 0; i < AppInstances::kMaxInstances; ++i) {
        held.push_back(std::make_unique<AppInstances>(folder));
        ASSERT_EQ(held.back()->Acquire(), i);
    }
    // Nobody listens: the start gives up after its few seconds.
    QByteArray err;
    EXPECT_EQ(RunClient(home, {"-auto=TRUE", "a.avi"}, &err), 1);
    EXPECT_FALSE(err.isEmpty());

    QStringList line;
    QString cwd;
    held[0]->OnCmdLine = [&](const QStringList& l, const QString& c) {
        line = l;
        cwd = c;
    };
    ASSERT_TRUE(held[0]->Listen());
    QProcess start;
    Prepare(start, home, home.Path());
    start.start(kProgram, {"-auto=TRUE", "a.avi"});
    // A start on a loaded machine may take a while before it looks for an instance.
    ASSERT_TRUE(test::PumpUntil([&] { return !line.isEmpty(); }, 30000));
    ASSERT_TRUE(start.waitForFinished(30000));
    EXPECT_EQ(start.exitCode(), 0);
    EXPECT_EQ(line, (QStringList{"-auto=TRUE", "a.avi"}));
    EXPECT_EQ(QDir(cwd).canonicalPath(), QDir(home.Path()).canonicalPath());
}
