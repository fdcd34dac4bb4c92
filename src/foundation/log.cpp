/*
 * Keeps a session's log entries in memory, newest first, and carries each one to the attached
 * views, a crash log on disk and, on request or at close, a log file. The thread that builds a
 * TLog owns it: calls there add an entry at once, while calls from other threads queue in an inbox
 * that the owner thread drains through a dispatcher. Both paths end in AddOnOwnerThread, which
 * stamps the entry, updates the views and then the crash log. The first log built also registers
 * itself in a mutex-guarded global, through which the free functions reach it. Around this stand
 * conversions for TDateTime values, kept as days and fractions of a day, and short descriptions of
 * the system for the log's head.
 */
#include "foundation/log.h"
#include "foundation/processor_info.h"

#include <cxxabi.h>
#include <sys/utsname.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <typeinfo>

#include "foundation/language_tables.h"
#include "foundation/version_info.h"
#include "platform/errors.h"
#include "platform/main_thread_dispatcher.h"
#include "platform/safe_files.h"

namespace kf {

// Indexed by the LT_ constants, so the order here must match their values. The last two texts are
// the banners that the constructor and destructor of TLog write.
std::array<QString, 7> GLogSeverityNames = {
    QStringLiteral("misc"),
    QStringLiteral("info"),
    QStringLiteral("warning"),
    QStringLiteral("error"),
    QStringLiteral("critical"),
    QStringLiteral("******************** Report session started ********************"),
    QStringLiteral("******************** Report session closed *********************"),
};

// Maps the EVT_ severities onto the LT_ indexes one by one; a value without a case of its own
// reads "misc".
QString SeverityName(TSeverity severity)
{
    switch (severity) {
        case EVT_INFO:
            return GLogSeverityNames[LT_INFO];
        case EVT_WARNING:
            return GLogSeverityNames[LT_WARNING];
        case EVT_ERROR:
            return GLogSeverityNames[LT_ERROR];
        case EVT_CRITICAL:
            return GLogSeverityNames[LT_CRITICAL];
        default:
            return GLogSeverityNames[LT_MISC];
    }
}

// --- date-time ------------------------------------------------------------------

namespace {

// Day 0 of a TDateTime. Both conversions below count from it, so they have to share this one
// constant.
const QDate kDateTimeEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;

}  // namespace

QDateTime ToQDateTime(TDateTime value)
{
    // floor, not truncation, keeps the time of day positive for values before the epoch: -0.25
    // gives day -1 and 0.75 of a day, 18:00 on the day before the epoch. FromQDateTime turns that
    // back into -1 + 0.75 = -0.25.
    double days = std::floor(value);
    int64_t ms = std::llround((value - days) * kMsPerDay);
    // Rounding can reach a full day, as with a fraction of 0.999999999999, which rounds to
    // 86400000 ms. QTime has no such time, so it becomes 00:00 of the next day.
    if (ms >= int64_t(kMsPerDay)) {
        days += 1;
        ms -= int64_t(kMsPerDay);
    }
    return QDateTime(kDateTimeEpoch.addDays(int64_t(days)),
                     QTime::fromMSecsSinceStartOfDay(int(ms)));
}

TDateTime FromQDateTime(const QDateTime& dt)
{
    // Whole days plus the fraction of the day: 06:00 two days after the epoch gives 2 + 21600000 /
    // 86400000 = 2.25.
    return double(kDateTimeEpoch.daysTo(dt.date())) + dt.time().msecsSinceStartOfDay() / kMsPerDay;
}

namespace {

// The locale's long time format without the time zone, which the log's
// time stamps never carried.
QString LongTimeFormat(const QLocale& locale)
{
    const QString f = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (QChar c : f) {
        // A doubled quote flips the flag twice and so leaves it as it was.
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        // Outside quotes a 't' stands for the time zone in Qt's formats; inside quotes it is plain
        // text and stays.
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    // Removes the blank that the dropped zone leaves behind: "HH:mm:ss t" becomes "HH:mm:ss".
    return out.simplified();
}

QString Pad(int value, int width)
{
    // Pads but never cuts: 7 at width 2 gives "07", 123 at width 2 stays "123".
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

}  // namespace

TDateTime DateTimeNow()
{
    return FromQDateTime(QDateTime::currentDateTime());
}

// Walks the format from left to right, taking quoted text first, then the am/pm markers, then runs
// of one repeated letter whose length picks the form. Letter case is ignored, so "YYYY" and "yyyy"
// mean the same. For 09:05, "hh:mm" gives "09:05", since an "mm" that follows an hour means
// minutes.
QString FormatDateTimeText(const QString& format, TDateTime value)
{
    const QDateTime dt = ToQDateTime(value);
    const QDate date = dt.date();
    const QTime time = dt.time();
    const QLocale locale = QLocale::system();

    // An am/pm marker anywhere switches the hours to the 12-hour clock.
    const QString lower = format.toLower();
    const bool twelve = lower.contains(QLatin1String("am/pm")) ||
                        lower.contains(QLatin1String("a/p")) ||
                        lower.contains(QLatin1String("ampm"));

    QString out;
    bool lastWasHour = false;
    const qsizetype n = format.size();
    qsizetype i = 0;
    // Length of the run of c at the current position, in either case. It captures i by reference,
    // so it measures from wherever the loop stands.
    auto run = [&](QChar c) {
        qsizetype k = i;
        while (k < n && format[k].toLower() == c)
            ++k;
        return int(k - i);
    };
    while (i < n) {
        const QChar c = format[i];
        const QChar lc = c.toLower();
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const qsizetype end = format.indexOf(c, i + 1);
            // Without a closing quote the rest of the format is literal: stop becomes n, i moves
            // past it and the loop ends.
            const qsizetype stop = end < 0 ? n : end;
            out += format.mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        // The markers have to be tested before the single letters, or the "m" in them would be
        // read as a month or minutes. Their branches leave lastWasHour alone, so in "hh am/pm mm"
        // the "mm" still means minutes.
        if (lower.mid(i, 5) == QLatin1String("am/pm")) {
            const bool pm = time.hour() >= 12;
            const QString word = pm ? QStringLiteral("pm") : QStringLiteral("am");
            // The case of the marker's first letter decides the case of the output: "AM/PM" gives
            // "PM", "am/pm" gives "pm".
            out += format[i].isUpper() ? word.toUpper() : word;
            i += 5;
            continue;
        }
        if (lower.mid(i, 3) == QLatin1String("a/p")) {
            const QChar letter = time.hour() >= 12 ? QLatin1Char('p') : QLatin1Char('a');
            out += format[i].isUpper() ? letter.toUpper() : letter;
            i += 3;
            continue;
        }
        if (lower.mid(i, 4) == QLatin1String("ampm")) {
            // This marker takes the locale's own am and pm texts; the two above use fixed English
            // letters.
            out += time.hour() >= 12 ? locale.pmText() : locale.amText();
            i += 4;
            continue;
        }
        // Characters other than letters are handled one at a time, so each separator is copied by
        // the last branch below.
        const int len = lc.isLetter() ? run(lc) : 1;
        bool hourToken = false;
        if (lc == QLatin1Char('y')) {
            out += len <= 2 ? Pad(date.year() % 100, 2) : Pad(date.year(), 4);
        } else if (lc == QLatin1Char('m') && lastWasHour && len <= 2) {
            // Minutes only right after an hour and only for one or two letters. In "hh:nn mm" the
            // "nn" has cleared lastWasHour, so that "mm" is the month.
            out += len == 1 ? QString::number(time.minute()) : Pad(time.minute(), 2);
        } else if (lc == QLatin1Char('m')) {
            if (len == 1)
                out += QString::number(date.month());
            else if (len == 2)
                out += Pad(date.month(), 2);
            else if (len == 3)
                out += locale.monthName(date.month(), QLocale::ShortFormat);
            else
                out += locale.monthName(date.month(), QLocale::LongFormat);
        } else if (lc == QLatin1Char('d')) {
            if (len == 1)
                out += QString::number(date.day());
            else if (len == 2)
                out += Pad(date.day(), 2);
            else if (len == 3)
                out += locale.dayName(date.dayOfWeek(), QLocale::ShortFormat);
            else if (len == 4)
                out += locale.dayName(date.dayOfWeek(), QLocale::LongFormat);
            else if (len == 5)
                out += locale.toString(date, QLocale::ShortFormat);
            else
                out += locale.toString(date, QLocale::LongFormat);
        } else if (lc == QLatin1Char('h')) {
            int h = time.hour();
            // 0 and 12 both show as 12, and 13 shows as 1.
            if (twelve)
                h = h % 12 == 0 ? 12 : h % 12;
            out += len == 1 ? QString::number(h) : Pad(h, 2);
            hourToken = true;
        } else if (lc == QLatin1Char('n')) {
            out += len == 1 ? QString::number(time.minute()) : Pad(time.minute(), 2);
        } else if (lc == QLatin1Char('s')) {
            out += len == 1 ? QString::number(time.second()) : Pad(time.second(), 2);
        } else if (lc == QLatin1Char('z')) {
            // Three or more letters pad to three digits, so 7 ms reads "007"; fewer letters give
            // "7".
            out += len >= 3 ? Pad(time.msec(), 3) : QString::number(time.msec());
        } else if (lc == QLatin1Char('t')) {
            out += len == 1 ? locale.toString(time, QLocale::ShortFormat)
                            : locale.toString(time, LongTimeFormat(locale));
        } else if (lc == QLatin1Char('c') && len == 1) {
            // Short date, then the time unless it is exactly midnight, the same rule as
            // TLoggedEvent::AsText. A run of several "c" does not come here and is copied as text.
            out += locale.toString(date, QLocale::ShortFormat);
            if (time.msecsSinceStartOfDay() != 0)
                out += QLatin1Char(' ') + locale.toString(time, LongTimeFormat(locale));
        } else {
            // Separators and letters without a meaning go to the output unchanged.
            out += format.mid(i, len);
        }
        // The token after an hour (blanks and separators aside) may be minutes.
        if (hourToken)
            lastWasHour = true;
        else if (lc.isLetter())
            lastWasHour = false;
        i += len;
    }
    return out;
}

// --- entries ----------------------------------------------------------------------

QString TLoggedEvent::AsText() const
{
    // One line of a log file: date and time, severity name and text, separated by tabs. A time of
    // exactly midnight is left out, so such a line carries the date alone.
    const QDateTime dt = ToQDateTime(Time);
    const QLocale locale = QLocale::system();
    QString when = locale.toString(dt.date(), QLocale::ShortFormat);
    if (dt.time().msecsSinceStartOfDay() != 0)
        when += QLatin1Char(' ') + locale.toString(dt.time(), LongTimeFormat(locale));
    return when + QLatin1Char('\t') + SeverityName(Severity) + QLatin1Char('\t') + Text;
}

void TLoggingObject::Log(TSeverity Severity, const QString& Text)
{
    // Without a handler the entry is dropped. The text travels in the handler's format parameter
    // with an empty argument list, since plain and formatted entries share one handler signature.
    if (OnLog)
        OnLog(this, Severity, Text, {});
}

void TLoggingObject::LogFmt(TSeverity Severity, const QString& Format,
                            std::span<const TFormatArg> Args)
{
    if (OnLog)
        OnLog(this, Severity, Format, Args);
}

// --- entries of other threads ------------------------------------------------------

// Entries logged off the owner thread wait here until the owner thread
// drains them; one queue keeps every thread's entries in posting order.
struct TLog::Inbox {
    // Guards items, drainPosted and closed, which the logging threads and the owner thread both
    // touch.
    std::mutex mutex;
    std::deque<std::pair<TSeverity, QString>> items;
    // True from the moment a drain is posted until Take empties the queue, so a burst of entries
    // posts a single drain.
    bool drainPosted = false;
    // Set by DeliverQueued when the log goes away; entries pushed after that are dropped.
    bool closed = false;
    TLog* log = nullptr;  // touched only on the owner thread
    std::shared_ptr<MainThreadDispatcher> dispatcher;

    // self is the shared pointer that owns this inbox. The posted call keeps only a weak reference
    // from it, so a drain that runs after the log and its inbox are gone does nothing.
    void Push(TSeverity severity, const QString& text, const std::shared_ptr<Inbox>& self)
    {
        {
            std::lock_guard lock(mutex);
            if (closed)
                return;
            items.emplace_back(severity, text);
            // The drain already posted will take this entry along with the earlier ones.
            if (drainPosted)
                return;
            drainPosted = true;
        }
        // The mutex is released by now. Drain locks the same one, so posting under the lock would
        // hang with a dispatcher that runs the call straight away.
        std::weak_ptr<Inbox> weak = self;
        dispatcher->Post([weak] {
            if (std::shared_ptr<Inbox> inbox = weak.lock())
                inbox->Drain();
        });
    }

    // Clears the flag and empties the queue under one lock. A push either lands before that and is
    // taken here, or comes after it and posts a drain of its own; no entry is stranded in between.
    std::deque<std::pair<TSeverity, QString>> Take()
    {
        std::lock_guard lock(mutex);
        drainPosted = false;
        return std::exchange(items, {});
    }

    void Drain()
    {
        // The test comes before Take because Take empties the queue: entries taken on the wrong
        // thread would be lost.
        if (!log || !log->IsOwnerThread())
            return;  // a dispatcher of another thread: the log drains when it closes
        // Take has released the mutex before the first entry is added, so handlers that run during
        // the loop may log, and other threads may push meanwhile.
        for (auto& [severity, text] : Take())
            log->AddOnOwnerThread(severity, text);
    }
};

namespace {

// GLog with what LogEvent needs to reach it safely from other threads.
std::mutex g_logMutex;
// The log the free functions write to, not owned here. The constructor sets it when it is empty
// and the destructor of that same log clears it.
TLog* g_log = nullptr;

QString ChangeFileExt(const QString& fileName, const QString& ext)
{
    // Cuts at the last dot of the whole string, so callers pass a bare file name; a dot in a
    // folder name would count too. "app.bin" with "_crash" gives "app_crash", and a name without a
    // dot just gets ext appended.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return (dot >= 0 ? fileName.left(dot) : fileName) + ext;
}

QStringList ReadLines(const QString& path)
{
    // A file that cannot be opened reads as no lines, which lets an incremental save start on a
    // file that does not exist yet.
    QFile f;
    if (!OpenRegularFile(f, path))
        return {};
    QByteArray data = f.readAll();
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    // "a\r\nb\n" splits into "a\r", "b" and an empty rest. The rest is dropped and the carriage
    // return cut, leaving "a" and "b".
    QStringList lines = QString::fromUtf8(data).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();  // the last line's own end
    for (QString& l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    return lines;
}

QByteArray JoinLines(const QStringList& lines)
{
    // Ends every line, the last one included, which ReadLines relies on to give the same list
    // back.
    QByteArray out;
    for (const QString& l : lines) {
        out += l.toUtf8();
        out += '\n';
    }
    return out;
}

void WriteLinesFile(const QString& path, const QStringList& lines)
{
    QString why;
    if (!SafeToSaveOver(path, &why))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, why));
    // QSaveFile writes to a temporary file and replaces the target in commit, so a write that
    // fails halfway leaves the previous content in place. Comparing the written size catches short
    // writes.
    QSaveFile f(path);
    const QByteArray data = JoinLines(lines);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
        throw EFCreateError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(path, f.errorString()));
}

QString ClassNameOf(const std::exception& e)
{
    // typeid on a reference to a polymorphic type gives the class that was really thrown, not
    // std::exception.
    const char* mangled = typeid(e).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
    // __cxa_demangle allocates its result with malloc, so it is released with free, which also
    // accepts the null of a failed call. In that case the mangled name is used.
    std::free(demangled);
    const qsizetype colons = name.lastIndexOf(QLatin1String("::"));
    return colons >= 0 ? name.mid(colons + 2) : name;
}

// Small text files of the system; bounded, since they are read whole.
QByteArray ReadSmallFile(const QString& path, qint64 limit)
{
    QFile f;
    if (!OpenRegularFile(f, path))
        return {};
    // A longer file is cut at limit bytes rather than refused.
    return f.read(limit);
}

QString OsReleaseValue(const QByteArray& data, const char* key)
{
    // The '=' belongs to the prefix so that "VERSION" does not match a "VERSION_ID=" line. The
    // first matching line wins.
    const QByteArray prefix = QByteArray(key) + '=';
    for (const QByteArray& raw : data.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith(prefix))
            continue;
        QByteArray v = line.mid(prefix.size());
        // At least two characters are required, so that a lone quote is not taken as both the
        // opening and the closing one.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.mid(1, v.size() - 2);
        QByteArray out;
        for (qsizetype i = 0; i < v.size(); ++i) {
            // A backslash is dropped and the character after it kept as it is; a backslash at the
            // very end has nothing to escape and stays.
            if (v[i] == '\\' && i + 1 < v.size())
                ++i;
            out += v[i];
        }
        return QString::fromUtf8(out).trimmed();
    }
    return {};
}

}  // namespace

