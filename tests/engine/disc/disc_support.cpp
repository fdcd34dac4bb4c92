/*
 * Converts sources into a disc folder and then measures that folder with outside tools. The
 * conversion runs in process through a session, through the window program, or through the
 * command-line tool, and each way fills the same DiscRun with errors, warnings and the place of
 * the disc. The checks read the folder back through lsdvd, libdvdread, ffprobe, ffmpeg and a
 * scripted player, and mostly report by gtest failures rather than return codes, so a helper may
 * fail the test and still return an empty result. Times are usually made relative to the first
 * video picture before they are compared. The last part makes source clips and measures flashes
 * against beeps to judge sound and picture sync.
 */
#include "disc_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "../mux/vob_walk.h"
#include "convert_session.h"
#include "engine/U_av_convert_50.h"
#include "engine/menus/menu_stage.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_io.h"
#include "foundation/image_loaders.h"
#include "input/input_plugins.h"
#include "platform/key_store.h"
#include "platform/main_thread_dispatcher.h"
#include "text/srt_tags.h"
#include "support/beep_onsets.h"
#include "support/dvd_player.h"
#include "support/dvd_validators.h"
#include "support/fixtures.h"
#include "support/vbv_check.h"

namespace kf::test {

// Reads the XML as a stream and keeps the path of open elements. A track element appends a title,
// and the text that follows lands in the last title, chosen by its path. When the tool prints no
// XML the test fails and the list is empty, so callers compare its size before indexing.
std::vector<LsdvdTitle> RunLsdvd(const QString& folder)
{
    std::vector<LsdvdTitle> titles;
    const ToolResult r = RunTool(QStringLiteral("lsdvd"), {"-x", "-Ox", folder});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    // Whatever the tool prints ahead of the XML declaration is skipped, since the reader accepts
    // nothing but blank space and markup before the root element.
    const int start = r.out.indexOf("<?xml");
    EXPECT_GE(start, 0) << r.out.toStdString();
    if (start < 0)
        return titles;
    // lsdvd writes text such as "P&S" without escaping it.
    QByteArray text = r.out.mid(start);
    // A bare ampersand would put the reader into its error state, which ends the loop and loses
    // the titles after it.
    text.replace("&", "&amp;");
    QXmlStreamReader xml(text);
    // Names of the open elements from the root down; comparing the whole path keeps an element of
    // the same name at another depth from being counted.
    QStringList path;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = xml.name().toString();
            path << name;
            if (path == QStringList{"lsdvd", "track"})
                titles.emplace_back();
            else if (path == QStringList{"lsdvd", "track", "audio"})
                titles.back().audio.emplace_back();
            else if (path == QStringList{"lsdvd", "track", "chapter"})
                ++titles.back().chapters;
            else if (path == QStringList{"lsdvd", "track", "subp"})
                titles.back().subLanguages << QString();
        } else if (token == QXmlStreamReader::EndElement) {
            // Popping here keeps the path in step, so after an audio element closes, its next
            // sibling is again seen directly under the track.
            path.removeLast();
        } else if (token == QXmlStreamReader::Characters && !xml.isWhitespace() &&
                   !titles.empty()) {
            const QString text = xml.text().toString();
            LsdvdTitle& t = titles.back();
            // Cuts the leading lsdvd and track names: text in lsdvd/track/audio/langcode is looked
            // up as audio/langcode. Text directly under the root gives an empty name here, matches
            // no branch and is dropped.
            const QString where = path.mid(2).join('/');
            if (where == "length")
                t.length = text.toDouble();
            else if (where == "vts")
                t.vts = text.toInt();
            else if (where == "format")
                t.format = text;
            else if (where == "width")
                t.width = text.toInt();
            else if (where == "height")
                t.height = text.toInt();
            else if (where == "audio/langcode")
                t.audio.back().lang = text;
            else if (where == "audio/format")
                t.audio.back().format = text;
            else if (where == "audio/channels")
                t.audio.back().channels = text.toInt();
            else if (where == "subp/langcode")
                t.subLanguages.last() = text;
            else if (where == "chapter/length")
                t.chapterLengths.push_back(text.toDouble());
        }
    }
    // Malformed or truncated output ends the loop early; without this check it would look like a
    // disc with fewer titles.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return titles;
}

namespace {

// One sub-picture unit as ffprobe decodes it. The time is in seconds from the origin handed to
// ProbeSubtitles.
struct ProbedSubtitle {
    double time = 0;
    // Zero marks a unit that shows nothing; ProbeSubtitles leaves such units out.
    int rects = 0;
    // Stays 0 when no stop time is given, which SubPictureSpans reads as shown until the next unit
    // or the end of the title.
    double hidden = 0;  // s after time (the unit's stop command)
};

// Decoded sub-pictures of the first sub-picture stream of stream index sub
// (0-based among sub-picture streams), with the times of the VOB set's
// first video frame taken as zero.
std::vector<ProbedSubtitle> ProbeSubtitles(const QString& input, int sub, double origin)
{
    std::vector<ProbedSubtitle> out;
    // With -show_frames and no output format named, ffprobe prints a bracketed section for each
    // unit with one key=value line per field, which the loop below picks apart.
    const ToolResult r = RunTool(
        QStringLiteral("ffprobe"),
        {"-v", "error", "-select_streams", QStringLiteral("s:%1").arg(sub), "-show_frames", input});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    // At this log level the tool stays quiet unless something is wrong, so text on the error
    // stream fails the test even when the exit code is 0.
    EXPECT_TRUE(r.err.trimmed().isEmpty()) << r.err.toStdString();
    ProbedSubtitle cur;
    bool in = false;
    for (const QByteArray& line : r.out.split('\n')) {
        if (line == "[SUBTITLE]") {
            in = true;
            // Starts from defaults, so a field that one unit lacks is not inherited from the unit
            // before.
            cur = {};
        } else if (line == "[/SUBTITLE]") {
            in = false;
            // Units without rectangles only clear the screen. Leaving them out makes the list line
            // up with the subtitles a test expects.
            if (cur.rects > 0)
                out.push_back(cur);
        } else if (in && line.startsWith("pts_time=")) {
            // Nine is the length of the key with its equals sign. With an origin of 0.28,
            // pts_time=12.48 gives 12.2.
            cur.time = line.mid(9).toDouble() - origin;
        } else if (in && line.startsWith("num_rects=")) {
            cur.rects = line.mid(10).toInt();
        } else if (in && line.startsWith("end_display_time=")) {
            // The field is in milliseconds: 2500 becomes 2.5 seconds after the unit's own time.
            cur.hidden = line.mid(17).toDouble() / 1000.0;
        }
    }
    return out;
}

// Two decimal digits packed in one byte, tens in the high half: 0x59 gives 5 * 10 + 9 = 59.
int FromBcd(uint8_t b)
{
    return (b >> 4) * 10 + (b & 15);
}

// Each cell's playback time in the program chains of a domain (title set n's
// titles or menus, or the disc menus for 0), against the summed lengths of its
// VOBUs: within one field.
void ExpectCellTimesInPgcs(const QString& folder, int titleSet, bool menu,
                           const std::map<std::pair<int, int>, int64_t>& cells)
{
    DvdReadDisc disc(folder);
    const ifo_handle_t* ifo = disc.Open(titleSet);
    ASSERT_NE(ifo, nullptr);
    std::vector<const pgc_t*> pgcs;
    // Menu chains hang under one table per language, title chains directly under the title set.
    // When the table is absent the list stays empty, and for a title domain the last loop then
    // reports each cell as unplayed.
    if (menu && ifo->pgci_ut) {
        for (int l = 0; l < ifo->pgci_ut->nr_of_lus; ++l)
            if (const pgcit_t* it = ifo->pgci_ut->lu[l].pgcit)
                for (int i = 0; i < it->nr_of_pgci_srp; ++i)
                    pgcs.push_back(it->pgci_srp[i].pgc);
    } else if (!menu && ifo->vts_pgcit) {
        for (int i = 0; i < ifo->vts_pgcit->nr_of_pgci_srp; ++i)
            pgcs.push_back(ifo->vts_pgcit->pgci_srp[i].pgc);
    }
    // Cells that some chain refers to, by VOB and cell number. The closing loop uses it to find
    // cells in the files that no chain plays.
    std::set<std::pair<int, int>> played;
    for (const pgc_t* pgc : pgcs) {
        if (!pgc || !pgc->cell_playback || !pgc->cell_position)
            continue;
        for (int c = 0; c < pgc->nr_of_cells; ++c) {
            const cell_position_t& at = pgc->cell_position[c];
            // A chain numbers its cells by itself; the position table says which VOB and cell of
            // the files each one stands for, and that pair is the key of the measured sums.
            const auto sum = cells.find({at.vob_id_nr, at.cell_nr});
            if (sum == cells.end())
                continue;  // a cell of another domain's VOBs
            played.insert(sum->first);
            const dvd_time_t& t = pgc->cell_playback[c].playback_time;
            // The top two bits of the frame byte give the rate and the lower six the frame count
            // in BCD. The value 01 means 25 frames a second; other values are taken as 30 here.
            const bool pal = (t.frame_u & 0xC0) == 0x40;
            const int rate = pal ? 25 : 30;
            // Whole frames from hours down. At 25 frames a second, 0:01:02 and 12 frames is 62 *
            // 25 + 12 = 1562 frames.
            const int64_t frames =
                ((int64_t(FromBcd(t.hour)) * 60 + FromBcd(t.minute)) * 60 + FromBcd(t.second)) *
                    rate +
                FromBcd(t.frame_u & 0x3F);
            // In 90 kHz ticks a frame lasts 3600 at 25 per second and 3003 at 30000/1001. The time
            // counts 30 frames to a second, so an NTSC second of playback time is 90090 ticks. The
            // 1562 frames above make 5623200.
            const int64_t ticks = frames * (pal ? 3600 : 3003);
            // Half a frame each way: 1800 ticks, or 3003 / 2 = 1501.5 rounded up to 1502.
            EXPECT_LE(std::abs(ticks - sum->second), pal ? 1800 : 1502)
                << "cell " << c + 1 << " (VOB " << at.vob_id_nr << ", cell " << at.cell_nr
                << "): playback " << ticks << " ticks, VOBUs " << sum->second;
        }
    }
    // Every cell of a title is played. (A menu VOB may hold a cell no
    // program chain plays: the still written where a domain has no menu.)
    for (const auto& [cell, ticks] : cells)
        EXPECT_TRUE(menu || played.count(cell))
            << "VOB " << cell.first << ", cell " << cell.second << " is in no program chain";
}

// The bounding box of each sub-picture (with rectangles) of sub-picture
// stream sub as FFmpeg's dvdsub decoder draws it.
std::vector<QRect> DecodedSubPictureBoxes(const QString& input, int sub)
{
    std::vector<QRect> boxes;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, input.toUtf8().constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << input.toStdString();
        return boxes;
    }
    // A program stream carries no header that lists its streams; they turn up while reading ahead.
    // The search below needs this call first.
    avformat_find_stream_info(fmt, nullptr);
    int index = -1;
    // The counter moves only on subtitle streams, because the type test comes first. With video,
    // audio and two sub-picture streams in that order, sub 1 gives index 3.
    for (unsigned i = 0, seen = 0; i < fmt->nb_streams && index < 0; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && int(seen++) == sub)
            index = int(i);
    // A stream that was not found leaves the codec and then the context null, so a missing stream
    // and a missing decoder meet in the same failure below.
    const AVCodec* codec =
        index >= 0 ? avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id) : nullptr;
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx || avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar) < 0 ||
        avcodec_open2(ctx, codec, nullptr) < 0) {
        ADD_FAILURE() << "no sub-picture decoder for stream " << sub;
    } else {
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(fmt, packet) >= 0) {
            AVSubtitle picture{};
            int got = 0;
            if (packet->stream_index == index &&
                avcodec_decode_subtitle2(ctx, &picture, &got, packet) >= 0 && got) {
                // A null rectangle united with another gives the other, so the first rectangle
                // sets the box and later ones widen it.
                QRect box;
                for (unsigned r = 0; r < picture.num_rects; ++r)
                    box |= QRect(picture.rects[r]->x, picture.rects[r]->y, picture.rects[r]->w,
                                 picture.rects[r]->h);
                if (picture.num_rects > 0)
                    boxes.push_back(box);
                // The decoder allocates the rectangles anew for each picture, so they are freed
                // once per successful decode, after the box has been taken.
                avsubtitle_free(&picture);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    // Both closing calls cope with the null context left by a failed setup, so success and failure
    // share this cleanup.
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return boxes;
}

// The VOB files of a title set are one pack stream cut into pieces, so they are joined byte by
// byte rather than opened as separate clips. Two files give concat:a|b, a single one its plain
// path.
QString ConcatInput(const QStringList& vobs)
{
    return vobs.size() == 1 ? vobs.front() : QStringLiteral("concat:") + vobs.join('|');
}

}  // namespace

