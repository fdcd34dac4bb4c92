// The SubStation Alpha reader against FFmpeg's ass demuxer, its style
// table, its frames on demand, and the SSA decoder on a Matroska track.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <mutex>
#include <random>

#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_decoder.h"
#include "input/input_plugins.h"
#include "input/subtitles/ssa_reader.h"
#include "input/subtitles/text_subtitle_decoders.h"
#include "subtitle_test_util.h"
#include "text/subtitle_map.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace kf;
using namespace kf::test;

namespace {

// The script is made by FFmpeg from the same sample the SubRip tests use, so both readers can be
// compared on the same events.
QString SampleAss()
{
    return FfmpegFixture(QStringLiteral("subtitles-sample.ass"),
                         {QStringLiteral("-i"), SubtitleData(QStringLiteral("sample.srt")), QStringLiteral("-f"),
                          QStringLiteral("ass")});
}

// Start, duration and text of every packet, as ffprobe and the ass muxer see them.
std::vector<EventRow> FfmpegEvents(const QString& path)
{
    // Works in two passes: ffprobe gives the times, and the copied script gives the texts. The
    // texts are sorted by start to match the packet order before the two are joined by index.
    std::vector<EventRow> rows;
    const ToolResult probe =
        RunTool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                            QStringLiteral("packet=pts_time,duration_time"), QStringLiteral("-of"),
                                            QStringLiteral("csv=p=0"), path});
    const ToolResult copy = RunTool(QStringLiteral("ffmpeg"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                     QStringLiteral("-c:s"), QStringLiteral("copy"), QStringLiteral("-f"),
                                     QStringLiteral("ass"), QStringLiteral("-")});
    if (!probe.ok() || !copy.ok()) {
        ADD_FAILURE() << probe.err.toStdString() << copy.err.toStdString();
        return rows;
    }
    for (const QString& line : QString::fromUtf8(probe.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.trimmed().split(QLatin1Char(','));
        // The times arrive as decimal seconds, and multiplying by 1000 can land just below a whole
        // number. Rounding keeps that from losing a millisecond.
        rows.push_back({qRound64(f.value(0).toDouble() * 1000), qRound64(f.value(1).toDouble() * 1000), {}});
    }
    // Dialogue lines, whose text follows the ninth comma, in packet order by start.
    std::vector<std::pair<int64_t, QString>> texts;
    for (const QString& line : QString::fromUtf8(copy.out).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("Dialogue:")))
            continue;
        // Walks from comma to comma and stops on the ninth. The first search starts at 0 and later
        // ones just behind the last hit. Splitting the line would cut texts that hold commas
        // themselves. A line with too few commas leaves pos at -1 and gives an empty text.
        int pos = 0;
        for (int i = 0; i < 9 && pos >= 0; ++i)
            pos = line.indexOf(QLatin1Char(','), pos + (i ? 1 : 0));
        int64_t start = 0;
        // The reader's own time parser is used here, but only to order the texts; the expected
        // times still come from ffprobe. A time that does not parse may leave the start at 0 and
        // so sort the line first.
        ParseSsaTime(line.section(QLatin1Char(','), 1, 1), start);
        texts.push_back({start, pos < 0 ? QString() : line.mid(pos + 1).trimmed()});
    }
    // The sort must be stable, since events with equal starts have to keep their order in the
    // script.
    std::stable_sort(texts.begin(), texts.end(), [](auto& a, auto& b) { return a.first < b.first; });
    EXPECT_EQ(texts.size(), rows.size());
    for (size_t i = 0; i < rows.size() && i < texts.size(); ++i)
        rows[i].text = texts[i].second;
    return rows;
}

// Several tests need the plugins and may run in one process in any order, so the registration is
// guarded to happen once.
void EnsurePlugins()
{
    static std::once_flag once;
    std::call_once(once, [] { RegisterInputPlugins(); });
}

}  // namespace

