/*
 * Runs the MPEG-2 encoder end to end on small synthetic jobs and judges the VOB files with other
 * readers: ffprobe, ffmpeg, spuunmux and libdvdread. Most tests build a job, replace some of its
 * callbacks, set a duration and encode; pictures, sound and sub-pictures are pulled through those
 * callbacks, and a tap shows the packets on their way out. A job collects the errors logged, so a
 * refusal can be checked by its text as well as by return value or exception. Setters and status
 * lines are tested without encoding, and the still-picture encoder on its decoded pixels.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cmath>
#include <set>

extern "C" {
#include <libavcodec/packet.h>
}

#include "../mux/minimal_video_ts.h"
#include "engine/encode/U_Encoder_50.h"
#include "engine/mux/mux_titleset.h"
#include "foundation/U_FileCluster.h"
#include "foundation/codec_ids.h"
#include "model/menu_elements.h"
#include "platform/errors.h"
#include "support/dvd_validators.h"
#include "support/fixtures.h"
#include "text/spu.h"
#include "text/sub_picture.h"

using namespace kf;
using namespace kf::test;

namespace {

// One encoder writing VTS_01_1.VOB into a temporary VIDEO_TS folder.
struct Job {
    // Members are destroyed in reverse order, so the folder is removed only after the encoder and
    // the title set are gone.
    QTemporaryDir dir;
    QString folder, vob;
    tmux_titleset ts;
    TFFMpeg_encoder enc;
    QStringList errors;

    explicit Job(bool pal = true)
    {
        folder = dir.filePath(QStringLiteral("VIDEO_TS"));
        vob = folder + QStringLiteral("/VTS_01_1.VOB");
        ts.SetPal(pal);
        // The handler keeps this job's address, so a job has to stay where it was built. Messages
        // below error level are dropped, which lets tests compare the whole list.
        enc.OnLog = [this](TSender, TSeverity severity, const QString& text,
                           std::span<const TFormatArg>) {
            if (severity == EVT_ERROR)
                errors << text;
        };
        // The output has to be named before Encode: with an empty cluster the run ends with
        // "Output file is not set".
        enc.FileCluster().SetPath(folder);
        enc.FileCluster().AddFile(vob, TFileCluster::VobReserve);
        // Tests that want sound turn this off again and supply an audio handler.
        enc.AudioDisabled = true;
        // A still page with a small box moving over it.
        enc.OnFrameRequest = [](TFFMpeg_encoder&, int frame, int w, int h, int64_t, Bitmap32& b,
                                uint16_t&, uint8_t&, bool&) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    b.Bits()[y * w + x] = Color32(uint8_t(x * 255 / w), uint8_t(y * 255 / h), 128);
            // The box moves four pixels a picture, which gives the P and B pictures some motion to
            // code. The limits on x and y clip it at the border: on a page 768 wide its right edge
            // passes the border from picture 185 on.
            for (int y = h / 3; y < h / 3 + 32 && y < h; ++y)
                for (int x = 4 * frame; x < 4 * frame + 32 && x < w; ++x)
                    b.Bits()[y * w + x] = Color32(255, 255, 255);
        };
    }
};

// A failed run is reported but does not end the test. Output that does not parse gives an empty
// object, whose lookups give empty arrays and strings, so the caller's own checks fail next.
QJsonObject Probe(const QString& file, const QStringList& args)
{
    ToolResult r = RunTool(QStringLiteral("ffprobe"),
                           QStringList{"-v", "error", "-of", "json"} + args + QStringList{file});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

// Gives an empty object when the file has no video stream, so callers compare against empty values
// instead of indexing an empty array.
QJsonObject VideoStream(const QString& file)
{
    const QJsonArray streams =
        Probe(file, {"-show_streams", "-select_streams", "v"})["streams"].toArray();
    return streams.isEmpty() ? QJsonObject() : streams[0].toObject();
}

// Picture types in display order.
QString PictureTypes(const QString& file)
{
    // Frame entries come from decoded pictures, hence the display order; packet entries would
    // follow the coded order. Each picture adds one letter, so the length is the picture count and
    // an index is a picture number.
    const QJsonArray frames =
        Probe(file, {"-show_entries", "frame=pict_type", "-select_streams", "v"})["frames"]
            .toArray();
    QString types;
    for (const auto& f : frames)
        types += f.toObject()["pict_type"].toString();
    return types;
}

// A file that cannot be opened reads as empty, which the callers' counts then show.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// closed_gop bit of every GOP header in a program stream (dropFrame: the
// time code's drop-frame bit instead).
std::vector<bool> GopFlags(const QByteArray& data, bool dropFrame = false)
{
    std::vector<bool> flags;
    // The pattern's length is passed because it begins with zero bytes, which would end a plain C
    // string. After the start code comes a 25-bit time code whose first bit is the drop-frame
    // flag, the top bit of byte 4. Its last bit is the top one of byte 7, so closed_gop is the
    // next, 0x40. The bound i + 8 makes sure that byte 7 exists.
    for (int i = data.indexOf(QByteArray("\x00\x00\x01\xB8", 4)); i >= 0 && i + 8 <= data.size();
         i = data.indexOf(QByteArray("\x00\x00\x01\xB8", 4), i + 4))
        flags.push_back(dropFrame ? (uint8_t(data[i + 4]) & 0x80) != 0
                                  : (uint8_t(data[i + 7]) & 0x40) != 0);
    return flags;
}

// The exit status alone is not enough, as ffmpeg can report damage in a stream and still end
// normally. With only errors printed, the error output has to be empty too.
void ExpectDecodesSilently(const QString& file)
{
    ToolResult r =
        RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", file, "-f", "null", "-"});
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

// Two buttons of the same size one above the other, on rows 100 to 149 and 200 to 249. Both use
// the one colour scheme added first, by its index 0.
std::unique_ptr<TMenu_Buttons> TwoButtons()
{
    auto set = std::make_unique<TMenu_Buttons>();
    set->color_schemes.AddItem();
    for (int i = 0; i < 2; ++i) {
        TMenu_Button* b = set->AddItem();
        b->Left = 100, b->Top = 100 + 100 * i, b->Width = 200, b->Height = 50;
        b->color_scheme = 0;
        b->command = {0x30, 0x02, 0, 0, 0, uint8_t(i + 1), 0, 0};
    }
    return set;
}

// Paints what TwoButtons outlines. The rectangle starts at row 100, and y % 100 < 50 fills its
// rows 0 to 49 and 100 to 149, which are rows 100 to 149 and 200 to 249 of the screen.
std::unique_ptr<TSPUH> ButtonUnit()
{
    SubPictureRect r = SubPictureRect::Blank(100, 100, 200, 150);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            r.Pixel(x, y) = uint8_t(y % 100 < 50 ? 1 : 0);
    SubPicture pic;
    pic.rects.push_back(r);
    pic.pal = true;
    auto unit = std::make_unique<TSPUH>();
    unit->Encode(pic, nullptr);
    return unit;
}

}  // namespace

// Encodes a single picture for each resolution code in both standards, and compares what the
// callbacks were given with what ffprobe reads from the file.
TEST(Mpeg2Encoder, PictureSizeTable)
{
    struct Case {
        bool pal;
        bool wide;
        int code;
        int width, height;
        const char* sar;  // at 720 wide only
    };
    const Case cases[] = {
        {true, false, 0, 720, 576, "16:15"}, {true, true, 0, 720, 576, "64:45"},
        {false, false, 0, 720, 480, "8:9"},  {false, true, 0, 720, 480, "32:27"},
        {true, false, 1, 704, 576, nullptr}, {false, false, 1, 704, 480, nullptr},
        {true, false, 2, 352, 576, nullptr}, {false, true, 2, 352, 480, nullptr},
        {true, false, 3, 352, 288, nullptr}, {false, false, 3, 352, 240, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.pal ? "PAL" : "NTSC") << " wide " << c.wide << " code " << c.code);
        Job j(c.pal);
        j.ts.wide_screen = c.wide;
        j.ts.SetResolution(EOutputResolutionMode(c.code));
        // One picture in microseconds: 1/25 s is 40000, and 1001/30000 s is 33366.7, rounded up.
        // Both have to count as exactly one picture.
        j.enc.SetDuration(c.pal ? 40000 : 33367);
        int srcW = 0, srcH = 0, formatRate = 0, aspectNum = 0, aspectDen = 0;
        // The job's own handler is copied out first, because the wrapper assigned next takes its
        // place and still calls it to draw.
        auto draw = j.enc.OnFrameRequest;
        j.enc.OnFrameRequest = [&](TFFMpeg_encoder& e, int f, int w, int h, int64_t t, Bitmap32& b,
                                   uint16_t& v, uint8_t& cell, bool& stop) {
            srcW = w, srcH = h;
            draw(e, f, w, h, t, b, v, cell, stop);
        };
        j.enc.OnVideoFormat = [&](TFFMpeg_encoder&, int, int, int num, int den, int rate) {
            formatRate = rate, aspectNum = num, aspectDen = den;
        };
        ASSERT_TRUE(j.enc.Encode(&j.ts)) << j.errors.join('\n').toStdString();
        EXPECT_TRUE(j.errors.isEmpty());
        EXPECT_EQ(j.enc.FrameCount(), 1);
        EXPECT_EQ(j.ts.nb_frames, 1);
        // The callback gets the rate as a whole number, so NTSC is 30 here although the stream
        // below says 30000/1001.
        EXPECT_EQ(formatRate, c.pal ? 25 : 30);
        EXPECT_EQ(aspectNum, c.wide ? 16 : 4);
        EXPECT_EQ(aspectDen, c.wide ? 9 : 3);
        // The page is drawn in square pixels: 576 lines at 4:3 make 768 columns, which are then
        // squeezed into the 720 of the stream.
        if (c.pal && !c.wide && c.code == 0) {
            EXPECT_EQ(srcW, 768);
            EXPECT_EQ(srcH, 576);
        }
        const QJsonObject v = VideoStream(j.vob);
        EXPECT_EQ(v["codec_name"].toString(), "mpeg2video");
        EXPECT_EQ(v["width"].toInt(), c.width);
        EXPECT_EQ(v["height"].toInt(), c.height);
        EXPECT_EQ(v["r_frame_rate"].toString(), c.pal ? "25/1" : "30000/1001");
        if (c.sar) {
            EXPECT_EQ(v["sample_aspect_ratio"].toString(), c.sar);
        }
        EXPECT_EQ(PictureTypes(j.vob), "I");
    }
}

TEST(Mpeg2Encoder, SquareSourceDerivedFromWidth)
{
    Job j;
    j.enc.SetDeriveFromWidth(true);
    j.enc.SetDuration(40000);
    int srcW = 0, srcH = 0;
    j.enc.OnFrameRequest = [&](TFFMpeg_encoder&, int, int w, int h, int64_t, Bitmap32& b, uint16_t&,
                               uint8_t&, bool&) {
        srcW = w, srcH = h;
        b.Clear(0xFF000000u);
    };
    ASSERT_TRUE(j.enc.Encode(&j.ts));
    // The width is kept and the height follows from the 4:3 shape: 720 * 3 / 4 = 540. Without the
    // setting the same job asks for 768 by 576, as the table test shows.
    EXPECT_EQ(srcW, 720);
    EXPECT_EQ(srcH, 540);
    // An explicit source size wins.
    Job k;
    k.enc.SetExplicitSourceSize(true);
    k.enc.SetSourceWidth(400);
    k.enc.SetSourceHeight(300);
    EXPECT_EQ(k.enc.SourceWidth(), 400);
    EXPECT_EQ(k.enc.SourceHeight(), 300);
}

TEST(Mpeg2Encoder, GopStructure)
{
    {
        Job j;
        j.enc.SetDuration(2000000);
        ASSERT_TRUE(j.enc.Encode(&j.ts)) << j.errors.join('\n').toStdString();
        EXPECT_EQ(j.enc.FrameCount(), 50);
        const QString types = PictureTypes(j.vob);
        ASSERT_EQ(types.size(), 50);
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(types[i] == 'I', i % 12 == 0) << i << " " << types.toStdString();
        EXPECT_TRUE(types.contains('B'));
        ExpectDecodesSilently(j.vob);
    }
    {
        Job j(false);
        // One second of NTSC is 29.97 pictures, which counts as 30.
        j.enc.SetDuration(1000000);
        j.enc.Parameters.closed_gop = true;
        ASSERT_TRUE(j.enc.Encode(&j.ts));
        EXPECT_EQ(j.enc.FrameCount(), 30);
        const QString types = PictureTypes(j.vob);
        ASSERT_EQ(types.size(), 30);
        // A closed GOP cannot end on B pictures, so FFmpeg shortens it by them;
        // never longer than 15.
        std::vector<int> starts;
        for (int i = 0; i < 30; ++i)
            if (types[i] == 'I')
                starts.push_back(i);
        ASSERT_GE(starts.size(), 2u) << types.toStdString();
        EXPECT_EQ(starts[0], 0);
        for (size_t k = 1; k < starts.size(); ++k)
            EXPECT_TRUE(starts[k] - starts[k - 1] >= 12 && starts[k] - starts[k - 1] <= 15)
                << types.toStdString();
        const std::vector<bool> closed = GopFlags(ReadAll(j.vob));
        ASSERT_EQ(closed.size(), starts.size());
        for (bool c : closed)
            EXPECT_TRUE(c);
        for (bool d : GopFlags(ReadAll(j.vob), true))
            EXPECT_TRUE(d) << "NTSC time codes are drop-frame";
        ExpectDecodesSilently(j.vob);
    }
}

// A menu page of 50 PAL pictures with everything on: an AC-3 track, a sub-picture with two
// buttons, a new cell at picture 20 and a new VOB at picture 40. The one file is then read back
// with several tools, each seeing a different layer of it.
TEST(Mpeg2Encoder, MenuPageWithAudioSubpictureAndSwitches)
{
    Job j;
    j.enc.AudioDisabled = false;
    j.enc.SetAudioStreamCount(1);
    j.enc.SetSubpictureStreamCount(1);
    j.enc.SetSubpictureLanguage(0, QStringLiteral("en"));
    j.enc.SetDuration(2000000);
    auto draw = j.enc.OnFrameRequest;
    j.enc.OnFrameRequest = [&](TFFMpeg_encoder& e, int f, int w, int h, int64_t t, Bitmap32& b,
                               uint16_t& vob, uint8_t& cell, bool& stop) {
        draw(e, f, w, h, t, b, vob, cell, stop);
        // The later range is tested first, since pictures from 40 on also pass f >= 20. A new VOB
        // starts again at cell 1.
        if (f >= 40)
            vob = 2, cell = 1;
        else if (f >= 20)
            vob = 1, cell = 2;
    };
    // Runs on across the calls, so the 440 Hz tone continues from one buffer to the next without a
    // jump.
    int64_t sampleIndex = 0;
    j.enc.OnAudioRequest = [&](TFFMpeg_encoder&, int stream, int& written, int wanted,
                               uint8_t* buffer, int64_t) {
        // The first audio stream is announced as 1, not 0.
        EXPECT_EQ(stream, 1);
        auto* s = reinterpret_cast<int16_t*>(buffer);
        // Four bytes hold one 16-bit sample for each of two channels, and both get the same value.
        for (int i = 0; i < wanted / 4; ++i, ++sampleIndex)
            s[2 * i] = s[2 * i + 1] =
                int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(sampleIndex) / 48000.0));
        // The full amount has to be reported: a smaller one stops the run, as the short read in
        // Refusals shows.
        written = wanted;
    };
    // The highlight is handed over as a bare pointer, so the set is kept here until Encode has
    // returned. The unit itself is given away in its unique_ptr.
    auto buttons = TwoButtons();
    int units = 0;
    j.enc.OnSubpictureRequest = [&](TFFMpeg_encoder&, int frame, int w, int h, int64_t, uint16_t,
                                    uint8_t, std::unique_ptr<TSubPData>& unit,
                                    const TMenu_Buttons*& highlight) {
        EXPECT_EQ(w, 720);
        EXPECT_EQ(h, 576);
        // Given once, inside the first group of pictures, which is why the first nav pack is the
        // one checked for the highlight.
        if (frame == 1) {
            unit = ButtonUnit();
            highlight = buttons.get();
            ++units;
        }
    };
    ASSERT_TRUE(j.enc.Encode(&j.ts)) << j.errors.join('\n').toStdString();
    EXPECT_EQ(units, 1);
    ExpectDecodesSilently(j.vob);

    const QJsonArray streams = Probe(j.vob, {"-show_streams"})["streams"].toArray();
    QStringList found;
    for (const auto& sv : streams) {
        const QJsonObject s = sv.toObject();
        const QString name = s["codec_name"].toString();
        // ffprobe lists the nav packs as a stream of their own, which is not one of the three
        // asked for.
        if (name != "dvd_nav_packet")
            found << name;
        if (name == "ac3") {
            EXPECT_EQ(s["sample_rate"].toString(), "48000");
            EXPECT_EQ(s["bit_rate"].toString(), "192000");
        }
        if (name == "dvd_subtitle") {
            // Sub-picture streams on a DVD are numbered from 0x20.
            EXPECT_EQ(s["id"].toString(), "0x20");
        }
    }
    found.sort();
    EXPECT_EQ(found, (QStringList{"ac3", "dvd_subtitle", "mpeg2video"}));

    // Cells and VOBs switch at the first GOP after the asked frame.
    const std::vector<NavPack> navs = ReadNavPacks(j.vob);
    ASSERT_GE(navs.size(), 4u);
    for (const NavPack& n : navs)
        EXPECT_TRUE(n.complaints.isEmpty()) << n.complaints.join('\n').toStdString();
    std::vector<std::pair<int, int>> ids;
    for (const NavPack& n : navs)
        ids.emplace_back(n.dsi.dsi_gi.vobu_vob_idn, n.dsi.dsi_gi.vobu_c_idn);
    // GOPs of 12 start at frames 0, 12, 24, 36, 48.
    const std::vector<std::pair<int, int>> want = {{1, 1}, {1, 1}, {1, 2}, {1, 2}, {2, 1}};
    // Picture 20 lies in the group 12 to 23, so cell 2 begins with the third nav pack, at 24.
    // Picture 40 lies in 36 to 47, so VOB 2 begins with the fifth, at 48.
    EXPECT_EQ(ids, want);
    // The highlight holds the two buttons.
    const auto& gi = navs[0].pci.hli.hl_gi;
    EXPECT_EQ(gi.btn_ns, 2);
    // The table counts from 0, so this is the second button, whose top TwoButtons sets to 100 +
    // 100 * 1.
    EXPECT_EQ(navs[0].pci.hli.btnit[1].y_start, 200u);
    // Encode notes in the title set what it wrote. The IFO files are built from that record, so
    // they can only be written after the run.
    ASSERT_EQ(j.ts.VobCount(), 2);
    EXPECT_EQ(j.ts.Vob(0)->CellCount(), 2);
    // The record makes a title set libdvdread accepts.
    WriteMinimalVideoTs(j.folder, j.ts);
    ExpectIfoClean(j.dir.path(), 1);
    DvdReadDisc disc(j.dir.path());
    ifo_handle_t* ifo = disc.Open(1);
    ASSERT_TRUE(ifo && ifo->vtsi_mat);
    EXPECT_EQ(ifo->vtsi_mat->nr_of_vts_audio_streams, 1);
    EXPECT_EQ(ifo->vtsi_mat->vts_audio_attr[0].audio_format, 0) << "AC-3";
    EXPECT_EQ(ifo->vtsi_mat->nr_of_vts_subp_streams, 1);
    // Two letters in one 16-bit number, the first in the high byte: "en" is 0x656E.
    EXPECT_EQ(ifo->vtsi_mat->vts_subp_attr[0].lang_code, ('e' << 8) | 'n');

    // spuunmux gets the unit back.
    QDir(j.dir.path()).mkdir("spu");
    const QString base = j.dir.filePath("spu/sub");
    ToolResult r = RunTool(QStringLiteral("spuunmux"), {"-o", base, "-s", "0", "-F", "PAL", j.vob});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(base + "00000.png"))
        << QDir(j.dir.filePath("spu")).entryList().join(' ').toStdString();
    // The images are numbered after the base name and listed in an XML file beside them. A single
    // entry there means that the unit was written once, not once for each group or cell.
    EXPECT_EQ(ReadAll(base + ".xml").count("<spu "), 1);
}

// Records the packets in the order they leave the encoder, then walks the list with the latest
// video stamp in hand and holds each audio packet against it.
TEST(Mpeg2Encoder, AudioNeverRunsAheadOfVideo)
{
    Job j;
    j.enc.AudioDisabled = false;
    j.enc.SetAudioStreamCount(2);
    j.enc.Parameters.audio_codec = CODEC_ID_MP2;
    j.enc.Parameters.audio_channels = 6;  // MP2 carries two at most
    j.enc.SetDuration(1000000);
    j.enc.OnAudioRequest = [](TFFMpeg_encoder&, int, int& written, int wanted, uint8_t* buffer,
                              int64_t) {
        // One MP2 frame: 1152 samples of two channels at two bytes, 4608 bytes. The request
        // already follows the two channels the codec can carry, not the six asked for.
        EXPECT_EQ(wanted, 1152 * 2 * 2);
        std::memset(buffer, 0, size_t(wanted));
        written = wanted;
    };
    // Plain copies of what the checks need, so nothing refers to a packet once the tap has
    // returned.
    struct Rec {
        uint8_t kind, id;
        int64_t dts;
    };
    std::vector<Rec> recs;
    j.enc.PacketTap = [&](const AVPacket& p, const TMuxPacketInfo& info) {
        recs.push_back({info.kind, info.stream_id, p.dts});
    };
    ASSERT_TRUE(j.enc.Encode(&j.ts)) << j.errors.join('\n').toStdString();
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0].kind, MUX_KIND_VIDEO) << "video goes first on ties";
    int64_t videoNext = 0;
    int audio0 = 0, audio1 = 0;
    for (const Rec& r : recs) {
        if (r.kind == MUX_KIND_VIDEO) {
            videoNext = r.dts;
        } else {
            // Audio stamps sit one video frame after the audio's own next time.
            const int64_t next = r.dts - 3600;
            // 1152 samples at 48 kHz last 24 ms, or 2160 ticks of the 90 kHz clock; the 3600 taken
            // off before is one PAL picture. After a video stamp of 7200, an audio stamp may be
            // 7200 + 2160 + 3600 = 12960 at most.
            EXPECT_LE(next, videoNext + 2160) << "one MP2 frame (1152 samples) at most";
            (r.id == 0x80 ? audio0 : audio1)++;
        }
    }
    // A second holds nearly 42 frames of 24 ms, so 30 only rules out a stream that broke off
    // early. The equal counts show that both streams were served alike.
    EXPECT_GT(audio0, 30);
    EXPECT_EQ(audio0, audio1);
    ExpectDecodesSilently(j.vob);
    const QJsonArray streams =
        Probe(j.vob, {"-show_streams", "-select_streams", "a"})["streams"].toArray();
    ASSERT_EQ(streams.size(), 2);
    for (const auto& a : streams) {
        EXPECT_EQ(a.toObject()["codec_name"].toString(), "mp2");
        EXPECT_EQ(a.toObject()["channels"].toInt(), 2);
    }
}

// Each block brings about one way for a run to end early and pins down how it shows: an exception
// or a false return, the text logged, and in places a file that still decodes.
TEST(Mpeg2Encoder, Refusals)
{
    const auto switchAt20 = [](uint16_t newVob, uint8_t newCell) {
        // The ids are captured by copy, because the parameters are gone by the time the encoder
        // calls the handler.
        return [=](TFFMpeg_encoder&, int f, int, int, int64_t, Bitmap32& b, uint16_t& vob,
                   uint8_t& cell, bool&) {
            b.Clear(Color32(uint8_t(f), 0, 0));
            if (f >= 20)
                vob = newVob, cell = newCell;
        };
    };
    struct SwitchCase {
        uint16_t vob;
        uint8_t cell;
        const char* text;
    };
    // 1/3 skips a cell, and 2/2 enters a new VOB at a cell other than its first. The steps the
    // menu test takes, 1/1 to 1/2 and 1/2 to 2/1, are accepted.
    const SwitchCase switches[] = {
        {1, 3, "Invalid chapter switch: Current Vob/Cell, 1/1 New Vob/Cell 1/3"},
        {2, 2, "Invalid chapter switch: Current Vob/Cell, 1/1 New Vob/Cell 2/2"},
    };
    for (const SwitchCase& c : switches) {
        Job j;
        // 40 pictures, enough to reach a group start after picture 20, the one at 24, where a
        // switch takes effect.
        j.enc.SetDuration(1600000);
        j.enc.OnFrameRequest = switchAt20(c.vob, c.cell);
        // Stays empty when nothing is thrown, and then the comparison below fails.
        QString text;
        try {
            j.enc.Encode(&j.ts);
        } catch (const EAssertionFailed& e) {
            text = e.message();
        }
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(j.errors.contains(c.text)) << "logged as an error too";
    }

    {  // a failed hand-over (a VOB write) ends the run: logged and raised
        Job j;
        j.enc.SetDuration(1000000);
        int packets = 0;
        j.enc.PacketTap = [&](const AVPacket&, const TMuxPacketInfo&) {
            // Thrown from inside a callback, so it has to come out of Encode with its type
            // unchanged for the check below.
            if (++packets == 10)
                throw EWriteError(QStringLiteral("disk full"));
        };
        EXPECT_THROW(j.enc.Encode(&j.ts), EWriteError);
        EXPECT_EQ(packets, 10) << "nothing encoded after the failure";
        EXPECT_EQ(j.errors, QStringList{"disk full"});
    }
    {  // a stop from the frame request: false, trailer written, VOB decodes
        Job j;
        j.enc.SetDuration(2000000);
        auto draw = j.enc.OnFrameRequest;
        j.enc.OnFrameRequest = [&](TFFMpeg_encoder& e, int f, int w, int h, int64_t t, Bitmap32& b,
                                   uint16_t& v, uint8_t& c, bool& stop) {
            draw(e, f, w, h, t, b, v, c, stop);
            // True for picture 30 alone, well before the 50 pictures of the duration are reached.
            stop = f == 30;
        };
        EXPECT_FALSE(j.enc.Encode(&j.ts));
        EXPECT_GT(QFile(j.vob).size(), 0);
        ExpectDecodesSilently(j.vob);
    }
    {  // a short audio read stops alike
        Job j;
        j.enc.AudioDisabled = false;
        j.enc.SetDuration(2000000);
        int calls = 0;
        j.enc.OnAudioRequest = [&](TFFMpeg_encoder&, int, int& written, int wanted, uint8_t* buffer,
                                   int64_t) {
            std::memset(buffer, 0, size_t(wanted));
            // Calls 1 to 19 are filled and the 20th reports half. The count staying at 20 shows
            // that no more sound is asked for after a short read.
            written = ++calls < 20 ? wanted : wanted / 2;
        };
        EXPECT_FALSE(j.enc.Encode(&j.ts));
        EXPECT_EQ(calls, 20);
        ExpectDecodesSilently(j.vob);
    }
    {  // no output file
        Job j;
        j.enc.FileCluster().Clear();
        j.enc.SetDuration(40000);
        EXPECT_FALSE(j.enc.Encode(&j.ts));
        EXPECT_EQ(j.errors, QStringList{"Output file is not set"});
    }
    {  // an output file that cannot be created
        Job j;
        // A plain file stands where the path needs a folder, so creating the VOB beneath it fails
        // whatever rights the test runs with.
        QFile blocker(j.dir.filePath("file"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        j.enc.FileCluster().Clear();
        j.enc.FileCluster().AddFile(j.dir.filePath("file/VTS_01_1.VOB"), TFileCluster::VobReserve);
        j.enc.SetDuration(40000);
        // A false return and an exception are both accepted as the failure; only the first text
        // logged is fixed.
        bool raised = false;
        try {
            raised = !j.enc.Encode(&j.ts);
        } catch (const std::exception&) {
            raised = true;
        }
        EXPECT_TRUE(raised);
        ASSERT_FALSE(j.errors.isEmpty());
        EXPECT_EQ(j.errors[0], "Output ByteIoContext can't be allocated");
    }
    {  // no encoder for the codec: the cause is logged before the abort
        Job j;
        j.enc.Parameters.video_codec = 0x7FFFFFF0;
        j.enc.SetDuration(40000);
        EXPECT_THROW(j.enc.Encode(&j.ts), EJobAbort);
        ASSERT_FALSE(j.errors.isEmpty());
        EXPECT_TRUE(j.errors[0].contains("Stream #0") && j.errors[0].contains("no encoder found"))
            << j.errors[0].toStdString();
    }
    {  // PCM has no fixed frame size
        Job j;
        j.enc.AudioDisabled = false;
        // Sound is requested one codec frame at a time, such as the 1152 samples of MP2. PCM takes
        // any number of samples, so it offers no size to request.
        j.enc.Parameters.audio_codec = CODEC_ID_PCM_S16LE;
        j.enc.SetDuration(40000);
        EXPECT_THROW(j.enc.Encode(&j.ts), EJobAbort);
        ASSERT_FALSE(j.errors.isEmpty());
        EXPECT_TRUE(j.errors[0].contains("no fixed frame size")) << j.errors[0].toStdString();
    }
}

// Works on a bare encoder with no output and no callbacks: the setters act on the parameters at
// once, so nothing has to be encoded.
TEST(Mpeg2Encoder, Setters)
{
    TFFMpeg_encoder e;
    struct BudgetCase {
        int streams;
        int64_t requested, maximum, rate;
    };
    // A second audio stream lowers the maximum by 192000, from 9608000 to 9416000. A request of
    // 6000000 is kept as the average rate, while 9600000 is brought down to 95 % of the maximum:
    // 9127600 with one stream, 8945200 with two.
    const BudgetCase budgets[] = {
        {1, 6000000, 9608000, 6000000},
        {1, 9600000, 9608000, 9608000 * 95 / 100},
        {2, 9600000, 9416000, 9416000 * 95 / 100},
    };
    for (const BudgetCase& b : budgets) {
        e.SetAudioStreamCount(b.streams);
        e.SetBitrateBudget(b.requested);
        EXPECT_EQ(e.Parameters.rc_max_rate, b.maximum);
        EXPECT_EQ(e.Parameters.bit_rate, b.rate);
        EXPECT_EQ(e.Parameters.bit_rate_tolerance, b.maximum);
        EXPECT_EQ(e.Parameters.rc_min_rate, 0);
    }
    // A fixed rate replaces the budget set before: the maximum goes back to 0 and the tolerance
    // becomes a tenth of the rate.
    e.SetBitrate(8000000);
    EXPECT_EQ(e.Parameters.bit_rate, 8000000);
    EXPECT_EQ(e.Parameters.bit_rate_tolerance, 800000);
    EXPECT_EQ(e.Parameters.rc_max_rate, 0);

    // Counts out of range are clamped, not refused: at least 1 and at most 8 audio streams, and at
    // most 32 sub-picture streams.
    e.SetAudioStreamCount(0);
    EXPECT_EQ(e.AudioStreamCount(), 1);
    e.SetAudioStreamCount(20);
    EXPECT_EQ(e.AudioStreamCount(), 8);
    e.SetSubpictureStreamCount(40);
    EXPECT_EQ(e.SubpictureStreamCount(), 32);
    e.SetSubpictureStreamCount(2);
    // Codes are turned to lower case, and three-letter ones are shortened to two, from the
    // English-based form (fre) as well as the native one (deu). Unknown ones give an empty code.
    const std::pair<const char*, const char*> languages[] = {
        {"FR", "fr"}, {"fre", "fr"}, {"deu", "de"}, {"f", ""}, {"xyz", ""}};
    for (const auto& [in, out] : languages) {
        // A valid language goes in first, so an empty result means that the bad code cleared the
        // entry instead of being ignored.
        e.SetSubpictureLanguage(1, "en");
        e.SetSubpictureLanguage(1, in);
        EXPECT_EQ(e.SubpictureLanguage(1), out) << in;
    }
    e.SetSubpictureLanguage(2, "en");  // outside the streams: ignored
    EXPECT_EQ(e.SubpictureLanguage(2), "");

    e.SetStandard(false);
    EXPECT_EQ(e.Parameters.gop_size, 15);
    EXPECT_EQ(e.StandardName(), "ntsc");
    // The defaults bring back the standard too: the NTSC chosen above returns to PAL, and the
    // group from 15 pictures to 12.
    e.SetDefaultParameters();
    EXPECT_TRUE(e.Pal());
    EXPECT_EQ(e.Parameters.gop_size, 12);
    EXPECT_EQ(e.Parameters.mux_rate, 10080000);
    EXPECT_EQ(e.Parameters.audio_codec, CODEC_ID_AC3);
}

TEST(Mpeg2Encoder, StatusTexts)
{
    using clock = std::chrono::steady_clock;
    TFFMpeg_encoder e;
    const clock::time_point start{};
    // The clock stands still two seconds after the start, so the rates come out the same on every
    // run.
    e.Clock = [&] { return start + std::chrono::seconds(2); };
    QString text;
    int progress = -1;
    e.OnStatus = [&](TFFMpeg_encoder&, int p, const QString& t) { progress = p, text = t; };
    e.SetStatusState(10, 50, start, std::chrono::milliseconds(500), std::chrono::milliseconds(100));
    e.ReportStatus();
    // Frames count from 0 inside and from 1 in the text. At frame 10 the text has no rates yet.
    EXPECT_EQ(text, "encoding frame 11 / 50");
    // Progress is given in 65536ths of the whole: 10 of 50 frames is 13107.
    EXPECT_EQ(progress, 10 * 65536 / 50);
    e.SetStatusState(11, 50, start, std::chrono::milliseconds(500), std::chrono::milliseconds(100));
    e.ReportStatus();
    // 11 frames in 2 s make 5.50 a second; 500 ms and 100 ms of those 2 s are 25 % and 5 %.
    EXPECT_EQ(text, "encoding frame 12 / 50 - Fps 5.50 - build time video 25.00%, audio 5.00%");
}

TEST(StillEncoder, FlatPictureAndBlack)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("VIDEO_TS");
    QDir().mkpath(folder);
    struct Case {
        bool picture;
        int y;  // expected luma
    };
    for (const Case c : {Case{true, 0}, Case{false, 16}}) {
        SCOPED_TRACE(c.picture);
        const QString vob = folder + (c.picture ? "/a.VOB" : "/b.VOB");
        tmux_titleset ts;
        ts.SetPal(true);
        ts.SetPath(folder);
        // Smaller than the 720 by 576 output, so it has to be scaled. Being of one colour, it
        // keeps that colour whatever the scaling does.
        Bitmap32 pic(320, 240);
        pic.Clear(Color32(40, 160, 200));
        TStill_Encoder still;
        // A null picture is allowed and gives a black still.
        ASSERT_TRUE(still.Encode(vob, c.picture ? &pic : nullptr, ts));
        ToolResult frames = RunTool(
            "ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                        "stream=nb_read_frames,width,height", "-of", "csv=p=0", vob});
        EXPECT_TRUE(frames.out.trimmed().startsWith("720,576,1")) << frames.out.toStdString();
        EXPECT_EQ(PictureTypes(vob), "I");
        ToolResult raw = RunTool("ffmpeg", {"-v", "error", "-i", vob, "-frames:v", "1", "-f",
                                            "rawvideo", "-pix_fmt", "yuv420p", "-"});
        // In yuv420p a full luma plane is followed by two chroma planes of half the width and
        // height, 1.5 bytes a pixel in all.
        ASSERT_EQ(raw.out.size(), 720 * 576 * 3 / 2);
        // Row 360, column 288, well inside the picture.
        const int y = uint8_t(raw.out[360 * 720 + 288]);
        // BT.601 limited range luma of (40, 160, 200).
        const int want =
            c.picture ? int(std::lround(16 + (65.481 * 40 + 128.553 * 160 + 24.966 * 200) / 255))
                      : 16;
        // The formula gives 127 for the coloured picture. The margin of 4 takes up rounding in the
        // conversions and the loss of the coding.
        EXPECT_NEAR(y, want, 4);
        // Chroma likewise (grey 128 for black).
        const int u = uint8_t(raw.out[720 * 576 + 180 * 360 + 144]);
        // Skips the luma plane and the 360 by 288 first chroma plane. Row 180, column 144 is the
        // spot of the luma sample at half size.
        const int v = uint8_t(raw.out[720 * 576 + 360 * 288 + 180 * 360 + 144]);
        const double r = 40, g = 160, b = 200;
        // Expected here is 163 for the colour, and 72 for the other chroma value below.
        EXPECT_NEAR(
            u, c.picture ? std::lround(128 + (-37.797 * r - 74.203 * g + 112 * b) / 255) : 128, 4);
        EXPECT_NEAR(
            v, c.picture ? std::lround(128 + (112 * r - 93.786 * g - 18.214 * b) / 255) : 128, 4);
    }
}

TEST(Mpeg2Encoder, AudioOnlyEndsAtTheDuration)
{
    Job j;
    // With no pictures to count, the duration alone has to end the run.
    j.enc.VideoDisabled = true;
    j.enc.AudioDisabled = false;
    j.enc.SetDuration(1000000);
    int calls = 0;
    j.enc.OnAudioRequest = [&](TFFMpeg_encoder&, int, int& written, int wanted, uint8_t* buffer,
                               int64_t) {
        std::memset(buffer, 0, size_t(wanted));
        written = wanted;
        ++calls;
    };
    int64_t last = 0;
    j.enc.PacketTap = [&](const AVPacket& p, const TMuxPacketInfo&) { last = p.dts; };
    j.enc.Encode(&j.ts);
    // 32 ms AC-3 frames: the one that starts before 1 s is the last.
    EXPECT_EQ(calls, 32);
    // Frame 31 starts at 992 ms. Each frame has 1536 samples, 2880 ticks at 90 kHz, so the last
    // stamp is 89280 plus the offset of one PAL picture, 92880.
    EXPECT_EQ(last, 31 * 2880 + 3600);
}

// One encoder writes one domain after another (the menu encoder does).
TEST(Mpeg2Encoder, EncodesAgainForTheNextDomain)
{
    Job j;
    j.enc.SetDuration(600000);
    ASSERT_TRUE(j.enc.Encode(&j.ts));
    tmux_titleset second;
    second.SetPal(true);
    const QString vob2 = j.folder + QStringLiteral("/VTS_02_1.VOB");
    // The cluster still lists the first VOB, so it is emptied before the second is added.
    j.enc.FileCluster().Clear();
    j.enc.FileCluster().AddFile(vob2, TFileCluster::VobReserve);
    j.enc.SetDuration(600000);
    ASSERT_TRUE(j.enc.Encode(&second)) << j.errors.join('\n').toStdString();
    EXPECT_EQ(PictureTypes(vob2).size(), 15);
    // The first file is decoded only now, which also shows that the second run left it whole.
    ExpectDecodesSilently(j.vob);
    ExpectDecodesSilently(vob2);
    EXPECT_EQ(second.VobCount(), 1);
}

// A frame handler that says its picture repeats gets the last converted
// planes sent again: the stream is byte for byte the one every picture
// converted gives, a repeat asked before anything was converted is ignored,
// and the planes really are reused (a picture wrongly called a repeat shows
// the one before it).
TEST(Mpeg2Encoder, RepeatedPicturesAreNotConvertedAgain)
{
    // Frames 0-4 red, 5 on blue; the set lists the frames said to repeat.
    auto encode = [](std::set<int> repeats, QByteArray& vob, std::string& colours) {
        // The results go out through references because gtest's ASSERT macros need a function that
        // returns nothing. The colours are appended, so the caller passes an empty string.
        Job j;
        j.enc.SetDuration(400000);
        j.enc.OnFrameRequest = [&](TFFMpeg_encoder& e, int frame, int w, int h, int64_t,
                                   Bitmap32& b, uint16_t&, uint8_t&, bool&) {
            const TColor32 c = frame < 5 ? Color32(230, 20, 20) : Color32(20, 20, 230);
            // Painted even when the picture is called a repeat: a blue picture that comes out red
            // can then only have used the planes before it.
            std::fill_n(b.Bits(), size_t(w) * size_t(h), c);
            if (repeats.count(frame))
                e.RepeatPicture();
        };
        ASSERT_TRUE(j.enc.Encode(&j.ts)) << j.errors.join('\n').toStdString();
        vob = ReadAll(j.vob);
        // Shrinks each picture to a single pixel of three bytes, so comparing its red with its
        // blue gives one letter per picture.
        const ToolResult r = RunTool(QStringLiteral("ffmpeg"),
                                     {"-v", "error", "-i", j.vob, "-vf", "scale=1:1", "-f",
                                      "rawvideo", "-pix_fmt", "rgb24", "-"});
        ASSERT_TRUE(r.ok()) << r.err.toStdString();
        for (int i = 0; i + 2 < r.out.size(); i += 3)
            colours += uint8_t(r.out[i]) > uint8_t(r.out[i + 2]) ? 'R' : 'B';
    };
    QByteArray plain, repeated, wrong;
    std::string plainColours, repeatedColours, wrongColours;
    encode({}, plain, plainColours);
    // Picture 0 is named although nothing has been converted yet, the case to be ignored. Picture
    // 5 is left out because the colour changes there.
    encode({0, 1, 2, 3, 4, 6, 7, 8, 9}, repeated, repeatedColours);
    // The one wrong claim: picture 5 is blue but shows the red planes of picture 4, and picture 6
    // is converted afresh. That makes six R and four B.
    encode({5}, wrong, wrongColours);
    EXPECT_EQ(plainColours, "RRRRRBBBBB");
    EXPECT_EQ(repeatedColours, plainColours);
    EXPECT_TRUE(repeated == plain) << "a repeated picture changed the stream";
    EXPECT_EQ(wrongColours, "RRRRRRBBBB");
}
