/*
 * Checks an https update site for a newer program version on a worker thread, and writes the
 * control file such a site serves. StartCheck copies the settings into a job and starts a
 * TWebUpdateRequester, whose run waits, applies the due rule, asks permission, fetches the control
 * file, compares versions and reports. Whatever the worker tells the updater goes through Report,
 * which hands it to the main thread. The two sides share a termination flag and a lock-guarded
 * pointer to the running event loop, so the updater can end a round at any stage and must do so
 * before it dies.
 */
#include "app/C_NetUpdater.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QTimer>
#include <cmath>
#include <cstring>

#include "app/core/app_key_stores.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "foundation/version_info.h"
#include "kf_version.h"
#include "platform/main_thread_dispatcher.h"
#include "platform/safe_files.h"
#include "platform/thread_priority.h"

namespace kf {

namespace {

const char* const kAskCheck = "Do you want to check Internet for an updated version ? ";
const char* const kAskDownload =
    "An updated version is available on Internet. \r\nDo you want to open the download page ?";
const char* const kCannotReach = "Unable to reach the Internet update site.\r\n%d : %s";
const char* const kNotNewer =
    "Current version (%s) is lower or equal to the latest version stored in the update file "
    "(%s) - Update file not modified";
const char* const kNotWritten = "Update file \"%s\" could not be written.";
const char* const kBadSite = "Invalid update site address";

const QString kLastCheckValue = QStringLiteral("NetUpdate_LastCheck");
const QString kLastVersionValue = QStringLiteral("NetUpdate_LastVersion");
const QString kControlDateFormat = QStringLiteral("yyyy/MM/dd HH:mm:ss");
// An upper bound for the date text cut from a line; ParseControlDate itself reads positions 0 to
// 18.
constexpr int kControlDateChars = 20;
constexpr int kMaxRedirects = 5;
// Serves both as the wait for the thread and as the time limit for one turn of event handling
// while the updater is destroyed.
constexpr int kDestroyStepMs = 20;
// What a server's reason phrase may add to a report.
constexpr int kMaxReasonChars = 200;
// Half a millisecond in days: a span of whole days is not cut short by rounding.
constexpr double kHalfMsDays = 0.5 / 86400000.0;

QString Caption()
{
    return QStringLiteral(KF_PRODUCT_NAME);
}

// "YYYY/MM/DD HH:NN:SS" by character position; 0 when any part is no number
// or the date or time does not exist.
TDateTime ParseControlDate(const QString& Text)
{
    // The six calls share one ok flag that is never set back to true, so a single bad or missing
    // part spoils the whole date. The separators between the parts are skipped unchecked.
    auto number = [&](int from, int count, bool& ok) {
        if (from + count > Text.size()) {
            ok = false;
            return 0;
        }
        int n = 0;
        for (int i = from; i < from + count; ++i) {
            const QChar c = Text[i];
            if (c < u'0' || c > u'9') {
                ok = false;
                return 0;
            }
            n = n * 10 + (c.unicode() - u'0');
        }
        return n;
    };
    bool ok = true;
    const QDate date(number(0, 4, ok), number(5, 2, ok), number(8, 2, ok));
    const QTime time(number(11, 2, ok), number(14, 2, ok), number(17, 2, ok));
    if (!ok || !date.isValid() || !time.isValid())
        return 0;
    return FromQDateTime(QDateTime(date, time));
}

bool IsVersionText(const QString& Text)
{
    // At most nine digits a group, so each group fits a 32-bit integer. The number of groups is
    // free, but an empty group, as in "1..2", is refused.
    static const QRegularExpression version(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9})*$"));
    return version.match(Text).hasMatch();
}

// A network error that carries the server's own answer (4xx, 5xx).
bool IsHttpAnswer(QNetworkReply::NetworkError Error)
{
    // Relies on Qt's numbering of the enum, where the content errors and the server errors each
    // form one unbroken range.
    return (Error >= QNetworkReply::ContentAccessDenied && Error <= QNetworkReply::UnknownContentError) ||
           (Error >= QNetworkReply::InternalServerError && Error <= QNetworkReply::UnknownServerError);
}

}  // namespace

// ---- control file, versions, due rule, addresses -------------------------------------------------

