#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/ffmpeg_handles.h"
#include "input/U_pulldown.h"
#include "platform/errors.h"
#include "support/fixtures.h"

namespace kf {
namespace {

constexpr double kFilm = 24000.0 / 1001;
constexpr double kNtsc = 30000.0 / 1001;

std::string CreateError(double source, double target)
{
    try {
        TPulldown p(source, target);
    } catch (const Error& e) {
        return e.message().toStdString();
    }
    return {};
}

TEST(Pulldown, ConstructorChecksRates)
{
    struct Case {
        double Source, Target;
        int Code, TimeCodeBase, Drop;
        int64_t Duration;
    };
    const Case accepted[] = {
        {kFilm, kNtsc, 4, 30, 0x80, 3003}, {kFilm, 29.97, 4, 30, 0x80, 3003},
        {kFilm, 23.97, 1, 24, 0, 3753},    {kFilm, 23.976, 1, 24, 0, 3753},
        {24, 25, 3, 25, 0, 3600},          {25, 25, 3, 25, 0, 3600},
        {20, 29.97, 4, 30, 0x80, 3003},    {40, 50, 6, 50, 0, 1800},
        {50, 59.94, 7, 60, 0, 1501},       {kFilm, 24, 2, 24, 0, 3750},
    };
    for (const Case& c : accepted) {
        SCOPED_TRACE(testing::Message() << c.Source << " -> " << c.Target);
        TPulldown p(c.Source, c.Target);
        EXPECT_EQ(p.FrameRateCode, c.Code);
        EXPECT_EQ(p.TimeCodeBase, c.TimeCodeBase);
        EXPECT_EQ(p.DropFlag, c.Drop);
        EXPECT_EQ(p.FrameDuration, c.Duration);
        EXPECT_EQ(p.SourceDen, p.TargetDen);
        EXPECT_EQ(p.SourceNum % 2, 0);
        EXPECT_EQ(p.TargetNum % 2, 0);
        EXPECT_FALSE(p.Planned);
    }
    {
        TPulldown p(kFilm, kNtsc);
        EXPECT_EQ(p.SourceNum, 24000);
        EXPECT_EQ(p.TargetNum, 30000);
        EXPECT_EQ(p.TargetDen, 1001);
    }

    struct Refused {
        double Source, Target;
        const char* Text;
    };
    const Refused refused[] = {
        {15, 30, "Target/Source rate (30.000 / 15.000 ) must not be > 1.5."},
        {29.97, 25, "Target/Source rate (25.000 / 29.970 ) must not be < 1.0."},
        {25, 26, "Target rate (26.000 fps) is not a legal MPEG2 rate."},
        {25, 29.975, "Target rate (29.975 fps) is not a legal MPEG2 rate."},
        {25, 24.999, "Target rate (24.999 fps) is not a legal MPEG2 rate."},
        // av_d2q gives a denominator near 60001 here: the products pass 32 bits.
        {1.00001, 29.97, "Target/Source rate (29.970 / 1.000 ) must not be > 1.5."},
        {1.00001, kFilm, "Target/Source rate (23.976 / 1.000 ) must not be > 1.5."},
        {1.00001, 59.94, "Target/Source rate (59.940 / 1.000 ) must not be > 1.5."},
        {0, 25, "Target/Source rate (25.000 / 0.000 ) must not be > 1.5."},
        {std::numeric_limits<double>::quiet_NaN(), 25,
         "Target/Source rate (25.000 / NAN ) must not be > 1.5."},
    };
    for (const Refused& c : refused)
        EXPECT_EQ(CreateError(c.Source, c.Target), c.Text) << c.Source << " -> " << c.Target;
}

TEST(Pulldown, FlagPatterns)
{
    struct Case {
        double Source, Target;
        int TopFieldFirst;
        uint8_t Pattern[4];
    };
    const Case cases[] = {
        {kFilm, kNtsc, 1, {3, 0, 1, 2}}, {kFilm, kNtsc, 0, {1, 2, 3, 0}},
        {kFilm, kNtsc, 3, {3, 0, 1, 2}},  // only bit 0 counts
        {25, 25, 1, {2, 2, 2, 2}},       {25, 25, 0, {0, 0, 0, 0}},
        {kNtsc, kNtsc, 1, {2, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        TPulldown p(c.Source, c.Target);
        ASSERT_TRUE(p.ComputeFieldFlags(c.TopFieldFirst));
        EXPECT_TRUE(p.Planned);
        // The pattern holds at the start, around the end of a 15-hour table and far past it.
        for (int64_t base : {int64_t(0), int64_t(1295996), int64_t(1296000), int64_t(4) << 40})
            for (int64_t i = base; i < base + 400; ++i)
                ASSERT_EQ(p.Flags(i), c.Pattern[i % 4]) << c.Source << " -> " << c.Target << " tff "
                                                        << c.TopFieldFirst << " frame " << i;
    }
}

// Pictures placed by their own times rule over the even spread: a picture
// of three fields repeats its first, the parity follows the fields before
// it, and past the pictures placed the spread goes on from where they end.
TEST(Pulldown, PlacedFieldsRuleTheFlags)
{
    TPulldown p(kFilm, kNtsc);
    ASSERT_TRUE(p.ComputeFieldFlags(1));
    p.PlacedFields.Append(2, 5);  // 3 + 2
    p.PlacedFields.Append(1, 2);
    p.PlacedFields.Append(1, 2);
    p.PlacedFields.Append(1, 3);
    p.PlacedFields.Append(0, 2);  // no picture
    EXPECT_EQ(p.PlacedFields.Count(), 5);
    const uint8_t flags[] = {3, 0, 0, 0, 1};
    const int64_t before[] = {0, 3, 5, 7, 9, 12};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(p.Flags(i), flags[i]) << i;
        EXPECT_EQ(p.FieldsBeforeFrame(i), before[i]) << i;
    }
    EXPECT_EQ(p.FieldsBeforeFrame(5), 12);
    for (int64_t i = 5; i < 40; ++i) {
        const int64_t fields = p.FieldsBeforeFrame(i + 1) - p.FieldsBeforeFrame(i);
        EXPECT_TRUE(fields == 2 || fields == 3) << i;
        EXPECT_EQ((p.Flags(i) & 1) != 0, fields == 3) << i;
        EXPECT_EQ((p.Flags(i) & 2) != 0, p.FieldsBeforeFrame(i) % 2 == 0) << i;
    }
    // A copy keeps them.
    const TPulldown copy = p;
    EXPECT_EQ(copy.PlacedFields.Count(), 5);
    EXPECT_EQ(copy.Flags(4), 1);
}

// Field times round down from the exact field length, so a run of fields
// takes the same ticks wherever it starts, give or take one (1501.5 at 29.97),
// and whole frames are exact; counts of ten hours of fields stay exact.
TEST(Pulldown, FieldTimesFollowOneRoundingRule)
{
    struct Case {
        double Source, Target;
        int64_t Fields;
        int64_t Ticks;
    };
    const Case cases[] = {
        {kFilm, kNtsc, 0, 0},
        {kFilm, kNtsc, 1, 1501},
        {kFilm, kNtsc, 2, 3003},
        {kFilm, kNtsc, 3, 4504},
        {kFilm, kNtsc, -1, -1502},
        {kFilm, kNtsc, -2, -3003},
        {25, kNtsc, 5, 7507},
        {kFilm, 25, 3, 5400},
        {24, 25, -3, -5400},
        {kFilm, kNtsc, 2157840, 3239996760},  // ten hours
        {kFilm, kNtsc, 2157841, 3239998261},
    };
    for (const Case& c : cases) {
        TPulldown p(c.Source, c.Target);
        EXPECT_EQ(p.FieldTime(c.Fields), c.Ticks)
            << c.Source << " -> " << c.Target << ", " << c.Fields << " fields";
        EXPECT_EQ(p.FieldTime(c.Fields + 2) - p.FieldTime(c.Fields), p.FrameDuration);
    }
}

// The accumulator as a running loop, compared with the plan's answer for
// every frame up to well past 1,296,000.
TEST(Pulldown, FlagsFollowTheAccumulatorPastTheOldTableSize)
{
    const std::pair<double, double> rates[] = {
        {kFilm, kNtsc}, {23.976, 29.97}, {24, 25}, {20, 29.97}, {27.5, 29.97}, {kFilm, 25},
    };
    for (const auto& [source, target] : rates) {
        for (int tff : {0, 1}) {
            TPulldown p(source, target);
            p.ComputeFieldFlags(tff);
            const uint64_t s = uint64_t(p.SourceNum);
            const uint64_t step = uint64_t(2 * (p.TargetNum - p.SourceNum));
            uint64_t acc = s / 2;
            int parity = 0;
            int64_t repeats = 0;
            for (int64_t i = 0; i < 1300000; ++i) {
                acc += step;
                uint8_t want;
                if (acc >= s) {
                    acc -= s;
                    ++repeats;
                    if (tff) {
                        parity ^= 2;
                        want = uint8_t(parity + 1);
                    } else {
                        want = uint8_t(parity + 1);
                        parity ^= 2;
                    }
                } else {
                    want = uint8_t(tff ? parity ^ 2 : parity);
                }
                ASSERT_EQ(p.Flags(i), want)
                    << source << " -> " << target << " tff " << tff << " frame " << i;
            }
            // The share of repeated frames is 2 x (target - source) / source.
            EXPECT_NEAR(double(repeats) / 1300000, 2 * (target - source) / source, 1e-5);
        }
    }
}

// A GOP header after a given number of shown fields: sequence header, GOP
// header, picture header, picture coding extension.
std::vector<uint8_t> GopPicture(uint8_t gopLastByte)
{
    return {0,    0,    1,    0xB3, 0x0B, 0x00, 0x90, 0x31,        0xFF, 0xFF,  // 176x144, aspect
                                                                                // 3, code 1
            0,    0,    1,    0xB8, 0x00, 0x08, 0x00, gopLastByte, 0,    0,    1,
            0x00, 0x00, 0x0F, 0xFF, 0xF8,  // temporal_reference 0, I
            0,    0,    1,    0xB5, 0x8F, 0xFF, 0xF3, 0x41,        0x80};
}

struct TTimeCode {
    bool Drop;
    int Hours, Minutes;
    bool Marker;
    int Seconds, Frames, Closed, Broken;
};

// Reads the 25-bit time code and the two flags the way a decoder does.
TTimeCode ReadTimeCode(const uint8_t* b)
{
    const uint32_t v =
        (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return {bool(v >> 31),       int((v >> 26) & 31), int((v >> 20) & 63), bool((v >> 19) & 1),
            int((v >> 13) & 63), int((v >> 7) & 63),  int((v >> 6) & 1),   int((v >> 5) & 1)};
}

TEST(Pulldown, GopTimeCodes)
{
    struct Case {
        double Source, Target;
        int64_t Fields;
        bool Drop;
        int H, M, S, F;
    };
    const Case cases[] = {
        {kFilm, kNtsc, 3600, true, 0, 1, 0, 2},        // frames 0 and 1 of minute 1 are dropped
        {kFilm, kNtsc, 2 * 17982, true, 0, 10, 0, 0},  // but not of minute 10
        {kFilm, kNtsc, 2 * 17981, true, 0, 9, 59, 29},
        {kFilm, kNtsc, 2 * 1799, true, 0, 0, 59, 29},
        {24, 25, 3600, false, 0, 1, 12, 0},
        {24, 25, 3601, false, 0, 1, 12, 0},                        // half a frame is not shown yet
        {24, 25, int64_t(2) * 25 * 3600 * 25, false, 1, 0, 0, 0},  // hours wrap at 24
        {40, 50, 2 * 45, false, 0, 0, 0, 45},                      // picture counts above 31
        {50, 59.94, 2 * (60 * 60 + 59), false, 0, 1, 0, 59},
    };
    for (const Case& c : cases) {
        for (uint8_t last : {uint8_t(0x00), uint8_t(0x7F), uint8_t(0xE0)}) {
            SCOPED_TRACE(testing::Message()
                         << c.Target << " fields " << c.Fields << " last " << int(last));
            TPulldown p(c.Source, c.Target);
            p.ComputeFieldFlags(1);
            p.TotalFields = c.Fields;
            std::vector<uint8_t> buf = GopPicture(last);
            ASSERT_TRUE(p.PatchStream(buf.data(), buf.size()));
            const TTimeCode tc = ReadTimeCode(buf.data() + 14);
            EXPECT_EQ(tc.Drop, c.Drop);
            EXPECT_EQ(tc.Hours, c.H);
            EXPECT_EQ(tc.Minutes, c.M);
            EXPECT_EQ(tc.Seconds, c.S);
            EXPECT_EQ(tc.Frames, c.F);
            EXPECT_TRUE(tc.Marker);
            EXPECT_EQ(tc.Closed, (last >> 6) & 1);
            EXPECT_EQ(tc.Broken, (last >> 5) & 1);
            EXPECT_EQ(buf[17] & 0x1F, last & 0x1F);
            EXPECT_EQ(p.TcFrames, c.F);
            EXPECT_EQ(p.TcHours, c.H);
        }
    }
}

TEST(Pulldown, HeadersAreRewrittenInPlace)
{
    TPulldown p(kFilm, kNtsc);
    p.ComputeFieldFlags(1);
    std::vector<uint8_t> buf = GopPicture(0x40);
    // A sequence extension: progressive_sequence set.
    const std::vector<uint8_t> seqExt = {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
    buf.insert(buf.begin() + 10, seqExt.begin(), seqExt.end());
    buf.insert(buf.end(), {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x80});  // a second extension
    const std::vector<uint8_t> before = buf;
    ASSERT_TRUE(p.PatchStream(buf.data(), buf.size()));
    EXPECT_EQ(buf[7], 0x34);  // aspect kept, frame_rate_code 4
    EXPECT_EQ(buf[15], 0x8A & ~0x08);
    const size_t ext = 10 + seqExt.size() + 8 + 8 + 4;
    EXPECT_EQ(buf[ext + 3], (0x41 & 0x7D) | 0x80 | 0x02);  // flag 3: top field first, repeated
    EXPECT_EQ(buf[ext + 4], 0x80);
    EXPECT_EQ(p.PictureFields, 3);
    EXPECT_EQ(p.TotalFields, 3);
    EXPECT_EQ(p.FieldsBefore, 0);
    // Nothing after the first picture coding extension is touched.
    EXPECT_TRUE(std::equal(buf.begin() + ext + 5, buf.end(), before.begin() + ext + 5));

    // A start code split over two buffers is not one.
    std::vector<uint8_t> head = {0x12, 0, 0};
    std::vector<uint8_t> tail = {1, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x80};
    EXPECT_FALSE(p.PatchStream(head.data(), head.size()));
    EXPECT_FALSE(p.PatchStream(tail.data(), tail.size()));
    EXPECT_EQ(tail[5], 0x41);
    EXPECT_FALSE(p.PatchStream(nullptr, 0));
}

// ---------------------------------------------------------------------------
// End to end: ffmpeg codes 23.976 fps MPEG-2, we patch it picture by picture,
// ffprobe and ffmpeg read the result.

QString FilmFixture()
{
    return test::FfmpegFixture(
        QStringLiteral("pulldown_film_10s.m2v"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=size=176x144:rate=24000/1001"), QStringLiteral("-t"),
         QStringLiteral("10"), QStringLiteral("-c:v"), QStringLiteral("mpeg2video"),
         QStringLiteral("-g"), QStringLiteral("12"), QStringLiteral("-bf"), QStringLiteral("2"),
         QStringLiteral("-f"), QStringLiteral("mpeg2video")});
}

// Which bits a patch may change in one picture: found by our own scan of
// the original bytes.
std::vector<uint8_t> AllowedChanges(const std::vector<uint8_t>& b)
{
    std::vector<uint8_t> mask(b.size(), 0);
    for (size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] || b[i + 1] || b[i + 2] != 1)
            continue;
        const uint8_t code = b[i + 3];
        const size_t h = i + 4;
        if (code == 0xB3 && h + 3 < b.size())
            mask[h + 3] = 0x0F;
        else if (code == 0xB8 && h + 3 < b.size()) {
            mask[h] = mask[h + 1] = mask[h + 2] = 0xFF;
            mask[h + 3] = 0x80;
        } else if (code == 0xB5 && h + 4 < b.size()) {
            if ((b[h] >> 4) == 1)
                mask[h + 1] = 0x08;
            else if ((b[h] >> 4) == 8) {
                mask[h + 3] = 0x82;
                mask[h + 4] = 0x80;
                break;
            }
        }
    }
    return mask;
}

struct TProbeFrame {
    int RepeatPict = -1;
    int TopFieldFirst = -1;
    std::string TimeCode;
};

std::vector<TProbeFrame> ProbeFrames(const QString& path)
{
    const test::ToolResult r = test::RunTool(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_frames"),
         QStringLiteral("-select_streams"), QStringLiteral("v"), path});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    std::vector<TProbeFrame> frames;
    for (const QByteArray& line : r.out.split('\n')) {
        if (line == "[FRAME]")
            frames.emplace_back();
        else if (frames.empty())
            continue;
        else if (line.startsWith("repeat_pict="))
            frames.back().RepeatPict = line.mid(12).toInt();
        else if (line.startsWith("top_field_first="))
            frames.back().TopFieldFirst = line.mid(16).toInt();
        else if (line.startsWith("timecode="))  // the GOP time code side data
            frames.back().TimeCode = line.mid(9).toStdString();
    }
    return frames;
}

TEST(Pulldown, PatchedStreamReadsBackInFfprobe)
{
    const QString source = FilmFixture();
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    struct Target {
        double Rate;
        int TopFieldFirst;
        const char* FieldRate;
        int TimeCodeBase;
        char Separator;
    };
    const Target targets[] = {{kNtsc, 1, "60000/1001", 30, ';'}, {25, 0, "50/1", 25, ':'}};
    for (const Target& t : targets) {
        SCOPED_TRACE(t.FieldRate);
        TPulldown plan(kFilm, t.Rate);
        AVFormatContext* raw = nullptr;
        ASSERT_EQ(avformat_open_input(&raw, QFile::encodeName(source).constData(),
                                      av_find_input_format("mpegvideo"), nullptr),
                  0);
        AvFormatContextPtr ctx(raw);
        AvPacketPtr pkt = MakeAvPacket();
        QFile out(dir.filePath(QStringLiteral("patched_%1.m2v").arg(t.TimeCodeBase)));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));

