// Event list order and passes, and the sub-picture packets of events,
// decoded back with libavcodec's dvdsub decoder.
#include <gtest/gtest.h>

#include <QRect>
#include <QTemporaryDir>
#include <algorithm>
#include <random>
#include <string>

#include "input/subtitles/srt_reader.h"
#include "platform/errors.h"
#include "subtitle_test_util.h"
#include "support/hostile_subtitles.h"
#include "text/spu.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

using namespace kf;
using namespace kf::test;

namespace {

// Drives the frame list with stub events and the real text and VobSub events with direct calls,
// then checks what comes out as packets. A list test inserts events, calls Rewind, which also
// drops those that would not be seen, and reads packets until CurrentTime gives INT64_MAX. Stub
// events put a tag into stream_index, so the order of a pass can be read off the packets. Text
// packets are decoded again, by libavcodec or by TSPUH, and the size, place and timing of the
// picture are compared. The last test merges rectangles without a list or a packet.
struct PacketHolder {
    AVPacket* p = av_packet_alloc();
    ~PacketHolder() { av_packet_free(&p); }
};

struct SubtitleHolder {
    // Zeroed so that avsubtitle_free finds no rectangles to free when the decoder gave no picture
    // or was never reached.
    AVSubtitle sub{};
    ~SubtitleHolder() { avsubtitle_free(&sub); }
};

struct CodecDeleter {
    // avcodec_free_context wants the address of a pointer and nulls it; here that is the by-value
    // parameter, which is enough because unique_ptr is done with its own copy.
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;

// The packets carry only colour numbers, so the decoder needs the 16 colours from outside. It
// takes them as an option when it is opened, which means the palette must be complete before this
// is called: colours added later are not seen. Gives null if the decoder does not open.
CodecPtr OpenDvdSubDecoder(const TSub_Palette& palette)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
    CodecPtr ctx(avcodec_alloc_context3(codec));
    ctx->width = 720;
    ctx->height = 576;
    std::string option;
    for (int i = 0; i < 16; ++i) {
        char buf[8];
        // The top byte is masked off because the option wants six hex digits per colour; with it
        // "%06x" could print eight and be cut short by the buffer, which holds seven characters
        // and the end mark.
        snprintf(buf, sizeof buf, "%06x", palette.GetColor(i) & 0xFFFFFF);
        option += (i ? "," : "") + std::string(buf);
    }
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "palette", option.c_str(), 0);
    const int rc = avcodec_open2(ctx.get(), codec, &opts);
    // avcodec_open2 takes out the options it used and leaves the others, so the dictionary is
    // freed here whether the opening worked or not.
    av_dict_free(&opts);
    // A conditional expression does not move a local by itself, hence the std::move. On failure
    // ctx still owns the context and frees it on return.
    return rc < 0 ? nullptr : std::move(ctx);
}

// An event whose packet fails.
class ThrowingFrame : public TAbstractSubtitleFrame {
public:
    using TAbstractSubtitleFrame::TAbstractSubtitleFrame;
    int GetPacket(AVPacket*, bool, TSub_Palette*, const TAbortCheck&) override { throw Error(QStringLiteral("boom")); }
    bool GetSubtitle(SubPicture&) override { return false; }
};

// An event without a picture or data, known by its tag. It ignores the palette, so the list can be
// read with a null one.
class StubFrame : public TAbstractSubtitleFrame {
public:
    StubFrame(TAbstractSubtitleFile* owner, int64_t start, int tag)
        : TAbstractSubtitleFrame(owner), Tag(tag)
    {
        Start = start;
    }
    int GetPacket(AVPacket* p, bool, TSub_Palette*, const TAbortCheck&) override
    {
        p->stream_index = Tag;
        // ReadPacket hands this value on to its caller, which FailingEventIsPassed relies on.
        return 1;
    }
    bool GetSubtitle(SubPicture&) override { return false; }
    int Tag;
};

// Reads one whole pass and gives the tags in the order the packets came. It starts with Rewind, so
// events that are replaced unseen are gone from the result. One packet serves for the whole loop,
// as the stubs attach no data that would have to be released in between.
std::vector<int> PassTags(TSubtitleFrameList& list)
{
    std::vector<int> tags;
    list.Rewind();
    PacketHolder pkt;
    while (list.CurrentTime() != INT64_MAX) {
        list.ReadPacket(pkt.p, true, nullptr);
        tags.push_back(pkt.p->stream_index);
    }
    return tags;
}

