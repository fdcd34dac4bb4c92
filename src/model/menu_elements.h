// Elements of a menu template page: graphics and their layers with key-frame
// animations, DVD buttons with highlight colours, background audio sources,
// per-language template names, and the enumerations of the template model.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "platform/graphics/bitmap32.h"
#include "platform/persistent.h"
#include "text/type_setting.h"

namespace kf {

class TSub_Palette;
class TTypeSettingList;
class TTypeSettingEntry;

enum EMenuLocation : uint8_t {
    ML_UNSPECIFIED,
    ML_PAGE_TITLE,
    ML_PAGE_BACKGROUND,
    ML_PAGE_INDEX,
    ML_PLAY_EPISODE,
    ML_PLAY_CHAPTER,
    ML_SET_AUD,
    ML_SET_STT,
    ML_RESET_STT,
    ML_PLAY,
    ML_RESUME,
    ML_BACK,
    ML_NEXT,
    ML_PREV,
    ML_GO_CHAPTER_MENU,
    ML_GO_SETTINGS_MENU,
    ML_GO_BONUS_MENU,
    ML_PLAY_ALL,
    ML_LOOP_PLAY_ALL,
    ML_AUDIO_BULLET,
};

enum EGraphicType : uint8_t { GT_TEXT, GT_BITMAP, GT_VIDEO, GT_AUDIO, GT_ALL };

enum EMenuStyle : uint8_t {
    MNUS_UNSPECIFIED,
    MNUS_LANGUAGE,
    MNUS_TITLE,
    MNUS_ROOT,
    MNUS_SETTINGS,
    MNUS_CHAPTER,
    MNUS_INTRO,
    MNUS_TRANSITION,
    MNUS_BONUS,
};

enum EMenuTransition : uint8_t { TX_NONE, TX_SCENE_OUTRO, TX_CUSTOM };

enum EMenuPart : uint8_t { MNUP_NONE, MNUP_INTRO, MNUP_MAIN, MNUP_OUTRO };

enum EPGCAction : uint8_t {
    PGCA_JUMPTOROOT,
    PGCA_JUMPTOTITLE,
    PGCA_LINKPGC,
    PGCA_LINKTITLE,
    PGCA_LINKCHAPTER,
};

enum Esnap_action : uint8_t { SNAPACTION_NOCHANGES, SNAPACTION_DELETE, SNAPACTION_REPLACE };

// Value names in enumeration order, as stored in template files.
const QStringList& EMenuLocationNames();
const QStringList& EGraphicTypeNames();
const QStringList& EMenuStyleNames();
const QStringList& EMenuTransitionNames();
const QStringList& EMenuPartNames();
const QStringList& EPGCActionNames();
const QStringList& Esnap_actionNames();

// What an element needs to know of the page that holds it. The page class
// implements this; elements find it by walking up their owners.
class IMenuPageContext {
public:
    virtual ~IMenuPageContext() = default;
    // Folder of the template file the page was read from ("" when unknown).
    virtual QString TemplateFolder() const = 0;
    // Text styles of the template that owns the page, or null.
    virtual TTypeSettingList* TemplateTypeSettings() const = 0;
};

// A path read from a template: '\' separators become '/', and when the exact
// path is missing each piece is looked up without regard to case. Answers the
// existing path, or "" when there is none.
QString ResolveTemplateFile(const QString& path);

// A collection whose item class can be replaced: the menu builder makes its
// lists create renderer items, so that copying a page builds renderers.
template <class T>
class TItemClassCollection : public TOwnedCollection<T> {
public:
    using TOwnedCollection<T>::TOwnedCollection;
    // Makes an item that has joined the given collection; null: a plain T.
    using ItemClass = std::function<T*(TCollection*)>;
    void SetItemClass(ItemClass make) { m_make = std::move(make); }

protected:
    TCollectionItem* CreateItem() override { return m_make ? m_make(this) : new T(this); }

private:
    ItemClass m_make;
};

// Base of every element read from a template.
class TLoadable_element : public TCollectionItem {
public:
    explicit TLoadable_element(TCollection* collection = nullptr);

