#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "foundation/version_info.h"
#include "platform/errors.h"
#include "platform/main_thread_dispatcher.h"
#include "support/qt_printers.h"

using namespace kf;

namespace {

const QString kStarted =
    QStringLiteral("******************** Report session started ********************");
const QString kClosed =
    QStringLiteral("******************** Report session closed *********************");
const QString kSaveFailed = QStringLiteral(
    "Log file can't be saved on disk. Please select a different location - Current \"%1\"");

// Every log test gets its own state folder and a manual main-thread queue.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.isValid());
        m_oldState = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", m_state.path().toUtf8());
        dispatcher = std::make_shared<ManualDispatcher>();
    }
    void TearDown() override { qputenv("XDG_STATE_HOME", m_oldState); }

    QString LogFolder() const { return m_state.path() + "/Qel"; }
    QString ExeBase() const { return QFileInfo(RunningProgramPath()).completeBaseName(); }

    static QStringList ReadLines(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {"<missing>"};
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        if (!lines.isEmpty() && lines.back().isEmpty())
            lines.removeLast();
        return lines;
    }
    // The text column of log lines ("" for separator lines).
    static QStringList Texts(const QStringList& lines)
    {
        QStringList out;
        for (const QString& l : lines)
            out << (l.isEmpty() ? QString() : l.section('\t', 2));
        return out;
    }
    static int Count(const TLog& log, TSeverity s, const QString& text = {})
    {
        int n = 0;
        for (int i = 0; i < log.EntryCount(); ++i)
            if (log.Entries(i).Severity == s && (text.isEmpty() || log.Entries(i).Text == text))
                ++n;
        return n;
    }

    std::shared_ptr<ManualDispatcher> dispatcher;

private:
    QTemporaryDir m_state;
    QByteArray m_oldState;
};

// A list view that records what the log puts into it.
class FakeListView : public ILogListView {
public:
    explicit FakeListView(int columns) : columns(columns) {}
    int ColumnCount() const override { return columns; }
    int ItemCount() const override { return int(items.size()); }
    void InsertItem(int index, const TLogListItem& item) override
    {
        items.insert(items.begin() + index, item);
    }
    void DeleteItem(int index) override { items.erase(items.begin() + index); }
    void Clear() override { items.clear(); }
    void BeginUpdate() override { ++brackets; }
    void EndUpdate() override { --brackets; }
    int columns;
    int brackets = 0;
    std::vector<TLogListItem> items;
};

class FakeTreeView : public ILogTreeView {
public:
    int HeaderColumnCount() const override { return columns; }
    void SetRootNodeCount(int count) override { nodes = count; }
    void SetCellTextProvider(std::function<QString(int, int)> p) override
    {
        provider = std::move(p);
    }
    int columns = 2;
    int nodes = -1;
    std::function<QString(int, int)> provider;
};

}  // namespace