// Makes a text event with times in milliseconds. Its lines are filled in directly and Decoded is
// set, since there is no subtitle file behind it from which the text could be read.
std::unique_ptr<TTextSubtitleFrame> TextFrame(TAbstractSubtitleFile* owner, int64_t start, int64_t duration,
                                              QStringList lines)
{
    auto f = std::make_unique<TTextSubtitleFrame>(owner);
    f->Start = start;
    f->Duration = duration;
    f->Lines = std::move(lines);
    f->Decoded = true;
    return f;
}

}  // namespace

TEST(SubtitleFrameList, OrderAndPasses)
{
    TSrtSubtitleFile first(nullptr, nullptr), second(nullptr, nullptr);
    // The place in the queue decides whose events are read first in a pass. It has no say in the
    // order of the list itself, where the second file's event at 100 stands ahead of the first
    // file's at 200.
    first.Queue_Pos = 0;
    second.Queue_Pos = 1;

    TSubtitleFrameList empty;
    empty.Rewind();
    EXPECT_EQ(empty.Current(), nullptr);
    EXPECT_EQ(empty.CurrentTime(), INT64_MAX);
    PacketHolder pkt;
    // Reading with no current event is an error of the caller, not a quiet end: CurrentTime has to
    // be compared with INT64_MAX first. The same holds after the last event of a pass, as checked
    // further down.
    EXPECT_THROW(empty.ReadPacket(pkt.p, true, nullptr), EAssertionFailed);
    // A null event is passed over and adds no entry.
    empty.InsertSorted(nullptr);
    EXPECT_EQ(empty.Count(), 0);

    TSubtitleFrameList list;
    list.InsertSorted(std::make_unique<StubFrame>(&second, 100, 5));
    list.InsertSorted(std::make_unique<StubFrame>(&first, 500, 2));
    list.InsertSorted(std::make_unique<StubFrame>(&first, 200, 1));
    // The starts went in as 100, 500, 200 and now stand as 100, 200, 500, so the event at 200 has
    // index 1.
    EXPECT_EQ(list.Item(1)->Start, 200);
    // Equal starts: the newcomer goes first, whether the others are in place
    // already or were added with it. (Another stream: one stream keeps only
    // the later of two events that start together.)
    auto other = std::make_unique<StubFrame>(&first, 500, 3);
    other->StreamNumber = 1;
    list.InsertSorted(std::move(other));
    EXPECT_EQ(static_cast<StubFrame*>(list.Item(2))->Tag, 3);
    int index = -1;
    // On a hit the index is that of the first event with this start: the list holds 100, 200, 500,
    // 500, so 500 gives 2. On a miss it is the place where such an event would go, 4 for 501,
    // which is the count, and 0 for a time before all others.
    EXPECT_TRUE(list.FindTime(500, index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(list.FindTime(501, index));
    EXPECT_EQ(index, 4);
    EXPECT_FALSE(list.FindTime(0, index));
    EXPECT_EQ(index, 0);

    // The second file's event comes after all of the first's; equal keys keep
    // their order.
    EXPECT_EQ(PassTags(list), (std::vector<int>{1, 3, 2, 5}));
    EXPECT_EQ(list.CurrentTime(), INT64_MAX);
    EXPECT_THROW(list.ReadPacket(pkt.p, true, nullptr), EAssertionFailed);
    list.Rewind();
    // Starts are kept in milliseconds but CurrentTime counts microseconds, so the event at 200
    // gives 200000. It is current again because Rewind goes back to the first event of the pass,
    // not the earliest of the list.
    EXPECT_EQ(list.CurrentTime(), 200000);
}

// A sub-picture replaces the one its stream shows, a player shows one a
// frame: of the events of a file and stream starting within 40 ms of the
// first of them, only the last is seen; the others go.
TEST(SubtitleFrameList, EventsReplacedUnseenAreDropped)
{
    TSrtSubtitleFile file(nullptr, nullptr), other(nullptr, nullptr);
    struct Event {
        TAbstractSubtitleFile* owner;
        int64_t start;
        int stream;
        int tag;
    } events[] = {
        {&file, 0, 0, 1},     // replaced at 10
        {&file, 10, 0, 2},    // replaced at 39
        {&file, 39, 0, 3},    // the last of the 40 ms from 0
        {&file, 100, 0, 4},   // replaced at 139
        {&file, 139, 0, 5},   // the last of the 40 ms from 100
        {&file, 179, 0, 6},   // 40 ms from 139, but 79 from 100: a slot of its own
        {&file, 10, 1, 7},    // another stream
        {&other, 20, 0, 8},   // another file
    };
    TSubtitleFrameList list;
    // The last two rows start earlier than the ones before them, so the list has to sort them in
    // between the first file's events and still keep the streams and files apart when it looks for
    // replaced ones.
    for (const Event& e : events) {
        auto f = std::make_unique<StubFrame>(e.owner, e.start, e.tag);
        f->StreamNumber = uint8_t(e.stream);
        list.InsertSorted(std::move(f));
    }
    std::vector<int> tags = PassTags(list);
    // Neither file was given a place in the queue, so only the set of surviving tags is compared,
    // not the order of the pass.
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<int>{3, 5, 6, 7, 8}));
    // Three events of this file were dropped, tags 1, 2 and 4, yet they are reported together as
    // one issue. The other file lost none and has no issue.
    EXPECT_EQ(file.IssueCount, 1) << "one warning for the file";
    EXPECT_EQ(other.IssueCount, 0);
}

