// The "Burn DVD" dialog over the scripted engine, whose events come from its
// own thread: wanted speed, writer preselection, disc events, countdown,
// sound, speed balloon and the engine handler's life.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "app/dialogs/F_SelectBurner.h"
#include "support/strict_prompt.h"

namespace kf {
namespace {

// A TBurningEngine over a FakeBurnEngine set up by the test.
struct Burner {
    // SetUp runs after the defaults are filled in and before the engine receives the fake, so a
    // test can replace any of them.
    explicit Burner(const std::function<void(FakeBurnEngine&)>& SetUp = {})
    {
        // The lambda refers to this object and to SetUp, so it may stay installed only while the
        // engine is built; the empty factory below takes it out again.
        SetBurnEngineFactory([&]() -> std::unique_ptr<IBurnEngine> {
            auto f = std::make_unique<FakeBurnEngine>();
            f->Writers = {{"ACME DVD-1", "/dev/sr0"}, {"ACME DVD-2", "/dev/sr1"}};
            f->SpeedFactors = {16.0f, 8.0f, 4.0f, 2.4f};
            // Parallel to SpeedFactors: the same index gives a speed's factor and its value, so x4
            // at index 2 is 5540.
            f->Speeds = {22160, 11080, 5540, 3324};
            f->SuitableMedia = "DVD+R DL";
            if (SetUp)
                SetUp(*f);
            fake = f.get();
            return f;
        });
        engine = std::make_unique<TBurningEngine>();
        SetBurnEngineFactory({});
    }
    // Raised on the fake's thread, then handed to the dialog.
    void Deliver(int32_t Code, int32_t Value = 0)
    {
        fake->Raise(Code, Value);
        // Both steps are needed: first the fake's thread has to finish raising the event, then
        // this thread has to run what was queued for the dialog.
        fake->WaitIdle();
        QCoreApplication::processEvents();
    }
    // Not owned here. It points into engine and is invalid once that is gone.
    FakeBurnEngine* fake = nullptr;
    std::unique_ptr<TBurningEngine> engine;
};

// Execute with Steps run once the dialog is up; a dialog Steps leaves open is cancelled.
bool RunDialog(TFrm_CheckMedia& Dialog, Burner& B, const std::function<void()>& Steps,
         int64_t Required = 0, const QString& Speed = "x4", const QString& Writer = "/dev/sr0")
{
    // Queued before Execute, which blocks, so the steps run inside the dialog's own loop. The
    // reject afterwards keeps a dialog left open from blocking the test for good.
    QTimer::singleShot(0, &Dialog, [&] {
        Steps();
        if (Dialog.isVisible())
            Dialog.reject();
    });
    return Dialog.Execute(nullptr, B.engine.get(), Required, Speed, Writer);
}

// Makes countdown steps by hand, one for each second, and stops when the dialog closes. A count
// larger than what is left is therefore fine: Tick 20 on a 15 second countdown makes 15 steps.
void Tick(TFrm_CheckMedia& Dialog, int Times)
{
    for (int i = 0; i < Times && Dialog.isVisible(); ++i)
        Dialog.countdownTimer();
}

TEST(SelectBurner, WantedSpeedInEveryLocale)
{
    struct Case {
        const char* text;
        int32_t wanted;
        const char* chosen;
    };
    // A factor counts 1395: x4 is 5580 and x2.4 is 3348, with either decimal sign. The writer's
    // own values lie slightly lower, so 5580 selects its 5540. x1 is below everything offered and
    // gets the slowest, x2.4. Text that is no number gives -1 and the fastest, x16.
    const Case cases[] = {{"x4", 5580, "x4"},   {"x2.4", 3348, "x2.4"}, {"x2,4", 3348, "x2.4"},
                          {"fast", -1, "x16"},  {"x1", 1395, "x2.4"},   {"1.2.3", -1, "x16"},
                          {"", -1, "x16"}};
    // The default locale belongs to the whole process, so it is kept here and put back at the end
    // for the tests that follow.
    const QLocale before;
    for (const char* locale : {"C", "de_DE"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        Burner b;
        TFrm_CheckMedia dialog;
        // One dialog serves all the cases of a locale, so a choice left over from the previous run
        // would show up as a wrong speed.
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(locale) + " " + c.text);
            EXPECT_EQ(TFrm_CheckMedia::WantedSpeed(c.text), c.wanted);
            const bool ok = RunDialog(
                dialog, b,
                [&] {
                    b.Deliver(BEV_MEDIA_CHANGED);
                    EXPECT_EQ(dialog.CbSpeeds->currentText(), c.chosen);
                    dialog.BtBurn->click();
                },
                0, c.text);
            EXPECT_TRUE(ok);
            EXPECT_EQ(dialog.WantedSpeedValue(), c.wanted);
            const int chosen = dialog.CbSpeeds->currentIndex();
            ASSERT_GE(chosen, 0);
            // The engine must get the writer's own value for the chosen entry, not the wanted one:
            // 5540 for x4, not 5580.
            EXPECT_EQ(b.fake->LastSpeed, b.fake->Speeds[size_t(chosen)]);
        }
    }
    QLocale::setDefault(before);
}

TEST(SelectBurner, WriterPreselection)
{
    struct Case {
        const char* writer;
        int index;
    };
    // A device path, one no writer has, an old drive letter, none.
    const Case cases[] = {{"/dev/sr1", 1}, {"/dev/sr9", 0}, {"E", 0}, {"", 0}};
    // A name that matches no writer falls back to the first one, and an empty name does the same.
    Burner b;
    TFrm_CheckMedia dialog;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        RunDialog(dialog, b, [&] {
            EXPECT_EQ(dialog.dvd_writers_list->currentIndex(), c.index);
            // The list and the engine have to agree, or the disc events would come from a
            // different writer than the one shown.
            EXPECT_EQ(b.fake->SelectedWriter, c.index);
            EXPECT_FALSE(dialog.BtBurn->isEnabled());
            EXPECT_TRUE(dialog.CbSpeeds->isHidden());
            EXPECT_EQ(dialog.LbTitle->text(),
                      "Please insert a writable disc in the selected burner.\r\n"
                      "The burning process will start automatically.");
        }, 0, "x4", c.writer);
    }
    EXPECT_TRUE(b.engine->GetEnablePolling());
}