TEST_F(LogTest, FillLinesSortModesFiltersAndLimit)
{
    TLog log(dispatcher);
    log.SetAutosave(false);
    double now = 0;
    log.SetClock([&] { return now; });
    // Index 0 is the opening banner at the real time, later than all below.
    struct Add {
        double time;
        TSeverity severity;
        const char* text;
    };
    const Add adds[] = {
        {40000.5, EVT_WARNING, "beta"},    // 1
        {40000.5, EVT_INFO, "Alpha"},      // 2  same millisecond as 1
        {40000.25, EVT_ERROR, "alpha"},    // 3  older than 1 and 2
        {40000.75, EVT_DEBUG, "_under"},   // 4
        {40000.75, EVT_INFO, "alphabet"},  // 5
    };
    for (const Add& a : adds) {
        now = a.time;
        log.AddLog(nullptr, a.severity, a.text);
    }
    ASSERT_EQ(log.EntryCount(), 6);

    struct Case {
        int mode;
        TSeveritySet filter;
        QStringList texts;
    };
    const Case cases[] = {
        {0, AllSeverities, {kStarted, "alphabet", "_under", "Alpha", "beta", "alpha"}},
        {1, AllSeverities, {"alpha", "beta", "Alpha", "_under", "alphabet", kStarted}},
        {2, AllSeverities, {kStarted, "Alpha", "alphabet", "beta", "alpha", "_under"}},
        {3, AllSeverities, {"_under", "alpha", "beta", "alphabet", "Alpha", kStarted}},
        // Only a-z fold: "_" (0x5F) sorts after "B" (0x42), though before "b".
        {4, AllSeverities, {kStarted, "Alpha", "alpha", "alphabet", "beta", "_under"}},
        {9, AllSeverities, {"alphabet", "_under", "alpha", "Alpha", "beta", kStarted}},
        {0,
         SeverityBit(EVT_INFO) | SeverityBit(EVT_ERROR),
         {kStarted, "alphabet", "Alpha", "alpha"}},
        {4, CrashLogSeverities, {kStarted, "Alpha", "alpha", "alphabet", "beta"}},
        {0, 0xFE00, {}},  // nothing beyond the nine severities
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " filter " << c.filter);
        QStringList lines = {"old 1", "old 2"};
        EXPECT_EQ(log.FillLines(lines, c.filter, 0, c.mode), c.texts.size());
        EXPECT_EQ(Texts(lines.mid(0, c.texts.size())), c.texts);
        EXPECT_EQ(lines.mid(c.texts.size()), (QStringList{"old 1", "old 2"}));
    }

    // The line limit is raised to the number of entries (6): the selected
    // block stays whole and the oldest of the earlier lines go.
    QStringList lines = {"old 1", "old 2", "old 3"};
    EXPECT_EQ(log.FillLines(lines, SeverityBit(EVT_INFO) | SeverityBit(EVT_WARNING), 2, 0), 4);
    EXPECT_EQ(lines.size(), 6);
    EXPECT_EQ(lines.mid(4), (QStringList{"old 1", "old 2"}));
    lines = {"a", "b", "c", "d", "e", "f", "g", "h"};
    log.FillLines(lines, AllSeverities, 7, 0);
    EXPECT_EQ(lines.size(), 7);

    // Each line: date and time, severity name, text.
    const QStringList parts = log.Entries(1).AsText().split('\t');
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[1], "misc");  // EVT_DEBUG
    EXPECT_EQ(log.Entries(2).AsText().section('\t', 1, 1), "error");
    const QLocale locale = QLocale::system();
    const QDate day = QDate(1899, 12, 30).addDays(40000);
    EXPECT_TRUE(parts[0].startsWith(locale.toString(day, QLocale::ShortFormat) + " "))
        << parts[0].toStdString();
    TLoggedEvent midnight{"x", 40000.0, EVT_WARNING, 0};
    EXPECT_EQ(midnight.AsText(), locale.toString(day, QLocale::ShortFormat) + "\twarning\tx");
}

TEST_F(LogTest, LogFileModes)
{
    QStringList old;
    for (int i = 0; i < 10; ++i)
        old << QStringLiteral("old line %1").arg(i);
    const QString file = LogFolder() + "/sub/dir/run.log";
    {
        TLog log(dispatcher);
        log.SetAutosave(false);
        log.LogWarning("w");
        log.AddLog(nullptr, EVT_DEBUG, "d");  // 3 entries with the banner

        // Normal: the file is replaced by this run's lines, newest first.
        log.SaveToFile(file);
        EXPECT_EQ(log.LastFileName(), file);
        EXPECT_EQ(Texts(ReadLines(file)), (QStringList{"d", "w", kStarted}));
        log.SetLogFileFilter(AllSeverities & ~SeverityBit(EVT_DEBUG));
        log.SaveToFile(file);
        EXPECT_EQ(Texts(ReadLines(file)), (QStringList{"w", kStarted}));
        log.SetLogFileFilter(AllSeverities);

        // Incremental with a limit: 3 new lines, 2 separators, no old line left.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((old.join('\n') + '\n').toUtf8());
        f.close();
        log.SetLogFileMode(LFM_INCREMENTAL);
        log.SetLogFileSize(5);
        log.SaveToFile(file);
        EXPECT_EQ(Texts(ReadLines(file)), (QStringList{"d", "w", kStarted, "", ""}));

        // Saved again (the window's "Open Log file", then the close): the
        // run's block only gains what came since, every entry once.
        log.SetLogFileSize(0);
        log.SaveToFile(file);
        EXPECT_EQ(Texts(ReadLines(file)), (QStringList{"d", "w", kStarted, "", ""}));
        log.LogInfo("n");
        log.SaveToFile(file);
        EXPECT_EQ(Texts(ReadLines(file)), (QStringList{"n", "d", "w", kStarted, "", ""}));
        // A file changed behind the log's back gets the run as a block of its own.
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("someone else\n");
        f.close();
        log.SaveToFile(file);
        const QStringList again = ReadLines(file);
        EXPECT_EQ(Texts(again.mid(0, 12)),
                  (QStringList{"n", "d", "w", kStarted, "", "", "n", "d", "w", kStarted, "", ""}));
        EXPECT_EQ(again.mid(12), QStringList{"someone else"});
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write((old.join("\r\n") + "\r\n").toUtf8());  // a file from elsewhere
        f.close();
        log.SaveToFile(file);
        EXPECT_EQ(ReadLines(file).mid(6), old);

        // Decorated: a new file beside the name, stamped with the time.
        log.SetLogFileMode(LFM_DECORELOGFILE);
        log.SaveToFile(file);
        const QString decorated = log.LastFileName();
        EXPECT_TRUE(QFileInfo(decorated).fileName().contains(
            QRegularExpression("^run_\\d\\d-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.log$")))
            << decorated.toStdString();
        EXPECT_EQ(QFileInfo(decorated).path(), LogFolder() + "/sub/dir");
        EXPECT_EQ(Texts(ReadLines(decorated)), (QStringList{"n", "d", "w", kStarted}));

        // A bare name goes to the log folder.
        log.SetLogFileMode(LFM_NORMAL);
        log.SaveToFile("bare.log");
        EXPECT_EQ(log.LastFileName(), LogFolder() + "/bare.log");
        EXPECT_TRUE(QFile::exists(LogFolder() + "/bare.log"));
    }
    // Autosave at the end: a run of nothing but the banners is still written,
    // opening and closing banner in one block.
    {
        TLog log(dispatcher);
        log.SetLogFileName(LogFolder() + "/end.log");
    }
    EXPECT_EQ(Texts(ReadLines(LogFolder() + "/end.log")), (QStringList{kClosed, kStarted}));
}