    const QString& value() const { return m_value; }
    virtual void SetValue(const QString& v) { m_value = v; }
    const QString& name() const { return m_name; }
    void Setname(const QString& v) { m_name = v; }
    // An element without content is always open to the user.
    bool customizable() const { return m_customizable || m_value.isEmpty(); }
    bool stored_customizable() const { return m_customizable; }
    void Setcustomizable(bool v) { m_customizable = v; }
    int32_t Locale() const { return m_Locale; }
    void SetLocale(int32_t v) { m_Locale = v; }
    bool constant() const { return m_constant; }
    void Setconstant(bool v) { m_constant = v; }

    // Renderer working values, carried by copies and comparisons.
    std::array<int32_t, 2> work = {0, 0};
    // Set by a renderer once its resources are loaded; neither stored nor copied.
    bool loaded = false;

    virtual bool HasContent() const = 0;
    virtual bool IsEqual(const TLoadable_element& other) const;

    // The file to use for value in this element's language (see the .cpp).
    QString GetLocalizedValue() const;
    // The page object holding the element (through its block), or null.
    TPersistent* GetScene() const;
    IMenuPageContext* GetPageContext() const;
    // Makes a relative value absolute against folder.
    void ExpandPath(const QString& folder);

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TLoadable_element"); }

protected:
    void AssignTo(TPersistent& dest) const override;
    // The per-language variant of a path, resolved as GetLocalizedValue does.
    QString LocalizePath(const QString& path) const;

private:
    QString m_value;
    QString m_name;
    bool m_customizable = false;
    int32_t m_Locale = 0;
    bool m_constant = false;
};

class TMenu_Graphic : public TLoadable_element {
public:
    explicit TMenu_Graphic(TCollection* collection = nullptr);

    // Drawing options of the renderer (not stored; copied with the graphic).
    uint8_t fit_mode = 1;
    uint8_t placement = 0;
    TDrawMode draw_mode = dmBlend;
    QString resampler_kernel;
    TColor32 background_color = 0;
    TCombineMode combine_mode = cmMerge;
    TWrapMode wrap_mode = wmClamp;

    uint8_t Alpha() const { return m_Alpha; }
    void SetAlpha(uint8_t v) { m_Alpha = v; }
    int32_t Width() const { return m_Width; }
    void SetWidth(int32_t v)
    {
        m_Width = v;
        m_geometry_set = true;
    }
    int32_t Top() const { return m_Top; }
    void SetTop(int32_t v)
    {
        m_Top = v;
        m_geometry_set = true;
    }
    int32_t Height() const { return m_Height; }
    void SetHeight(int32_t v)
    {
        m_Height = v;
        m_geometry_set = true;
    }
    int32_t Left() const { return m_Left; }
    void SetLeft(int32_t v)
    {
        m_Left = v;
        m_geometry_set = true;
    }
    EMenuLocation Location() const { return m_Location; }
    void SetLocation(EMenuLocation v) { m_Location = v; }
    int32_t src_stream_index() const { return m_src_stream_index; }
    void Setsrc_stream_index(int32_t v) { m_src_stream_index = v; }
    int32_t param() const { return m_param; }
    void Setparam(int32_t v) { m_param = v; }
    EGraphicType gfx_type() const { return m_gfx_type; }
    void Setgfx_type(EGraphicType v) { m_gfx_type = v; }
    const QString& Style() const { return m_Style; }
    void SetStyle(const QString& v) { m_Style = v; }
    int64_t src_start_pts() const { return m_src_start_pts; }
    virtual void SetSrc_start_pts(int64_t v) { m_src_start_pts = v; }
    bool geometry_set() const { return m_geometry_set; }
    bool src_loop() const { return m_src_loop; }
    void Setsrc_loop(bool v) { m_src_loop = v; }