// --- the log -------------------------------------------------------------------------

QString TLog::LogFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The base directory rules ignore relative paths.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    // cleanPath drops a trailing slash, so "/x/state/" gives "/x/state/Qel" and not a doubled
    // separator.
    return QDir::cleanPath(state) + QStringLiteral("/Qel");
}

QString MakeCrashLogName(const QString& base, int32_t instanceIndex)
{
    // Index 0 and negative ones give the plain name, "base.log"; index 2 gives "base_2.log".
    if (instanceIndex < 1)
        return base + QStringLiteral(".log");
    return base + QLatin1Char('_') + QString::number(instanceIndex) + QStringLiteral(".log");
}

TLog::TLog(std::shared_ptr<MainThreadDispatcher> dispatcher)
{
    m_logFolder = LogFolder();
    QDir().mkpath(m_logFolder);
    const QString exeName = QFileInfo(RunningProgramPath()).fileName();
    m_logFileName = m_logFolder + QLatin1Char('/') + ChangeFileExt(exeName, QStringLiteral(".log"));
    m_crashLogBase =
        m_logFolder + QLatin1Char('/') + ChangeFileExt(exeName, QStringLiteral("_crash"));
    m_osText = DescribeOperatingSystem();

    // The constructing thread becomes the owner. IsOwnerThread decides between adding and
    // queueing, and the log has to be destroyed on this thread too.
    m_ownerThread = std::this_thread::get_id();
    m_inbox = std::make_shared<Inbox>();
    m_inbox->log = this;
    m_inbox->dispatcher = dispatcher ? std::move(dispatcher) : GetMainThreadDispatcher();

    AddOnOwnerThread(EVT_INFO, GLogSeverityNames[LT_SESSION_STARTED]);

    // Registration comes last, so a LogEvent from another thread can only find a log whose owner
    // thread and inbox are already set. A second log leaves the first one registered.
    std::lock_guard lock(g_logMutex);
    if (!g_log)
        g_log = this;
}

