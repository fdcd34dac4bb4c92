// Overlapping text events become one sub-picture unit at every start and
// end, each holding every event shown then.
#include <gtest/gtest.h>

#include <vector>

#include "engine/shown_subtitles.h"

namespace kf {
namespace {

// An event's picture: one rectangle, its pixels the event's mark.
SubPicture Mark(int x, int y, int w, int h, uint8_t mark)
{
    SubPicture pic;
    SubPictureRect r = SubPictureRect::Blank(x, y, w, h);
    // The mark is a palette index, so it has to stay below 4; the tests use 1 to 3.
    r.nb_colors = 4;
    r.palette = {0u, 0xFFFFFFFFu, 0xFF000000u, 0x80000000u};
    std::fill(r.bitmap.begin(), r.bitmap.end(), mark);
    pic.rects.push_back(std::move(r));
    return pic;
}

// One unit as the writer received it. marks and tops run in parallel, one entry for each
// rectangle.
struct Written {
    int64_t start, end;
    std::vector<uint8_t> marks;  // of the rectangles, in order
    std::vector<int> tops;
};

struct Recorder {
    std::vector<Written> units;
    TShownSubtitles::Writer writer()
    {
        // The callback keeps a pointer to this recorder, so the recorder must outlive each Settle
        // or Finish it is handed to.
        return [this](SubPicture unit, int64_t start, int64_t end) {
            Written w{start, end, {}, {}};
            for (const SubPictureRect& r : unit.rects) {
                // Mark fills the whole bitmap with one value, so the first pixel identifies the
                // event.
                w.marks.push_back(r.bitmap.front());
                w.tops.push_back(r.y);
            }
            // Units carry display times in milliseconds, the callback gets microseconds: 1 s to 3
            // s must give 2000.
            EXPECT_EQ(unit.end_display_time - unit.start_display_time, (end - start) / 1000);
            units.push_back(w);
        };
    }
};

constexpr int64_t kS = 1000000;

TEST(ShownSubtitles, AUnitStartsAtEveryStartAndEndAndHoldsEveryEventShown)
{
    TShownSubtitles shown;
    Recorder rec;
    shown.Add(1 * kS, 4 * kS, Mark(20, 500, 100, 40, 1));   // a line at the bottom
    shown.Add(3 * kS, 6 * kS, Mark(300, 20, 100, 40, 2));   // a sign at the top
    shown.Add(18 * kS, 21 * kS, Mark(20, 20, 100, 40, 3));  // two that start together
    shown.Add(18 * kS, 21 * kS, Mark(500, 20, 100, 40, 1));
    // The edges are 1, 3, 4, 6, 18 and 21 s. Nothing is shown from 6 to 18 s, so that span gives
    // no unit and four remain.
    shown.Finish(rec.writer());
    ASSERT_EQ(rec.units.size(), 4u);
    EXPECT_EQ(rec.units[0].start, 1 * kS);
    EXPECT_EQ(rec.units[0].end, 3 * kS);
    EXPECT_EQ(rec.units[0].marks, (std::vector<uint8_t>{1}));
    EXPECT_EQ(rec.units[1].start, 3 * kS);
    EXPECT_EQ(rec.units[1].end, 4 * kS);
    EXPECT_EQ(rec.units[1].marks, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(rec.units[2].start, 4 * kS);
    EXPECT_EQ(rec.units[2].end, 6 * kS);
    EXPECT_EQ(rec.units[2].marks, (std::vector<uint8_t>{2}));
    EXPECT_EQ(rec.units[3].start, 18 * kS);
    EXPECT_EQ(rec.units[3].end, 21 * kS);
    // Rectangles follow the order of the Add calls, not the value of the mark.
    EXPECT_EQ(rec.units[3].marks, (std::vector<uint8_t>{3, 1}));
}

TEST(ShownSubtitles, WritesOnlyWhatStartsBeforeTheSettledTime)
{
    TShownSubtitles shown;
    Recorder rec;
    shown.Add(1 * kS, 4 * kS, Mark(20, 500, 100, 40, 1));
    // The settled time is exclusive: at 1 s the event starting at 1 s is held, one microsecond
    // later it is written.
    shown.Settle(1 * kS, rec.writer());
    EXPECT_TRUE(rec.units.empty()) << "an event starting with it may still come";
    shown.Settle(1 * kS + 1, rec.writer());
    ASSERT_EQ(rec.units.size(), 1u);
    EXPECT_EQ(rec.units[0].end, 4 * kS) << "its own end, as far as is known";

    // One that starts while it is shown takes over from there.
    shown.Add(2 * kS, 5 * kS, Mark(300, 20, 100, 40, 2));
    shown.Settle(3 * kS, rec.writer());
    // The first unit was already handed on with its end at 4 s and is not recorded again; the new
    // one starts at 2 s with both events.
    ASSERT_EQ(rec.units.size(), 2u);
    EXPECT_EQ(rec.units[1].start, 2 * kS);
    EXPECT_EQ(rec.units[1].marks, (std::vector<uint8_t>{1, 2}));

    // One read after a unit at its start was written comes a moment later.
    shown.Add(2 * kS, 3 * kS, Mark(500, 20, 100, 40, 3));
    shown.Finish(rec.writer());
    // Only a lower bound, because the events end at 3, 4 and 5 s and each end may start another
    // unit.
    ASSERT_GE(rec.units.size(), 3u);
    EXPECT_EQ(rec.units[2].start, 2 * kS + TShownSubtitles::kLateStart);
    EXPECT_EQ(rec.units[2].marks, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(shown.Empty());
}

TEST(ShownSubtitles, AnEventOverAnotherMovesAwayFromItsEdge)
{
    TShownSubtitles shown(QSize(720, 576));
    Recorder rec;
    shown.Add(1 * kS, 4 * kS, Mark(200, 500, 300, 40, 1));
    shown.Add(2 * kS, 4 * kS, Mark(250, 496, 200, 40, 2));  // at the bottom: up
    shown.Add(1 * kS, 4 * kS, Mark(200, 20, 300, 40, 3));
    shown.Add(2 * kS, 4 * kS, Mark(250, 30, 200, 40, 1));   // at the top: down
    shown.Finish(rec.writer());
    ASSERT_EQ(rec.units.size(), 2u);
    ASSERT_EQ(rec.units[1].tops.size(), 4u);
    EXPECT_LE(rec.units[1].tops[1] + 40, 500);
    EXPECT_GE(rec.units[1].tops[3], 60);
    EXPECT_EQ(rec.units[1].tops[1] % 2, 0) << "moves keep the fields";
}

TEST(ShownSubtitles, AUnitShorterThanAPictureIsHandedOnForTheWriterToRefuse)
{
    TShownSubtitles shown;
    Recorder rec;
    shown.Add(1 * kS, 2 * kS, Mark(20, 500, 100, 40, 1));
    // It starts 10 ms before the first ends, which cuts the time into 1 to 1.99 s, 1.99 to 2 s and
    // 2 to 3 s. The middle unit, shorter than a 40 ms PAL picture, must be neither merged nor
    // dropped here.
    shown.Add(2 * kS - 10000, 3 * kS, Mark(300, 20, 100, 40, 2));
    shown.Finish(rec.writer());
    ASSERT_EQ(rec.units.size(), 3u);
    EXPECT_EQ(rec.units[0].end, 2 * kS - 10000);
    EXPECT_EQ(rec.units[1].end - rec.units[1].start, 10000);
    EXPECT_EQ(rec.units[2].start, 2 * kS);
}

}  // namespace
}  // namespace kf