// 20,000 events in 3 seconds, read by the SubRip reader: text events that
// start together are shown together, but no more than a few per 40 ms are
// kept, so that is all the conversion renders.
TEST(SubtitleFrameList, PiledUpEventsCostAFewPicturesEach40Ms)
{
    // The loop at the end renders real text, which needs the tags registered.
    EnsureSubtitleTags();
    QTemporaryDir dir;
    const QString path = WriteFixture(dir.path(), QStringLiteral("overlap.srt"), OverlappingSrt(20000));
    auto streams = MappedStreams();
    TSubtitleFrameList list;
    auto file = CreateSubtitleFile(path, {}, streams.get(), &list);
    ASSERT_TRUE(file);
    // Reading the file keeps all the events; the thinning out happens in the Rewind that follows,
    // so the count has to be taken before it.
    EXPECT_EQ(list.Count(), 20000);
    list.Rewind();
    // With slots of 40 ms there are 3000 / 40 = 75 in three seconds. A slot begins at the first
    // event not covered by the one before, not at a multiple of 40, so one slot more or less is
    // allowed: 74 to 76 times the number of events kept together.
    EXPECT_GE(list.Count(), (3000 / int(kMinSubtitleShowMs) - 1) * kMaxTextEventsTogether);
    EXPECT_LE(list.Count(), (3000 / int(kMinSubtitleShowMs) + 1) * kMaxTextEventsTogether);
    EXPECT_EQ(file->IssueCount, 1);
    // The last 40 ms have their events too.
    EXPECT_GE(list.Item(list.Count() - 1)->Start, 3000 - kMinSubtitleShowMs);
    TSub_Palette palette;
    PacketHolder pkt;
    // Each event kept must still give a packet with data. The palette is shared by the whole pass,
    // as the pictures add their colours to it.
    while (list.CurrentTime() != INT64_MAX)
        EXPECT_GT(list.ReadPacket(pkt.p, true, &palette), 0);
}

