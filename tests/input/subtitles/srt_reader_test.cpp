// The SubRip reader and the subtitle file model, checked against FFmpeg's
// own SubRip demuxer where it has an opinion.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <random>

#include "foundation/codec_ids.h"
#include "input/subtitles/srt_reader.h"
#include "input/subtitles/subtitle_text_lines.h"
#include "subtitle_test_util.h"
#include "text/type_setting.h"

using namespace kf;
using namespace kf::test;

namespace {

// Events of `ffmpeg -c:s copy -f srt`, times from ffprobe's packets.
std::vector<EventRow> FfmpegEvents(const QString& path)
{
    // Times come from ffprobe and texts from a second ffmpeg run, because the packet listing asks
    // for pts and duration only. The two outputs are joined by position, so both must list the
    // events in the same order.
    std::vector<EventRow> rows;
    const ToolResult probe = RunTool(QStringLiteral("ffprobe"),
                                     {QStringLiteral("-v"), QStringLiteral("error"),
                                      QStringLiteral("-show_entries"), QStringLiteral("packet=pts,duration"),
                                      QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    const ToolResult copy = RunTool(QStringLiteral("ffmpeg"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                     QStringLiteral("-c:s"), QStringLiteral("copy"), QStringLiteral("-f"),
                                     QStringLiteral("srt"), QStringLiteral("-")});
    if (!probe.ok() || !copy.ok()) {
        // A gtest ASSERT cannot be used in a function that returns a value, so a failed tool run
        // is recorded here and an empty vector goes back. The caller must check the size before it
        // indexes the rows.
        ADD_FAILURE() << probe.err.toStdString() << copy.err.toStdString();
        return rows;
    }
    for (const QString& line : QString::fromUtf8(probe.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.trimmed().split(QLatin1Char(','));
        // value() gives an empty string for a missing field, which converts to 0, so a short line
        // cannot index past the list. The text stays empty until the blocks are read below.
        rows.push_back({f.value(0).toLongLong(), f.value(1).toLongLong(), {}});
    }
    // Blocks: number, time line, text lines, blank line.
    const QStringList blocks = QString::fromUtf8(copy.out).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    // An event with an empty line inside its text would fall apart into two blocks and fail this
    // check. The check does not stop the function, so the loop below is bounded by both sizes.
    EXPECT_EQ(blocks.size(), qsizetype(rows.size()));
    for (qsizetype i = 0; i < blocks.size() && i < qsizetype(rows.size()); ++i)
        rows[size_t(i)].text = blocks[i].split(QLatin1Char('\n')).mid(2).join(QLatin1Char('\n')).trimmed();
    return rows;
}

// The list exists even when the reader was given none, so tests can count its items in every case.
// The file is declared last and is therefore destroyed before the list.
struct LoadedSrt {
    std::unique_ptr<TSubtitleFrameList> list = std::make_unique<TSubtitleFrameList>();
    std::unique_ptr<TAbstractSubtitleFile> file;
};

// With mapped false, the stream's destination index is set to 0, which the tests use as "not
// wanted in the output". The file may come back null, so callers assert it first.
LoadedSrt LoadSrt(const QString& path, bool withList = true, bool mapped = true)
{
    LoadedSrt r;
    auto streams = MappedStreams();
    if (!mapped)
        streams->GetItem(0)->dest_stream_index = 0;
    r.file = CreateSubtitleFile(path, QStringLiteral("en"), streams.get(), withList ? r.list.get() : nullptr);
    // The rewind follows loading so that reading starts at the first event. It runs on the list,
    // not the file, and so works even when no file was made.
    r.list->Rewind();
    return r;
}

}  // namespace

// FFmpeg's events serve as the expected value, with one deliberate difference: the fourth event
// keeps its full 120000 ms there, while our reader shortens it and counts that as the single
// issue.
TEST(SrtReader, SampleMatchesFfmpegExceptTheOverlongBlock)
{
    const QString path = SubtitleData(QStringLiteral("sample.srt"));
    LoadedSrt srt = LoadSrt(path);
    ASSERT_TRUE(srt.file);
    EXPECT_EQ(srt.file->FormatKind, SUBTITLE_KIND_SRT);
    EXPECT_EQ(srt.file->file_type, QStringLiteral("SubRip (srt)"));
    EXPECT_EQ(srt.file->av_file_type, AVF_SUBTITLE);
    EXPECT_EQ(srt.file->IssueCount, 1);

    std::vector<EventRow> expected = FfmpegEvents(path);
    // Stops the test before expected[3] is touched if FFmpeg failed or the sample has changed.
    ASSERT_EQ(expected.size(), 5u);
    // The 2-minute block is cut to 800 ms + 150 ms per character.
    ASSERT_EQ(expected[3].duration, 120000);
    // size() counts UTF-16 units, line breaks included. A text of 20 units would give 800 + 150 *
    // 20 = 3800 ms.
    expected[3].duration = 800 + 150 * int64_t(expected[3].text.size());
    EXPECT_EQ(EventRows(*srt.list), expected);

    // Duration of the file: the start of its latest block.
    EXPECT_EQ(srt.file->duration_from_file, 130000 * 1000);
    const auto* s = srt.file->Streams().GetItem(0);
    EXPECT_EQ(s->num_entries, 5);
    EXPECT_EQ(s->Stream_Duration, 130000 * 1000);
}

// One text is written in six encodings and must give the same events each time. Files with a byte
// order mark are decoded at loading; the others keep their bytes and depend on the code page of
// the style.
TEST(SrtReader, EncodingsDecodeAlike)
{
    QTemporaryDir dir;
    const QString utf8 = SubtitleData(QStringLiteral("sample.srt"));
    const QByteArray plain = ReadBytes(utf8);
    ASSERT_FALSE(plain.isEmpty());
    // Converts the sample file itself, not the bytes in memory. The names UTF-16LE and UTF-16BE
    // make iconv write no byte order mark, which is why the table puts one in front by hand.
    auto iconv = [&](const char* to) {
        const ToolResult r = RunTool(QStringLiteral("iconv"),
                                     {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                                      QString::fromLatin1(to), utf8});
        EXPECT_TRUE(r.ok()) << to << r.err.toStdString();
        return r.out;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        // Code page 0 has to serve both UTF-8 without a mark and CP1252; only CP1251 must be
        // named.
        uint32_t codePage;
        bool decoded;
    } cases[] = {
        {"utf8-bom", QByteArray("\xEF\xBB\xBF") + plain, 0, true},
        {"utf8", plain, 0, false},
        {"utf16le", QByteArray("\xFF\xFE") + iconv("UTF-16LE"), 0, true},
        {"utf16be", QByteArray("\xFE\xFF") + iconv("UTF-16BE"), 0, true},
        {"cp1251", iconv("CP1251"), 1251, false},
        {"cp1252", iconv("CP1252"), 0, false},
    };
    std::vector<EventRow> reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".srt"));
        ASSERT_TRUE(WriteBytes(path, c.bytes));
        LoadedSrt srt = LoadSrt(path);
        ASSERT_TRUE(srt.file);
        ASSERT_EQ(srt.list->Count(), 5);
        for (int i = 0; i < srt.list->Count(); ++i)
            EXPECT_EQ(static_cast<TTextSubtitleFrame*>(srt.list->Item(i))->Decoded, c.decoded);
        TTypeSettingEntry* style = srt.list->Item(0)->GetStyle();
        ASSERT_TRUE(style);
        // The code page is set on the style of the first frame, yet all five texts are compared,
        // so the frames must share that style. It has to be set before EventRows reads the texts.
        style->SetCodePage(c.codePage);
        const std::vector<EventRow> rows = EventRows(*srt.list);
        // The first case becomes the reference and so matches itself. The literal texts checked
        // after the loop make sure that the reference is right and not merely the same everywhere.
        if (reference.empty())
            reference = rows;
        EXPECT_EQ(rows, reference);
    }
    ASSERT_EQ(reference.size(), 5u);
    EXPECT_EQ(reference[0].text, QStringLiteral("<i>Hello «world»</i> — first"));
    EXPECT_EQ(reference[4].text, QStringLiteral("<b>Bold</b> €5\nsecond line"));
}

