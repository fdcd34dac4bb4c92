// The update check: control-file parsing, version comparison, the due rule
// and addresses by table; the requester against a local https server whose
// certificate is made here and trusted only through the updater's own list;
// writing the control file.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstring>

#include "app/C_NetUpdater.h"
#include "app/core/app_key_stores.h"
#include "app_test_support.h"
#include "https_test_server.h"
#include "foundation/log.h"
#include "support/strict_prompt.h"

using namespace kf;
using kf::test::PumpUntil;

namespace {

// Handed to the updater as SaveKey and used by the tests to read and write the record directly, so
// both sides must use this same constant.
const QString kKey = QStringLiteral("Software\\QEL\\Kinofold\\NetUpdate");

// ---- tables ------------------------------------------------------------------------------------

TEST(NetUpdaterTables, ControlFileLines)
{
    // Expected wherever the time stamp can be read. Rows with a version but date 0 show that a bad
    // or missing date does not cost the entry its version.
    const TDateTime may4 = FromQDateTime(QDateTime(QDate(2009, 5, 4), QTime(10, 0, 0)));
    struct Case {
        QStringList lines;
        QString version;
        TDateTime date;
    } cases[] = {
        {{"3.1.0.12\t2009/05/04 10:00:00", "3.0.0.1\t2008/01/01 00:00:00"}, "3.1.0.12", may4},
        {{"", "  ", "\r", "  3.1.0.12\t2009/05/04 10:00:00  "}, "3.1.0.12", may4},
        {{"3.1.0.12"}, "3.1.0.12", 0},
        // Packed: major 3, minor 1, release 1, build 0; no date.
        {{"03010400 = whatever"}, "3.1.1.0", 0},
        {{"3010400="}, "3.1.1.0", 0},
        {{"xyz=3.1"}, "", 0},
        {{"3.1.0.12\t2009/13/04 10:00:00"}, "3.1.0.12", 0},  // no month 13
        {{"3.1.0.12\t2009/05/04 25:00:00"}, "3.1.0.12", 0},
        {{"3.1.0.12\t2009-05-04"}, "3.1.0.12", 0},
        // Only 20 characters after the tab are read.
        {{"3.1.0.12\t2009/05/04 10:00:00 and more"}, "3.1.0.12", may4},
        {{"<html><body>Gateway login</body></html>"}, "", 0},
        {{"3.1 beta", "3.0"}, "", 0},  // the first entry decides
        {{}, "", 0},
        {{"", ""}, "", 0},
    };
    for (const Case& c : cases) {
        const TControlEntry e = ParseControlFile(c.lines);
        EXPECT_EQ(e.Version, c.version) << c.lines.join("|").toStdString();
        // Dates count in days, so 1e-9 is less than a tenth of a millisecond: enough for rounding,
        // yet a date one second off would fail.
        EXPECT_NEAR(e.Date, c.date, 1e-9) << c.lines.join("|").toStdString();
    }
}

TEST(NetUpdaterTables, VersionsCompareGroupByGroup)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"3.0.0.296", "3.0.0.1024", -1},
        {"3.1", "3.1.0", 0},
        {"3.1.0.0", "3.1", 0},
        {"3.1.0.1", "3.1", 1},
        {"3. 1", "3.1", 0},     // blanks inside a group are dropped
        {"3.x.2", "3.2", 0},     // letters are skipped with the dots around them
        {"3..1", "3.1", 0},      // so are repeated dots
        {"3. .1", "3.0.1", 0},   // a group of blanks alone counts as 0
        {"3.x.2", "3.0.2", 1},
        {"", "0.0", 0},
        {"", "0.1", -1},
        {"10.0", "9.99", 1},
        {"3.99999999999", "3.0", 0},  // a group too large for a number counts as 0
    };
    for (const Case& c : cases) {
        const int r = CompareVersionText(c.a, c.b);
        // Only the sign of the result counts, so it is reduced to -1, 0 or 1 before comparing.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        // The swapped call must give the opposite sign. This catches a rule that treats the
        // shorter text or the skipped letters differently depending on the side they stand on.
        const int back = CompareVersionText(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST(NetUpdaterTables, PackedVersions)
{
    // The top two bytes are the first two groups; the low 16 bits split into 6 and 10. Here they
    // are 0x0400 = 1024, which is 1 shifted left by 10, so the third group is 1 and the fourth 0.
    EXPECT_EQ(PackedVersionText(0x03010400), "3.1.1.0");
    // All bits set shows the widths: 8 bits give 255, 6 bits give 63 and 10 bits give 1023.
    EXPECT_EQ(PackedVersionText(0xFFFFFFFF), "255.255.63.1023");
    EXPECT_EQ(PackedVersionText((2u << 24) | (5u << 16) | (7u << 10) | 300u), "2.5.7.300");
    EXPECT_EQ(PackedVersionText(0), "0.0.0.0");
}

TEST(NetUpdaterTables, DueRule)
{
    // A fixed time keeps the ages exact. 40000.5 - 5.0 has no rounding error, so the row "5 days
    // of 5" really tests the limit itself, which counts as due. The 0.04 in the last row is about
    // 58 minutes.
    const TDateTime now = 40000.5;
    struct Case {
        const char* what;
        // Filled by position; going by the row names: a manual check, checks wanted, a check after
        // a version change, and the interval in days.
        TDueRule rule;
        // No value means that no check was ever recorded, which is due unless checks are not
        // wanted; a manual check ignores that wish.
        std::optional<TDateTime> last;
        QString lastVersion;
        bool due;
    } cases[] = {
        {"first launch", {false, true, true, 5}, std::nullopt, "", true},
        {"first launch, not wanted", {false, false, true, 5}, std::nullopt, "", false},
        {"manual without record", {true, false, true, 5}, std::nullopt, "", true},
        {"4 days of 5", {false, true, true, 5}, now - 4.2, "3.0.0.0", false},
        {"4 days, version changed", {false, true, true, 5}, now - 4.2, "2.9.0.0", true},
        {"4 days, version changed, not wanted", {false, true, false, 5}, now - 4.2, "2.9", false},
        {"5 days of 5", {false, true, true, 5}, now - 5.0, "3.0.0.0", true},
        {"clock set back 6 days", {false, true, true, 5}, now + 6.0, "3.0.0.0", true},
        {"manual 1 hour after", {true, true, true, 5}, now - 0.04, "3.0.0.0", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateCheckDue(c.rule, c.last, c.lastVersion, "3.0.0.0", now), c.due) << c.what;
}

// A base without a scheme gets https, and one slash joins base and file whether or not the base
// ends in one. "example.org:8443" needs care: by URL syntax the part before the colon could be a
// scheme, but it must be read as host and port.
TEST(NetUpdaterTables, ControlFileAddresses)
{
    struct Case {
        const char* base;
        const char* url;     // empty: refused
        const char* reason;  // when refused
    } cases[] = {
        {"updates.example.org", "https://updates.example.org/update/kinofold3.htm", ""},
        {"updates.example.org/", "https://updates.example.org/update/kinofold3.htm", ""},
        {"https://updates.example.org", "https://updates.example.org/update/kinofold3.htm", ""},
        {"HTTPS://updates.example.org/", "https://updates.example.org/update/kinofold3.htm", ""},
        {"https://example.org/kf", "https://example.org/kf/update/kinofold3.htm", ""},
        {"example.org:8443", "https://example.org:8443/update/kinofold3.htm", ""},
        {" example.org ", "https://example.org/update/kinofold3.htm", ""},
        {"http://updates.example.org", "", kOnlyHttps},
        {"HTTP://updates.example.org", "", kOnlyHttps},
        {"ftp://updates.example.org", "", kOnlyHttps},
        {"", "", kNoUpdateSite},
        {"https://", "", "Invalid update site address"},
    };
    for (const Case& c : cases) {
        QString reason;
        const QUrl url = UpdateControlUrl(c.base, "update/kinofold3.htm", &reason);
        EXPECT_EQ(url.toString(), QString(c.url)) << c.base;
        // A refused address comes back as an empty URL, and only then is the reason compared.
        if (!*c.url) {
            EXPECT_EQ(reason, QString(c.reason)) << c.base;
        }
    }
}

// ---- the requester against a local https server ------------------------------------------------

class NetUpdaterCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a
        // server without certificates.
        ASSERT_TRUE(test::TestCertificates().Ok) << "openssl could not make the test certificates";
        ASSERT_TRUE(server.Listen());
        updater = std::make_unique<TNetUpdater>();
        updater->WebBaseForUpdateFiles = server.Site();
        updater->ControlFile = "update/kinofold3.htm";
        updater->SaveKey = kKey;
        updater->StartDelayMs = 0;
        updater->TransferTimeoutMs = 15000;  // the default: a loaded machine is slow to shake hands
        updater->CaCertificates = QList<QSslCertificate>{test::TestCertificates().Server};
        // These three callbacks stand in for the message boxes, which come back when they are
        // null, as DefaultReportsAskAndOpenOnlyHttps shows. The answer to the permission request
        // goes out through can, here taken from allow.
        updater->OnUpdateCheckRequest = [this](TSender, bool& can) {
            ++requests;
            can = allow;
        };
        updater->OnUpdateCheckReport = [this](TSender, bool available) {
            reports << available;
        };
        updater->OnUpdateCheckFailure = [this](TSender, const QString& reason, int code) {
            failures << std::make_pair(reason, code);
        };
    }

    // Runs one manual check to its end.
    void Check()
    {
        // True asks for a manual check, which is due whatever the record says, so a test can call
        // this several times in a row.
        updater->StartCheck(true);
        // The bound is longer than the 15 s transfer timeout, so a stalled transfer ends as a
        // reported failure and not as a timeout of this wait.
        ASSERT_TRUE(PumpUntil([&] { return !updater->Running(); }, 20000));
    }
    KeyStore& Store() { return AppKeyStore(KeyRoot::CurrentUser); }
    bool RecordWritten() { return Store().ValueExists(kKey, "NetUpdate_LastCheck"); }

    // Members are destroyed in reverse order, so the updater goes before the server and the key
    // stores it works with. Keep it declared after them.
    test::TempAppKeyStores stores;
    test::HttpsTestServer server;
    std::unique_ptr<TNetUpdater> updater;
    bool allow = true;
    int requests = 0;
    QList<bool> reports;
    QList<std::pair<QString, int>> failures;
};

TEST_F(NetUpdaterCheck, NewerVersionIsReportedAndRecorded)
{
    // The body starts with a blank line, which must be skipped, and lists an older entry second,
    // which must not win. 999 is there to be above the running version.
    server.Response = test::HttpsTestServer::Answer("200 OK", "\r\n999.1.0.3\t2030/01/02 03:04:05\r\n3.0.0.0\r\n");
    // Taken before the check, so that the recorded time can be held between this value and the
    // time after it.
    const TDateTime before = DateTimeNow();
    Check();
    ASSERT_TRUE(failures.isEmpty()) << failures.value(0).first.toStdString();
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(reports, QList<bool>{true});
    EXPECT_EQ(updater->LatestVersion, "999.1.0.3");
    EXPECT_NEAR(updater->LatestDate,
                FromQDateTime(QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5))), 1e-9);
    ASSERT_EQ(server.Requests.size(), 1);
    EXPECT_TRUE(server.Requests[0].startsWith("GET /update/kinofold3.htm HTTP/1.1\r\n"))
        << server.Requests[0].toStdString();
    EXPECT_FALSE(server.Requests[0].toLower().contains("cookie"));

    const auto stamp = Store().ReadBinary(kKey, "NetUpdate_LastCheck");
    // The time is stored as the 8 raw bytes of a double, so the size is checked before they are
    // copied out. AutomaticCheckFollowsTheRecord writes the same layout.
    ASSERT_TRUE(stamp && stamp->size() == 8);
    double when = 0;
    std::memcpy(&when, stamp->constData(), 8);
    EXPECT_GE(when, before);
    EXPECT_LE(when, DateTimeNow());
    // The record keeps the version that made the check, not the one found on the server. A later
    // start compares it with its own version to notice a change.
    EXPECT_EQ(Store().ReadString(kKey, "NetUpdate_LastVersion"), updater->CurrentVersion());
    // Without this, the comparison above could hold between two empty texts.
    EXPECT_FALSE(updater->CurrentVersion().isEmpty());
}