    // The template's text style named by Style, or null off a page.
    virtual TTypeSettingEntry* GetTypeSetting() const;
    bool HasContent() const override;
    bool IsEqual(const TLoadable_element& other) const override;

    EGraphicType GetResolvedType() const;
    QString GetLocalizedStyle() const;
    bool IsSameSlot(const TMenu_Graphic& other) const;
    // Takes the picture part of a template entry into a chapter-menu entry:
    // the source (when asked and none was chosen already), its place and its look.
    void TakeEntryPicture(const TMenu_Graphic& g, bool takeSource = true);

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TMenu_Graphic"); }

protected:
    void AssignTo(TPersistent& dest) const override;

private:
    uint8_t m_Alpha = 255;
    int32_t m_Width = 0;
    int32_t m_Top = 0;
    int32_t m_Height = 0;
    int32_t m_Left = 0;
    EMenuLocation m_Location = ML_UNSPECIFIED;
    int32_t m_src_stream_index = 0;
    int32_t m_param = 0;
    EGraphicType m_gfx_type = GT_TEXT;
    QString m_Style;
    int64_t m_src_start_pts = 0;
    bool m_geometry_set = false;
    bool m_src_loop = true;
};

using TMenu_Graphics = TItemClassCollection<TMenu_Graphic>;

// "Not set" mark of a key frame value: the block keeps its own.
inline constexpr int32_t kAnimUnset = 0x7FFFFFFF;

class TScene_Item_Animation : public TCollectionItem {
public:
    explicit TScene_Item_Animation(TCollection* collection = nullptr);

    int64_t timestamp = 0;
    int32_t width = kAnimUnset;
    int32_t alpha = kAnimUnset;
    int32_t top = kAnimUnset;
    int32_t height = kAnimUnset;
    int32_t left = kAnimUnset;
    std::array<int64_t, 4> work = {0, 0, 0, 0};  // renderer working values
    int64_t PTS_Reset = -1;

    bool WidthUnset() const { return width == kAnimUnset; }
    bool AlphaUnset() const { return alpha == kAnimUnset; }
    bool TopUnset() const { return top == kAnimUnset; }
    bool HeightUnset() const { return height == kAnimUnset; }
    bool LeftUnset() const { return left == kAnimUnset; }
    // The value v of the block, or this frame's when set.
    static int32_t Apply(int32_t frameValue, int32_t blockValue)
    {
        return frameValue == kAnimUnset ? blockValue : frameValue;
    }

    bool IsEqual(const TScene_Item_Animation& other) const;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TScene_Item_Animation"); }

protected:
    void AssignTo(TPersistent& dest) const override;
};

using TScene_Item_Animations = TOwnedCollection<TScene_Item_Animation>;

class TMenu_Block : public TCollectionItem {
public:
    explicit TMenu_Block(TCollection* collection = nullptr);

    QString name;
    int32_t Width = 0;
    int32_t Alpha = 255;
    int32_t Top = 0;
    int32_t Height = 0;
    int32_t Left = 0;
    TMenu_Graphics Gfx{this};

private:
    std::unique_ptr<TScene_Item_Animations> m_anim;  // declared before Anim

public:
    TScene_Item_Animations& Anim;

    // Picture and video values (and the Style path of videos) made absolute.
    void ExpandPaths(const QString& folder);
    bool IsEqual(const TMenu_Block& other) const;

protected:
    // A subclass names its own key-frame list class: makeAnim runs once the
    // block's base is built and gets the block as owner.
    using AnimClass = std::unique_ptr<TScene_Item_Animations> (*)(TPersistent* owner);
    TMenu_Block(TCollection* collection, AnimClass makeAnim);

public:

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TMenu_Block"); }

protected:
    void AssignTo(TPersistent& dest) const override;
};

using TMenu_Blocks = TItemClassCollection<TMenu_Block>;

class TMenu_Buttons;

// Renderer working values of a button.
struct TButtonWorkFields {
    std::array<int32_t, 4> values = {0, 0, 0, 0};
    bool operator==(const TButtonWorkFields&) const = default;
};

class TMenu_Button : public TLoadable_element {
public:
    explicit TMenu_Button(TCollection* collection = nullptr);

