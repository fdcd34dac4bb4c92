// The pictures the encoder is asked to open a chapter's group on: the one
// shown nearest each chapter's time, with the picture before it made a
// forward-predicted one.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

#include "engine/chapter_pictures.h"
#include "input/U_pulldown.h"

namespace kf {
namespace {

struct PicturesCase {
    const char* name;
    std::vector<int64_t> startsUs;
    int num, den;
    std::vector<int64_t> intra;  // the pictures asked to be intra, rising
    std::function<bool(int64_t n)> mayStart = {};
};

void PrintTo(const PicturesCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChapterPicturesTable : public ::testing::TestWithParam<PicturesCase> {};

TEST_P(ChapterPicturesTable, IntraOnTheNearestPictureAndForwardBeforeIt)
{
    const PicturesCase& c = GetParam();
    TChapterPictures pictures(c.startsUs, c.num, c.den, c.mayStart);
    std::vector<int64_t> intra;
    for (int64_t n = 0; n < 400; ++n) {
        const int type = pictures.TypeOf(n);
        if (type == AV_PICTURE_TYPE_I)
            intra.push_back(n);
        else if (type == AV_PICTURE_TYPE_P)
            EXPECT_EQ(pictures.TypeOf(n + 1), AV_PICTURE_TYPE_I) << "picture " << n;
        else
            EXPECT_EQ(type, AV_PICTURE_TYPE_NONE) << "picture " << n;
    }
    EXPECT_EQ(intra, c.intra);
}

const PicturesCase kPicturesCases[] = {
    // 3 s in PAL is picture 75; 4.11 s lies nearer 103 (4.12) than 102.
    {"Pal", {3'000'000, 4'110'000}, 1, 25, {75, 103}},
    // NTSC pictures last 1001/30000 s: 3.2 s is picture 95.9, so 96.
    {"Ntsc", {3'200'000, 6'400'000}, 1001, 30000, {96, 192}},
    // Any order; two chapters on one picture ask for it once.
    {"UnsortedAndShared", {6'000'000, 3'010'000, 3'000'000}, 1, 25, {75, 150}},
    // The title's own start opens a group anyway; a time that rounds to
    // picture 0 asks for nothing either.
    {"AtTheStart", {0, 10'000, 1'000'000}, 1, 25, {25}},
    // Halfway between two pictures goes to the later one.
    {"Halfway", {2'020'000}, 1, 25, {51}},
    {"NoTimeBase", {3'000'000}, 0, 25, {}},
    // Only even pictures allowed: 3 s (picture 75) lies halfway between 74
    // and 76, and goes to the later one as without a rule.
    {"HalfwayBetweenAllowedPictures",
     {3'000'000},
     1,
     25,
     {76},
     [](int64_t n) { return n % 2 == 0; }},
};

// With pulldown a chapter's picture has an even number of fields before it:
// the nearest such picture is taken (by the time its fields begin), never
// more than four fields away to NTSC (3:2), and however far the next
// repeated field is to PAL (one every twelve pictures or so).
TEST(ChapterPictures, WithPulldownOnATopFieldNearestTheTime)
{
    struct {
        double rate;
        double within;  // fields
    } const targets[] = {{30000.0 / 1001.0, 4}, {25.0, 14}};
    for (const auto& target : targets) {
        SCOPED_TRACE(target.rate);
        TPulldown pulldown(24000.0 / 1001.0, target.rate);
        const auto even = [&](int64_t n) { return (pulldown.FieldsBeforeFrame(n) & 1) == 0; };
        const auto off = [&](int64_t n, int64_t us) {
            return std::abs(double(pulldown.FieldsBeforeFrame(n)) * pulldown.FieldUs() -
                            double(us));
        };
        for (int64_t us = 1'000'000; us < 60'000'000; us += 77'777) {
            TChapterPictures pictures({us}, pulldown);
            int64_t intra = -1;
            for (int64_t n = 0; n < 2000 && intra < 0; ++n)
                if (pictures.TypeOf(n) == AV_PICTURE_TYPE_I)
                    intra = n;
            ASSERT_GE(intra, 0) << us;
            EXPECT_TRUE(even(intra)) << us;
            EXPECT_LE(off(intra, us), target.within * pulldown.FieldUs() + 1) << us;
            // No nearer picture starts on a top field.
            for (int64_t k = intra - 14; k <= intra + 14; ++k) {
                if (k != intra && even(k)) {
                    EXPECT_GE(off(k, us), off(intra, us) - 1) << us << " picture " << k;
                }
            }
        }
    }
}

// Film with stretches at video rate between, placed on fields as the title's
// timing places them: 240 pictures of three and two fields, 300 of two,
// 121 of film (an odd count of fields), 300 of two all beginning on bottom
// fields, film again. Each chapter opens the picture nearest its time on
// the fields, not the one a film rate alone would give: in film on a top
// field (within four fields), at video rate the nearest of all (within one
// field); the picture before is forward-predicted.
TEST(ChapterPictures, WithPulldownFollowTheFieldsPlaced)
{
    TPulldown pulldown(24000.0 / 1001.0, 30000.0 / 1001.0);
    const auto film = [&](int pictures) {
        for (int k = 0; k < pictures; ++k)
            pulldown.PlacedFields.Append(1, k % 2 == 0 ? 3 : 2);
    };
    const auto video = [&](int pictures) {
        for (int k = 0; k < pictures; ++k)
            pulldown.PlacedFields.Append(1, 2);
    };
    film(240);   // 600 fields, to 10.01 s
    video(300);  // to 20.02 s
    film(121);   // to field 1503 (25.08 s)
    video(300);  // to 35.09 s
    film(96);    // to 39.09 s
    struct Asked {
        int64_t us;
        bool film;
    } const asked[] = {{5'000'000, true},  {12'345'678, false}, {15'000'000, false},
                       {22'000'000, true}, {27'000'000, false}, {33'333'333, false},
                       {37'000'000, true}};
    std::vector<int64_t> starts;
    for (const Asked& a : asked)
        starts.push_back(a.us);
    TChapterPictures pictures(starts, pulldown, 3003);
    std::vector<int64_t> intra;
    int previous = AV_PICTURE_TYPE_NONE;
    for (int64_t n = 0; n < pulldown.PlacedFields.Count(); ++n) {
        const int type = pictures.TypeOf(n);
        if (type == AV_PICTURE_TYPE_I) {
            intra.push_back(n);
            EXPECT_EQ(previous, AV_PICTURE_TYPE_P) << "before picture " << n;
        }
        previous = type;
    }
    ASSERT_EQ(intra.size(), std::size(asked));
    for (size_t k = 0; k < intra.size(); ++k) {
        SCOPED_TRACE(asked[k].us);
        const int64_t field = pulldown.FieldsBeforeFrame(intra[k]);
        const double off = std::abs(double(field) * pulldown.FieldUs() - double(asked[k].us));
        EXPECT_LE(off, (asked[k].film ? 4 : 1) * pulldown.FieldUs());
        if (asked[k].film) {
            EXPECT_EQ(field % 2, 0);
        }
        EXPECT_EQ(pictures.ChaptersAt(intra[k]), std::vector<int64_t>{asked[k].us});
    }
}

INSTANTIATE_TEST_SUITE_P(Encoder, ChapterPicturesTable, ::testing::ValuesIn(kPicturesCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kf

namespace kf {
namespace {

// The first picture a chapter's picture is asked on, feeding 0..399 after
// the sub-pictures (90 kHz stamps, one PAL frame ahead as the title counts)
// were told.
int64_t IntraAfterShown(const std::vector<std::pair<double, double>>& shownSeconds)
{
    TChapterPictures pictures({3'000'000}, 1, 25, {}, 3600);
    for (const auto& [from, to] : shownSeconds)
        pictures.Shown(int64_t(from * 90000) + 3600, int64_t(to * 90000) + 3600);
    for (int64_t n = 0; n < 400; ++n)
        if (pictures.TypeOf(n) == AV_PICTURE_TYPE_I)
            return n;
    return -1;
}

// A chapter never starts under a shown sub-picture: its picture moves to the
// first one shown after it; sub-pictures elsewhere leave it where it was.
TEST(ChapterPictures, UnderASubPictureOnTheFirstPictureAfterIt)
{
    EXPECT_EQ(IntraAfterShown({}), 75);
    EXPECT_EQ(IntraAfterShown({{2.5, 3.5}}), 88);               // 3.52 s
    EXPECT_EQ(IntraAfterShown({{2.5, 3.0}}), 75);               // over as it starts
    EXPECT_EQ(IntraAfterShown({{1.0, 2.0}, {3.02, 4.0}}), 75);  // after it
    EXPECT_EQ(IntraAfterShown({{2.5, 3.5}, {3.5, 4.0}}), 100);  // one after the other
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

// A sub-picture told only once its chapter's picture was handed over (the
// side that types the pictures learns of sub-pictures in the stream's
// order, which may bring one late): the chapter is asked for again on the
// first picture after it, and the move names the chapter's time and the
// sub-picture's end; a chapter moved onto another's picture asks for it once.
TEST(ChapterPictures, ToldLateAsksAgainAfterTheSubPicture)
{
    constexpr int64_t kOffset = 3600;  // one PAL frame, as the title stamps
    const auto stamp = [](double seconds) { return int64_t(seconds * 90000) + kOffset; };
    TChapterPictures pictures({3'000'000, 3'520'000, 6'000'000}, 1, 25, {}, kOffset);
    std::vector<int64_t> intra;
    for (int64_t n = 0; n <= 75; ++n)
        if (pictures.TypeOf(n) == AV_PICTURE_TYPE_I)
            intra.push_back(n);
    EXPECT_EQ(intra, std::vector<int64_t>{75});
    EXPECT_TRUE(pictures.TakeMoves().empty());
    pictures.Shown(stamp(2.9), stamp(3.5));  // over picture 75 (3.0 s)
    for (int64_t n = 76; n < 400; ++n)
        if (pictures.TypeOf(n) == AV_PICTURE_TYPE_I)
            intra.push_back(n);
    EXPECT_EQ(intra, (std::vector<int64_t>{75, 88, 150}));
    // What a picture was typed for stays; the chapter it was typed for is
    // asked for again on the other.
    EXPECT_EQ(pictures.ChaptersAt(75), std::vector<int64_t>{3'000'000});
    EXPECT_EQ(pictures.ChaptersAt(88), (std::vector<int64_t>{3'000'000, 3'520'000}));
    EXPECT_TRUE(pictures.ChaptersAt(87).empty());
    // The move was made with pictures 0 to 75 typed: it is not taken before.
    EXPECT_TRUE(pictures.TakeMoves(75).empty());
    const std::vector<TChapterMove> moves = pictures.TakeMoves(76);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].asked_us, 3'000'000);
    EXPECT_EQ(moves[0].picture, 88);
    EXPECT_EQ(moves[0].shown_until, stamp(3.5));
    EXPECT_EQ(moves[0].typed, 76);
    EXPECT_TRUE(pictures.TakeMoves().empty());
}

// Told in time, a move is named as well, and two chapters the sub-picture
// brings onto one picture ask for it once.
TEST(ChapterPictures, MovesAreNamedAndMergeOnOnePicture)
{
    constexpr int64_t kOffset = 3600;
    TChapterPictures pictures({3'000'000, 3'200'000}, 1, 25, {}, kOffset);
    pictures.Shown(int64_t(2.5 * 90000) + kOffset, int64_t(3.5 * 90000) + kOffset);
    std::vector<int64_t> intra;
    for (int64_t n = 0; n < 400; ++n)
        if (pictures.TypeOf(n) == AV_PICTURE_TYPE_I)
            intra.push_back(n);
    EXPECT_EQ(intra, std::vector<int64_t>{88});
    EXPECT_EQ(pictures.ChaptersAt(88), (std::vector<int64_t>{3'000'000, 3'200'000}));
    const std::vector<TChapterMove> moves = pictures.TakeMoves();
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].asked_us, 3'000'000);
    EXPECT_EQ(moves[1].asked_us, 3'200'000);
    EXPECT_EQ(moves[0].picture, 88);
    EXPECT_EQ(moves[1].picture, 88);
}

}  // namespace
}  // namespace kf
