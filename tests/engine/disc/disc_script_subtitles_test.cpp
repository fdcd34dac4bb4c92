// SubStation Alpha tracks as fansubs write them, in Matroska or as a file
// beside the video, converted end to end on both roads: events of a stream
// that overlap in time (a line beside a sign, two lines that start together)
// are all on screen together, each from its start to its end. The
// sub-pictures are read back with FFmpeg's dvdsub decoder and each event is
// looked for where the script places it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRect>
#include <QTemporaryDir>
#include <functional>
#include <ostream>
#include <tuple>
#include <vector>

#include "disc_support.h"
#include "support/fixtures.h"

namespace kf::test {
namespace {

// An event of a script, where it lands on the 720x576 frame.
struct ScriptEvent {
    double start, end;
    QRect place;
    const char* text;  // override tags, then the text
};

// A script event line ("Dialogue: 0,0:00:01.50,...").
QByteArray DialogueLine(const ScriptEvent& e, const char* style = "Default")
{
    auto stamp = [](double t) {
        const int cs = int(t * 100 + 0.5);
        return QString::asprintf("%d:%02d:%02d.%02d", cs / 360000, cs / 6000 % 60, cs / 100 % 60,
                                 cs % 100);
    };
    return QStringLiteral("Dialogue: 0,%1,%2,%3,,0,0,0,,%4\n")
        .arg(stamp(e.start), stamp(e.end), QString::fromLatin1(style), QString::fromUtf8(e.text))
        .toUtf8();
}

// The regions of the frame the events are drawn in.
const QRect kBottomLeft(0, 420, 360, 156);
const QRect kBottomRight(360, 420, 360, 156);
const QRect kTopCentre(200, 0, 320, 140);
const QRect kTopLeft(0, 0, 300, 140);
const QRect kTopRight(420, 0, 300, 140);
const QRect kBottom(0, 420, 720, 156);
const QRect kMiddle(200, 190, 320, 120);

// Two lines each beside a sign or another line, two that start together,
// karaoke, a fade and a placed line over it.
const std::vector<ScriptEvent>& OverlappingEvents()
{
    static const std::vector<ScriptEvent> events = {
        {0.50, 2.00, kBottomLeft, "{\\an1}First line"},
        {1.50, 3.00, kTopCentre, "{\\an8}SIGN"},
        {3.50, 5.50, kBottomRight, "{\\an3}Right two"},
        {4.50, 6.50, kBottomLeft, "{\\an1}Left three"},
        {7.00, 8.50, kTopLeft, "{\\an7}Top left"},
        {7.00, 8.50, kTopRight, "{\\an9}Top right"},
        {9.00, 10.00, kBottom, "{\\fad(200,200)}{\\k30}Ka{\\kf40}ra{\\k30}oke"},
        {9.50, 10.50, kMiddle, "{\\pos(360,300)}Placed"},
    };
    return events;
}

const char kScriptHead[] =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 720\nPlayResY: 576\nWrapStyle: 0\n\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,36,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,"
    "100,0,0,1,2,0,2,20,20,20,1\n"
    "Style: Sign,DejaVu Sans,40,&H0000FFFF,&H000000FF,&H00800000,&H80000000,-1,0,0,0,100,100,"
    "0,0,1,2,0,8,20,20,20,1\n\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// The file at path holds body, written whole by whoever comes first.
QString WrittenOnce(const QString& path, const QByteArray& body)
{
    if (!QFile::exists(path)) {
        QFile f(path + QStringLiteral(".tmp"));
        if (f.open(QIODevice::WriteOnly)) {
            f.write(body);
            f.close();
            QFile::rename(f.fileName(), path);
        }
    }
    return path;
}

// A script file beside the fixtures, written once per content.
QString ScriptFile(const QString& name, const QByteArray& body)
{
    return WrittenOnce(FixtureDir() + QLatin1Char('/') + FixtureFileName(name, {QString::fromUtf8(body)}),
                       body);
}

// The sign of OverlappingEvents() has a style of its own.
const char* StyleOf(const ScriptEvent& e)
{
    return e.place == kTopCentre ? "Sign" : "Default";
}

std::vector<ScriptEvent> OverlappingEventsOfStyle(const char* style)
{
    std::vector<ScriptEvent> events;
    for (const ScriptEvent& e : OverlappingEvents())
        if (qstrcmp(StyleOf(e), style) == 0)
            events.push_back(e);
    return events;
}

QByteArray OverlapScript()
{
    QByteArray script = kScriptHead;
    for (const ScriptEvent& e : OverlappingEvents())
        script += DialogueLine(e, StyleOf(e));
    return script;
}

// 11 s of 320x240 H.264 + AAC with the script as an ASS track.
QString OverlapClip()
{
    const QString ass = ScriptFile(QStringLiteral("script_overlaps.ass"), OverlapScript());
    return FfmpegFixture(
        QStringLiteral("script_overlaps.mkv"),
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=11", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=11", "-i", ass, "-map", "0", "-map", "1",
         "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
         "aac", "-c:s", "copy", "-metadata:s:s:0", "language=eng"});
}

// The same 11 s without a track, and the script as a file beside it, its
// language in its name.
QString OverlapVideo()
{
    return FfmpegFixture(
        QStringLiteral("script_overlaps_video.mkv"),
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=11", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=11", "-c:v", "libx264", "-preset",
         "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

QString OverlapScriptFile()
{
    const QString folder = FixtureDir() + QLatin1Char('/') +
                           FixtureFileName(QStringLiteral("script_file"),
                                           {QString::fromUtf8(OverlapScript())});
    QDir().mkpath(folder);
    return WrittenOnce(folder + QStringLiteral("/overlaps.eng.ass"), OverlapScript());
}

// Each event is on screen in the given sub-picture stream, in its place, from its
// start to its end within a picture, and at no other time; each event of
// others is not there in its place in its time (it belongs to another
// stream).
void ExpectEventsShown(const DiscRun& run, const std::vector<ScriptEvent>& events, int stream = 0,
                       const std::vector<ScriptEvent>& others = {})
{
    constexpr double kPicture = 0.04 + 1e-6;
    SCOPED_TRACE(testing::Message() << "sub-picture stream " << stream);
    const std::vector<DecodedSubPicture> pictures = DecodeSubPictures(run.folder, stream);
    const auto spans = OnScreen(pictures);
    ASSERT_FALSE(pictures.empty());
    for (const ScriptEvent& other : others) {
        SCOPED_TRACE(testing::Message() << "event of another stream " << other.text);
        for (size_t k = 0; k < pictures.size(); ++k) {
            if (spans[k].first < other.end - kPicture && spans[k].second > other.start + kPicture) {
                EXPECT_EQ(pictures[k].ShownIn(other.place), 0) << "picture at " << spans[k].first;
            }
        }
    }
    for (size_t e = 0; e < events.size(); ++e) {
        SCOPED_TRACE(testing::Message() << "event " << e << " " << events[e].text);
        // The spans its place shows something in, joined where they meet.
        std::vector<std::pair<double, double>> shown;
        for (size_t k = 0; k < pictures.size(); ++k) {
            if (spans[k].second <= spans[k].first || pictures[k].ShownIn(events[e].place) == 0)
                continue;
            if (!shown.empty() && spans[k].first - shown.back().second < kPicture)
                shown.back().second = std::max(shown.back().second, spans[k].second);
            else
                shown.push_back(spans[k]);
        }
        // An event drawn where others of other times are drawn is looked
        // for within its own time only.
        std::erase_if(shown, [&](const std::pair<double, double>& s) {
            return s.second <= events[e].start - kPicture || s.first >= events[e].end + kPicture;
        });
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NEAR(shown.front().first, events[e].start, kPicture);
        EXPECT_NEAR(shown.front().second, events[e].end, kPicture);
    }
}

// A font only the file carries (fontconfig is kept from its folder in the
// tests): Japanese karaoke drawn in it, then a line with a character no font
// has.
const QString kAttachedFont = QStringLiteral("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf");
const ScriptEvent kKaraoke = {1.0, 3.0, kBottom, "{\\k20}カ{\\k20}ラ{\\k20}オ{\\k20}ケ"};
const ScriptEvent kNoGlyph = {3.2, 3.8, kBottom, "Lost \U0010FFFD here"};

QByteArray AttachedFontScript()
{
    QByteArray script = kScriptHead;
    script.replace("\n\n[Events]",
                   "\nStyle: Kara,Droid Sans Fallback,48,&H00FFFFFF,&H000000FF,&H00C0C0C0,"
                   "&H80000000,0,0,0,0,100,100,0,0,1,2,0,2,20,20,20,1\n\n[Events]");
    return script + DialogueLine(kKaraoke, "Kara") + DialogueLine(kNoGlyph);
}

// 4 s of 320x240 H.264 + AAC, the script as an ASS track, the font attached.
QString AttachedFontClip()
{
    const QString ass = ScriptFile(QStringLiteral("script_attached_font.ass"), AttachedFontScript());
    return FfmpegFixture(
        QStringLiteral("script_attached_font.mkv"),
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=4", "-i", ass, "-attach", kAttachedFont,
         "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast",
         "-pix_fmt", "yuv420p", "-c:a", "aac", "-c:s", "copy", "-metadata:s:s:0", "language=eng",
         "-metadata:s:t:0", "mimetype=font/ttf"});
}

// Where a picture shows anything: its pixels in box, cut to what they
// cover and brought to one size, so that two drawings of a text compare.
QImage Shape(const QImage& mask, const QRect& box)
{
    QRect covered;
    for (int y = box.top(); y <= box.bottom() && y < mask.height(); ++y)
        for (int x = box.left(); x <= box.right() && x < mask.width(); ++x)
            if (mask.pixelColor(x, y).value() > 64)
                covered |= QRect(x, y, 1, 1);
    if (covered.isEmpty())
        return {};
    return mask.copy(covered).scaled(128, 32, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .convertToFormat(QImage::Format_Grayscale8);
}

// Pixels shown in both over pixels shown in either.
double Overlap(const QImage& a, const QImage& b)
{
    if (a.isNull() || b.isNull())
        return 0;
    int both = 0, either = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const bool p = a.pixelColor(x, y).value() > 64, q = b.pixelColor(x, y).value() > 64;
            both += p && q;
            either += p || q;
        }
    return either ? double(both) / either : 0;
}

// libass's drawing (FFmpeg's subtitles filter) of a file's script at a
// moment, white text on black.
QImage LibassDrawing(const QString& file, double at)
{
    const ToolResult r = RunTool(
        QStringLiteral("ffmpeg"),
        {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=black:s=720x576:r=25:d=4", "-vf",
         QStringLiteral("subtitles=%1").arg(file), "-ss", QString::number(at), "-frames:v", "1",
         "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    if (r.out.size() != 720 * 576)
        return {};
    return QImage(reinterpret_cast<const uchar*>(r.out.constData()), 720, 576, 720,
                  QImage::Format_Grayscale8)
        .copy();
}

void ExpectAttachedFontUsed(const DiscRun& run)
{
    ExpectEventsShown(run, {kKaraoke, kNoGlyph});
    const std::vector<DecodedSubPicture> pictures = DecodeSubPictures(run.folder, 0);
    ASSERT_FALSE(pictures.empty());
    const QImage ours = Shape(pictures.front().shown, kBottom);
    // libass with the font the file carries, and without it (its boxes).
    const QImage withFont = Shape(LibassDrawing(AttachedFontClip(), 2.0), kBottom);
    const QImage boxes = Shape(
        LibassDrawing(ScriptFile(QStringLiteral("script_attached_font.ass"), AttachedFontScript()), 2.0),
        kBottom);
    const double font = Overlap(ours, withFont), tofu = Overlap(ours, boxes);
    EXPECT_GT(font, tofu + 0.1) << "the karaoke line looks like boxes";
    // The character no font has is named, with its font and its text.
    const QString warned = run.warnings.filter(QStringLiteral("no font has a glyph")).join('\n');
    EXPECT_TRUE(warned.contains(QStringLiteral("DejaVu Sans")) &&
                warned.contains(QString::fromUtf8("Lost \U0010FFFD here")))
        << run.warnings.join('\n').toStdString();
    EXPECT_FALSE(warned.contains(QStringLiteral("Droid"))) << warned.toStdString();
}

// A sign that moves, drawn still where it starts, and a turned one.
const ScriptEvent kMoving = {0.5, 2.0, QRect(60, 420, 280, 100), "{\\move(200,500,600,500)}MOVING"};
const ScriptEvent kTurned = {2.5, 4.0, QRect(300, 150, 420, 300), "{\\pos(500,300)\\frz30}ROTATED SIGN"};

QString SignsClip()
{
    QByteArray script = kScriptHead;
    script += DialogueLine(kMoving) + DialogueLine(kTurned);
    const QString ass = ScriptFile(QStringLiteral("script_signs.ass"), script);
    return FfmpegFixture(
        QStringLiteral("script_signs.mkv"),
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=4", "-i", ass, "-map", "0", "-map", "1",
         "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
         "aac", "-c:s", "copy", "-metadata:s:s:0", "language=eng"});
}

void ExpectSignsWhole(const DiscRun& run)
{
    ExpectEventsShown(run, {kMoving, kTurned});
    const std::vector<DecodedSubPicture> pictures = DecodeSubPictures(run.folder, 0);
    ASSERT_EQ(pictures.size(), 2u);
    // Nothing where the movement ends.
    EXPECT_EQ(pictures[0].ShownIn(QRect(460, 420, 260, 100)), 0);
    // The turned sign whole: its letters span its slant, not a strip of it.
    QRect covered;
    for (int y = 0; y < pictures[1].shown.height(); ++y)
        for (int x = 0; x < pictures[1].shown.width(); ++x)
            if (pictures[1].shown.constScanLine(y)[x])
                covered |= QRect(x, y, 1, 1);
    EXPECT_GE(covered.height(), 100) << covered.width() << "x" << covered.height();
    EXPECT_GE(covered.width(), 180) << covered.width() << "x" << covered.height();
}

// A file's styles are streams of their own: the dialogue's overlapping
// events (two starting together among them) shown together in the first,
// the sign alone in the second.
void ExpectStylesShownApart(const DiscRun& run)
{
    const std::vector<ScriptEvent> dialogue = OverlappingEventsOfStyle("Default");
    const std::vector<ScriptEvent> signs = OverlappingEventsOfStyle("Sign");
    ExpectEventsShown(run, dialogue, 0, signs);
    ExpectEventsShown(run, signs, 1, dialogue);
}

// 4 s of film, the last event going on to 9 s: on the disc it ends with the
// title, as a track's or a file's.
const ScriptEvent kBeforeTheEnd = {0.5, 1.5, kBottom, "Before the end"};
const ScriptEvent kPastTheEnd = {2.0, 9.0, kBottom, "Past the end"};

QByteArray PastTheEndScript()
{
    return kScriptHead + DialogueLine(kBeforeTheEnd) + DialogueLine(kPastTheEnd);
}

QString PastTheEndClip(bool track)
{
    const QString ass = ScriptFile(QStringLiteral("script_past_end.ass"), PastTheEndScript());
    QStringList args{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-f", "lavfi",
                     "-i", "sine=frequency=440:sample_rate=48000:duration=4"};
    if (track)
        args << "-i" << ass << "-map" << "0" << "-map" << "1" << "-map" << "2" << "-c:s" << "copy"
             << "-metadata:s:s:0" << "language=eng";
    args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p" << "-c:a"
         << "aac";
    return FfmpegFixture(track ? QStringLiteral("script_past_end.mkv")
                               : QStringLiteral("script_past_end_video.mkv"),
                         args);
}

QString PastTheEndScriptFile()
{
    const QString folder = FixtureDir() + QLatin1Char('/') +
                           FixtureFileName(QStringLiteral("script_file"),
                                           {QString::fromUtf8(PastTheEndScript())});
    QDir().mkpath(folder);
    return WrittenOnce(folder + QStringLiteral("/past_end.eng.ass"), PastTheEndScript());
}

// Each unit's stop (its own, the next unit's start, or the title's end for
// one without) as ffprobe reads them: none past the title's 4 s.
void ExpectCutAtTheEnd(const DiscRun& run)
{
    const auto spans = SubPictureSpans(run.folder, 0);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_NEAR(spans[0].second, kBeforeTheEnd.end, 0.04 + 1e-6);
    EXPECT_NEAR(spans[1].first, kPastTheEnd.start, 0.04 + 1e-6);
    EXPECT_NEAR(spans[1].second, 4.0, 0.04 + 1e-6);
}

struct ScriptCase {
    const char* name;
    std::function<QStringList()> args;
    std::function<void(const DiscRun&)> check;
    double seconds;
    int streams = 1;  // sub-picture streams: a file gives one per style it uses
};

void PrintTo(const ScriptCase& c, std::ostream* os)
{
    *os << c.name;
}

const ScriptCase kScriptCases[] = {
    {"OverlappingEventsShownTogether",
     [] { return QStringList{"--no-menu", "--pal", OverlapClip()}; },
     [](const DiscRun& run) { ExpectEventsShown(run, OverlappingEvents()); }, 11.0},
    {"OverlappingEventsOfAFileShownTogether",
     [] { return QStringList{"--no-menu", "--pal", OverlapVideo(), "--subtitle", OverlapScriptFile()}; },
     ExpectStylesShownApart, 11.0, 2},
    {"AttachedFontDrawsTheText",
     [] { return QStringList{"--no-menu", "--pal", AttachedFontClip()}; },
     ExpectAttachedFontUsed, 4.0},
    {"SignsStillAndWhole",
     [] { return QStringList{"--no-menu", "--pal", SignsClip()}; },
     ExpectSignsWhole, 4.0},
    {"EventPastTheEndCutAtIt",
     [] { return QStringList{"--no-menu", "--pal", PastTheEndClip(true)}; },
     ExpectCutAtTheEnd, 4.0},
    {"EventOfAFilePastTheEndCutAtIt",
     [] { return QStringList{"--no-menu", "--pal", PastTheEndClip(false), "--subtitle", PastTheEndScriptFile()}; },
     ExpectCutAtTheEnd, 4.0},
};

class DiscScriptSubtitles : public ::testing::TestWithParam<std::tuple<ScriptCase, Road>> {};

TEST_P(DiscScriptSubtitles, ConvertsIntoAPlayableDisc)
{
    const auto& [c, road] = GetParam();
    QTemporaryDir dir;
    // As programs: the log's warnings (a decoder's among them) are read back.
    const DiscRun run = ConvertDiscAsProgram(road, c.args() + QStringList{"--encoders", "1"},
                                             dir.path() + QStringLiteral("/disc"), {});
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    ExpectedTitle title;
    title.seconds = c.seconds;
    title.audioFormats = {"*"};
    title.subtitles.assign(size_t(c.streams), ExpectedSubtitle{QStringLiteral("en"), {}, {}});
    ExpectDiscPlays(run.folder, {title});
    c.check(run);
}

INSTANTIATE_TEST_SUITE_P(Disc, DiscScriptSubtitles, OnBothRoads(::testing::ValuesIn(kScriptCases)),
                         CaseAndRoadName());

}  // namespace
}  // namespace kf::test
