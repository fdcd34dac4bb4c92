// The kinofold program itself, started offscreen in a home of its own.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QFileInfo>
#include <QThread>
#include <signal.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <pwd.h>

#include "app/C_LangPack.h"
#include "app/core/program_key.h"
#include "platform/key_store.h"
#include "support/fixtures.h"
#include "test_home.h"

using namespace kf;

TEST(Program, StartsAndEndsCleanlyOnSigterm)
{
    test::TestHome home;
    QProcess program;
    QStringList env = QProcess::systemEnvironment();
    env << home.Environment() << "QT_QPA_PLATFORM=offscreen";
    program.setEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    // The installed program when the install test names it, else the built one.
    const QString path = qEnvironmentVariable("KF_PROGRAM_UNDER_TEST", QStringLiteral(KF_KINOFOLD_PROGRAM));
    program.start(path, {});
    ASSERT_TRUE(program.waitForStarted());

    // Start-up is over when the job state other programs read says "idle".
    const QString key = QString::fromLatin1(kProgramKey);
    QElapsedTimer clock;
    clock.start();
    bool idle = false;
    while (!idle && clock.elapsed() < 20000 && program.state() == QProcess::Running) {
        QThread::msleep(50);
        idle = KeyStore(home.ConfigFile(), true).ReadString(key, "Completion_Status") == "idle";
    }
    ASSERT_TRUE(idle) << "no start-up seen";
    EXPECT_TRUE(QFile::exists(home.Path() + "/runtime/kinofold/instance-0.lock"));

    program.terminate();  // SIGTERM
    ASSERT_TRUE(program.waitForFinished(5000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    // Drawn in memory: no place for the next start on a screen to take.
    KeyStore store(home.ConfigFile(), true);
    for (const char* name : {"Main_Left", "Main_Top", "Main_Height", "Main_Width", "Main_Maximized"})
        EXPECT_FALSE(store.ValueExists(key, name)) << name;
    const QDir logs(home.LogFolder());
    EXPECT_TRUE(logs.exists("Kinofold.log"));
    EXPECT_TRUE(logs.entryList({"*crash*"}, QDir::Files).isEmpty()) << "a crash log was left";
    EXPECT_FALSE(QFile::exists(home.Path() + "/runtime/kinofold/instance-0.lock"));
}

// A signal while the window starts closes it as one after start-up does:
// status 0, its lock gone. The signal is held pending from before the
// program's first instruction (blocked across the exec), so it is there
// however fast or slow the start is: handlers set only after the start-up
// work let it through to its default action (status 143), or, with it
// blocked, never see it.
TEST(Program, ASignalWhileStartingClosesIt)
{
    test::TestHome home;
    QProcess program;
    QStringList env = QProcess::systemEnvironment();
    env << home.Environment() << "QT_QPA_PLATFORM=offscreen";
    program.setEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.setChildProcessModifier([] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
    });
    program.start(qEnvironmentVariable("KF_PROGRAM_UNDER_TEST", QStringLiteral(KF_KINOFOLD_PROGRAM)),
                  {});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
    const bool ended = program.waitForFinished(20000);
    if (!ended)
        program.kill();
    ASSERT_TRUE(ended) << "the signal went unseen";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(home.Path() + "/runtime/kinofold/instance-0.lock"));
}