    int32_t Width = 0;
    EMenuLocation location = ML_UNSPECIFIED;
    int32_t param = 0;
    int32_t Top = 0;
    int32_t Height = 0;
    int32_t Left = 0;
    bool visible = true;
    uint8_t color_scheme = 0;
    bool auto_action = false;
    int32_t tx_index = -1;
    EMenuTransition tx_type = TX_NONE;
    int32_t navv_index = 0;
    int32_t navh_index = 0;
    TColor32 src_background = 0xFF000000u;
    TColor32 src_pattern = 0xFFFFFFFFu;
    TColor32 src_emphasis1 = 0xFFFF0000u;
    TColor32 src_emphasis2 = 0xFF007F00u;
    TButtonWorkFields work_fields;
    // DVD navigation command run when the button is activated (not stored).
    std::array<uint8_t, 8> command = {0, 0, 0, 0, 0, 0, 0, 0};

    bool Default() const { return m_Default; }
    // At most one default button per list.
    void SetDefault(bool v);

    TMenu_Buttons* Buttons() const;

    bool HasContent() const override { return !value().isEmpty(); }
    bool IsEqual(const TLoadable_element& other) const override;

    struct Rect {
        int32_t left, top, right, bottom;
        bool operator==(const Rect&) const = default;
    };
    Rect GetRect() const { return {Left, Top, Left + Width, Top + Height}; }

    TMenu_Button* GetUpButton() const;
    TMenu_Button* GetDownButton() const;
    TMenu_Button* GetLeftButton() const;
    TMenu_Button* GetRightButton() const;
    // 1-based numbers in the list; a button in no list answers 0.
    int GetUpButtonNumber() const;
    int GetDownButtonNumber() const;
    int GetLeftButtonNumber() const;
    int GetRightButtonNumber() const;

    int32_t GetScaledLeft() const;
    int32_t GetScaledTop() const;
    int32_t GetScaledWidth() const;
    int32_t GetScaledHeight() const;
    int32_t GetScaledRight() const;
    int32_t GetScaledBottom() const;

    bool IsSameSlot(const TMenu_Button& other) const
    {
        return location == other.location && param == other.param;
    }

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TMenu_Button"); }

protected:
    void AssignTo(TPersistent& dest) const override;

private:
    TMenu_Button* Neighbour(bool vertical, int step) const;
    static int NumberOf(const TMenu_Button* b) { return b ? b->Index() + 1 : 0; }

    bool m_Default = false;
};

class TColor_Scheme : public TCollectionItem {
public:
    explicit TColor_Scheme(TCollection* collection = nullptr);

    TColor32 selection_background = 0;
    TColor32 selection_pattern = 0;
    TColor32 selection_emphasis1 = 0;
    TColor32 selection_emphasis2 = 0;
    TColor32 action_background = 0;
    TColor32 action_pattern = 0;
    TColor32 action_emphasis1 = 0;
    TColor32 action_emphasis2 = 0;
    QString Name;

    bool IsEqual(const TColor_Scheme& other) const;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TColor_Scheme"); }

protected:
    void AssignTo(TPersistent& dest) const override;
};

class TColor_Schemes : public TOwnedCollection<TColor_Scheme> {
public:
    using TOwnedCollection<TColor_Scheme>::TOwnedCollection;

    // The DVD button colour table of a navigation pack: three groups of eight
    // bytes (selection, then action colours), palette indexes taken from (and
    // added to) palette. The table is zeroed first. False when fewer than
    // three schemes exist (the last one fills the missing groups).
    bool BuildButtonColorTable(uint8_t (&table)[24], TSub_Palette& palette) const;
};

// Renderer working values of a button list; the first two start at -1.
struct TButtonsWorkFields {
    std::array<int32_t, 2> marks = {-1, -1};
    std::array<int32_t, 4> values = {0, 0, 0, 0};
    bool operator==(const TButtonsWorkFields&) const = default;
};

class TMenu_Buttons : public TItemClassCollection<TMenu_Button> {
public:
    explicit TMenu_Buttons(TPersistent* owner = nullptr);