// Each case is a whole small file with the events and the issue count it must give. A broken time
// line loses its block and counts as an issue; blank blocks and text before the first number
// vanish without one.
TEST(SrtReader, SmallTexts)
{
    struct Case {
        const char* name;
        QByteArray text;
        // Fractions are read as a plain count of milliseconds: 25:00:00,5 is 90000000 + 5 =
        // 90000005, and with the end at 90001500 the duration is 1495. An end before the start
        // gives 800 + 150 * 2 = 1100 for "AB". Digit lines stay text when no time line follows
        // them.
        std::vector<EventRow> events;
        int issues;
    } cases[] = {
        {"malformed time line",
         "1\n00:00:01,000 --> 00:0x:02,000\nLost\n\n2\n00:00:03,000 --> 00:00:04,000\nKept\n",
         {{3000, 1000, "Kept"}}, 1},
        {"zero time line",
         "1\n00:00:00,000 --> 00:00:00,000\nZero\n\n2\n00:00:01,000 --> 00:00:02,000\nNext\n",
         {{0, 0, "Zero"}, {1000, 1000, "Next"}}, 0},
        {"end before start", "1\n00:00:05,000 --> 00:00:04,000\nAB\n", {{5000, 1100, "AB"}}, 1},
        {"blank-only block",
         "1\n00:00:01,000 --> 00:00:02,000\n   \n\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n\n\n",
         {{3000, 1000, "B"}}, 0},
        {"text before the first number",
         "junk\n00:00:00,000 --> 00:00:09,000\nmore\n1\n00:00:01,000 --> 00:00:02,000\nA\n",
         {{1000, 1000, "A"}}, 0},
        {"digits as text, hours past a day, coordinates",
         "7\n25:00:00,5 --> 25:00:01,500 X1:10 X2:20\n2001\n42\n",
         {{90000005, 1495, "2001\n42"}}, 0},
        {"CR line ends", "1\r00:00:01,000 --> 00:00:02,000\rA\r\r2\r00:00:03,000 --> 00:00:04,000\rB\r",
         {{1000, 1000, "A"}, {3000, 1000, "B"}}, 0},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("t.srt"));
        ASSERT_TRUE(WriteBytes(path, c.text));
        LoadedSrt srt = LoadSrt(path);
        ASSERT_TRUE(srt.file);
        EXPECT_EQ(EventRows(*srt.list), c.events);
        EXPECT_EQ(srt.file->IssueCount, c.issues);
        // Dropped blocks must not be counted in the stream, so its entry count equals the number
        // of events.
        EXPECT_EQ(srt.file->Streams().GetItem(0)->num_entries, int(c.events.size()));
    }
}