TEST(SelectBurner, DiscEvents)
{
    Burner b;
    TFrm_CheckMedia dialog;
    // In sectors, compared with the fake's FreeSectors: 2295104 is enough, 10 is not.
    const int64_t required = 1000;
    const QString overwrite = "The disc inserted is not empty.\r\n"
                              "If you continue, all the previous data on the disc will be lost.\r\n"
                              "Do you want to continue?";

    // Usable, then gone.
    RunDialog(dialog, b, [&] {
        b.Deliver(BEV_MEDIA_CHANGED);
        EXPECT_TRUE(dialog.BtBurn->isEnabled());
        EXPECT_FALSE(dialog.CbSpeeds->isHidden());
        EXPECT_TRUE(dialog.Counting());
        EXPECT_EQ(dialog.LbTitle->text(), "DVD+R disc inserted");
        EXPECT_TRUE(dialog.StatusBar->currentMessage().startsWith("DVD+R - "));
        // Removal has to undo all that the insertion did: button, speed list and its entries.
        b.Deliver(BEV_MEDIA_REMOVED);
        EXPECT_EQ(dialog.StatusBar->currentMessage(), "No disc in burner");
        EXPECT_FALSE(dialog.BtBurn->isEnabled());
        EXPECT_TRUE(dialog.CbSpeeds->isHidden());
        EXPECT_EQ(dialog.CbSpeeds->count(), 0);
    }, required);

    // Too small at once, and too small during a countdown: ejected, not counting.
    for (bool countingFirst : {false, true}) {
        SCOPED_TRACE(countingFirst);
        // Set again on each pass, because the pass before left it at 10.
        b.fake->FreeSectors = 2295104;
        RunDialog(dialog, b, [&] {
            EXPECT_TRUE(dialog.StatusBar->currentMessage().startsWith("Min. disc size "));
            if (countingFirst) {
                b.Deliver(BEV_MEDIA_CHANGED);
                EXPECT_TRUE(dialog.Counting());
            }
            b.fake->FreeSectors = 10;
            b.Deliver(BEV_MEDIA_CHANGED);
            EXPECT_EQ(dialog.LbTitle->text(), "Wrong disc. Use one of these:\r\nDVD+R DL");
            EXPECT_FALSE(dialog.Counting());
            EXPECT_FALSE(dialog.BtBurn->isEnabled());
            // More ticks than the 15 second countdown has, so a count still running unseen would
            // close the dialog and fail the next check.
            Tick(dialog, 20);
            EXPECT_TRUE(dialog.isVisible());
        }, required);
    }
    b.fake->FreeSectors = 2295104;

    // A disc holding data: Yes counts down, No ejects and waits, Cancel closes.
    b.fake->MediaStatus = 1;
    for (int answer : {IDYES, IDNO, IDCANCEL}) {
        SCOPED_TRACE(answer);
        // Made anew for each answer and set up before the run, because the question appears while
        // the event is being delivered.
        test::StrictPrompt prompt;
        prompt.Expect(overwrite, "Rewritable disc inserted", answer);
        const bool ok = RunDialog(dialog, b, [&] {
            b.Deliver(BEV_MEDIA_CHANGED);
            // Cancel has closed the dialog already, so there is no countdown left to check; the
            // return leaves only the steps.
            if (answer == IDCANCEL) {
                EXPECT_FALSE(dialog.isVisible());
                return;
            }
            EXPECT_EQ(dialog.Counting(), answer == IDYES);
            EXPECT_EQ(dialog.BtBurn->isEnabled(), answer == IDYES);
            // After Yes, 20 ticks outlast the countdown and the dialog closes itself as accepted.
            // After No it is not counting and stays open, until RunDialog rejects it.
            Tick(dialog, 20);
            EXPECT_EQ(dialog.isVisible(), answer != IDYES);
        });
        EXPECT_EQ(ok, answer == IDYES);
    }
    b.fake->MediaStatus = 0;

    // Writers changed: the selection stays and is applied again.
    RunDialog(dialog, b, [&] {
        EXPECT_EQ(b.fake->SelectedWriter, 1);
        // Spoiled on purpose: only a fresh selection by the dialog can bring the 1 back.
        b.fake->SelectedWriter = -1;
        b.Deliver(BEV_DRIVES_CHANGED, 2);
        EXPECT_EQ(dialog.dvd_writers_list->currentIndex(), 1);
        EXPECT_EQ(b.fake->SelectedWriter, 1);
        EXPECT_EQ(dialog.dvd_writers_list->count(), 2);
    }, 0, "x4", "/dev/sr1");
}

