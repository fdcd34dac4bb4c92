// The replay check: every committed reproducer and a corpus of damaged files
// for each of our own parsers go through kf_probe and kf_convert as child
// processes, and the window's own inputs (language file, style preview,
// command line) through the window started headless. No child may die of a signal, print a sanitizer report, run
// over its time limit, or end with status 0 for a disc that lsdvd or ffmpeg
// refuses. Run under the asan preset, the children are sanitized builds.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

#include "pipe_inputs.h"
#include "support/damaged_corpus.h"
#include "support/dvd_fixture_disc.h"
#include "support/fixtures.h"

namespace kf::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kChildSeconds = 150;
#else
constexpr int kChildSeconds = 40;
#endif
// A sanitizer's own exit status, so a report is told from a refusal.
constexpr int kSanitizerStatus = 86;
constexpr uint32_t kSeed = 20261214;
// Damaged files per parser: about a minute under asan on two cores.
constexpr int kPerParser = 5;

struct ChildJob {
    QString label;  // parser, tool and file, for the failure message
    QString program;
    QStringList args;
    QString disc;  // kf_convert's --out folder, checked when it reports success
    // The window's: a home of its own ("NAME=value" lines) and its folder.
    QStringList env;
    QString workDir;
    // The run has nothing it could convert: it must not report success.
    bool nothingToDo = false;
};

struct ChildEnd {
    bool started = false;
    bool crashed = false;
    bool timedOut = false;
    int exitCode = -1;
    double seconds = 0;
    QByteArray err;
};

QProcessEnvironment ChildEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString status = QStringLiteral(":exitcode=%1").arg(kSanitizerStatus);
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const QString key = QLatin1String(name);
        env.insert(key, env.value(key, QStringLiteral("halt_on_error=1")) + status);
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// Runs the jobs, a few at a time; each child writes into files of its own,
// so no pipe can fill while another child is waited for.
std::vector<ChildEnd> RunAll(const std::vector<ChildJob>& jobs, const QString& logs)
{
    std::vector<ChildEnd> ends(jobs.size());
    const int parallel = std::clamp(QThread::idealThreadCount() / 2, 2, 4);
    const QProcessEnvironment env = ChildEnvironment();
    struct Running {
        size_t job;
        std::unique_ptr<QProcess> process;
        QElapsedTimer clock;
    };
    std::vector<Running> running;
    size_t next = 0;
    auto errFile = [&](size_t i) { return QStringLiteral("%1/%2.err").arg(logs).arg(i); };
    while (next < jobs.size() || !running.empty()) {
        while (next < jobs.size() && int(running.size()) < parallel) {
            Running r{next, std::make_unique<QProcess>(), {}};
            QProcessEnvironment own = env;
            for (const QString& line : jobs[next].env)
                own.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
            r.process->setProcessEnvironment(own);
            if (!jobs[next].workDir.isEmpty())
                r.process->setWorkingDirectory(jobs[next].workDir);
            r.process->setStandardOutputFile(QStringLiteral("%1/%2.out").arg(logs).arg(next));
            r.process->setStandardErrorFile(errFile(next));
            r.process->setStandardInputFile(QProcess::nullDevice());
            r.process->start(jobs[next].program, jobs[next].args);
            ends[next].started = r.process->waitForStarted(10000);
            r.clock.start();
            if (ends[next].started)
                running.push_back(std::move(r));
            ++next;
        }
        for (auto it = running.begin(); it != running.end();) {
            ChildEnd& end = ends[it->job];
            bool finished = it->process->waitForFinished(20);
            if (!finished && it->clock.elapsed() > kChildSeconds * 1000) {
                end.timedOut = true;
                it->process->kill();
                finished = it->process->waitForFinished(10000);
            }
            if (!finished) {
                ++it;
                continue;
            }
            end.seconds = double(it->clock.elapsed()) / 1000.0;
            end.crashed = !end.timedOut && it->process->exitStatus() == QProcess::CrashExit;
            end.exitCode = it->process->exitCode();
            end.err = ReadBytes(errFile(it->job));
            it = running.erase(it);
        }
    }
    return ends;
}

QByteArray Tail(const QByteArray& text, int lines)
{
    QList<QByteArray> all = text.split('\n');
    return all.mid(std::max<qsizetype>(0, all.size() - lines)).join('\n');
}

