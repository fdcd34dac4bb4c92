// The kinofold program started among hostile surroundings, offscreen, in a
// home of its own: a runtime folder that is a link, and a named pipe handed
// over by another start.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include "app/core/program_key.h"
#include "platform/app_instances.h"
#include "platform/key_store.h"
#include "test_home.h"

using namespace kf;

namespace {

const QString kProgram =
    qEnvironmentVariable("KF_PROGRAM_UNDER_TEST", QStringLiteral(KF_KINOFOLD_PROGRAM));

void Prepare(QProcess& p, const test::TestHome& home)
{
    QStringList env = QProcess::systemEnvironment();
    env << home.Environment() << "QT_QPA_PLATFORM=offscreen";
    p.setEnvironment(env);
}

QString ReadLog(const test::TestHome& home)
{
    QFile log(home.LogFolder() + "/Kinofold.log");
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

}  // namespace

// $XDG_RUNTIME_DIR/kinofold as a link to another folder: the start neither
// changes that folder's mode nor puts its lock or socket there; it runs
// without remote control and says why, on standard error and in its log.
TEST(OutsideStart, ARuntimeFolderLinkIsNotFollowed)
{
    test::TestHome home;
    const QString target = home.Path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_TRUE(QFile::setPermissions(target, QFile::Permissions(0x7755)));
    const QString link = home.Path() + "/runtime/kinofold";
    ASSERT_TRUE(QFile::link(target, link));

    QProcess program;
    Prepare(program, home);
    // Nothing to add: the run ends at once, failed.
    program.start(kProgram, {"-auto=TRUE", "-close"});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 1);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    const QString why = QStringLiteral("\"%1\" is a symbolic link").arg(link);
    EXPECT_TRUE(err.contains(why + ": remote control is not available.")) << err.toStdString();
    EXPECT_TRUE(ReadLog(home).contains("Remote control is not available: " + why))
        << ReadLog(home).toStdString();
    EXPECT_EQ(QFile::permissions(target), QFile::Permissions(0x7755));
    EXPECT_TRUE(QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// A named pipe handed over with a file: the file is added, the pipe is left
// out before anything opens it, and a remote close that follows still closes
// the window (the pipe's problem box held it up for good).
TEST(OutsideStart, APipeHandedOverDoesNotHoldTheWindow)
{
    test::TestHome home;
    const QString pipe = home.Path() + "/pipe.mpg";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QProcess program;
    Prepare(program, home);
    program.start(kProgram, {});
    ASSERT_TRUE(program.waitForStarted());
    const QString key = QString::fromLatin1(kProgramKey);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 && program.state() == QProcess::Running &&
           KeyStore(home.ConfigFile(), true).ReadString(key, "Completion_Status") != "idle")
        QThread::msleep(50);
    const QString folder = home.Path() + "/runtime/kinofold";
    ASSERT_EQ(AppInstances::HandOver(folder, {pipe}, home.Path(), 10000), 0);
    // The close comes once the line has been taken: the window takes each
    // line as it arrives, and its log reaches the file only as it closes.
    QThread::msleep(2000);
    ASSERT_TRUE(AppInstances::SendMessage(folder, 0, 1, 8));
    const bool ended = program.waitForFinished(20000);
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the remote close was held up";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(ReadLog(home).contains(
        QStringLiteral("Command line: \"%1\" is not a regular file; ignored.").arg(pipe)))
        << ReadLog(home).toStdString();
}
