// The menu builder: renderer classes that load and draw template pages frame
// by frame, and the menu encoder that holds the pages of one menu domain.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <vector>

#include "foundation/log.h"
#include "model/menu_elements.h"
#include "model/menu_templates.h"
#include "platform/graphics/bitmap32.h"
#include "text/type_setting.h"

struct AVFrame;

namespace kf {

class TAdvanced_menu_encoder;
class TVideo_Scene_Renderer;
class TChapter_collection;
class Tbase_output_streams;
class Tinput_titlesets;
class Tvideo_snap_reader;
class tmux_titleset;
class TAVAudioFile;
class TSubPData;
class TFFMpeg_encoder;
struct TPageRun;
struct SubPicture;

// Key frames of a layer, evaluated at a time.
class TScene_Item_Animations_renderer : public TScene_Item_Animations {
public:
    explicit TScene_Item_Animations_renderer(TPersistent* owner = nullptr);

    // The keys, then the values at the current time.
    void Assign(const TPersistent& source) override;
    // Time in microseconds from the page start; runs Update.
    void SetTime(int64_t time);
    void Update();

    int64_t time = 0;
    int current_key = -1;  // index (into Items) of the key in force, -1 none
    int32_t alpha = 255;
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    // PTS_Reset of a key reached by the last Update, -1 none.
    int64_t pending_reset = -1;

    QString ClassName() const override { return QStringLiteral("TScene_Item_Animations_renderer"); }

private:
    bool m_updated = false;
};

class TScene_Graphic_renderer : public TMenu_Graphic {
public:
    explicit TScene_Graphic_renderer(TCollection* collection = nullptr);
    ~TScene_Graphic_renderer() override;

    // The style named by Style in the encoder's own list.
    TTypeSettingEntry* GetTypeSetting() const override;

    // Once; true when the element's resources are there.
    bool Load();
    void Unload();
    // Draws into the block's bitmap; a video advances one frame.
    void DrawTo(Bitmap32& blockBitmap, int64_t time);
    // Starts a loaded video again at that time (microseconds).
    void RestartVideo(int64_t time);

    Bitmap32 source;  // picture, or the mask of a video
    Bitmap32 item;    // what is drawn, Width x Height
    std::unique_ptr<Tvideo_snap_reader> reader;

    // The value with the page tags replaced.
    QString ExpandTags(const QString& text) const;

    QString ClassName() const override { return QStringLiteral("TScene_Graphic_renderer"); }

private:
    void RenderItem();
    void DrawPicture();
    void SetDrawingOptions(Bitmap32& b) const;
    TAdvanced_menu_encoder* Encoder() const;
    void Warn(const QString& format, const QString& file) const;
};

class TScene_Item_Renderer : public TMenu_Block {
public:
    explicit TScene_Item_Renderer(TCollection* collection = nullptr);

    bool Load();
    void Unload();
    // Prepare then Compose.
    void Render(Bitmap32& frame, int64_t time);
    // The layer's own bitmap at `time` (a video advances one frame): layers
    // touch only their own state here, so several may prepare side by side.
    void Prepare(int64_t time);
    // Lays what Prepare drew over the frame.
    void Compose(Bitmap32& frame);

    TScene_Item_Animations_renderer& Animation()
    {
        return static_cast<TScene_Item_Animations_renderer&>(Anim);
    }
    TScene_Graphic_renderer* Graphic(int i) const
    {
        return static_cast<TScene_Graphic_renderer*>(Gfx.GetItem(i));
    }

    Bitmap32 bitmap;

    QString ClassName() const override { return QStringLiteral("TScene_Item_Renderer"); }

private:
    int32_t m_alpha = 0, m_left = 0, m_top = 0, m_width = 0, m_height = 0;
    bool m_prepared = false;  // the bitmap holds a drawing to lay over
};

class TLayerPool;


// ---- button highlights, navigation commands and menu audio ------------------

// Raises EAssertionFailed "Assertion failure (<file>, line <n>)": an internal
// check of the menu builder failed.
[[noreturn]] void MenuAssertionFailure(std::source_location where = std::source_location::current());

// A duration (microseconds) rounded up to whole groups of pictures (12 frames
// PAL, 15 NTSC), one group more when it already is whole.
int64_t GopRoundedDuration(int64_t durationUs, bool pal);
// Display time in milliseconds of a highlight asked at `time` on a page whose
// main part ends at mainEnd (microseconds from the page start): the rest of
// the page, GOP-rounded, at least 100 ms.
int32_t HighlightDurationMs(int64_t mainEnd, int64_t time, bool pal);

// A button with its highlight mask: 2-bit values (0 background, 1 pattern,
// 2 and 3 emphasis) at the button's scaled size.
class TScene_Button_Renderer : public TMenu_Button {
public:
    explicit TScene_Button_Renderer(TCollection* collection = nullptr);