// Shown intervals of the pictures in title set 1, in seconds from the first video picture. A
// picture ends at its stop command or at the next unit, whichever is earlier. One at 2.0 with a
// unit at 5.0 following spans 2.0 to 5.0; with a stop after 1.5 seconds it spans 2.0 to 3.5.
std::vector<std::pair<double, double>> SubPictureSpans(const QString& folder, int sub)
{
    const QStringList vobs = TitleVobs(folder, 1);
    const std::vector<ProbedFrame> frames = ProbeVideoFrames(vobs);
    if (frames.empty())
        return {};
    const double origin = frames.front().time;
    // Where every unit of the stream starts, those that show nothing (a
    // clear) among them: a unit without a stop command shows until the next.
    const ToolResult r = RunTool(QStringLiteral("ffprobe"),
                                 {"-v", "error", "-select_streams", QStringLiteral("s:%1").arg(sub),
                                  "-show_entries", "packet=pts_time", "-of", "csv=p=0",
                                  ConcatInput(vobs)});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    std::vector<double> unitStarts;
    for (const QByteArray& line : r.out.split('\n')) {
        bool ok = false;
        // Blank lines and times that are not numbers fail the conversion and are passed over.
        const double t = line.trimmed().toDouble(&ok);
        if (ok)
            unitStarts.push_back(t - origin);
    }
    // The title ends with its last picture.
    std::vector<double> times;
    for (const ProbedFrame& f : frames)
        times.push_back(f.time);
    // The last two entries are used below as the latest two pictures, which needs time order.
    std::sort(times.begin(), times.end());
    // The last picture has no successor to end it, so it is given the gap before it: pictures at
    // 9.92 and 9.96 make a title that ends at 10.00. A lone picture gets length 0.
    const double frame = times.size() > 1 ? times.back() - times[times.size() - 2] : 0;
    const double end = times.back() - origin + frame;
    std::vector<std::pair<double, double>> spans;
    for (const ProbedSubtitle& p : ProbeSubtitles(ConcatInput(vobs), sub, origin)) {
        double hidden = p.hidden > 0 ? p.time + p.hidden : end;
        // The units are in stream order, so the first later one is the next. The millisecond of
        // margin keeps the picture's own start from being taken for its successor.
        for (const double t : unitStarts)
            if (t > p.time + 1e-3) {
                // The next unit can only shorten the span; a stop command that comes earlier still
                // counts.
                hidden = std::min(hidden, t);
                break;
            }
        spans.emplace_back(p.time, hidden);
    }
    return spans;
}

// Counts the visible pixels of the mask inside the box. The box is first cut to the image, so a
// part outside adds nothing and a box wholly outside gives 0.
int DecodedSubPicture::ShownIn(const QRect& box) const
{
    const QRect inside = box & shown.rect();
    int n = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const uchar* line = shown.constScanLine(y);
        for (int x = inside.left(); x <= inside.right(); ++x)
            n += line[x] != 0;
    }
    return n;
}

// Draws the sub-pictures of title set 1 onto masks of 720 by frameHeight, 255 where a pixel is
// visible and 0 elsewhere, so that ShownIn can count them. Units without rectangles are left out,
// and the list keeps the order of the stream.
std::vector<DecodedSubPicture> DecodeSubPictures(const QString& folder, int sub, int frameHeight)
{
    std::vector<DecodedSubPicture> out;
    const QStringList vobs = TitleVobs(folder, 1);
    const std::vector<ProbedFrame> frames = ProbeVideoFrames(vobs);
    if (frames.empty()) {
        ADD_FAILURE() << "no pictures in " << folder.toStdString();
        return out;
    }
    // The packets carry the stream's own clock; taking off the first picture's time puts subtitles
    // and pictures on one scale.
    const double origin = frames.front().time;
    const QString input = ConcatInput(vobs);
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, input.toUtf8().constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << input.toStdString();
        return out;
    }
    avformat_find_stream_info(fmt, nullptr);
    int index = -1;
    for (unsigned i = 0, seen = 0; i < fmt->nb_streams && index < 0; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && int(seen++) == sub)
            index = int(i);
    const AVCodec* codec =
        index >= 0 ? avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id) : nullptr;
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx || avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar) < 0 ||
        avcodec_open2(ctx, codec, nullptr) < 0) {
        ADD_FAILURE() << "no sub-picture decoder for stream " << sub;
    } else {
        // The packet times read below are in this unit, not in seconds.
        const AVRational tb = fmt->streams[index]->time_base;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(fmt, packet) >= 0) {
            AVSubtitle picture{};
            int got = 0;
            // A packet without a time cannot be placed on the title's clock, so it is not decoded.
            if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE &&
                avcodec_decode_subtitle2(ctx, &picture, &got, packet) >= 0 && got) {
                DecodedSubPicture d;
                // With a time base of 1/90000, a packet at 180000 is at 2.0 seconds; an origin of
                // 0.5 and a start delay of 20 ms then give 1.52.
                d.time = double(packet->pts) * av_q2d(tb) - origin +
                         picture.start_display_time / 1000.0;
                // A length counted from d.time, which already includes the start delay. Going
                // through double keeps the unsigned subtraction from wrapping.
                d.hidden = (double(picture.end_display_time) - picture.start_display_time) / 1000.0;
                d.shown = QImage(720, frameHeight, QImage::Format_Grayscale8);
                d.shown.fill(0);
                for (unsigned r = 0; r < picture.num_rects; ++r) {
                    const AVSubtitleRect* rect = picture.rects[r];
                    // The second plane is the palette, one 32-bit colour for each index with alpha
                    // in the top byte; the first plane holds the indices.
                    const auto* colours = reinterpret_cast<const uint32_t*>(rect->data[1]);
                    for (int y = 0; y < rect->h; ++y)
                        for (int x = 0; x < rect->w; ++x) {
                            const int px = rect->x + x, py = rect->y + y;
                            const uint8_t i = rect->data[0][y * rect->linesize[0] + x];
                            // Rectangles may reach past the mask, and a scan line must not be
                            // written beyond its ends. Without a palette nothing counts as
                            // visible.
                            if (px < 0 || py < 0 || px >= 720 || py >= frameHeight || !colours)
                                continue;
                            // Any alpha above zero counts as shown, however faint; colour plays no
                            // part.
                            if ((colours[i] >> 24) != 0)
                                d.shown.scanLine(py)[px] = 255;
                        }
                }
                if (picture.num_rects > 0)
                    out.push_back(std::move(d));
                avsubtitle_free(&picture);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return out;
}

std::vector<std::pair<double, double>> OnScreen(const std::vector<DecodedSubPicture>& pictures)
{
    std::vector<std::pair<double, double>> spans;
    for (size_t k = 0; k < pictures.size(); ++k) {
        double end = pictures[k].time + pictures[k].hidden;
        if (k + 1 < pictures.size())
            end = std::min(end, pictures[k + 1].time);
        spans.emplace_back(pictures[k].time, end);
    }
    return spans;
}

