// TBurningEngine over the scripted fake: event dispatch, handler swaps while
// events arrive, the answers of an engine that is not there, speeds and media names.
#include <gtest/gtest.h>

#include <QLocale>
#include <atomic>
#include <clocale>
#include <thread>

#include "engine/burn/U_EngineBase.h"
#include "foundation/log.h"
#include "platform/main_thread_dispatcher.h"

namespace kf {
namespace {

// Installs a factory for the test's lifetime; the last fake made is kept.
class FakeFactory {
public:
    // The factory lambda holds this and its own copy of setUp. setUp runs before the fake is
    // handed over, so whatever it sets is in place before the engine makes its first call. Build
    // the TBurningEngine after this object, or it gets no fake.
    explicit FakeFactory(std::function<void(FakeBurnEngine&)> setUp = {})
    {
        SetBurnEngineFactory([this, setUp]() -> std::unique_ptr<IBurnEngine> {
            auto fake = std::make_unique<FakeBurnEngine>();
            if (setUp)
                setUp(*fake);
            // The engine takes ownership of the fake, so last is only a borrowed pointer. It
            // dangles once that engine is destroyed, and making a second engine under the same
            // factory overwrites it.
            last = fake.get();
            return fake;
        });
    }
    // The installed lambda points at this object, so it must be taken out before the object goes.
    ~FakeFactory() { SetBurnEngineFactory({}); }
    FakeBurnEngine* last = nullptr;
};

// Filled on the engine's thread and read on the test's, hence the mutex around each access. Both
// handlers add to threads, so its size is the total number of callbacks, whichever handler they
// went to.
struct Seen {
    std::mutex mutex;
    std::vector<std::tuple<int32_t, int32_t, QString>> events;
    std::vector<std::pair<TSeverity, QString>> logs;
    std::vector<std::thread::id> threads;
};

// The handlers keep a reference to seen, so seen must live until they are replaced or the last
// event has been delivered. With withLog false the log handler is explicitly emptied, because the
// engine may still hold one from an earlier call.
void Hook(TBurningEngine& engine, Seen& seen, bool withLog)
{
    engine.SetOnEvent([&seen](TSender, int32_t code, int32_t value, const QString& text) {
        std::lock_guard lock(seen.mutex);
        seen.events.emplace_back(code, value, text);
        seen.threads.push_back(std::this_thread::get_id());
    });
    if (withLog)
        engine.SetOnLog([&seen](TSender, TSeverity severity, const QString& format,
                                std::span<const TFormatArg> args) {
            // The whole line arrives as the format string, with nothing to fill in. That is why
            // percent signs in the text need the care checked in PercentSignsSurviveTheLogFormat.
            EXPECT_TRUE(args.empty());
            std::lock_guard lock(seen.mutex);
            seen.logs.emplace_back(severity, format);
            seen.threads.push_back(std::this_thread::get_id());
        });
    else
        engine.SetOnLog({});
}

// Code 10 goes to OnLog when a log handler is set, and to OnEvent otherwise. Other codes go to
// OnEvent even while a log handler is there.
TEST(BurningEngineDispatch, LogLinesAndEventsFromTheEnginesThread)
{
    FakeFactory factory;
    TBurningEngine engine;
    ASSERT_TRUE(engine.Initialised());
    struct Case {
        int32_t code;
        int32_t value;
        QString text;
        bool withLog;
        bool toLog;  // else to OnEvent, unchanged
        TSeverity severity;
        QString logText;
    };
    // The first word picks the severity and is cut off with nothing trimmed: "Warning: x" leaves "
    // x" with its space, and "Critical error: x" leaves "error: x". Matching is case-sensitive, so
    // "warning: x" passes whole as EVT_INFO, just like a line without a prefix.
    const Case cases[] = {
        {10, 0, "Warning: x", true, true, EVT_WARNING, " x"},
        {10, 0, "Critical error: x", true, true, EVT_CRITICAL, "error: x"},
        {10, 0, "Error: disc", true, true, EVT_ERROR, " disc"},
        {10, 0, "Info: note", true, true, EVT_INFO, " note"},
        {10, 0, "warning: x", true, true, EVT_INFO, "warning: x"},
        {10, 0, "critical error: x", true, true, EVT_INFO, "critical error: x"},
        {10, 0, "plain", true, true, EVT_INFO, "plain"},
        {10, 0, "Warning: nobody listens", false, false, EVT_INFO, {}},
        {7, 32768, {}, true, false, EVT_INFO, {}},
        {9, 17, {}, true, false, EVT_INFO, {}},
        {11, 2, {}, true, false, EVT_INFO, {}},
        {99, -5, {}, true, false, EVT_INFO, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " code " + std::to_string(c.code));
        // One record per case. The handlers of the previous case still refer to a destroyed Seen
        // here, which is harmless only because WaitIdle drained the events and Hook replaces both
        // handlers before the next Raise.
        Seen seen;
        Hook(engine, seen, c.withLog);
        factory.last->Raise(c.code, c.value, c.text);
        factory.last->WaitIdle();
        std::lock_guard lock(seen.mutex);
        // One raise gives one callback in total, so an event delivered to both handlers would fail
        // here.
        ASSERT_EQ(seen.threads.size(), 1u);
        EXPECT_NE(seen.threads[0], std::this_thread::get_id());
        if (c.toLog) {
            ASSERT_EQ(seen.logs.size(), 1u);
            EXPECT_TRUE(seen.events.empty());
            EXPECT_EQ(seen.logs[0].first, c.severity);
            EXPECT_EQ(seen.logs[0].second, c.logText);
        } else {
            ASSERT_EQ(seen.events.size(), 1u);
            EXPECT_TRUE(seen.logs.empty());
            EXPECT_EQ(seen.events[0], std::make_tuple(c.code, c.value, c.text));
        }
    }
}

// MediaPresent depends on the event code and on the status the fake reports, and for one status
// also on the answer before it, so the steps must run in this order on one engine.
TEST(BurningEngineDispatch, MediaFlagsFollowTheEvents)
{
    FakeFactory factory;
    TBurningEngine engine;
    Seen seen;
    Hook(engine, seen, true);
    FakeBurnEngine& fake = *factory.last;
    // The status is set before the event is raised so that it is there when the engine's thread
    // handles it. WaitIdle then lets the caller read the flag, and change the status for the next
    // step, without racing that thread.
    auto raise = [&](int32_t code, int32_t status) {
        fake.MediaStatus = status;
        fake.Raise(code, 0);
        fake.WaitIdle();
    };
    struct Step {
        int32_t code, status;
        bool presentAfter;
    };
    // With code 2, statuses 0 and 1 mean present, and 2, 3 and 4 mean absent. Status 5 keeps the
    // former answer: it stays true after status 1 and false after status 3. Code 3 clears the flag
    // even with status 0.
    const Step steps[] = {
        {2, 0, true},  {2, 2, false}, {2, 1, true},  {2, 5, true}, {2, 3, false},
        {2, 5, false}, {2, 0, true},  {3, 0, false}, {2, 1, true}, {2, 4, false},
    };
    for (const Step& s : steps) {
        raise(s.code, s.status);
        EXPECT_EQ(engine.MediaPresent(), s.presentAfter) << s.code << "/" << s.status;
    }
    raise(7, 0);
    EXPECT_TRUE(engine.MediaFlag());
    raise(8, 0);
    EXPECT_FALSE(engine.MediaFlag());
    // Media events still reach OnEvent.
    std::lock_guard lock(seen.mutex);
    // Ten steps and the two raises of codes 7 and 8 make 12 events. Updating a flag does not
    // swallow the event.
    EXPECT_EQ(seen.events.size(), std::size(steps) + 2);
}

// Follows a line through both halves: the engine hands it over as a format string, and TLog then
// formats it with no arguments. The line must come out as it went in, less the "Warning:" prefix,
// so its space is still in front.
TEST(BurningEngineDispatch, PercentSignsSurviveTheLogFormat)
{
    FakeFactory factory;
    TBurningEngine engine;
    QString format;
    engine.SetOnLog(
        [&](TSender, TSeverity, const QString& f, std::span<const TFormatArg>) { format = f; });
    const QString line = QStringLiteral("5% done, %s and %d and %% and 100%");
    factory.last->Raise(10, 0, QStringLiteral("Warning: ") + line);
    factory.last->WaitIdle();
    TLog log(std::make_shared<ManualDispatcher>());
    log.AddLogFmt(nullptr, EVT_WARNING, format, {});
    EXPECT_EQ(log.LastLogEntry(), QStringLiteral(" ") + line);
}

// Handlers swapped on the main thread while the engine's thread raises events:
// no event is lost or handled twice, and nothing is called after its swap-out
// (the sanitizer build catches a torn std::function).
TEST(BurningEngineDispatch, SwappingHandlersWhileEventsArrive)
{
    FakeFactory factory;
    TBurningEngine engine;
    FakeBurnEngine& fake = *factory.last;
    std::atomic<int> handled{0};
    // Each handler owns heap state, so a handler torn by a racing swap shows
    // up as a use after free in the sanitizer build.
    auto eventHandler = [&handled] {
        // Each handler adds exactly 1, read through its own heap allocation. Event and log
        // handlers share one counter, so the total does not depend on which of them took a given
        // event.
        return [&handled, one = std::make_shared<int>(1)](TSender, int32_t, int32_t,
                                                          const QString&) { handled += *one; };
    };
    auto logHandler = [&handled] {
        return [&handled, one = std::make_shared<int>(1)](TSender, TSeverity, const QString&,
                                                          std::span<const TFormatArg>) {
            handled += *one;
        };
    };
    // Installed before the raising thread starts, so there is a taker from the first event on.
    // While the log handler is empty, code 10 falls back to this one.
    engine.SetOnEvent(eventHandler());
    constexpr int events = 4000;
    std::thread raiser([&] {
        // Odd numbers raise code 10 and even ones code 7, so both delivery paths are in use while
        // the handlers are being swapped.
        for (int i = 0; i < events; ++i)
            fake.Raise(i % 2 ? 10 : 7, i, QStringLiteral("Info: line %1").arg(i));
    });
    for (int i = 0; i < 4000; ++i) {
        engine.SetOnEvent(eventHandler());
        if (i % 2)
            engine.SetOnLog(logHandler());
        else
            engine.SetOnLog({});
    }
    // The order matters: after join all 4000 events have been raised, and only then can WaitIdle
    // mean that all have been delivered.
    raiser.join();
    fake.WaitIdle();
    EXPECT_EQ(handled.load(), events);
}

// Runs the same checks against an engine that does nothing and against a working fake whose Init
// reports failure. In both cases the wrapper must answer by itself.
TEST(BurningEngineWithoutLibrary, EveryQueryAnswersItsDefault)
{
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "null engine" : "fake whose Init fails");
        FakeBurnEngine* fake = nullptr;
        if (variant == 0)
            SetBurnEngineFactory([] { return std::make_unique<NullBurnEngine>(); });
        else
            SetBurnEngineFactory([&fake]() -> std::unique_ptr<IBurnEngine> {
                auto f = std::make_unique<FakeBurnEngine>();
                f->InitResult = 1;
                // The fake does have a writer to offer, so the -1 and the empty lists below show
                // that the wrapper does not pass on its answers after a failed Init.
                f->Writers = {{"Drive", "/dev/sr0"}};
                // Borrowed, and valid only inside the inner block that holds the engine. It stays
                // null for the null engine, which the check further down relies on.
                fake = f.get();
                return f;
            });
        {
            TBurningEngine engine;
            EXPECT_FALSE(engine.Initialised());
            std::atomic<int> calls{0};
            engine.SetOnEvent([&](TSender, int32_t, int32_t, const QString&) { ++calls; });
            engine.SetOnLog(
                [&](TSender, TSeverity, const QString&, std::span<const TFormatArg>) { ++calls; });

            for (int32_t v :
                 {engine.GetLayerBreak(), engine.GetMediaStatus(), engine.GetDvdWritersCount(),
                  engine.GetDvdReadersCount(), engine.GetWriteStatus(), engine.GetLayerStatus(),
                  engine.GetMediaType(), engine.DmaEnabled(0)})
                EXPECT_EQ(v, -1);
            // The odd one out among the status queries: it answers 10, not -1.
            EXPECT_EQ(engine.GetDriveStatus(0), 10);
            EXPECT_EQ(engine.EmptyMediaSize(), 0);
            EXPECT_EQ(engine.GetDVDRWritingModeAffinity(), 0);
            EXPECT_EQ(engine.GetWriterMode(true), 0);
            for (bool b :
                 {engine.GetEnablePolling(), engine.GetSendWebStats(), engine.GetDontAutoEject(),
                  engine.GetPreferDVDRSao(), engine.GetCheckAndFixIfo(), engine.OpenTray(),
                  engine.CloseTray(), engine.LockTray(), engine.UnlockTray(), engine.IsDvdWriter(),
                  engine.SetMediaToRom(true), engine.SetWriterMode(true, true),
                  engine.SetWriterByDosDevice("/dev/sr0")})
                EXPECT_FALSE(b);
            for (const QString& s : {engine.GetDvdWriterName(0), engine.GetMediaVolumeName(),
                                     engine.GetSuitableMediaList(1000),
                                     engine.GetDeviceName("/dev/sr0"), engine.GetWriterDosDevice(0),
                                     engine.DmaName(0), engine.GetWriterSupportedMediaList()})
                EXPECT_TRUE(s.isEmpty());
            // Starts with a stale entry because the call must empty the caller's list, not just
            // leave it alone when there is nothing to add.
            std::vector<TBurnWriterItem> writers{{"stale", "stale"}};
            engine.GetWriterList(writers);
            EXPECT_TRUE(writers.empty());
            engine.GetDeviceList(writers);
            EXPECT_TRUE(writers.empty());
            std::vector<TBurnSpeedItem> speeds{{"x1", 1}};
            engine.GetWriteSpeeds(speeds);
            EXPECT_TRUE(speeds.empty());

            engine.SetEnablePolling(true);
            engine.StartWriting("/tmp", "Disc");
            engine.StartDataWriting("/tmp", "Disc");
            engine.StartIsoWriting("/tmp/x.iso");
            engine.Blank(true, false);
            engine.AbortWrite();
            EXPECT_FALSE(engine.GetEnablePolling());
            if (fake) {
                EXPECT_EQ(fake->Starts, 0);
                EXPECT_EQ(fake->Aborts, 0);
                fake->Raise(9, 17);  // its thread never started: nothing is delivered
            }
            EXPECT_EQ(calls.load(), 0);
        }
        // The factory lambda holds a reference to the local variable fake, so it must not stay
        // installed beyond this pass.
        SetBurnEngineFactory({});
    }
}