TEST_F(NetUpdaterCheck, SameVersionIsNoUpdate)
{
    // Offering exactly the running version gives a report of false, not a failure. The check still
    // counts as done, so the record is written.
    server.Response = test::HttpsTestServer::Answer("200 OK", updater->CurrentVersion().toUtf8());
    Check();
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(reports, QList<bool>{false});
    EXPECT_TRUE(RecordWritten());
}

TEST_F(NetUpdaterCheck, FailuresLeaveTheRecordAlone)
{
    // Far more than a control file needs. It is sent a second time without a Content-Length, so
    // the limit must hold for the data received and cannot rest on the header alone.
    const QByteArray big(100 * 1024, '9');
    struct Case {
        const char* what;
        QByteArray response;
        QString reason;  // empty: any
        // The HTTP status where the server answered with an error, 100 where an answer came but
        // its data was refused, and 0 for the redirect that is not followed.
        int code;
    } cases[] = {
        {"404", test::HttpsTestServer::Answer("404 Not Found", "gone"), "Not Found", 404},
        {"503", test::HttpsTestServer::Answer("503 Service Unavailable", ""), "Service Unavailable", 503},
        {"empty 200", test::HttpsTestServer::Answer("200 OK", ""), kIrrelevantUpdateData, 100},
        {"page of junk", test::HttpsTestServer::Answer("200 OK", "<html>login</html>"), kIrrelevantUpdateData, 100},
        {"100 KiB", test::HttpsTestServer::Answer("200 OK", big), kUpdateDataTooLarge, 100},
        {"100 KiB, no length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big,
         kUpdateDataTooLarge, 100},
        {"redirect to http",
         test::HttpsTestServer::Answer("302 Found", "",
                                 "Location: http://" + server.Site().toUtf8() + "/plain\r\n"),
         "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one updater and one server, so what the last case left must go before
        // the counts below mean anything.
        failures.clear();
        reports.clear();
        server.Requests.clear();
        server.Response = c.response;
        Check();
        EXPECT_TRUE(reports.isEmpty());
        ASSERT_EQ(failures.size(), 1);
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(failures[0].first, c.reason);
        }
        // Also covers the redirect row, which leaves the wording open but still needs some reason
        // to show.
        EXPECT_FALSE(failures[0].first.isEmpty());
        EXPECT_EQ(failures[0].second, c.code);
        EXPECT_EQ(server.Requests.size(), 1);  // the redirect is never followed
        // Checked in each round, since the store is shared: one failure that wrote a record would
        // show up here. With no record, the next automatic check stays due.
        EXPECT_FALSE(RecordWritten());
    }
}