// Converts inside the test process. The order matters: plug-ins and log hook first, then the
// arguments, the edit hook, Prepare, the caller's before hook and last the run. If parsing or
// Prepare fails, prepared stays false and prepareError says why.
DiscRun ConvertDisc(const QStringList& args, const QString& outFolder,
                    const std::function<void(ConvertSession&)>& before,
                    const std::function<void(Tinput_titlesets&)>& edit)
{
    static std::once_flag once;
    // As kf_convert starts: without the tags a subtitle's <i> and {\...}
    // would be drawn as text.
    std::call_once(once, [] {
        InitImageLoaders();
        RegisterSrtTags();
        RegisterSsaTag();
    });
    // Every time, not once: a test before this one that keeps and restores
    // the registry may have kept it empty. What is there already stays.
    RegisterInputPlugins();
    // The input layer turns FFmpeg's log up for the program's log window.
    SetFFmpegLogHook([](int, const QByteArray&) {});
    DiscRun run;
    run.folder = outFolder;
    ConvertRequest request;
    QString error;
    if (!ParseConvertArguments(args + QStringList{"--out", outFolder}, request, error)) {
        run.prepareError = error;
        // The silent hook set above is taken off again before each return, so that later tests do
        // not run with FFmpeg's log swallowed.
        SetFFmpegLogHook(nullptr);
        return run;
    }
#ifdef KF_BUILD_TEMPLATES_DIR
    // Set after parsing, so it replaces any templates folder that the arguments led to.
    request.templatesFolder = QStringLiteral(KF_BUILD_TEMPLATES_DIR);
#endif
    ConvertSession session(std::make_shared<QtMainThreadDispatcher>());
    // Set ahead of Prepare, so that the hook is in place by the time the project is built.
    session.OnProjectBuilt = edit;
    if (!session.Prepare(request)) {
        run.prepareError = session.Error();
        // A failed Prepare is listed among the errors too, while arguments that do not parse set
        // prepareError alone.
        run.errors << run.prepareError;
        SetFFmpegLogHook(nullptr);
        return run;
    }
    run.prepared = true;
    // The moment between Prepare and Run, when the session exists and nothing has been converted
    // yet; a recorder that hooks into the driver is attached here.
    if (before)
        before(session);
    run.ok = session.Run();
    run.errors = session.ErrorLines();
    run.damagedTitles = session.Driver().DamagedTitles();
    run.starvedTitles = session.Driver().StarvedTitles();
    // Lines of other severities are not copied here; the errors were already taken from
    // ErrorLines.
    for (const ConvertSession::LogLine& l : session.Lines())
        if (l.severity == EVT_WARNING)
            run.warnings << l.text;
        else if (l.severity == EVT_INFO)
            run.infos << l.text;
    SetFFmpegLogHook(nullptr);
    return run;
}

const char* RoadName(Road road)
{
    return road == Road::Window ? "Window" : "Convert";
}

namespace {

// The path is fixed when the tests are built. An empty result is a valid answer: it names no
// executable, so ConvertDiscInWindow reports that the build has no window program.
QString WindowProgram()
{
#if defined(KF_KINOFOLD_PROGRAM)
    return QStringLiteral(KF_KINOFOLD_PROGRAM);
#elif defined(KF_CONVERT_TOOL)
    // Built beside kf_convert.
    return QFileInfo(QStringLiteral(KF_CONVERT_TOOL)).absolutePath() + QStringLiteral("/kinofold");
#else
    return {};
#endif
}

}  // namespace

DiscRun ConvertDiscInWindow(const QStringList& args, const QString& outFolder)
{
    return ConvertDiscInWindow(args, outFolder, {});
}

// Runs the window program off screen with a home folder of its own. The arguments go through the
// command-line parser and are then turned into a settings file and switches. Sources are copied
// where the window needs it, the saved log is read back afterwards, and the disc is moved to
// outFolder.
DiscRun ConvertDiscInWindow(const QStringList& args, const QString& outFolder,
                            const DuringRun& during)
{
    DiscRun run;
    const QString kinofold = WindowProgram();
    if (!QFileInfo(kinofold).isExecutable()) {
        run.prepareError = QStringLiteral("this build has no window program");
        return run;
    }
    // Using the same parser lets a test give one argument list to either road.
    ConvertRequest request;
    QString error;
    if (!ParseConvertArguments(args + QStringList{"--out", outFolder}, request, error)) {
        run.prepareError = error;
        return run;
    }
    // Refused rather than dropped, because a run without them would yield another disc than the
    // one asked for.
    for (const char* option : {"--title", "--template"})
        if (args.contains(QLatin1String(option))) {
            run.prepareError =
                QStringLiteral("the window road has no form for ") + QLatin1String(option);
            return run;
        }
    // The window writes its disc into its working folder, named after the
    // first source: a working folder of the run's own is outFolder's parent.
    const QString home = outFolder + QStringLiteral(".home");
    // The home lies beside outFolder, so bringing the disc in or out is a rename under one parent
    // folder and not a copy. QDir::rename would not move a folder across file systems.
    const QString work = home + QStringLiteral("/work");
    for (const char* sub : {"config", "state", "runtime", "work", "Documents"})
        QDir().mkpath(home + QLatin1Char('/') + QLatin1String(sub));
    // The runtime directory is expected to be open to its owner only, and Qt complains about wider
    // rights.
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The window takes a file once: a source repeated as another title is
    // given as a copy of its own. A title with subtitle files is given as a
    // copy with its subtitles beside it, named after it: the window adds
    // them as the source's companions.
    QStringList sources;
    for (const ConvertTitle& t : request.titles)
        for (const QString& file : t.sources) {
            // The first use of a file without subtitles is handed over as it is; a repeat, or a
            // title with subtitles, falls through to the copy below.
            if (!sources.contains(file) && t.subtitles.isEmpty()) {
                sources << file;
                continue;
            }
            // The number of sources so far goes in front and grows with each entry, so two copies
            // of one file get different names: film.mp4 as the third entry becomes 2-film.mp4.
            const QString copy = QStringLiteral("%1/%2-%3")
                                     .arg(home)
                                     .arg(sources.size())
                                     .arg(QFileInfo(file).fileName());
            QFile::copy(file, copy);
            sources << copy;
            // Only the last extension is cut. For 2-film.mp4 the base is 2-film, and a second
            // subtitle film.en.srt lands beside it as 2-film.1.film.en.srt.
            const QString base = QFileInfo(copy).absolutePath() + QLatin1Char('/') +
                                 QFileInfo(copy).completeBaseName();
            // In their order, each keeping its own name's end (a language
            // code before the extension says the track's language).
            for (int i = 0; i < t.subtitles.size(); ++i)
                QFile::copy(t.subtitles[i], QStringLiteral("%1.%2.%3")
                                                .arg(base)
                                                .arg(i)
                                                .arg(QFileInfo(t.subtitles[i]).fileName()));
        }
    if (sources.isEmpty()) {
        run.prepareError = QStringLiteral("no source");
        return run;
    }
    {
        // This is the settings file under the configuration folder that the environment below
        // points to. It is written in a block of its own, before the program starts.
        KeyStore store(home + QStringLiteral("/config/kinofold/current_user.ini"), false);
        const QString key = QStringLiteral("Software\\qel\\Kinofold\\3.0\\settings");
        auto set = [&](const char* name, const QString& value) {
            store.WriteString(key, QString::fromLatin1(name), value);
        };
        set("Gen_Workingfolder", work);
        set("Gen_CheckForUpdate", QStringLiteral("0"));
        set("Vp_PlaySoundEvents", QStringLiteral("0"));
        // Sizes from 1 to 199 are stored here, 200 and more go by the switch further down. Zero
        // uses neither way, so the window's own default stands.
        if (request.sizeMiB > 0 && request.sizeMiB < 200)
            set("Enc_target_size", QString::number(request.sizeMiB));
        set("TvFmt_Video_Standard",
            request.standard == ConvertRequest::Standard::Pal    ? QStringLiteral("vs_forcepal")
            : request.standard == ConvertRequest::Standard::Ntsc ? QStringLiteral("vs_forcentsc")
                                                                 : QStringLiteral("vs_automatic"));
        // Only what the arguments name: the rest is the window's own default.
        if (request.chapterPeriod > 0) {
            set("Chap_AutoInsertChapter", QStringLiteral("1"));
            set("Chap_Duration_Ms", QString::number(request.chapterPeriod / 1000));
        }
        // Enumerations by number (the store reads names or numbers).
        if (request.resolution)
            set("img_output_resolution", QString::number(int(*request.resolution)));
        // The scaler and the deinterlacer live in a key below the settings, so they are written
        // through the store and not through the short helper.
        const QString picture = key + QStringLiteral("\\img_processing");
        if (request.scaler)
            store.WriteString(picture, QStringLiteral("resample_method"),
                              QString::number(int(*request.scaler)));
        if (request.deinterlace)
            store.WriteString(picture, QStringLiteral("deinterleave_method"),
                              QString::number(int(*request.deinterlace)));
        // No template named: the project gets no menus.
        if (request.noMenu)
            set("menu_template_name", QString());
        // The program is another process and sees only what is on disk, so a failed write ends the
        // run here rather than letting it convert with default settings.
        if (!store.Flush()) {
            run.prepareError = QStringLiteral("the window's settings cannot be written");
            return run;
        }
    }
    QStringList switches{"-auto=TRUE", "-overwrite=TRUE", "-burn=false", "-preview=false"};
    // -targetsize takes 200 MiB and more; a smaller disc is the stored
    // setting's, which the window reads as it stands.
    if (request.sizeMiB >= 200)
        switches << QStringLiteral("-targetsize=%1").arg(request.sizeMiB);
    // Named as they are: an existing file is never read as a switch.
    switches << QStringLiteral("-close") << sources;

    QProcess program;
    // The inherited HOME, XDG and platform entries are removed before the run's own are added,
    // since a variable listed twice could leave the user's real folders or screen in use.
    QStringList env;
    for (const QString& v : QProcess::systemEnvironment())
        if (!v.startsWith(QLatin1String("HOME=")) && !v.startsWith(QLatin1String("XDG_")) &&
            !v.startsWith(QLatin1String("QT_QPA_PLATFORM=")))
            env << v;
    env << QStringLiteral("HOME=") + home << QStringLiteral("XDG_CONFIG_HOME=") + home + "/config"
        << QStringLiteral("XDG_STATE_HOME=") + home + "/state"
        << QStringLiteral("XDG_RUNTIME_DIR=") + home + "/runtime"
        << QStringLiteral("QT_QPA_PLATFORM=offscreen");
    program.setEnvironment(env);
    program.setWorkingDirectory(work);
    // The window names its disc folder after the first source: a disc
    // already in outFolder is where the window finds it.
    const QString discFolder = work + QLatin1Char('/') + WideExtractFileBaseName(sources.front());
    // On a second run into the same outFolder the earlier disc is moved to where the window will
    // write, so the window meets an existing disc just as it would for a user.
    if (QFileInfo::exists(outFolder) && !QDir().rename(outFolder, discFolder)) {
        run.prepareError = QStringLiteral("the earlier disc cannot be moved to ") + discFolder;
        return run;
    }
    program.start(kinofold, switches);
    if (!program.waitForStarted(30000)) {
        run.prepareError = QStringLiteral("kinofold does not start");
        return run;
    }
    // On this road prepared means that the process started; a fault in the project shows up later
    // through the log and the exit code.
    run.prepared = true;
    // Called while the program works, with the folder it writes to. The wait for the end starts
    // after the callback returns.
    if (during)
        during(program, discFolder);
    // Generous: a sanitized build on a loaded machine.
    if (!program.waitForFinished(20 * 60 * 1000)) {
        program.kill();
        // Waits for the killed process to go before the QProcess object is destroyed. This way out
        // reads no log and leaves the folder of the run empty.
        program.waitForFinished();
        run.errors << QStringLiteral("the window's run did not end");
        return run;
    }
    // Used only for the fallback message below; the regular messages come from the saved log.
    const QString err = QString::fromUtf8(program.readAllStandardError());
    // The log the window saves as it closes: "time<TAB>severity<TAB>text".
    QFile log(home + QStringLiteral("/state/Qel/Kinofold.log"));
    if (log.open(QIODevice::ReadOnly))
        for (const QString& line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'))) {
            const QStringList f = line.split(QLatin1Char('\t'));
            if (f.size() < 3)
                continue;
            // Rejoins the rest, because the text itself may hold tabs: a line of time, severity, a
            // and b yields the text a, tab, b.
            const QString text = f.mid(2).join(QLatin1Char('\t')).trimmed();
            if (f[1] == QLatin1String("warning"))
                run.warnings << text;
            else if (f[1] == QLatin1String("info"))
                run.infos << text;
            else if (f[1] == QLatin1String("error") || f[1] == QLatin1String("critical"))
                run.errors << text;
        }
    run.ok = program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
    // A crash has no meaningful exit code, so -1 stands for it.
    run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    // A run that failed without logging an error would leave a test with nothing to show, so the
    // exit code and the last 2000 characters of the error stream are given instead.
    if (!run.ok && run.errors.isEmpty())
        run.errors << QStringLiteral("kinofold ended with %1: %2")
                          .arg(program.exitCode())
                          .arg(err.right(2000));
    // The disc (the working folder's one folder, named after the first
    // source's first file) moves to where the caller looks for it.
    const QStringList made = QDir(work).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (made.size() == 1 && !QDir().rename(work + QLatin1Char('/') + made.front(), outFolder))
        run.errors << QStringLiteral("the disc cannot be moved to ") + outFolder;
    run.folder = outFolder;
    return run;
}