// Compares whole scripts with FFmpeg's events after taking out those our reader refuses. With no
// streams passed in, the file makes its own, one for each style.
TEST(SsaReader, ScriptsMatchFfmpeg)
{
    EnsureSubtitleTags();
    struct Case {
        QString path;
        std::vector<int64_t> notOurs;  // starts ffmpeg keeps and we refuse
        int issues;
        int styles;
    } cases[] = {
        {SampleAss(), {}, 0, 1},
        // a short row, and a dialogue line inside an unknown section
        {SubtitleData(QStringLiteral("styled.ass")), {5000, 9000}, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ASSERT_FALSE(c.path.isEmpty());
        TSubtitleFrameList list;
        auto file = CreateSubtitleFile(c.path, QStringLiteral("ru"), nullptr, &list);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->FormatKind, SUBTITLE_KIND_SSA);
        EXPECT_EQ(file->IssueCount, c.issues);
        EXPECT_EQ(file->TypeSettings().Count(), c.styles);
        EXPECT_EQ(file->GetStreamCount(), c.styles);
        list.Rewind();
        std::vector<EventRow> expected;
        // The filter goes by start time alone, so every event of FFmpeg at that time is dropped. A
        // refused row must therefore not share its start with a row that is kept.
        for (const EventRow& r : FfmpegEvents(c.path))
            if (std::find(c.notOurs.begin(), c.notOurs.end(), r.start) == c.notOurs.end())
                expected.push_back(r);
        // Without this, two empty lists would compare equal and the test would pass on nothing.
        ASSERT_FALSE(expected.empty());
        for (int i = 0; i < list.Count(); ++i)
            EXPECT_TRUE(static_cast<TTextSubtitleFrame*>(list.Item(i))->Decoded) << "read as Unicode";
        EXPECT_EQ(EventRows(list), expected);
        int64_t entries = 0, end = 0;
        // Events are counted in the stream of their style, so only the sum over all streams equals
        // the number of events.
        for (int i = 0; i < file->GetStreamCount(); ++i)
            entries += file->Streams().GetItem(i)->num_entries;
        // The duration of a script is its latest end, whereas a SubRip file reports its latest
        // start. Starts and durations are in milliseconds, the file's duration in microseconds.
        for (const EventRow& r : expected)
            end = std::max(end, r.start + r.duration);
        EXPECT_EQ(entries, int64_t(expected.size()));
        EXPECT_EQ(file->duration_from_file, end * 1000);
    }
}

// Null is passed for the list, since the style table must be filled even when nobody asks for
// events.
TEST(SsaReader, StylesOfAV4PlusScript)
{
    auto file = CreateSubtitleFile(SubtitleData(QStringLiteral("styled.ass")), QStringLiteral("en"), nullptr, nullptr);
    ASSERT_TRUE(file);
    auto* ssa = static_cast<TSSaSubtitleFile*>(file.get());
    EXPECT_EQ(ssa->title, QStringLiteral("Styled sample"));
    EXPECT_EQ(ssa->FrameWidth, 640);
    const TTypeSettingList& s = file->TypeSettings();
    // Asserted before the two references below are taken. They point into the file's own style
    // list and are valid only as long as the file lives.
    ASSERT_EQ(s.Count(), 2);
    const TTypeSettingEntry& d = *s.GetItem(0);
    const TTypeSettingEntry& t = *s.GetItem(1);
    EXPECT_EQ(d.Name(), QStringLiteral("Default"));
    EXPECT_EQ(d.Font().Name(), QStringLiteral("DejaVu Sans"));
    // The size of a font is stored as a negative height, so rounding 24.6 gives -25.
    EXPECT_EQ(d.Font().Height(), -28);
    EXPECT_EQ(t.Font().Height(), -25);  // 24.6 rounded
    EXPECT_EQ(d.ScaleX(), 100);         // 0 means 100
    EXPECT_EQ(d.CharSpacing(), 0);      // -1 clamped
    EXPECT_EQ(d.TextColor(), 0xFFFFFFFFu);
    // A script counts transparency and our colours count opacity, so the top byte is turned round:
    // 0x80 becomes 0xFF - 0x80 = 0x7F.
    EXPECT_EQ(t.TextColor(), 0x7FFFFFFFu);
    // Scripts store blue, green, red and ours red, green, blue. A script colour &H00102030 thus
    // becomes 0xFF302010.
    EXPECT_EQ(d.OutlineColor(), 0xFF302010u);
    EXPECT_EQ(d.ShadowColor(), 0x7F000000u);
    EXPECT_EQ(d.BackGroundColor(), 0x00FF0000u);
    EXPECT_EQ(d.Align(), STTA_BOTTOM_CENTER);
    EXPECT_EQ(t.Align(), STTA_TOPCENTER);
    EXPECT_FALSE(d.OpaqueBox());
    EXPECT_EQ(d.OutlineSize(), 2);
    EXPECT_EQ(d.ShadowOffset(), 1);
    EXPECT_TRUE(t.OpaqueBox());
    // With an opaque box the outline and the shadow are expected to be 0, unlike in the plain
    // style above.
    EXPECT_EQ(t.OutlineSize(), 0);
    EXPECT_EQ(t.ShadowOffset(), 0);
    EXPECT_TRUE(t.Font().HasStyle(fsBold));
    EXPECT_TRUE(t.Font().HasStyle(fsItalic));
    EXPECT_FALSE(d.Font().HasStyle(fsBold));
    EXPECT_EQ(d.CodePage(), 0u);
    EXPECT_EQ(t.CodePage(), 1251u);
    EXPECT_EQ(d.RenderResX(), 640);
    EXPECT_EQ(d.RenderResY(), 480);
    EXPECT_EQ(d.WrapStyle(), WS_TOP_WIDER);
    // Streams and styles run in parallel: stream 1 belongs to style 1 and carries its name.
    EXPECT_EQ(file->Streams().GetItem(1)->Style, QStringLiteral("Top"));
    EXPECT_TRUE(file->Streams().GetItem(1)->description.startsWith(QStringLiteral("Top ")));
}