TEST_F(NetUpdaterCheck, RefusedBeforeAnyConnection)
{
    // Plain http never connects; a refused permission neither.
    updater->WebBaseForUpdateFiles = "http://" + server.Site();
    Check();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0], std::make_pair(QString(kOnlyHttps), 0));

    failures.clear();
    updater->WebBaseForUpdateFiles = server.Site();
    allow = false;
    Check();
    // One request from each of the two checks: permission is asked even when the address is then
    // refused as plain http.
    EXPECT_EQ(requests, 2);
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_TRUE(reports.isEmpty());
    // Counts connections that got as far as TLS; neither the refused address nor the refused
    // permission may reach the server.
    EXPECT_EQ(server.Handshakes, 0);
    EXPECT_FALSE(RecordWritten());
}

TEST_F(NetUpdaterCheck, UntrustedCertificateFails)
{
    server.Response = test::HttpsTestServer::Answer("200 OK", "999.0");
    // The first list holds a certificate that is not the server's, the second holds none. Both
    // must end in a failure, although the answer waiting on the server would be a valid update.
    for (const QList<QSslCertificate>& trusted :
         {QList<QSslCertificate>{test::TestCertificates().Stranger}, QList<QSslCertificate>{}}) {
        failures.clear();
        updater->CaCertificates = trusted;
        Check();
        ASSERT_EQ(failures.size(), 1);
        EXPECT_EQ(failures[0].second, 0);
        EXPECT_TRUE(reports.isEmpty());
        // The handshake fails before any HTTP is sent, so the server sees no request and the
        // failure carries code 0 instead of a status.
        EXPECT_TRUE(server.Requests.isEmpty());
    }
    EXPECT_FALSE(RecordWritten());
}