// The shape of a file that once took minutes to read: events piled onto three
// seconds in an order other than their starts (each one was inserted in
// place, moving all after it). In any order the same slots of 40 ms keep the
// same events; a file of one moment keeps the events of one slot.
TEST(SubtitleFrameList, PiledUpEventsInAnyOrderKeepTheSameSlots)
{
    EnsureSubtitleTags();
    constexpr int kEvents = 6000;
    const QByteArray written = OverlappingSrt(kEvents);
    std::vector<QByteArray> blocks;
    // Cuts the text into one block per event. The blank line stays with the block it ends, hence
    // the + 2, so blocks joined in another order are still separated. If no blank line follows,
    // the rest of the text is the last block.
    for (qsizetype from = 0; from < written.size();) {
        const qsizetype end = written.indexOf("\n\n", from);
        const qsizetype next = end < 0 ? written.size() : end + 2;
        blocks.push_back(written.mid(from, next - from));
        from = next;
    }
    // If the cutting went wrong, the reordered texts would hold other events than the written one
    // and the comparison would mean nothing.
    ASSERT_EQ(int(blocks.size()), kEvents);
    auto joined = [](const std::vector<QByteArray>& parts) {
        QByteArray out;
        for (const QByteArray& p : parts)
            out += p;
        return out;
    };
    std::vector<QByteArray> reversed(blocks.rbegin(), blocks.rend());
    std::vector<QByteArray> shuffled = blocks;
    // The fixed seed gives the same order on each run with the same library, so a failure can be
    // repeated.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    const struct {
        const char* shape;
        QByteArray text;
        bool oneMoment;
    } rows[] = {
        {"as written", written, false},
        {"reversed", joined(reversed), false},
        {"shuffled", joined(shuffled), false},
        {"all at one moment", OverlappingSrt(kEvents, 0), true},
    };
    QTemporaryDir dir;
    // Filled by the first row and compared with by the later ones, so the row "as written" has to
    // stay at the top of the table.
    std::vector<int64_t> keptWritten;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shape);
        const QString path = WriteFixture(dir.path(), QString::fromLatin1(row.shape) + ".srt", row.text);
        auto streams = MappedStreams();
        TSubtitleFrameList list;
        auto file = CreateSubtitleFile(path, {}, streams.get(), &list);
        ASSERT_TRUE(file);
        // No event may be lost while reading, whatever the order; dropping is left to Rewind.
        EXPECT_EQ(list.Count(), kEvents);
        list.Rewind();
        std::vector<int64_t> kept;
        for (int i = 0; i < list.Count(); ++i)
            kept.push_back(list.Item(i)->Start);
        EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
        EXPECT_EQ(file->IssueCount, 1) << "one line for the events dropped";
        if (keptWritten.empty()) {
            keptWritten = kept;
            EXPECT_GE(kept.size(), size_t(3000 / kMinSubtitleShowMs - 1) * kMaxTextEventsTogether);
            EXPECT_LE(kept.size(), size_t(3000 / kMinSubtitleShowMs + 1) * kMaxTextEventsTogether);
        } else if (!row.oneMoment) {
            EXPECT_EQ(kept, keptWritten);
        } else {
            // All events share one start and so one slot, of which the allowed number stays, each
            // starting at 0. The parentheses matter: in braces the two values would become a list
            // of two elements.
            EXPECT_EQ(kept, std::vector<int64_t>(kMaxTextEventsTogether, 0));
        }
    }
}

// The layout stops at the job's gate; the list passes the abort on as it is.
TEST(SubtitleFrameList, AbortStopsTheRender)
{
    EnsureSubtitleTags();
    TSrtSubtitleFile file(nullptr, nullptr);
    TSubtitleFrameList list;
    list.InsertSorted(TextFrame(&file, 1000, 2000, {"some words"}));
    list.Rewind();
    PacketHolder pkt;
    TSub_Palette palette;
    int asked = 0;
    // The check says yes the first time it is asked. A count of exactly 1 shows both that the
    // layout asks at all and that nothing goes on asking after the yes. The exception must arrive
    // as EAborted, not wrapped in an error with the event's time, so that callers can tell a stop
    // from a failure.
    EXPECT_THROW(list.ReadPacket(pkt.p, true, &palette, [&] { return ++asked > 0; }), EAborted);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(list.CurrentTime(), INT64_MAX) << "the list moved on";
}