TLog::~TLog()
{
    {
        // LogEvent holds this mutex for the whole of a call from another thread. Once it is taken
        // here, no such call is still using the log, and later ones find no log.
        std::lock_guard lock(g_logMutex);
        if (g_log == this)
            g_log = nullptr;
    }
    // The tree view's provider captures this log, so it has to go before the log does. With both
    // view pointers null, the entries added below no longer touch a view.
    if (m_vtv)
        m_vtv->SetCellTextProvider({});
    m_vtv = nullptr;
    m_listView = nullptr;

    // Entries other threads sent before the close belong before the banner.
    DeliverQueued();
    AddOnOwnerThread(EVT_INFO, GLogSeverityNames[LT_SESSION_CLOSED]);
    if (m_autosave) {
        // An exception must not leave a destructor, so a failed save ends as a warning on Qt's
        // message output.
        try {
            SaveToFile(m_logFileName);
        } catch (const std::exception& e) {
            qWarning("The log could not be saved: %s", e.what());
        }
    }
    // The session banners are EVT_INFO entries themselves, so this handler also runs for a session
    // that logged nothing else. The handlers run after the autosave.
    if (m_hadInfo && OnCloseWithInfo)
        OnCloseWithInfo(this);
    if (m_hadWarning && OnCloseWithWarning)
        OnCloseWithWarning(this);
    if (m_hadError && OnCloseWithError)
        OnCloseWithError(this);
    if (m_hadCritical && OnCloseWithCritical)
        OnCloseWithCritical(this);
    m_inbox->log = nullptr;
}