TEST_F(NetUpdaterCheck, SilentServerTimesOut)
{
    server.Silent = true;
    updater->TransferTimeoutMs = 300;
    QElapsedTimer clock;
    clock.start();
    updater->StartCheck(true);
    // The 300 ms may run out in the TLS handshake already, before any request
    // is in. The bound stands for the 15 s default, with room for a loaded,
    // sanitized run (5 s was once too short there).
    ASSERT_TRUE(PumpUntil([&] { return !failures.isEmpty(); }, 30000));
    // Lies between the 300 ms set here and the 15 s default, so it fails if the shorter timeout is
    // not applied.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(failures[0], std::make_pair(QString(kUpdateTimedOut), 0));
    // The failure may be reported while the check is still finishing, so its end is awaited
    // separately.
    EXPECT_TRUE(PumpUntil([&] { return !updater->Running(); }));
}

TEST_F(NetUpdaterCheck, DestroyingWhileTheServerStallsJoinsAtOnce)
{
    server.Silent = true;
    updater->TransferTimeoutMs = 15000;
    updater->StartCheck(true);
    // Waits until the request has arrived, so that the updater is destroyed in the middle of a
    // transfer and not before it began.
    ASSERT_TRUE(PumpUntil([&] { return !server.Requests.isEmpty(); }));
    EXPECT_TRUE(updater->Running());
    QElapsedTimer clock;
    clock.start();
    updater.reset();
    // Far below the 15 s transfer timeout: the destructor has to break off the transfer, since
    // waiting for it to run out would take too long.
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_TRUE(reports.isEmpty());

    // Also while it still waits to start, and while its permission request
    // waits for the main thread (served after the end: it asks nothing then).
    for (int delay : {10000, 0}) {
        auto waiting = std::make_unique<TNetUpdater>();
        waiting->WebBaseForUpdateFiles = server.Site();
        waiting->ControlFile = "x";
        waiting->SaveKey = kKey;
        waiting->StartDelayMs = delay;
        bool asked = false;
        waiting->OnUpdateCheckRequest = [&](TSender, bool&) { asked = true; };
        waiting->StartCheck(true);
        // Sleeps without running the event loop. With a delay of 0 this gives the check time to
        // post its permission request while the main thread cannot serve it.
        QThread::msleep(200);
        clock.restart();
        waiting.reset();
        EXPECT_LT(clock.elapsed(), 3000) << delay;
        EXPECT_FALSE(asked) << delay;
    }
}

