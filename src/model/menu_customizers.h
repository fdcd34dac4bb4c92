// What the user did with the customizable elements of a menu template
// (customizers), the source ranges a page plays (time slices), and the menu
// PGCs planned for a page's intro, main loop and outro.
#pragma once

#include <QString>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "model/menu_elements.h"

namespace kf {

class TMenu_Scene;
class TMenu_Scenes;
class TTypeSettingList;

class TTime_Slice : public TCollectionItem {
public:
    explicit TTime_Slice(TCollection* collection = nullptr) : TCollectionItem(collection) {}

    int64_t end_pts = 0;    // microseconds of the source
    int64_t start_pts = 0;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TTime_Slice"); }

protected:
    void AssignTo(TPersistent& dest) const override;
};

class TTime_Slices : public TOwnedCollection<TTime_Slice> {
public:
    using TOwnedCollection::TOwnedCollection;

    void Build(int count, int64_t step, int64_t length, int64_t offset);
    int64_t GetTotalDuration() const;
    int64_t GetStartPts() const;
    int64_t GetEndPts() const;
    bool ContainsPts(int64_t pts) const;
    void Shift(int64_t delta);
    void ShiftTo(int64_t pts);
    bool IsEqual(const TTime_Slices& other) const;

    QString ClassName() const override { return QStringLiteral("TTime_Slices"); }
};

class TMenu_customizer : public TMenu_Graphic {
public:
    explicit TMenu_customizer(TCollection* collection = nullptr);

    Esnap_action cust_action() const { return m_cust_action; }
    void Setcust_action(Esnap_action v) { m_cust_action = v; }
    TTime_Slices time_slices{this};
    EMenuStyle menu_style() const { return m_menu_style; }
    void Setmenu_style(EMenuStyle v) { m_menu_style = v; }
    EGraphicType original_type() const { return m_original_type; }
    void Setoriginal_type(EGraphicType v) { m_original_type = v; }

    // A new value is a replacement.
    void SetValue(const QString& v) override;
    // Moves the time slices along so that the first starts at the new start.
    void SetSrc_start_pts(int64_t v) override;
    bool IsEqual(const TLoadable_element& other) const override;

    virtual bool IsTextTooLarge() const;
    virtual void CheckTextFit(TTypeSettingList& styles);
    virtual bool TextFits(TTypeSettingList& styles, const QString& text,
                          const QString& styleName) const;

    // From a template graphic: its fields, and its type as original_type.
    void Assign(const TPersistent& source) override;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TMenu_customizer"); }

protected:
    void AssignTo(TPersistent& dest) const override;
    // The fit test of text in a box of width x height with the named style.
    static bool FitsBox(TTypeSettingList& styles, const QString& text, const QString& styleName,
                        int32_t width, int32_t height);
    bool m_text_too_large = false;

private:
    Esnap_action m_cust_action = SNAPACTION_NOCHANGES;
    EMenuStyle m_menu_style = MNUS_UNSPECIFIED;
    EGraphicType m_original_type = GT_TEXT;
};

class TChapter_customizer : public TMenu_customizer {
public:
    explicit TChapter_customizer(TCollection* collection = nullptr);

    bool Active = false;
    Esnap_action text_action = SNAPACTION_NOCHANGES;
    QString text_style;
    const QString& text_label() const { return m_text_label; }
    // A new label is a replacement.
    void SetText_label(const QString& v);
    bool have_text = false;
    bool have_bg = false;
    int32_t text_height = 0;
    int32_t text_width = 0;

    bool IsEqual(const TLoadable_element& other) const override;
    bool IsTextTooLarge() const override;
    void CheckTextFit(TTypeSettingList& styles) override;
    bool TextFits(TTypeSettingList& styles, const QString& text,
                  const QString& styleName) const override;
    void InitFromGraphic(const TMenu_Graphic& g);

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TChapter_customizer"); }

protected:
    void AssignTo(TPersistent& dest) const override;

private:
    QString m_text_label;
};

// Applying the user's choices to the elements of a template copy. Each answers
// whether the element is left without content and is to be removed.
void ApplyCustomizer(TMenu_Graphic& g, const TMenu_customizer& c, bool& remove);
void ApplyChapterCustomizer(TMenu_Graphic& g, const TChapter_customizer& c, bool& remove);
void ApplyCustomizer(Taudio_source& a, const TMenu_customizer& c, bool& remove);

class TMenu_Customizers : public TOwnedCollection<TMenu_customizer> {
public:
    using TOwnedCollection::TOwnedCollection;

    // Ascending original_type, menu_style; descending gfx_type; ascending
    // Location. Equal items keep their order, so the list shown never jumps.
    void Sort();
    void BuildGroups();
    int GetGroupCount();
    TMenu_customizer* GetGroupItem(int group, int i);
    int GetGroupSize(int group);
    int RemoveDuplicates();
    int ApplyToSimilar(const TMenu_customizer& c);
    bool FindCustomizer(EMenuStyle style, EMenuLocation location, TMenu_customizer*& out,
                        EGraphicType type) const;
    int SelectAt(const std::set<EMenuStyle>& styles, EMenuLocation location,
                 std::vector<TMenu_customizer*>& list, EGraphicType type) const;
    int ListAt(const std::set<EMenuStyle>& styles, EMenuLocation location,
               std::vector<TMenu_customizer*>& list) const;
    int CopyCustomizationsFrom(const TMenu_Customizers& old);

    QString ClassName() const override { return QStringLiteral("TMenu_Customizers"); }

private:
    std::vector<std::vector<int>> m_groups;
};

// Customizers of a page's customizable graphics and audio; answers how many
// were appended.
int CollectCustomizers(const TMenu_Scene& page, TMenu_Customizers& list);
// The same for every page whose style is in the set (every page for an empty set).
int CollectCustomizers(const TMenu_Scenes& pages, TMenu_Customizers& list,
                       const std::set<EMenuStyle>& styles);

class TInternal_PGC : public TCollectionItem {
public:
    explicit TInternal_PGC(TCollection* collection = nullptr) : TCollectionItem(collection) {}

    uint16_t Linked_PGC_Number = 0;
    uint16_t PGC_Number = 0;
    EMenuPart Menu_Part = MNUP_NONE;
    EPGCAction Action = PGCA_JUMPTOROOT;
    uint8_t Menu_Type = 0;
    std::vector<std::pair<uint16_t, uint8_t>> cells;  // VOB number, cell number

    int AddCell(uint16_t vob, uint8_t cell);
    int GetCommandCount() const;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TInternal_PGC"); }

protected:
    void AssignTo(TPersistent& dest) const override;
};

class TInternal_PGCS : public TOwnedCollection<TInternal_PGC> {
public:
    using TOwnedCollection::TOwnedCollection;

    // The page planned for: the one set, else the page that owns the plan
    // (null: nothing is planned then).
    void SetPage(const TMenu_Scene* page) { m_page = page; }
    const TMenu_Scene* Page() const;

    // Finds or plans the PGC of a part. A part the page does not have answers
    // a PGC outside the plan, numbered with the linked number; each caller gets
    // its own such PGC so one cannot overwrite the number another holds.
    // nullptr without a page.
    TInternal_PGC* GetPGC(EMenuPart part, EPGCAction action, uint16_t& counter,
                          uint16_t linked);
    uint16_t GetPGCNumber(EMenuPart part) const;

    QString ClassName() const override { return QStringLiteral("TInternal_PGCS"); }

private:
    const TMenu_Scene* m_page = nullptr;
    TOwnedCollection<TInternal_PGC> m_spares{nullptr};
};

}  // namespace kf