void TLog::DeliverQueued()
{
    std::deque<std::pair<TSeverity, QString>> items;
    {
        // Closing and taking happen under one lock, so no entry can slip in between and be left
        // behind. The entries are added after the lock is released, because their handlers may log
        // again.
        std::lock_guard lock(m_inbox->mutex);
        m_inbox->closed = true;
        items = std::exchange(m_inbox->items, {});
    }
    for (auto& [severity, text] : items)
        AddOnOwnerThread(severity, text);
}

void TLog::AddLog(TSender, TSeverity Severity, const QString& Text)
{
    // The text is copied into the queue and gets its time, index and serial only when it is
    // drained. The stamp of an entry from another thread is therefore the moment of delivery, not
    // of the call.
    if (!IsOwnerThread()) {
        m_inbox->Push(Severity, Text, m_inbox);
        return;
    }
    AddOnOwnerThread(Severity, Text);
}

void TLog::AddLogFmt(TSender Sender, TSeverity Severity, const QString& Format,
                     std::span<const TFormatArg> Args)
{
    // Formatting happens on the calling thread before any queueing, so the arguments need to live
    // only as long as this call.
    AddLog(Sender, Severity, SafeFormat(Format, Args));
}

void TLog::LogChecked(const QString& Text, bool Ticked)
{
    AddLog(this, EVT_INFO, (Ticked ? QStringLiteral("[X] ") : QStringLiteral("[ ] ")) + Text);
}