// Whether the process has its own handler for SIGTERM in place (Linux).
bool CatchesSigterm(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// A run told to convert and close that gets SIGTERM, SIGINT or SIGHUP before its disc
// is whole ends cancelled: status 130, the abort in its log and no disc; once
// the disc is whole, status 0 and the disc. The signal comes held pending
// from before the program's first instruction, then at moments from when its
// handlers are in (start-up, the clip being added, the job prepared, the
// conversion), whatever the machine's speed makes of each.
TEST(Program, ASignalBeforeTheDiscIsWholeEndsTheRunCancelled)
{
    const QString clip = test::FfmpegFixture(
        "program_clip_3s.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3",
                                "-f", "lavfi", "-i", "sine=duration=3", "-c:v", "libx264",
                                "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    ASSERT_FALSE(clip.isEmpty());
    const QString program =
        qEnvironmentVariable("KF_PROGRAM_UNDER_TEST", QStringLiteral(KF_KINOFOLD_PROGRAM));
    constexpr int kPending = -1;
    const int moments[] = {kPending, 0, 150, 400, 800, 1500};
    for (size_t i = 0; i < std::size(moments); ++i) {
        const int ms = moments[i];
        const int sig = i % 3 == 0 ? SIGTERM : i % 3 == 1 ? SIGINT : SIGHUP;
        SCOPED_TRACE(testing::Message()
                     << (sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGTERM") << " at "
                     << (ms == kPending ? "the start" : std::to_string(ms) + " ms"));
        test::TestHome home;
        const QString source = home.Path() + "/v3.mp4";
        ASSERT_TRUE(QFile::copy(clip, source));
        QProcess run;
        QStringList env = QProcess::systemEnvironment();
        env << home.Environment() << "QT_QPA_PLATFORM=offscreen";
        run.setEnvironment(env);
        run.setWorkingDirectory(home.Path());
        if (ms == kPending)
            run.setChildProcessModifier([sig] {
                sigset_t held;
                sigemptyset(&held);
                sigaddset(&held, sig);
                sigprocmask(SIG_BLOCK, &held, nullptr);
            });
        run.start(program, {"-auto=TRUE", "-overwrite=TRUE", "-burn=false", "-targetsize=4300",
                            "-close", source});
        ASSERT_TRUE(run.waitForStarted());
        const qint64 pid = run.processId();
        if (ms != kPending) {
            QElapsedTimer clock;
            clock.start();
            while (!CatchesSigterm(pid) && run.state() == QProcess::Running &&
                   clock.elapsed() < 20000)
                QThread::msleep(2);
            ASSERT_TRUE(CatchesSigterm(pid)) << "no handler seen";
            QThread::msleep(ms);
        }
        ASSERT_EQ(::kill(pid_t(pid), sig), 0);
        const bool ended = run.waitForFinished(60000);
        if (!ended)
            run.kill();
        ASSERT_TRUE(ended) << "the run did not end";
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        QStringList discs, vobs;
        QDirIterator it(home.Path(), {"VIDEO_TS.IFO", "*.VOB"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString found = it.next();
            (found.endsWith(".IFO") ? discs : vobs) << found;
        }
        QFile log(home.LogFolder() + "/Kinofold.log");
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(log.readAll());
        const bool aborted = logged.contains("Stopped by a signal before the disc was made.");
        if (run.exitCode() == 0) {
            EXPECT_EQ(discs.size(), 1) << "status 0 without a disc";
            if (discs.size() == 1) {
                EXPECT_TRUE(test::RunTool("lsdvd", {QFileInfo(discs[0]).absolutePath() + "/.."})
                                .out.contains("Title: 01"));
            }
            EXPECT_FALSE(aborted);
        } else {
            EXPECT_EQ(run.exitCode(), 130) << logged.toStdString();
            EXPECT_TRUE(discs.isEmpty()) << discs.join(' ').toStdString();
            EXPECT_TRUE(vobs.isEmpty()) << vobs.join(' ').toStdString();
            EXPECT_TRUE(aborted) << logged.toStdString();
            // The stop is the only reason given: nothing the stop cut short
            // is blamed on the source or the engine.
            QStringList others;
            for (const QString& line : logged.split('\n'))
                if ((line.contains("\terror\t") || line.contains("\twarning\t") ||
                     line.contains("\tcritical\t")) &&
                    !line.endsWith("Stopped by a signal before the disc was made."))
                    others << line;
            EXPECT_TRUE(others.isEmpty()) << others.join('\n').toStdString();
        }
    }
}

// A run told to convert, left open after its disc is whole, that then gets
// SIGTERM: the disc stays, nothing is logged as stopped, status 0.
TEST(Program, ASignalAfterTheDiscLeavesTheDiscAndStatusZero)
{
    const QString clip = test::FfmpegFixture(
        "program_clip_3s.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3",
                                "-f", "lavfi", "-i", "sine=duration=3", "-c:v", "libx264",
                                "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    ASSERT_FALSE(clip.isEmpty());
    test::TestHome home;
    const QString source = home.Path() + "/v3.mp4";
    ASSERT_TRUE(QFile::copy(clip, source));
    QProcess run;
    QStringList env = QProcess::systemEnvironment();
    env << home.Environment() << "QT_QPA_PLATFORM=offscreen";
    run.setEnvironment(env);
    run.setWorkingDirectory(home.Path());
    run.start(qEnvironmentVariable("KF_PROGRAM_UNDER_TEST", QStringLiteral(KF_KINOFOLD_PROGRAM)),
              {"-auto=TRUE", "-overwrite=TRUE", "-burn=false", "-targetsize=4300", source});
    ASSERT_TRUE(run.waitForStarted());
    // The job's end as other programs read it.
    const QString key = QString::fromLatin1(kProgramKey);
    QElapsedTimer clock;
    clock.start();
    QString status;
    while (status != "ok" && clock.elapsed() < 120000 && run.state() == QProcess::Running) {
        QThread::msleep(50);
        status = KeyStore(home.ConfigFile(), true).ReadString(key, "Completion_Status").value_or(QString());
    }
    ASSERT_EQ(status, "ok") << "no finished job seen";
    ASSERT_EQ(run.state(), QProcess::Running);
    ASSERT_EQ(::kill(pid_t(run.processId()), SIGTERM), 0);
    const bool ended = run.waitForFinished(60000);
    if (!ended)
        run.kill();
    ASSERT_TRUE(ended) << "the run did not end";
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    QFile log(home.LogFolder() + "/Kinofold.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    EXPECT_EQ(run.exitCode(), 0) << logged.toStdString();
    EXPECT_FALSE(logged.contains("Stopped by a signal before the disc was made."));
    QStringList discs;
    QDirIterator it(home.Path(), {"VIDEO_TS.IFO"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        discs << it.next();
    ASSERT_EQ(discs.size(), 1);
    EXPECT_TRUE(test::RunTool("lsdvd", {QFileInfo(discs[0]).absolutePath() + "/.."})
                    .out.contains("Title: 01"));
}

TEST(Program, AStartWithoutARuntimeFolderIsQuiet)
{
    // A bare session: no XDG_RUNTIME_DIR. The instance's lock goes to a
    // private folder in the temporary folder, made without a word on
    // standard error, and nothing else is said there either.
    test::TestHome home;
    const QString tmp = home.Path() + "/tmp";
    QDir().mkpath(tmp);
    QStringList env;
    for (const QString& v : QProcess::systemEnvironment())
        if (!v.startsWith("XDG_RUNTIME_DIR=") && !v.startsWith("TMPDIR="))
            env << v;
    for (const QString& v : home.Environment())
        if (!v.startsWith("XDG_RUNTIME_DIR="))
            env << v;
    env << "QT_QPA_PLATFORM=offscreen" << "TMPDIR=" + tmp;
    QProcess program;
    program.setEnvironment(env);
    program.start(qEnvironmentVariable("KF_PROGRAM_UNDER_TEST", QStringLiteral(KF_KINOFOLD_PROGRAM)), {});
    ASSERT_TRUE(program.waitForStarted());
    const QString key = QString::fromLatin1(kProgramKey);
    QElapsedTimer clock;
    clock.start();
    bool idle = false;
    while (!idle && clock.elapsed() < 20000 && program.state() == QProcess::Running) {
        QThread::msleep(50);
        idle = KeyStore(home.ConfigFile(), true).ReadString(key, "Completion_Status") == "idle";
    }
    ASSERT_TRUE(idle) << "no start-up seen";
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    const QString runtime = tmp + "/runtime-" + QString::fromLocal8Bit(pw->pw_name);
    struct stat st = {};
    ASSERT_EQ(::lstat(QFile::encodeName(runtime).constData(), &st), 0) << runtime.toStdString();
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(QFile::exists(runtime + "/kinofold/instance-0.lock"));
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(5000));
    EXPECT_EQ(program.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_FALSE(err.contains("XDG_RUNTIME_DIR")) << err.toStdString();
    EXPECT_FALSE(err.contains("raise()")) << err.toStdString();
}

// A run told to convert and close, started where there is no screen at
// all, says on standard error which file failed and why, and nothing of
// the platform it draws on in memory.
TEST(Program, AnUnattendedRunSaysOnStandardErrorWhyItFailed)
{
    const QString audio =
        test::FfmpegFixture("program_audio_only.m4a",
                            {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"});
    ASSERT_FALSE(audio.isEmpty());
    test::TestHome home;
    const QString missing = home.Path() + "/missing.mp4";
    struct Case {
        const char* name;
        QString file;
        QString said;
        QStringList before = {};  // more arguments ahead of the file
    };
    const Case cases[] = {
        {"missing", missing, "Command line: File \"" + missing + "\" not found."},
        {"audio only", audio,
         "File \"" + audio + "\" ignored. There is no decodable video stream."},
        // Ends before any work: the file is not even looked at.
        {"unknown switch", audio,
         "Command line: Unknown switch \"-outputdir\". The known switches: -co, -priority,",
         {"-outputdir=" + home.Path()}},
    };
    QStringList env;
    for (const QString& v : QProcess::systemEnvironment())
        if (!v.startsWith("DISPLAY=") && !v.startsWith("WAYLAND_DISPLAY=") &&
            !v.startsWith("QT_QPA_PLATFORM="))
            env << v;
    env << home.Environment();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess program;
        program.setEnvironment(env);
        program.start(
            qEnvironmentVariable("KF_PROGRAM_UNDER_TEST", QStringLiteral(KF_KINOFOLD_PROGRAM)),
            QStringList{"-auto=TRUE"} + c.before + QStringList{"-close", c.file});
        ASSERT_TRUE(program.waitForFinished(60000)) << "the run did not end";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        EXPECT_TRUE(err.contains(c.said)) << err.toStdString();
        EXPECT_FALSE(err.contains("This plugin does not support")) << err.toStdString();
        if (!c.before.isEmpty()) {
            EXPECT_FALSE(err.contains("ignored")) << err.toStdString();
        }
    }
}

// A run given more files than a disc holds titles makes the disc of the
// first 99, names each file left out, and ends "done with a warning" (4): a
// caller left unattended learns that a file is missing (it ended 0, with a
// warning that named no file). Tiny clips, no menus: a quick 99-title disc.
TEST(Program, AFileTheTitleLimitLeavesOutIsNamedAndEndsWithAWarning)
{
    const QString clip = test::FfmpegFixture(
        "program_clip_tiny.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.2",
                                  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(clip.isEmpty());
    test::TestHome home;
    const QString work = home.Path() + "/work";
    ASSERT_TRUE(QDir().mkpath(work));
    {
        KeyStore store(home.ConfigFile(), false);
        const QString key = QStringLiteral("Software\\qel\\Kinofold\\3.0\\settings");
        store.WriteString(key, "Gen_Workingfolder", work);
        store.WriteString(key, "Gen_CheckForUpdate", "0");
        store.WriteString(key, "Vp_PlaySoundEvents", "0");
        // A template no one has: no menus.
        store.WriteString(key, "menu_template_name", "(no menu)");
        ASSERT_TRUE(store.Flush());
    }
    QStringList files;
    for (int i = 1; i <= 100; ++i) {
        files << QStringLiteral("%1/T%2.mp4").arg(home.Path()).arg(i, 3, 10, QLatin1Char('0'));
        ASSERT_TRUE(QFile::copy(clip, files.back()));
    }
    QProcess run;
    QStringList env = QProcess::systemEnvironment();
    env << home.Environment() << "QT_QPA_PLATFORM=offscreen";
    run.setEnvironment(env);
    run.setWorkingDirectory(work);
    run.start(qEnvironmentVariable("KF_PROGRAM_UNDER_TEST", QStringLiteral(KF_KINOFOLD_PROGRAM)),
              QStringList{"-auto=TRUE", "-overwrite=TRUE", "-burn=false", "-preview=false",
                          "-close"} +
                  files);
    ASSERT_TRUE(run.waitForStarted());
    const bool ended = run.waitForFinished(20 * 60 * 1000);
    if (!ended)
        run.kill();
    ASSERT_TRUE(ended) << "the run did not end";
    const QString err = QString::fromLocal8Bit(run.readAllStandardError());
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 4) << err.toStdString();
    EXPECT_TRUE(err.contains("File \"" + files.back() +
                             "\" left out: the disc holds no more titlesets."))
        << err.toStdString();
    EXPECT_FALSE(err.contains(files[98] + "\" left out")) << err.toStdString();
    QStringList discs;
    QDirIterator it(work, {"VIDEO_TS.IFO"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        discs << it.next();
    ASSERT_EQ(discs.size(), 1);
    const QByteArray titles =
        test::RunTool("lsdvd", {QFileInfo(discs[0]).absolutePath() + "/.."}).out;
    EXPECT_TRUE(titles.contains("Title: 99")) << titles.toStdString();
}

TEST(Program, ItsEnglishLanguageFileLeadsTheList)
{
    // Written at build time beside the built program, installed beside the
    // templates: the Language page offers the program's own English first.
    test::TestHome home;
    const QString program =
        qEnvironmentVariable("KF_PROGRAM_UNDER_TEST", QStringLiteral(KF_KINOFOLD_PROGRAM));
    TComponentRoot root;
    TLangList list(nullptr, &root);
    list.ProgramFolder = QFileInfo(program).absolutePath() + "/";
    list.SubDir = "lang";
    list.FilePrefix = "KF3_";
    list.Loaded();
    list.ScanLanguages();
    ASSERT_GE(list.LanguageCount(), 1) << list.LanguageDir().toStdString();
    EXPECT_EQ(list.LanguageCode(0), lang_file::kEnglishLanguageId);
    EXPECT_TRUE(list.LanguageText(0).startsWith("English [")) << list.LanguageText(0).toStdString();
}