DiscRun ConvertDiscBy(Road road, const QStringList& args, const QString& outFolder)
{
    return road == Road::Window ? ConvertDiscInWindow(args, outFolder)
                                : ConvertDisc(args, outFolder);
}

// Both roads run here as a process of their own, which gives an exit code and lets the callback
// act on a live program; ConvertDisc offers neither. On the convert road the messages are read
// from the error stream, and infos stays empty.
DiscRun ConvertDiscAsProgram(Road road, const QStringList& args, const QString& outFolder,
                             const DuringRun& during)
{
    if (road == Road::Window)
        return ConvertDiscInWindow(args, outFolder, during);
    DiscRun run;
    run.folder = outFolder;
#ifdef KF_CONVERT_TOOL
    QProcess program;
    program.start(QStringLiteral(KF_CONVERT_TOOL), args + QStringList{"--out", outFolder});
    if (!program.waitForStarted(30000)) {
        run.prepareError = QStringLiteral("kf_convert does not start");
        return run;
    }
    run.prepared = true;
    if (during)
        during(program, outFolder);
    if (!program.waitForFinished(20 * 60 * 1000)) {
        program.kill();
        program.waitForFinished();
        run.errors << QStringLiteral("kf_convert did not end");
        return run;
    }
    // As on the window road, -1 stands for a crash, so ok is true only for a normal end with code
    // 0.
    run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.ok = run.exitCode == 0;
    // Lines marked as errors keep their prefix, while the warning prefix of nine characters is
    // cut. Any other line that is not blank also counts as a warning.
    for (const QString& line :
         QString::fromUtf8(program.readAllStandardError()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("error: ")) ||
            line.startsWith(QLatin1String("kf_convert: ")))
            run.errors << line;
        else if (line.startsWith(QLatin1String("warning: ")))
            run.warnings << line.mid(9);
        else if (!line.trimmed().isEmpty())
            run.warnings << line;  // the log's warnings, as they come
#else
    run.prepareError = QStringLiteral("this build has no kf_convert");
#endif
    return run;
}

namespace {

// BT.601 video-range 4:2:0 to RGB.
QImage RgbOf(const TAvPicture& pic, int width, int height)
{
    // Each chroma sample serves two by two pixels, hence the halved indices: pixels (6, 3) and (7,
    // 2) both use chroma sample (3, 1).
    QImage out(width, height, QImage::Format_RGB888);
    // The conversion can leave the byte range: luma 255 alone gives 1.164 * 239 = 278, which has
    // to be held at 255 and not wrap to 22.
    auto clamp = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    for (int y = 0; y < height; ++y) {
        const uint8_t* Y = pic.data[0] + y * pic.linesize[0];
        const uint8_t* U = pic.data[1] + (y / 2) * pic.linesize[1];
        const uint8_t* V = pic.data[2] + (y / 2) * pic.linesize[2];
        uint8_t* row = out.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // Video range puts black at 16 and white at 235: 16 gives 0, and 235 gives 1.164 * 219
            // = 254.9, which rounds to 255. Chroma is centred on 128.
            const double l = 1.164 * (Y[x] - 16), u = U[x / 2] - 128.0, v = V[x / 2] - 128.0;
            row[3 * x] = clamp(l + 1.596 * v);
            row[3 * x + 1] = clamp(l - 0.813 * v - 0.391 * u);
            row[3 * x + 2] = clamp(l + 2.018 * u);
        }
    }
    return out;
}

}  // namespace

// Hooks into the driver of a session to keep a picture of each menu page as it is encoded, with
// its chapter and episode entries. It has to be built when the menu stage exists and before the
// run; without a stage it records nothing. The hook holds this object and the stage, so both must
// outlive the run.
MenuPageRecorder::MenuPageRecorder(ConvertSession& session, const QString& folder)
    : m_folder(folder)
{
    // Pictures of an earlier run would otherwise mix with the new ones. Everything in the folder
    // goes, so it has to be the recorder's own.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    auto* stage = dynamic_cast<TAdvanced_Menu_Stage*>(session.Driver().MenuStage());
    if (!stage)
        return;
    session.Driver().Preview = true;
    // Raised on the worker thread, which also owns the page being encoded;
    // title pictures come with no page in hand.
    session.Driver().OnPreviewFrame = [this, stage](TSender, const TAvPicture& pic, int32_t low,
                                                    int32_t high) {
        const TAdvanced_menu_encoder& enc = stage->Encoder();
        const TVideo_Scene_Renderer* page = enc.current_page;
        if (!page || low != 0 || high != 0)
            return;
        MenuPageShot shot;
        shot.domain = enc.TitlesetNumber();
        shot.style = page->style;
        shot.picture = RgbOf(pic, page->encoded_width(), page->encoded_height());
        // Items are placed in page units while the picture has the encoded size. A page 1024 wide
        // encoded at 720 scales by 0.703, so a left edge of 512 lands at 360. The lower limit of 1
        // avoids a division by zero.
        const double sx = double(page->encoded_width()) / std::max(page->Width, 1);
        const double sy = double(page->encoded_height()) / std::max(page->Height, 1);
        for (int b = 0; b < page->blocks.Count(); ++b) {
            const TScene_Item_Renderer* block = page->Block(b);
            for (int g = 0; g < block->Gfx.Count(); ++g) {
                const auto* gfx =
                    static_cast<const TScene_Graphic_renderer*>(block->Gfx.GetItem(g));
                // Only items that lead to a chapter or an episode are kept; text goes to the
                // labels and other kinds to the thumbnails.
                if (gfx->Location() != ML_PLAY_CHAPTER && gfx->Location() != ML_PLAY_EPISODE)
                    continue;
                MenuPageShot::Entry e;
                e.param = gfx->param();
                if (gfx->gfx_type() == GT_TEXT) {
                    e.text = gfx->ExpandTags(gfx->value());
                    shot.labels.push_back(e);
                } else {
                    // An item's position is relative to its block, so both are added before
                    // scaling to picture pixels.
                    const int left = block->Left + gfx->Left(), top = block->Top + gfx->Top();
                    e.box = QRect(int(left * sx), int(top * sy), int(gfx->Width() * sx),
                                  int(gfx->Height() * sy));
                    shot.thumbnails.push_back(e);
                }
            }
        }
        // The test's thread may call Shots or Find while the worker thread still adds pages. The
        // shot is built before the lock is taken.
        std::lock_guard lock(m_mutex);
        // Page numbers in file names start at 1: the first page of title set 2 named Main becomes
        // vtsm2-1-Main.png, and pages of domain 0 start with vmgm.
        shot.file = QStringLiteral("%1/%2-%3-%4.png")
                        .arg(m_folder, shot.domain == 0 ? QStringLiteral("vmgm")
                                                        : QStringLiteral("vtsm%1").arg(shot.domain))
                        .arg(enc.current_page_index + 1)
                        .arg(page->name);
        shot.picture.save(shot.file);
        m_shots.push_back(std::move(shot));
    };
}