// A disc kf_convert called complete: lsdvd lists its title and ffmpeg
// decodes the title's VOBs.
QString DiscRefusal(const QString& folder)
{
    const ToolResult lsdvd = RunTool(QStringLiteral("lsdvd"), {folder}, 60000);
    if (!lsdvd.ok() || !lsdvd.out.contains("Title: 01"))
        return QStringLiteral("lsdvd refuses the disc: %1").arg(QString::fromUtf8(lsdvd.err));
    QStringList vobs;
    const QDir videoTs(folder + QStringLiteral("/VIDEO_TS"));
    for (const QString& vob : videoTs.entryList({QStringLiteral("VTS_01_[1-9].VOB")}, QDir::Files,
                                                QDir::Name))
        vobs << videoTs.filePath(vob);
    const ToolResult ffmpeg = RunTool(
        QStringLiteral("ffmpeg"),
        {"-v", "error", "-i", QStringLiteral("concat:") + vobs.join('|'), "-f", "null", "-"}, 120000);
    if (vobs.isEmpty() || !ffmpeg.ok())
        return QStringLiteral("ffmpeg refuses the title: %1").arg(QString::fromUtf8(Tail(ffmpeg.err, 5)));
    return {};
}

QString ProbeTool()
{
    return QStringLiteral(KF_PROBE_TOOL);
}

QString ConvertTool()
{
    return QStringLiteral(KF_CONVERT_TOOL);
}

ChildJob ToolJob(const QString& label, const QString& program, const QStringList& args,
                 const QString& disc = {})
{
    ChildJob job;
    job.label = label;
    job.program = program;
    job.args = args;
    job.disc = disc;
    return job;
}

// Puts a corpus file where the window looks for it: a pipe as a pipe, a
// link as the same link, anything else copied.
bool Place(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    const QFileInfo info(from);
    if (info.isSymLink())
        return QFile::link(info.symLinkTarget(), to);
    struct stat st = {};
    if (::stat(QFile::encodeName(from).constData(), &st) == 0 && S_ISFIFO(st.st_mode))
        return ::mkfifo(QFile::encodeName(to).constData(), 0600) == 0;
    return QFile::copy(from, to);
}

