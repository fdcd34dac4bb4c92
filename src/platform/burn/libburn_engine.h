// The burning engine over libburn and libisofs.
//
// Drives come from libburn's scan (writers: drives with a DVD write profile;
// readers: all) plus file pseudo-drives ("stdio:" targets, see AddPseudoDrive).
// A DVD-Video folder is written as the UDF bridge image genisoimage makes,
// piped into libburn; a data folder as ISO 9660 + Joliet + Rock Ridge from
// libisofs; an ISO image as it is.
//
// Threads: jobs run on a worker thread; a monitor thread delivers every event
// in order, drains libburn's and libisofs' messages into log events every
// 250 ms and, with polling on, watches media and drive count each second.
// libburn has no callbacks, hence the polling.
//
// Operations without a libburn counterpart answer as near as they soundly can:
// SetMediaToRom (book type) answers false and logs a warning; SetLayerBreak is
// stored while the drive keeps its own break; DmaEnabled is 1 for a listed
// drive and DmaName empty; GetWriterMode/SetWriterMode store and answer;
// SetSendWebStats stores and nothing is ever sent; GetDriveStatus is 0 idle,
// 1 busy.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/burn/burn_engine.h"

namespace burn {
struct burn_drive;
struct burn_drive_info;
struct burn_source;
}  // namespace burn

namespace kf {

class LibburnEngine : public IBurnEngine {
public:
    // burn_initialize, iso_init and message queueing; false when libburn
    // cannot start. Process-wide; the caller counts references.
    static bool LoadLibrary();
    static void UnloadLibrary();

    LibburnEngine();
    ~LibburnEngine() override;
    LibburnEngine(const LibburnEngine&) = delete;
    LibburnEngine& operator=(const LibburnEngine&) = delete;

    // --- set-up, before Init
    // Leaves hardware drives out of the drive list (tests).
    void SetScanHardware(bool On) { m_scanHardware = On; }
    // A file target as a writer with overwritable media whose free space is
    // capped at CapacitySectors (<= 0: the file system's free space).
    void AddPseudoDrive(const QString& Path, int64_t CapacitySectors);
    // The image tool run for DVD-Video folders; "genisoimage" from PATH by default.
    void SetImageToolPath(const QString& Path) { m_imageTool = Path; }
    // Called on libburn's reading thread before each read of the source (tests
    // slow the source down with it).
    void SetSourceReadHook(std::function<void()> Hook) { m_readHook = std::move(Hook); }
    // Pid of the running image tool, -1 when none (tests check it is reaped).
    pid_t ImageToolPid() const { return m_childPid.load(); }

    int Init() override;
    void Free() override;
    void SetEventSink(TBurnEventSink Sink) override;

    int32_t GetDvdWritersCount() override;
    int32_t GetDvdReadersCount() override;
    QString GetDvdWriterName(int32_t Index) override;
    void SetWriter(int32_t Index) override;
    bool SetWriterByDosDevice(const QString& Device) override;
    QString GetWriterDosDevice(int32_t Index) override;
    QString GetDeviceName(const QString& Device) override;
    QStringList GetDevicePaths() override;
    bool IsDvdWriter() override;

    int32_t GetLayerStatus() override;
    int32_t GetMediaStatus() override;
    int32_t GetWriteStatus() override;
    int32_t GetMediaType() override;
    int32_t GetDriveStatus(int32_t Index) override;
    int32_t GetLayerBreak() override { return m_layerBreak; }
    void SetLayerBreak(int32_t Sector) override { m_layerBreak = Sector; }
    int64_t EmptyMediaSize() override;
    QString GetMediaVolumeName() override;
    QString GetSuitableMediaList(int64_t Bytes) override;
    QString GetWriterSupportedMediaList() override;

    std::vector<int32_t> GetWriteSpeeds() override;
    std::vector<float> GetMediaWriteSpeeds() override;
    void SetWriteSpeed(int32_t Speed) override { m_writeSpeed = Speed; }

    void StartWriting(const QString& Folder, const QString& DiscName) override;
    void StartDataWriting(const QString& Folder, const QString& DiscName) override;
    void StartIsoWriting(const QString& Image) override;
    void Blank(bool Fast, bool Eject) override;
    void AbortWrite() override;

    bool OpenTray() override;
    bool CloseTray() override;
    bool LockTray() override;
    bool UnlockTray() override;

    bool SetMediaToRom(bool On) override;
    int32_t GetWriterMode(bool Which) override { return m_writerMode[Which ? 1 : 0]; }
    bool SetWriterMode(bool Which, bool On) override;
    int32_t DmaEnabled(int32_t Index) override;
    QString DmaName(int32_t) override { return {}; }

