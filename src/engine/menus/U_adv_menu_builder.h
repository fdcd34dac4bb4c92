// The menu builder: renderer classes that load and draw template pages frame
// by frame, and the menu encoder that holds the pages of one menu domain.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/log.h"
#include "model/menu_elements.h"
#include "model/menu_templates.h"
#include "platform/graphics/bitmap32.h"
#include "text/type_setting.h"

namespace kf {

class TAdvanced_menu_encoder;
class TChapter_collection;
class Tbase_output_streams;
class Tinput_titlesets;
class Tvideo_snap_reader;
class tmux_titleset;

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
    void Render(Bitmap32& frame, int64_t time);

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
};

class TVideo_Scene_Renderer : public TMenu_Scene {
public:
    explicit TVideo_Scene_Renderer(TCollection* collection = nullptr);

    int32_t titleset_number = 1;
    bool highlight_encoded = false;

    bool Load();
    void Unload();
    // Frame of the page size, time in microseconds from the page start.
    void RenderFrame(Bitmap32& frame, int64_t time);

    TScene_Item_Renderer* Block(int i) const
    {
        return static_cast<TScene_Item_Renderer*>(blocks.GetItem(i));
    }
    TAdvanced_menu_encoder* Encoder() const;
    TTypeSettingList* TemplateTypeSettings() const override;

    QString ClassName() const override { return QStringLiteral("TVideo_Scene_Renderer"); }
};

// The pages of one menu domain, with their text styles.
class TAdvanced_menu_encoder : public TMenu_Scenes, public TLoggingObject {
public:
    using TStatusEvent = std::function<void(TAdvanced_menu_encoder* sender, const QString& text)>;
    using TProgressEvent =
        std::function<void(TAdvanced_menu_encoder* sender, int page, int64_t total, int64_t done)>;
    using TVideoFormatEvent = std::function<void(TAdvanced_menu_encoder* sender, int width,
                                                 int height, int64_t frameDuration)>;
    using TPreviewFrameEvent =
        std::function<void(TAdvanced_menu_encoder* sender, const Bitmap32& frame)>;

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

    QString ClassName() const override { return QStringLiteral("TAdvanced_menu_encoder"); }

protected:
    TCollectionItem* CreateItem() override;
};

}  // namespace kf
