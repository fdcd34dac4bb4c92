/*
 * Keeps a title's chapters in order of start time and steps through them while the title is
 * encoded. AddChapter, InsertChapter and SetChapterStart finish with Sort, because Find searches
 * by halving and relies on that order. For encoding, PrepareForEncoding comes first; after it
 * IsNextChapterDue is asked with a frame's time and Advance moves on, both working from the shared
 * m_current_index. Moving a chapter can take its menu picture along, so the code chooses between
 * Setstart_pts, which does that, and Setstart_pts_field, which moves the chapter alone.
 */
#include "model/chapters.h"

#include <algorithm>
#include <vector>

#include "model/menu_templates.h"
#include "platform/property_table.h"

namespace kf {

namespace {

// a + b clamped to the 64-bit range, so far-off times cannot wrap around.
int64_t SaturatedAdd(int64_t a, int64_t b)
{
    int64_t r;
    // A sum can overflow only when both operands have the same sign, so the sign of b tells which
    // end of the range was passed.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tchapter
// ---------------------------------------------------------------------------

Tchapter::Tchapter(TCollection* collection) : TChapter_customizer(collection)
{
    Setcust_action(SNAPACTION_REPLACE);
    SetLocation(ML_PLAY_CHAPTER);
    Setmenu_style(MNUS_CHAPTER);
    Setparam(Index() + 1);
    Setgfx_type(GT_VIDEO);
    Setoriginal_type(GT_VIDEO);
    Setsrc_stream_index(-1);
    if (auto* list = dynamic_cast<TChapter_collection*>(collection);
        list && !list->chapter_name_format.isEmpty())
        SetText_label(list->chapter_name_format);
}

void Tchapter::Setstart_pts(int64_t pts)
{
    // The comparison must run before m_start_pts changes. With chapter and picture both at 5 s, a
    // move to 8 s takes the picture to 8 s; a picture set to 6 s stays there.
    if (src_start_pts() == m_start_pts)
        SetSrc_start_pts(pts);
    m_start_pts = pts;
}

int64_t Tchapter::GetEffectivePts() const
{
    return actual_pts != kChapterNoPts ? actual_pts : m_start_pts;
}

QString Tchapter::GetLabelText() const
{
    QString s = text_label();
    // The short mark does not occur inside the long one, so replacing it first leaves the long one
    // whole for the next step.
    s.replace(QStringLiteral("<c>"), QString::number(Index() + 1), Qt::CaseSensitive);
    if (const TChapter_collection* list = Chapters())
        s.replace(QStringLiteral("<cc>"), QString::number(list->Count()), Qt::CaseSensitive);
    return s;
}

TChapter_collection* Tchapter::Chapters() const
{
    return dynamic_cast<TChapter_collection*>(Collection());
}

void Tchapter::AssignTo(TPersistent& dest) const
{
    TChapter_customizer::AssignTo(dest);
    auto* d = dynamic_cast<Tchapter*>(&dest);
    if (!d || d == this)
        return;
    d->number = number;
    // Writes the field instead of calling the setter, which could move the destination's picture
    // as well.
    d->m_start_pts = m_start_pts;
    d->actual_pts = actual_pts;
}

const PropertyTable& Tchapter::Table()
{
    using T = Tchapter;
    // number and actual_pts are not added here, because PrepareForEncoding sets both afresh for a
    // run.
    static const PropertyTable table =
        PropertyTableBuilder<T>(TChapter_customizer::Table())
            // Loading sets the field alone: the stored picture start is already
            // where it belongs, and the setter would drag a picture at 0 along.
            .Value("start_pts", &T::start_pts, &T::Setstart_pts_field)
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// TChapter_collection
// ---------------------------------------------------------------------------

TChapter_collection::TChapter_collection(TPersistent* owner) : TMenu_Customizers(owner) {}

void TChapter_collection::Setmax_chapters(int32_t v)
{
    m_max_chapters = v;
    // A negative limit is no limit: it must not wipe the list.
    if (v > 0)
        while (Count() > v)
            Delete(Count() - 1);
}

bool TChapter_collection::IsFull() const
{
    // Zero, the value a new list starts with, counts as no limit too.
    return m_max_chapters > 0 && Count() >= m_max_chapters;
}

Tchapter* TChapter_collection::GetCurrentChapter() const
{
    // Covers the -1 of a list not yet prepared, and an index left past the end when
    // Setmax_chapters or CutRange removed chapters, as neither adjusts m_current_index.
    if (m_current_index < 0 || m_current_index >= Count())
        return nullptr;
    return GetItem(m_current_index);
}

Tchapter* TChapter_collection::AddChapter(int64_t pts)
{
    if (IsFull() || pts <= 0)
        return nullptr;
    auto* c = static_cast<Tchapter*>(Add());
    c->Setstart_pts(pts);
    Sort();
    return c;
}

Tchapter* TChapter_collection::InsertChapter(int64_t pts)
{
    Tchapter* found = nullptr;
    // Needs a sorted list. On a full list the chapter handed back may start at another time than
    // pts, so a caller that cares must compare start_pts. Unlike AddChapter, this call also takes
    // a pts of 0.
    const bool exact = Find(pts, found);
    if (IsFull() || exact)
        return found;
    auto* c = static_cast<Tchapter*>(Add());
    c->Setstart_pts(pts);
    Sort();
    return c;
}

bool TChapter_collection::AddEvery(int32_t count, int64_t period)
{
    if (Count() == 0) {
        auto* first = static_cast<Tchapter*>(Add());
        first->Setstart_pts(0);
    }
    const int64_t last = GetItem(Count() - 1)->start_pts();
    for (int32_t k = 1; k <= count; ++k) {
        if (IsFull())
            return false;
        int64_t at;
        // The times are multiples of period counted from 0, and those not past the last chapter
        // are skipped. With the last chapter at 10 min, a period of 5 min and a count of 4, 5 and
        // 10 are skipped and 15 and 20 are added. They come in rising order, so no Sort follows.
        if (__builtin_mul_overflow(int64_t(k), period, &at))
            return false;  // beyond any time a title can have
        if (at > last)
            static_cast<Tchapter*>(Add())->Setstart_pts(at);
    }
    return true;
}

int TChapter_collection::SetChapterStart(int index, int64_t pts)
{
    if (index < 0 || index >= Count())
        return -1;
    Tchapter* c = GetItem(index);
    c->Setstart_pts(pts);
    Sort();
    // Sort may have moved the chapter, so the index passed in can no longer be used for it.
    return c->Index();
}

int TChapter_collection::CutRange(int64_t start, int64_t length)
{
    // An empty or unknown length (the "no value" time) cuts nothing.
    if (length <= 0)
        return 0;
    const int64_t end = SaturatedAdd(start, length);
    int removed = 0;
    // Starts at 1 so the first chapter stays even when it lies in the range. Cutting 5 s from 10 s
    // on leaves a chapter at 8 s, removes one at 12 s and moves one at 15 s to 10 s.
    for (int i = 1; i < Count();) {
        Tchapter* c = GetItem(i);
        if (c->start_pts() >= end) {
            c->Setstart_pts_field(SaturatedAdd(c->start_pts(), -length));
            ++i;
        } else if (c->start_pts() >= start) {
            // The next chapter slides into place i, so i must not advance here.
            Delete(i);
            ++removed;
        } else {
            ++i;
        }
    }
    return removed;
}

bool TChapter_collection::Find(int64_t pts, Tchapter*& chapter) const
{
    chapter = nullptr;
    if (Count() == 0)
        return false;
    int lo = 0, hi = Count() - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        Tchapter* c = GetItem(mid);
        if (c->start_pts() == pts) {
            chapter = c;
            return true;
        }
        if (c->start_pts() < pts)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    // After a miss lo is the index of the first later start, or Count() when there is none. With
    // starts 0, 10 and 20, a search for 12 ends at lo = 2; one for 30 ends at lo = 3 and is held
    // to the last chapter.
    chapter = GetItem(std::min(lo, Count() - 1));
    return false;
}

void TChapter_collection::Sort()
{
    // Works on a copy of the pointers, because SetIndex rearranges the list itself while the last
    // loop runs.
    std::vector<Tchapter*> order;
    order.reserve(Count());
    for (int i = 0; i < Count(); ++i)
        order.push_back(GetItem(i));
    std::stable_sort(order.begin(), order.end(), [](const Tchapter* a, const Tchapter* b) {
        return a->start_pts() < b->start_pts();
    });
    // Placing them front to back keeps the placed prefix in place.
    for (int i = 0; i < static_cast<int>(order.size()); ++i)
        order[i]->SetIndex(i);
}

bool TChapter_collection::ApplyTemplate(const TMenu_Template& menuTemplate)
{
    std::vector<TMenu_Graphic*> texts, videos;
    menuTemplate.pages.ListGraphics(MNUS_CHAPTER, ML_PLAY_CHAPTER, texts, GT_TEXT);
    menuTemplate.pages.ListGraphics(MNUS_CHAPTER, ML_PLAY_CHAPTER, videos, GT_VIDEO);
    bool applied = false;
    for (int i = 0; i < Count(); ++i) {
        Tchapter* c = GetItem(i);
        if (!texts.empty()) {
            // Graphics are reused in turn when there are more chapters than graphics: with three
            // texts, the fifth chapter (i = 4) takes texts[1].
            c->InitFromGraphic(*texts[i % texts.size()]);
            applied = true;
        } else {
            c->have_text = false;
        }
        c->SetLocation(ML_PLAY_CHAPTER);
        c->Setmenu_style(MNUS_CHAPTER);
        c->Setparam(i + 1);
        if (!videos.empty()) {
            c->InitFromGraphic(*videos[i % videos.size()]);
            applied = true;
        } else {
            c->have_bg = false;
        }
    }
    return applied;
}

Tchapter* TChapter_collection::PrepareForEncoding()
{
    if (Count() == 0)
        static_cast<Tchapter*>(Add())->Setstart_pts(0);
    for (int i = 0; i < Count(); ++i) {
        // Clearing actual_pts makes GetEffectivePts answer the planned start again, so times from
        // an earlier run do not linger.
        GetItem(i)->number = i + 1;
        GetItem(i)->actual_pts = kChapterNoPts;
    }
    m_current_index = 0;
    Tchapter* first = GetItem(0);
    first->Active = true;
    return first;
}

bool TChapter_collection::IsNextChapterDue(int64_t pts) const
{
    // An empty list ends here too, because an index of -1 is not below Count() - 1 = -1.
    if (m_current_index >= Count() - 1)
        return false;
    if (m_current_index < 0)
        return true;
    // Due a little early, so a frame just before the mark starts the chapter.
    return pts > SaturatedAdd(GetItem(m_current_index + 1)->start_pts(), -36000);
}

Tchapter* TChapter_collection::Advance(bool& appended, int64_t pts)
{
    appended = false;
    if (Count() == 0)
        return nullptr;
    Tchapter* current = GetCurrentChapter();
    if (current && m_current_index == Count() - 1 && Auto_add_period != kChapterNoPts &&
        !IsFull()) {
        auto* added = static_cast<Tchapter*>(Add());
        // The copy brings the current chapter's start along, so the period is added to the same
        // time: a chapter at 600 s with a period of 300 s gives one at 900 s.
        added->Assign(*current);
        // Numbered by its place, not with the copied number of the chapter
        // before it.
        added->number = added->Index() + 1;
        // The setter moves the picture (and with it the time slices) when the
        // picture started with the chapter; shift the slices only otherwise,
        // or they would move twice.
        const bool pictureFollows = added->src_start_pts() == added->start_pts();
        added->Setstart_pts(SaturatedAdd(current->start_pts(), Auto_add_period));
        if (!pictureFollows)
            added->ShiftTimeSlices(Auto_add_period);
        appended = true;
    }
    // When nothing was appended at the last chapter, the index stays there and that chapter's
    // actual_pts is set again.
    m_current_index = std::min(m_current_index + 1, Count() - 1);
    Tchapter* c = GetItem(m_current_index);
    c->actual_pts = pts;
    c->Active = true;
    return c;
}

void TChapter_collection::Assign(const TPersistent& source)
{
    const auto* other = dynamic_cast<const TChapter_collection*>(&source);
    if (!other || other == this)
        return;
    Auto_add_period = other->Auto_add_period;
    chapter_name_format = other->chapter_name_format;
    TMenu_Customizers::Assign(source);
}

const PropertyTable& TChapter_collection::Table()
{
    using T = TChapter_collection;
    // max_chapters loads through its setter, so a list already holding more chapters is trimmed at
    // that moment.
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value(
                "Auto_add_period", [](const T& o) { return o.Auto_add_period; },
                [](T& o, int64_t v) { o.Auto_add_period = v; })
            .Value(
                "chapter_name_format", [](const T& o) { return o.chapter_name_format; },
                [](T& o, const QString& v) { o.chapter_name_format = v; })
            .Value("max_chapters", &T::max_chapters, &T::Setmax_chapters)
            .Build();
    return table;
}

}  // namespace kf