TEST(SubtitleFrameList, FailingEventIsPassed)
{
    TSrtSubtitleFile file(nullptr, nullptr);
    TSubtitleFrameList list;
    list.InsertSorted(std::make_unique<StubFrame>(&file, 1000, 1));
    auto failing = std::make_unique<ThrowingFrame>(&file);
    // Has to be set before the event goes into the list, since the start decides its place. The
    // 61234 ms are 1 minute, 1 second and 234 ms, the "0:01:01,234" looked for in the message
    // below.
    failing->Start = 61234;
    list.InsertSorted(std::move(failing));
    list.InsertSorted(std::make_unique<StubFrame>(&file, 90000, 3));
    list.Rewind();
    PacketHolder pkt;
    EXPECT_EQ(list.ReadPacket(pkt.p, true, nullptr), 1);
    try {
        list.ReadPacket(pkt.p, true, nullptr);
        // Reached only if the call returned, which would otherwise let the test pass without
        // looking at the message.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("boom")));
        EXPECT_TRUE(e.message().contains(QStringLiteral("0:01:01,234"))) << e.message().toStdString();
    }
    // The list moved on.
    EXPECT_EQ(list.CurrentTime(), 90000000);
    EXPECT_EQ(list.ReadPacket(pkt.p, true, nullptr), 1);
}

// Works in two rounds. The first renders all the events and keeps their bytes, the second decodes
// them. They cannot be one loop, because rendering adds colours to the palette and the decoder
// gets its palette once, when it is opened.
TEST(SubtitlePackets, TextEventsDecodeWithLibavcodec)
{
    EnsureSubtitleTags();
    TSrtSubtitleFile file(nullptr, nullptr);
    TSub_Palette palette;
    struct Case {
        QStringList lines;
        int64_t start, duration;
        bool pal;
    } cases[] = {
        {{"Hello"}, 1000, 2000, true},
        {{"<i>Two</i>", "lines of text"}, 5000, 1234, true},
        {{"NTSC timing"}, 123456, 4000, false},
    };
    struct Out {
        // A copy, as the packet is freed at the end of its turn of the loop.
        std::vector<uint8_t> bytes;
        Case c;
    };
    std::vector<Out> outs;
    for (const Case& c : cases) {
        auto f = TextFrame(&file, c.start, c.duration, c.lines);
        f->StreamNumber = 2;
        PacketHolder pkt;
        const int size = f->GetPacket(pkt.p, c.pal, &palette, {});
        ASSERT_GT(size, 0);
        ASSERT_EQ(pkt.p->size, size);
        ASSERT_TRUE(pkt.p->buf);
        // Packet times count 90 to the millisecond, so a start of 1000 gives 90000 and a duration
        // of 1234 gives 111060.
        EXPECT_EQ(pkt.p->pts, c.start * 90);
        EXPECT_EQ(pkt.p->dts, c.start * 90);
        EXPECT_EQ(pkt.p->duration, c.duration * 90);
        EXPECT_EQ(pkt.p->stream_index, 2);
        EXPECT_TRUE(pkt.p->flags & AV_PKT_FLAG_KEY);
        outs.push_back({std::vector<uint8_t>(pkt.p->data, pkt.p->data + size), c});
    }
    // GetPacket counts on the file that owns the event, without a list being involved.
    EXPECT_EQ(file.PacketsDelivered, 3);
    // The palette gained the picture's colours.
    EXPECT_GE(palette.color_used(), 2);

    CodecPtr dec = OpenDvdSubDecoder(palette);
    ASSERT_TRUE(dec);
    for (const Out& o : outs) {
        SCOPED_TRACE(o.c.lines.join('|').toStdString());
        PacketHolder pkt;
        // av_new_packet adds the zeroed padding that libavcodec's decoders need behind the data;
        // the plain vector has none.
        ASSERT_EQ(av_new_packet(pkt.p, int(o.bytes.size())), 0);
        std::copy(o.bytes.begin(), o.bytes.end(), pkt.p->data);
        SubtitleHolder out;
        int got = 0;
        ASSERT_GE(avcodec_decode_subtitle2(dec.get(), &out.sub, &got, pkt.p), 0);
        ASSERT_TRUE(got);
        ASSERT_EQ(out.sub.num_rects, 1u);
        const AVSubtitleRect* r = out.sub.rects[0];
        EXPECT_TRUE(QRect(0, 0, 720, 576).contains(QRect(r->x, r->y, r->w, r->h)));
        // Bottom centre.
        EXPECT_GT(r->y, 576 / 2);
        EXPECT_NEAR(r->x + r->w / 2.0, 360, 20);
        // The packet holds its duration in units of 1024 ticks of the 90 kHz clock, about 11.4 ms.
        // The decoder turns them back into milliseconds by the same sum as here: 100 units would
        // give 102400 / 90 = 1137. The exact check compares with that, the looser one below with
        // the duration asked for, allowing one unit and 40 ms.
        const int ticks = MsToSpuDelay(o.c.pal, o.c.duration);
        EXPECT_EQ(out.sub.end_display_time, uint32_t((ticks << 10) / 90));
        EXPECT_NEAR(double(out.sub.end_display_time), double(o.c.duration), 1024.0 / 90 + 40);
    }
}

