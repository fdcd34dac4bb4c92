// The kinofold program's command line as a script or a person without a
// screen types it: a switch the program cannot read ends the run instead of
// leaving a window nobody closes, and a list it cannot read leaves the files
// named beside it in. Offscreen, in a home of its own.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include "support/fixtures.h"
#include "test_home.h"

using namespace kf;

namespace {

const QString kProgram =
    qEnvironmentVariable("KF_PROGRAM_UNDER_TEST", QStringLiteral(KF_KINOFOLD_PROGRAM));

struct ProgramRun {
    bool ended = false;
    int exitCode = -1;
    QString err;
};

// Offscreen, or (noDisplay) where there is no display at all.
ProgramRun RunProgram(const test::TestHome& home, const QStringList& args, int waitMs,
                      bool noDisplay = false)
{
    QProcess program;
    QStringList env;
    for (const QString& v : QProcess::systemEnvironment())
        if (!v.startsWith("DISPLAY=") && !v.startsWith("WAYLAND_DISPLAY=") &&
            !v.startsWith("QT_QPA_PLATFORM="))
            env << v;
    env << home.Environment();
    if (!noDisplay)
        env << "QT_QPA_PLATFORM=offscreen";
    program.setEnvironment(env);
    program.start(kProgram, args);
    ProgramRun run;
    run.ended = program.waitForFinished(waitMs);
    if (!run.ended) {
        program.kill();
        program.waitForFinished();
    }
    run.exitCode = program.exitCode();
    run.err = QString::fromLocal8Bit(program.readAllStandardError());
    return run;
}

}  // namespace

TEST(ProgramCommandLine, ASwitchItCannotReadEndsARunNobodyCanAnswer)
{
    test::TestHome home;
    const QString clip = home.Path() + "/v.mp4";
    QFile touch(clip);
    ASSERT_TRUE(touch.open(QIODevice::WriteOnly));
    touch.close();
    struct Case {
        QStringList args;
        QString said;
        bool noDisplay = false;
    } cases[] = {
        {{"-autoo=TRUE", "-close", clip}, "Unknown switch \"-autoo\""},
        // No display at all: told to close, the run starts in memory to say why.
        {{"-autoo=TRUE", "-close", clip}, "Unknown switch \"-autoo\"", true},
        // Without -close: drawn where nobody sees it, nobody could close it.
        {{"--auto", "TRUE", clip}, "Unknown switch \"--auto\""},
        {{"/bogus=1", clip}, "Unknown switch \"/bogus\""},
        {{"-auto=TRUE", "-targetsize=", "-close", clip}, "The value of \"-targetsize\" is empty."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProgramRun run = RunProgram(home, c.args, 60000, c.noDisplay);
        ASSERT_TRUE(run.ended) << "the run waits for somebody";
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(c.said)) << run.err.toStdString();
    }
}

TEST(ProgramCommandLine, AListItCannotReadLeavesTheNamedSourceIn)
{
    const QString clip = test::FfmpegFixture(
        "cmdline_clip.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-c:a", "aac", "-shortest"});
    ASSERT_FALSE(clip.isEmpty());
    test::TestHome home;
    const ProgramRun run =
        RunProgram(home, {"-fl", "/dev/null", clip, "-burn=false", "-auto=TRUE", "-close"}, 300000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("/dev/null is not a regular file")) << run.err.toStdString();
    // The disc of the named source, as a player's library reads it.
    QStringList discs;
    QDirIterator it(home.Path(), {"VIDEO_TS"}, QDir::Dirs, QDirIterator::Subdirectories);
    while (it.hasNext())
        discs << QFileInfo(it.next()).absolutePath();
    ASSERT_EQ(discs.size(), 1) << discs.join(' ').toStdString();
    const test::ToolResult lsdvd = test::RunTool("lsdvd", {discs.front()});
    EXPECT_TRUE(lsdvd.ok()) << lsdvd.err.toStdString();
    EXPECT_TRUE(lsdvd.out.contains("Title: 01")) << lsdvd.out.toStdString();
}