// German writes a decimal comma, yet the speed texts must keep the point, as in "x2.4". Both Qt's
// default locale and the C library's are changed, so neither way of formatting numbers goes
// unnoticed.
TEST(BurningEngineLists, SpeedsUnderAGermanLocale)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The returned string may be overwritten by a later setlocale call, so it is copied before the
    // locale changes.
    const char* oldC = setlocale(LC_NUMERIC, nullptr);
    const std::string savedC = oldC ? oldC : "C";
    setlocale(LC_NUMERIC, "de_DE.UTF-8");  // when installed; the test holds either way

    struct Case {
        std::vector<float> factors;
        std::vector<int32_t> speeds;
        QStringList texts;
    };
    // A factor of zero or less ends the list and is not merely skipped: after 16, 8 and 2.4 comes
    // 0, so the 4 behind it is not listed. Factors are rounded to two decimals (2.456 gives
    // "x2.46") and trailing zeros are dropped (16.0 gives "x16").
    const Case cases[] = {
        {{16.0f, 8.0f, 2.4f, 0.0f, 4.0f}, {22160, 11080, 3324, 0, 5540}, {"x16", "x8", "x2.4"}},
        {{2.456f}, {3401}, {"x2.46"}},
        {{4.0f, 1.0f}, {5540, 1385}, {"x4", "x1"}},
        {{0.5f, -1.0f}, {692, 0}, {"x0.5"}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        FakeFactory factory([&](FakeBurnEngine& f) {
            f.SpeedFactors = c.factors;
            f.Speeds = c.speeds;
        });
        TBurningEngine engine;
        std::vector<TBurnSpeedItem> items;
        engine.GetWriteSpeeds(items);
        QStringList texts;
        for (const auto& i : items)
            texts << i.Text;
        EXPECT_EQ(texts, c.texts);
        // Items and speeds share an index because the list stops at a bad factor instead of
        // closing up over it. Choosing an item by index must send its raw speed, such as 22160 for
        // "x16".
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].Speed, c.speeds[i]);
            engine.SetWriteSpeed(items, int(i));
            EXPECT_EQ(factory.last->LastSpeed, c.speeds[i]);
        }
        // The marker -1 shows whether the call got through. The index used is one past the last
        // item, which for the empty case is 0.
        factory.last->LastSpeed = -1;
        engine.SetWriteSpeed(items, int(items.size()));  // out of range: nothing
        EXPECT_EQ(factory.last->LastSpeed, -1);
    }
    // 50 is the most the list takes.
    FakeFactory many([](FakeBurnEngine& f) {
        f.SpeedFactors.assign(60, 1.0f);
        f.Speeds.assign(60, 1385);
    });
    TBurningEngine engine;
    std::vector<TBurnSpeedItem> items;
    engine.GetWriteSpeeds(items);
    EXPECT_EQ(items.size(), 50u);

    // Both settings hold for the whole process and would affect later tests. The checks above are
    // all EXPECT, so a failed one still gets here.
    setlocale(LC_NUMERIC, savedC.c_str());
    QLocale::setDefault(previous);
}