TControlEntry ParseControlFile(const QStringList& Lines)
{
    // The first line that is not blank decides alone: the loop returns from it whether or not it
    // could be read. An entry with an empty Version therefore means that no usable version was
    // found, and callers test for that.
    TControlEntry entry;
    for (const QString& raw : Lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // The older-looking form "hex=..." is tried first, and any line with an equals sign is
        // taken as this form. It carries no date, and text that is no hex number leaves Version
        // empty.
        if (equals >= 0) {
            const QString hex = line.left(equals).trimmed();
            bool ok = false;
            const uint32_t packed = hex.toUInt(&ok, 16);
            if (ok && !hex.isEmpty())
                entry.Version = PackedVersionText(packed);
            return entry;
        }
        // The other form is a dotted version, optionally followed by a tab and a date, as
        // WriteControlFile writes it.
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        const QString version = (tab >= 0 ? line.left(tab) : line).trimmed();
        if (!IsVersionText(version))
            return entry;
        entry.Version = version;
        // A date that cannot be read gives 0 but does not reject the version.
        if (tab >= 0)
            entry.Date = ParseControlDate(line.mid(tab + 1, kControlDateChars));
        return entry;
    }
    return entry;
}

int CompareVersionText(const QString& A, const QString& B)
{
    // The numbered-text comparison walks the groups exactly as versions need.
    return CompareNumberedText(A, B);
}

QString PackedVersionText(uint32_t Packed)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(Packed >> 24)
        .arg((Packed >> 16) & 0xFF)
        .arg((Packed >> 10) & 0x3F)
        .arg(Packed & 0x3FF);
}

// The rules are tried in order: a manual check is always due, then a missing last check leaves the
// decision to CheckOnFirstLaunch alone, and only then do the elapsed days and the version change
// count.
bool UpdateCheckDue(const TDueRule& Rule, std::optional<TDateTime> LastCheck,
                    const QString& LastVersion, const QString& CurrentVersion, TDateTime Now)
{
    if (Rule.Manual)
        return true;
    if (!LastCheck)
        return Rule.CheckOnFirstLaunch;
    // The absolute value lets a last check that lies in the future, after the clock was set back,
    // count as elapsed time too. With a last check at 10.0 and now at 16.999999999, the added half
    // millisecond (about 0.0000000058 days) lifts the difference over 7, so floor gives 7 and not
    // 6.
    const double days = std::floor(std::fabs(Now - *LastCheck) + kHalfMsDays);
    if (days >= Rule.DaysBetweenCheck)
        return true;
    // Reached only before the interval is over: a program version other than the one stored at the
    // last check makes a check due early.
    return Rule.CheckIfVersionChange && LastVersion != CurrentVersion;
}

QUrl HttpsSiteUrl(const QString& Site, QString* Reason)
{
    // Reason may be null, in which case the caller learns of the refusal only from the empty URL.
    auto refuse = [&](const char* why) {
        if (Reason)
            *Reason = QString::fromUtf8(why);
        return QUrl();
    };
    const QString site = Site.trimmed();
    if (site.isEmpty())
        return refuse(kNoUpdateSite);
    QString text = site;
    if (!site.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        // A bare host gets the scheme; any other scheme (plain http first) is refused.
        if (site.contains(QLatin1String("://")))
            return refuse(kOnlyHttps);
        text = QStringLiteral("https://") + site;
    }
    const QUrl url(text, QUrl::StrictMode);
    // Tested again after parsing, since the prefix test above looked only at the text and an
    // address such as a scheme without a host would pass it.
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty())
        return refuse(kBadSite);
    return url;
}

QUrl UpdateControlUrl(const QString& Base, const QString& ControlFile, QString* Reason)
{
    const QUrl site = HttpsSiteUrl(Base, Reason);
    if (site.isEmpty())
        return {};
    QString text = site.toString();
    // Without the slash the file name would run into the last part of the site's path.
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    text += ControlFile;
    // The name is joined as plain text, so the result is parsed afresh and its host and port are
    // compared with those of the site.
    const QUrl url(text, QUrl::StrictMode);
    // The control file's name never takes the request to another host.
    if (!url.isValid() || url.host() != site.host() || url.port() != site.port()) {
        if (Reason)
            *Reason = QString::fromUtf8(kBadSite);
        return {};
    }
    return url;
}