void TLog::HandleException(const std::exception& E)
{
    // Error carries its message as a QString; other exceptions offer only what(), which is read as
    // UTF-8. An entry then reads like "Exception EFCreateError - Cannot create file ...".
    const auto* own = dynamic_cast<const Error*>(&E);
    const QString message = own ? own->message() : QString::fromUtf8(E.what());
    AddLogFmt(this, EVT_ERROR, QStringLiteral("Exception %s - %s"), {ClassNameOf(E), message});
}

// The returned function holds a plain pointer to this log and must not be called after the log is
// destroyed.
TLogFmtEvent TLog::LogHandler()
{
    return [this](TSender Sender, TSeverity Severity, const QString& Format,
                  std::span<const TFormatArg> Args) { AddLogFmt(Sender, Severity, Format, Args); };
}

void TLog::AddOnOwnerThread(TSeverity Severity, const QString& Text)
{
    auto entry = std::make_unique<TLoggedEvent>();
    entry->Text = Text;
    entry->Time = m_clock ? m_clock() : DateTimeNow();
    entry->Severity = Severity;
    // The count before insertion, so a later entry has a higher index and sorting can use it to
    // break ties. Serial serves incremental saves, which ask for the entries after a given one.
    entry->Index = int32_t(m_entries.size());
    entry->Serial = m_nextSerial++;
    m_lastLogEntry = Text;
    m_lastLogSeverity = Severity;
    m_entries.push_front(std::move(entry));
    // Stays valid even if a handler logs more entries, because the deque holds pointers and the
    // entry itself does not move.
    const TLoggedEvent& added = *m_entries.front();

    UpdateViews(added);
    // These flags only record that a severity occurred; the destructor reads them to choose its
    // closing handlers.
    switch (Severity) {
        case EVT_INFO:
            m_hadInfo = true;
            break;
        case EVT_WARNING:
            m_hadWarning = true;
            break;
        case EVT_ERROR:
            m_hadError = true;
            break;
        case EVT_CRITICAL:
            m_hadCritical = true;
            break;
        default:
            break;
    }
    // A handler above that logged itself has put newer entries in the crash
    // log already; write it whole so its lines stay in order.
    if (m_entries.front().get() != &added)
        m_crashInSync = false;
    WriteCrashLog(added);
}

// --- views -----------------------------------------------------------------------------

bool TLog::MakeListItem(const TLoggedEvent& Entry, TLogListItem& Item) const
{
    // Reads the column count from m_listView, so callers check that pointer first. Three columns
    // show time, severity and text, two leave out the severity, one shows the text alone; with
    // another count nothing is inserted.
    const int columns = m_listView->ColumnCount();
    Item = {};
    Item.ImageIndex = int(Entry.Severity);
    const QString when = Entry.Time == 0 ? QString() : FormatDateTimeText(m_dateFormat, Entry.Time);
    switch (columns) {
        case 3:
            Item.Caption = when;
            Item.SubItems = {SeverityName(Entry.Severity), Entry.Text};
            return true;
        case 2:
            Item.Caption = when;
            Item.SubItems = {Entry.Text};
            return true;
        case 1:
            Item.Caption = Entry.Text;
            return true;
        default:
            return false;
    }
}

void TLog::UpdateViews(const TLoggedEvent& Entry)
{
    if (m_listView && SeverityInSet(m_filter, Entry.Severity)) {
        TLogListItem item;
        if (MakeListItem(Entry, item)) {
            m_listView->InsertItem(0, item);
            // Trims from the bottom, where the oldest rows are. With a size of 100 the 101st row
            // pushes out the last one; 0 means no limit.
            while (m_logSize > 0 && m_listView->ItemCount() > m_logSize)
                m_listView->DeleteItem(m_listView->ItemCount() - 1);
        }
    }
    // The tree view ignores the filter: it gets the number of entries and fetches its texts
    // through CellText.
    if (m_vtv)
        m_vtv->SetRootNodeCount(EntryCount());
    if (OnLogEntryAdded)
        OnLogEntryAdded(this, m_lastLogSeverity, m_lastLogEntry);
}