// A backward or overlong time is cut by the length of the event's text, its
// line breaks counted, whatever the file's encoding.
TEST(SrtReader, CutTimesCountTheLineBreaks)
{
    const QString text = QStringLiteral(
        "1\n00:00:05,000 --> 00:00:04,000\nab\ncd\n\n"
        "2\n00:00:10,000 --> 00:03:00,000\none\ntwo\nthree\n");
    // "ab\ncd" has 5 characters, which gives 1550 ms; "one\ntwo\nthree" has 3 + 1 + 3 + 1 + 5 =
    // 13, which gives 2750 ms. The first block ends before it starts, the second would last 170
    // seconds.
    const std::vector<EventRow> expected = {{5000, 800 + 150 * 5, "ab\ncd"},
                                            {10000, 800 + 150 * 13, "one\ntwo\nthree"}};
    // utf16() exposes the string in the byte order of the machine, so the FF FE mark put before it
    // below is right on a little-endian host only.
    const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    const std::pair<const char*, QByteArray> encodings[] = {
        {"8-bit", text.toUtf8()},
        {"utf8-bom", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"utf16le", QByteArray("\xFF\xFE") + utf16},
    };
    QTemporaryDir dir;
    for (const auto& [name, bytes] : encodings) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QStringLiteral("cut.srt"));
        ASSERT_TRUE(WriteBytes(path, bytes));
        LoadedSrt srt = LoadSrt(path);
        ASSERT_TRUE(srt.file);
        EXPECT_EQ(EventRows(*srt.list), expected);
        // One issue for each cut time, the backward one and the overlong one.
        EXPECT_EQ(srt.file->IssueCount, 2);
    }
}