// ---- the updater -----------------------------------------------------------------------------

TNetUpdater::TNetUpdater(QObject* owner) : QObject(owner) {}

// Blocks until the worker has ended, and must serve events meanwhile, because the worker may be
// held in Synchronize. The requester itself is destroyed on return, when its thread is already
// finished.
TNetUpdater::~TNetUpdater()
{
    // Taken out first: the round's end, served below, would clear it.
    const std::unique_ptr<TWebUpdateRequester> requester = std::move(m_requester);
    if (!requester)
        return;
    requester->Terminate();
    // A report may be waiting for the main thread: keep serving it (it
    // returns at once now) until the round has ended.
    while (!requester->wait(QDeadlineTimer(kDestroyStepMs)))
        QCoreApplication::processEvents(QEventLoop::AllEvents, kDestroyStepMs);
}

QString TNetUpdater::FolderOfProgram() const
{
    return ProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath() : ProgramFolder;
}

QString TNetUpdater::CurrentVersion() const
{
    TVersionInfo info;
    if (VersionFileName.isEmpty()) {
        info.LoadFromModule();
    } else {
        QString name = VersionFileName;
        // The name is tried as given first, then inside the program folder. When neither is a
        // file, the version is an empty string.
        if (!QFileInfo(name).isFile())
            name = FolderOfProgram() + QLatin1Char('/') + VersionFileName;
        if (!QFileInfo(name).isFile())
            return {};
        info.SetFileName(name);
    }
    return info.FileVersion();
}

bool TNetUpdater::Running() const
{
    return m_requester && !m_requester->isFinished();
}

// One round at a time: a call during a running round is dropped and leaves ManualCheck as it was.
void TNetUpdater::StartCheck(bool Manual)
{
    if (Running())
        return;
    // The thread has finished but its finished signal has not been handled here yet, so the old
    // requester is joined and removed before a new one takes its place.
    if (m_requester) {
        m_requester->wait();
        m_requester.reset();
    }
    ManualCheck = Manual;
    if (WebBaseForUpdateFiles.trimmed().isEmpty()) {
        // Nothing is built in: without a site an automatic check does nothing.
        if (Manual)
            DoUpdateCheckFailure(QString::fromUtf8(kNoUpdateSite), 0);
        return;
    }
    if (ControlFile.isEmpty() || SaveKey.isEmpty())
        return;
    // The worker gets its own copy of the settings, so later changes to the updater's properties
    // cannot race with it. The version is also read here, before the thread starts.
    TWebUpdateRequester::TJob job;
    job.Rule = {Manual, CheckOnFirstLaunch, CheckIfVersionChange, DaysBetweenCheck};
    job.Base = WebBaseForUpdateFiles;
    job.ControlFile = ControlFile;
    job.SaveKey = SaveKey;
    job.CurrentVersion = CurrentVersion();
    job.StartDelayMs = StartDelayMs;
    job.TransferTimeoutMs = TransferTimeoutMs;
    job.CaCertificates = CaCertificates;
    m_requester = std::make_unique<TWebUpdateRequester>(this, std::move(job));
    // The round's end clears its requester here, never a later round's.
    const uint64_t round = ++m_round;
    // The signal comes from the worker, and naming this as context makes the slot run in the
    // updater's thread, possibly late. If round 2 has started by then, m_round is 2, the captured
    // round is 1 and the new requester is left alone. The wait is needed because finished is
    // emitted just before the thread really ends.
    connect(m_requester.get(), &QThread::finished, this, [this, round] {
        if (m_requester && m_round == round) {
            m_requester->wait();
            m_requester.reset();
        }
    });
    m_requester->start();
}

// The page must pass the same https rule as the update site; a refused address is reported as a
// failure with code 0.
bool TNetUpdater::OpenDownloadPage()
{
    QString refused;
    const QUrl page = HttpsSiteUrl(DownloadPage, &refused);
    if (page.isEmpty()) {
        DoUpdateCheckFailure(refused, 0);
        return false;
    }
    return OpenDocument(page.toString());
}

