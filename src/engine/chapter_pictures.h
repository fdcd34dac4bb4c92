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

class TChapterPictures {
public:
    TChapterPictures() = default;
    TChapterPictures& operator=(TChapterPictures&& other);
    // startsUs: the chapters' start times after the title's start
    // (microseconds, any order); num/den: the encoder's time base (one
    // picture number per tick).
    // mayStart: whether a cell may start on picture number n (with pulldown,
    // only where an even number of fields is shown before it); when set, the
    // nearest picture it allows is taken. Empty: any picture.
    // stampOffset: what the sub-picture stamps and the pictures' own
    // presentation stamps add to the title's times (90 kHz ticks).
    TChapterPictures(std::vector<int64_t> startsUs, int num, int den,
                     const std::function<bool(int64_t n)>& mayStart = {}, int64_t stampOffset = 0);

    // The picture type (FFmpeg's AVPictureType) the encoder is asked to give
    // picture number n: intra where a chapter starts, forward-predicted on
    // the picture before, none (the encoder's choice) elsewhere. Numbers
    // are asked in rising order; copies of one picture each have their own.
    int TypeOf(int64_t n);
    // How far (in pictures) a chapter's picture may lie from its time.
    static constexpr int64_t kNear = 3;

    // A sub-picture shown from start to end (90 kHz stamps). A chapter never
    // starts while one is shown: a chapter's picture not yet handed to the
    // encoder that would be shown under it moves to the first picture after
    // it. Told by the side that hands the title's packets over, before the
    // pictures shown after start.
    void Shown(int64_t start, int64_t end);

    // Whether picture number n was asked to open a chapter's group.
    bool Holds(int64_t n) const;

private:
    int64_t Nearest(int64_t from, int64_t n) const;  // mayStart's nearest to n, from on
    double Stamp(int64_t n) const { return double(n) * m_pictureTicks + double(m_offset); }

    mutable std::mutex m_mutex;       // the feeding side asks, the writing side tells
    std::vector<int64_t> m_pictures;  // the chapter pictures' numbers, rising
    size_t m_next = 0;
    std::function<bool(int64_t n)> m_mayStart;
    double m_pictureTicks = 0;  // one picture in 90 kHz ticks
    int64_t m_offset = 0;
    std::vector<std::pair<int64_t, int64_t>> m_shown;  // sub-pictures not yet behind the feeding
};

}  // namespace kf