// A file is refused when it is empty, has time lines but no text, has the wrong extension despite
// valid content, or does not exist. Each is tried with and without a list, as the answer must not
// depend on it.
TEST(SrtReader, NothingReadableGivesNoFile)
{
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.srt"));
    const QString blank = dir.filePath(QStringLiteral("blank.srt"));
    const QString other = dir.filePath(QStringLiteral("text.txt"));
    ASSERT_TRUE(WriteBytes(empty, {}));
    ASSERT_TRUE(WriteBytes(blank, "1\n00:00:01,000 --> 00:00:02,000\n\n\n"));
    ASSERT_TRUE(WriteBytes(other, "1\n00:00:01,000 --> 00:00:02,000\nA\n"));
    TSubtitleFrameList list;
    for (const QString& p : {empty, blank, other, dir.filePath(QStringLiteral("missing.srt"))}) {
        EXPECT_FALSE(CreateSubtitleFile(p, {}, nullptr, &list)) << p.toStdString();
        EXPECT_FALSE(CreateSubtitleFile(p, {}, nullptr, nullptr)) << p.toStdString();
    }
    // The same list was passed to every refused file, so none of them may leave an event behind.
    EXPECT_EQ(list.Count(), 0);
}

// The events depend on both a list and a mapped stream, while the stream's entry count, the
// duration and HasContent are filled in regardless.
TEST(SrtReader, EventsOnlyForAMappedStreamWithAList)
{
    const QString path = SubtitleData(QStringLiteral("sample.srt"));
    struct Case {
        bool withList, mapped;
        int events;
    } cases[] = {{true, true, 5}, {true, false, 0}, {false, true, 0}};
    for (const Case& c : cases) {
        LoadedSrt srt = LoadSrt(path, c.withList, c.mapped);
        ASSERT_TRUE(srt.file);
        EXPECT_EQ(srt.list->Count(), c.events);
        // Stream, counts and duration whatever the list.
        ASSERT_EQ(srt.file->GetStreamCount(), 1);
        EXPECT_EQ(srt.file->Streams().GetItem(0)->num_entries, 5);
        EXPECT_EQ(srt.file->duration_from_file, 130000000);
        EXPECT_TRUE(srt.file->HasContent());
    }
    // Without streams given, a new stream of the file's language is made.
    auto file = CreateSubtitleFile(path, QStringLiteral("de"), nullptr, nullptr);
    ASSERT_TRUE(file);
    // A two-letter code is turned into its three-letter form, while "fra", already in that form,
    // stays as it is.
    EXPECT_EQ(file->language, QStringLiteral("deu"));
    const Tinput_stream* s = file->Streams().GetItem(0);
    EXPECT_EQ(s->language, QStringLiteral("deu"));
    EXPECT_EQ(s->st_stream_type, 3);
    EXPECT_EQ(s->st_codec_id, uint32_t(CODEC_ID_TEXT));
    EXPECT_TRUE(s->Copy);
    EXPECT_FALSE(s->description.isEmpty());
    EXPECT_EQ(CreateSubtitleFile(path, QStringLiteral("fra"), nullptr, nullptr)->language,
              QStringLiteral("fra"));

    // An input file takes the subtitle file's fields and streams.
    Tinput_file input;
    input.Assign(*file);
    EXPECT_EQ(input.file_name, path);
    EXPECT_EQ(input.av_file_type, AVF_SUBTITLE);
    ASSERT_EQ(input.streams().Count(), 1);
    EXPECT_EQ(input.streams().GetItem(0)->num_entries, 5);
    EXPECT_EQ(input.streams().GetItem(0)->language, QStringLiteral("deu"));
}