TEST(SelectBurner, CountdownTypingAndSound)
{
    Burner b;
    TFrm_CheckMedia dialog;
    // Ticked to the automatic start; the speed is set on the engine.
    const bool ok = RunDialog(dialog, b, [&] {
        b.Deliver(BEV_MEDIA_CHANGED);
        // The countdown begins at 15, so five ticks leave 10.
        Tick(dialog, 5);
        EXPECT_EQ(dialog.SecondsLeft(), 10);
        EXPECT_EQ(dialog.LbTitle->text(), "DVD+R disc inserted, burning will start in 10 seconds");
        // Typing restarts the countdown; what a file name cannot hold is replaced.
        dialog.Ed_Volume_Name->setFocus();
        // Seven characters, typed one by one. The slash becomes a dash in place, so the length
        // stays and the cursor ends at 7, behind the last character.
        QTest::keyClicks(dialog.Ed_Volume_Name, "My/Film");
        EXPECT_EQ(dialog.Ed_Volume_Name->text(), "My-Film");
        EXPECT_EQ(dialog.Ed_Volume_Name->cursorPosition(), 7);
        EXPECT_EQ(dialog.SecondsLeft(), 15);
        EXPECT_EQ(dialog.LbTitle->text(), "Burning will start in 15 seconds");
        // Fourteen ticks leave one second and the dialog open; the fifteenth starts the burn and
        // closes it.
        Tick(dialog, 14);
        EXPECT_TRUE(dialog.isVisible());
        Tick(dialog, 1);
        EXPECT_FALSE(dialog.isVisible());
    });
    EXPECT_TRUE(ok);
    // The default wanted speed "x4" ends up as the writer's 5540.
    EXPECT_EQ(b.fake->LastSpeed, 5540);

    // Waiting without a disc: the media sound at ticks 5, 65 and 125.
    RunDialog(dialog, b, [&] { Tick(dialog, 126); });
    // The first sound comes at tick 5 and the next ones 60 ticks apart. The following one would be
    // at 185, beyond the 126 made here.
    EXPECT_EQ(dialog.SoundTicks(), (std::vector<int>{5, 65, 125}));
}