    std::vector<uint8_t> mask;
    int32_t mask_width = 0;
    int32_t mask_size = 0;
    bool mask_loaded = false;

    // The highlight picture of the button's language as a mask; false when
    // the value is empty or the picture does not load. A loaded mask stays.
    bool LoadMask();
    // Answers whether a mask was loaded.
    bool UnloadMask();
    // 0 outside the mask.
    uint8_t GetMaskPixel(int x, int y) const;
    // Stores v AND 3; ignored outside the mask.
    void SetMaskPixel(int x, int y, uint8_t v);
    // Row y and its length (clipped to the mask end); false outside.
    bool GetMaskLine(int y, uint8_t*& line, int& length);
    // The mask value of a picture colour: an exact source colour, else the
    // nearest (ties to background, pattern, emphasis 1, emphasis 2 in turn).
    uint8_t ColorToIndex(TColor32 color) const;
    // Writes the button's navigation command, planning PGCs through counter.
    void BuildCommand(uint16_t& counter);

    TVideo_Scene_Renderer* Page() const;

    QString ClassName() const override { return QStringLiteral("TScene_Button_Renderer"); }
};

// Gain points of an audio source, evaluated at a time.
class TScene_audio_processings_renderer : public TScene_audio_processings {
public:
    explicit TScene_audio_processings_renderer(TPersistent* owner = nullptr);

    void Assign(const TPersistent& source) override;
    // Microseconds from the page start; runs Update.
    void SetTime(int64_t time);
    void Update();
    // Evaluates from scratch at the next time set (a source loaded again).
    void Rewind()
    {
        current_point = -1;
        pending_reset = -1;
        m_updated = false;
    }

    int64_t time = 0;
    int current_point = -1;  // index of the point in force, -1 none
    float gain_db = 0.0f;
    // PTS_Reset of a point reached by the last Update, -1 none.
    int64_t pending_reset = -1;

    QString ClassName() const override { return QStringLiteral("TScene_audio_processings_renderer"); }

private:
    bool m_updated = false;
};

// A background audio source of a page, read as 48000 Hz stereo 16-bit.
class TAudio_Source_Renderer : public Taudio_source {
public:
    explicit TAudio_Source_Renderer(TCollection* collection = nullptr);
    ~TAudio_Source_Renderer() override;

    bool Load();
    // Fills size bytes with the source at `time` (microseconds), looping the
    // file and applying the gain in force.
    void Render(uint8_t* buffer, int size, int64_t time);
    void Unload();

    TScene_audio_processings_renderer& Mixes()
    {
        return static_cast<TScene_audio_processings_renderer&>(mixes);
    }

    std::unique_ptr<TAVAudioFile> reader;

    QString ClassName() const override { return QStringLiteral("TAudio_Source_Renderer"); }
};

// Applies a gain in dB to 16-bit samples: multiplied (g > 0) or divided
// (g < 0) by 10^(|g| / 20), rounded to nearest and clamped.
void ApplyGain(int16_t* samples, int count, float gainDb);

// ---- end of button highlights, navigation commands and menu audio -----------

class TVideo_Scene_Renderer : public TMenu_Scene {
public:
    explicit TVideo_Scene_Renderer(TCollection* collection = nullptr);
    ~TVideo_Scene_Renderer() override;

    int32_t titleset_number = 1;
    bool highlight_encoded = false;

    // Layers, button masks and audio sources; true when every layer loaded
    // (a missing highlight picture or sound is only warned about).
    bool Load();
    void Unload();
    // Frame of the page size, time in microseconds from the page start.
    // True when it is the same picture as the frame drawn before: every
    // layer is still and none changed since.
    bool RenderFrame(Bitmap32& frame, int64_t time);

    TScene_Item_Renderer* Block(int i) const
    {
        return static_cast<TScene_Item_Renderer*>(blocks.GetItem(i));
    }
    TAdvanced_menu_encoder* Encoder() const;
    TTypeSettingList* TemplateTypeSettings() const override;

