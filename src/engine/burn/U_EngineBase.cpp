/*
 * Forwards disc-burning calls to a replaceable engine object and passes that engine's events back
 * to the program's handlers. Construction binds the shared burning library, asks the factory for
 * an engine, initialises it and then connects the event sink; destruction undoes this in reverse.
 * Between the two, m_initialised decides whether a call reaches the engine or gets a fixed
 * default. Events arrive in DispatchEvent, which updates the media flags first and then picks a
 * log or a status handler. The factory and the library's bind count are shared by the whole
 * process, each under its own mutex.
 */
#include "engine/burn/U_EngineBase.h"

#include "platform/burn/libburn_engine.h"

namespace kf {

namespace {

// Guards g_factory and is held only while it is copied or replaced, never while a factory runs.
std::mutex g_factoryMutex;
TBurnEngineFactory g_factory;

std::mutex g_bindMutex;
// Number of binds still outstanding, never negative. Two live engines make it 2, and only the step
// from 1 to 0 unloads the library.
int g_bindCount = 0;

std::unique_ptr<IBurnEngine> MakeEngine()
{
    TBurnEngineFactory factory;
    {
        std::lock_guard lock(g_factoryMutex);
        // The copy lets the factory run after the lock is released. std::mutex is not recursive,
        // so a factory that called SetBurnEngineFactory under the lock would deadlock.
        factory = g_factory;
    }
    if (factory)
        return factory();
    return std::make_unique<LibburnEngine>();
}

}  // namespace

// Affects only engines constructed afterwards, since a TBurningEngine asks for its implementation
// once, in its constructor.
void SetBurnEngineFactory(TBurnEngineFactory Factory)
{
    std::lock_guard lock(g_factoryMutex);
    g_factory = std::move(Factory);
}

bool BindHweLibrary()
{
    // The lock stays held through LoadLibrary, so a second thread binding at the same time waits
    // for the outcome instead of counting on a library that is still loading.
    std::lock_guard lock(g_bindMutex);
    // A failed load leaves the count at 0, so the caller owes no unbind and the next bind tries
    // the load again.
    if (g_bindCount == 0 && !LibburnEngine::LoadLibrary())
        return false;
    ++g_bindCount;
    return true;
}

void UnbindHweLibrary()
{
    std::lock_guard lock(g_bindMutex);
    // A surplus unbind is ignored. Letting the count reach -1 would make the next bind skip the
    // load.
    if (g_bindCount == 0)
        return;
    if (--g_bindCount == 0)
        LibburnEngine::UnloadLibrary();
}

// Failure is not thrown from here: the object stays usable but uninitialised, and callers learn of
// it through Initialised(). The bind must come before MakeEngine so that the library is loaded
// when the engine starts.
TBurningEngine::TBurningEngine(const QString&, uintptr_t)
{
    m_bound = BindHweLibrary();
    if (!m_bound)
        return;
    m_engine = MakeEngine();
    // A factory may return null, hence the first test. When Init gives anything but 0, the engine
    // object and the bind are both kept until the destructor.
    if (m_engine && m_engine->Init() == 0) {
        m_initialised = true;
        // The sink captures this, so the engine must stop sending events before this object goes;
        // copying is deleted in the class as well.
        m_engine->SetEventSink([this](int32_t Code, int32_t Value, const QString& Text) {
            DispatchEvent(Code, Value, Text);
        });
    }
}

TBurningEngine::~TBurningEngine()
{
    // Free ends the engine's jobs and threads (and with them every event)
    // before the handlers and the library go.
    if (m_engine) {
        // Free is paired with a successful Init only; an engine whose Init failed is just
        // destroyed.
        if (m_initialised)
            m_engine->Free();
        m_engine.reset();
    }
    m_initialised = false;
    // Only a bind that succeeded was counted, so unbinding without one would take away another
    // engine's hold on the library.
    if (m_bound)
        UnbindHweLibrary();
}

TLogFmtEvent TBurningEngine::GetOnLog()
{
    std::lock_guard lock(m_handlerMutex);
    return m_onLog;
}

// A call already under way keeps its copy of the old handler and may still be running when this
// returns, so whatever that handler uses must outlive it.
void TBurningEngine::SetOnLog(TLogFmtEvent Handler)
{
    std::lock_guard lock(m_handlerMutex);
    m_onLog = std::move(Handler);
}

TBurnStatusEvent TBurningEngine::GetOnEvent()
{
    std::lock_guard lock(m_handlerMutex);
    return m_onEvent;
}

void TBurningEngine::SetOnEvent(TBurnStatusEvent Handler)
{
    std::lock_guard lock(m_handlerMutex);
    m_onEvent = std::move(Handler);
}

void TBurningEngine::DispatchEvent(int32_t Code, int32_t Value, const QString& Text)
{
    try {
        // Cleared before the code is looked at, so only the writing branch below leaves it set.
        m_mediaFlag = false;
        if (Code == BEV_MEDIA_CHANGED) {
            // Any other status, including the -1 of an uninitialised engine, leaves m_mediaPresent
            // as it was.
            const int32_t status = GetMediaStatus();
            if (status == 0 || status == 1)
                m_mediaPresent = true;
            else if (status >= 2 && status <= 4)
                m_mediaPresent = false;
        } else if (Code == BEV_MEDIA_REMOVED) {
            m_mediaPresent = false;
        } else if (Code == BEV_WRITING) {
            m_mediaFlag = true;
        }

        // Handlers are called from copies, so a swap on another thread never
        // pulls one out from under its call.
        TLogFmtEvent onLog;
        TBurnStatusEvent onEvent;
        {
            std::lock_guard lock(m_handlerMutex);
            onLog = m_onLog;
            onEvent = m_onEvent;
        }
        // A log event goes to one handler only: OnLog if it is set, otherwise it falls through to
        // OnEvent with its text unchanged.
        if (Code == BEV_LOG && onLog) {
            // Cut is how many leading characters to drop and may be less than the prefix length.
            // "Error: no disc" with 6 gives " no disc", and "Critical error: no disc" with 9 gives
            // "error: no disc".
            struct Prefix {
                const char* Text;
                TSeverity Severity;
                int Cut;
            };
            // Tested in this order; the cut leaves the blank after the colon,
            // and "Critical " only, so the text keeps "error: ".
            static constexpr Prefix prefixes[] = {
                {"Error: ", EVT_ERROR, 6},
                {"Warning: ", EVT_WARNING, 8},
                {"Info: ", EVT_INFO, 5},
                {"Critical error: ", EVT_CRITICAL, 9},
            };
            // A line that matches no prefix goes out whole with this severity. The match is
            // case-sensitive and needs the blank after the colon.
            TSeverity severity = EVT_INFO;
            QString line = Text;
            for (const Prefix& p : prefixes) {
                if (Text.startsWith(QLatin1String(p.Text))) {
                    severity = p.Severity;
                    line = Text.mid(p.Cut);
                    break;
                }
            }
            // The line goes out as a format without arguments: its own "%" are
            // escaped so formatting gives the line back as it came.
            line.replace(QLatin1Char('%'), QStringLiteral("%%"));
            // A line such as "50% done" is passed on as "50%% done", with an empty argument list.
            onLog(this, severity, line, {});
            return;
        }
        if (onEvent)
            onEvent(this, Code, Value, Text);
    } catch (...) {
        // The engine's thread must survive a failing handler.
    }
}

// Call is pasted after m_engine->, so the name inside it means the engine's method and not the
// wrapper of the same name. Both paths return, so it has to be the whole body of a method.
#define KF_ENGINE_CALL(Default, Call) \
    do {                              \
        if (!m_initialised)           \
            return Default;           \
        return m_engine->Call;        \
    } while (0)
// For methods without a result. When uninitialised the call is dropped, and a value being set is
// not remembered for later.
#define KF_ENGINE_DO(Call)  \
    do {                    \
        if (m_initialised)  \
            m_engine->Call; \
    } while (0)

int32_t TBurningEngine::GetLayerBreak()
{
    KF_ENGINE_CALL(-1, GetLayerBreak());
}
void TBurningEngine::SetLayerBreak(int32_t Value)
{
    KF_ENGINE_DO(SetLayerBreak(Value));
}
int32_t TBurningEngine::GetMediaStatus()
{
    KF_ENGINE_CALL(-1, GetMediaStatus());
}
int32_t TBurningEngine::GetDvdWritersCount()
{
    KF_ENGINE_CALL(-1, GetDvdWritersCount());
}
int32_t TBurningEngine::GetDvdReadersCount()
{
    KF_ENGINE_CALL(-1, GetDvdReadersCount());
}
int32_t TBurningEngine::GetWriteStatus()
{
    KF_ENGINE_CALL(-1, GetWriteStatus());
}
int32_t TBurningEngine::GetLayerStatus()
{
    KF_ENGINE_CALL(-1, GetLayerStatus());
}
int32_t TBurningEngine::GetMediaType()
{
    KF_ENGINE_CALL(-1, GetMediaType());
}
QString TBurningEngine::GetDvdWriterName(int32_t Index)
{
    KF_ENGINE_CALL(QString(), GetDvdWriterName(Index));
}
// False also comes back when uninitialised, so for this and the other bool getters it does not
// prove that the setting is off.
bool TBurningEngine::GetEnablePolling()
{
    KF_ENGINE_CALL(false, GetEnablePolling());
}
void TBurningEngine::SetEnablePolling(bool Value)
{
    KF_ENGINE_DO(SetEnablePolling(Value));
}
bool TBurningEngine::GetSendWebStats()
{
    KF_ENGINE_CALL(false, GetSendWebStats());
}
void TBurningEngine::SetSendWebStats(bool Value)
{
    KF_ENGINE_DO(SetSendWebStats(Value));
}
bool TBurningEngine::GetDontAutoEject()
{
    KF_ENGINE_CALL(false, GetDontAutoEject());
}
void TBurningEngine::SetDontAutoEject(bool Value)
{
    KF_ENGINE_DO(SetDontAutoEject(Value));
}
bool TBurningEngine::GetPreferDVDRSao()
{
    KF_ENGINE_CALL(false, GetPreferDVDRSao());
}
void TBurningEngine::SetPreferDVDRSao(bool Value)
{
    KF_ENGINE_DO(SetPreferDVDRSao(Value));
}
bool TBurningEngine::GetCheckAndFixIfo()
{
    KF_ENGINE_CALL(false, GetCheckAndFixIfo());
}
void TBurningEngine::SetCheckAndFixIfo(bool Value)
{
    KF_ENGINE_DO(SetCheckAndFixIfo(Value));
}
int32_t TBurningEngine::GetDVDRWritingModeAffinity()
{
    KF_ENGINE_CALL(0, GetDVDRWritingModeAffinity());
}
void TBurningEngine::SetDVDRWritingModeAffinity(int32_t Value)
{
    KF_ENGINE_DO(SetDVDRWritingModeAffinity(Value));
}
// An uninitialised engine starts nothing and raises no event here, so a caller waiting for a
// result should check Initialised() first.
void TBurningEngine::StartWriting(const QString& Folder, const QString& DiscName)
{
    KF_ENGINE_DO(StartWriting(Folder, DiscName));
}
void TBurningEngine::StartDataWriting(const QString& Folder, const QString& DiscName)
{
    KF_ENGINE_DO(StartDataWriting(Folder, DiscName));
}
void TBurningEngine::StartIsoWriting(const QString& Image)
{
    KF_ENGINE_DO(StartIsoWriting(Image));
}
void TBurningEngine::Blank(bool Fast, bool Eject)
{
    KF_ENGINE_DO(Blank(Fast, Eject));
}
void TBurningEngine::SetWriter(int32_t Index)
{
    KF_ENGINE_DO(SetWriter(Index));
}
void TBurningEngine::AbortWrite()
{
    KF_ENGINE_DO(AbortWrite());
}
bool TBurningEngine::OpenTray()
{
    KF_ENGINE_CALL(false, OpenTray());
}
bool TBurningEngine::CloseTray()
{
    KF_ENGINE_CALL(false, CloseTray());
}
bool TBurningEngine::LockTray()
{
    KF_ENGINE_CALL(false, LockTray());
}
bool TBurningEngine::UnlockTray()
{
    KF_ENGINE_CALL(false, UnlockTray());
}
QString TBurningEngine::GetMediaVolumeName()
{
    KF_ENGINE_CALL(QString(), GetMediaVolumeName());
}
int64_t TBurningEngine::EmptyMediaSize()
{
    KF_ENGINE_CALL(0, EmptyMediaSize());
}
QString TBurningEngine::GetSuitableMediaList(int64_t Sectors)
{
    // The engine is given bytes, not sectors: 1000 sectors become 2048000. The product is 64-bit,
    // so images over 4 GB do not overflow.
    KF_ENGINE_CALL(QString(), GetSuitableMediaList(Sectors * 2048));
}
int32_t TBurningEngine::GetWriterMode(bool Which)
{
    KF_ENGINE_CALL(0, GetWriterMode(Which));
}
bool TBurningEngine::SetWriterMode(bool Which, bool On)
{
    KF_ENGINE_CALL(false, SetWriterMode(Which, On));
}
bool TBurningEngine::SetMediaToRom(bool On)
{
    KF_ENGINE_CALL(false, SetMediaToRom(On));
}
int32_t TBurningEngine::GetDriveStatus(int32_t Index)
{
    // The uninitialised answer here is 10, unlike the -1 of the other status getters.
    KF_ENGINE_CALL(10, GetDriveStatus(Index));
}
QString TBurningEngine::GetDeviceName(const QString& Device)
{
    KF_ENGINE_CALL(QString(), GetDeviceName(Device));
}
bool TBurningEngine::SetWriterByDosDevice(const QString& Device)
{
    KF_ENGINE_CALL(false, SetWriterByDosDevice(Device));
}
QString TBurningEngine::GetWriterDosDevice(int32_t Index)
{
    KF_ENGINE_CALL(QString(), GetWriterDosDevice(Index));
}
int32_t TBurningEngine::DmaEnabled(int32_t Index)
{
    KF_ENGINE_CALL(-1, DmaEnabled(Index));
}
QString TBurningEngine::DmaName(int32_t Index)
{
    KF_ENGINE_CALL(QString(), DmaName(Index));
}
QString TBurningEngine::GetWriterSupportedMediaList()
{
    KF_ENGINE_CALL(QString(), GetWriterSupportedMediaList());
}
bool TBurningEngine::IsDvdWriter()
{
    KF_ENGINE_CALL(false, IsDvdWriter());
}

#undef KF_ENGINE_CALL
#undef KF_ENGINE_DO

// Needs no check of its own: the count is -1 when uninitialised, so the loop does not run. Entries
// with empty names are kept, so a position in the list equals the writer's index.
void TBurningEngine::GetWriterList(std::vector<TBurnWriterItem>& List)
{
    List.clear();
    const int32_t count = GetDvdWritersCount();
    for (int32_t i = 0; i < count; ++i)
        List.push_back({GetDvdWriterName(i), GetWriterDosDevice(i)});
}

void TBurningEngine::GetDeviceList(std::vector<TBurnWriterItem>& List)
{
    List.clear();
    // m_engine is used directly below and may be null here.
    if (!m_initialised)
        return;
    for (const QString& path : m_engine->GetDevicePaths()) {
        const QString name = GetDeviceName(path);
        // Devices without a name are left out, so positions in this list need not match those in
        // GetDevicePaths.
        if (!name.isEmpty())
            List.push_back({name, path});
    }
}

void TBurningEngine::GetWriteSpeeds(std::vector<TBurnSpeedItem>& List)
{
    List.clear();
    if (!m_initialised)
        return;
    const std::vector<float> factors = m_engine->GetMediaWriteSpeeds();
    const std::vector<int32_t> speeds = m_engine->GetWriteSpeeds();
    // The two vectors are read in parallel but may differ in length; factors sets the count, and a
    // missing speed becomes 0.
    const size_t n = std::min<size_t>(50, factors.size());
    for (size_t i = 0; i < n; ++i) {
        // The first factor that is not positive ends the list, even if more follow. Written this
        // way, the test also stops at NaN, which "<= 0" would let through.
        if (!(factors[i] > 0))
            break;
        // QString::number always writes "." whatever the locale.
        QString text = QString::number(double(factors[i]), 'f', 2);
        // Two decimals are always present, so the stripping stops at the point at the latest: 16
        // goes "16.00", "16.", "16", and 2.4 goes "2.40", "2.4". A whole number such as 10 keeps
        // its own zero.
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char(',')))
            text.chop(1);
        List.push_back({QStringLiteral("x") + text, i < speeds.size() ? speeds[i] : 0});
    }
}