void TLog::SetVTV(ILogTreeView* view)
{
    if (m_vtv == view)
        return;
    // The old view's provider captures this log and must not outlive the connection. The log keeps
    // a plain pointer, so a view that is destroyed first has to be detached with a null view
    // beforehand.
    if (m_vtv)
        m_vtv->SetCellTextProvider({});
    m_vtv = view;
    if (m_vtv) {
        m_vtv->SetCellTextProvider([this](int node, int column) { return CellText(node, column); });
        m_vtv->SetRootNodeCount(EntryCount());
    }
}

QString TLog::CellText(int Node, int Column) const
{
    // Answers only for a header of two columns and a node within the entries; everything else
    // gives an empty text.
    if (!m_vtv || m_vtv->HeaderColumnCount() != 2 || Node < 0 || Node >= EntryCount())
        return {};
    const TLoggedEvent& e = Entries(Node);
    if (Column == 0)
        return e.Time == 0 ? QStringLiteral("-") : FormatDateTimeText(m_dateFormat, e.Time);
    if (Column == 1)
        return e.Text;
    return {};
}

void TLog::SetDateFormat(const QString& format)
{
    m_dateFormat = format;
    // Only the list view stores formatted times and needs rebuilding; the tree view's cells read
    // the format each time they are asked for.
    RefreshView();
}

void TLog::RefreshView()
{
    if (!m_listView)
        return;
    m_listView->BeginUpdate();
    m_listView->Clear();
    for (const auto& e : m_entries) {
        // Counts rows shown, not entries visited, so entries the filter rejects do not use up the
        // limit. The loop is left with break rather than return, so that EndUpdate still runs.
        if (m_logSize > 0 && m_listView->ItemCount() >= m_logSize)
            break;
        if (!SeverityInSet(m_filter, e->Severity))
            continue;
        TLogListItem item;
        // The entries come newest first and are appended, which gives the same order as
        // UpdateViews inserting at row 0.
        if (MakeListItem(*e, item))
            m_listView->InsertItem(m_listView->ItemCount(), item);
    }
    m_listView->EndUpdate();
}

// --- lines and files ------------------------------------------------------------------