static ino_t Inode(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(LogTest, CrashLog)
{
    EXPECT_EQ(MakeCrashLogName("/x/Example_crash", 0), "/x/Example_crash.log");
    EXPECT_EQ(MakeCrashLogName("/x/Example_crash", -1), "/x/Example_crash.log");
    EXPECT_EQ(MakeCrashLogName("/x/Example_crash", 1), "/x/Example_crash_1.log");
    EXPECT_EQ(MakeCrashLogName("/x/Example_crash", 2), "/x/Example_crash_2.log");

    const QString first = LogFolder() + "/" + ExeBase() + "_crash.log";
    const QString third = LogFolder() + "/" + ExeBase() + "_crash_2.log";
    {
        TLog log(dispatcher);
        EXPECT_EQ(log.CrashLogName(), first);
        EXPECT_EQ(log.LogFileName(), LogFolder() + "/" + ExeBase() + ".log");
        EXPECT_EQ(Texts(ReadLines(first)), QStringList{kStarted});  // written at construction
        log.SetCrashLog(false);
        log.LogInfo("while off");
        log.SetInstanceIndex(2);
        log.SetCrashLog(true);
        log.LogWarning("one");
        EXPECT_FALSE(QFile::exists(first));  // moved to this instance's name
        const ino_t inode = Inode(third);
        log.AddLog(nullptr, EVT_DEBUG, "not in the crash log");
        log.LogError("two");
        // Later entries are appended: the file is never replaced (a rewrite per
        // entry would cost the whole log each time and leave a window without it).
        EXPECT_EQ(Inode(third), inode);
        // Every entry but debug ones, oldest first, each line as the log file has it.
        QStringList expected;
        log.FillLines(expected, CrashLogSeverities, 0, 1);
        EXPECT_EQ(ReadLines(third), expected);
        EXPECT_EQ(Texts(expected), (QStringList{kStarted, "while off", "one", "two"}));

        // Someone else truncates it: the next entry writes it whole again.
        QFile(third).resize(10);
        log.LogInfo("three");
        expected.clear();
        log.FillLines(expected, CrashLogSeverities, 0, 1);
        EXPECT_EQ(ReadLines(third), expected);

        // Saving the log removes the crash log; it comes back with the next entry.
        log.SaveToFile(LogFolder() + "/x.log");
        EXPECT_FALSE(QFile::exists(third));
        log.LogInfo("after save");
        EXPECT_TRUE(QFile::exists(third));
    }
    EXPECT_FALSE(QFile::exists(third));  // an orderly end leaves no crash log
    {
        TLog log(dispatcher);
        log.SetAutosave(false);
        log.LogInfo("kept");
    }
    EXPECT_EQ(Texts(ReadLines(first)), (QStringList{kStarted, "kept", kClosed}));
}

TEST_F(LogTest, UnwritableLogFolderGivesOneErrorAndNoCrash)
{
    // A file where the folder should be: nothing can be written, not even by root.
    QFile blocker(LogFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    bool closedWithError = false;
    {
        TLog log(dispatcher);
        log.OnCloseWithError = [&](TSender) { closedWithError = true; };
        for (int i = 0; i < 5; ++i)
            log.LogWarning(QStringLiteral("entry %1").arg(i));
        const QString message = kSaveFailed.arg(log.CrashLogName());
        EXPECT_EQ(Count(log, EVT_ERROR), 1);
        EXPECT_EQ(Count(log, EVT_ERROR, message), 1);
        EXPECT_EQ(log.LastLogSeverity(), EVT_WARNING);

        // Saving the log file fails in its folder and in the log folder.
        EXPECT_THROW(log.SaveToFile(LogFolder() + "/x/y.log"), EFCreateError);
        EXPECT_EQ(Count(log, EVT_ERROR), 2);
    }  // autosave fails again: reported, not thrown
    EXPECT_TRUE(closedWithError);
}

TEST_F(LogTest, UnwritableLogFileFallsBackToTheLogFolder)
{
    QTemporaryDir other;
    QFile blocker(other.path() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString wanted = other.path() + "/blocked/run.log";

    TLog log(dispatcher);
    log.SetAutosave(false);
    log.LogInfo("hello");
    log.SaveToFile(wanted);
    EXPECT_EQ(log.LastFileName(), LogFolder() + "/run.log");
    EXPECT_EQ(Count(log, EVT_ERROR, kSaveFailed.arg(wanted)), 1);
    const QStringList texts = Texts(ReadLines(LogFolder() + "/run.log"));
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts[0], kSaveFailed.arg(wanted));  // the file tells what happened
    EXPECT_FALSE(QFile::exists(log.CrashLogName()));
    EXPECT_FALSE(QFile::exists(QDir::currentPath() + "/run.log"));
}

TEST_F(LogTest, EntriesOfOtherThreadsArriveInPostingOrder)
{
    TLog log(dispatcher);
    log.SetAutosave(false);
    int added = 0;
    log.OnLogEntryAdded = [&](TSender, TSeverity, const QString&) { ++added; };
    constexpr int kThreads = 4, kEach = 250;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < kEach; ++i) {
                    if (i % 2)
                        log.AddLogFmt(nullptr, EVT_WARNING, "%d:%d", {t, i});
                    else
                        LogEventFmt(EVT_WARNING, "%d:%d", {t, i});
                }
            });
    }
    EXPECT_EQ(log.EntryCount(), 1);  // nothing added off the owner thread
    EXPECT_EQ(added, 0);
    dispatcher->ProcessPending();
    ASSERT_EQ(log.EntryCount(), 1 + kThreads * kEach);
    EXPECT_EQ(added, kThreads * kEach);
    std::vector<int> last(kThreads, -1);
    for (int i = log.EntryCount() - 2; i >= 0; --i) {  // oldest first
        const TLoggedEvent& e = log.Entries(i);
        ASSERT_EQ(e.Severity, EVT_WARNING);
        const int t = e.Text.section(':', 0, 0).toInt(), n = e.Text.section(':', 1).toInt();
        EXPECT_EQ(n, last[t] + 1) << e.Text.toStdString();
        last[t] = n;
    }
}