// The window started headless in a home of its own, as a user's command
// line would, on one input: it reads its language file and the style
// preview's background at start-up and, with nothing to add, ends at once.
void AddWindowJob(const CorpusFile& f, const QString& name, const QString& homes,
                  std::vector<ChildJob>& jobs)
{
    using Role = CorpusFile::Role;
    const QString home = QStringLiteral("%1/%2").arg(homes).arg(jobs.size());
    ChildJob job{name + " (kinofold)", QStringLiteral(KF_KINOFOLD_PROGRAM), {}, {}, {}, home, true};
    const struct {
        const char* name;
        const char* folder;
    } xdg[] = {{"HOME", ""},
               {"XDG_CONFIG_HOME", "/config"},
               {"XDG_STATE_HOME", "/state"},
               {"XDG_DATA_HOME", "/data"},
               {"XDG_RUNTIME_DIR", "/runtime"}};
    for (const auto& x : xdg) {
        QDir().mkpath(home + QLatin1String(x.folder));
        job.env << QLatin1String(x.name) + QLatin1Char('=') + home + QLatin1String(x.folder);
    }
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    job.args = {QStringLiteral("-auto=TRUE"), QStringLiteral("-close")};
    bool placed = true;
    switch (f.role) {
        case Role::Language:
            // Without a language folder beside the program, the one in its
            // working folder is used; the user's language picks the file.
            placed = Place(f.path, home + QStringLiteral("/lang/KF3_0000040C.SPK"));
            for (const char* var : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"})
                job.env << QLatin1String(var) + QStringLiteral("=fr_FR.UTF-8");
            break;
        case Role::Preview:
            placed = Place(f.path, home + QStringLiteral("/data/kinofold/qel_ts_preview.xml"));
            break;
        case Role::CommandLine:
            job.args = SplitArguments(ReadBytes(f.path));
            break;
        default:
            return;
    }
    EXPECT_TRUE(placed) << "cannot place " << f.path.toStdString();
    jobs.push_back(job);
}

// The children of one corpus file: what a user would run on it.
void AddJobs(const CorpusFile& f, const QString& discs, const QString& homes,
             std::vector<ChildJob>& jobs)
{
    using Role = CorpusFile::Role;
    const QString name = QStringLiteral("%1 %2").arg(f.parser, f.path);
    const QString out = QStringLiteral("%1/%2").arg(discs).arg(jobs.size());
    switch (f.role) {
        case Role::Source:
            jobs.push_back(ToolJob(name + " (kf_probe --decode)", ProbeTool(), {"--decode", f.path}));
            jobs.push_back(ToolJob(name + " (kf_convert)", ConvertTool(),
                                   {"--no-menu", "--out", out, f.path}, out));
            break;
        case Role::Audio:
            jobs.push_back(ToolJob(name + " (kf_probe)", ProbeTool(), {f.path}));
            break;
        case Role::Subtitle:
            jobs.push_back(ToolJob(name + " (kf_probe)", ProbeTool(), {f.path}));
            jobs.push_back(ToolJob(name + " (kf_convert --subtitle)", ConvertTool(),
                                   {"--no-menu", "--subtitle", f.path, "--out", out, ReplayClip()}, out));
            break;
        case Role::Template:
            jobs.push_back(ToolJob(name + " (kf_probe)", ProbeTool(), {f.path}));
            jobs.push_back(ToolJob(name + " (kf_convert --template)", ConvertTool(),
                                   {"--template", f.path, "--out", out, ReplayClip()}, out));
            break;
        case Role::Project:
            jobs.push_back(ToolJob(name + " (kf_probe)", ProbeTool(), {f.path}));
            break;
        case Role::Language:
        case Role::Preview:
        case Role::CommandLine:
            AddWindowJob(f, name, homes, jobs);
            break;
    }
}

TEST(Replay, ReproducersAndDamagedFilesEndCleanly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // KF_REPLAY_KEEP=1: the corpus, the children's output and discs stay.
    if (qEnvironmentVariableIsSet("KF_REPLAY_KEEP")) {
        dir.setAutoRemove(false);
        std::printf("replay folder: %s\n", qPrintable(dir.path()));
    }
    const QString corpus = dir.filePath(QStringLiteral("corpus"));
    const QString discs = dir.filePath(QStringLiteral("discs"));
    const QString logs = dir.filePath(QStringLiteral("logs"));
    const QString homes = dir.filePath(QStringLiteral("homes"));
    QDir().mkpath(discs);
    QDir().mkpath(logs);
    ASSERT_FALSE(ReplayClip().isEmpty());

    std::vector<CorpusFile> files = ReproducerFiles();
    const auto project = [](const QString& xml, const QString& source) {
        return RunTool(ProbeTool(), {"--project", xml, source}).ok();
    };
    // Longer runs by hand: KF_REPLAY_SEED and KF_DAMAGE_ROUNDS (files per parser).
    bool seedGiven = false;
    const uint32_t seed = uint32_t(qEnvironmentVariableIntValue("KF_REPLAY_SEED", &seedGiven));
    for (const CorpusFile& f :
         MakeDamagedCorpus(corpus, seedGiven ? seed : kSeed, DamageRounds(kPerParser), project))
        files.push_back(f);
    const QString clipProject = dir.filePath(QStringLiteral("clip-project.xml"));
    const bool haveClipProject = project(clipProject, ReplayClip());
    EXPECT_TRUE(haveClipProject) << "no project of the replay clip";
    for (const CorpusFile& f : PipeAndLinkInputs(dir.filePath(QStringLiteral("pipes")),
                                                 haveClipProject ? clipProject : QString()))
        files.push_back(f);
    std::vector<ChildJob> jobs;
    for (const CorpusFile& f : files)
        AddJobs(f, discs, homes, jobs);

    const std::vector<ChildEnd> ends = RunAll(jobs, logs);
    // KF_REPLAY_LIST=1: each child's status and time (the log files are
    // numbered in this order), for a look by hand.
    const bool list = qEnvironmentVariableIsSet("KF_REPLAY_LIST");
    for (size_t i = 0; i < jobs.size(); ++i) {
        const ChildJob& job = jobs[i];
        const ChildEnd& end = ends[i];
        if (list)
            std::printf("%4d %6.1f s  %s\n        %s\n", end.exitCode, end.seconds,
                        qPrintable(job.label), Tail(end.err, 2).replace('\n', " | ").constData());
        SCOPED_TRACE(job.label.toStdString());
        ASSERT_TRUE(end.started) << "cannot start " << job.program.toStdString();
        EXPECT_FALSE(end.timedOut) << "over " << kChildSeconds << " s";
        EXPECT_FALSE(end.crashed) << "died of signal " << end.exitCode << ":\n"
                                  << Tail(end.err, 30).toStdString();
        const bool report = end.exitCode == kSanitizerStatus || end.err.contains("Sanitizer") ||
                            end.err.contains("runtime error:");
        EXPECT_FALSE(report) << "sanitizer report:\n" << Tail(end.err, 60).toStdString();
        if (job.nothingToDo && !end.timedOut && !end.crashed) {
            EXPECT_NE(end.exitCode, 0) << "success reported with nothing to add";
        }
        if (!job.disc.isEmpty() && end.exitCode == 0 && !end.timedOut) {
            const QString refusal = DiscRefusal(job.disc);
            EXPECT_TRUE(refusal.isEmpty()) << "exit 0, but " << refusal.toStdString();
        }
        if (!job.disc.isEmpty() && dir.autoRemove())
            QDir(job.disc).removeRecursively();
    }
}

}  // namespace
}  // namespace kf::test
