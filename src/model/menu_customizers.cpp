/*
 * Keeps the changes a user makes to the texts, pictures and sounds of a menu template, and plans
 * the PGCs that play the menu pages. CollectCustomizers turns the customizable elements of a page
 * into list items, the setters of an item record a change together with its action, and the
 * ApplyCustomizer functions write an item back to an element and report through remove whether
 * that element drops out. Setting a value or label marks the item replaced as a side effect, so
 * code that copies items sets or restores the action afterwards. The PGC plan works on its own
 * from a page's durations and a counter shared by the caller.
 */
#include "model/menu_customizers.h"

#include <algorithm>
#include <memory>

#include "model/menu_templates.h"
#include "model/disc_limits.h"
#include "platform/property_table.h"
#include "text/subtitle_map32.h"
#include "text/type_setting.h"

namespace kf {

// ---------------------------------------------------------------------------
// Time slices
// ---------------------------------------------------------------------------

void TTime_Slice::AssignTo(TPersistent& dest) const
{
    // Any other destination type goes to the base class, which decides what to do with it.
    auto* d = dynamic_cast<TTime_Slice*>(&dest);
    if (!d) {
        TCollectionItem::AssignTo(dest);
        return;
    }
    d->end_pts = end_pts;
    d->start_pts = start_pts;
}

const PropertyTable& TTime_Slice::Table()
{
    using T = TTime_Slice;
    static const PropertyTable table = PropertyTableBuilder<T>()
                                           .Value("end_pts", &T::end_pts, SetField(&T::end_pts))
                                           .Range(0, kMaxStoredTime)
                                           .Value("start_pts", &T::start_pts, SetField(&T::start_pts))
                                           .Range(0, kMaxStoredTime)
                                           .Build();
    return table;
}

// Replaces the whole list. Slice i starts at i * step + offset and its end is exclusive: count 3,
// step 10, length 8 and offset 100 give 100..108, 110..118 and 120..128. A length above step makes
// neighbours overlap. A count of zero or less just empties the list.
void TTime_Slices::Build(int count, int64_t step, int64_t length, int64_t offset)
{
    Clear();
    for (int i = 0; i < count; ++i) {
        TTime_Slice* s = AddItem();
        s->start_pts = i * step + offset;
        s->end_pts = s->start_pts + length;
    }
}

// Sums the slice lengths, so gaps between slices don't count and overlapping stretches count once
// for each slice.
int64_t TTime_Slices::GetTotalDuration() const
{
    int64_t total = 0;
    for (int i = 0; i < Count(); ++i)
        total += GetItem(i)->end_pts - GetItem(i)->start_pts;
    return total;
}

// The start of the first slice by position, which is the earliest one only while the list is in
// time order. An empty list answers 0.
int64_t TTime_Slices::GetStartPts() const
{
    return Count() ? GetItem(0)->start_pts : 0;
}

// The end of the last slice by position, again relying on time order for it to be the latest.
int64_t TTime_Slices::GetEndPts() const
{
    return Count() ? GetItem(Count() - 1)->end_pts : 0;
}

// The start belongs to a slice and the end doesn't, so with 100..108 followed by 108..116 the time
// 108 is found in the second slice only.
bool TTime_Slices::ContainsPts(int64_t pts) const
{
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i)->start_pts <= pts && pts < GetItem(i)->end_pts)
            return true;
    return false;
}

void TTime_Slices::Shift(int64_t delta)
{
    if (delta == 0)
        return;
    for (int i = 0; i < Count(); ++i) {
        GetItem(i)->start_pts += delta;
        GetItem(i)->end_pts += delta;
    }
}

// Moves all slices by one distance so that the first starts at pts, which keeps lengths and gaps.
// Slices starting at 100 and 110 become 250 and 260 for pts 250. An empty list stays empty.
void TTime_Slices::ShiftTo(int64_t pts)
{
    Shift(pts - GetStartPts());
}

// Compares position by position, so the same slices in another order count as different.
bool TTime_Slices::IsEqual(const TTime_Slices& other) const
{
    if (Count() != other.Count())
        return false;
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i)->start_pts != other.GetItem(i)->start_pts ||
            GetItem(i)->end_pts != other.GetItem(i)->end_pts)
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// TMenu_customizer
// ---------------------------------------------------------------------------

TMenu_customizer::TMenu_customizer(TCollection* collection) : TMenu_Graphic(collection) {}