// Returns a copy made under the lock, so the caller may keep it while further pages arrive.
std::vector<MenuPageShot> MenuPageRecorder::Shots() const
{
    std::lock_guard lock(m_mutex);
    return m_shots;
}

// The first page of that domain and style in the order of recording, or null. The pointer leads
// into m_shots, and a page added later may move the elements, so use it once the run is over.
const MenuPageShot* MenuPageRecorder::Find(int domain, int style) const
{
    std::lock_guard lock(m_mutex);
    for (const MenuPageShot& s : m_shots)
        if (s.domain == domain && s.style == style)
            return &s;
    return nullptr;
}

namespace {

// Mean absolute difference per colour value, from 0 for equal to 255. One pixel of 10, 20, 30
// against 13, 20, 27 gives (3 + 0 + 3) / 3 = 2. The result is -1 when the sizes differ or there is
// no picture.
double MeanDifference(const QImage& a, const QImage& b)
{
    const QImage pa = a.convertToFormat(QImage::Format_RGB888);
    const QImage pb = b.convertToFormat(QImage::Format_RGB888);
    if (pa.size() != pb.size() || pa.isNull())
        return -1;
    int64_t sum = 0;
    for (int y = 0; y < pa.height(); ++y)
        for (int x = 0; x < 3 * pa.width(); ++x)
            sum += std::abs(int(pa.constScanLine(y)[x]) - int(pb.constScanLine(y)[x]));
    return double(sum) / (3.0 * pa.width() * pa.height());
}

}  // namespace

// Compares an area of the picture with an image file stretched to the size of that area, without
// keeping its shape. An unreadable file or an empty box gives -1, which a plain upper limit would
// accept, so callers also check for a result of at least 0.
double MeanDifference(const QImage& picture, const QRect& box, const QString& imageFile)
{
    const QImage other(imageFile);
    if (other.isNull() || box.isEmpty())
        return -1;
    return MeanDifference(picture.copy(box), other.scaled(box.size(), Qt::IgnoreAspectRatio,
                                                          Qt::SmoothTransformation));
}

// Compares two areas of one picture. They must have the same size, otherwise the result is -1.
double MeanDifference(const QImage& picture, const QRect& a, const QRect& b)
{
    return MeanDifference(picture.copy(a), picture.copy(b));
}

QString MenuPagesFolder(const QString& testName)
{
    return QStringLiteral(KF_MENU_PAGES_DIR "/") + testName;
}

// Mean level in dB of one sound stream of title set 1. A negative channel measures the stream as a
// whole, otherwise that channel alone. A result of -1000 means that ffmpeg reported no level, for
// instance because the stream is not there.
double MeanVolume(const QString& folder, int channel, int stream)
{
    const QString filter = channel < 0
                               ? QStringLiteral("volumedetect")
                               : QStringLiteral("pan=mono|c0=c%1,volumedetect").arg(channel);
    // The log level is left alone on purpose: volumedetect writes its result as an ordinary info
    // message, which -v error would hide.
    const ToolResult r =
        RunTool(QStringLiteral("ffmpeg"),
                {"-nostdin", "-i", QStringLiteral("concat:") + TitleVobs(folder, 1).join('|'),
                 "-map", QStringLiteral("0:a:%1").arg(stream), "-af", filter, "-f", "null", "-"});
    const QString err = QString::fromUtf8(r.err);
    const qsizetype at = err.indexOf(QStringLiteral("mean_volume:"));
    if (at < 0)
        return -1000;
    // After the twelve characters of the key comes a blank, the number and dB. Splitting at blanks
    // makes part 0 empty and part 1 the number, such as -23.4.
    return err.mid(at + 12).section(QLatin1Char(' '), 1, 1).toDouble();
}

// Adds up the files directly in VIDEO_TS; a missing folder gives 0.
qint64 DiscBytes(const QString& folder)
{
    qint64 sum = 0;
    for (const QFileInfo& f : QDir(folder + QStringLiteral("/VIDEO_TS")).entryInfoList(QDir::Files))
        sum += f.size();
    return sum;
}

// Title files are numbered from 1 to 9 without gaps, so the first missing one ends the list.
// Number 0 holds the set's menus and is left out. Set 3 starts with VTS_03_1.VOB, and the order is
// that of the stream, as ConcatInput needs it.
QStringList TitleVobs(const QString& folder, int titleSet)
{
    const QDir dir(folder + QStringLiteral("/VIDEO_TS"));
    QStringList out;
    for (int i = 1; i <= 9; ++i) {
        const QString name =
            QStringLiteral("VTS_%1_%2.VOB").arg(titleSet, 2, 10, QLatin1Char('0')).arg(i);
        if (!dir.exists(name))
            break;
        out << dir.filePath(name);
    }
    return out;
}

// Looks at how each cell of the set's first program chain begins: the flags of its group header
// and the number of its first picture. The chain gives the cell's first sector, and a running sum
// of video bytes turns that sector into a position in the elementary stream.
std::vector<CellOpening> CellOpenings(const QString& folder, int titleSet)
{
    std::vector<CellOpening> cells;
    DvdReadDisc disc(folder);
    const ifo_handle_t* ifo = disc.Open(titleSet);
    if (!ifo || !ifo->vts_pgcit || ifo->vts_pgcit->nr_of_pgci_srp < 1) {
        ADD_FAILURE() << "no title program chain in title set " << titleSet;
        return cells;
    }
    const pgc_t* pgc = ifo->vts_pgcit->pgci_srp[0].pgc;
    const QStringList vobs = TitleVobs(folder, titleSet);
    const VobWalk walk = WalkVob(ReadFiles({vobs.begin(), vobs.end()}));
    // Video bytes before each sector, in the walk's elementary stream.
    std::vector<int64_t> before(walk.packs.size() + 1, 0);
    // Running sum: packs with 0, 2000 and 1500 video bytes give 0, 0, 2000, 3500. The extra entry
    // lets the last pack have an end too.
    for (size_t s = 0; s < walk.packs.size(); ++s)
        before[s + 1] = before[s] + walk.packs[s].video_bytes;
    const QByteArray& es = walk.video;
    for (int c = 0; pgc && pgc->cell_playback && c < pgc->nr_of_cells; ++c) {
        CellOpening cell;
        cell.cell = c + 1;
        // Counted from the start of the set's title VOBs, which were joined in order above, so it
        // can index the packs directly.
        size_t s = pgc->cell_playback[c].first_sector;
        // A cell opens with a navigation pack, which holds no video, and packs of sound may follow
        // before the first video pack.
        while (s < walk.packs.size() && walk.packs[s].video_bytes == 0)
            ++s;
        if (s < walk.packs.size()) {
            // The length is given because the start code contains zero bytes, at which a plain
            // string would end.
            const qsizetype at =
                es.indexOf(QByteArray("\x00\x00\x01\xB8", 4), qsizetype(before[s]));
            // The header has to begin inside this very pack; one found further on belongs to a
            // later group. The flags sit in the eighth byte, which must still be within the
            // stream.
            if (at >= 0 && at < before[s + 1] && at + 8 <= es.size()) {
                cell.found = true;
                // After the four bytes of start code come 25 bits of time code, so the eighth byte
                // holds the last of them, then the closed flag at 0x40 and the broken link flag at
                // 0x20.
                cell.closed = (uint8_t(es[at + 7]) & 0x40) != 0;
                cell.brokenLink = (uint8_t(es[at + 7]) & 0x20) != 0;
                // The ten bits after a picture's start code give its place in display order within
                // the group. Bytes 0x01 and 0x40 give 4 + 1 = 5.
                const qsizetype picture = es.indexOf(QByteArray("\x00\x00\x01\x00", 4), at);
                if (picture >= 0 && picture + 6 <= es.size())
                    cell.firstReference =
                        (uint8_t(es[picture + 4]) << 2) | (uint8_t(es[picture + 5]) >> 6);
            }
        }
        // Added even when no header was found, so the list keeps one entry per cell and the caller
        // can name the one that fails.
        cells.push_back(cell);
    }
    return cells;
}

// A player may jump to any cell, so its first group must not need pictures from before it. A first
// reference of 0 means that the first coded picture is also the first shown. The check stops at
// the first cell without a group header.
void ExpectCellsOpenClosedGroups(const QString& folder, int titleSet)
{
    const std::vector<CellOpening> cells = CellOpenings(folder, titleSet);
    EXPECT_FALSE(cells.empty());
    for (const CellOpening& c : cells) {
        SCOPED_TRACE("cell " + std::to_string(c.cell));
        ASSERT_TRUE(c.found) << "no group header in the cell's first video pack";
        EXPECT_TRUE(c.closed);
        EXPECT_FALSE(c.brokenLink);
        EXPECT_EQ(c.firstReference, 0);
    }
}