// Most files here hold the single byte "x", so the format is settled by extension and existence
// and not by reading the script.
TEST(SubtitleFile, DetectsFormatsByExtension)
{
    QTemporaryDir dir;
    auto make = [&](const QString& name, const QByteArray& bytes = "x") {
        const QString p = dir.filePath(name);
        EXPECT_TRUE(WriteBytes(p, bytes));
        return p;
    };
    EXPECT_EQ(DetectSubtitleFormat(make(QStringLiteral("a.SRT"))), SUBTITLE_KIND_SRT);
    EXPECT_EQ(DetectSubtitleFormat(make(QStringLiteral("a.ass"))), SUBTITLE_KIND_SSA);
    EXPECT_EQ(DetectSubtitleFormat(make(QStringLiteral("a.Ssa"))), SUBTITLE_KIND_SSA);
    EXPECT_EQ(DetectSubtitleFormat(make(QStringLiteral("a.txt"))), SUBTITLE_KIND_UNKNOWN);
    EXPECT_EQ(DetectSubtitleFormat(dir.filePath(QStringLiteral("gone.srt"))), SUBTITLE_KIND_UNKNOWN);
    // An index needs its data file, found in any letter case, with data.
    const QString lone = make(QStringLiteral("lone.idx"));
    EXPECT_EQ(DetectSubtitleFormat(lone), SUBTITLE_KIND_UNKNOWN);
    // An empty data file is treated like a missing one, so the index stays unknown.
    make(QStringLiteral("lone.sub"), {});
    EXPECT_EQ(DetectSubtitleFormat(lone), SUBTITLE_KIND_UNKNOWN);
    const QString movie = make(QStringLiteral("MOVIE.IDX"));
    make(QStringLiteral("movie.SUB"));
    EXPECT_EQ(DetectSubtitleFormat(movie), SUBTITLE_KIND_VOBSUB);
    EXPECT_EQ(FindVobSubDataFile(movie), dir.filePath(QStringLiteral("movie.SUB")));
    // Now two files fit the index, and the one whose stem has the same letter case must win. This
    // needs a file system that tells letter cases apart; elsewhere both names would be one file.
    make(QStringLiteral("MOVIE.sub"));
    EXPECT_EQ(FindVobSubDataFile(movie), dir.filePath(QStringLiteral("MOVIE.sub")));
}

TEST(SubtitleFile, InfoTextsAndFrameSize)
{
    TSrtSubtitleFile file(nullptr, nullptr);
    auto* s = static_cast<Tinput_stream*>(file.Streams().Add());
    // Offset and delay add up to 1500 - 250000 = -248500, shown in thousands as -248: the fraction
    // is dropped and not rounded away from zero.
    s->Pts_Offset = 1500;
    s->delay = -250000;
    EXPECT_EQ(file.GetInfoText(100), QStringLiteral("-248"));
    EXPECT_EQ(file.GetInfoText(101), QString());
    EXPECT_EQ(file.GetInfoText(0), QStringLiteral("SubRip (srt)"));
    EXPECT_EQ(file.GetInfoText(5), QStringLiteral("1"));
    EXPECT_TRUE(file.IsTextFormat());
    EXPECT_FALSE(file.HasContent());
    // One byte of packet data is enough to count as content, even though the stream has no
    // entries.
    file.PacketData().Write("x", 1);
    EXPECT_TRUE(file.HasContent());

    // Styles are rescaled to the frame size.
    TTypeSettingEntry& style = file.TypeSettings().FindStyle(QStringLiteral("x"));
    // The margin is read before the frame size changes, since the setters rescale the style in
    // place. The doubling expected below holds only if 1152 is twice the height a new style starts
    // with.
    const int margin = style.VertMargin();
    file.SetVideoWidth(1440);
    file.SetVideoHeight(1152);
    EXPECT_EQ(file.FrameWidth, 1440);
    EXPECT_EQ(style.RenderResX(), 1440);
    EXPECT_EQ(style.RenderResY(), 1152);
    EXPECT_EQ(style.VertMargin(), margin * 2);
}

