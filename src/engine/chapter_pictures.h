// Where the encoder starts a chapter: the picture shown nearest the time the
// chapter was asked for opens a group of its own (an intra picture with no
// bidirectional pictures shown before it: the picture before it is made a
// forward-predicted one), so the chapter's cell starts on its scene and not
// at the next group the encoder would have begun anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kf {

class TPulldown;

// A chapter's picture moved past a shown sub-picture.
struct TChapterMove {
    int64_t asked_us = 0;     // the chapter's time, as it was asked
    int64_t picture = 0;      // the picture it now starts on (-1: the first after shown_until)
    int64_t shown_until = 0;  // the end of the sub-picture it moved past (90 kHz stamp)
    int64_t typed = 0;        // pictures typed before the move was made
};

class TChapterPictures {
public:
    TChapterPictures() = default;
    TChapterPictures& operator=(TChapterPictures&& other);
    // startsUs: the chapters' start times after the title's start
    // (microseconds, any order); num/den: the encoder's time base (one
    // picture number per tick).
    // mayStart: whether a cell may start on picture number n; when set, the
    // nearest picture it allows is taken. Empty: any picture.
    // stampOffset: what the sub-picture stamps and the pictures' own
    // presentation stamps add to the title's times (90 kHz ticks).
    TChapterPictures(std::vector<int64_t> startsUs, int num, int den,
                     const std::function<bool(int64_t n)>& mayStart = {}, int64_t stampOffset = 0);
    // With pulldown the pictures lie on fields as the title's timing places
    // them (two or three each, at film rate or at video rate as the source
    // goes): a chapter's picture is found as they are placed, the one that
    // starts on a top field (an even number of fields before it) nearest
    // the chapter's time. In a stretch at video rate, where every picture
    // shows two fields and all may begin on bottom fields, the nearest
    // picture whatever its field. The plan must place picture n + 1 (where
    // picture n ends) before n is typed; nothing past it is read, so what
    // is decided never depends on how far the placing side is ahead. The
    // plan outlives this.
    TChapterPictures(std::vector<int64_t> startsUs, const TPulldown& pulldown,
                     int64_t stampOffset = 0);

    // The picture type (FFmpeg's AVPictureType) the encoder is asked to give
    // picture number n: intra where a chapter starts, forward-predicted on
    // the picture before, none (the encoder's choice) elsewhere. Numbers
    // are asked in rising order; copies of one picture each have their own.
    int TypeOf(int64_t n);
    // How far (in pictures) a chapter's picture may lie from its time.
    static constexpr int64_t kNear = 3;
    // With pulldown to PAL a field is repeated about every twelfth picture:
    // the pictures a cell may start on can lie as far apart.
    static constexpr int64_t kMayStartWithin = 12;
    // How far ahead (pictures) the rates' even spread is followed for the
    // next picture on a top field.
    static constexpr int64_t kTopFieldLookahead = 32;

    // A sub-picture shown from start to end (90 kHz stamps). A chapter never
    // starts while one is shown: a chapter's picture not yet handed to the
    // encoder that would be shown under it moves to the first picture after
    // it; one already handed over is asked again there (the encoder side
    // then refuses the first, as the sub-picture is written before it).
    // Told by the side that types the pictures, in the order of the title's
    // packets, so that what is decided depends on the stream alone.
    void Shown(int64_t start, int64_t end);

    // Whether picture number n was asked to open a chapter's group.
    bool Holds(int64_t n) const;
    // The times of the chapters (as they were asked) picture number n was
    // typed intra for; empty for none. Fixed once n is typed, whatever is
    // told after.
    std::vector<int64_t> ChaptersAt(int64_t n) const;

    // The moves not yet taken that were made before picture number typed
    // was (all by default), in the order they were made: what the side
    // that takes them gets at a given picture does not depend on when the
    // typing side made later ones.
    std::vector<TChapterMove> TakeMoves(int64_t typed = INT64_MAX);

private:
    // A chapter whose picture with pulldown is not found yet.
    struct Pending {
        int64_t us = 0;                 // its time, as asked
        double field = 0;               // the same in fields
        int64_t not_before = INT64_MIN;  // moved past a sub-picture: its end (90 kHz stamp)
    };
    struct Entry {
        int64_t picture = 0;
        std::vector<int64_t> asked;  // the chapters' times, rising
    };
    // The entry of picture n; end() for none.
    std::vector<Entry>::const_iterator Find(int64_t n) const;
    int64_t Nearest(int64_t from, int64_t n) const;  // mayStart's nearest to n, from on
    double Stamp(int64_t n) const;
    // The first picture from `from` on shown after end (a 90 kHz stamp).
    int64_t After(int64_t end, int64_t from, int64_t near) const;
    // Entry i moved to picture (kept in order; one landing on another's
    // picture is merged into it, and so are their chapters).
    void MoveLocked(size_t i, int64_t picture, int64_t shownUntil);
    // With pulldown: the field picture n begins at (n up to one past the
    // last asked).
    int64_t FieldOf(int64_t n) const;
    // Whether the count pictures up to picture n (n + 1 placed) each show
    // two fields: longer than the rates' spread ever shows two in a row,
    // the source is at video rate there.
    bool TwoFieldsEach(int64_t n, int64_t count) const;
    // The first field of the first picture on a top field from picture
    // n + 1 on, picture n + 1 beginning at field next (the rates' spread
    // stands for the pictures not yet placed).
    int64_t NextTopField(int64_t n, int64_t next) const;
    // Whether pending chapter p takes a picture that begins on a top field,
    // at field start (stamp: its presentation stamp), the next picture on a
    // top field beginning at field next or later.
    static bool Takes(const Pending& p, int64_t start, double stamp, int64_t next);
    int TypeOnFields(int64_t n);
    void ShownOnFields(int64_t start, int64_t end);

    mutable std::mutex m_mutex;     // the typing side asks, the encoder side takes the moves
    std::vector<Entry> m_pictures;  // the chapter pictures, rising
    size_t m_next = 0;              // the first not yet behind the pictures asked
    int64_t m_asked = -1;           // the last picture number asked
    std::function<bool(int64_t n)> m_mayStart;
    const TPulldown* m_pulldown = nullptr;  // the fields' plan, with pulldown
    std::vector<Pending> m_pending;         // with pulldown, rising
    int64_t m_videoRun = 0;                 // pictures of two fields that make a video stretch
    double m_pictureTicks = 0;  // one picture in 90 kHz ticks
    int64_t m_offset = 0;
    std::vector<std::pair<int64_t, int64_t>> m_shown;  // sub-pictures not yet behind the feeding
    std::vector<TChapterMove> m_moves;
    // The pictures typed intra for chapters and the chapters' times, rising.
    std::vector<std::pair<int64_t, std::vector<int64_t>>> m_typedIntra;
};

}  // namespace kf