TEST_F(LogTest, ThreadsThroughTheQtEventLoop)
{
    TLog log(std::make_shared<QtMainThreadDispatcher>());
    log.SetAutosave(false);
    constexpr int kThreads = 3, kEach = 100;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < kEach; ++i)
                    log.LogInfoFmt("%d:%d", {t, i});
            });
    }
    QDeadlineTimer deadline(5000);
    while (log.EntryCount() < 1 + kThreads * kEach && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(log.EntryCount(), 1 + kThreads * kEach);
    std::vector<int> last(kThreads, -1);
    for (int i = log.EntryCount() - 2; i >= 0; --i) {
        const QString text = log.Entries(i).Text;
        const int t = text.section(':', 0, 0).toInt(), n = text.section(':', 1).toInt();
        EXPECT_EQ(n, last[t] + 1);
        last[t] = n;
    }
}

TEST_F(LogTest, QueuedEntriesAreDeliveredBeforeTheClosingBanner)
{
    const QString file = LogFolder() + "/closing.log";
    {
        TLog log(dispatcher);
        log.SetLogFileName(file);
        std::jthread([&log] {
            log.LogError("late 1");
            log.LogWarning("late 2");
        }).join();
        EXPECT_EQ(dispatcher->PendingCount(), 1);  // one drain for both
    }
    EXPECT_EQ(Texts(ReadLines(file)), (QStringList{kClosed, "late 2", "late 1", kStarted}));
    // The drain left in the queue finds the log gone and does nothing.
    EXPECT_EQ(dispatcher->ProcessPending(), 1);
}