// One entry per decoded picture of the first video stream. Times are on the stream's own clock, so
// callers take off the first one. A failing tool fails the test and may leave the list empty.
std::vector<ProbedFrame> ProbeVideoFrames(const QStringList& vobs)
{
    std::vector<ProbedFrame> frames;
    const ToolResult r =
        RunTool(QStringLiteral("ffprobe"),
                {"-v", "error", "-select_streams", "v:0", "-show_entries",
                 "frame=best_effort_timestamp_time,interlaced_frame,top_field_first,repeat_pict",
                 "-of", "csv=p=0:nk=0", ConcatInput(vobs)});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    for (const QByteArray& line : r.out.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        ProbedFrame f;
        // The output option nk=0 keeps the keys, so fields are matched by name and not by the
        // order in which ffprobe prints them.
        for (const QByteArray& field : line.split(',')) {
            const int eq = field.indexOf('=');
            const QByteArray key = field.left(eq), value = field.mid(eq + 1);
            if (key == "best_effort_timestamp_time")
                f.time = value.toDouble();
            else if (key == "interlaced_frame")
                f.interlaced = value.toInt() != 0;
            else if (key == "top_field_first")
                f.topFirst = value.toInt() != 0;
            else if (key == "repeat_pict")
                f.repeat = value.toInt();
        }
        frames.push_back(f);
    }
    return frames;
}

// Checks the stream's headers against the DVD limits for buffer size and bit rate, then runs the
// buffer model over the pictures. The result is returned so that a test can look further into it.
VbvResult ExpectVbvHolds(const QStringList& vobs)
{
    const EsStream es = ParseMpeg2Video(VideoElementaryStream(vobs));
    EXPECT_TRUE(es.ok()) << es.error.toStdString();
    EXPECT_EQ(es.vbvBufferBits, kDvdVbvBufferBits);
    EXPECT_GT(es.bitRate, 0);
    EXPECT_LE(es.bitRate, kDvdMaxVideoRate);
    const VbvResult r = RunVbv(es);
    EXPECT_TRUE(r.faults.empty()) << r.Summary().toStdString();
    return r;
}

// Full check of a finished disc against the expected titles, which are matched by position: entry
// 0 is disc title 1. Structure comes first, then navigation, then each title's streams, playback,
// decoding and subtitles. The asserts end the check early where later steps would index lists of
// the wrong size.
void ExpectDiscPlays(const QString& folder, const std::vector<ExpectedTitle>& titles)
{
    const QDir videoTs(folder + QStringLiteral("/VIDEO_TS"));
    ASSERT_TRUE(videoTs.exists(QStringLiteral("VIDEO_TS.IFO"))) << folder.toStdString();

    // libdvdread: the video manager and every title set without a complaint.
    ExpectIfoClean(folder, 0);
    const std::vector<LsdvdTitle> seen = RunLsdvd(folder);
    // The title loop below reads both lists with one index.
    ASSERT_EQ(seen.size(), titles.size());
    // The highest title set that lsdvd names; the sets from 1 up to it are checked. Titles in sets
    // 1, 1 and 2 give 2.
    int sets = 0;
    for (const LsdvdTitle& t : seen)
        sets = std::max(sets, t.vts);
    for (int s = 1; s <= sets; ++s)
        ExpectIfoClean(folder, s);

    // No VOB file above 1 GiB.
    for (const QFileInfo& f : videoTs.entryInfoList({QStringLiteral("*.VOB")}, QDir::Files))
        EXPECT_LE(f.size(), 1LL << 30) << f.fileName().toStdString();

    // Navigation packs of every VOB set, menus included, through libdvdread.
    // VOBU times join up inside each cell and add up to the cell's time.
    struct VobSet {
        QStringList files;
        // 0 stands for the disc's own menu in VIDEO_TS.VOB.
        int titleSet;
        bool menu;
    };
    // Menu files are optional and added only where they exist. Title files are added regardless,
    // so a set without them is caught by the assert on the empty list.
    std::vector<VobSet> vobSets;
    if (videoTs.exists(QStringLiteral("VIDEO_TS.VOB")))
        vobSets.push_back({{videoTs.filePath(QStringLiteral("VIDEO_TS.VOB"))}, 0, true});
    for (int s = 1; s <= sets; ++s) {
        const QString menu = QStringLiteral("VTS_%1_0.VOB").arg(s, 2, 10, QLatin1Char('0'));
        if (videoTs.exists(menu))
            vobSets.push_back({{videoTs.filePath(menu)}, s, true});
        vobSets.push_back({TitleVobs(folder, s), s, false});
    }
    for (const VobSet& set : vobSets) {
        SCOPED_TRACE(set.files.join(' ').toStdString());
        ASSERT_FALSE(set.files.isEmpty());
        const VobWalk walk = WalkVob(ReadFiles({set.files.begin(), set.files.end()}));
        EXPECT_FALSE(walk.navs.empty());
        for (const QString& e : walk.errors)
            ADD_FAILURE() << e.toStdString();
        ExpectNavsConsistent(walk);
        ExpectRefEndsWherePicturesEnd(walk);
        EXPECT_GE(FirstPictureSlack(walk), 0.0) << "a VOB's first picture is late";
        // ExpectVobuTimesJoin does its own checks and also returns the measured length of each
        // cell, which is then compared with the program chains.
        ExpectCellTimesInPgcs(folder, set.titleSet, set.menu, ExpectVobuTimesJoin(walk));
    }

    for (size_t i = 0; i < titles.size(); ++i) {
        const ExpectedTitle& want = titles[i];
        const LsdvdTitle& got = seen[i];
        SCOPED_TRACE("title " + std::to_string(i + 1));
        // lsdvd: chapters, standard, streams, languages and length.
        EXPECT_EQ(got.chapters, want.chapters);
        EXPECT_EQ(got.format, want.pal ? QStringLiteral("PAL") : QStringLiteral("NTSC"));
        if (want.seconds > 0) {
            // Lengths are whole frames: a title shorter than 100 frames may
            // be off by one frame.
            const double frame = want.pal ? 0.04 : 1001.0 / 30000.0;
            // The larger of one percent and one frame: a PAL title of 2 seconds may be off by
            // 0.04, one of 10 seconds by 0.1.
            EXPECT_NEAR(got.length, want.seconds, std::max(want.seconds * 0.01, frame + 1e-6));
        }
        ASSERT_EQ(got.audio.size(), size_t(want.audioFormats.size()));
        for (size_t a = 0; a < got.audio.size(); ++a) {
            // A star accepts whatever format the stream has; the stream must still be there, as
            // the count above is exact.
            if (want.audioFormats[int(a)] != QLatin1String("*")) {
                EXPECT_EQ(got.audio[a].format, want.audioFormats[int(a)]) << "audio " << a;
            }
            // Channels and languages may be given for fewer streams than the title has, and the
            // rest go unchecked.
            if (a < want.audioChannels.size()) {
                EXPECT_EQ(got.audio[a].channels, want.audioChannels[a]) << "audio " << a;
            }
            if (int(a) < want.audioLanguages.size() && !want.audioLanguages[int(a)].isEmpty()) {
                EXPECT_EQ(got.audio[a].lang, want.audioLanguages[int(a)]) << "audio " << a;
            }
        }
        ASSERT_EQ(got.subLanguages.size(), qsizetype(want.subtitles.size()));
        for (size_t s = 0; s < want.subtitles.size(); ++s) {
            if (!want.subtitles[s].language.isEmpty()) {
                EXPECT_EQ(got.subLanguages[int(s)], want.subtitles[s].language);
            }
        }

        // libdvdnav plays the title through its last chapter without an error.
        DvdPlayOptions options;
        options.title = int(i + 1);
        // Bounds the playback, so a disc whose commands run in a circle ends the test instead of
        // hanging it.
        options.maxBlocks = 400000;
        const DvdPlayResult play = PlayDvd(folder, options);
        EXPECT_TRUE(play.ran) << play.error.toStdString();
        EXPECT_TRUE(play.error.isEmpty()) << play.error.toStdString();
        // The highest chapter reached within this title. Cells of other titles, such as one played
        // before or after it, are not counted.
        int lastPart = 0;
        for (const DvdCellReached& c : play.cells)
            if (c.title == int(i + 1))
                lastPart = std::max(lastPart, c.part);
        EXPECT_EQ(lastPart, want.chapters) << play.trace.join('\n').toStdString();

        // ffmpeg decodes the whole VOB set's pictures and sound without a
        // word (sub-pictures have no null encoder: ffprobe decodes them below).
        // Pictures keep their own 90 kHz times: with 3:2 pulldown they are
        // 1 and 1.5 frames apart, which a frame-rate time base would round
        // onto each other and report as a fault of the stream.
        const QStringList vobs = TitleVobs(folder, got.vts);
        // The question mark makes sound optional, so a title without it does not fail at the
        // mapping.
        const ToolResult decode = RunTool(
            QStringLiteral("ffmpeg"),
            {"-nostdin", "-v", "error", "-i", ConcatInput(vobs), "-map", "0:v", "-map", "0:a?",
             "-fps_mode", "passthrough", "-enc_time_base:v", "1:90000", "-f", "null", "-"});
        EXPECT_TRUE(decode.ok());
        EXPECT_TRUE(decode.err.trimmed().isEmpty()) << decode.err.toStdString();
        ExpectVbvHolds(vobs);

        // Sub-pictures: FFmpeg's dvdsub decoder finds each at its time.
        if (want.subtitles.empty())
            continue;
        const std::vector<ProbedFrame> frames = ProbeVideoFrames(vobs);
        ASSERT_FALSE(frames.empty());
        const double frame = want.pal ? 0.04 : 1001.0 / 30000.0;
        for (size_t s = 0; s < want.subtitles.size(); ++s) {
            // Without start times only the language was wanted; this skips the check of places as
            // well.
            if (want.subtitles[s].starts.empty())
                continue;
            const std::vector<ProbedSubtitle> pictures =
                ProbeSubtitles(ConcatInput(vobs), int(s), frames.front().time);
            ASSERT_EQ(pictures.size(), want.subtitles[s].starts.size())
                << "sub-picture stream " << s;
            for (size_t k = 0; k < pictures.size(); ++k)
                EXPECT_NEAR(pictures[k].time, want.subtitles[s].starts[k], frame + 1e-6)
                    << "sub-picture " << k;
            const std::vector<QRect>& places = want.subtitles[s].places;
            if (places.empty())
                continue;
            const std::vector<QRect> boxes = DecodedSubPictureBoxes(ConcatInput(vobs), int(s));
            ASSERT_EQ(boxes.size(), places.size()) << "sub-picture stream " << s;
            // The place is the area a picture must stay inside; it need not fill it.
            for (size_t k = 0; k < boxes.size(); ++k)
                EXPECT_TRUE(places[k].contains(boxes[k]))
                    << "sub-picture " << k << " at " << boxes[k].x() << "," << boxes[k].y() << " "
                    << boxes[k].width() << "x" << boxes[k].height();
        }
    }
}

