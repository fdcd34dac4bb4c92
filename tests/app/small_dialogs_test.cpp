// The small dialogs: the movie duration (typed, scanned, scan cut short),
// the chapter time, the About box against what ffmpeg and pkg-config say
// of the libraries, and the drag-copy cursor.
#include <gtest/gtest.h>

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "app/F_ReelforgeMain.h"
#include "app/dialogs/F_About.h"
#include "app/dialogs/F_Movieduration.h"
#include "app/dialogs/F_TimeEdit.h"
#include "app/drag_copy_cursor.h"
#include "app/min_sec_spin_box.h"
#include "app/unattended_answers.h"
#include "app_test_support.h"
#include "foundation/U_FileCluster.h"
#include "input/av_input_file.h"
#include "input/input_plugins.h"
#include "kf_version.h"
#include "support/fixtures.h"
#include "test_home.h"

using namespace kf;

namespace {

// 12 s of raw H.264 at 25 fps: no container, so no duration to read.
QString RawH264()
{
    return test::FfmpegFixture(
        "raw-12s.h264", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=12", "-c:v",
                         "libx264", "-preset", "ultrafast", "-g", "25", "-f", "h264"});
}

std::unique_ptr<TAv_input_file> Analyzed(const QString& path)
{
    RegisterInputPlugins();
    auto file = std::make_unique<TAv_input_file>();
    TFileCluster cluster;
    cluster.LoadFromFileName(path);
    file->SetFile_Cluster(cluster);
    if (!file->Analyze())
        return nullptr;
    return file;
}

// Types text into a spin box and presses Enter, as a user would.
void Type(QAbstractSpinBox& spin, const QString& text)
{
    spin.findChild<QLineEdit*>()->selectAll();
    QTest::keyClicks(&spin, text);
    QTest::keyClick(&spin, Qt::Key_Enter);
}