TEST(SubtitleTextLines, LineEndsAndMarks)
{
    TSubtitleTextLines t;
    // CR LF counts as one line end, and a lone CR or LF as one each. The lines are a, b, c, an
    // empty one and d.
    ASSERT_TRUE(t.LoadFromBytes("a\r\nb\rc\n\nd"));
    EXPECT_FALSE(t.Unicode());
    ASSERT_EQ(t.Count(), 5);
    EXPECT_EQ(t.Text(3), QString());
    EXPECT_EQ(t.Bytes(4), QByteArray("d"));
    // A line end at the very end of the data adds no empty last line.
    ASSERT_TRUE(t.LoadFromBytes("\xE9\xFF\n"));
    ASSERT_EQ(t.Count(), 1);
    EXPECT_EQ(t.Bytes(0), QByteArray("\xE9\xFF"));  // kept byte for byte
    // The length is given because the text holds zero bytes, where a plain C string would stop.
    // After the mark come 04 10 (Cyrillic А), 00 0A (line feed) and 00 62 (b).
    ASSERT_TRUE(t.LoadFromBytes(QByteArray("\xFE\xFF\x04\x10\x00\n\x00\x62", 8)));
    EXPECT_TRUE(t.Unicode());
    ASSERT_EQ(t.Count(), 2);
    EXPECT_EQ(t.Text(0), QStringLiteral("А"));
    EXPECT_EQ(t.Text(1), QStringLiteral("b"));
    // Views without copies: one scratch buffer serves lines of any length.
    ASSERT_TRUE(t.LoadFromBytes("long line\r\nab\r\n\xE9x"));
    QString scratch;
    EXPECT_EQ(t.View(0, scratch), u"long line");
    // A shorter line after a longer one must not show the remains of the first in the scratch
    // buffer.
    EXPECT_EQ(t.View(1, scratch), u"ab");
    EXPECT_EQ(t.View(2, scratch), QString::fromLatin1("\xE9x"));
    EXPECT_EQ(t.ByteView(2), QByteArrayView("\xE9x"));
    // An index past the last line gives an empty view and not an error.
    EXPECT_TRUE(t.View(3, scratch).isEmpty());
    // The literal is split because a hex escape takes in every hex digit that follows, and the b
    // would become part of \x90.
    ASSERT_TRUE(t.LoadFromBytes("\xEF\xBB\xBF\xD0\x90" "b\nc"));
    EXPECT_EQ(t.View(0, scratch), QStringLiteral("Аb"));
    EXPECT_TRUE(t.ByteView(0).isEmpty()) << "Unicode text has no bytes of its own";
    EXPECT_FALSE(t.LoadFromFile(QStringLiteral("/nonexistent/x.srt")));
}

// Truncated and damaged copies of the sample load without reading past
// their end (run under the asan preset).
TEST(SrtReader, SurvivesDamage)
{
    const QByteArray sample = ReadBytes(SubtitleData(QStringLiteral("sample.srt")));
    ASSERT_FALSE(sample.isEmpty());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.srt"));
    // The fixed seed makes each run damage the files in the same way, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        // The + 1 lets the cut length reach the whole sample, so some rounds damage bytes without
        // shortening anything. The test for an empty array below also keeps the modulo from
        // dividing by zero.
        QByteArray bytes = sample.left(int(rng() % (sample.size() + 1)));
        for (int k = int(rng() % 8); k > 0 && !bytes.isEmpty(); --k)
            bytes[int(rng() % bytes.size())] = char(rng());
        ASSERT_TRUE(WriteBytes(path, bytes));
        TSubtitleFrameList list;
        auto streams = MappedStreams();
        auto file = CreateSubtitleFile(path, {}, streams.get(), &list);
        list.Rewind();
        // A damaged file may be refused, so null is a valid result. If it is accepted, the list
        // and the stream's count must still agree.
        if (file) {
            EXPECT_EQ(list.Count(), file->Streams().GetItem(0)->num_entries);
        }
        for (const EventRow& r : EventRows(list))
            EXPECT_GE(r.duration, 0);
    }
}