// An older script with 8-bit text. The code page has to come out of the style table, since nothing
// in this test sets it; the texts then show that it was really applied.
TEST(SsaReader, LegacyScriptInCp1251)
{
    const QString path = SubtitleData(QStringLiteral("legacy.ssa"));
    TSubtitleFrameList list;
    auto file = CreateSubtitleFile(path, {}, nullptr, &list);
    ASSERT_TRUE(file);
    struct Row {
        const char* name;
        E_Subtitle_Align align;
        TColor32 text, outline;
        bool opaque, bold;
    } rows[] = {
        {"Default", STTA_BOTTOM_CENTER, 0xFFFFFFFF, 0xFFFF0000, false, true},
        {"TopLeft", STTA_TOPLEFT, 0xFF00FF00, 0xFF0000FF, true, false},
        {"Middle", STTA_MIDDLE_CENTER, 0xFFFFFFFF, 0xFF000000, false, false},
    };
    ASSERT_EQ(file->TypeSettings().Count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].name);
        const TTypeSettingEntry& e = *file->TypeSettings().GetItem(i);
        EXPECT_EQ(e.Name(), QLatin1String(rows[i].name));
        EXPECT_EQ(e.Align(), rows[i].align);
        EXPECT_EQ(e.TextColor(), rows[i].text);
        EXPECT_EQ(e.OutlineColor(), rows[i].outline);
        EXPECT_EQ(e.OpaqueBox(), rows[i].opaque);
        EXPECT_EQ(e.Font().HasStyle(fsBold), rows[i].bold);
        EXPECT_EQ(e.CodePage(), 1251u);
        EXPECT_EQ(e.WrapStyle(), WS_TOP_WIDER);
        EXPECT_EQ(e.RenderResX(), 384);
    }
    // The texts, decoded in their styles' code page, are what iconv makes of them.
    const ToolResult iconv = RunTool(QStringLiteral("iconv"),
                                     {QStringLiteral("-f"), QStringLiteral("CP1251"), QStringLiteral("-t"),
                                      QStringLiteral("UTF-8"), path});
    ASSERT_TRUE(iconv.ok());
    QStringList expected;
    // section() from field 9 on returns the rest of the line with its commas, so the text stays
    // whole. Trimming also removes a CR left by the split at LF.
    for (const QString& line : QString::fromUtf8(iconv.out).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Dialogue:")))
            expected << line.section(QLatin1Char(','), 9).trimmed();
    list.Rewind();
    QStringList ours;
    for (const EventRow& r : EventRows(list))
        ours << r.text;
    // Neither side is sorted here, so the script must hold its Dialogue lines in the order in
    // which the list returns them.
    EXPECT_EQ(ours, expected);
    EXPECT_EQ(expected.size(), 3);
}