TEST(BurningEngineLists, WritersAndDevicesWithTheirPaths)
{
    FakeFactory factory([](FakeBurnEngine& f) {
        f.Writers = {{"ACME DVD-1", "/dev/sr0"}, {"ACME DVD-2", "/dev/sr1"}};
    });
    TBurningEngine engine;
    std::vector<TBurnWriterItem> writers;
    engine.GetWriterList(writers);
    ASSERT_EQ(writers.size(), 2u);
    EXPECT_EQ(writers[1].Name, "ACME DVD-2");
    EXPECT_EQ(writers[1].Device, "/dev/sr1");
    std::vector<TBurnWriterItem> devices;
    engine.GetDeviceList(devices);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].Name, "ACME DVD-1");
    EXPECT_EQ(devices[0].Device, "/dev/sr0");
    // The path is turned into the writer's index: "/dev/sr1" is the second entry, so the fake must
    // see 1.
    EXPECT_TRUE(engine.SetWriterByDosDevice("/dev/sr1"));
    EXPECT_EQ(factory.last->SelectedWriter, 1);
    EXPECT_EQ(engine.GetSuitableMediaList(10), factory.last->SuitableMedia);
}

TEST(BurningEngineLists, MediaTypeNames)
{
    // Codes without a name give an empty string, not an error: gaps such as 23 and 41, 131 just
    // past the last named one, and the extremes 0xFFFF and -1.
    const std::pair<int32_t, const char*> table[] = {
        {0, ""},
        {1, "HDD"},
        {9, "CD-R"},
        {17, "DVD-R"},
        {19, "DVD-RW"},
        {21, "Dual Layer DVD-R Sequential"},
        {23, ""},
        {26, "DVD+RW"},
        {27, "DVD+R"},
        {41, ""},
        {43, "Dual Layer DVD+R"},
        {65, "BD-R Sequential"},
        {82, "HD DVD-RAM"},
        {130, "HD-BURN CD-RW"},
        {131, ""},
        {0xFFFF, ""},
        {-1, ""},
    };
    for (const auto& [profile, name] : table)
        EXPECT_EQ(MediaTypeName(profile), QString::fromLatin1(name)) << profile;
}

}  // namespace
}  // namespace kf