TEST(SubtitlePackets, ChainedEventsShareOnePicture)
{
    EnsureSubtitleTags();
    TSrtSubtitleFile file(nullptr, nullptr);
    TSub_Palette palette;
    auto single = TextFrame(&file, 0, 1000, {"Upper"});
    auto chained = TextFrame(&file, 0, 1000, {"Upper"});
    // An event hung on Next is drawn into the picture of the first and gets no packet of its own.
    // The single event with the same first text is the measure for the height.
    chained->Next = TextFrame(&file, 0, 3000, {"Lower and longer"});
    SubPicture pics[2];
    int64_t durations[2];
    TAbstractSubtitleFrame* frames[2] = {single.get(), chained.get()};
    for (int i = 0; i < 2; ++i) {
        PacketHolder pkt;
        ASSERT_GT(frames[i]->GetPacket(pkt.p, true, &palette, {}), 0);
        durations[i] = pkt.p->duration;
        TSPUH unit;
        ASSERT_GT(unit.LoadPacket(pkt.p->data, pkt.p->size), 0);
        unit.DecodeToSubtitle(pics[i], &palette);
        ASSERT_EQ(pics[i].rects.size(), 1u);
    }
    EXPECT_EQ(durations[0], 1000 * 90);
    EXPECT_EQ(durations[1], 3000 * 90);
    // GetPacket changes the first event itself: its Duration was 1000 and is now the 3000 of the
    // one behind it.
    EXPECT_EQ(chained->Duration, 3000);
    EXPECT_EQ(pics[1].end_display_time, int64_t((MsToSpuDelay(true, 3000) << 10) / 90));
    // Both texts in one picture: taller than one alone.
    EXPECT_GT(pics[1].rects[0].h, pics[0].rects[0].h + pics[0].rects[0].h / 2);
}

TEST(SubtitlePackets, VobSubEventOwnsItsPacket)
{
    TSrtSubtitleFile file(nullptr, nullptr);
    auto f = std::make_unique<TSubIdxSubtitleFrame>(&file);
    f->Start = 2000;
    f->FilePosition = 4096;
    f->StreamNumber = 1;
    // These bytes go into the packet as they are, with no drawing, so a null palette will do.
    f->Data = {0x00, 0x08, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04};
    PacketHolder pkt;
    ASSERT_EQ(f->GetPacket(pkt.p, true, nullptr, {}), 8);
    ASSERT_TRUE(pkt.p->buf);
    // The packet must have its own copy. If it pointed into Data, the read after the reset below
    // would touch freed memory.
    EXPECT_NE(pkt.p->data, f->Data.data());
    EXPECT_EQ(std::vector<uint8_t>(pkt.p->data, pkt.p->data + 8), f->Data);
    // Decoders may read a little past the end of the data, so libavcodec asks for this many zero
    // bytes behind it.
    for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
        ASSERT_EQ(pkt.p->data[8 + i], 0) << i;
    EXPECT_EQ(pkt.p->pts, 180000);
    // No duration was set on the event, and 0 is how a packet says that it is not known.
    EXPECT_EQ(pkt.p->duration, 0);
    EXPECT_EQ(pkt.p->pos, 4096);
    EXPECT_EQ(pkt.p->stream_index, 1);
    f.reset();  // the packet outlives its event
    EXPECT_EQ(pkt.p->data[1], 0x08);
    SubPicture pic;
    TSubIdxSubtitleFrame g(&file);
    EXPECT_THROW(g.GetSubtitle(pic), EAssertionFailed);
    EXPECT_EQ(file.PacketsDelivered, 1);
}

namespace {

// Gives a rectangle filled with one colour number. The number of colours is taken before the
// palette is moved away, as it could not be relied on afterwards.
SubPictureRect Rect(int x, int y, int w, int h, uint8_t value, std::vector<uint32_t> palette)
{
    SubPictureRect r = SubPictureRect::Blank(x, y, w, h);
    std::fill(r.bitmap.begin(), r.bitmap.end(), value);
    r.nb_colors = int(palette.size());
    r.palette = std::move(palette);
    return r;
}

}  // namespace