    bool GetEnablePolling() override { return m_polling; }
    void SetEnablePolling(bool On) override { m_polling = On; }
    bool GetSendWebStats() override { return m_webStats; }
    void SetSendWebStats(bool On) override { m_webStats = On; }
    bool GetDontAutoEject() override { return m_dontEject; }
    void SetDontAutoEject(bool On) override { m_dontEject = On; }
    bool GetPreferDVDRSao() override { return m_preferSao; }
    void SetPreferDVDRSao(bool On) override { m_preferSao = On; }
    bool GetCheckAndFixIfo() override { return m_checkIfo; }
    void SetCheckAndFixIfo(bool On) override { m_checkIfo = On; }
    int32_t GetDVDRWritingModeAffinity() override { return m_affinity; }
    void SetDVDRWritingModeAffinity(int32_t Value) override { m_affinity = Value; }

    // The ISO 9660 volume label genisoimage gets for a disc name: A-Z, 0-9 and
    // "_" only, at most 32 characters, "DVDVIDEO" when nothing is left.
    static QString VolumeLabel(const QString& DiscName);

private:
    struct Drive {
        QByteArray Address;  // as libburn takes it
        QString Name;        // "vendor product"
        bool Writer = false;
        bool Pseudo = false;
        int64_t CapacitySectors = 0;
    };
    struct PendingEvent {
        int32_t Code;
        int32_t Value;
        QString Text;
    };
    enum class JobKind { Video, Data, Iso, Blank };
    struct Job {
        JobKind Kind = JobKind::Iso;
        QString Path;
        QString Name;
        bool Fast = true;
        bool Eject = false;
    };
    class ChildProcess;

    void Post(int32_t Code, int32_t Value, const QString& Text = {});
    void PostLog(const QString& Prefix, const QString& Text);
    void Monitor(std::stop_token Stop);
    void DrainMessages();
    void Poll();

    void Rescan();
    // Writers among m_drives, in list order.
    std::vector<const Drive*> Writers() const;
    const Drive* Selected() const;
    // Grabs the selected writer (m_apiMutex held); null on failure.
    burn::burn_drive* GrabLocked(bool Load);
    void ReleaseLocked(bool Eject);
    // Runs Query on the selected writer, grabbing it for the call unless it is
    // held; Fallback when busy or no drive.
    template <typename T, typename F>
    T WithDrive(T Fallback, F Query);
    int64_t FreeSectors(burn::burn_drive* D, const Drive& Info);
    static int32_t MapMediaStatus(int LibburnStatus);

    void Start(Job NewJob);
    void RunJob(const Job& J);
    int32_t CheckVideoFolder(const QString& Root);
    int32_t Write(const Job& J, int64_t Sectors,
                  const std::function<burn::burn_source*()>& MakeSource, ChildProcess* Child);
    int32_t RunBlank(const Job& J);
    bool WaitIdle(burn::burn_drive* D, int32_t ProgressCode);
    burn::burn_source* WrapSource(burn::burn_source* Inner);
    QStringList ImageToolArguments(const QString& Root, const QString& Label, bool PrintSize,
                                   bool FollowLinks) const;

    // configuration
    bool m_scanHardware = true;
    QString m_imageTool = QStringLiteral("genisoimage");
    std::function<void()> m_readHook;
    std::atomic<int32_t> m_layerBreak{0};
    std::atomic<int32_t> m_writeSpeed{0};
    std::atomic<int32_t> m_writerMode[2] = {0, 0};
    std::atomic<bool> m_polling{false};
    std::atomic<bool> m_webStats{false};
    std::atomic<bool> m_dontEject{false};
    std::atomic<bool> m_preferSao{false};
    std::atomic<bool> m_checkIfo{true};
    std::atomic<int32_t> m_affinity{0};

    // drives; m_apiMutex guards them and every libburn call on the drive
    std::mutex m_apiMutex;
    std::vector<Drive> m_pseudo;
    std::vector<Drive> m_drives;
    int m_selected = -1;  // index into m_drives
    burn::burn_drive_info* m_info = nullptr;
    burn::burn_drive* m_drive = nullptr;
    bool m_locked = false;
    bool m_initialised = false;

    // job
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_cancel{false};
    std::atomic<burn::burn_drive*> m_jobDrive{nullptr};
    std::atomic<pid_t> m_childPid{-1};
    std::atomic<int32_t> m_lastMediaStatus{2};
    std::jthread m_worker;

    // events
    std::mutex m_eventMutex;
    std::condition_variable_any m_eventWake;
    std::deque<PendingEvent> m_events;
    TBurnEventSink m_sink;
    std::mutex m_msgMutex;
    std::atomic<int> m_writeThreadsEnded{0};
    std::atomic<int> m_refusals{0};
    std::jthread m_monitor;
};

}  // namespace kf
