// Chapters of a title: the points where DVD programs start, each also the
// entry of its chapter in the chapter menu (label, text style, picture), and
// the title's chapter list with the calls the encoder makes per frame.
#pragma once

#include <QString>
#include <cstdint>
#include <limits>

#include "model/menu_customizers.h"

namespace kf {

class TChapter_collection;
class TMenu_Template;

// The "no value" time of the media library: a chapter time not yet known.
inline constexpr int64_t kChapterNoPts = std::numeric_limits<int64_t>::min();
// Label of new chapters as the settings start: "<c>" shows the chapter's
// number, so a list nobody named still numbers its chapters.
inline constexpr const char* kDefaultChapterNameFormat = "Chapter #<c>";
// The shortest a title's last chapter may be (µs): a shorter one would be a
// picture or two for a menu button to jump to.
inline constexpr int64_t kMinLastChapterUs = 250'000;

// One chapter. It is also the chapter's entry in the chapter menu, so it
// carries the fields of a chapter-menu customizer (label, text style,
// picture and the picture's time slices).
class Tchapter : public TChapter_customizer {
public:
    explicit Tchapter(TCollection* collection = nullptr);

    // Moves the ranges of the picture's source that the menu plays.
    void ShiftTimeSlices(int64_t delta) { time_slices.Shift(delta); }

    int64_t start_pts() const { return m_start_pts; }
    // The picture follows the chapter when it started where the chapter did.
    void Setstart_pts(int64_t pts);
    // Moves the chapter alone, its picture staying where it is.
    void Setstart_pts_field(int64_t pts) { m_start_pts = pts; }

    // 1-based number given when encoding starts; -1 before.
    int32_t number = -1;
    // Time of the frame where the chapter really started; unset before.
    int64_t actual_pts = kChapterNoPts;

    int64_t GetEffectivePts() const;
    int64_t GetTimeMs() const { return GetEffectivePts() / 1000; }
    int64_t GetTimeSeconds() const { return GetEffectivePts() / 1000000; }
    int64_t GetTimeMinutes() const { return GetEffectivePts() / 60000000; }
    // text_label with "<c>" as this chapter's position (1-based) and, in a
    // list, "<cc>" as the list's chapter count.
    QString GetLabelText() const;

    TChapter_collection* Chapters() const;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("Tchapter"); }

protected:
    void AssignTo(TPersistent& dest) const override;

private:
    int64_t m_start_pts = 0;
};

class TChapter_collection : public TMenu_Customizers {
public:
    explicit TChapter_collection(TPersistent* owner = nullptr);

    // Period of automatically appended chapters; kChapterNoPts: none.
    int64_t Auto_add_period = kChapterNoPts;
    // Label of new chapters.
    QString chapter_name_format = QString::fromLatin1(kDefaultChapterNameFormat);

    int32_t max_chapters() const { return m_max_chapters; }
    // A positive limit drops chapters from the end down to the limit.
    void Setmax_chapters(int32_t v);
    bool IsFull() const;

    Tchapter* GetItem(int i) const { return ItemAs<Tchapter>(i); }
    int32_t current_index() const { return m_current_index; }
    Tchapter* GetCurrentChapter() const;

    // Adds a chapter at pts (> 0) unless the list is full; null when nothing
    // was added.
    Tchapter* AddChapter(int64_t pts);
    // The chapter at pts, added when there is none and room for it; when the
    // list is full, the chapter the search found (may be null).
    Tchapter* InsertChapter(int64_t pts);
    // count chapters every period after the last one (0 first on an empty
    // list); false when the limit stopped it.
    bool AddEvery(int32_t count, int64_t period);
    // Answers the chapter's index after sorting.
    int SetChapterStart(int index, int64_t pts);
    // Removes the chapters (but the first) starting in [start, start+length)
    // and moves later ones back by length; answers the number removed.
    int CutRange(int64_t start, int64_t length);
    // Exact hit: true with that chapter. Else false with the first chapter
    // starting later, or the last one, or null for an empty list.
    bool Find(int64_t pts, Tchapter*& chapter) const;
    // Ascending start; chapters of equal start keep their order.
    void Sort();
    // Gives the chapters their text and picture parts from the chapter pages
    // of the template; true when any graphic was applied.
    bool ApplyTemplate(const TMenu_Template& menuTemplate);

    // Encoding: numbers the chapters and makes the first current.
    Tchapter* PrepareForEncoding();
    // Whether the frame at pts starts the next chapter.
    bool IsNextChapterDue(int64_t pts) const;
    // Moves to the next chapter (appending one at the end when a period is
    // set and there is room) and marks it started at pts.
    Tchapter* Advance(bool& appended, int64_t pts);

    void Assign(const TPersistent& source) override;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TChapter_collection"); }

protected:
    TCollectionItem* CreateItem() override { return new Tchapter(this); }

private:
    int32_t m_max_chapters = 0;
    int32_t m_current_index = -1;
};

}  // namespace kf