        int pictures = 0;
        int checkedPrefixes = 0;
        std::vector<int64_t> gopStarts;  // display index of each GOP's first frame
        while (av_read_frame(ctx.get(), pkt.get()) >= 0) {
            ASSERT_EQ(av_packet_make_writable(pkt.get()), 0);
            if (!plan.Planned)
                plan.ComputeFieldFlags(t.TopFieldFirst);
            const std::vector<uint8_t> orig(pkt->data, pkt->data + pkt->size);
            const TPulldown before = plan;
            ASSERT_TRUE(plan.PatchStream(*pkt)) << "picture " << pictures;
            const std::vector<uint8_t> patched(pkt->data, pkt->data + pkt->size);
            if (plan.GopPictures == 1)
                gopStarts.push_back(plan.FrameBase);
            ASSERT_EQ(plan.PictureFields,
                      2 + (plan.Flags(plan.FrameBase + plan.TemporalReference) & 1));
            int64_t fieldsBefore = 0;
            for (int64_t j = plan.FrameBase; j < plan.FrameBase + plan.TemporalReference; ++j)
                fieldsBefore += 2 + (plan.Flags(j) & 1);
            ASSERT_EQ(plan.FieldsBefore, fieldsBefore);

            const std::vector<uint8_t> mask = AllowedChanges(orig);
            for (size_t i = 0; i < orig.size(); ++i)
                ASSERT_EQ((orig[i] ^ patched[i]) & ~mask[i], 0)
                    << "picture " << pictures << " byte " << i;

            // Every cut of the first pictures (the first carries the sequence
            // and GOP headers) is patched as far as it goes and no further;
            // each cut lies in a buffer of exactly its size.
            if (pictures < 4) {
                size_t whole = 0;  // shortest cut that reaches the picture coding extension
                for (size_t n = 0; n <= orig.size(); ++n) {
                    TPulldown p = before;
                    std::vector<uint8_t> cut(orig.begin(), orig.begin() + ptrdiff_t(n));
                    const bool done = p.PatchStream(cut.data(), cut.size());
                    if (done && !whole)
                        whole = n;
                    ASSERT_EQ(done, whole && n >= whole) << "cut " << n;
                    for (size_t i = 0; i < n; ++i)
                        ASSERT_TRUE(cut[i] == orig[i] || cut[i] == patched[i]) << "cut " << n;
                    if (done) {
                        ASSERT_TRUE(std::equal(cut.begin(), cut.end(), patched.begin())) << n;
                    }
                    ++checkedPrefixes;
                }
                ASSERT_GT(whole, 0u);
            }
            ASSERT_EQ(out.write(reinterpret_cast<const char*>(pkt->data), pkt->size), pkt->size);
            av_packet_unref(pkt.get());
            ++pictures;
        }
        out.close();
        EXPECT_GT(checkedPrefixes, 0);
        ASSERT_GT(pictures, 200);