TEST(MergeSubtitleRects, Table)
{
    const std::vector<uint32_t> pa = {0x00000000, 0xFFFFFFFF, 0xFF0000FF, 0xFF00FF00};
    // In the row with different palettes the union starts with the whole of pa. Entries 0 and 2 of
    // pb are already in it and add nothing, while entries 1 and 3 are new and become 4 and 5. The
    // pixels of the second and third rectangle must be renumbered to match.
    const std::vector<uint32_t> pb = {0x00000000, 0xFFFF0000, 0xFFFFFFFF, 0xFF123456};
    struct Case {
        const char* name;
        std::vector<SubPictureRect> rects;
        // The smallest rectangle around all of them. In the first row x runs from 10 to 20 + 4 and
        // y from 10 to 30 + 2, so it is 14 by 22. A null rectangle marks the rows where nothing
        // may come out.
        QRect bounds;
        std::vector<uint32_t> palette;
        // (x, y) -> expected index in the union
        std::vector<std::tuple<int, int, int>> pixels;
    } cases[] = {
        {"disjoint", {Rect(10, 10, 3, 2, 1, pa), Rect(20, 30, 4, 2, 2, pa)}, QRect(10, 10, 14, 22), pa,
         {{10, 10, 1}, {12, 11, 1}, {20, 30, 2}, {23, 31, 2}, {15, 20, 0}, {20, 10, 0}}},
        {"overlapping, later on top", {Rect(0, 0, 4, 4, 1, pa), Rect(2, 2, 4, 4, 3, pa)}, QRect(0, 0, 6, 6), pa,
         {{0, 0, 1}, {3, 3, 3}, {5, 5, 3}, {5, 0, 0}, {0, 5, 0}}},
        {"different palettes", {Rect(0, 0, 2, 2, 1, pa), Rect(4, 0, 2, 2, 1, pb), Rect(8, 0, 2, 2, 3, pb)},
         QRect(0, 0, 10, 2), {pa[0], pa[1], pa[2], pa[3], pb[1], pb[3]},
         {{0, 0, 1}, {4, 0, 4}, {8, 1, 5}, {2, 0, 0}}},
        {"no rectangle", {}, QRect(), {}, {}},
        {"too large", {Rect(0, 0, 2, 2, 1, pa), Rect(4096, 0, 2, 2, 1, pa)}, QRect(), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubPicture src;
        src.rects = c.rects;
        src.start_display_time = 5;
        src.end_display_time = 900;
        src.forced = true;
        SubPicture dst;
        // The target starts with a rectangle of its own, to show that the old content is replaced,
        // and that it goes even when there is nothing to merge or the union is too large.
        dst.rects.push_back(Rect(0, 0, 1, 1, 0, pa));
        const int bytes = MergeSubtitleRects(src, dst);
        // The end time and the forced flag are taken over in all rows, also in those that end
        // without a picture.
        EXPECT_EQ(dst.end_display_time, 900);
        EXPECT_TRUE(dst.forced);
        if (c.bounds.isNull()) {
            EXPECT_EQ(bytes, 0);
            EXPECT_TRUE(dst.rects.empty());
            continue;
        }
        ASSERT_EQ(dst.rects.size(), 1u);
        const SubPictureRect& u = dst.rects[0];
        EXPECT_TRUE(u.IsConsistent());
        EXPECT_EQ(QRect(u.x, u.y, u.w, u.h), c.bounds);
        EXPECT_EQ(u.linesize % 2, 0);
        EXPECT_EQ(u.palette, c.palette);
        EXPECT_EQ(bytes, int(u.bitmap.size() + 4 * u.palette.size()));
        // The table gives positions on the screen, the bitmap counts from the corner of the union:
        // (20, 30) in the first row is its pixel (10, 20). Places that no rectangle covers must
        // hold 0.
        for (auto [x, y, v] : c.pixels)
            EXPECT_EQ(u.Pixel(x - u.x, y - u.y), v) << x << "," << y;
    }
}
