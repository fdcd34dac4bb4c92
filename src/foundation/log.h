// The program's log: entries with a severity, kept in memory for the whole
// run, shown through optional views, written to a log file at the end and
// mirrored in a crash log that survives only a crash.
//
// Any thread may log. Entries of other threads travel to the thread that
// created the log through the main-thread dispatcher and are added there in
// the order each thread posted them.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <thread>
#include <type_traits>

#include "foundation/utils.h"

class QDateTime;

namespace kf {

class MainThreadDispatcher;

enum TSeverity : uint8_t {
    EVT_INFO = 0,
    EVT_WARNING = 1,
    EVT_ERROR = 2,
    EVT_CRITICAL = 3,
    EVT_FILE = 4,
    EVT_READ = 5,
    EVT_WRITE = 6,
    EVT_UNKNOWN = 7,
    EVT_DEBUG = 8,
};

// Bit n stands for the severity of ordinal n.
using TSeveritySet = uint16_t;
constexpr TSeveritySet AllSeverities = 0x01FF;
constexpr TSeveritySet CrashLogSeverities = 0x00FF;  // all but EVT_DEBUG
constexpr TSeveritySet SeverityBit(TSeverity s)
{
    return TSeveritySet(1u << unsigned(s));
}
constexpr bool SeverityInSet(TSeveritySet set, unsigned ordinal)
{
    return ordinal < 16 && ((set >> ordinal) & 1u) != 0;
}

enum TLogFileMode { LFM_NORMAL = 0, LFM_DECORELOGFILE = 1, LFM_INCREMENTAL = 2 };

// The severity names and the session banners, translated by the user
// interface after a language switch. Read and written on the main thread.
enum TLogText {
    LT_MISC,
    LT_INFO,
    LT_WARNING,
    LT_ERROR,
    LT_CRITICAL,
    LT_SESSION_STARTED,
    LT_SESSION_CLOSED
};
extern std::array<QString, 7> GLogSeverityNames;
// "info", "warning", "error", "critical" for the first four, "misc" for the rest.
QString SeverityName(TSeverity severity);

// Date-time as days since 1899-12-30 (local time), the unit stored times use.
using TDateTime = double;
TDateTime DateTimeNow();
// Between stored date-times and Qt's (local time).
QDateTime ToQDateTime(TDateTime value);
TDateTime FromQDateTime(const QDateTime& dt);
// The date-time in a format of the form "hh:nn:ss" or "dd/mm/yyyy hh:nn"
// (d, m, y, h, n, s, z, am/pm, a/p, quoted literals).
QString FormatDateTimeText(const QString& format, TDateTime value);

// Who raised an entry; never kept, only passed on to handlers.
using TSender = const void*;

struct TLoggedEvent {
    QString Text;
    TDateTime Time = 0;
    TSeverity Severity = EVT_INFO;
    int32_t Index = 0;  // entries the log held before this one
    uint64_t Serial = 0;  // order of addition over the log's whole life, from 1

    // Date and time in the locale's form, a tab, the severity's name, a tab, the text.
    QString AsText() const;
};

// The event of objects that report through a log; formatting is the handler's business.
using TLogFmtEvent = std::function<void(TSender Sender, TSeverity Severity, const QString& Format,
                                        std::span<const TFormatArg> Args)>;
using TLogAddEvent = std::function<void(TSender Sender, TSeverity Severity, const QString& Text)>;
using TNotifyEvent = std::function<void(TSender Sender)>;

class TLoggingObject {
public:
    virtual ~TLoggingObject() = default;

    TLogFmtEvent OnLog;