namespace {

// "menu vtsm2 3 6" -> key "vtsm2 3" and 6 buttons.
bool ParseMenuLanding(const QString& landing, QString& key, int& buttons)
{
    // Takes exactly four words beginning with menu. For anything else it returns false and leaves
    // both outputs as they were.
    const QStringList f = landing.split(' ');
    if (f.size() != 4 || f[0] != QLatin1String("menu"))
        return false;
    key = f[1] + ' ' + f[2];
    buttons = f[3].toInt();
    return true;
}

// Gives a landing the name used in the menu graph: title landings as they are, menus without their
// button count, and an empty string for anything else.
QString Landing(const DvdPlayResult& r)
{
    if (r.landing.startsWith(QLatin1String("title ")))
        return r.landing;
    QString key;
    int n = 0;
    return ParseMenuLanding(r.landing, key, n) ? key : QString();
}

}  // namespace

// The edges that end in a title, as number pairs: a target of title 1 4 gives (1, 4). Several
// buttons leading to the same place give one entry.
std::set<std::pair<int, int>> MenuGraph::TitleCells() const
{
    std::set<std::pair<int, int>> out;
    for (const auto& [from, to] : edges) {
        const QStringList f = to.split(' ');
        if (f.size() == 3 && f[0] == QLatin1String("title"))
            out.insert({f[1].toInt(), f[2].toInt()});
    }
    return out;
}

// Breadth-first search from the given menu, so the first title it meets takes the fewest button
// presses. If button 2 opens a chapter menu whose button 1 plays, the answer is 2, 1. An empty
// list means that no title can be reached.
std::vector<int> MenuGraph::PathToTitle(const QString& menu) const
{
    std::map<QString, std::vector<int>> seen = {{menu, {}}};
    std::vector<QString> queue = {menu};
    for (size_t i = 0; i < queue.size(); ++i) {
        // A copy, because adding to the queue below may move its elements.
        const QString at = queue[i];
        const auto count = buttons.find(at);
        if (count == buttons.end())
            continue;
        for (int b = 1; b <= count->second; ++b) {
            const auto e = edges.find({at, b});
            if (e == edges.end())
                continue;
            std::vector<int> path = seen[at];
            path.push_back(b);
            if (e->second.startsWith(QLatin1String("title ")))
                return path;
            // Only the first way into a menu is kept. It is the shortest one, and menus that lead
            // back to each other do not go round forever.
            if (seen.emplace(e->second, path).second)
                queue.push_back(e->second);
        }
    }
    return {};
}

// Maps the menus by pressing each button. Each press plays the disc afresh from the start through
// the path of buttons that leads to the menu, so no state carries over from an earlier press. The
// cost is one playback per button.
MenuGraph ExploreMenus(const QString& folder, int maxMenus)
{
    MenuGraph g;
    DvdPlayOptions start;
    start.stopAfterButtons = true;
    start.maxBlocks = 100000;
    const DvdPlayResult first = PlayDvd(folder, start);
    QString key;
    int count = 0;
    // Without a menu at first play there is nothing to press, so the graph comes back with this
    // one error.
    if (!ParseMenuLanding(first.landing, key, count)) {
        g.errors << QStringLiteral("first play lands in no menu: ") + first.trace.join(';');
        return g;
    }
    g.first = key;
    g.buttons[key] = count;
    g.pathTo[key] = {};
    std::vector<QString> queue = {key};
    // The queue grows as new menus are found. Once it holds more than maxMenus the search stops,
    // which also ends it on a disc that keeps making up new menus.
    for (size_t i = 0; i < queue.size() && int(queue.size()) <= maxMenus; ++i) {
        const QString menu = queue[i];
        for (int b = 1; b <= g.buttons[menu]; ++b) {
            DvdPlayOptions o = start;
            // The known way into this menu, followed by the button under test.
            o.buttons = g.pathTo[menu];
            o.buttons.push_back(b);
            const DvdPlayResult r = PlayDvd(folder, o);
            if (!r.error.isEmpty())
                g.errors << QStringLiteral("%1 button %2: %3").arg(menu).arg(b).arg(r.error);
            const QString to = Landing(r);
            if (to.isEmpty()) {
                // Noted as an error, and the search goes on with the next button, so one run
                // reports the dead buttons together.
                g.errors << QStringLiteral("%1 button %2 leads nowhere").arg(menu).arg(b);
                continue;
            }
            // Recorded even when the target menu is already known, so buttons that lead back
            // appear in the graph.
            g.edges[{menu, b}] = to;
            // The landing is parsed again for the button count, which the edge does not hold.
            // Title landings fail to parse and are not queued.
            if (ParseMenuLanding(r.landing, key, count) && !g.buttons.count(key)) {
                g.buttons[key] = count;
                g.pathTo[key] = o.buttons;
                queue.push_back(key);
            }
        }
    }
    return g;
}

// Ten seconds of 720p at 25 frames a second. The sound is at 44.1 kHz, while DVD sound runs at 48
// kHz, so a conversion has to resample it.
QString Hd25()
{
    return FfmpegFixture(
        QStringLiteral("disc_720p25.mp4"),
        {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=10", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=44100:duration=10", "-c:v", "libx264", "-preset",
         "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"});
}

// Three seconds of NTSC-size MPEG-2, coded as interlaced and marked top field first. The test
// picture itself moves once per frame: setfield sets the mark and leaves the pixels alone.
QString NtscInterlacedTs()
{
    return FfmpegFixture(
        QStringLiteral("disc_ntsc_tff.ts"),
        {"-f",     "lavfi",        "-i",      "testsrc2=size=720x480:rate=30000/1001:duration=3",
         "-f",     "lavfi",        "-i",      "sine=frequency=660:sample_rate=48000:duration=3",
         "-vf",    "setfield=tff", "-c:v",    "mpeg2video",
         "-flags", "+ilme+ildct",  "-top",    "1",
         "-b:v",   "4M",           "-aspect", "4:3",
         "-c:a",   "mp2",          "-ac",     "2",
         "-f",     "mpegts"});
}

// Two seconds at 24000/1001, about 48 pictures: the film rate that 3:2 pulldown spreads over NTSC
// fields.
QString Film1080()
{
    return FfmpegFixture(
        QStringLiteral("disc_1080p23976.mp4"),
        {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=24000/1001:duration=2", "-f", "lavfi",
         "-i", "sine=frequency=330:sample_rate=48000:duration=2", "-c:v", "libx264", "-preset",
         "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"});
}

// Four seconds that already have the PAL DVD size and rate, with MPEG-2 pictures and MP2 sound.
QString ShortMpegTs()
{
    return FfmpegFixture(QStringLiteral("disc_fault_source.ts"),
                         {"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25:duration=4", "-f",
                          "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4", "-c:v",
                          "mpeg2video", "-b:v", "4M", "-c:a", "mp2", "-f", "mpegts"});
}

// 1080i, top field first: a white block whose edge moves 96 pixels from
// one field to the next, so each field has one sharp edge of its own.
QString InterlacedHd()
{
    // The block is drawn at 50 pictures a second and moves 4800 pixels a second, which makes 96
    // per picture. Pairs of pictures are then woven into one frame each, leaving 25 frames a
    // second. The position starts again after 1200 pixels, a quarter of a second.
    return FfmpegFixture(
        QStringLiteral("odd_hd_interlaced.ts"),
        {"-f",
         "lavfi",
         "-i",
         "color=c=black:s=1920x1080:r=50:d=2[b];color=c=white:s=480x1080:r=50[w];"
         "[b][w]overlay=x='200+mod(t*4800\\,1200)':shortest=1,tinterlace=mode=interleave_top,"
         "setfield=tff",
         "-f",
         "lavfi",
         "-i",
         "sine=frequency=440:sample_rate=48000:duration=2",
         "-c:v",
         "mpeg2video",
         "-b:v",
         "8M",
         "-flags",
         "+ilme+ildct",
         "-top",
         "1",
         "-c:a",
         "mp2",
         "-f",
         "mpegts"});
}

// Times of the pictures of a file, each with a flag for a bright one. The picture is shrunk to 8
// by 8 before its mean is taken, which is enough to tell a flash from a dark picture. The list is
// in time order, as the search for flash starts needs it.
std::vector<std::pair<double, bool>> BrightPictures(const QString& file)
{
    // Each picture's own time (-copyts) and whether its mean luma is a flash's.
    const ToolResult video = RunTool(
        QStringLiteral("ffmpeg"),
        {"-v", "error", "-copyts", "-i", file, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf",
         "format=yuv420p,scale=8:8,signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-",
         "-f", "null", "-"});
    EXPECT_TRUE(video.ok()) << video.err.toStdString();
    std::vector<std::pair<double, bool>> pictures;
    double time = 0;
    for (const QByteArray& line : video.out.split('\n')) {
        // The filter prints a line with the picture's time and then one with its mean luma, so the
        // time is held until the value arrives. A mean above 200 of 255 counts as bright.
        if (line.startsWith("frame:"))
            time = line.mid(line.indexOf("pts_time:") + 9).trimmed().toDouble();
        else if (line.startsWith("lavfi.signalstats.YAVG="))
            pictures.emplace_back(time, line.mid(line.indexOf('=') + 1).toDouble() > 200);
    }
    std::sort(pictures.begin(), pictures.end());
    return pictures;
}

