// Where the encoder starts a chapter: the picture shown nearest the time the
// chapter was asked for opens a group of its own (an intra picture with no
// bidirectional pictures shown before it: the picture before it is made a
// forward-predicted one), so the chapter's cell starts on its scene and not
// at the next group the encoder would have begun anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kf {

class TChapterPictures {
public:
    TChapterPictures() = default;
    // startsUs: the chapters' start times after the title's start
    // (microseconds, any order); num/den: the encoder's time base (one
    // picture number per tick).
    // mayStart: whether a cell may start on picture number n (with pulldown,
    // only where an even number of fields is shown before it); when set, the
    // nearest picture it allows is taken. Empty: any picture.
    TChapterPictures(std::vector<int64_t> startsUs, int num, int den,
                     const std::function<bool(int64_t n)>& mayStart = {});

    // The picture type (FFmpeg's AVPictureType) the encoder is asked to give
    // picture number n: intra where a chapter starts, forward-predicted on
    // the picture before, none (the encoder's choice) elsewhere. Numbers
    // are asked in rising order; copies of one picture each have their own.
    int TypeOf(int64_t n);
    // How far (in pictures) a chapter's picture may lie from its time.
    static constexpr int64_t kNear = 3;

    // Whether picture number n was asked to open a chapter's group (any
    // thread: the numbers are fixed once made).
    bool Holds(int64_t n) const;
    bool Empty() const { return m_pictures.empty(); }

private:
    std::vector<int64_t> m_pictures;  // the chapter pictures' numbers, rising
    size_t m_next = 0;
};

}  // namespace kf