TEST_F(LogTest, ViewsAndEvents)
{
    // Views outlive the log that shows them.
    FakeListView three(3), two(2), one(1), four(4);
    FakeTreeView tree;
    QStringList added;  // filled by a handler that also sees the closing banner
    TLog log(dispatcher);
    log.SetAutosave(false);
    log.SetClock([] { return 40000.5 + (1.0 + 2.0 / 60 + 3.0 / 3600) / 24; });  // 13:02:03

    log.SetListView(&three);
    log.SetVTV(&tree);
    EXPECT_EQ(tree.nodes, 1);
    log.SetFilter(AllSeverities & ~SeverityBit(EVT_INFO));
    log.SetLogSize(2);
    log.LogInfo("hidden but kept");
    log.LogWarning("w1");
    log.LogError("e1");
    log.LogChecked("option", true);
    log.AddLog(nullptr, EVT_CRITICAL, "c1");
    ASSERT_EQ(three.items.size(), 2u);  // newest two shown
    EXPECT_EQ(three.items[0].Caption, "13:02:03");
    EXPECT_EQ(three.items[0].SubItems, (QStringList{"critical", "c1"}));
    EXPECT_EQ(three.items[0].ImageIndex, 3);
    EXPECT_EQ(three.items[1].SubItems, (QStringList{"error", "e1"}));
    EXPECT_EQ(log.Entries(1).Text, "[X] option");
    EXPECT_EQ(tree.nodes, 6);

    // The virtual view asks the log: time and text, only with two columns.
    EXPECT_EQ(tree.provider(0, 0), "13:02:03");
    EXPECT_EQ(tree.provider(0, 1), "c1");
    EXPECT_EQ(tree.provider(0, 2), "");
    EXPECT_EQ(tree.provider(99, 1), "");
    tree.columns = 3;
    EXPECT_EQ(tree.provider(0, 1), "");

    // A new date format rebuilds the list view from the entries.
    log.SetListView(&two);
    log.SetLogSize(0);
    log.SetDateFormat("yyyy-mm-dd hh:mm");
    EXPECT_EQ(two.brackets, 0);
    ASSERT_EQ(two.items.size(), 3u);  // everything but info
    EXPECT_EQ(two.items[0].Caption, "2009-07-06 13:02");
    EXPECT_EQ(two.items[0].SubItems, QStringList{"c1"});
    EXPECT_EQ(two.items[2].SubItems, QStringList{"w1"});
    log.SetListView(&one);
    log.LogWarning("w2");
    ASSERT_EQ(one.items.size(), 1u);
    EXPECT_EQ(one.items[0].Caption, "w2");
    log.SetListView(&four);
    log.LogWarning("w3");
    EXPECT_TRUE(four.items.empty());

    log.OnLogEntryAdded = [&](TSender sender, TSeverity s, const QString& text) {
        EXPECT_EQ(sender, &log);
        added << QStringLiteral("%1 %2").arg(int(s)).arg(text);
    };
    TLoggingObject engine;
    engine.OnLog = log.LogHandler();
    engine.LogFmt(EVT_WRITE, "wrote %d bytes to %s", {42, "out.vob"});
    engine.LogFmt(EVT_READ, "needs %s and %d", {"one"});  // mismatch: the format as it is
    engine.Log(EVT_FILE, "plain %s");
    log.HandleException(EReadError("short read"));
    EXPECT_EQ(added, (QStringList{"6 wrote 42 bytes to out.vob", "5 needs %s and %d", "4 plain %s",
                                  "2 Exception EReadError - short read"}));
    EXPECT_EQ(log.LastLogEntry(), "Exception EReadError - short read");
    EXPECT_EQ(log.LastLogSeverity(), EVT_ERROR);

    // The close events fire in their fixed order for what was logged.
    QStringList closing;
    {
        TLog other(dispatcher);
        other.SetAutosave(false);
        other.SetVTV(&tree);
        other.OnCloseWithInfo = [&](TSender) { closing << "info"; };
        other.OnCloseWithWarning = [&](TSender) { closing << "warning"; };
        other.OnCloseWithError = [&](TSender) { closing << "error"; };
        other.OnCloseWithCritical = [&](TSender) { closing << "critical"; };
        other.LogError("e");
        other.AddLog(nullptr, EVT_CRITICAL, "c");
    }
    EXPECT_EQ(closing, (QStringList{"info", "error", "critical"}));
    EXPECT_FALSE(tree.provider);  // detached
}