// Any value set here counts as a replacement, even an empty one. A caller that needs another
// action has to call Setcust_action after this, not before.
void TMenu_customizer::SetValue(const QString& v)
{
    TMenu_Graphic::SetValue(v);
    m_cust_action = SNAPACTION_REPLACE;
}

// The slices are positions in the source, so they move along with its start. Whoever builds slices
// by hand should expect a later call to shift them to the new start.
void TMenu_customizer::SetSrc_start_pts(int64_t v)
{
    TMenu_Graphic::SetSrc_start_pts(v);
    time_slices.ShiftTo(v);
}

// Adds the original type, action and menu style to the base comparison. The time slices are not
// compared here, so two items may be equal with different slices.
bool TMenu_customizer::IsEqual(const TLoadable_element& other) const
{
    const auto* o = dynamic_cast<const TMenu_customizer*>(&other);
    return o && TMenu_Graphic::IsEqual(other) && m_original_type == o->m_original_type &&
           m_cust_action == o->m_cust_action && m_menu_style == o->m_menu_style;
}

// Looks for the style by name, then for the first entry marked default, then for the first entry
// of the list. With an empty list the newly constructed entry is measured as it is. Empty text, or
// a box without a positive width and height, counts as fitting because there is nothing to
// measure.
bool TMenu_customizer::FitsBox(TTypeSettingList& styles, const QString& text,
                               const QString& styleName, int32_t width, int32_t height)
{
    if (text.isEmpty() || width <= 0 || height <= 0)
        return true;
    // A copy: the list's own entry keeps its render size. The look-up leaves
    // the list alone (FindStyle would add or mark a default entry), so a
    // check never changes what the project stores.
    TTypeSettingEntry style(nullptr);
    const TTypeSettingEntry* found = styles.FindByName(styleName);
    for (int i = 0; !found && i < styles.Count(); ++i)
        if (styles.GetItem(i)->Default_style())
            found = styles.GetItem(i);
    if (!found && styles.Count() > 0)
        found = styles.GetItem(0);
    if (found)
        style.Assign(*found);
    // The render size is 16 bits wide, so larger boxes are clamped before the cast. A width of
    // 70000 becomes 65535, where the bare cast would wrap it to 4464 and make the text seem far
    // too large.
    style.SetRenderResX(static_cast<uint16_t>(std::min<int32_t>(width, 0xFFFF)));
    style.SetRenderResY(static_cast<uint16_t>(std::min<int32_t>(height, 0xFFFF)));
    return TextFitsStyle(text, style);
}

// Stores the result for IsTextTooLarge, which doesn't measure anything itself. Run this again
// after the text, style or box changes, or the old answer stays. Items that didn't start as text
// are reset to fitting.
void TMenu_customizer::CheckTextFit(TTypeSettingList& styles)
{
    m_text_too_large = false;
    if (m_original_type != GT_TEXT)
        return;
    m_text_too_large = !FitsBox(styles, value(), Style(), Width(), Height());
}

// Tests the present type as well, so an item that no longer is text doesn't report a stale result.
bool TMenu_customizer::IsTextTooLarge() const
{
    return gfx_type() == GT_TEXT && m_text_too_large;
}

bool TMenu_customizer::TextFits(TTypeSettingList& styles, const QString& text,
                                const QString& styleName) const
{
    return FitsBox(styles, text, styleName, Width(), Height());
}

// A customizer as source brings its own action along through AssignTo. With any other source the
// item's own action is put back after the copy, and a graphic also sets the original type, read
// from the item once the copy is done.
void TMenu_customizer::Assign(const TPersistent& source)
{
    if (dynamic_cast<const TMenu_customizer*>(&source)) {
        TMenu_Graphic::Assign(source);
        return;
    }
    // A template element: copying its value is no replacement by the user.
    const Esnap_action action = m_cust_action;
    TMenu_Graphic::Assign(source);
    m_cust_action = action;
    if (dynamic_cast<const TMenu_Graphic*>(&source))
        m_original_type = gfx_type();
}