// Starts of loud passages in seconds, found in the sound decoded to mono 16-bit samples at 48 kHz.
// As played, gaps in the time stamps are filled with silence; otherwise samples are simply counted
// from the first frame's time, so a gap within the stream does not show.
std::vector<double> BeepStartsOf(const QString& file, const QString& map, bool asPlayed)
{
    constexpr int kRate = 48000;
    double t0 = 0;
    QStringList decode{"-v", "error", "-i", file, "-map", map};
    if (asPlayed) {
        // The resampler follows the stream's time stamps and starts at time 0, so a sample's index
        // alone gives its time and t0 stays 0.
        decode = QStringList{"-v", "error", "-copyts", "-i", file, "-map", map, "-af",
                             "aresample=async=1:min_hard_comp=0.002:first_pts=0"};
    } else {
        // ffprobe names streams without the input number, so 0:a:1 becomes a:1. Only the first
        // line of its answer is used, as the time of the first sample.
        const ToolResult first =
            RunTool(QStringLiteral("ffprobe"),
                    {"-v", "error", "-select_streams", map.mid(map.indexOf(':') + 1),
                     "-show_entries", "frame=pts_time", "-of", "csv=p=0", file});
        EXPECT_TRUE(first.ok()) << first.err.toStdString();
        t0 = first.out.left(first.out.indexOf('\n')).split(',').front().trimmed().toDouble();
    }
    decode << "-ac" << "1" << "-ar" << QString::number(kRate) << "-f" << "s16le" << "-";
    const ToolResult audio = RunTool(QStringLiteral("ffmpeg"), decode);
    EXPECT_TRUE(audio.ok()) << audio.err.toStdString();
    const auto* s = reinterpret_cast<const int16_t*>(audio.out.constData());
    const qsizetype n = audio.out.size() / 2;
    std::vector<double> starts;
    // One second before the start, so a beep at the very first sample counts as new.
    qsizetype last = -kRate;
    for (qsizetype i = 0; i < n; ++i) {
        if (std::abs(int(s[i])) <= 3000)
            continue;
        // A new beep needs more than 4800 samples, a tenth of a second, since the last loud one.
        // The zero crossings inside a tone are far shorter and do not split it.
        if (i - last > kRate / 10)
            starts.push_back(t0 + double(i) / kRate);
        // Moved on by each loud sample, so the pause is measured from the end of the last beep and
        // not from its start.
        last = i;
    }
    return starts;
}

std::vector<double> BeepAgainstEachFlash(const QString& file, const QString& map, bool asPlayed)
{
    const std::vector<double> beeps = BeepStartsOf(file, map, asPlayed);
    std::vector<double> offsets;
    for (double f : FlashStartTimes(file)) {
        double best = NAN;
        // Keeps the nearest beep on either side; the first one in range replaces the NaN.
        for (double b : beeps)
            if (std::abs(b - f) < 0.3 && (std::isnan(best) || std::abs(b - f) < std::abs(best)))
                best = b - f;
        offsets.push_back(best * 1000);
    }
    return offsets;
}

// A flash begins at a bright picture that follows a dark one or opens the file. Dark, bright,
// bright, dark gives one start, at the second picture.
std::vector<double> FlashStartTimes(const QString& file)
{
    const std::vector<std::pair<double, bool>> pictures = BrightPictures(file);
    std::vector<double> starts;
    for (size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i].second && (i == 0 || !pictures[i - 1].second))
            starts.push_back(pictures[i].first);
    return starts;
}

// Measures flashes, beeps and subtitles from one common zero: the start time of the file, or its
// first picture when onPictures is set. The distance between a flash and its beep is the same
// either way. A file without pictures returns early with the lists empty.
FlashBeepMarks MeasureFlashesAndBeeps(const QString& file, bool onPictures)
{
    const ToolResult format =
        RunTool(QStringLiteral("ffprobe"),
                {"-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0", file});
    // Text that is not a number converts to 0, so the times then stay on the file's own clock.
    double zero = format.out.trimmed().toDouble();
    FlashBeepMarks m;
    const std::vector<std::pair<double, bool>> pictures = BrightPictures(file);
    m.pictures = pictures.size();
    if (pictures.empty())
        return m;
    if (onPictures)
        zero = pictures.front().first;
    for (size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i].second && (i == 0 || !pictures[i - 1].second))
            m.flashes.push_back(pictures[i].first - zero);

    for (double beep : FindBeepOnsets(file).seconds)
        m.beeps.push_back(beep - zero);

    const ToolResult subs =
        RunTool(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "s", "-show_entries",
                                            "packet=pts_time", "-of", "csv=p=0", file});
    for (const QByteArray& line : subs.out.split('\n'))
        if (!line.trimmed().isEmpty())
            m.subtitles.push_back(line.trimmed().toDouble() - zero);
    return m;
}

// Bounds in seconds for how early or late a flash may show when source pictures of one period are
// placed on output frames. With frames of 0.04 and a period of 0.04 the window is -0.021 to 0.021;
// with a period of 0.02 the late side grows to 0.04 - 0.01 + 0.001 = 0.031. The extra millisecond
// allows for rounded time stamps.
FlashWindow FlashLateness(double frame, double period)
{
    constexpr double kStampSlack = 0.001;
    const double late = period >= frame ? frame / 2 : frame - period / 2;
    return {-frame / 2 - kStampSlack, late + kStampSlack};
}

// Pairs the first flash with the first beep and so on, in seconds, positive when the sound is
// late. It stops at the shorter list, and one missing mark shifts the pairs after it, so compare
// the two counts first.
std::vector<double> BeepAgainstFlash(const FlashBeepMarks& marks)
{
    std::vector<double> offsets;
    for (size_t k = 0; k < std::min(marks.flashes.size(), marks.beeps.size()); ++k)
        offsets.push_back(marks.beeps[k] - marks.flashes[k]);
    return offsets;
}

// The source's own offset between beep and flash, against which a converted disc can be judged.
// Measuring decodes the whole file, so the result is kept on disk and read back while the source
// is unchanged.
std::vector<double> SourceBeepAgainstFlash(const QString& source)
{
    // Kept by the source's path, size and time: another test process of the
    // same build finds it made.
    const QFileInfo info(source);
    // First line of the kept file. A source of another size or time gives another stamp, so the
    // old result is passed over and written anew.
    const QByteArray stamp = QByteArray::number(info.size()) + ' ' +
                             QByteArray::number(info.lastModified().toMSecsSinceEpoch());
    const QString kept =
        FixtureDir() + QStringLiteral("/avsync/") +
        QString::fromLatin1(
            QCryptographicHash::hash(info.absoluteFilePath().toUtf8(), QCryptographicHash::Sha1)
                .toHex()) +
        QStringLiteral(".txt");
    {
        QFile f(kept);
        if (f.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = f.readAll().split('\n');
            if (!lines.isEmpty() && lines.front() == stamp) {
                std::vector<double> offsets;
                for (int i = 1; i < lines.size(); ++i)
                    if (!lines[i].isEmpty())
                        offsets.push_back(lines[i].toDouble());
                return offsets;
            }
        }
    }
    const std::vector<double> offsets = BeepAgainstFlash(MeasureFlashesAndBeeps(source, false));
    QByteArray text = stamp + '\n';
    for (double o : offsets)
        text += QByteArray::number(o, 'f', 6) + '\n';
    QDir().mkpath(QFileInfo(kept).path());
    // The process number keeps parallel tests from writing into one file, and the rename puts a
    // complete file in place, so a reader does not meet a half-written one.
    const QString tmp =
        kept + QStringLiteral(".") + QString::number(QCoreApplication::applicationPid());
    QFile out(tmp);
    if (out.open(QIODevice::WriteOnly) && out.write(text) == text.size()) {
        out.close();
        // rename() does not replace: a concurrent process that got there first wins.
        QFile::remove(kept);
        QFile::rename(tmp, kept);
    }
    // After a successful rename this finds nothing; it clears up when writing or renaming failed.
    QFile::remove(tmp);
    return offsets;
}

// Gives the first track of a coded file new picture times, in seconds with one entry per picture.
// An empty input name, as from a source that could not be made, gives an empty result.
QString RetimedByMkvmerge(const QString& coded, const std::vector<double>& times,
                          const QString& name)
{
    if (coded.isEmpty())
        return {};
    const QString target = FixtureDir() + QLatin1Char('/') + name;
    // An existing file is returned without looking at the times or the input, so a change of
    // either needs a new name.
    if (QFileInfo::exists(target))
        return target;
    // Deleted with its list when this function returns, which is after mkvmerge has run.
    QTemporaryDir dir;
    const QString list = dir.path() + QStringLiteral("/times.txt");
    QFile file(list);
    if (!file.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "cannot write " << list.toStdString();
        return {};
    }
    file.write("# timestamp format v2\n");
    // The list is in milliseconds with three decimals: 0.04 seconds is written as 40.000.
    for (double at : times)
        file.write(QByteArray::number(at * 1000, 'f', 3) + '\n');
    file.close();
    // The 0 before the list's path is the number of the track that gets these times.
    return MkvmergeInto(target, {"--timestamps", "0:" + list, coded});
}

// Lets mkvmerge write under a temporary name and then renames the result, so the target name does
// not stand for a half-written file. Returns the target, or an empty string together with a test
// failure.
QString MkvmergeInto(const QString& target, const QStringList& args)
{
    // A name of its own: test processes side by side may make it at once.
    const QString tmp =
        target + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::Id128) + ".mkv";
    const ToolResult r = RunTool(QStringLiteral("mkvmerge"), QStringList{"-q", "-o", tmp} + args);
    // 1: done with warnings.
    if (r.exitCode != 0 && r.exitCode != 1) {
        ADD_FAILURE() << "mkvmerge failed on " << args.join(' ').toStdString() << ": "
                      << r.out.toStdString() << r.err.toStdString();
        QFile::remove(tmp);
        return {};
    }
    // The system's rename replaces an existing target in one step, which QFile::rename refuses to
    // do. If it fails although the target is there, the file another process made is used.
    if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(target).constData()) != 0 &&
        !QFileInfo::exists(target)) {
        ADD_FAILURE() << "cannot place " << target.toStdString();
        return {};
    }
    return target;
}

}  // namespace kf::test