    // ---- highlights and audio ----
    TScene_Button_Renderer* Button(int i) const
    {
        return static_cast<TScene_Button_Renderer*>(buttons.GetItem(i));
    }
    TAudio_Source_Renderer* Audio(int i) const
    {
        return static_cast<TAudio_Source_Renderer*>(audios.GetItem(i));
    }
    // The page's highlight record: one rectangle of mask values with the
    // buttons' four colours; built by BuildHighlightPicture.
    std::unique_ptr<SubPicture> highlight;
    // Composes the masks of the buttons; false when a button has no mask (the
    // record then keeps no rectangle).
    bool BuildHighlightPicture();
    // Once a page, past the intro and with buttons: the highlight unit, its
    // colours entered in record's palette, lasting to the page end. buttons
    // gets the page's button set. False when nothing is handed out.
    bool EncodeHighlight(std::unique_ptr<TSubPData>& unit, const TMenu_Buttons*& buttons,
                         tmux_titleset& record, int64_t time);
    // Whether any audio source is loaded.
    bool HasAudio() const;
    // size bytes of 16-bit stereo samples of the page's audio at `time`.
    void MixAudio(uint8_t* buffer, int size, int64_t time);
    // ---- end of highlights and audio ----

    QString ClassName() const override { return QStringLiteral("TVideo_Scene_Renderer"); }

private:
    // The bottom layers in which nothing moves or plays, composed once, with
    // what their drawing depended on: composed again when any of it changes.
    Bitmap32 m_still;
    int m_stillLayers = 0;
    bool m_lastAllStill = false;  // the frame drawn last held the still layers only
    std::vector<int64_t> m_stillKey, m_keyScratch;
    // Layers with video above the still ones, prepared side by side.
    std::vector<TScene_Item_Renderer*> m_moving;
    std::unique_ptr<TLayerPool> m_pool;
};

// The pages of one menu domain, with their text styles.
class TAdvanced_menu_encoder : public TMenu_Scenes, public TLoggingObject {
public:
    using TStatusEvent = std::function<void(TAdvanced_menu_encoder* sender, const QString& text)>;
    using TProgressEvent =
        std::function<void(TAdvanced_menu_encoder* sender, int page, int64_t total, int64_t done)>;
    // As the page encoder reports them: encoded size, aspect, 25 or 30.
    using TVideoFormatEvent = std::function<void(TAdvanced_menu_encoder* sender, int width,
                                                 int height, int aspectNum, int aspectDen,
                                                 int frameRate)>;
    // The encoded YUV picture and its frame number within the page.
    using TPreviewFrameEvent = std::function<void(TAdvanced_menu_encoder* sender,
                                                  const AVFrame& picture, int64_t frame)>;

    TAdvanced_menu_encoder();
    ~TAdvanced_menu_encoder() override;

    TTypeSettingList TypeSettings{TSU_VIDEO, this};
    tmux_titleset* menu_record = nullptr;  // not owned
    QString output_folder;
    uint16_t mode = 0;
    uint16_t pgc_counter = 0;
    std::atomic<bool> aborted{false};
    // Encoding parameters.
    int32_t bitrate = 0;
    int32_t max_bitrate = 0;
    int32_t min_bitrate = 0;
    int32_t quality = 0;
    int32_t tolerance = 0;
    int32_t lmin = 0;
    int32_t mb_lmin = 0;
    int64_t encoded_duration = 0;

    // ---- encoding of the pages (menu_encoding.cpp) ----
    // Rate limits of menu video, bit/s.
    static constexpr int32_t kMenuRateCeiling = 9100000;
    static constexpr int32_t kMenuDefaultMaxRate = 8652000;
    // Buttons a page can carry in its navigation packs.
    static constexpr int kMaxPageButtons = 36;

    // Each keeps minimum <= bitrate <= maximum <= kMenuRateCeiling.
    void SetVideoBitrate(int32_t v);
    void SetMaxBitrate(int32_t v);
    void SetMinBitrate(int32_t v);
    void SetQuality(int32_t q);
    // Writes the pages of the record's title set into the domain's menu VOB
    // file; false without a record, when a page cannot be encoded, fails or
    // the encoding was aborted.
    bool EncodeAll();
    // The highest video rate (bit/s) at which the record's pages, with audio
    // at audioRate on pages that have audio sources, fill at most one VOB file.
    int64_t OneVobMaxRate(bool pal, int64_t audioRate) const;