    TButtonsWorkFields work_fields;
    TColor_Schemes color_schemes{this};
    int32_t render_width = 720;
    int32_t render_height = 576;
    float scale_h = 1.0f;
    float scale_v = 1.0f;
    TColor32 background = 0x00000000u;
    TColor32 pattern = 0x00FFFFFFu;
    TColor32 emphasis1 = 0x00AAAAAAu;
    TColor32 emphasis2 = 0x00555555u;

    // The four colours with red and blue exchanged (alpha kept), refreshed
    // by GetColorsAsColorRef.
    std::array<TColor32, 4> colorref = {0, 0, 0, 0};
    void GetColorsAsColorRef();

    // Highlight of the set in a navigation pack (not stored): status 1 when a
    // sub-picture carrying it starts, 2 when taken over from the VOBU before;
    // start and end in 90 kHz ticks, -1 = none.
    int32_t highlight_status = 0;
    int64_t highlight_start = -1;
    int64_t highlight_end = -1;

    // For each location in turn, the 1-based number of the first button
    // there; the first hit wins; 0 when none.
    int GetButtonNumberByLocations(std::initializer_list<EMenuLocation> locations) const;
    // The n-th (0-based) button with that location, or null.
    TMenu_Button* FindNthButtonAt(EMenuLocation location, int n) const;
    int CountButtonsAt(EMenuLocation location) const;

    bool IsEqual(const TMenu_Buttons& other) const;

    // Copies the buttons, the schemes, the colours, scales, render size and
    // working values.
    void Assign(const TPersistent& source) override;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TMenu_Buttons"); }
};

class TScene_audio_processing : public TCollectionItem {
public:
    explicit TScene_audio_processing(TCollection* collection = nullptr);

    float Gain_dB = 0.0f;
    int64_t TimeStamp = 0;
    float read_rate = 1.0f;
    int64_t PTS_Reset = -1;

    bool IsEqual(const TScene_audio_processing& other) const;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TScene_audio_processing"); }

protected:
    void AssignTo(TPersistent& dest) const override;
};

using TScene_audio_processings = TOwnedCollection<TScene_audio_processing>;

class Taudio_source : public TLoadable_element {
public:
    explicit Taudio_source(TCollection* collection = nullptr);

    int32_t src_stream_index = -1;
    int64_t src_start_pts = 0;

private:
    std::unique_ptr<TScene_audio_processings> m_mixes;  // declared before mixes

public:
    TScene_audio_processings& mixes;

    // Audio has something to play once a file is named.
    bool HasContent() const override { return !value().isEmpty(); }
    bool IsEqual(const TLoadable_element& other) const override;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("Taudio_source"); }

protected:
    // A subclass names its own gain-point list class (see TMenu_Block).
    using MixesClass = std::unique_ptr<TScene_audio_processings> (*)(TPersistent* owner);
    Taudio_source(TCollection* collection, MixesClass makeMixes);
    void AssignTo(TPersistent& dest) const override;
};

using Taudio_sources = TItemClassCollection<Taudio_source>;

class TLocalized_name : public TCollectionItem {
public:
    explicit TLocalized_name(TCollection* collection = nullptr);

    QString locale_name;
    int32_t locale = 0;
    QString template_name;
    QString Description;
    QString Thumbnail;

    bool IsEqual(const TLocalized_name& other) const;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TLocalized_name"); }

protected:
    void AssignTo(TPersistent& dest) const override;
};

class Tlocalized_names : public TOwnedCollection<TLocalized_name> {
public:
    using TOwnedCollection<TLocalized_name>::TOwnedCollection;

    // The entry of that LCID, else the first; an empty list first gets one.
    TLocalized_name& GetForLocale(int32_t lcid);
    void ExpandPaths(const QString& folder);
};

}  // namespace kf