TEST(MovieDurationDialog, TypedDurationAndOkOnlyAboveZero)
{
    auto file = Analyzed(RawH264());
    ASSERT_TRUE(file);
    EXPECT_LE(file->duration_from_file, 0);
    TFrm_MovieDuration d;
    struct Case {
        const char* typed;
        int64_t us;
    } cases[] = {{"90", 5'400'000'000}, {"1:30", 90'000'000}};
    for (const Case& c : cases) {
        bool okAtZero = true;
        QTimer::singleShot(0, &d, [&] {
            EXPECT_EQ(d.Lb_Movie_Name->text(), QFileInfo(RawH264()).fileName());
            okAtZero = d.Bt_Ok->isEnabled();
            Type(*d.sp_duration, "0:00");
            EXPECT_FALSE(d.Bt_Ok->isEnabled());
            Type(*d.sp_duration, c.typed);
            EXPECT_TRUE(d.Bt_Ok->isEnabled());
            d.Bt_Ok->click();
        });
        ASSERT_TRUE(d.Execute(*file)) << c.typed;
        EXPECT_FALSE(okAtZero);
        EXPECT_EQ(file->duration_from_user, c.us) << c.typed;
    }
    // A scanned value keeps its fraction; the file takes whole seconds, halves to even.
    for (const auto& [seconds, us] : {std::pair{2.5, 2'000'000}, std::pair{3.5, 4'000'000},
                                      std::pair{3.6, 4'000'000}}) {
        QTimer::singleShot(0, &d, [&, seconds = seconds] {
            d.sp_duration->setValue(seconds);
            d.Bt_Ok->click();
        });
        ASSERT_TRUE(d.Execute(*file));
        EXPECT_EQ(file->duration_from_user, us) << seconds;
    }
    // Junk reads as 0: OK stays off, and Cancel leaves the file alone.
    QTimer::singleShot(0, &d, [&] {
        Type(*d.sp_duration, "abc");
        EXPECT_EQ(d.sp_duration->value(), 0);
        EXPECT_FALSE(d.Bt_Ok->isEnabled());
        d.BtCancel->click();
    });
    EXPECT_FALSE(d.Execute(*file));
    EXPECT_EQ(file->duration_from_user, 4'000'000);
}

TEST(MovieDurationDialog, AutomaticMeasuresTheWholeStream)
{
    const QString path = RawH264();
    auto file = Analyzed(path);
    ASSERT_TRUE(file);
    const test::ToolResult probe =
        test::RunTool("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                  "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
    ASSERT_TRUE(probe.ok());
    const double probed = probe.out.trimmed().toDouble() / 25.0;
    ASSERT_GT(probed, 11.0);

    TFrm_MovieDuration d;
    QTimer::singleShot(0, &d, [&] { d.Bt_Automatic->click(); });
    ASSERT_TRUE(d.Execute(*file));
    EXPECT_NEAR(d.sp_duration->value(), probed, 0.04);
    EXPECT_TRUE(file->duration_scanned);
    EXPECT_EQ(file->duration_from_user, int64_t(std::nearbyint(d.sp_duration->value())) * 1000000);
    // The streams take the measured length too.
    ASSERT_GT(file->streams().Count(), 0);
    EXPECT_NEAR(double(file->streams().GetItem(0)->Stream_Duration), probed * 1e6, 40000.0);
    EXPECT_FALSE(d.Pb->isVisible());
    EXPECT_FALSE(d.Scanning());
}

// A run nobody watches has no length to type: the dialog measures the file
// rather than dropping it.
TEST(MovieDurationDialog, UnattendedRunMeasuresTheFile)
{
    auto file = Analyzed(RawH264());
    ASSERT_TRUE(file);
    TUnattendedAnswers answers;
    QStringList reports;
    answers.OnReport = [&](const QString& line) { reports << line; };
    TFrm_MovieDuration d;
    ASSERT_TRUE(d.Execute(*file)) << reports.join('\n').toStdString();
    EXPECT_TRUE(file->duration_scanned);
    EXPECT_GT(file->duration_from_user, 11'000'000);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith("Answered \"Automatic\" to: ")) << reports[0].toStdString();
}

TEST(MovieDurationDialog, CancelDuringTheScanTakesTheExtrapolation)
{
    auto file = Analyzed(RawH264());
    ASSERT_TRUE(file);
    TFrm_MovieDuration d;
    double atCancel = -1;
    QString previewed;
    QTimer::singleShot(0, &d, [&] {
        // Runs when the scan first lets events through (its 100th frame);
        // the next look (its 200th) finds the expectation shown.
        QTimer::singleShot(0, &d, [&] {
            QTimer::singleShot(0, &d, [&] {
                EXPECT_TRUE(d.Scanning());
                EXPECT_TRUE(d.Pb->isVisible());
                EXPECT_GT(d.Pb->value(), 0);
                atCancel = d.sp_duration->value();
                previewed = d.lb_previewed_duration->text();
                d.close();  // refused while scanning
                EXPECT_TRUE(d.isVisible());
                d.BtCancel->click();
            });
        });
        d.Bt_Automatic->click();
    });
    ASSERT_TRUE(d.Execute(*file));
    EXPECT_FALSE(file->duration_scanned);
    EXPECT_NEAR(atCancel, 7.0, 1.0);  // 200 frames at 25 fps, in whole seconds
    EXPECT_TRUE(QRegularExpression("^previewed: 00:\\d\\d$").match(previewed).hasMatch())
        << previewed.toStdString();
    // From bytes read: roughly the whole clip, well beyond what was seen.
    EXPECT_GT(d.sp_duration->value(), atCancel + 1);
    EXPECT_LT(d.sp_duration->value(), 24.0);
}

TEST(MovieDurationDialog, ProgressWithoutTotalAndOnHugeFiles)
{
    TFrm_MovieDuration d;
    auto hundredCalls = [&](int64_t time, int64_t total, int64_t done) {
        for (int i = 0; i < TFrm_MovieDuration::kProgressEvery; ++i)
            d.ScanProgress(time, total, done);
    };
    hundredCalls(5'000'000, 0, 1000);  // no total: the bar stays at its start
    EXPECT_EQ(d.Pb->value(), 0);
    EXPECT_EQ(d.sp_duration->value(), 5);
    EXPECT_TRUE(d.lb_previewed_duration->text().isEmpty());
    // Two hours into the first half of an 8 GB file: time times size is
    // beyond 64 bits; the expectation is four hours.
    hundredCalls(7'200'000'000, 8'000'000'000, 4'000'000'000);
    EXPECT_EQ(d.Pb->value(), 500);
    EXPECT_EQ(d.sp_duration->value(), 7200);
    EXPECT_EQ(d.lb_previewed_duration->text(), "previewed: 240:00");
    // Not past 1 %: the expectation is not shown yet.
    d.lb_previewed_duration->clear();
    hundredCalls(1'000'000, 1'000'000, 10'000);
    EXPECT_TRUE(d.lb_previewed_duration->text().isEmpty());
    EXPECT_EQ(d.Pb->value(), 10);
}

TEST(TimeEditDialog, MinutesAndSeconds)
{
    TFrm_TimeEdit d;
    EXPECT_EQ(d.windowTitle(), "Chapter time");
    EXPECT_EQ(d.sp_chap_position->singleStep(), 15);
    struct Case {
        const char* typed;
        double seconds;
        const char* shown;
    } cases[] = {{"2:30", 150, "02:30"}, {"3", 180, "03:00"}, {"zz", 0, "00:00"}, {"75:05", 4505, "75:05"}};
    for (const Case& c : cases) {
        d.sp_chap_position->setValue(42);
        Type(*d.sp_chap_position, c.typed);
        EXPECT_EQ(d.sp_chap_position->value(), c.seconds) << c.typed;
        EXPECT_EQ(d.sp_chap_position->text(), c.shown) << c.typed;
    }
    // The caller's label, and OK gives the value back.
    d.Lb_TimeEditLabel->setText("Start of chapter 3");
    d.sp_chap_position->setValue(95);
    QTimer::singleShot(0, &d, [&] {
        EXPECT_TRUE(d.Lb_TimeEditLabel->isVisible());
        EXPECT_EQ(d.Lb_TimeEditLabel->text(), "Start of chapter 3");
        EXPECT_EQ(d.sp_chap_position->text(), "01:35");
        d.Bt_Ok->click();
    });
    EXPECT_EQ(d.exec(), QDialog::Accepted);
    EXPECT_EQ(d.sp_chap_position->value(), 95);
}

// Each library's version as `ffmpeg -version` prints the one it runs with.
QMap<QString, QString> FfmpegLibraryVersions()
{
    QMap<QString, QString> versions;
    const test::ToolResult r = test::RunTool("ffmpeg", {"-hide_banner", "-version"});
    static const QRegularExpression line(
        "^(lib\\w+)\\s+\\d+\\.\\s*\\d+\\.\\s*\\d+ /\\s*(\\d+)\\.\\s*(\\d+)\\.\\s*(\\d+)",
        QRegularExpression::MultilineOption);
    for (auto m = line.globalMatch(QString::fromUtf8(r.out)); m.hasNext();) {
        const auto hit = m.next();
        versions[hit.captured(1)] = hit.captured(2) + "." + hit.captured(3) + "." + hit.captured(4);
    }
    return versions;
}

TEST(AboutBox, LibraryVersionsAndTheFfmpegLink)
{
    TFrm_About d;
    EXPECT_EQ(d.windowTitle(), "About");
    EXPECT_EQ(d.lv_VersionInfo->headerItem()->text(0), "File");
    EXPECT_EQ(d.lv_VersionInfo->headerItem()->text(1), "Version");
    EXPECT_EQ(d.lv_VersionInfo->columnWidth(0), 200);
    EXPECT_EQ(d.lv_VersionInfo->columnWidth(1), 80);
    QMap<QString, QString> rows;
    for (int i = 0; i < d.lv_VersionInfo->topLevelItemCount(); ++i)
        rows[d.lv_VersionInfo->topLevelItem(i)->text(0)] = d.lv_VersionInfo->topLevelItem(i)->text(1);

    const QMap<QString, QString> ffmpeg = FfmpegLibraryVersions();
    for (const char* lib : {"libavcodec", "libavformat", "libavutil", "libswscale", "libpostproc"}) {
        ASSERT_TRUE(ffmpeg.contains(lib)) << lib;
        EXPECT_EQ(rows.value(lib), ffmpeg.value(lib)) << lib;
    }
    const test::ToolResult burn = test::RunTool("pkg-config", {"--modversion", "libburn-1"});
    ASSERT_TRUE(burn.ok());
    EXPECT_EQ(rows.value("libburn"), QString::fromUtf8(burn.out.trimmed()));
    EXPECT_TRUE(rows.value("kf_app_tests").startsWith(KF_VERSION_STRING));
    EXPECT_EQ(rows.size(), 7);

    // Each library's licence as it reports it: a build configured with
    // --enable-gpl is under the GPL, not the LGPL the box once claimed.
    EXPECT_EQ(d.lv_VersionInfo->headerItem()->text(2), "Licence");
    QMap<QString, QString> licences;
    for (int i = 0; i < d.lv_VersionInfo->topLevelItemCount(); ++i)
        licences[d.lv_VersionInfo->topLevelItem(i)->text(0)] =
            d.lv_VersionInfo->topLevelItem(i)->text(2);
    const test::ToolResult build = test::RunTool("ffmpeg", {"-hide_banner", "-buildconf"});
    ASSERT_TRUE(build.ok());
    const bool gpl = build.out.contains("--enable-gpl");
    for (const char* lib : {"libavcodec", "libavformat", "libavutil", "libswscale"}) {
        const QString licence = licences.value(lib);
        EXPECT_TRUE(licence.contains("GPL")) << lib << licence.toStdString();
        EXPECT_EQ(licence.startsWith("LGPL"), !gpl) << lib << licence.toStdString();
    }
    EXPECT_FALSE(licences.value("kf_app_tests").isEmpty());
    EXPECT_FALSE(d.htmlbl_about->text().contains("LGPL")) << d.htmlbl_about->text().toStdString();

    const QString html = d.htmlbl_about->text();
    EXPECT_TRUE(html.contains("Kinofold version 3")) << html.toStdString();
    const auto href = QRegularExpression("href=\"([^\"]+)\"").match(html);
    ASSERT_TRUE(href.hasMatch());
    QList<QUrl> opened;
    SetDocumentOpener([&](const QUrl& u) {
        opened << u;
        return true;
    });
    Q_EMIT d.htmlbl_about->linkActivated(href.captured(1));
    SetDocumentOpener(nullptr);
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://ffmpeg.org")});
}

TEST(DragCopyCursor, DrawnOnce)
{
    const QPixmap& cursor = DragCopyCursor();
    ASSERT_FALSE(cursor.isNull());
    EXPECT_EQ(cursor.size(), QSize(32, 32));
    EXPECT_EQ(&DragCopyCursor(), &cursor);
    const QImage picture = cursor.toImage();
    EXPECT_GT(qAlpha(picture.pixel(2, 4)), 0);     // the arrow under the hot spot
    EXPECT_GT(qAlpha(picture.pixel(22, 22)), 0);   // the "+" box
    EXPECT_EQ(qAlpha(picture.pixel(30, 2)), 0);    // the rest shows through
}

// The window opens its dialogs: About from the Help menu, the duration
// question when a source's length is unknown.
TEST(SmallDialogsWindow, AboutAndMovieDuration)
{
    test::TestHome home;
    TMainWindowOptions o;
    o.TemplatesFolder = QString();
    TFrm_ReelforgeMain w(o);
    bool aboutShown = false;
    QTimer::singleShot(0, &w, [&] {
        aboutShown = w.Frm_About->isVisible();
        w.Frm_About->bt_Close->click();
    });
    w.ActAbout->trigger();
    EXPECT_TRUE(aboutShown);
    EXPECT_TRUE(w.MnuHelp->actions().contains(w.ActAbout));

    auto file = Analyzed(RawH264());
    ASSERT_TRUE(file);
    QTimer::singleShot(0, &w, [&] {
        w.Frm_MovieDuration->sp_duration->setValue(61);
        w.Frm_MovieDuration->Bt_Ok->click();
    });
    EXPECT_TRUE(w.AskMovieDuration(*file));
    EXPECT_EQ(file->duration_from_user, 61'000'000);
}

}  // namespace