    // Pages encoded side by side, each on its own encoder, then written in
    // page order; 0: the codec thread count. Clamped to the processor count;
    // 1 encodes page after page straight into the file.
    int32_t page_encoders = 0;
    // Threads each codec may use: the driver's, given through the menu stage.
    int32_t codec_threads = 1;
    int PageEncoderCount() const;
    // The page whose encoding raises the event in hand (OnPreviewFrame,
    // OnVideoFormat, OnStatus, OnProgress): set before each is raised, under
    // the events' lock when pages go side by side.
    TVideo_Scene_Renderer* current_page = nullptr;
    int current_page_index = 0;
    // ---- end of encoding ----

    TStatusEvent OnStatus;
    TProgressEvent OnProgress;
    TVideoFormatEvent OnVideoFormat;
    TPreviewFrameEvent OnPreviewFrame;

    TVideo_Scene_Renderer* Page(int i) const
    {
        return static_cast<TVideo_Scene_Renderer*>(GetItem(i));
    }

    // Empties the pages and the dispatcher numbers, mode 1; styles, events
    // and settings stay for the next domain.
    void Clear() override;
    // The domain's first free PGC number, which the counter starts from.
    void SetMode(uint16_t m)
    {
        mode = m;
        pgc_counter = m;
    }
    void SetOutputFolder(const QString& folder) { output_folder = folder; }
    void SetOnStatus(TStatusEvent e) { OnStatus = std::move(e); }
    void SetOnProgress(TProgressEvent e) { OnProgress = std::move(e); }
    void SetOnVideoFormat(TVideoFormatEvent e) { OnVideoFormat = std::move(e); }
    void SetOnPreviewFrame(TPreviewFrameEvent e) { OnPreviewFrame = std::move(e); }
    void Abort() { aborted.store(true); }

    // Page assembly. Each Build answers true when it added a page.
    bool SetTemplate(const TMenu_Template& tpl);
    bool BuildLanguageMenus(const TMenu_Template& tpl, const TMenu_Customizers& customizers,
                            const Tbase_output_streams& audio,
                            const Tbase_output_streams& subtitles);
    // Marks the chapters on the disc Active (the first, and those encoding reached).
    bool BuildChapterMenus(const TMenu_Template& tpl, const TMenu_Customizers& customizers,
                           TChapter_collection& chapters);
    bool BuildTitlesetRootMenu(const TMenu_Template& tpl, const TMenu_Customizers& customizers);
    bool BuildVmgMenus(const TMenu_Template& tpl, const TMenu_Customizers& customizers,
                       const Tinput_titlesets& titlesets);
    // The menu record's title-set number, 1 without a record.
    int32_t TitlesetNumber() const;

    // ---- navigation ----
    // Numbers the pages' VOBs from firstVobId, plans their intro and main
    // PGCs and writes every button's command. counters[0] and counters[1]
    // hold the audio and subtitle dispatcher PGCs (0 = none).
    void PlanPgcs(uint16_t firstVobId, uint16_t& counter);
    // ---- end of navigation ----

    QString ClassName() const override { return QStringLiteral("TAdvanced_menu_encoder"); }

protected:
    TCollectionItem* CreateItem() override;

private:
    // ---- encoding (menu_encoding.cpp); run on the thread calling EncodeAll
    // unless noted ----
    // Rates and events of an encoder of page run (the domain's rates below).
    void SetUpPageEncoder(TFFMpeg_encoder& enc, TPageRun& run);
    bool EncodeInLine(TFFMpeg_encoder& enc, const std::vector<int>& pages);
    bool EncodeSideBySide(TFFMpeg_encoder& enc, const std::vector<int>& pages, int encoders);
    // Any page's thread: progress and status under m_events.
    void ReportPageStatus(const TPageRun& run, int progress, const QString& text);
    int64_t m_maxRate = 0, m_rate = 0, m_minRate = 0;
    // Serialises the events (log, progress, status, format, preview) of pages
    // encoded side by side; m_progress is under it too. Recursive: a handler
    // may log.
    std::recursive_mutex m_events;
    int64_t m_progress = 0;
    // Ends the pages in flight when writing one fails; any thread.
    std::atomic<bool> m_stopPages{false};
};

}  // namespace kf