void TBurningEngine::SetWriteSpeed(const std::vector<TBurnSpeedItem>& List, int Index)
{
    // An index outside the list, such as -1 for no selection, leaves the engine's speed unchanged.
    if (!m_initialised || Index < 0 || Index >= int(List.size()))
        return;
    // The engine gets the stored Speed, not the factor shown in Text, so List should be one filled
    // by GetWriteSpeeds.
    m_engine->SetWriteSpeed(List[size_t(Index)].Speed);
}

QString MediaTypeName(int32_t Profile)
{
    // The labels are decimal, while MMC tables give profiles in hexadecimal: 27 is 0x1B (DVD+R)
    // and 64 is 0x40 (BD-ROM).
    switch (Profile) {
        case 1:
            return QStringLiteral("HDD");
        case 2:
            return QStringLiteral("Removable HDD");
        case 3:
            return QStringLiteral("MO Erasable");
        case 4:
            return QStringLiteral("Optical WORM");
        case 5:
            return QStringLiteral("AS-MO");
        case 8:
            return QStringLiteral("CD-ROM");
        case 9:
            return QStringLiteral("CD-R");
        case 10:
            return QStringLiteral("CD-RW");
        case 16:
            return QStringLiteral("DVD-ROM");
        case 17:
            return QStringLiteral("DVD-R");
        case 18:
            return QStringLiteral("DVD-RAM");
        case 19:
            return QStringLiteral("DVD-RW");
        case 20:
            return QStringLiteral("DVD-RW Sequential");
        case 21:
            return QStringLiteral("Dual Layer DVD-R Sequential");
        case 22:
            return QStringLiteral("Dual Layer DVD-R Jump recording");
        case 26:
            return QStringLiteral("DVD+RW");
        case 27:
            return QStringLiteral("DVD+R");
        case 32:
            return QStringLiteral("DD CD-ROM");
        case 33:
            return QStringLiteral("DD CD-R");
        case 34:
            return QStringLiteral("DD CD-RW");
        case 42:
            return QStringLiteral("Dual Layer DVD+RW");
        case 43:
            return QStringLiteral("Dual Layer DVD+R");
        case 64:
            return QStringLiteral("BD-ROM");
        case 65:
            return QStringLiteral("BD-R Sequential");
        case 66:
            return QStringLiteral("BD-R Random");
        case 67:
            return QStringLiteral("BD-RE");
        case 80:
            return QStringLiteral("HD DVD-ROM");
        case 81:
            return QStringLiteral("HD DVD-R");
        case 82:
            return QStringLiteral("HD DVD-RAM");
        case 128:
            return QStringLiteral("HD-BURN CD-ROM");
        case 129:
            return QStringLiteral("HD-BURN CD-R");
        case 130:
            return QStringLiteral("HD-BURN CD-RW");
        default:
            return {};
    }
}

}  // namespace kf
