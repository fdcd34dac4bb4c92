// Menu templates: pages (scenes) with their layers, buttons and audio, the
// template with its names, text styles and file loading, and the list of
// templates found in the templates folder by a background scan.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "model/menu_customizers.h"
#include "model/menu_elements.h"
#include "platform/graphics/bitmap32.h"
#include "platform/persistent.h"
#include "text/type_setting.h"

namespace kf {

class MainThreadDispatcher;
class TMenu_Scenes;
class TMenu_Template;

class TMenu_Scene : public TCollectionItem, public IMenuPageContext {
public:
    explicit TMenu_Scene(TCollection* collection = nullptr);

    // The page size in template pixels, the space of all element boxes. A
    // template without one (or with one refused as out of range) has the
    // standard size every template is drawn in.
    static constexpr int32_t kStandardWidth = 720;
    static constexpr int32_t kStandardHeight = 576;
    // The sizes a page is taken in. Every page is drawn at its own size and
    // scaled to the 720 x 576 or 720 x 480 frame: below a tenth of that frame
    // a template pixel covers ten or more of the frame's and a button of a
    // few pixels fills the screen (one page pixel high scaled every button
    // to nothing); past four times the frame's width the page is only
    // memory and drawing time spent for the same 720 columns, and a side of
    // 4096 keeps the page's bitmap within what one picture may take.
    static constexpr int32_t kMinPageSide = 72;
    static constexpr int32_t kMaxPageSide = 4096;
    int32_t Width = kStandardWidth;
    int64_t main_duration = 0;
    int32_t Height = kStandardHeight;
    int64_t outro_duration = 0;
    int64_t intro_duration = 0;
    QString name;
    EMenuStyle style = MNUS_UNSPECIFIED;
    int32_t kind_index = 0;
    QString thumb;
    TMenu_Blocks blocks{this};
    TMenu_Buttons buttons{this};
    Taudio_sources audios{this};
    uint16_t vob_number = 0;  // set by the menu builder
    uint8_t menu_type = 0;    // menu-type byte of the page (not stored)
    TInternal_PGCS pgcs{this};  // menu PGCs planned for the page, not stored

    int GetPGCCount() const { return pgcs.Count(); }
    // Appends customizers of the page's customizable graphics and audio.
    int CollectCustomizers(TMenu_Customizers& list) const { return kf::CollectCustomizers(*this, list); }

    int32_t encoded_height() const { return m_encoded_height; }
    int32_t encoded_width() const { return m_encoded_width; }
    int32_t render_height() const { return m_render_height; }
    int32_t render_width() const { return m_render_width; }
    void SetEncodedWidth(int32_t w) { m_encoded_width = w; }
    void SetEncodedHeight(int32_t h) { m_encoded_height = h; }
    // Also gives the buttons the render size and the scale against the page size.
    void SetRenderWidth(int32_t w);
    void SetRenderHeight(int32_t h);

    int64_t GetTotalDuration() const;
    TMenu_Scenes* Scenes() const;
    TMenu_Template* Template() const;
    // The page of the same style whose kind_index is one higher / lower.
    TMenu_Scene* GetNextPage() const;
    TMenu_Scene* GetPrevPage() const;
    // Bit n set for every location n used by a graphic of any block.
    uint64_t GetLocationSet() const;
    // Appends the customizable graphics at location of that type (GT_ALL:
    // any); answers how many were appended.
    int ListGraphics(EMenuLocation location, EGraphicType type,
                     std::vector<TMenu_Graphic*>& list) const;
    // Keeps one element per slot: the one for lcid, else the one for every
    // language, else the first.
    void SelectLocale(int32_t lcid);
    void ExpandPaths(const QString& folder);

    bool IsEqual(const TMenu_Scene& other) const;

    // IMenuPageContext
    QString TemplateFolder() const override;
    TTypeSettingList* TemplateTypeSettings() const override;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TMenu_Scene"); }

protected:
    void AssignTo(TPersistent& dest) const override;

private:
    int32_t m_encoded_height = 0;
    int32_t m_encoded_width = 0;
    int32_t m_render_height = 0;
    int32_t m_render_width = 0;
};

// Creates a page that has joined the given collection.
using TSceneClass = std::function<TMenu_Scene*(TCollection*)>;

class TMenu_Scenes : public TCollection {
public:
    explicit TMenu_Scenes(TMenu_Template* owner = nullptr);

    TMenu_Scene* GetItem(int i) const { return ItemAs<TMenu_Scene>(i); }
    TMenu_Template* Template() const;

    std::array<uint16_t, 2> counters = {0, 0};  // menu builder working values

    TMenu_Scene* FindScene(EMenuStyle style, int32_t kindIndex) const;
    // 1-based position of the n-th (0-based) page of the style; 0 when none.
    int GetSceneNumber(EMenuStyle style, int n) const;
    int CountScenesOfStyle(EMenuStyle style) const;
    // Pages whose location set holds every location of mask.
    int CountScenesWithLocations(uint64_t mask) const;
    int CountButtonsAt(EMenuLocation location) const;
    TMenu_Button* FindButton(EMenuLocation location, int32_t param,
                             TMenu_Scene** page = nullptr) const;
    TMenu_Graphic* FindGraphic(EMenuLocation location, int32_t param, EGraphicType type,
                               TMenu_Scene** page = nullptr) const;
    // Clears list, then lists the customizable graphics on all pages of style.
    void ListGraphics(EMenuStyle style, EMenuLocation location, std::vector<TMenu_Graphic*>& list,
                      EGraphicType type) const;
    void ExpandPaths(const QString& folder);
    // The same for every page whose style is in the set (all for an empty set).
    int CollectCustomizers(TMenu_Customizers& list, const std::set<EMenuStyle>& styles) const
    {
        return kf::CollectCustomizers(*this, list, styles);
    }