    void Log(TSeverity Severity, const QString& Text);
    void LogFmt(TSeverity Severity, const QString& Format, std::span<const TFormatArg> Args);
    void LogFmt(TSeverity Severity, const QString& Format, std::initializer_list<TFormatArg> Args)
    {
        LogFmt(Severity, Format, std::span<const TFormatArg>(Args.begin(), Args.size()));
    }
};

// A report list the log fills (the user interface supplies the widget).
struct TLogListItem {
    QString Caption;
    QStringList SubItems;
    int ImageIndex = -1;
};

class ILogListView {
public:
    virtual ~ILogListView() = default;
    virtual int ColumnCount() const = 0;
    virtual int ItemCount() const = 0;
    // Index 0 is the top; Index == ItemCount() appends.
    virtual void InsertItem(int Index, const TLogListItem& Item) = 0;
    virtual void DeleteItem(int Index) = 0;
    virtual void Clear() = 0;
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
};

// A virtual list that asks the log for the text of each cell; node i shows
// entry i (newest first).
class ILogTreeView {
public:
    virtual ~ILogTreeView() = default;
    virtual int HeaderColumnCount() const = 0;
    virtual void SetRootNodeCount(int Count) = 0;
    // Installed when the view is attached to a log; an empty function when detached.
    virtual void SetCellTextProvider(std::function<QString(int Node, int Column)> Provider) = 0;
};

class TLog {
public:
    // Entries of other threads go through dispatcher (the process-wide one
    // when null); its main thread must be the thread creating the log.
    explicit TLog(std::shared_ptr<MainThreadDispatcher> dispatcher = nullptr);
    ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    // --- properties
    QString LastLogEntry() const { return m_lastLogEntry; }
    TSeverity LastLogSeverity() const { return m_lastLogSeverity; }
    // The views are not owned; they must outlive the log or be detached (null).
    ILogListView* ListView() const { return m_listView; }
    void SetListView(ILogListView* view) { m_listView = view; }
    ILogTreeView* VTV() const { return m_vtv; }
    void SetVTV(ILogTreeView* view);
    QString DateFormat() const { return m_dateFormat; }
    void SetDateFormat(const QString& format);  // rebuilds the list view
    int32_t LogSize() const { return m_logSize; }
    void SetLogSize(int32_t size) { m_logSize = size; }
    TSeveritySet Filter() const { return m_filter; }
    void SetFilter(TSeveritySet filter) { m_filter = filter; }
    bool CrashLog() const { return m_crashLog; }
    void SetCrashLog(bool on) { m_crashLog = on; }
    QString LogFileName() const { return m_logFileName; }
    void SetLogFileName(const QString& name) { m_logFileName = name; }
    TLogFileMode LogFileMode() const { return m_logFileMode; }
    void SetLogFileMode(TLogFileMode mode) { m_logFileMode = mode; }
    int32_t LogFileSize() const { return m_logFileSize; }
    void SetLogFileSize(int32_t lines) { m_logFileSize = lines; }
    TSeveritySet LogFileFilter() const { return m_logFileFilter; }
    void SetLogFileFilter(TSeveritySet filter) { m_logFileFilter = filter; }
    bool Autosave() const { return m_autosave; }
    void SetAutosave(bool on) { m_autosave = on; }
    // This program's slot among the running instances; names the crash log.
    int32_t InstanceIndex() const { return m_instanceIndex; }
    void SetInstanceIndex(int32_t index) { m_instanceIndex = index; }
    // Full path of the log file SaveToFile wrote last.
    QString LastFileName() const { return m_lastFileName; }

    TNotifyEvent OnCloseWithInfo;
    TNotifyEvent OnCloseWithError;
    TNotifyEvent OnCloseWithWarning;
    TNotifyEvent OnCloseWithCritical;
    TLogAddEvent OnLogEntryAdded;  // on the owner thread, after every entry

    // --- adding; any thread
    void AddLog(TSender Sender, TSeverity Severity, const QString& Text);
    void AddLogFmt(TSender Sender, TSeverity Severity, const QString& Format,
                   std::span<const TFormatArg> Args);
    void AddLogFmt(TSender Sender, TSeverity Severity, const QString& Format,
                   std::initializer_list<TFormatArg> Args)
    {
        AddLogFmt(Sender, Severity, Format, std::span<const TFormatArg>(Args.begin(), Args.size()));
    }
    void LogInfo(const QString& Text) { AddLog(this, EVT_INFO, Text); }
    void LogWarning(const QString& Text) { AddLog(this, EVT_WARNING, Text); }
    void LogError(const QString& Text) { AddLog(this, EVT_ERROR, Text); }
    void LogInfoFmt(const QString& Format, std::initializer_list<TFormatArg> Args)
    {
        AddLogFmt(this, EVT_INFO, Format, Args);
    }
    void LogWarningFmt(const QString& Format, std::initializer_list<TFormatArg> Args)
    {
        AddLogFmt(this, EVT_WARNING, Format, Args);
    }
    void LogErrorFmt(const QString& Format, std::initializer_list<TFormatArg> Args)
    {
        AddLogFmt(this, EVT_ERROR, Format, Args);
    }
    void LogInfoFmt(const QString& Format, std::span<const TFormatArg> Args)
    {
        AddLogFmt(this, EVT_INFO, Format, Args);
    }
    void LogWarningFmt(const QString& Format, std::span<const TFormatArg> Args)
    {
        AddLogFmt(this, EVT_WARNING, Format, Args);
    }
    void LogErrorFmt(const QString& Format, std::span<const TFormatArg> Args)
    {
        AddLogFmt(this, EVT_ERROR, Format, Args);
    }
    // "[X] text" or "[ ] text" as info.
    void LogChecked(const QString& Text, bool Ticked);
    // "Exception <class> - <message>" as an error.
    void HandleException(const std::exception& E);
    // A handler for TLoggingObject::OnLog and other OnLog events.
    TLogFmtEvent LogHandler();

