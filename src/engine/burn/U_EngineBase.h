// The burning engine as the program sees it: drives, media, writing a
// DVD-Video folder, a data folder or an ISO image, blanking, the tray.
// TBurningEngine sits over an IBurnEngine (libburn unless a test installs
// another), answers defaults while it is not initialised, and turns the
// engine's events into OnLog (log lines with a severity) and OnEvent (stage,
// progress and result; see platform/burn/burn_engine.h for the codes).
//
// OnEvent and OnLog run on the engine's thread; handlers hand their work to
// the main thread themselves. They may be swapped at any time from any thread.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/log.h"
#include "platform/burn/burn_engine.h"

namespace kf {

// A writer or drive: its name ("vendor product") and device path.
struct TBurnWriterItem {
    QString Name;
    QString Device;
};
// A write speed: its text ("x8") and its speed in kB/s.
struct TBurnSpeedItem {
    QString Text;
    int32_t Speed = 0;
};

// Code and value of an engine event; Text is the line of a log event (code 10).
using TBurnStatusEvent =
    std::function<void(TSender Sender, int32_t Code, int32_t Value, const QString& Text)>;

class TAbstractHeadlessEngine {
public:
    virtual ~TAbstractHeadlessEngine() = default;

    virtual int32_t GetLayerBreak() = 0;
    virtual void SetLayerBreak(int32_t Value) = 0;
    virtual int32_t GetMediaStatus() = 0;
    virtual int32_t GetDvdWritersCount() = 0;
    virtual int32_t GetDvdReadersCount() = 0;
    virtual int32_t GetWriteStatus() = 0;
    virtual int32_t GetLayerStatus() = 0;
    virtual int32_t GetMediaType() = 0;
    virtual QString GetDvdWriterName(int32_t Index) = 0;
    virtual TBurnStatusEvent GetOnEvent() = 0;
    virtual void SetOnEvent(TBurnStatusEvent Handler) = 0;
    virtual bool GetEnablePolling() = 0;
    virtual void SetEnablePolling(bool Value) = 0;
    virtual bool GetSendWebStats() = 0;
    virtual void SetSendWebStats(bool Value) = 0;
    virtual bool GetDontAutoEject() = 0;
    virtual void SetDontAutoEject(bool Value) = 0;
    virtual bool GetPreferDVDRSao() = 0;
    virtual void SetPreferDVDRSao(bool Value) = 0;
    virtual bool GetCheckAndFixIfo() = 0;
    virtual void SetCheckAndFixIfo(bool Value) = 0;
    virtual int32_t GetDVDRWritingModeAffinity() = 0;
    virtual void SetDVDRWritingModeAffinity(int32_t Value) = 0;
    virtual void GetWriterList(std::vector<TBurnWriterItem>& List) = 0;
    virtual void GetDeviceList(std::vector<TBurnWriterItem>& List) = 0;
    virtual void StartWriting(const QString& Folder, const QString& DiscName) = 0;
    virtual void StartDataWriting(const QString& Folder, const QString& DiscName) = 0;
    virtual void StartIsoWriting(const QString& Image) = 0;
    virtual void Blank(bool Fast, bool Eject) = 0;
    virtual void SetWriter(int32_t Index) = 0;
    virtual void AbortWrite() = 0;
    virtual bool OpenTray() = 0;
    virtual bool CloseTray() = 0;
    virtual bool LockTray() = 0;
    virtual bool UnlockTray() = 0;
    virtual QString GetMediaVolumeName() = 0;
    virtual int64_t EmptyMediaSize() = 0;
    virtual QString GetSuitableMediaList(int64_t Sectors) = 0;
    virtual int32_t GetWriterMode(bool Which) = 0;
    virtual bool SetWriterMode(bool Which, bool On) = 0;
    virtual bool SetMediaToRom(bool On) = 0;
    virtual int32_t GetDriveStatus(int32_t Index) = 0;
    virtual QString GetDeviceName(const QString& Device) = 0;
    virtual bool SetWriterByDosDevice(const QString& Device) = 0;
    virtual QString GetWriterDosDevice(int32_t Index) = 0;
    virtual int32_t DmaEnabled(int32_t Index) = 0;
    virtual QString DmaName(int32_t Index) = 0;
    virtual QString GetWriterSupportedMediaList() = 0;
    virtual bool IsDvdWriter() = 0;
};

// Makes the engine implementation a TBurningEngine drives; an empty factory
// restores the default (libburn). Tests install the fake or the null engine.
using TBurnEngineFactory = std::function<std::unique_ptr<IBurnEngine>()>;
void SetBurnEngineFactory(TBurnEngineFactory Factory);

// Process-wide start and end of the burning library, counted: the first bind
// starts it (false when it cannot start), the last unbind ends it.
bool BindHweLibrary();
void UnbindHweLibrary();

class TBurningEngine : public TAbstractHeadlessEngine {
public:
    // Path and Flags are kept for the callers' sake and mean nothing here.
    explicit TBurningEngine(const QString& Path = {}, uintptr_t Flags = 0);
    ~TBurningEngine() override;
    TBurningEngine(const TBurningEngine&) = delete;
    TBurningEngine& operator=(const TBurningEngine&) = delete;