// Puts a line for the current version at the top of the control file and keeps the older lines
// below. The newest must come first, because ParseControlFile reads no further than the first line
// that is not blank.
bool TNetUpdater::WriteControlFile()
{
    const QString path = FolderOfProgram() + QLatin1Char('/') + ControlFile;
    const QString current = CurrentVersion();
    QStringList lines;
    QString newline = QStringLiteral("\n");
    QFile existing;
    if (OpenRegularFile(existing, path)) {
        const QString text = QString::fromUtf8(existing.readAll());
        // A single CRLF in the file makes CRLF the line end for the whole rewritten file; a new
        // file gets plain LF.
        if (text.contains(QLatin1String("\r\n")))
            newline = QStringLiteral("\r\n");
        lines = text.split(QLatin1Char('\n'));
        for (QString& line : lines)
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
        // Trailing blank lines go, so that the newline added on writing leaves exactly one at the
        // end.
        while (!lines.isEmpty() && lines.back().isEmpty())
            lines.removeLast();
    }
    const TControlEntry latest = ParseControlFile(lines);
    // An equal version is refused as well, so running this twice for one version does not add a
    // second line.
    if (CompareVersionText(current, latest.Version) <= 0) {
        WideMessageBox(SafeFormat(QString::fromUtf8(kNotNewer), {current, latest.Version}), Caption(),
                       MB_OK | MB_ICONINFORMATION);
        return false;
    }
    lines.prepend(current + QLatin1Char('\t') + ToQDateTime(DateTimeNow()).toString(kControlDateFormat));
    QString why;
    // The folder is created only once the path has been accepted; a reason given by the check is
    // logged below.
    bool written = SafeToSaveOver(path, &why) && QDir().mkpath(QFileInfo(path).absolutePath());
    if (!why.isEmpty())
        LogEvent(EVT_WARNING, why);
    if (written) {
        // QSaveFile writes to a temporary file and replaces the target in commit, so a failed
        // write leaves the old control file as it was.
        QSaveFile out(path);
        written = out.open(QIODevice::WriteOnly) &&
                  out.write((lines.join(newline) + newline).toUtf8()) >= 0 && out.commit();
    }
    if (!written) {
        WideMessageBox(SafeFormat(QString::fromUtf8(kNotWritten), {path}), Caption(),
                       MB_OK | MB_ICONERROR);
        return false;
    }
    return true;
}

// A handler replaces the question entirely. The worker passes CanUpdate in as true, so a handler
// that does not touch it allows the check.
void TNetUpdater::DoUpdateCheckRequest(bool& CanUpdate)
{
    if (OnUpdateCheckRequest) {
        OnUpdateCheckRequest(this, CanUpdate);
        return;
    }
    CanUpdate = WideMessageBox(QString::fromUtf8(kAskCheck), Caption(), MB_YESNO | MB_ICONQUESTION) ==
                IDYES;
}

void TNetUpdater::DoUpdateCheckReport(bool UpdateAvail)
{
    if (OnUpdateCheckReport) {
        OnUpdateCheckReport(this, UpdateAvail);
        return;
    }
    // Without a handler, a check that finds nothing newer shows no message.
    if (UpdateAvail &&
        WideMessageBox(QString::fromUtf8(kAskDownload), Caption(), MB_YESNO | MB_ICONQUESTION) == IDYES)
        OpenDownloadPage();
}

// The default message takes the code first, then the reason: 404 and "Not Found" read "404 : Not
// Found".
void TNetUpdater::DoUpdateCheckFailure(const QString& Reason, int Code)
{
    if (OnUpdateCheckFailure) {
        OnUpdateCheckFailure(this, Reason, Code);
        return;
    }
    WideMessageBox(SafeFormat(QString::fromUtf8(kCannotReach), {Code, Reason}), Caption(),
                   MB_OK | MB_ICONERROR);
}

// ---- the requester ---------------------------------------------------------------------------

TWebUpdateRequester::TWebUpdateRequester(TNetUpdater* Updater, TJob Job)
    : m_updater(Updater), m_job(std::move(Job)), m_dispatcher(GetMainThreadDispatcher())
{}