namespace {

// Whole milliseconds as a sort key: a strict order, unlike comparing
// truncated differences, which is not transitive.
int64_t MsKey(TDateTime t)
{
    return int64_t(std::floor(t * kMsPerDay));
}

int CompareFoldedText(const QString& a, const QString& b)
{
    // Folds ASCII letters to upper case only; other characters compare by their UTF-16 value.
    // Since "a" becomes "A", "_" sorts after the letters. When one text is the start of the other,
    // the shorter comes first: "abc" before "ABCD".
    auto fold = [](char16_t c) -> char16_t {
        return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = fold(a[i].unicode()), y = fold(b[i].unicode());
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

int TLog::FillLines(QStringList& Lines, TSeveritySet Filter, int MaxLines, int SortMode,
                    uint64_t AfterSerial) const
{
    // Sorts pointers and leaves m_entries as it is. Only entries with a serial above AfterSerial
    // take part, which is how an incremental save skips what the file already holds.
    std::vector<const TLoggedEvent*> sorted;
    sorted.reserve(m_entries.size());
    for (const auto& e : m_entries)
        if (e->Serial > AfterSerial)
            sorted.push_back(e.get());

    using P = const TLoggedEvent*;
    // 0 is newest first, 1 oldest first, 2 and 3 by severity up and down, 4 by text. Ties are
    // broken by Index, so entries of the same millisecond keep a fixed order. Other modes leave
    // the order of m_entries.
    switch (SortMode) {
        case 0:
            std::sort(sorted.begin(), sorted.end(), [](P a, P b) {
                const int64_t ka = MsKey(a->Time), kb = MsKey(b->Time);
                return ka != kb ? ka > kb : a->Index > b->Index;
            });
            break;
        case 1:
            std::sort(sorted.begin(), sorted.end(), [](P a, P b) {
                const int64_t ka = MsKey(a->Time), kb = MsKey(b->Time);
                return ka != kb ? ka < kb : a->Index < b->Index;
            });
            break;
        case 2:
            std::sort(sorted.begin(), sorted.end(), [](P a, P b) {
                return a->Severity != b->Severity ? a->Severity < b->Severity : a->Index < b->Index;
            });
            break;
        case 3:
            std::sort(sorted.begin(), sorted.end(), [](P a, P b) {
                return a->Severity != b->Severity ? a->Severity > b->Severity : a->Index > b->Index;
            });
            break;
        case 4:
            std::sort(sorted.begin(), sorted.end(), [](P a, P b) {
                const int c = CompareFoldedText(a->Text, b->Text);
                return c != 0 ? c < 0 : a->Index < b->Index;
            });
            break;
        default:
            break;
    }

    int put = 0;
    for (const TLoggedEvent* e : sorted) {
        if (!SeverityInSet(Filter, e->Severity))
            continue;
        // Inserts at the front, in sorted order, above whatever Lines already holds: three new
        // entries take places 0 to 2 and the old first line moves to 3.
        Lines.insert(put, e->AsText());
        ++put;
    }
    if (MaxLines > 0) {
        // The limit is never below the number of entries: 100 with 250 entries allows 250 lines.
        // This call adds at most that many, so the cut from the end falls on the older lines
        // underneath.
        const qsizetype limit = std::max<qsizetype>(MaxLines, EntryCount());
        while (Lines.size() > limit)
            Lines.removeLast();
    }
    return put;
}

QString TLog::CrashLogName() const
{
    return MakeCrashLogName(m_crashLogBase, m_instanceIndex);
}

void TLog::WriteCrashLog(const TLoggedEvent& Entry)
{
    if (m_crashFailed || !m_crashLog) {
        // Entries skipped here are missing from the file, so the next write, if there is one, must
        // be a whole one.
        m_crashInSync = false;
        return;
    }
    const QString name = CrashLogName();
    if (!m_crashWrittenName.isEmpty() && name != m_crashWrittenName) {
        // The content moves to the new name; do not leave a stale copy that
        // would look like the log of a crashed run.
        QFile::remove(m_crashWrittenName);
        m_crashWrittenName.clear();
        m_crashInSync = false;
    }

    // Appending keeps the cost of an entry constant. The file is written whole
    // when this log has not written it yet, or when it is not what this log
    // left there (removed by SaveToFile, replaced by another instance).
    bool ok = false;
    // Never through a link or into a pipe or device planted at the name.
    const bool safe = SafeToSaveOver(name);
    if (safe && m_crashInSync) {
        QFile f(name);
        // Opening for append creates a missing file with size 0. That differs from the bytes this
        // log last left there, so a file that was removed or changed leads to the whole rewrite
        // below.
        if (f.open(QIODevice::WriteOnly | QIODevice::Append) && f.size() == m_crashBytes) {
            if (!SeverityInSet(CrashLogSeverities, Entry.Severity)) {
                // An entry outside the crash log's severities needs no line; the file is already
                // complete.
                ok = true;
            } else {
                const QByteArray line = Entry.AsText().toUtf8() + '\n';
                // flush hands the line to the operating system, so it survives if the program dies
                // right afterwards.
                ok = f.write(line) == line.size() && f.flush();
                m_crashBytes = f.size();
            }
        }
    }
    if (safe && !ok) {
        QStringList lines;
        // Mode 1 puts the oldest entry first, the order that later appends continue. The current
        // entry is already in m_entries and so is part of this write.
        FillLines(lines, CrashLogSeverities, 0, 1);
        QSaveFile f(name);
        const QByteArray data = JoinLines(lines);
        ok = f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.commit();
        m_crashBytes = data.size();
    }
    if (ok) {
        m_crashWrittenName = name;
        m_crashInSync = true;
        return;
    }

    // Has to be set before the report below: that entry comes back into this method, which then
    // returns at its first test instead of failing and reporting again without end.
    m_crashFailed = true;
    m_crashInSync = false;
    if (!m_crashReported) {
        AddOnOwnerThread(EVT_ERROR,
                         SafeFormat(QStringLiteral("Log file can't be saved on disk. Please select "
                                                   "a different location - Current \"%s\""),
                                    {name}));
        m_crashReported = true;
    }
}

QStringList TLog::BuildLogFileLines(const QString& Target) const
{
    QStringList lines;
    uint64_t after = 0;
    if (m_logFileMode == LFM_INCREMENTAL) {
        // Only this mode keeps what the file holds; in the others the list starts empty and the
        // file is replaced by the whole log.
        lines = ReadLines(Target);
        // This session's block is at the top of a file we wrote and nobody
        // touched since: the newer entries go on top of it. Otherwise the
        // session starts a block of its own.
        const QFileInfo info(Target);
        if (Target == m_savedName && info.exists() && info.size() == m_savedBytes) {
            // If the last save ended at serial 40 and the log is now at 43, only 41 to 43 go on
            // top.
            after = m_savedSerial;
        } else {
            // Two blank lines separate this session's block from the older content below it.
            lines.insert(0, QString());
            lines.insert(0, QString());
        }
    }
    FillLines(lines, m_logFileFilter, m_logFileSize, 0, after);
    return lines;
}

void TLog::NoteSaved(const QString& Target)
{
    if (m_logFileMode != LFM_INCREMENTAL)
        return;
    // Name, size and newest serial describe the file just written. This has to run before another
    // entry is logged, or that entry would count as saved.
    m_savedName = Target;
    m_savedBytes = QFileInfo(Target).size();
    m_savedSerial = m_entries.empty() ? 0 : m_entries.front()->Serial;
}

void TLog::SaveToFile(const QString& FileName)
{
    if (FileName.isEmpty() || m_entries.empty())
        return;
    const qsizetype slash = FileName.lastIndexOf(QLatin1Char('/'));
    // "/logs/a.log" gives "/logs", "/a.log" gives "/", and a bare "a.log" gives an empty folder,
    // which the log folder then replaces.
    QString folder =
        slash > 0 ? FileName.left(slash) : (slash == 0 ? QStringLiteral("/") : QString());
    if (folder.isEmpty())
        folder = m_logFolder;
    QDir().mkpath(folder);
    // The removal also makes the next crash log write find a different size and write the file
    // whole. If the save below fails, its error entry therefore brings back the complete crash
    // log.
    if (m_crashLog)
        QFile::remove(CrashLogName());

    const QString name = FileName.mid(slash + 1);
    QString targetName = name;
    if (m_logFileMode == LFM_DECORELOGFILE) {
        const QString stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yy_HH-mm-ss"));
        // "app.log" becomes "app_" plus the stamp plus ".log", so saves made at different seconds
        // go to separate files.
        targetName = ChangeFileExt(name, QLatin1Char('_') + stamp + QStringLiteral(".log"));
    }
    const QString target =
        (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) + targetName;

    m_lastFileName = target;
    try {
        WriteLinesFile(target, BuildLogFileLines(target));
        NoteSaved(target);
        return;
    } catch (const Error&) {
        // Tell the user, then keep the log in the log folder rather than
        // wherever the program happens to run.
        AddOnOwnerThread(EVT_ERROR,
                         SafeFormat(QStringLiteral("Log file can't be saved on disk. Please select "
                                                   "a different location - Current \"%s\""),
                                    {target}));
    }
    QDir().mkpath(m_logFolder);
    const QString fallback = m_logFolder + QLatin1Char('/') + name;
    m_lastFileName = fallback;
    // Built after the error entry was added, so the fallback file can include it. It uses the name
    // without the time stamp. A failure here goes on to the caller; the destructor catches it.
    WriteLinesFile(fallback, BuildLogFileLines(fallback));
    NoteSaved(fallback);
    // The error entry above wrote the crash log again; the log is saved now.
    if (m_crashLog)
        QFile::remove(CrashLogName());
}

// --- system description ----------------------------------------------------------------

QString DescribeOperatingSystem(const QString& osReleasePath)
{
    QByteArray data;
    // A given path is the only one read. Otherwise the file in /etc comes first and the one in
    // /usr/lib stands in when it is missing or empty.
    if (!osReleasePath.isEmpty()) {
        data = ReadSmallFile(osReleasePath, 64 * 1024);
    } else {
        data = ReadSmallFile(QStringLiteral("/etc/os-release"), 64 * 1024);
        if (data.isEmpty())
            data = ReadSmallFile(QStringLiteral("/usr/lib/os-release"), 64 * 1024);
    }
    // PRETTY_NAME alone is enough; without it the text is put together from NAME and VERSION,
    // whichever of them exist. The kernel's name, release and machine follow after a dash, or
    // stand alone when no name was found.
    QString name = OsReleaseValue(data, "PRETTY_NAME");
    if (name.isEmpty()) {
        name = OsReleaseValue(data, "NAME");
        const QString version = OsReleaseValue(data, "VERSION");
        if (!version.isEmpty())
            name += (name.isEmpty() ? QString() : QStringLiteral(" ")) + version;
    }
    QString kernel;
    struct utsname u {};
    if (uname(&u) == 0)
        kernel = QStringLiteral("%1 %2 %3")
                     .arg(QString::fromUtf8(u.sysname), QString::fromUtf8(u.release),
                          QString::fromUtf8(u.machine));
    if (name.isEmpty())
        return kernel;
    return kernel.isEmpty() ? name : name + QStringLiteral(" - ") + kernel;
}

QString DescribeProcessor(const QString& cpuinfoPath)
{
    QString model = cpuinfoPath.isEmpty()
                        ? CpuInfoModelName(ReadCpuInfo())
                        : CpuInfoModelName(ReadSmallFile(cpuinfoPath, 4 * 1024 * 1024));
    if (model.isEmpty())
        model = QStringLiteral("unknown processor");
    // The standard lets this return 0 when the number is not known; the text then names the model
    // only.
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? QStringLiteral("%1 (%2 logical processors)").arg(model).arg(count) : model;
}

void TLog::LogSystemInfo()
{
    // The system text was read once in the constructor, while the processor, program version and
    // languages are looked up at this call.
    LogInfo(QStringLiteral("OS : ") + m_osText);
    LogInfo(QStringLiteral("CPU : ") + DescribeProcessor());
    const QString exe = RunningProgramPath();
    LogInfo(QStringLiteral("ExeName : \"") + exe + QLatin1Char('"'));
    TVersionInfo version;
    version.SetFileName(exe);
    LogInfoFmt(QStringLiteral("Version %s"), {version.FileVersion()});
    TLAnguage language;
    LogInfoFmt(QStringLiteral("System default language : %s"), {language.SystemDefaultText()});
    LogInfoFmt(QStringLiteral("User default language : %s"), {language.UserDefaultText()});
}

// --- unit level -------------------------------------------------------------------------

TLog* GLog()
{
    // The lock covers only the reading of the pointer and does not keep the log alive after the
    // return. Other threads should go through LogEvent, which holds it during the call.
    std::lock_guard lock(g_logMutex);
    return g_log;
}

void LogEvent(TSeverity Severity, const QString& Text)
{
    std::unique_lock lock(g_logMutex);
    TLog* log = g_log;
    if (!log)
        return;
    // On the owner thread AddLog runs views and handlers at once, and they may call LogEvent
    // again. The mutex is not recursive, so it has to be released first.
    if (log->IsOwnerThread()) {
        // The log is only ever destroyed on this same thread: no race.
        lock.unlock();
        log->AddLog(log, Severity, Text);
        return;
    }
    // Off the owner thread the call only queues, and the lock keeps the log
    // alive until it has.
    log->AddLog(log, Severity, Text);
}

void LogEventFmt(TSeverity Severity, const QString& Format, std::span<const TFormatArg> Args)
{
    // The text is formatted before LogEvent checks for a log, so this costs the same when none
    // exists.
    LogEvent(Severity, SafeFormat(Format, Args));
}

}  // namespace kf