// The customizer's own fields follow the base copy, so the action and slices of the source replace
// whatever that copy left in the destination. They are written directly, without setters that
// could mark or shift something. The fit result isn't among them, so a copy needs its own
// CheckTextFit.
void TMenu_customizer::AssignTo(TPersistent& dest) const
{
    TMenu_Graphic::AssignTo(dest);
    auto* d = dynamic_cast<TMenu_customizer*>(&dest);
    if (!d || d == this)
        return;
    d->m_cust_action = m_cust_action;
    d->time_slices.Assign(time_slices);
    d->m_menu_style = m_menu_style;
    d->m_original_type = m_original_type;
    d->work = work;
}

const PropertyTable& TMenu_customizer::Table()
{
    using T = TMenu_customizer;
    static const PropertyTable table =
        PropertyTableBuilder<T>(TMenu_Graphic::Table())
            .Enum("cust_action", &T::cust_action, &T::Setcust_action, Esnap_actionNames())
            .Collection("time_slices", [](T& o) { return &o.time_slices; })
            .Enum("menu_style", &T::menu_style, &T::Setmenu_style, EMenuStyleNames())
            .Enum("original_type", &T::original_type, &T::Setoriginal_type, EGraphicTypeNames())
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// TChapter_customizer
// ---------------------------------------------------------------------------

TChapter_customizer::TChapter_customizer(TCollection* collection) : TMenu_customizer(collection)
{
}

// A chapter entry has two independent actions: this one for its label, and cust_action for its
// picture. Setting the label leaves the picture's action alone.
void TChapter_customizer::SetText_label(const QString& v)
{
    m_text_label = v;
    text_action = SNAPACTION_REPLACE;
}

bool TChapter_customizer::IsEqual(const TLoadable_element& other) const
{
    const auto* o = dynamic_cast<const TChapter_customizer*>(&other);
    return o && TMenu_customizer::IsEqual(other) && Active == o->Active &&
           text_action == o->text_action && m_text_label == o->m_text_label &&
           text_style == o->text_style;
}

// Goes by have_text instead of the graphic type, since an entry can hold a label and a picture at
// once.
bool TChapter_customizer::IsTextTooLarge() const
{
    return have_text && m_text_too_large;
}

// Measures the label against the text box taken over by InitFromGraphic, not against the entry's
// own width and height, which belong to the picture.
void TChapter_customizer::CheckTextFit(TTypeSettingList& styles)
{
    m_text_too_large = !FitsBox(styles, m_text_label, text_style, text_width, text_height);
}

bool TChapter_customizer::TextFits(TTypeSettingList& styles, const QString& text,
                                   const QString& styleName) const
{
    return FitsBox(styles, text, styleName, text_width, text_height);
}

// Fills the entry from one template graphic, and can be called for a text and a picture in turn,
// each setting its own half. Types other than text, bitmap and video are ignored.
void TChapter_customizer::InitFromGraphic(const TMenu_Graphic& g)
{
    switch (g.gfx_type()) {
    case GT_TEXT:
        have_text = true;
        // A label that is already there survives, while style and box follow the template each
        // time. Filling an empty label also sets text_action to replaced.
        if (m_text_label.isEmpty())
            SetText_label(g.value());
        text_style = g.Style();
        text_width = g.Width();
        text_height = g.Height();
        break;
    case GT_BITMAP:
    case GT_VIDEO: {
        // An entry that already shows a frame of the conversion (a
        // replacement naming no file) keeps it: a template's picture must
        // not stand in for the frame. A new entry takes the template's.
        const bool sequence = have_bg && cust_action() == SNAPACTION_REPLACE && value().isEmpty();
        // Set only after sequence has been worked out, which reads the earlier have_bg. Setting it
        // first would make a new entry with a replace action and no value look as if it already
        // showed a frame.
        have_bg = true;
        TakeEntryPicture(g, !sequence);
        Setoriginal_type(g.gfx_type());
        break;
    }
    default:
        break;
    }
}

void TChapter_customizer::AssignTo(TPersistent& dest) const
{
    // The base copy handles the picture half and the shared fields. The label is then written to
    // its field directly, so the copied text_action isn't turned into a replacement.
    TMenu_customizer::AssignTo(dest);
    auto* d = dynamic_cast<TChapter_customizer*>(&dest);
    if (!d || d == this)
        return;
    d->Active = Active;
    d->text_action = text_action;
    d->text_style = text_style;
    d->m_text_label = m_text_label;
    d->have_text = have_text;
    d->have_bg = have_bg;
    d->text_height = text_height;
    d->text_width = text_width;
}

const PropertyTable& TChapter_customizer::Table()
{
    using T = TChapter_customizer;
    static const PropertyTable table =
        PropertyTableBuilder<T>(TMenu_customizer::Table())
            .Value("Active", &T::Active, SetField(&T::Active))
            .Enum("text_action", &T::text_action, SetField(&T::text_action), Esnap_actionNames())
            .Value("text_style", &T::text_style, SetField(&T::text_style))
            .Value("text_label", &T::text_label,
                   [](T& o, const QString& v) {
                       // Reading a stored label is no new replacement.
                       const Esnap_action a = o.text_action;
                       // The action is saved and put back around the setter, so the stored
                       // text_action holds whichever of the two keys is read first.
                       o.SetText_label(v);
                       o.text_action = a;
                   })
            .Value("have_text", &T::have_text, SetField(&T::have_text))
            .Value("have_bg", &T::have_bg, SetField(&T::have_bg))
            .Value("text_height", &T::text_height, SetField(&T::text_height))
            .Range(0, kMaxPictureExtent)
            .Value("text_width", &T::text_width, SetField(&T::text_width))
            .Range(0, kMaxPictureExtent)
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// Applying customizers
// ---------------------------------------------------------------------------

namespace {

// Empties a customizable graphic and leaves a fixed one untouched. The qualified call names the
// base version of SetValue, so no override runs, such as the one in TMenu_customizer that marks an
// item replaced.
void DeleteContent(TMenu_Graphic& g)
{
    if (g.customizable()) {
        g.TLoadable_element::SetValue(QString());
        g.SetStyle(QString());
    }
}

}  // namespace

// Applies one item to a graphic. Read remove after each call, since every path sets it: it is true
// for a deletion, even of a graphic that isn't customizable and so keeps its content, and
// otherwise when the graphic ends up without a value.
void ApplyCustomizer(TMenu_Graphic& g, const TMenu_customizer& c, bool& remove)
{
    switch (c.cust_action()) {
    case SNAPACTION_DELETE:
        DeleteContent(g);
        remove = true;
        return;
    case SNAPACTION_REPLACE:
        if (g.customizable()) {
            // The value goes first and the type, stream and start after it, so these settings come
            // from the customizer whatever setting the value does to them. A customizer that names
            // no style leaves the template's in place.
            g.SetValue(c.value());
            if (!c.Style().isEmpty())
                g.SetStyle(c.Style());
            g.SetAlpha(c.Alpha());
            // The type of the new file decides (a picture may be a video).
            g.Setgfx_type(c.GetResolvedType());
            g.Setsrc_stream_index(c.src_stream_index());
            g.SetSrc_start_pts(c.src_start_pts());
            g.work = c.work;
        }
        break;
    case SNAPACTION_NOCHANGES:
        break;
    }
    // Also reached when nothing was changed, so a graphic whose template value is empty is
    // reported for removal too.
    remove = g.value().isEmpty();
}

// The type of the target graphic picks the half of the entry to use: a text follows text_action
// and the label, anything else follows cust_action and the picture. An entry with a replaced label
// and an unchanged picture therefore alters only the texts it is applied to.
void ApplyChapterCustomizer(TMenu_Graphic& g, const TChapter_customizer& c, bool& remove)
{
    if (g.gfx_type() == GT_TEXT) {
        switch (c.text_action) {
        case SNAPACTION_DELETE:
            DeleteContent(g);
            remove = true;
            return;
        case SNAPACTION_REPLACE:
            if (g.customizable()) {
                g.SetValue(c.text_label());
                if (!c.text_style.isEmpty())
                    g.SetStyle(c.text_style);
            }
            break;
        case SNAPACTION_NOCHANGES:
            break;
        }
    } else {
        switch (c.cust_action()) {
        case SNAPACTION_DELETE:
            DeleteContent(g);
            remove = true;
            return;
        case SNAPACTION_REPLACE:
            if (g.customizable()) {
                g.SetValue(c.value());
                g.SetAlpha(c.Alpha());
                g.Setgfx_type(c.gfx_type());
                g.Setsrc_stream_index(c.src_stream_index());
                g.SetSrc_start_pts(c.src_start_pts());
                g.work = c.work;
            }
            break;
        case SNAPACTION_NOCHANGES:
            break;
        }
    }
    // A replacement with an empty label or picture value sets remove as well, just like a template
    // element that was empty from the start.
    remove = g.value().isEmpty();
}

// Same rules as for graphics, but a sound has no style, alpha or type to take over. The deletion
// is reported even when the source is fixed and keeps its value.
void ApplyCustomizer(Taudio_source& a, const TMenu_customizer& c, bool& remove)
{
    switch (c.cust_action()) {
    case SNAPACTION_DELETE:
        if (a.customizable())
            a.SetValue(QString());
        remove = true;
        return;
    case SNAPACTION_REPLACE:
        if (a.customizable()) {
            a.SetValue(c.value());
            a.src_stream_index = c.src_stream_index();
            a.src_start_pts = c.src_start_pts();
            a.work = c.work;
        }
        break;
    case SNAPACTION_NOCHANGES:
        break;
    }
    remove = a.value().isEmpty();
}

// ---------------------------------------------------------------------------
// TMenu_Customizers
// ---------------------------------------------------------------------------

void TMenu_Customizers::Sort()
{
    // The order is worked out on a separate pointer list, because SetIndex rearranges the
    // collection while it is being read.
    std::vector<TMenu_customizer*> items;
    for (int i = 0; i < Count(); ++i)
        items.push_back(GetItem(i));
    std::stable_sort(items.begin(), items.end(),
                     [](const TMenu_customizer* a, const TMenu_customizer* b) {
                         if (a->original_type() != b->original_type())
                             return a->original_type() < b->original_type();
                         if (a->menu_style() != b->menu_style())
                             return a->menu_style() < b->menu_style();
                         // Compared the other way round on purpose: within one original type and
                         // style, higher type values come first. Items equal in all four keys keep
                         // their present order because the sort is stable.
                         if (a->gfx_type() != b->gfx_type())
                             return a->gfx_type() > b->gfx_type();
                         return a->Location() < b->Location();
                     });
    // Rising order matters here. Once items 0 to i - 1 are placed, item i can only come from
    // position i or later, so moving it doesn't disturb the places already settled.
    for (int i = 0; i < static_cast<int>(items.size()); ++i)
        items[i]->SetIndex(i);
}

// Groups items by original type and location, whatever their menu style. Three texts at
// ML_PAGE_TITLE form three groups of one, while three bitmaps there form one group of three. The
// groups hold list positions, which go stale as soon as items are added, deleted or sorted, so the
// getters rebuild them on each call.
void TMenu_Customizers::BuildGroups()
{
    m_groups.clear();
    auto single = [](EMenuLocation l) {
        return l == ML_PAGE_TITLE || l == ML_PAGE_BACKGROUND || l == ML_PLAY_EPISODE ||
               l == ML_PLAY_CHAPTER || l == ML_SET_AUD || l == ML_SET_STT;
    };
    // Both loops count through the enumerations by value. A type or location outside these bounds
    // gets no group, and a new enumerator has to lie between them to be seen.
    for (int t = GT_TEXT; t <= GT_AUDIO; ++t) {
        for (int l = ML_UNSPECIFIED; l <= ML_AUDIO_BULLET; ++l) {
            const bool oneEach = t == GT_TEXT && single(static_cast<EMenuLocation>(l));
            std::vector<int> group;
            for (int i = 0; i < Count(); ++i) {
                const TMenu_customizer* c = GetItem(i);
                if (c->original_type() != t || c->Location() != l)
                    continue;
                if (oneEach)
                    m_groups.push_back({i});
                else
                    group.push_back(i);
            }
            if (!group.empty())
                m_groups.push_back(std::move(group));
        }
    }
}

int TMenu_Customizers::GetGroupCount()
{
    BuildGroups();
    return static_cast<int>(m_groups.size());
}

// Answers null for a group or position out of range. The number of a group holds only until the
// list changes.
TMenu_customizer* TMenu_Customizers::GetGroupItem(int group, int i)
{
    BuildGroups();
    if (group < 0 || group >= static_cast<int>(m_groups.size()) || i < 0 ||
        i >= static_cast<int>(m_groups[group].size()))
        return nullptr;
    return GetItem(m_groups[group][i]);
}

int TMenu_Customizers::GetGroupSize(int group)
{
    BuildGroups();
    if (group < 0 || group >= static_cast<int>(m_groups.size()))
        return 0;
    return static_cast<int>(m_groups[group].size());
}

// Keeps the first of equal items and returns how many later ones went. For A, B, A, A it deletes
// position 2 twice and returns 2.
int TMenu_Customizers::RemoveDuplicates()
{
    int removed = 0;
    for (int i = 1; i < Count();) {
        bool dup = false;
        for (int j = 0; j < i && !dup; ++j)
            dup = GetItem(i)->IsEqual(*GetItem(j));
        if (dup) {
            // The next item slides into position i, so the index stays; advancing it would skip
            // that item.
            Delete(i);
            ++removed;
        } else {
            ++i;
        }
    }
    return removed;
}

// Passes the content of c on to the other items with the same location, parameter and current
// type. Menu style isn't compared, so the change reaches items of other page styles. Returns the
// number of items changed, not counting c.
int TMenu_Customizers::ApplyToSimilar(const TMenu_customizer& c)
{
    // c may be one of ours: keep what it says before the others change.
    TMenu_customizer src;
    src.Assign(c);
    int changed = 0;
    for (int i = 0; i < Count(); ++i) {
        TMenu_customizer* o = GetItem(i);
        if (o == &c || o->Location() != src.Location() || o->param() != src.param() ||
            o->gfx_type() != src.gfx_type())
            continue;
        o->Setgfx_type(src.gfx_type());
        // Also shifts the time slices of the item, so they keep their lengths but start where the
        // source starts.
        o->SetSrc_start_pts(src.src_start_pts());
        o->Setsrc_stream_index(src.src_stream_index());
        o->SetValue(src.value());
        o->SetStyle(src.Style());
        // Last: setting a value marks an item replaced.
        o->Setcust_action(src.cust_action());
        ++changed;
    }
    return changed;
}

// Matches the original type, not the present one, so an item is still found after the user put a
// video in place of a bitmap. The first match in list order wins, and out is null when there is
// none.
bool TMenu_Customizers::FindCustomizer(EMenuStyle style, EMenuLocation location,
                                       TMenu_customizer*& out, EGraphicType type) const
{
    for (int i = 0; i < Count(); ++i) {
        TMenu_customizer* c = GetItem(i);
        if (c->Location() == location && c->menu_style() == style && c->original_type() == type) {
            out = c;
            return true;
        }
    }
    out = nullptr;
    return false;
}

// Appends to list without clearing it and returns only the number added by this call. An empty set
// of styles means every style.
int TMenu_Customizers::SelectAt(const std::set<EMenuStyle>& styles, EMenuLocation location,
                                std::vector<TMenu_customizer*>& list, EGraphicType type) const
{
    int n = 0;
    for (int i = 0; i < Count(); ++i) {
        TMenu_customizer* c = GetItem(i);
        if (c->original_type() == type && c->Location() == location &&
            (styles.empty() || styles.count(c->menu_style()))) {
            list.push_back(c);
            ++n;
        }
    }
    return n;
}

// Like SelectAt, but takes items of any original type.
int TMenu_Customizers::ListAt(const std::set<EMenuStyle>& styles, EMenuLocation location,
                              std::vector<TMenu_customizer*>& list) const
{
    int n = 0;
    for (int i = 0; i < Count(); ++i) {
        TMenu_customizer* c = GetItem(i);
        if (c->Location() == location && (styles.empty() || styles.count(c->menu_style()))) {
            list.push_back(c);
            ++n;
        }
    }
    return n;
}

// Carries the user's changes from an older list to this one, matching by location, menu style,
// parameter and original type. Deletions are carried over as well as replacements. One old item
// may reach several items here, and when several old items match the same one, the last wins and
// each copy counts in the result.
int TMenu_Customizers::CopyCustomizationsFrom(const TMenu_Customizers& old)
{
    int changed = 0;
    for (int k = 0; k < old.Count(); ++k) {
        const TMenu_customizer* o = old.GetItem(k);
        if (o->cust_action() == SNAPACTION_NOCHANGES)
            continue;
        for (int i = 0; i < Count(); ++i) {
            TMenu_customizer* c = GetItem(i);
            if (c->Location() != o->Location() || c->menu_style() != o->menu_style() ||
                c->param() != o->param() || c->original_type() != o->original_type())
                continue;
            c->SetValue(o->value());
            // Texts keep the style they have in this list; other items take the old one.
            if (c->original_type() != GT_TEXT)
                c->SetStyle(o->Style());
            // Has to follow SetValue, which would otherwise turn a carried-over deletion into a
            // replacement.
            c->Setcust_action(o->cust_action());
            c->Setsrc_stream_index(o->src_stream_index());
            c->SetSrc_start_pts(o->src_start_pts());
            c->Setsrc_loop(o->src_loop());
            ++changed;
        }
    }
    return changed;
}

// ---------------------------------------------------------------------------
// Collecting customizers from a template
// ---------------------------------------------------------------------------

int CollectCustomizers(const TMenu_Scene& page, TMenu_Customizers& list)
{
    // One slice covers the whole page. With durations of 90, 300 and 30 the total is 420, and a
    // source start of 1000 gives the slice 1000..1420.
    const int64_t total = page.intro_duration + page.main_duration + page.outro_duration;
    int n = 0;
    for (int b = 0; b < page.blocks.Count(); ++b) {
        const TMenu_Block* block = page.blocks.GetItem(b);
        for (int i = 0; i < block->Gfx.Count(); ++i) {
            const TMenu_Graphic* g = block->Gfx.GetItem(i);
            const EMenuLocation l = g->Location();
            // Those are filled from titles, chapters and streams.
            if (!g->customizable() || l == ML_PLAY_EPISODE || l == ML_PLAY_CHAPTER ||
                l == ML_SET_AUD || l == ML_SET_STT)
                continue;
            TMenu_customizer* c = list.AddItem();
            // Assigning a plain graphic keeps the action of the new item and takes the graphic's
            // type as the original type, so collecting doesn't count as a change by the user.
            c->Assign(*g);
            c->time_slices.Build(1, 0, total, g->src_start_pts());
            c->Setmenu_style(page.style);
            ++n;
        }
    }
    for (int i = 0; i < page.audios.Count(); ++i) {
        const Taudio_source* a = page.audios.GetItem(i);
        if (!a->customizable())
            continue;
        TMenu_customizer* c = list.AddItem();
        c->Assign(*a);
        // Type, original type and location are set by hand, giving sounds a fixed place: GT_AUDIO
        // at ML_AUDIO_BULLET is what look-ups and groups find them under.
        c->Setgfx_type(GT_AUDIO);
        c->Setoriginal_type(GT_AUDIO);
        c->SetLocation(ML_AUDIO_BULLET);
        c->Setsrc_stream_index(a->src_stream_index);
        c->SetSrc_start_pts(a->src_start_pts);
        c->time_slices.Build(1, 0, total, a->src_start_pts);
        c->Setmenu_style(page.style);
        ++n;
    }
    return n;
}

// Adds the items of each page whose style is in the set, or of all pages when the set is empty.
// The list isn't cleared or checked for repeats.
int CollectCustomizers(const TMenu_Scenes& pages, TMenu_Customizers& list,
                       const std::set<EMenuStyle>& styles)
{
    int n = 0;
    for (int i = 0; i < pages.Count(); ++i) {
        const TMenu_Scene* page = pages.GetItem(i);
        if (styles.empty() || styles.count(page->style))
            n += CollectCustomizers(*page, list);
    }
    return n;
}

// ---------------------------------------------------------------------------
// PGC plan
// ---------------------------------------------------------------------------

int TInternal_PGC::AddCell(uint16_t vob, uint8_t cell)
{
    // Returns the new cell count, which is the 1-based number of the added cell within this PGC.
    cells.emplace_back(vob, cell);
    return static_cast<int>(cells.size());
}

// The count depends on the part and, for MNUP_NONE and MNUP_OUTRO, on the action. An intro or main
// PGC has the same number whatever its action is. The last return covers values outside the
// enumeration.
int TInternal_PGC::GetCommandCount() const
{
    switch (Menu_Part) {
    case MNUP_NONE:
        if (Action == PGCA_JUMPTOTITLE)
            return 2;
        if (Action == PGCA_LINKTITLE)
            return 6;
        return 1;
    case MNUP_INTRO:
    case MNUP_MAIN:
        return 3;
    case MNUP_OUTRO:
        return Action == PGCA_LINKTITLE ? 6 : 1;
    }
    return 1;
}

void TInternal_PGC::AssignTo(TPersistent& dest) const
{
    auto* d = dynamic_cast<TInternal_PGC*>(&dest);
    if (!d) {
        TCollectionItem::AssignTo(dest);
        return;
    }
    d->Linked_PGC_Number = Linked_PGC_Number;
    d->PGC_Number = PGC_Number;
    d->Menu_Part = Menu_Part;
    d->Action = Action;
    d->Menu_Type = Menu_Type;
    d->cells = cells;
}

const PropertyTable& TInternal_PGC::Table()
{
    using T = TInternal_PGC;
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("Linked_PGC_Number", &T::Linked_PGC_Number, SetField(&T::Linked_PGC_Number))
            .Value("PGC_Number", &T::PGC_Number, SetField(&T::PGC_Number))
            .Enum("Menu_Part", &T::Menu_Part, SetField(&T::Menu_Part), EMenuPartNames())
            .Enum("Action", &T::Action, SetField(&T::Action), EPGCActionNames())
            .Value("Menu_Type", &T::Menu_Type, SetField(&T::Menu_Type))
            .Build();
    return table;
}

// A page set explicitly goes before the owner. The result is null when neither gives a page, which
// GetPGC has to allow for.
const TMenu_Scene* TInternal_PGCS::Page() const
{
    return m_page ? m_page : dynamic_cast<const TMenu_Scene*>(Owner());
}

// Returns the PGC for a part, reusing a match before creating one. On an ordinary page intro and
// main are shared whatever the link, while outros differ by action and link. With the counter at
// 10, outros linked to 5 and 7 become PGCs 10 and 11, but two such requests for the main part both
// get PGC 10. The counter moves only when a PGC is added.
TInternal_PGC* TInternal_PGCS::GetPGC(EMenuPart part, EPGCAction action, uint16_t& counter,
                                      uint16_t linked)
{
    const TMenu_Scene* page = Page();
    // A transition page's main part plays on the way to many targets: one
    // PGC for each (action, link), or every button would reach the first one's.
    const bool perLink = part == MNUP_MAIN && page && page->style == MNUS_TRANSITION;
    for (int i = 0; i < Count(); ++i) {
        TInternal_PGC* p = GetItem(i);
        if (p->Menu_Part != part)
            continue;
        if (((part == MNUP_INTRO || part == MNUP_MAIN) && !perLink) ||
            (p->Linked_PGC_Number == linked && p->Action == action))
            return p;
    }
    // Without a page only existing PGCs can be answered, since the durations needed to create one
    // are unknown.
    if (!page)
        return nullptr;
    const bool hasIntro = page->intro_duration > 0;
    const bool hasMain = page->main_duration > 0;
    const bool hasOutro = page->outro_duration > 0;
    const bool missing = (part == MNUP_INTRO && !hasIntro) || (part == MNUP_MAIN && !hasMain) ||
                         (part == MNUP_OUTRO && !hasOutro);
    if (missing) {
        TInternal_PGC* spare = m_spares.AddItem();
        spare->PGC_Number = linked;
        return spare;
    }
    TInternal_PGC* p = AddItem();
    p->PGC_Number = counter++;
    p->Linked_PGC_Number = linked;
    p->Menu_Part = part;
    p->Action = action;
    const uint16_t vob = page->vob_number;
    const uint8_t introCell = 1;
    // Cells are numbered over the parts that have a duration. With all three they are 1, 2 and 3;
    // without an intro the main part is cell 1 and the outro cell 2.
    const uint8_t mainCell = hasIntro ? 2 : 1;
    const uint8_t outroCell = static_cast<uint8_t>(1 + (hasIntro ? 1 : 0) + (hasMain ? 1 : 0));
    switch (part) {
    case MNUP_INTRO:
        p->AddCell(vob, introCell);
        // An intro PGC plays on into the main part, whereas a main PGC holds the main cell alone
        // and so starts past the intro.
        if (hasMain)
            p->AddCell(vob, mainCell);
        break;
    case MNUP_MAIN:
        p->AddCell(vob, mainCell);
        break;
    case MNUP_OUTRO:
        p->AddCell(vob, outroCell);
        break;
    // A PGC without a menu part is planned with no cells; only its commands matter.
    case MNUP_NONE:
        break;
    }
    return p;
}

// Answers the first PGC of the part, or the first PGC of the list when the part has none. An empty
// list gives 0.
uint16_t TInternal_PGCS::GetPGCNumber(EMenuPart part) const
{
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i)->Menu_Part == part)
            return GetItem(i)->PGC_Number;
    return Count() ? GetItem(0)->PGC_Number : 0;
}

}  // namespace kf