// run uses the members, so the thread must have ended before they go. This wait serves no events;
// a worker held in Synchronize has to be let out first, as the updater's destructor does.
TWebUpdateRequester::~TWebUpdateRequester()
{
    Terminate();
    wait();
}

// The flag is set before the lock is taken, and RunLoop tests it under the same lock before
// publishing its loop. So either RunLoop sees the flag or this sees the loop, and no request is
// lost. The quit is queued because the loop may be published but not yet executing, when a direct
// quit would have no effect.
void TWebUpdateRequester::Terminate()
{
    m_terminated = true;
    std::lock_guard lock(m_loopLock);
    if (m_loop)
        QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
}

// Runs a loop that Terminate can end from another thread; false means the round was terminated,
// before or during the loop. The lock is released before exec, or Terminate would block until the
// loop ended by itself.
bool TWebUpdateRequester::RunLoop(QEventLoop& loop)
{
    {
        std::lock_guard lock(m_loopLock);
        if (m_terminated)
            return false;
        m_loop = &loop;
    }
    loop.exec();
    // The pointer is cleared under the lock before the caller's loop goes out of scope, so
    // Terminate never posts to a dead loop.
    std::lock_guard lock(m_loopLock);
    m_loop = nullptr;
    return !m_terminated;
}

bool TWebUpdateRequester::Pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(std::max(ms, 0), &loop, &QEventLoop::quit);
    return RunLoop(loop);
}

// Tests the flag twice: here to avoid queuing work for nothing, and again on the main thread,
// since termination may come while the call waits. Callers capture locals by reference and read
// them afterwards, which relies on Synchronize returning only after fn has run.
bool TWebUpdateRequester::Report(const std::function<void()>& fn)
{
    if (m_terminated)
        return false;
    try {
        m_dispatcher->Synchronize([&] {
            if (!m_terminated)
                fn();
        });
    } catch (...) {
        // A handler's failure ends nothing but its own report.
    }
    return !m_terminated;
}

void TWebUpdateRequester::Failure(const QString& Reason, int Code)
{
    Report([&] { m_updater->DoUpdateCheckFailure(Reason, Code); });
}

// The manager is made here because Qt's network objects belong to the thread that creates them.
// The reply is declared after it and so is destroyed first. A result with Ok false carries the
// reason and code for the report.
TWebUpdateRequester::TFetched TWebUpdateRequester::Fetch(const QUrl& url)
{
    TFetched out;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Cookies are neither sent nor stored for this request.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Redirects from https to plain http are refused, which keeps the rule of HttpsSiteUrl beyond
    // the first address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setTransferTimeout(m_job.TransferTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral(KF_PRODUCT_NAME "/" KF_VERSION_STRING));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // An explicit list: no other certificate is ever looked up.
    tls.setCaCertificates(m_job.CaCertificates ? *m_job.CaCertificates
                                                : QSslConfiguration::systemCaCertificates());
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::SecureProtocols);
    request.setSslConfiguration(tls);

    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // Needed because abort ends the reply with OperationCanceledError, which would otherwise be
    // reported as a timeout.
    bool tooLarge = false;
    QNetworkReply* r = reply.get();
    QObject::connect(r, &QNetworkReply::downloadProgress, r, [&tooLarge, r](qint64 got, qint64 total) {
        // Both counts are tested: the announced total stops a large answer early, but it is -1
        // when the server gives no length, and then only the received bytes tell.
        if (!tooLarge && (got > kMaxControlFileBytes || total > kMaxControlFileBytes)) {
            tooLarge = true;
            r->abort();
        }
    });
    QEventLoop loop;
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished would never quit the loop, so the loop is run only for one
    // still open. On termination the result stays empty, and run leaves without reporting it.
    if (!r->isFinished() && !RunLoop(loop)) {
        r->abort();
        return out;
    }

    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = r->error();
    if (tooLarge) {
        out.Reason = QString::fromUtf8(kUpdateDataTooLarge);
        out.Code = kUpdateDataFaultCode;
    } else if (error == QNetworkReply::NoError || (status.isValid() && IsHttpAnswer(error))) {
        // Qt reports an answer such as 404 as a network error, yet it has a status. It is handled
        // here so that the report shows the server's own code and phrase.
        out.Code = status.toInt();
        // Only 200 counts; other success codes fail too.
        if (out.Code != 200) {
            out.Reason = QString::fromLatin1(
                r->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray().left(kMaxReasonChars));
            return out;
        }
        // Asks for one byte over the limit, which is enough to recognise a body that is too large
        // without taking in the rest.
        out.Body = r->read(kMaxControlFileBytes + 1);
        if (out.Body.size() > kMaxControlFileBytes) {
            out.Body.clear();
            out.Reason = QString::fromUtf8(kUpdateDataTooLarge);
            out.Code = kUpdateDataFaultCode;
            return out;
        }
        out.Ok = true;
    } else if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        out.Reason = QString::fromUtf8(kUpdateTimedOut);
    } else {
        out.Reason = r->errorString();
    }
    return out;
}

