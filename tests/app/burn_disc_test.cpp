// Burns through the window to a libburn file pseudo-drive: a DVD folder
// chosen as itself and as its VIDEO_TS, and a finished folder with the
// original files copied in first; the image checked with isoinfo, libdvdread,
// lsdvd and libdvdnav.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>

#include "app/F_ReelforgeMain.h"
#include "app/C_ParamHolder.h"
#include "app/U_FileBrowser.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/dialogs/F_SelectBurner.h"
#include "app_test_support.h"
#include "convert_session.h"
#include "engine/burn/U_EngineBase.h"
#include "model/titlesets.h"
#include "platform/app_instances.h"
#include "platform/burn/libburn_engine.h"
#include "support/dvd_player.h"
#include "support/dvd_validators.h"
#include "support/fixtures.h"
#include "support/strict_prompt.h"
#include "test_home.h"

namespace kf {
namespace {

using test::RunTool;

QString Clip(const char* name, int hz)
{
    return test::FfmpegFixture(
        name, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi",
               "-i", QString("sine=frequency=%1:duration=1").arg(hz), "-c:v", "libx264", "-preset",
               "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class BurnDisc : public ::testing::Test {
protected:
    test::TestHome home;
    QTemporaryDir dir;
    test::StrictPrompt prompt;
    std::unique_ptr<AppInstances> slots;
    std::unique_ptr<TFrm_ReelforgeMain> w;
    std::unique_ptr<QLocalSocket> subscriber;
    QString target;

    void SetUp() override
    {
        target = dir.filePath("disc.iso");
        slots = std::make_unique<AppInstances>(dir.path() + "/run");
        ASSERT_EQ(slots->Acquire(), 0);
        SetBurnEngineFactory([this]() -> std::unique_ptr<IBurnEngine> {
            auto e = std::make_unique<LibburnEngine>();
            e->SetScanHardware(false);
            e->AddPseudoDrive(target, 0);
            return e;
        });
        TMainWindowOptions o;
        o.TemplatesFolder = QString();
        o.Instances = slots.get();
        w = std::make_unique<TFrm_ReelforgeMain>(o);
        w->show();
        ASSERT_TRUE(test::PumpUntil([&] { return w->Started(); }));
        SetBurnEngineFactory({});
        ASSERT_TRUE(w->FBurner->Initialised());
        w->FSettings->Vp_PlaySoundEvents = false;
        w->FSettings->Gen_Workingfolder = dir.path() + "/work";
        QDir().mkpath(w->FSettings->Gen_Workingfolder);
        ASSERT_NO_FATAL_FAILURE(test::Subscribe(*slots, subscriber));
    }
    void TearDown() override
    {
        w.reset();
        GMainWindowClosing = false;
    }

    // The burner dialog, once up with the drive's disc reported, is ticked to
    // its start (polled: the dialog may open inside a wait of the test).
    void TickDialogWhenUp()
    {
        ticker = std::make_unique<QTimer>();
        QObject::connect(ticker.get(), &QTimer::timeout, [this] {
            TFrm_CheckMedia& d = *w->Frm_CheckMedia;
            if (!d.isVisible() || !d.Counting())
                return;
            ticker->stop();
            for (int i = 0; i < TFrm_CheckMedia::kCountdownSeconds && d.isVisible(); ++i)
                d.countdownTimer();
            EXPECT_FALSE(d.isVisible());
        });
        ticker->start(20);
    }
    std::unique_ptr<QTimer> ticker;
    QString Completion() const
    {
        return w->PH->ReadString(QStringLiteral("Completion_Status"), QString());
    }
    // The broadcasts read so far: (code, value).
    std::vector<std::pair<int, int>> Broadcasts()
    {
        std::vector<std::pair<int, int>> out;
        while (subscriber->canReadLine()) {
            static const QRegularExpression re(R"(\{"lParam":(\d+),"wParam":(\d+)\})");
            const auto m = re.match(QString::fromUtf8(subscriber->readLine()));
            if (m.hasMatch())
                out.emplace_back(m.captured(2).toInt(), m.captured(1).toInt());
        }
        return out;
    }
    // The broadcasts until the burn's end has been said and its closing
    // prompt shown: both come after the completion status is written, later
    // on a loaded or sanitized run.
    std::vector<std::pair<int, int>> BroadcastsUntilBurnEnds()
    {
        std::vector<std::pair<int, int>> heard;
        test::PumpUntil(
            [&] {
                for (const auto& b : Broadcasts())
                    heard.push_back(b);
                return !prompt.Pending() && !heard.empty() && heard.back().first == 10;
            },
            30000);
        return heard;
    }
    void ExpectBurnBroadcasts(const std::vector<std::pair<int, int>>& b)
    {
        ASSERT_GE(b.size(), 3u);
        EXPECT_EQ(b.front(), std::make_pair(8, 0));
        EXPECT_EQ(b.back(), std::make_pair(10, 1));
        for (size_t i = 1; i + 1 < b.size(); ++i)
            EXPECT_EQ(b[i].first, 9);
    }
    void ExpectPlayableImage()
    {
        test::ExpectIfoClean(target, 1);
        const auto lsdvd = RunTool("lsdvd", {target});
        EXPECT_TRUE(lsdvd.out.contains("Title: 01")) << lsdvd.out.toStdString();
        test::DvdPlayOptions play;
        play.title = 1;
        const test::DvdPlayResult played = test::PlayDvd(target, play);
        EXPECT_TRUE(played.ran) << played.error.toStdString();
        EXPECT_GT(played.blocks, 0);
    }
};

TEST_F(BurnDisc, ChosenFolderAndItsVideoTs)
{
    const QString fixture = test::DvdauthorDiscFixture();
    ASSERT_FALSE(fixture.isEmpty());
    const QString film = dir.path() + "/work/Summer Film";
    ASSERT_EQ(QProcess::execute("cp", {"-r", fixture, film}), 0);
    for (const QString& chosen : {film, film + "/VIDEO_TS"}) {
        SCOPED_TRACE(chosen.toStdString());
        QFile::remove(target);
        w->FDvdFolder = chosen;
        const QString discName = w->GetDiscName(false);
        EXPECT_EQ(discName, "Summer Film");
        prompt.Expect("Operation complete.");
        TickDialogWhenUp();
        ASSERT_TRUE(w->StartBurn(true, discName));
        ASSERT_TRUE(test::PumpUntil([&] { return Completion() == "ok"; }, 180000))
            << Completion().toStdString();
        ExpectBurnBroadcasts(BroadcastsUntilBurnEnds());
        const auto info = RunTool("isoinfo", {"-d", "-i", target});
        EXPECT_TRUE(info.out.contains(("Volume id: " + LibburnEngine::VolumeLabel(discName) + "\n").toUtf8()))
            << info.out.toStdString();
        ExpectPlayableImage();
        // Chosen as it stands, the folder stays (its delete box starts unchecked).
        EXPECT_TRUE(QFileInfo::exists(film + "/VIDEO_TS/VIDEO_TS.IFO"));
    }
}

TEST_F(BurnDisc, OriginalsCopiedThenBurned)
{
    const QString a = Clip("burn_original_a.mp4", 440), b = Clip("burn_original_b.mp4", 660);
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    ConvertSession session;
    ConvertRequest r;
    r.titles.push_back({{a}, {}});
    r.titles.push_back({{b}, {}});
    r.outFolder = dir.path() + "/session";
    r.noMenu = true;
    ASSERT_TRUE(session.Prepare(r)) << session.Error().toStdString();
    w->FProject->Assign(session.Project());

    const QString fixture = test::DvdauthorDiscFixture();
    const QString film = dir.path() + "/work/Originals";
    ASSERT_EQ(QProcess::execute("cp", {"-r", fixture, film}), 0);
    w->FDvdFolder = film + "/";
    w->FSettings->Burn_On_Dvd = true;
    w->FSettings->Burn_delete_files = false;
    prompt.Expect("Operation complete.");
    TickDialogWhenUp();
    ASSERT_TRUE(w->StartCopyOriginals());
    ASSERT_TRUE(test::PumpUntil([&] { return Completion() == "ok"; }, 180000))
        << Completion().toStdString();
    auto b1 = BroadcastsUntilBurnEnds();
    ASSERT_FALSE(b1.empty());
    EXPECT_EQ(b1.front(), std::make_pair(5, 0));
    const auto copyEnd = std::find(b1.begin(), b1.end(), std::make_pair(7, 1));
    ASSERT_NE(copyEnd, b1.end());
    ExpectBurnBroadcasts({copyEnd + 1, b1.end()});

    const QString nameA = "1 - " + QFileInfo(a).fileName(), nameB = "2 - " + QFileInfo(b).fileName();
    const auto list = RunTool("isoinfo", {"-R", "-f", "-i", target});
    EXPECT_TRUE(list.out.contains(("/ORIGINAL/" + nameA).toUtf8())) << list.out.toStdString();
    EXPECT_TRUE(list.out.contains(("/ORIGINAL/" + nameB).toUtf8()));
    const auto bytes = RunTool("isoinfo", {"-R", "-i", target, "-x", "/ORIGINAL/" + nameB});
    EXPECT_TRUE(bytes.out == ReadAll(b));
    ExpectPlayableImage();

    // Cancelled during the copy: no dialog, no burn, "failed".
    QDir(film + "/ORIGINAL").removeRecursively();
    w->FCopier->AfterBlockHook = [](const TFileEntry&, int64_t) { QThread::msleep(300); };
    ASSERT_TRUE(w->StartCopyOriginals());
    ASSERT_TRUE(w->Copying());
    prompt.Expect("Copying in progress, do you want to cancel it?", {}, IDYES);
    prompt.Expect("Operation cancelled.");
    w->ActConvertExecute();
    ASSERT_TRUE(test::PumpUntil([&] { return !w->Copying() && Completion() == "failed"; }));
    test::PumpUntil([] { return false; }, 100);
    EXPECT_FALSE(w->Frm_CheckMedia->isVisible());
    EXPECT_FALSE(w->Burning());
    const auto b2 = Broadcasts();
    EXPECT_EQ(std::count(b2.begin(), b2.end(), std::make_pair(8, 0)), 0);
    EXPECT_EQ(std::count(b2.begin(), b2.end(), std::make_pair(7, 1)), 1);
    w->FCopier->AfterBlockHook = nullptr;
}

}  // namespace
}  // namespace kf