    // --- reading; owner thread
    int EntryCount() const { return int(m_entries.size()); }
    // Entry i, newest first.
    const TLoggedEvent& Entries(int i) const { return *m_entries.at(size_t(i)); }
    // Puts the entries in Filter, sorted by SortMode (0 newest first, 1 oldest
    // first, 2 severity up, 3 severity down, 4 text), as one block at the top
    // of Lines; with MaxLines > 0 Lines is cut to max(MaxLines, EntryCount()).
    // Answers the number of lines put. Only entries added after the one
    // numbered AfterSerial are put.
    int FillLines(QStringList& Lines, TSeveritySet Filter, int MaxLines, int SortMode,
                  uint64_t AfterSerial = 0) const;
    // Writes the log file in LogFileMode (and removes the crash log). A
    // failure to write it is logged and the file goes to the log folder;
    // when that fails too, EFCreateError.
    void SaveToFile(const QString& FileName);
    QString CrashLogName() const;
    // OS, processor, program, version and language lines.
    void LogSystemInfo();
    void RefreshView();
    // Text of a cell of the virtual view.
    QString CellText(int Node, int Column) const;
    bool IsOwnerThread() const { return std::this_thread::get_id() == m_ownerThread; }
    // Where time stamps come from (the local clock unless set); tests fix them.
    void SetClock(std::function<TDateTime()> clock) { m_clock = std::move(clock); }

    // Where logs live: $XDG_STATE_HOME/Qel, by default ~/.local/state/Qel.
    static QString LogFolder();

private:
    struct Inbox;

    void AddOnOwnerThread(TSeverity Severity, const QString& Text);
    void UpdateViews(const TLoggedEvent& Entry);
    bool MakeListItem(const TLoggedEvent& Entry, TLogListItem& Item) const;
    void WriteCrashLog(const TLoggedEvent& Entry);
    QStringList BuildLogFileLines(const QString& Target) const;
    void NoteSaved(const QString& Target);
    void DeliverQueued();

    QString m_lastLogEntry;
    TSeverity m_lastLogSeverity = EVT_INFO;
    ILogListView* m_listView = nullptr;
    ILogTreeView* m_vtv = nullptr;
    QString m_dateFormat = QStringLiteral("hh:nn:ss");
    int32_t m_logSize = 0;
    TSeveritySet m_filter = AllSeverities;
    bool m_crashLog = true;
    QString m_logFileName;
    TLogFileMode m_logFileMode = LFM_NORMAL;
    int32_t m_logFileSize = 0;
    TSeveritySet m_logFileFilter = AllSeverities;
    bool m_autosave = true;
    int32_t m_instanceIndex = 0;
    QString m_lastFileName;

    std::deque<std::unique_ptr<TLoggedEvent>> m_entries;  // newest first
    uint64_t m_nextSerial = 1;
    // The incremental log file as this log left it: its name, its size and
    // the newest entry it holds. A later save to the same untouched file adds
    // only the entries after that one, so each entry is written once.
    QString m_savedName;
    int64_t m_savedBytes = -1;
    uint64_t m_savedSerial = 0;
    bool m_hadInfo = false, m_hadWarning = false, m_hadError = false, m_hadCritical = false;
    QString m_osText;
    QString m_logFolder;
    QString m_crashLogBase;

    // Crash log kept by appending: which file holds which content.
    bool m_crashFailed = false;
    bool m_crashReported = false;
    bool m_crashInSync = false;
    QString m_crashWrittenName;
    int64_t m_crashBytes = 0;

    std::thread::id m_ownerThread;
    std::shared_ptr<Inbox> m_inbox;
    std::function<TDateTime()> m_clock;
};

// The first log created; null when there is none. Use on the main thread.
TLog* GLog();
// Add to GLog when it exists; safe on any thread.
void LogEvent(TSeverity Severity, const QString& Text);
void LogEventFmt(TSeverity Severity, const QString& Format, std::span<const TFormatArg> Args);
inline void LogEventFmt(TSeverity Severity, const QString& Format,
                        std::initializer_list<TFormatArg> Args)
{
    LogEventFmt(Severity, Format, std::span<const TFormatArg>(Args.begin(), Args.size()));
}

// "Debian GNU/Linux 12 (bookworm) - Linux 6.1.0-18-amd64 x86_64"; os-release
// is read from osReleasePath when given.
QString DescribeOperatingSystem(const QString& osReleasePath = {});
// The processor's model name from cpuinfo and the number of logical processors.
QString DescribeProcessor(const QString& cpuinfoPath = {});
// The crash-log file name of an instance: "<base>.log", "<base>_<n>.log".
QString MakeCrashLogName(const QString& base, int32_t instanceIndex);

}  // namespace kf