// Events with the same start and the same style become one frame with a chain behind it. Here four
// Dialogue lines give three frames: the first two join, the one in style B stays apart despite its
// equal start, and the last stands alone.
TEST(SsaReader, FramesOnDemandChainOneStartAndStyle)
{
    EnsureSubtitleTags();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chain.ass"));
    // The Format line of the events names only five columns, so the reader has to find the fields
    // by name and not by their usual place.
    ASSERT_TRUE(WriteBytes(path,
                           "[Script Info]\nScriptType: v4.00+\nPlayResX: 720\nPlayResY: 576\n\n[V4+ Styles]\n"
                           "Format: Name, Fontsize, Alignment\nStyle: A,30,2\nStyle: B,30,8\n\n[Events]\n"
                           "Format: Layer, Start, End, Style, Text\n"
                           "Dialogue: 0,0:00:01.00,0:00:02.00,A,first\n"
                           "Dialogue: 0,0:00:01.00,0:00:03.00,A,second of A\n"
                           "Dialogue: 0,0:00:01.00,0:00:02.00,B,other style\n"
                           "Dialogue: 0,0:00:04.00,0:00:05.00,B,alone\n"));
    auto streams = MappedStreams(2);
    // No list is given at loading, so the frames are first made by ReadFrames. The streams are
    // mapped beforehand, because unmapped ones would yield nothing.
    auto file = CreateSubtitleFile(path, {}, streams.get(), nullptr);
    ASSERT_TRUE(file);
    TSubtitleFrameList list;
    ASSERT_TRUE(file->ReadFrames(&list));
    list.Rewind();
    ASSERT_EQ(list.Count(), 3);
    std::vector<std::pair<int64_t, int>> packets;
    TSub_Palette palette;
    AVPacket* pkt = av_packet_alloc();
    // INT64_MAX as the current time marks the end of the list.
    while (list.CurrentTime() != INT64_MAX) {
        list.ReadPacket(pkt, true, &palette);
        // Packet times run on a 90 kHz clock, 90 ticks to a millisecond, so 90000 becomes 1000.
        packets.push_back({pkt->pts / 90, pkt->stream_index});
        if (pkt->stream_index == 0) {
            EXPECT_EQ(pkt->duration, 2000 * 90);  // the longer of the chain
        }
    }
    av_packet_free(&pkt);
    // Two packets share the start 1000, and the test does not care which comes out first, so they
    // are sorted before the comparison.
    std::sort(packets.begin(), packets.end());
    EXPECT_EQ(packets, (std::vector<std::pair<int64_t, int>>{{1000, 0}, {1000, 1}, {4000, 1}}));

    // An unused stream gives no events.
    file->Streams().GetItem(1)->dest_stream_index = 0;
    // Reading again from the same file must honour the changed mapping. Both frames of style B go,
    // and the chained frame of style A is the one left.
    TSubtitleFrameList fewer;
    ASSERT_TRUE(file->ReadFrames(&fewer));
    EXPECT_EQ(fewer.Count(), 1);
}

// Every event of a picture takes a line at least: a picture holds no more
// events than lines, the rest go with one warning.
TEST(SsaReader, OnePictureHoldsAtMostAPictureOfEvents)
{
    EnsureSubtitleTags();
    QTemporaryDir dir;
    QByteArray script = "[Script Info]\nScriptType: v4.00+\nPlayResX: 720\nPlayResY: 576\n\n"
                        "[V4+ Styles]\nFormat: Name, Fontsize, Alignment\nStyle: A,30,2\n\n"
                        "[Events]\nFormat: Layer, Start, End, Style, Text\n";
    // All the lines share one start and one style, so they compete for a single picture with 60
    // more than it can hold.
    for (int i = 0; i < kMaxTextLines + 60; ++i)
        script += "Dialogue: 0,0:00:01.00,0:00:02.00,A,line " + QByteArray::number(i) + "\n";
    const QString path = dir.filePath(QStringLiteral("pile.ass"));
    ASSERT_TRUE(WriteBytes(path, script));
    auto streams = MappedStreams();
    auto file = CreateSubtitleFile(path, {}, streams.get(), nullptr);
    ASSERT_TRUE(file);
    // Taken after loading and before ReadFrames, so only the warning from building the frames is
    // measured. Sixty dropped events must add 1 to it, not 60.
    const int issues = file->IssueCount;
    TSubtitleFrameList list;
    ASSERT_TRUE(file->ReadFrames(&list));
    ASSERT_EQ(list.Count(), 1);
    int chained = 0;
    // Follows the chain from the first frame through Next. If the item were not a text frame, the
    // cast would give null and the count would stay 0.
    for (auto* f = dynamic_cast<TTextSubtitleFrame*>(list.Item(0)); f; f = f->Next.get())
        ++chained;
    EXPECT_EQ(chained, kMaxTextLines);
    EXPECT_EQ(file->IssueCount, issues + 1);
}

