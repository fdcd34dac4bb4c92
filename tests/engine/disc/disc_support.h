// End-to-end disc tests: a conversion run in this process through the same
// session kf_convert uses, and the checks every written disc has to pass,
// made by independent readers (libdvdread, libdvdnav, lsdvd, ffmpeg and
// ffprobe) rather than by our own code.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/vbv_check.h"

class QProcess;

namespace kf {
class ConvertSession;
class Tinput_titlesets;
}  // namespace kf

namespace kf::test {

struct DiscRun {
    bool prepared = false;
    bool ok = false;
    // A missing template, stage or menu encoder is a fault of the build: the
    // run then fails and says so here.
    QString prepareError;
    QStringList errors;  // the engine's error lines
    QStringList warnings;
    QStringList infos;      // the log's lines of information
    int damagedTitles = 0;  // titles cut short by a damaged source
    int starvedTitles = 0;  // titles whose multiplex underflows the video buffer
    QString folder;         // the folder holding VIDEO_TS
    int exitCode = -1;      // a program's exit status (-1: in-process, or it crashed)
};

// Runs kf_convert's arguments (without the program name; --out is added)
// in-process. before: called after Prepare, before the job starts.
// edit: called with the project built from the arguments, before the job
// takes its copy (what a user changes in the tree).
DiscRun ConvertDisc(const QStringList& args, const QString& outFolder,
                    const std::function<void(ConvertSession&)>& before = {},
                    const std::function<void(Tinput_titlesets&)>& edit = {});

// The two roads that make a disc: kf_convert's session (ConvertDisc) and
// the window's unattended run (kinofold -auto=TRUE -close, offscreen, in a
// home of its own). The disc tables run their rows through both.
enum class Road { Convert, Window };
const char* RoadName(Road road);
inline void PrintTo(Road road, std::ostream* os)
{
    *os << RoadName(road);
}

// A table's rows, each on both roads, for INSTANTIATE_TEST_SUITE_P; the
// rows are named by their case's name, then the road's ("Case_Window").
template <class Rows>
auto OnBothRoads(Rows rows)
{
    return ::testing::Combine(rows, ::testing::Values(Road::Convert, Road::Window));
}
struct CaseAndRoadName {
    template <class Info>
    std::string operator()(const Info& info) const
    {
        return std::string(std::get<0>(info.param).name) + "_" + RoadName(std::get<1>(info.param));
    }
};

// kf_convert's arguments through the window: --pal/--ntsc, --no-menu,
// --chapters-every, --scaler, --deinterlace, --resolution and the sources
// (one title each) become its settings, --size its -targetsize (below
// 200 MiB, which the switch refuses, its stored target size), a
// --subtitle file a companion of its title's source (named after it); it
// chooses its encoders itself. The disc is written into outFolder.
// Arguments it has no form for (--title, --template) leave the run
// unprepared, saying so.
DiscRun ConvertDiscInWindow(const QStringList& args, const QString& outFolder);
DiscRun ConvertDiscBy(Road road, const QStringList& args, const QString& outFolder);

// Called once a road's program has started, with the folder its disc goes
// to (the window's own working folder on its road); the run then waits for
// the program's end.
using DuringRun = std::function<void(QProcess& program, const QString& discFolder)>;
// A road run as the program a user starts: kf_convert, or the window's
// unattended run, each a child process. A disc already in outFolder is
// where the program finds it; the exit status lands in DiscRun::exitCode.
DiscRun ConvertDiscInWindow(const QStringList& args, const QString& outFolder,
                            const DuringRun& during);
DiscRun ConvertDiscAsProgram(Road road, const QStringList& args, const QString& outFolder,
                             const DuringRun& during);

// A title as lsdvd (libdvdread) lists it.
struct LsdvdAudio {
    QString lang, format;
    int channels = 0;
};
struct LsdvdTitle {
    int vts = 0;
    double length = 0;
    int chapters = 0;
    std::vector<double> chapterLengths;  // seconds, in order
    QString format;                      // PAL / NTSC
    int width = 0, height = 0;           // from the title set's video attributes
    std::vector<LsdvdAudio> audio;
    QStringList subLanguages;
};
// lsdvd -x over a disc folder (the one holding VIDEO_TS); fails the test when
// lsdvd does.
std::vector<LsdvdTitle> RunLsdvd(const QString& folder);

struct ExpectedSubtitle {
    QString language;            // two letters as lsdvd shows them, empty: any
    std::vector<double> starts;  // seconds from the title start; empty: not checked
    // The box each picture, in order, lies in (frame pixels); empty: not checked.
    std::vector<QRect> places;
};

struct ExpectedTitle {
    int chapters = 1;
    double seconds = 0;  // length of the source material; 0: not checked
    bool pal = true;
    // lsdvd's names ("ac3", "mpeg1", "lpcm") in stream order; "*": any format
    QStringList audioFormats;
    std::vector<int> audioChannels;  // empty: not checked
    QStringList audioLanguages;      // empty entries: not checked
    std::vector<ExpectedSubtitle> subtitles;
};

// The first picture of a menu page as the job encoded it, with what the
// page's scene held for its title or chapter entries.
struct MenuPageShot {
    struct Entry {
        int param = 0;  // the title set (title pages) or chapter index, from 0
        QString text;   // a label with the page's tags replaced
        QRect box;      // a thumbnail, in the picture's pixels
    };
    QString file;    // the PNG written, e.g. ".../vtsm1-2-Chapters.png"
    int domain = 0;  // 0: the disc's menus, n: title set n's
    int style = 0;   // EMenuStyle of the page
    QImage picture;  // RGB, the encoded size
    std::vector<Entry> labels;
    std::vector<Entry> thumbnails;
};

// Records the first picture of every menu page the session's job encodes
// (through the driver's preview of the encoded pictures) and writes each
// as a PNG file into folder, for a person to look at. Install it in
// ConvertDisc's `before`; read Shots() once the run is over.
class MenuPageRecorder {
public:
    MenuPageRecorder(ConvertSession& session, const QString& folder);
    std::vector<MenuPageShot> Shots() const;
    // The first shot of that style in that domain; null when none.
    const MenuPageShot* Find(int domain, int style) const;

private:
    QString m_folder;
    mutable std::mutex m_mutex;
    std::vector<MenuPageShot> m_shots;  // added on the worker thread, under m_mutex
};

// Mean absolute difference of the RGB channels (0-255) between box of
// picture and the image file scaled to the box; -1 when it cannot be read.
double MeanDifference(const QImage& picture, const QRect& box, const QString& imageFile);
double MeanDifference(const QImage& picture, const QRect& a, const QRect& b);

// Where the tests write the menu pages they render.
QString MenuPagesFolder(const QString& testName);

// Every check on a written disc: libdvdread opens every IFO without a
// complaint; every navigation pack decodes, its search pointers land on
// navigation packs and its reference end addresses are where the pictures
// end; each VOB's first picture is whole by its decode time; libdvdnav plays
// every title to its last chapter; lsdvd sees the titles, chapters, streams
// and languages, and lengths within 1 %;
// ffmpeg decodes every title VOB set without a message; the sub-picture
// streams decode into the expected pictures at the expected times (within a
// frame) and places; no VOB file is larger than 1 GiB.
void ExpectDiscPlays(const QString& folder, const std::vector<ExpectedTitle>& titles);

// The video of a title's VOB set keeps the decoder buffer legal: the DVD
// buffer and a rate no higher than a player reads are declared, and the
// buffer model at those values finds no underflow (nor, at a constant rate,
// overflow). Fails the calling test; answers the trace.
VbvResult ExpectVbvHolds(const QStringList& vobs);

// The mean level (dB) of an audio stream of title set 1 (the first unless
// said) as ffmpeg decodes it (channel >= 0: of that channel alone); -1000
// when it cannot be read.
double MeanVolume(const QString& folder, int channel = -1, int stream = 0);

// Total bytes of the files in folder/VIDEO_TS.
qint64 DiscBytes(const QString& folder);

// Sources of the disc table: 10 s of 1280x720 25 fps H.264 + AAC; 3 s of
// 720x480 interlaced (top field first) NTSC MPEG-2 + MP2 in a transport
// stream; 2 s of 1920x1080 23.976 fps H.264 + AAC (film, pulled down).
QString Hd25();
QString NtscInterlacedTs();
QString Film1080();

// A 4 s 720x576 MPEG-2 + MP2 transport stream: a source the converter needs
// no resizing for, made once per build tree.
QString ShortMpegTs();

// 2 s of 1080i, top field first, MPEG-2 + MP2: a white block whose edge
// moves 96 pixels from one field to the next, so each field has one sharp
// edge of its own.
QString InterlacedHd();

// mkvmerge's output of args (without -o) at target, placed whole once made;
// empty (with a failure) where mkvmerge fails.
QString MkvmergeInto(const QString& target, const QStringList& args);

// The pictures of a coded Matroska fixture retimed by mkvmerge from a
// timestamp file (times in seconds, one a picture, written in milliseconds
// as Matroska keeps them), made once as `name` in the fixture folder. Empty
// (with a failure added) when it cannot be made.
QString RetimedByMkvmerge(const QString& coded, const std::vector<double>& times,
                          const QString& name);

// A VOB file set of a title set: VTS_nn_1.VOB... (menu: VTS_nn_0.VOB, or
// VIDEO_TS.VOB for set 0).
QStringList TitleVobs(const QString& folder, int titleSet);

// The group of pictures each cell of a title set's title opens with: the
// cells where libdvdread places them in the title's program chain, each read
// from its first sector on (its first video pack's group header, and the
// temporal reference of the picture after it).
struct CellOpening {
    int cell = 0;        // 1-based, in the program chain's order
    bool found = false;  // a group header in the cell's first video pack
    bool closed = false;
    bool brokenLink = false;
    int firstReference = -1;  // the group's first coded picture's temporal reference
};
std::vector<CellOpening> CellOpenings(const QString& folder, int titleSet);
// Every cell of the title set's title opens a closed group (flagged so, no
// broken link) whose first coded picture is also the first it shows.
void ExpectCellsOpenClosedGroups(const QString& folder, int titleSet = 1);

// Video frames of a VOB set as ffprobe decodes them.
struct ProbedFrame {
    double time = 0;
    bool interlaced = false;
    bool topFirst = false;
    int repeat = 0;
};
std::vector<ProbedFrame> ProbeVideoFrames(const QStringList& vobs);
// When each sub-picture of stream sub (0-based) of title set 1 is shown and
// hidden (its start and stop commands as FFmpeg's decoder reads them, the
// next unit of the stream or the title's end, whichever comes first), in
// seconds from the first picture.
std::vector<std::pair<double, double>> SubPictureSpans(const QString& folder, int sub);

// Each sub-picture of stream sub (0-based) of title set 1 as FFmpeg's
// dvdsub decoder reads it: when it is shown (seconds from the first
// picture), how long until its stop command, and which pixels of the
// 720-pixel-wide frame it shows (a mask, 255 where a pixel is not clear).
struct DecodedSubPicture {
    double time = 0;
    double hidden = 0;
    QImage shown;
    // What the picture shows inside box: the count of its pixels that are not clear.
    int ShownIn(const QRect& box) const;
};
std::vector<DecodedSubPicture> DecodeSubPictures(const QString& folder, int sub, int frameHeight = 576);
// When a picture is on screen: from its time until its stop, or until the
// next picture of the stream takes over, whichever comes first (a player
// shows one sub-picture of a stream at a time).
std::vector<std::pair<double, double>> OnScreen(const std::vector<DecodedSubPicture>& pictures);

// The pictures of a file's first video stream on its own time line, in time
// order, each with whether it is a flash (mean luma over 200); and the times
// where flashes start.
std::vector<std::pair<double, bool>> BrightPictures(const QString& file);
std::vector<double> FlashStartTimes(const QString& file);
// Beep onsets (seconds, on the file's own line) of one audio stream, `map`
// as ffmpeg names it ("0:a:1", "0:i:0x80"): a beep starts at a sample above
// a quiet floor after 100 ms of quiet. The samples count from the first
// decoded frame's time (a decoder may skip its first frames; the stream's
// start time would not say).
// asPlayed: the samples placed at their packets' times, as a player
// following the times plays them (a hole in the times is silence), on the
// file's own line.
std::vector<double> BeepStartsOf(const QString& file, const QString& map, bool asPlayed = false);
// Each flash's nearest beep of one audio stream (as BeepStartsOf hears it)
// against it, in ms; NAN where none lies within 300 ms.
std::vector<double> BeepAgainstEachFlash(const QString& file, const QString& map,
                                         bool asPlayed = false);

// Flash-and-beep marks of a file, each on the file's own line (seconds):
// where each run of white pictures starts, each beep's onset, each
// sub-picture's start, and the count of decoded pictures. Times are from the
// file's start as ffprobe gives it (the earliest stream's); onPictures: from
// its first picture's instead (a title starts with it).
struct FlashBeepMarks {
    std::vector<double> flashes, beeps, subtitles;
    size_t pictures = 0;
};
FlashBeepMarks MeasureFlashesAndBeeps(const QString& file, bool onPictures);

// Each beep against the flash of its second (seconds, beep minus flash), as
// MeasureFlashesAndBeeps finds them.
std::vector<double> BeepAgainstFlash(const FlashBeepMarks& marks);

// A source's own beep-against-flash offsets, measured with the tool that
// measures the discs, once per fixture (kept beside the fixtures, valid while
// the source file is unchanged). A disc keeps each within kAvSyncSeconds.
std::vector<double> SourceBeepAgainstFlash(const QString& source);
constexpr double kAvSyncSeconds = 0.020;

// How far (s) a flash may first show on the disc after it starts in the
// source, whose pictures come `period` apart, on a disc of output pictures
// `frame` apart: each output picture shows the source picture nearest its
// time of those due by then (a picture is never shown more than half a
// frame early, and a title's first fills from its start), so at the disc's
// rate or below within half a frame either way (halves going up); from a
// faster source as late as a frame less half a source picture (the picture
// before the flash nearer one output time, the flash's first picture not
// nearest the next). A millisecond more either way for stamps in whole
// milliseconds.
struct FlashWindow {
    double earliest, latest;
};
FlashWindow FlashLateness(double frame, double period);

// The disc's menus as a player finds them by pressing buttons: starting at
// first play, every button of every menu reached is pressed once.
struct MenuGraph {
    QString first;                                     // where first play lands
    std::map<QString, int> buttons;                    // menu ("vmgm 1", "vtsm2 3") -> buttons
    std::map<QString, std::vector<int>> pathTo;        // presses from first play to the menu
    std::map<std::pair<QString, int>, QString> edges;  // (menu, button) -> "title T P" or a menu
    QStringList errors;                                // libdvdnav errors and dead buttons
    std::set<std::pair<int, int>> TitleCells() const;
    // Presses from menu to the nearest title cell through the edges; empty when none.
    std::vector<int> PathToTitle(const QString& menu) const;
};
MenuGraph ExploreMenus(const QString& folder, int maxMenus = 60);

}  // namespace kf::test