TEST(SelectBurner, SpeedBalloonFromNineTimes)
{
    // 9.0 and 8.99 sit on either side of the limit, so a balloon that rounded the factor would
    // fail here.
    Burner b([](FakeBurnEngine& f) {
        f.SpeedFactors = {9.0f, 8.99f, 4.0f};
        f.Speeds = {12555, 12554, 5580};
    });
    TFrm_CheckMedia dialog;
    RunDialog(dialog, b, [&] {
        b.Deliver(BEV_MEDIA_CHANGED);
        // Shown and hidden alternate, so each pick has to change the state left by the one before.
        const std::pair<int, bool> picks[] = {{0, true}, {1, false}, {0, true}, {2, false}};
        for (const auto& [index, shown] : picks) {
            dialog.CbSpeeds->setCurrentIndex(index);
            // The handler is called directly after the index is set, in place of a person's pick
            // from the list.
            dialog.CbSpeedsItemClick();
            EXPECT_EQ(dialog.BalloonShown(), shown) << index;
        }
    }, 0, "fast");
}

// The dialog borrows the engine's single event handler for the length of a run and must give it
// back, while a copy of its own handler may still be called afterwards.
TEST(SelectBurner, HandlerRestoredAndLateEventsDropped)
{
    Burner b;
    TFrm_CheckMedia dialog;
    // Atomic because the handler may run on the engine's thread while the test reads the count.
    std::atomic<int> saved{0};
    b.engine->SetOnEvent([&](TSender, int32_t, int32_t, const QString&) { ++saved; });
    TBurnStatusEvent dialogHandler;
    RunDialog(dialog, b, [&] {
        // Taken during the run, when the engine holds the dialog's handler, and kept beyond it for
        // the late event below.
        dialogHandler = b.engine->GetOnEvent();
        b.Deliver(BEV_MEDIA_CHANGED);
        // While the dialog runs, events go to it alone and are not passed on to the saved handler.
        EXPECT_EQ(saved, 0);
        b.Deliver(BEV_MEDIA_REMOVED);
    });
    // The saved handler is back.
    b.Deliver(BEV_MEDIA_CHANGED);
    EXPECT_EQ(saved, 1);
    // An event the engine thread had in hand when the run ended changes nothing.
    ASSERT_TRUE(dialogHandler);
    dialogHandler(nullptr, BEV_MEDIA_CHANGED, 0, {});
    // Runs anything the late call may have queued, so that the checks below see its full effect.
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog.BtBurn->isEnabled());
    EXPECT_FALSE(dialog.Counting());
    // Without an engine nothing is shown.
    EXPECT_FALSE(dialog.Execute(nullptr, nullptr, 0, "x4", {}));
}

}  // namespace
}  // namespace kf
