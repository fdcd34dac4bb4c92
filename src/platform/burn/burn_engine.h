// The burning engine: drives, media, writing a DVD-Video folder, a data folder
// or an ISO image, blanking and the tray. One interface, three implementations:
// libburn (libburn_engine.h), the null engine (no library: Init fails) and a
// scripted fake for tests and the user interface.
//
// Events (code, value, text) are raised on a thread of the engine, never on
// the caller's: 0 checking the folder, 1 sizing the image, 2 media changed,
// 3 media removed, 4 erasing, 5 formatting, 7 writing (value 0..65535),
// 8 finalizing, 9 finished (value = write result), 10 log line (text; its
// severity as a prefix "Error: ", "Warning: ", "Info: ", "Critical error: "),
// 11 number of drives changed (value = count). Text is set for code 10 only.
//
// Write results: 0 started, 1 no files in the folder, 2 IFO or BUP missing,
// 3 IFO invalid, 4 files unreadable, 5 too big for the media, 6 media not
// writable, 7 erasing failed, 8 no space in the working folder, 9 image not
// built, 10 formatting failed, 11 writer busy, 12 drive not acquired,
// 13 source failed, 14 bad media, 15 written but not closed, 16 write error
// or aborted, 17 done.
//
// Media status: 0 blank, 1 holds data, 2 no disc, 3 not ready, 4 unsuitable.
// Media type: the MMC profile number (0xFFFF for a file pseudo-drive).
// Devices are paths (/dev/sr0).
#pragma once

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kf {

enum TBurnEventCode : int32_t {
    BEV_CHECKING = 0,
    BEV_SIZING = 1,
    BEV_MEDIA_CHANGED = 2,
    BEV_MEDIA_REMOVED = 3,
    BEV_ERASING = 4,
    BEV_FORMATTING = 5,
    BEV_WRITING = 7,
    BEV_FINALIZING = 8,
    BEV_FINISHED = 9,
    BEV_LOG = 10,
    BEV_DRIVES_CHANGED = 11,
};

enum TBurnResult : int32_t {
    BWR_STARTED = 0,
    BWR_NO_FILES = 1,
    BWR_IFO_MISSING = 2,
    BWR_IFO_INVALID = 3,
    BWR_FILES_UNREADABLE = 4,
    BWR_TOO_BIG = 5,
    BWR_NOT_WRITABLE = 6,
    BWR_ERASE_FAILED = 7,
    BWR_NO_WORK_SPACE = 8,
    BWR_IMAGE_FAILED = 9,
    BWR_FORMAT_FAILED = 10,
    BWR_BUSY = 11,
    BWR_NO_DRIVE = 12,
    BWR_SOURCE_FAILED = 13,
    BWR_BAD_MEDIA = 14,
    BWR_NOT_CLOSED = 15,
    BWR_WRITE_ERROR = 16,
    BWR_DONE = 17,
};

// Called on an engine thread; must not call back into the engine's writing
// operations (queries are fine).
using TBurnEventSink = std::function<void(int32_t Code, int32_t Value, const QString& Text)>;

class IBurnEngine {
public:
    virtual ~IBurnEngine() = default;

    // 0 when the engine is ready; anything else leaves it unusable.
    virtual int Init() = 0;
    // Ends every job and thread of the engine and releases its drives.
    virtual void Free() = 0;
    virtual void SetEventSink(TBurnEventSink Sink) = 0;

    virtual int32_t GetDvdWritersCount() = 0;
    virtual int32_t GetDvdReadersCount() = 0;
    virtual QString GetDvdWriterName(int32_t Index) = 0;
    virtual void SetWriter(int32_t Index) = 0;
    virtual bool SetWriterByDosDevice(const QString& Device) = 0;
    virtual QString GetWriterDosDevice(int32_t Index) = 0;
    // "vendor product" of the drive at that path; empty when there is none.
    virtual QString GetDeviceName(const QString& Device) = 0;
    // Paths of every drive, readers and writers.
    virtual QStringList GetDevicePaths() = 0;
    virtual bool IsDvdWriter() = 0;

    virtual int32_t GetLayerStatus() = 0;
    virtual int32_t GetMediaStatus() = 0;
    virtual int32_t GetWriteStatus() = 0;
    virtual int32_t GetMediaType() = 0;
    virtual int32_t GetDriveStatus(int32_t Index) = 0;
    virtual int32_t GetLayerBreak() = 0;
    virtual void SetLayerBreak(int32_t Sector) = 0;
    // Free space in 2048-byte sectors.
    virtual int64_t EmptyMediaSize() = 0;
    virtual QString GetMediaVolumeName() = 0;
    // Media names, ", " between them.
    virtual QString GetSuitableMediaList(int64_t Bytes) = 0;
    virtual QString GetWriterSupportedMediaList() = 0;

    // Speeds in kB/s and as factors of the media's base speed, fastest first.
    virtual std::vector<int32_t> GetWriteSpeeds() = 0;
    virtual std::vector<float> GetMediaWriteSpeeds() = 0;
    virtual void SetWriteSpeed(int32_t Speed) = 0;

    virtual void StartWriting(const QString& Folder, const QString& DiscName) = 0;
    virtual void StartDataWriting(const QString& Folder, const QString& DiscName) = 0;
    virtual void StartIsoWriting(const QString& Image) = 0;
    virtual void Blank(bool Fast, bool Eject) = 0;
    virtual void AbortWrite() = 0;

    virtual bool OpenTray() = 0;
    virtual bool CloseTray() = 0;
    virtual bool LockTray() = 0;
    virtual bool UnlockTray() = 0;

    virtual bool SetMediaToRom(bool On) = 0;
    virtual int32_t GetWriterMode(bool Which) = 0;
    virtual bool SetWriterMode(bool Which, bool On) = 0;
    virtual int32_t DmaEnabled(int32_t Index) = 0;
    virtual QString DmaName(int32_t Index) = 0;

    virtual bool GetEnablePolling() = 0;
    virtual void SetEnablePolling(bool On) = 0;
    virtual bool GetSendWebStats() = 0;
    virtual void SetSendWebStats(bool On) = 0;
    virtual bool GetDontAutoEject() = 0;
    virtual void SetDontAutoEject(bool On) = 0;
    virtual bool GetPreferDVDRSao() = 0;
    virtual void SetPreferDVDRSao(bool On) = 0;
    virtual bool GetCheckAndFixIfo() = 0;
    virtual void SetCheckAndFixIfo(bool On) = 0;
    // 0 automatic, 1 force SAO, 2 force TAO, 3 prefer SAO, 4 prefer TAO.
    virtual int32_t GetDVDRWritingModeAffinity() = 0;
    virtual void SetDVDRWritingModeAffinity(int32_t Value) = 0;
};

// No burning library: Init fails, and everything answers as nothing is there.
class NullBurnEngine : public IBurnEngine {
public:
    int Init() override { return -1; }
    void Free() override {}
    void SetEventSink(TBurnEventSink) override {}
    int32_t GetDvdWritersCount() override { return -1; }
    int32_t GetDvdReadersCount() override { return -1; }
    QString GetDvdWriterName(int32_t) override { return {}; }
    void SetWriter(int32_t) override {}
    bool SetWriterByDosDevice(const QString&) override { return false; }
    QString GetWriterDosDevice(int32_t) override { return {}; }
    QString GetDeviceName(const QString&) override { return {}; }
    QStringList GetDevicePaths() override { return {}; }
    bool IsDvdWriter() override { return false; }
    int32_t GetLayerStatus() override { return -1; }
    int32_t GetMediaStatus() override { return -1; }
    int32_t GetWriteStatus() override { return -1; }
    int32_t GetMediaType() override { return -1; }
    int32_t GetDriveStatus(int32_t) override { return 10; }
    int32_t GetLayerBreak() override { return -1; }
    void SetLayerBreak(int32_t) override {}
    int64_t EmptyMediaSize() override { return 0; }
    QString GetMediaVolumeName() override { return {}; }
    QString GetSuitableMediaList(int64_t) override { return {}; }
    QString GetWriterSupportedMediaList() override { return {}; }
    std::vector<int32_t> GetWriteSpeeds() override { return {}; }
    std::vector<float> GetMediaWriteSpeeds() override { return {}; }
    void SetWriteSpeed(int32_t) override {}
    void StartWriting(const QString&, const QString&) override {}
    void StartDataWriting(const QString&, const QString&) override {}
    void StartIsoWriting(const QString&) override {}
    void Blank(bool, bool) override {}
    void AbortWrite() override {}
    bool OpenTray() override { return false; }
    bool CloseTray() override { return false; }
    bool LockTray() override { return false; }
    bool UnlockTray() override { return false; }
    bool SetMediaToRom(bool) override { return false; }
    int32_t GetWriterMode(bool) override { return 0; }
    bool SetWriterMode(bool, bool) override { return false; }
    int32_t DmaEnabled(int32_t) override { return -1; }
    QString DmaName(int32_t) override { return {}; }
    bool GetEnablePolling() override { return false; }
    void SetEnablePolling(bool) override {}
    bool GetSendWebStats() override { return false; }
    void SetSendWebStats(bool) override {}
    bool GetDontAutoEject() override { return false; }
    void SetDontAutoEject(bool) override {}
    bool GetPreferDVDRSao() override { return false; }
    void SetPreferDVDRSao(bool) override {}
    bool GetCheckAndFixIfo() override { return false; }
    void SetCheckAndFixIfo(bool) override {}
    int32_t GetDVDRWritingModeAffinity() override { return 0; }
    void SetDVDRWritingModeAffinity(int32_t) override {}
};

// A scripted engine: writers, media and speeds are plain fields set by the
// test (or the dialog's preview); every start raises its scripted events from
// the fake's own thread, in order. Fields are read on the caller's thread;
// set them before handing the engine out.
class FakeBurnEngine : public IBurnEngine {
public:
    struct Writer {
        QString Name;
        QString Device;
    };
    struct Event {
        int32_t Code = 0;
        int32_t Value = 0;
        QString Text;
    };

    FakeBurnEngine();
    ~FakeBurnEngine() override;

    // --- script
    int InitResult = 0;
    std::vector<Writer> Writers;
    int32_t Readers = 0;
    int32_t MediaStatus = 0;
    int32_t MediaType = 0x1B;
    int64_t FreeSectors = 2295104;
    QString VolumeName;
    QString SuitableMedia;
    QString SupportedMedia;
    std::vector<int32_t> Speeds;      // kB/s
    std::vector<float> SpeedFactors;  // as the media reports them
    // Raised by each start (StartWriting, StartDataWriting, StartIsoWriting, Blank).
    std::vector<Event> RunScript = {
        {0, 0, {}}, {7, 0, {}}, {7, 65535, {}}, {8, 0, {}}, {9, 17, {}}};

    // --- what the caller did
    QString LastFolder, LastDiscName, LastImage;
    int32_t LastSpeed = -1;
    int32_t SelectedWriter = -1;
    int Starts = 0;
    int Aborts = 0;
    bool Freed = false;

    // Queues an event for the fake's thread.
    void Raise(int32_t Code, int32_t Value, const QString& Text = {});
    // Returns when every queued event has been delivered.
    void WaitIdle();

    int Init() override;
    void Free() override;
    void SetEventSink(TBurnEventSink Sink) override;
    int32_t GetDvdWritersCount() override { return int32_t(Writers.size()); }
    int32_t GetDvdReadersCount() override { return Readers; }
    QString GetDvdWriterName(int32_t Index) override;
    void SetWriter(int32_t Index) override { SelectedWriter = Index; }
    bool SetWriterByDosDevice(const QString& Device) override;
    QString GetWriterDosDevice(int32_t Index) override;
    QString GetDeviceName(const QString& Device) override;
    QStringList GetDevicePaths() override;
    bool IsDvdWriter() override { return SelectedWriter >= 0; }
    int32_t GetLayerStatus() override { return 1; }
    int32_t GetMediaStatus() override { return MediaStatus; }
    int32_t GetWriteStatus() override { return 0; }
    int32_t GetMediaType() override { return MediaType; }
    int32_t GetDriveStatus(int32_t) override { return 0; }
    int32_t GetLayerBreak() override { return m_layerBreak; }
    void SetLayerBreak(int32_t Sector) override { m_layerBreak = Sector; }
    int64_t EmptyMediaSize() override { return FreeSectors; }
    QString GetMediaVolumeName() override { return VolumeName; }
    QString GetSuitableMediaList(int64_t) override { return SuitableMedia; }
    QString GetWriterSupportedMediaList() override { return SupportedMedia; }
    std::vector<int32_t> GetWriteSpeeds() override { return Speeds; }
    std::vector<float> GetMediaWriteSpeeds() override { return SpeedFactors; }
    void SetWriteSpeed(int32_t Speed) override { LastSpeed = Speed; }
    void StartWriting(const QString& Folder, const QString& DiscName) override;
    void StartDataWriting(const QString& Folder, const QString& DiscName) override;
    void StartIsoWriting(const QString& Image) override;
    void Blank(bool Fast, bool Eject) override;
    void AbortWrite() override { ++Aborts; }
    bool OpenTray() override { return true; }
    bool CloseTray() override { return true; }
    bool LockTray() override { return true; }
    bool UnlockTray() override { return true; }
    bool SetMediaToRom(bool) override { return false; }
    int32_t GetWriterMode(bool Which) override { return m_writerMode[Which ? 1 : 0]; }
    bool SetWriterMode(bool Which, bool On) override
    {
        m_writerMode[Which ? 1 : 0] = On ? 1 : 0;
        return true;
    }
    int32_t DmaEnabled(int32_t Index) override
    {
        return Index >= 0 && Index < int32_t(Writers.size()) ? 1 : 0;
    }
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

private:
    void Run(std::stop_token Stop);
    void RaiseScript();

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::condition_variable m_idle;
    std::deque<Event> m_queue;
    bool m_delivering = false;
    TBurnEventSink m_sink;
    std::jthread m_thread;

    int32_t m_layerBreak = 0;
    int32_t m_writerMode[2] = {0, 0};
    bool m_polling = false;
    bool m_webStats = false;
    bool m_dontEject = false;
    bool m_preferSao = false;
    bool m_checkIfo = true;
    int32_t m_affinity = 0;
};

}  // namespace kf