    void Assign(const TPersistent& source) override;
    QString ClassName() const override { return QStringLiteral("TMenu_Scenes"); }

protected:
    TCollectionItem* CreateItem() override;
};

class TMenu_Template : public TCollectionItem {
public:
    explicit TMenu_Template(TCollection* collection = nullptr);

    TMenu_Scenes pages{this};
    Tlocalized_names localized_names{this};
    TTypeSettingList TypeSettings{TSU_VIDEO, this};

    // The page class of pages; the menu builder answers its own.
    virtual TSceneClass GetSceneClass() const;

    // Reads the template file (see the .cpp); answers whether any name (names
    // only) or page (full) was read. When not, LoadError() says why.
    bool LoadFromFile(bool namesOnly);
    const QString& LoadError() const { return m_loadError; }
    void Clear();
    bool IsEmpty() const;
    bool IsLoaded() const;
    QString GetLocalizedName() const;
    QString GetLocalizedThumbnail() const;
    void SelectLocale();
    int CountButtonsAt(EMenuLocation location) const;

    const QString& Folder() const { return m_folder; }  // with a trailing delimiter
    const QString& FileName() const { return m_file_name; }
    void SetFileName(const QString& name) { m_file_name = name; }
    int32_t GetLocale() const { return m_locale; }
    void SetLocale(int32_t lcid) { m_locale = lcid; }

    // Room the menus of a titleset take, in microseconds.
    int64_t EstimateMenuDuration(int chapters, int audioStreams, int subtitleStreams) const;
    int64_t EstimateTitleMenuDuration(int titles) const;
    // Longest a page showing a graphic at location plays (its intro, main
    // part and outro, in microseconds); 0 when no page shows one.
    int64_t LongestPlayAt(EMenuLocation location) const;
    // Longest a page of the template plays.
    int64_t LongestPage() const;

    // Most a page's intro, main part or outro may last: a longer one in a
    // template file is cut to this on loading (a menu is a loop to choose
    // from, and each page is encoded whole).
    static constexpr int64_t kMaxPagePart = 300'000'000;  // 5 minutes
    // Pages of the loaded file whose parts were cut to kMaxPagePart (or
    // raised to 0 from below it).
    int CutPages() const { return m_cutPages; }
    // Values of the loaded file that were not taken (out of range, malformed),
    // each naming its key and value, in file order, then the buttons left out
    // for lying wholly outside their page; at most kMaxIgnoredListed, then
    // one line counting the rest. A field keeps its default.
    static constexpr int kMaxIgnoredListed = 20;
    const QStringList& IgnoredValues() const { return m_ignoredValues; }

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TMenu_Template"); }

protected:
    void AssignTo(TPersistent& dest) const override;

private:
    void LeaveOutButtonsOffTheirPage(const std::function<void(const QString&)>& note);

    QString m_folder;
    QString m_loadError;  // why the last LoadFromFile failed
    QString m_file_name;
    int m_cutPages = 0;
    QStringList m_ignoredValues;
    int32_t m_locale;
};

// The user's default Windows language id.
int32_t UserDefaultLCID();

class TMenu_Templates : public TOwnedCollection<TMenu_Template> {
public:
    static constexpr int kThumbWidth = 90;
    // 90 * 3 / 4 rounded up to a multiple of 4.
    static constexpr int kThumbHeight = ((kThumbWidth * 3 / 4) + 3) / 4 * 4;

    explicit TMenu_Templates(TPersistent* owner = nullptr);
    // Stops a running scan and waits for its thread; never waits on the main
    // thread's queue.
    ~TMenu_Templates() override;

    std::function<void()> OnBrowseDone;
    std::function<void(TMenu_Template*)> OnTemplateAdded;
    int depth_limit = 1;

    // Starts the background scan of folder unless one runs. Events arrive
    // through the main-thread dispatcher current at this call.
    void StartBrowsing(const QString& folder);
    bool IsBrowsing() const { return m_browse != nullptr; }
    // Main thread: loads the file and adds the template; null on failure.
    TMenu_Template* AddTemplateFile(const QString& fileName, bool namesOnly);

    TMenu_Template* FindByFileName(const QString& name) const;
    bool FindByName(const QString& name, TMenu_Template* target = nullptr,
                    bool fullLoad = false) const;
    // Pairs of localized name and template, in list order; answers the count.
    int GetNames(std::vector<std::pair<QString, TMenu_Template*>>& list) const;
    int32_t GetLocale() const { return m_locale; }
    void SetLocale(int32_t lcid);
    TMenu_Template* GetItem(int i) const { return ItemAs<TMenu_Template>(i); }

    // Thumbnails in the order templates were added during scans.
    const std::vector<Bitmap32>& Thumbnails() const { return m_thumbnails; }
    // The 90 x 68 preview of a template (white with "NO PREVIEW" when its
    // picture is missing, empty when it cannot be decoded).
    Bitmap32 MakeThumbnail(const TMenu_Template& tpl) const;

    QString ClassName() const override { return QStringLiteral("TMenu_Templates"); }

private:
    struct BrowseState;
    void BrowseThreadTerminated();
    void AddLoaded(std::unique_ptr<TMenu_Template> tpl, bool withThumbnail);

    std::shared_ptr<BrowseState> m_browse;
    std::atomic<int32_t> m_locale;
    std::vector<Bitmap32> m_thumbnails;
};

}  // namespace kf