// Without a site an automatic check ends silently, while a manual one tells the user why. Neither
// starts running nor asks for permission.
TEST_F(NetUpdaterCheck, NoSiteStartsNothing)
{
    updater->WebBaseForUpdateFiles.clear();
    updater->StartCheck(false);
    EXPECT_FALSE(updater->Running());
    EXPECT_TRUE(failures.isEmpty());
    updater->StartCheck(true);
    EXPECT_FALSE(updater->Running());
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0], std::make_pair(QString(kNoUpdateSite), 0));
    EXPECT_EQ(requests, 0);
}

TEST_F(NetUpdaterCheck, AutomaticCheckFollowsTheRecord)
{
    server.Response = test::HttpsTestServer::Answer("200 OK", "999.0");
    // Checked a day ago with this version: not due.
    const double dayAgo = DateTimeNow() - 1;
    QByteArray stamp(8, '\0');
    std::memcpy(stamp.data(), &dayAgo, 8);
    Store().WriteBinary(kKey, "NetUpdate_LastCheck", stamp);
    Store().WriteString(kKey, "NetUpdate_LastVersion", updater->CurrentVersion());
    updater->StartCheck(false);
    ASSERT_TRUE(PumpUntil([&] { return !updater->Running(); }));
    // A check that is not due stops before the permission request, so the user is not bothered at
    // all.
    EXPECT_EQ(requests, 0);
    // Another version was running then: due.
    Store().WriteString(kKey, "NetUpdate_LastVersion", "2.0.0.0");
    // The time stamp is still a day old; only the recorded version differs, and that alone makes
    // the check due.
    updater->StartCheck(false);
    ASSERT_TRUE(PumpUntil([&] { return !updater->Running(); }));
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(reports, QList<bool>{true});
}