    bool Initialised() const { return m_initialised; }
    // Set on media-changed events with a disc present, cleared when it goes.
    bool MediaPresent() const { return m_mediaPresent; }
    // Set by a writing event, cleared by every other.
    bool MediaFlag() const { return m_mediaFlag; }
    // The implementation under the engine (null when uninitialised).
    IBurnEngine* Engine() const { return m_initialised ? m_engine.get() : nullptr; }

    TLogFmtEvent GetOnLog();
    void SetOnLog(TLogFmtEvent Handler);
    TBurnStatusEvent GetOnEvent() override;
    void SetOnEvent(TBurnStatusEvent Handler) override;

    // Turns one engine event into OnLog or OnEvent; called on the engine's thread.
    void DispatchEvent(int32_t Code, int32_t Value, const QString& Text);

    int32_t GetLayerBreak() override;
    void SetLayerBreak(int32_t Value) override;
    int32_t GetMediaStatus() override;
    int32_t GetDvdWritersCount() override;
    int32_t GetDvdReadersCount() override;
    int32_t GetWriteStatus() override;
    int32_t GetLayerStatus() override;
    int32_t GetMediaType() override;
    QString GetDvdWriterName(int32_t Index) override;
    bool GetEnablePolling() override;
    void SetEnablePolling(bool Value) override;
    bool GetSendWebStats() override;
    void SetSendWebStats(bool Value) override;
    bool GetDontAutoEject() override;
    void SetDontAutoEject(bool Value) override;
    bool GetPreferDVDRSao() override;
    void SetPreferDVDRSao(bool Value) override;
    bool GetCheckAndFixIfo() override;
    void SetCheckAndFixIfo(bool Value) override;
    int32_t GetDVDRWritingModeAffinity() override;
    void SetDVDRWritingModeAffinity(int32_t Value) override;
    void GetWriterList(std::vector<TBurnWriterItem>& List) override;
    void GetDeviceList(std::vector<TBurnWriterItem>& List) override;
    void StartWriting(const QString& Folder, const QString& DiscName) override;
    void StartDataWriting(const QString& Folder, const QString& DiscName) override;
    void StartIsoWriting(const QString& Image) override;
    void Blank(bool Fast, bool Eject) override;
    void SetWriter(int32_t Index) override;
    void AbortWrite() override;
    bool OpenTray() override;
    bool CloseTray() override;
    bool LockTray() override;
    bool UnlockTray() override;
    QString GetMediaVolumeName() override;
    int64_t EmptyMediaSize() override;
    // Media names for an image of that many 2048-byte sectors.
    QString GetSuitableMediaList(int64_t Sectors) override;
    int32_t GetWriterMode(bool Which) override;
    bool SetWriterMode(bool Which, bool On) override;
    bool SetMediaToRom(bool On) override;
    int32_t GetDriveStatus(int32_t Index) override;
    QString GetDeviceName(const QString& Device) override;
    bool SetWriterByDosDevice(const QString& Device) override;
    QString GetWriterDosDevice(int32_t Index) override;
    int32_t DmaEnabled(int32_t Index) override;
    QString DmaName(int32_t Index) override;
    QString GetWriterSupportedMediaList() override;
    bool IsDvdWriter() override;

    // Up to 50 speeds, fastest first: "x" and the factor ("x16", "x2.4").
    void GetWriteSpeeds(std::vector<TBurnSpeedItem>& List);
    void SetWriteSpeed(const std::vector<TBurnSpeedItem>& List, int Index);

private:
    std::unique_ptr<IBurnEngine> m_engine;
    bool m_bound = false;
    bool m_initialised = false;
    std::atomic<bool> m_mediaPresent{false};
    std::atomic<bool> m_mediaFlag{false};
    std::mutex m_handlerMutex;
    TBurnStatusEvent m_onEvent;
    TLogFmtEvent m_onLog;
};

// The media name of an MMC profile number; empty for 0 and unknown numbers.
QString MediaTypeName(int32_t Profile);

}  // namespace kf