// Checks the helpers apart from any file: rows by column name, times, character sets and section
// headings.
TEST(SsaReader, SectionReaders)
{
    TSSASection s;
    EXPECT_FALSE(s.ParseLine(QStringLiteral("Style: x")));  // before the format
    EXPECT_TRUE(s.ParseLine(QStringLiteral("Format: Name, Colour, Size, Text")));
    // The last column takes the rest of the line, commas included, so four columns can be filled
    // from a line with six values.
    EXPECT_TRUE(s.ParseLine(QStringLiteral("Style: A, &H80FFFFFF, 12.5, a, b, c")));
    // Two values for four columns: the row is refused and not stored, which is why only two rows
    // are counted below.
    EXPECT_FALSE(s.ParseLine(QStringLiteral("Style: short, 1")));
    EXPECT_TRUE(s.ParseLine(QStringLiteral("Style: B, &h000000ff&, -3, t")));
    ASSERT_EQ(s.RowCount(), 2);
    // Column names are found in any letter case: "text" reaches the column declared as "Text".
    EXPECT_EQ(s.GetField(QStringLiteral("text"), 0), QStringLiteral("a, b, c"));
    EXPECT_EQ(s.GetColour(QStringLiteral("Colour"), 0), 0x7FFFFFFFu);
    // The failed conversion counts as 0, and a script transparency of 0 is full opacity, hence
    // opaque black.
    EXPECT_EQ(s.GetColour(QStringLiteral("Colour"), 1), 0xFF000000u);  // trailing & does not convert
    EXPECT_EQ(s.GetFloat(QStringLiteral("Size"), 0), 12.5);
    EXPECT_EQ(s.GetInt(QStringLiteral("Size"), 1), -3);
    EXPECT_TRUE(s.GetBool(QStringLiteral("Size"), 1));
    EXPECT_EQ(s.GetField(QStringLiteral("Missing"), 0), QString());
    // A row past the end gives an empty string, just like an unknown column.
    EXPECT_EQ(s.GetField(QStringLiteral("Name"), 5), QString());

    // The fraction is a decimal part of the second, so .5 and .50 both mean 500 ms, unlike the
    // SubRip reader, where ,5 means 5 ms. Hours have no upper bound of a day (123 * 3600000 =
    // 442800000), but 61 minutes are refused.
    struct TimeCase {
        const char* text;
        bool ok;
        int64_t ms;
    } times[] = {{"0:00:01.50", true, 1500}, {"00:00:01.50", true, 1500}, {"123:00:00.00", true, 442800000},
                 {"0:00:01.5", true, 1500},  {"0:61:00.00", false, 0},    {"1:00", false, 0},
                 {"", false, 0}};
    for (const TimeCase& t : times) {
        // Starts at -1 so that a parser which reports success without storing a time is noticed,
        // even where 0 might look plausible.
        int64_t ms = -1;
        EXPECT_EQ(ParseSsaTime(QString::fromLatin1(t.text), ms), t.ok) << t.text;
        if (t.ok) {
            EXPECT_EQ(ms, t.ms) << t.text;
        }
    }
    EXPECT_EQ(SsaCharsetCodePage(204), 1251u);
    EXPECT_EQ(SsaCharsetCodePage(128), 932u);
    // Character sets without a code page of their own here give 0.
    EXPECT_EQ(SsaCharsetCodePage(1), 0u);
    EXPECT_EQ(SsaCharsetCodePage(77), 0u);

    EXPECT_EQ(TSSaSubtitleFile::ClassifySection(QStringLiteral("[v4+ styles]")), 3);
    EXPECT_EQ(TSSaSubtitleFile::ClassifySection(QStringLiteral("; x")), 1);
    EXPECT_EQ(TSSaSubtitleFile::ClassifySection(QStringLiteral("[Other]")), 0);
}

