#include "app/core/event_sounds.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include "app/core/U_ReelforgeSettings.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/language_tables.h"
#include "input/audio/audio_file.h"

namespace kf {

namespace {

// Event sounds play at the rate of the disc and of most sound cards.
constexpr int kSoundRate = 48000;
constexpr int kEventCount = 5;

}  // namespace

QString GetEventSoundFile(const QString& folder, const QString& prefix)
{
    const QString digits =
        QStringLiteral("%1").arg(UserDefaultLangId() & 0x4FF, 4, 16, QLatin1Char('0')).toUpper();
    const QString own = folder + prefix + digits + QStringLiteral(".ogg");
    if (WideFileExists(own))
        return own;
    const QString english = folder + prefix + QStringLiteral("0409.ogg");
    if (WideFileExists(english))
        return english;
    return {};
}

TEventSounds::TEventSounds(const TReelforgeSettings& settings)
    : m_settings(settings), m_player(std::make_unique<TAVAudioFile>())
{
    m_player->output_rate = kSoundRate;
    m_player->OnPlayEnd = [this](TSender) {
        if (m_soundEndedWaiter)
            m_soundEndedWaiter();
        if (OnSoundEnded)
            OnSoundEnded(this);
    };
}

TEventSounds::~TEventSounds()
{
    // The player may announce its end while it goes; nobody listens by then.
    m_player->OnPlayEnd = nullptr;
    m_player.reset();
}

bool TEventSounds::WaitForSoundEnd(int ms)
{
    if (!m_player->Playing())
        return true;
    // The window keeps working meanwhile: the end arrives as a queued call.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    m_soundEndedWaiter = [&loop] { loop.quit(); };
    timer.start(ms);
    loop.exec();
    m_soundEndedWaiter = nullptr;
    return !m_player->Playing();
}

void TEventSounds::PlaySoundFile(bool Wait, const QString& fileName)
{
    if (fileName.isEmpty() || !WideFileExists(fileName))
        return;
    if (!WaitForSoundEnd(SoundBusyWaitMs)) {
        // Still playing: silence it, and leave the new sound out.
        m_player->WaitForPlayEnd(0);
        return;
    }
    m_player->StopPlay();
    m_player->Close();
    m_player->SetFileNames(fileName);
    if (!m_player->Open() || !m_player->Play(0))
        return;
    if (Wait)
        WaitForSoundEnd(SoundEndWaitMs);
}

void TEventSounds::PlayEventSound(int event, bool Wait)
{
    if (!m_settings.Vp_PlaySoundEvents)
        return;
    const QString* files[kEventCount] = {
        &m_settings.Vp_OnCompletion, &m_settings.Vp_OnQuestion, &m_settings.Vp_OnMediaRequired,
        &m_settings.Vp_OnProblemDetected, &m_settings.Vp_OnUpdateAvailable};
    if (event < 0 || event >= kEventCount || files[event]->isEmpty())
        return;
    PlaySoundFile(Wait, *files[event]);
}

}  // namespace kf