        const std::vector<TProbeFrame> frames = ProbeFrames(out.fileName());
        ASSERT_EQ(int(frames.size()), pictures);
        std::vector<std::string> timeCodes;
        for (size_t i = 0; i < frames.size(); ++i) {
            const uint8_t flag = plan.Flags(int64_t(i));
            EXPECT_EQ(frames[i].RepeatPict, flag & 1) << "frame " << i;
            EXPECT_EQ(frames[i].TopFieldFirst, (flag >> 1) & 1) << "frame " << i;
            if (!frames[i].TimeCode.empty())
                timeCodes.push_back(frames[i].TimeCode);
        }
        // Each GOP's time code counts the frames shown before it, from ffprobe's own fields.
        std::vector<std::string> want;
        for (int64_t start : gopStarts) {
            int64_t fields = 0;
            for (int64_t i = 0; i < start; ++i)
                fields += 2 + frames[size_t(i)].RepeatPict;
            const int64_t shown = fields / 2;
            ASSERT_LT(shown, 60 * t.TimeCodeBase);  // no minute boundary in 10 s
            char text[32];
            std::snprintf(text, sizeof text, "00:00:%02d%c%02d", int(shown / t.TimeCodeBase),
                          t.Separator, int(shown % t.TimeCodeBase));
            want.push_back(text);
        }
        EXPECT_EQ(timeCodes, want);