TEST_F(NetUpdaterCheck, DefaultReportsAskAndOpenOnlyHttps)
{
    QList<QUrl> opened;
    // Keeps the test from opening a real browser. The lambda refers to the local list, so the
    // opener is reset at the end, before that list goes out of scope.
    SetDocumentOpener([&](const QUrl& u) {
        opened << u;
        return true;
    });
    updater->OnUpdateCheckRequest = nullptr;
    updater->OnUpdateCheckReport = nullptr;
    updater->OnUpdateCheckFailure = nullptr;
    {
        test::StrictPrompt prompt;
        prompt.Expect("Do you want to check Internet for an updated version ? ", "", IDYES);
        prompt.Expect(
            "An updated version is available on Internet. \r\nDo you want to open the download page ?",
            "", IDYES);
        server.Response = test::HttpsTestServer::Answer("200 OK", "999.0");
        // Given without a scheme; the address opened below must have gained https and kept its
        // query.
        updater->DownloadPage = "example.org/products/kinofold/?source=update";
        Check();
        prompt.Expect("Unable to reach the Internet update site.\r\n404 : Not Found");
        server.Response = test::HttpsTestServer::Answer("404 Not Found", "");
        // Leaves the answer as it was handed in, and the check still goes ahead: permission is
        // granted unless the callback takes it away.
        updater->OnUpdateCheckRequest = [](TSender, bool&) {};
        Check();
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened[0].toString(), "https://example.org/products/kinofold/?source=update");
        // A plain http page is refused as a failure.
        updater->DownloadPage = "http://example.org/download";
        prompt.Expect("Unable to reach the Internet update site.\r\n0 : Only https addresses are allowed");
        // The result is false and the count stays at 1, so the opener was not called for the plain
        // http page.
        EXPECT_FALSE(updater->OpenDownloadPage());
        EXPECT_EQ(opened.size(), 1);
    }
    SetDocumentOpener(nullptr);
}

// ---- the control file for a release ----------------------------------------------------------

TEST(NetUpdaterControlFile, WritesOnlyANewerEntry)
{
    QTemporaryDir dir;
    TNetUpdater updater;
    updater.ProgramFolder = dir.path();
    updater.ControlFile = "update/kinofold3.htm";
    const QString current = updater.CurrentVersion();
    const QString path = dir.filePath("update/kinofold3.htm");
    // A file that cannot be opened reads as empty.
    auto read = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };

    test::StrictPrompt prompt;
    // The temporary folder is still empty, so this call must also create the update folder. No
    // message is expected for this write or the next one.
    ASSERT_TRUE(updater.WriteControlFile());
    QStringList lines = QString::fromUtf8(read()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(current) +
                                   "\\t\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    const TControlEntry written = ParseControlFile(lines);
    EXPECT_EQ(written.Version, current);
    // One minute, as a fraction of a day. The line holds whole seconds only, so the date read back
    // cannot match the clock exactly.
    EXPECT_NEAR(written.Date, DateTimeNow(), 1.0 / 24 / 60);

    // An older entry stays below the new one.
    ASSERT_TRUE(QFile::remove(path));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\n0.9.0.1\t2001/01/01 00:00:00\n0.9.0.0\n");
    }
    ASSERT_TRUE(updater.WriteControlFile());
    lines = QString::fromUtf8(read()).split('\n');
    // The new line, then the four parts of the old text: the blank first line, the two entries,
    // and the empty part after the last newline. Empty parts are kept here to show that the old
    // text is unchanged.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith(current + '\t'));
    EXPECT_EQ(lines.mid(1), QStringList({"", "0.9.0.1\t2001/01/01 00:00:00", "0.9.0.0", ""}));

    // The file's latest entry is newer: the file stays as it is.
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("999.0.0.0\t2030/01/01 00:00:00\r\n");
    }
    // Compared byte for byte afterwards, \r\n included, so that rewriting the file with the same
    // entries would fail too.
    const QByteArray before = read();
    prompt.Expect("Current version (" + current +
                  ") is lower or equal to the latest version stored in the update file "
                  "(999.0.0.0) - Update file not modified");
    EXPECT_FALSE(updater.WriteControlFile());
    EXPECT_EQ(read(), before);

    // A folder that cannot be made: its path runs through a regular file.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The program folder is now a regular file, so no update folder can be made below it. The call
    // must say so and return false.
    updater.ProgramFolder = dir.filePath("blocker");
    prompt.Expect("Update file \"" + dir.filePath("blocker") +
                  "/update/kinofold3.htm\" could not be written.");
    EXPECT_FALSE(updater.WriteControlFile());
}

}  // namespace
