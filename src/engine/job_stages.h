// The conversion job's collaborators as the driver sees them: the title
// stage (output set-up and transcoding), the menu stage (menu rendering and
// encoding) and the IFO stage (navigation files). The driver owns one of
// each; tests hand it fakes.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include <vector>

#include "engine/title_length_check.h"
#include "foundation/log.h"

namespace kf {

class AvConverter;
struct TAvPicture;
struct TTitleContext;
class TMenu_Template;
class TMenu_Customizers;
class TTypeSettingList;
class Tinput_titleset;
class Tinput_titlesets;
class TChapter_collection;
class tmux_titleset;

// Sets up and transcodes one title, given its context (PrepareTitle).
class TTitleStage {
public:
    virtual ~TTitleStage() = default;
    // Opens the output of the title; false after logging why.
    virtual bool OpenOutput(AvConverter& driver, TTitleContext& title) = 0;
    // Transcodes the title; 0 on success, else an ETranscodeResult.
    virtual int32_t TranscodeTitleset(AvConverter& driver, TTitleContext& title) = 0;
    // Frames repeated resp. left out by the last TranscodeTitleset.
    virtual int64_t DuplicatedFrames() const = 0;
    virtual int64_t DroppedFrames() const = 0;
    // Sub-pictures the last TranscodeTitleset wrote to sub-picture output
    // stream index (0-based).
    virtual int64_t SubtitleFrames(int32_t index) const
    {
        (void)index;
        return 0;
    }
    // Segments of the last TranscodeTitleset that came out much shorter
    // than their sources.
    virtual std::vector<TShortSegment> ShortSegments() const { return {}; }
    // Damaged copied audio frames the last TranscodeTitleset replaced by silence.
    virtual int64_t SilencedFrames() const { return 0; }
    // The title's sound streams (disc numbers from 1) its sources feed and
    // the disc got no sound in.
    virtual std::vector<int32_t> SilentSoundStreams() const { return {}; }
    // Captions the last TranscodeTitleset lost to damaged subtitle tracks.
    virtual int64_t LostSubtitles() const { return 0; }
};

// Renders and encodes the menus of one domain.
class TMenuStage {
public:
    using TStatusEvent = std::function<void(const void* Sender, const QString& Text)>;
    using TProgressEvent =
        std::function<void(const void* Sender, int32_t Page, int32_t Scale, int32_t Done)>;
    using TVideoFormatEvent =
        std::function<void(const void* Sender, int32_t Width, int32_t Height, int32_t AspectNum,
                           int32_t AspectDen, int32_t FrameRate)>;
    using TPreviewFrameEvent =
        std::function<void(const void* Sender, const TAvPicture& Picture, int32_t A, int32_t B)>;

    virtual ~TMenuStage() = default;
    virtual void Clear() = 0;
    virtual void SetOutputFolder(const QString& folder) = 0;
    virtual QString OutputFolder() const = 0;
    // Asks a running EncodeAll to stop at its next frame; any thread.
    virtual void Abort() = 0;
    virtual TTypeSettingList& TypeSettings() = 0;
    virtual void SetOnStatus(TStatusEvent e) = 0;
    virtual void SetOnProgress(TProgressEvent e) = 0;
    virtual void SetOnVideoFormat(TVideoFormatEvent e) = 0;
    virtual void SetOnPreviewFrame(TPreviewFrameEvent e) = 0;
    // Where the stage's own messages go (the driver's log).
    virtual void SetOnLog(TLogFmtEvent e) { (void)e; }
    // The mux record the menus are written into (not owned).
    virtual void SetMenuRecord(tmux_titleset* record) = 0;
    virtual void SetMode(int32_t mode) = 0;
    virtual void SetTemplate(const TMenu_Template& menuTemplate) = 0;
    virtual void BuildLanguageMenus(TMenu_Customizers& snaps, Tinput_titleset& titleset) = 0;
    virtual void BuildChapterMenus(TMenu_Customizers& snaps, TChapter_collection& chapters) = 0;
    virtual void BuildTitlesetRootMenu(TMenu_Customizers& snaps) = 0;
    virtual void BuildVmgMenus(TMenu_Customizers& customizers, Tinput_titlesets& titlesets) = 0;
    virtual void SetVideoBitrate(int32_t v) = 0;
    virtual void SetMinBitrate(int32_t v) = 0;
    virtual void SetMaxBitrate(int32_t v) = 0;
    virtual void SetQuality(int32_t q) = 0;
    // Threads each codec may use, and how many pages are encoded side by side
    // unless set otherwise: the driver's codec threads.
    virtual void SetCodecThreads(int32_t threads) { (void)threads; }
    virtual bool EncodeAll() = 0;
    // Microseconds encoded by the last EncodeAll.
    virtual int64_t EncodedDuration() const = 0;
    // The menu style and the 1-based scene number of page `page` of the
    // domain being encoded; false when the stage cannot tell. Asked on the
    // worker from a progress report, while the page exists.
    virtual bool PageScene(int32_t page, int32_t& style, int32_t& number) const
    {
        (void)page;
        (void)style;
        (void)number;
        return false;
    }
};

// Collects the mux records and writes the IFO and BUP files.
class TIfoStage {
public:
    virtual ~TIfoStage() = default;
    virtual void SetIFO_Path(const QString& path) = 0;
    virtual QString IFO_Path() const = 0;
    virtual void SetAuto_Play(bool on) = 0;
    virtual void SetLoop_Playback(bool on) = 0;
    virtual void SetLink_Title(bool on) = 0;
    virtual void SetDirect_play_titles(bool on) = 0;
    // The record of a title set's title or menu domain, made on first use.
    virtual tmux_titleset* GetTitleset(int32_t number, bool menuSide) = 0;
    virtual bool Build() = 0;
    virtual void Clear() = 0;
    // A domain (0: the disc's menus, n: title set n) that gets no menu pages:
    // its placeholder still may be made while the titles are converted, for a
    // title of that standard and shape (the first title's for domain 0).
    virtual void StartPlaceholder(int32_t domain, bool pal, bool wide)
    {
        (void)domain;
        (void)pal;
        (void)wide;
    }
    // Waits for the placeholders started and forgets those Build did not take.
    virtual void WaitForPlaceholders() {}
    // Bytes of the still menu Build writes for each domain that has no menu
    // pages (at most).
    virtual int64_t PlaceholderMenuBytes() const { return 0; }
};

}  // namespace kf