        const test::ToolResult rate = test::RunTool(
            QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
             QStringLiteral("v"), QStringLiteral("-show_entries"),
             QStringLiteral("stream=r_frame_rate"), QStringLiteral("-of"),
             QStringLiteral("default=nw=1:nk=1"), out.fileName()});
        // Once progressive_sequence is off, FFmpeg gives the stream its field
        // rate: twice the frame rate the frame_rate_code names.
        EXPECT_EQ(rate.out.trimmed().toStdString(), t.FieldRate);

        const test::ToolResult decode =
            test::RunTool(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-v"), QStringLiteral("error"),
                           QStringLiteral("-nostdin"), QStringLiteral("-i"), out.fileName(),
                           QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
        EXPECT_TRUE(decode.ok());
        EXPECT_EQ(decode.err.toStdString(), "");
    }
}

// The share of a film frame's buffer filling the last four pictures placed
// get: all of it in film (three and two fields), four fifths at video rate
// (two fields each), all of it before four are placed.
TEST(Pulldown, RecentFieldShareFollowsThePlacedFields)
{
    TPulldown p(24000.0 / 1001.0, 30000.0 / 1001.0);
    for (int k = 0; k < 8; ++k)
        p.PlacedFields.Append(1, k % 2 == 0 ? 3 : 2);
    for (int k = 0; k < 8; ++k)
        p.PlacedFields.Append(1, 2);
    EXPECT_DOUBLE_EQ(p.RecentFieldShare(1), 1.0);
    EXPECT_DOUBLE_EQ(p.RecentFieldShare(7), 1.0);
    EXPECT_DOUBLE_EQ(p.RecentFieldShare(9), 0.9);  // two of film, two at video rate
    EXPECT_DOUBLE_EQ(p.RecentFieldShare(15), 0.8);
    EXPECT_DOUBLE_EQ(p.RecentFieldShare(16), 1.0);  // not placed
}

}  // namespace
}  // namespace kf