TEST_F(LogTest, GLogAndLogEvent)
{
    ASSERT_EQ(GLog(), nullptr);
    LogEvent(EVT_ERROR, "nobody listens");  // no log: nothing happens
    {
        TLog first(dispatcher);
        first.SetAutosave(false);
        {
            TLog second(dispatcher);
            second.SetAutosave(false);
            EXPECT_EQ(GLog(), &first);
        }
        EXPECT_EQ(GLog(), &first);
        LogEvent(EVT_WARNING, "via GLog");
        LogEventFmt(EVT_INFO, "%s=%d", {"n", 3});
        EXPECT_EQ(first.Entries(1).Text, "via GLog");
        EXPECT_EQ(first.Entries(0).Text, "n=3");
    }
    EXPECT_EQ(GLog(), nullptr);
}

TEST_F(LogTest, SystemDescription)
{
    QTemporaryDir dir;
    QFile os(dir.filePath("os-release"));
    ASSERT_TRUE(os.open(QIODevice::WriteOnly));
    os.write(
        "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
        "(book\\\"worm\\\")\"\nID=debian\n");
    os.close();
    EXPECT_TRUE(DescribeOperatingSystem(os.fileName())
                    .startsWith("Debian GNU/Linux 12 (book\"worm\") - Linux "));
    QFile cpu(dir.filePath("cpuinfo"));
    ASSERT_TRUE(cpu.open(QIODevice::WriteOnly));
    cpu.write(
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Example  CPU @ 2.00GHz\n\n"
        "processor\t: 1\nmodel name\t: Example CPU @ 2.00GHz\n");
    cpu.close();
    EXPECT_TRUE(DescribeProcessor(cpu.fileName()).startsWith("Example CPU @ 2.00GHz ("));
    EXPECT_TRUE(DescribeProcessor(dir.filePath("none")).startsWith("unknown processor"));

    TLog log(dispatcher);
    log.SetAutosave(false);
    log.LogSystemInfo();
    QStringList texts;
    for (int i = log.EntryCount() - 2; i >= 0; --i)
        texts << log.Entries(i).Text;
    ASSERT_EQ(texts.size(), 6);
    EXPECT_TRUE(texts[0].startsWith("OS : ")) << texts[0].toStdString();
    EXPECT_TRUE(texts[1].startsWith("CPU : "));
    EXPECT_EQ(texts[2], "ExeName : \"" + RunningProgramPath() + "\"");
    TVersionInfo version;
    version.LoadFromModule();
    EXPECT_EQ(texts[3], "Version " + version.FileVersion());
    EXPECT_TRUE(texts[4].startsWith("System default language : "));
    EXPECT_TRUE(texts[5].contains(
        QRegularExpression("^User default language : \\d+ \\(0x[0-9A-F]{4}h\\) - ")));
}

TEST(LogDateTime, Formats)
{
    const double t = 40000.0 + (13 * 3600 + 2 * 60 + 3.045) / 86400.0;  // 2009-07-06 13:02:03.045
    const std::pair<const char*, const char*> cases[] = {
        {"hh:nn:ss", "13:02:03"},
        {"h:n:s.zzz", "13:2:3.045"},
        {"dd/mm/yy", "06/07/09"},
        {"yyyy-mm-dd hh:mm", "2009-07-06 13:02"},  // mm after an hour is minutes
        {"hh:nn am/pm", "01:02 pm"},
        {"h:nn A/P", "1:02 P"},
        {"'day' d \"of\" m", "day 6 of 7"},
    };
    for (auto [format, expected] : cases)
        EXPECT_EQ(FormatDateTimeText(format, t), expected) << format;
}
