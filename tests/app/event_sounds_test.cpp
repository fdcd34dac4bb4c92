#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "app/core/U_ReelforgeSettings.h"
#include "app/core/app_key_stores.h"
#include "app/core/event_sounds.h"
#include "app_test_support.h"
#include "platform/audio/audio_out.h"
#include "platform/audio/fake_audio_out.h"
#include "support/fixtures.h"
#include "support/qt_printers.h"

using namespace kf;

namespace {

// LC_ALL set for the lifetime of the object.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* locale)
        : m_had(qEnvironmentVariableIsSet("LC_ALL")), m_before(qgetenv("LC_ALL"))
    {
        qputenv("LC_ALL", locale);
    }
    ~ScopedLocale()
    {
        if (m_had)
            qputenv("LC_ALL", m_before);
        else
            qunsetenv("LC_ALL");
    }

private:
    bool m_had;
    QByteArray m_before;
};

void Touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

QString HalfSecondOgg()
{
    return test::FfmpegFixture("sine-half-second.ogg",
                               {"-f", "lavfi", "-i", "sine=d=0.5", "-c:a", "libvorbis"});
}

class EventSoundsTest : public ::testing::Test {
protected:
    void SetUp() override { SetAudioOutFactory(FakeAudioOut::Factory(sink)); }
    void TearDown() override { SetAudioOutFactory(nullptr); }

    test::TempAppKeyStores stores;
    std::shared_ptr<FakeAudioOut> sink = std::make_shared<FakeAudioOut>();
};

TEST_F(EventSoundsTest, SoundFilesByTheUsersLanguage)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/";
    Touch(folder + "OnQuestion_040C.ogg");
    Touch(folder + "OnQuestion_0409.ogg");
    {
        ScopedLocale french("fr_CA.UTF-8");
        EXPECT_EQ(GetEventSoundFile(folder, "OnQuestion_"),
                  folder + "OnQuestion_040C.ogg");
    }
    ScopedLocale british("en_GB.UTF-8");  // looks for _0009, then takes English
    EXPECT_EQ(GetEventSoundFile(folder, "OnQuestion_"),
              folder + "OnQuestion_0409.ogg");
    EXPECT_EQ(GetEventSoundFile(folder, "OnNewVersion_"), "");
    QTemporaryDir empty;
    EXPECT_EQ(GetEventSoundFile(empty.path() + "/", "OnQuestion_"), "");

    // The defaults look in the shared sounds folder the key store names.
    AppKeyStore(KeyRoot::CurrentUser).WriteString("Software\\QEL\\Common", "SoundPath", dir.path() + "/");
    TReelforgeSettings s("/opt/kinofold/bin");
    EXPECT_EQ(s.Vp_OnQuestion, folder + "OnQuestion_0409.ogg");
    EXPECT_EQ(s.Vp_OnCompletion, "");
}

TEST_F(EventSoundsTest, EventSoundPlaysWhileTheWindowKeepsWorking)
{
    const QString ogg = HalfSecondOgg();
    ASSERT_FALSE(ogg.isEmpty());
    const test::ToolResult pcm = test::RunTool(
        "ffmpeg", {"-v", "error", "-i", ogg, "-f", "s16le", "-ar", "48000", "-ac", "2", "-"});
    ASSERT_TRUE(pcm.ok()) << pcm.err.toStdString();
    const qsizetype expectedFrames = pcm.out.size() / 4;

    TReelforgeSettings s("/opt/kinofold/bin");
    TEventSounds sounds(s);
    s.Vp_OnCompletion = ogg;
    int ended = 0;
    sounds.OnSoundEnded = [&](TSender sender) {
        EXPECT_EQ(sender, &sounds);
        ++ended;
    };
    // The sound card's clock, moved on by the event loop the wait runs.
    int ticks = 0;
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, [&] {
        ++ticks;
        sink->Advance(4800);
    });
    clock.start(5);
    sounds.PlayEventSound(kSoundCompletion, true);
    clock.stop();
    EXPECT_EQ(ended, 1);
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(sink->OpenCount(), 1);
    EXPECT_EQ(sink->Format().rate, 48000);
    EXPECT_EQ(sink->Format().channels, 2);
    EXPECT_NEAR(double(sink->Written().size() / 4), double(expectedFrames), 1.0);

    // Sounds off, or no file for the event: nothing plays.
    s.Vp_OnQuestion = "";
    sounds.PlayEventSound(kSoundQuestion, true);
    s.Vp_PlaySoundEvents = false;
    sounds.PlayEventSound(kSoundCompletion, true);
    EXPECT_EQ(sink->OpenCount(), 1);
    EXPECT_EQ(ended, 1);
}

TEST_F(EventSoundsTest, ASoundStillPlayingIsStoppedAndTheNextSkipped)
{
    const QString ogg = HalfSecondOgg();
    ASSERT_FALSE(ogg.isEmpty());
    TReelforgeSettings s("/opt/kinofold/bin");
    TEventSounds sounds(s);
    sounds.SoundBusyWaitMs = 100;
    // Nothing advances the sink's clock: the first sound never ends.
    sounds.PlaySoundFile(false, ogg);
    sink->WaitUntilBlocked();
    sounds.PlaySoundFile(false, ogg);
    EXPECT_EQ(sink->OpenCount(), 1);
    sink->WaitUntilClosed();
    EXPECT_TRUE(sink->Events().contains("drop"));
}

}  // namespace