// Each stage can end the round. Only a terminated round, an unusable key store, a check that is
// not due and a refused permission end it silently; the later failures are reported.
void TWebUpdateRequester::run()
{
    SetThreadPriorityLevel(CurrentThreadId(), 0);
    if (!Pause(m_job.StartDelayMs))
        return;
    KeyStore& store = AppKeyStore(KeyRoot::CurrentUser);
    // The due rule needs a time that can be read back and renewed, so without a readable and
    // writable store no check is made, not even a manual one.
    if (store.IsReadOnly() || !store.Readable())
        return;
    const QString& key = m_job.SaveKey;
    std::optional<TDateTime> lastCheck;
    // The time is stored as the raw bytes of a double. A value of another size, or one that is not
    // finite, counts as no last check; a NaN would make the comparison of days false for good.
    if (const auto raw = store.ReadBinary(key, kLastCheckValue); raw && raw->size() == sizeof(double)) {
        double stored = 0;
        std::memcpy(&stored, raw->constData(), sizeof stored);
        if (std::isfinite(stored))
            lastCheck = stored;
    }
    const QString lastVersion = store.ReadString(key, kLastVersionValue).value_or(QString());
    if (!UpdateCheckDue(m_job.Rule, lastCheck, lastVersion, m_job.CurrentVersion, DateTimeNow()))
        return;

    bool allowed = true;
    // The question comes only after the due rule, and a manual check is asked about as well.
    if (!Report([&] { m_updater->DoUpdateCheckRequest(allowed); }) || !allowed)
        return;

    QString refused;
    const QUrl url = UpdateControlUrl(m_job.Base, m_job.ControlFile, &refused);
    if (url.isEmpty()) {
        Failure(refused, 0);
        return;
    }
    const TFetched fetched = Fetch(url);
    if (m_terminated)
        return;
    if (!fetched.Ok) {
        Failure(fetched.Reason, fetched.Code);
        return;
    }
    // Read as text only; nothing that came back is ever run or opened.
    const TControlEntry latest = ParseControlFile(QString::fromUtf8(fetched.Body).split(QLatin1Char('\n')));
    // The file arrived but its first line holds no version. Nothing is stored, so the check stays
    // due.
    if (latest.Version.isEmpty()) {
        Failure(QString::fromUtf8(kIrrelevantUpdateData), kUpdateDataFaultCode);
        return;
    }
    // The stamp is written only after a usable answer, so a refused or failed check does not start
    // a new interval and is tried again at the next start.
    const double now = DateTimeNow();
    QByteArray stamp(sizeof now, '\0');
    std::memcpy(stamp.data(), &now, sizeof now);
    store.WriteBinary(key, kLastCheckValue, stamp);
    // This is the program's own version, not the one found: UpdateCheckDue compares it with the
    // running version to notice a change.
    store.WriteString(key, kLastVersionValue, m_job.CurrentVersion);
    // An equal version is not an update.
    const bool available = CompareVersionText(latest.Version, m_job.CurrentVersion) > 0;
    // The results are stored on the main thread and before the handler is called, so the handler
    // can read them from the updater.
    Report([&] {
        m_updater->LatestVersion = latest.Version;
        m_updater->LatestDate = latest.Date;
        m_updater->UpdateAvailable = available;
        m_updater->DoUpdateCheckReport(available);
    });
}

}  // namespace kf