namespace {

// A failed ASSERT leaves the test at once, so the input is closed by the destructor. Closing does
// nothing while the pointer is still null.
struct DecoderFixture {
    AVFormatContext* fmt = nullptr;
    ~DecoderFixture() { avformat_close_input(&fmt); }
};

}  // namespace

// Draws the same events by two routes, as packets from a Matroska track through the decoder and as
// lines of a script through the reader, and compares the pictures pixel by pixel.
TEST(SsaDecoder, MatroskaAssTrackDrawsLikeTheScriptReader)
{
    EnsureSubtitleTags();
    // The plugins must be registered before FindDecoder is asked for our own decoder.
    EnsurePlugins();
    const QString mkv = FfmpegFixture(QStringLiteral("subtitles-sample-ass.mkv"),
                                      {QStringLiteral("-i"), SubtitleData(QStringLiteral("sample.srt")),
                                       QStringLiteral("-c:s"), QStringLiteral("ass"), QStringLiteral("-f"),
                                       QStringLiteral("matroska")});
    ASSERT_FALSE(mkv.isEmpty());
    DecoderFixture in;
    ASSERT_EQ(avformat_open_input(&in.fmt, QFile::encodeName(mkv).constData(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(in.fmt, nullptr), 0);
    const AVCodecParameters* par = in.fmt->streams[0]->codecpar;
    ASSERT_EQ(FromAVCodecID(par->codec_id), CODEC_ID_SSA);
    // The script's header with its styles travels in the extradata, so the track is of no use to
    // this test without it.
    ASSERT_GT(par->extradata_size, 0);
    const TDecoderChoice choice = FindDecoder(CODEC_ID_SSA);
    ASSERT_EQ(choice.own, &SsaSubtitlesCodec);

    // Declared before the decoder and so destroyed after it, because the decoder is handed a
    // pointer to this list.
    TTypeSettingList styles;
    auto dec = OpenDecoder(choice, par, nullptr, nullptr,
                           [&](AVCodecContext* ctx) { SetSubtitleStyleList(ctx, &styles); });
    ASSERT_TRUE(dec);
    // FFmpeg's header has PlayResX 384, PlayResY 288.
    EXPECT_EQ(dec->Context()->width, 384);
    EXPECT_EQ(dec->Context()->height, 288);
    EXPECT_EQ(styles.Count(), 1);  // the script's styles copied in

    // The same events read from the script file.
    TSubtitleFrameList list;
    auto file = CreateSubtitleFile(SampleAss(), {}, nullptr, &list);
    ASSERT_TRUE(file);
    list.Rewind();

    AVPacket* pkt = av_packet_alloc();
    int n = 0;
    while (av_read_frame(in.fmt, pkt) >= 0) {
        SCOPED_TRACE(n);
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(pkt->data), pkt->size).trimmed();
        AVSubtitle sub{};
        int got = 0;
        EXPECT_EQ(dec->DecodeSubtitle(&sub, &got, pkt), pkt->size);
        EXPECT_TRUE(got);
        // The display time comes from the length of the packet, its leading fields included, and
        // not from the packet's duration. A packet of 40 characters gives 40 * 50 + 650 = 2650 ms.
        EXPECT_EQ(sub.end_display_time, uint32_t(text.size() * 50 + 650));
        SubPicture ours;
        // A track with more packets than the script has events must stop here and not read past
        // the list.
        ASSERT_LT(n, list.Count());
        ASSERT_TRUE(list.Item(n)->GetSubtitle(ours));
        const SubPicture theirs = SubPictureFromAVSubtitle(sub);
        ASSERT_EQ(theirs.rects.size(), 1u);
        const SubPictureRect& a = theirs.rects[0];
        const SubPictureRect& b = ours.rects[0];
        EXPECT_EQ(std::tie(a.x, a.y, a.w, a.h), std::tie(b.x, b.y, b.w, b.h));
        int wrong = 0;
        // The size check above does not end the test, so the loops keep to the smaller of the two
        // pictures.
        for (int y = 0; y < std::min(a.h, b.h); ++y)
            for (int x = 0; x < std::min(a.w, b.w); ++x)
                wrong += a.palette[a.Pixel(x, y)] != b.palette[b.Pixel(x, y)];
        EXPECT_EQ(wrong, 0);
        avsubtitle_free(&sub);
        av_packet_unref(pkt);
        ++n;
    }
    av_packet_free(&pkt);
    // Proves that the loop really ran for all events, as an unreadable file would otherwise pass.
    EXPECT_EQ(n, 5);

    // A list that already holds "Default" overrides the script's.
    TTypeSettingList mine;
    TTypeSettingEntry* red = mine.AddItem();
    red->SetName(QStringLiteral("Default"));
    red->SetTextColor(0xFFFF0000);
    auto second = OpenDecoder(choice, par, nullptr, nullptr,
                              [&](AVCodecContext* ctx) { SetSubtitleStyleList(ctx, &mine); });
    ASSERT_TRUE(second);
    auto* priv = static_cast<TTextSubtitlePrivate*>(second->Context()->priv_data);
    ASSERT_TRUE(priv->script);
    EXPECT_EQ(priv->script->TypeSettings().FindStyle(QStringLiteral("Default")).TextColor(), 0xFFFF0000u);
    // The name was already there, so the script's own "Default" must not be added as a second
    // entry.
    EXPECT_EQ(mine.Count(), 1);
}

// Damaged headers and packets fall back to plain text (run under asan).
TEST(SsaDecoder, SurvivesDamage)
{
    EnsureSubtitleTags();
    EnsurePlugins();
    const QByteArray header = ReadBytes(SubtitleData(QStringLiteral("styled.ass")));
    const QByteArray event = "3,0,Top,,0,0,0,,{\\i1}Hello, world{\\i0}";
    std::mt19937 rng(5);
    // Cuts a copy to a random length and then overwrites up to nine bytes. The generator is
    // captured by reference, so each call goes on with the sequence and no two calls start alike.
    auto damage = [&](QByteArray b) {
        b = b.left(int(rng() % (b.size() + 1)));
        for (int k = int(rng() % 10); k > 0 && !b.isEmpty(); --k)
            b[int(rng() % b.size())] = char(rng());
        return b;
    };
    // Shared by all rounds, so styles that one damaged header adds are still there when the next
    // one is opened.
    TTypeSettingList styles;
    for (int round = 0; round < 60; ++round) {
        const QByteArray h = damage(header);
        AVCodecParameters* par = avcodec_parameters_alloc();
        par->codec_type = AVMEDIA_TYPE_SUBTITLE;
        par->codec_id = AV_CODEC_ID_ASS;
        // FFmpeg frees the extradata together with the parameters, so it must come from its own
        // allocator. It also expects zeroed padding behind the data, which av_mallocz supplies;
        // with it, even an empty header gets a real block.
        par->extradata = static_cast<uint8_t*>(av_mallocz(size_t(h.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        memcpy(par->extradata, h.constData(), size_t(h.size()));
        par->extradata_size = int(h.size());
        auto dec = OpenDecoder(par, nullptr, nullptr, [&](AVCodecContext* ctx) { SetSubtitleStyleList(ctx, &styles); });
        // However badly the header is damaged, a decoder must still open.
        ASSERT_TRUE(dec);
        for (int k = 0; k < 4; ++k) {
            const QByteArray p = damage(event);
            AVPacket* pkt = av_packet_alloc();
            ASSERT_EQ(av_new_packet(pkt, int(p.size())), 0);
            memcpy(pkt->data, p.constData(), size_t(p.size()));
            AVSubtitle sub{};
            int got = 0;
            // The whole packet has to be reported as used even if its text is damaged; whether a
            // picture came out is left open. Freeing the zeroed subtitle below works in both
            // cases.
            EXPECT_EQ(dec->DecodeSubtitle(&sub, &got, pkt), p.size());
            avsubtitle_free(&sub);
            av_packet_free(&pkt);
        }
        // The decoder is still alive at this point and is destroyed at the end of the round, so
        // its clean-up must not need these parameters.
        avcodec_parameters_free(&par);
    }
}
