// The web update check: a requester thread decides whether a check is due
// (by the record of the last one in the key store), asks for permission,
// fetches the control file from the configured https site, reads the
// latest version from it and reports through the updater's events on the
// main thread. The same unit writes the control file for a release.
//
// Nothing is built in: without a configured site nothing is ever fetched,
// certificates are checked against the system's store (or the list a test
// gives) with no fallback, and what comes back is read as text, never run.
#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/log.h"

class QEventLoop;

namespace kf {

class MainThreadDispatcher;
class TWebUpdateRequester;

using TUpdateCheckRequestEvent = std::function<void(TSender Sender, bool& CanUpdate)>;
using TUpdateCheckReportEvent = std::function<void(TSender Sender, bool UpdateAvail)>;
using TUpdateCheckFailureEvent =
    std::function<void(TSender Sender, const QString& Reason, int Code)>;

// Failure reasons of our own, with the codes they are reported with.
inline constexpr const char* kIrrelevantUpdateData = "Tx error: Irrelevant update data";
inline constexpr const char* kUpdateDataTooLarge = "Tx error: Update data too large";
inline constexpr int kUpdateDataFaultCode = 100;
inline constexpr const char* kOnlyHttps = "Only https addresses are allowed";
inline constexpr const char* kNoUpdateSite = "No update site configured";
inline constexpr const char* kUpdateTimedOut = "The update site did not answer in time";

// The largest control file taken; a bigger answer is refused unread.
inline constexpr qint64 kMaxControlFileBytes = 64 * 1024;

// The latest entry of a control file.
struct TControlEntry {
    QString Version;  // empty: no usable entry
    TDateTime Date = 0;  // 0: none or not a valid date
};

// Reads the first non-empty line of a control file: a version (digits
// joined by dots) alone or followed by a tab and "YYYY/MM/DD HH:NN:SS", or a
// hexadecimal packed version before "=". Anything else gives no version.
TControlEntry ParseControlFile(const QStringList& Lines);
// Negative, 0 or positive as version A is lower, equal or higher than B
// (group by group; missing and unreadable groups count as 0).
int CompareVersionText(const QString& A, const QString& B);
// Bits 31-24, 23-16, 15-10 and 9-0 as "major.minor.release.build".
QString PackedVersionText(uint32_t Packed);

// Whether a check is due. LastCheck: the stored time of the last check (none
// when never checked); Now in the same unit (days).
struct TDueRule {
    bool Manual = false;
    bool CheckOnFirstLaunch = true;
    bool CheckIfVersionChange = true;
    int DaysBetweenCheck = 3;
};
bool UpdateCheckDue(const TDueRule& Rule, std::optional<TDateTime> LastCheck,
                    const QString& LastVersion, const QString& CurrentVersion, TDateTime Now);

// The https address of a site (a bare host gets "https://"); empty with
// Reason set for any other scheme or no host.
QUrl HttpsSiteUrl(const QString& Site, QString* Reason);
// The control file's address: the site, a "/" unless it ends with one, and
// ControlFile. Empty with Reason set when the site is refused.
QUrl UpdateControlUrl(const QString& Base, const QString& ControlFile, QString* Reason);

class TNetUpdater : public QObject {
    Q_OBJECT

public:
    explicit TNetUpdater(QObject* owner = nullptr);
    // Stops a running requester and waits for it, keeping the event loop
    // going (its reports wait on the main thread).
    ~TNetUpdater() override;

    // --- stored properties (with the values the component is made with)
    bool CheckOnFirstLaunch = true;
    bool CheckIfVersionChange = true;
    QString DownloadPage;
    QString WebBaseForUpdateFiles;
    QString ControlFile = QStringLiteral("appname.htm");
    int DaysBetweenCheck = 3;
    QString SaveKey = QStringLiteral("Software\\QEL\\appname\\");
    // Empty: the running program.
    QString VersionFileName;
    TUpdateCheckRequestEvent OnUpdateCheckRequest;
    TUpdateCheckReportEvent OnUpdateCheckReport;
    TUpdateCheckFailureEvent OnUpdateCheckFailure;

    // --- run-time fields (main thread)
    QString LatestVersion;
    TDateTime LatestDate = 0;
    bool UpdateAvailable = false;
    bool ManualCheck = false;
    // How long a requester waits before it starts, and how long the
    // transfer may stall (ms); tests shorten them.
    int StartDelayMs = 1500;
    int TransferTimeoutMs = 15000;
    // The certificates a site is checked against; unset: the system's store.
    std::optional<QList<QSslCertificate>> CaCertificates;
    // The folder WriteControlFile writes under; empty: the program's.
    QString ProgramFolder;

    // The version of VersionFileName (the running program when empty; a
    // name that is no file is looked for in the program's folder); empty
    // when nothing is found.
    QString CurrentVersion() const;
    bool Running() const;

    // Starts a check unless one runs or the site, control file or key is
    // empty. A manual check is always due, and without a site it reports
    // the failure kNoUpdateSite.
    void StartCheck(bool Manual);
    // Puts an entry for the current version at the top of the local copy
    // of the control file; false (with a message) when it is not newer than
    // the file's latest entry or the file could not be written.
    bool WriteControlFile();
    // Opens DownloadPage in the browser; true when accepted. Any address
    // but https is refused with the failure report.
    bool OpenDownloadPage();

    // The reports, on the main thread; without a handler they ask or tell
    // the user themselves.
    void DoUpdateCheckRequest(bool& CanUpdate);
    void DoUpdateCheckReport(bool UpdateAvail);
    void DoUpdateCheckFailure(const QString& Reason, int Code);

private:
    QString FolderOfProgram() const;

    std::unique_ptr<TWebUpdateRequester> m_requester;  // main thread
    uint64_t m_round = 0;                               // rounds started, main thread
};

// One round of the check on its own thread (idle priority). Every report
// runs on the main thread while the requester waits; once terminated no
// report runs and the round ends at the next step.
class TWebUpdateRequester : public QThread {
    Q_OBJECT

public:
    // What the round needs, copied on the main thread when it starts.
    struct TJob {
        TDueRule Rule;
        QString Base;
        QString ControlFile;
        QString SaveKey;
        QString CurrentVersion;
        int StartDelayMs = 1500;
        int TransferTimeoutMs = 15000;
        std::optional<QList<QSslCertificate>> CaCertificates;
    };

    TWebUpdateRequester(TNetUpdater* Updater, TJob Job);
    ~TWebUpdateRequester() override;

    // Any thread: ends the round at its next step and cuts a wait or a
    // transfer short.
    void Terminate();
    bool Terminated() const { return m_terminated; }

protected:
    void run() override;

private:
    struct TFetched {
        QByteArray Body;
        int Code = 0;    // the HTTP status; 0 when none came
        QString Reason;  // set when the fetch failed
        bool Ok = false;
    };
    // Waits ms; false when terminated meanwhile.
    bool Pause(int ms);
    // Runs loop until it quits; false when terminated (before or during).
    bool RunLoop(QEventLoop& loop);
    TFetched Fetch(const QUrl& url);
    // Runs fn on the main thread unless terminated; false when terminated.
    bool Report(const std::function<void()>& fn);
    void Failure(const QString& Reason, int Code);

    TNetUpdater* const m_updater;  // touched only inside Report, on the main thread
    const TJob m_job;
    const std::shared_ptr<MainThreadDispatcher> m_dispatcher;
    std::atomic<bool> m_terminated{false};
    std::mutex m_loopLock;
    QEventLoop* m_loop = nullptr;  // under m_loopLock: the loop the requester waits in
};

}  // namespace kf
