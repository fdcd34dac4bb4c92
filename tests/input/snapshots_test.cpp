// Menu snapshots: file names, the frames and samples the writers keep (checked
// against ffmpeg's own output and ffprobe), and reading snapshots back.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <functional>

#include "foundation/ffmpeg_binding.h"
#include "input/av_titlesets.h"
#include "input/snapshots.h"
#include "model/chapters.h"
#include "platform/graphics/bitmap32.h"
#include "support/fixtures.h"
#include "av_input_test_util.h"

namespace kf {
namespace {

using test::FfmpegFixture;
using test::RunTool;

// Every frame (video) or packet (audio) of a file's first stream of that kind,
// with its time in microseconds. Video frames are decoded.
void ForEachFrame(const QString& path, const std::function<void(const AVFrame*, int64_t)>& fn)
{
    // The ASSERT macros return from this helper and not from the test that called it, which is why
    // it has to be void. After such a failure fn may never have run, so callers also check what
    // they collected.
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(avformat_open_input(&ctx, path.toUtf8().constData(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(ctx, nullptr), 0);
    const int si = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(si, 0);
    AVStream* st = ctx->streams[si];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, st->codecpar);
    ASSERT_EQ(avcodec_open2(dec, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // One packet can yield no frame or several, so the decoder is emptied after each send. The
    // frame is unreferenced right after fn returns; a callback that needs the pixels later has to
    // copy them.
    auto drain = [&] {
        while (avcodec_receive_frame(dec, frame) == 0) {
            // Stream ticks become microseconds, the unit of the slices: at 25 frames a second,
            // frame 10 arrives as 400000.
            fn(frame, av_rescale_q(frame->best_effort_timestamp, st->time_base, AV_TIME_BASE_Q));
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(ctx, pkt) >= 0) {
        if (pkt->stream_index == si) {
            avcodec_send_packet(dec, pkt);
            drain();
        }
        av_packet_unref(pkt);
    }
    // A null packet puts the decoder into draining mode, so that frames it still holds back for
    // reordering or threading come out too.
    avcodec_send_packet(dec, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&ctx);
}

// Passes on the packets of every stream in file order, undecoded and with the pts in microseconds.
// The packet belongs to this loop and is valid only during the call to fn.
void ForEachPacket(const QString& path, const std::function<void(AVStream*, AVPacket*, int64_t)>& fn)
{
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(avformat_open_input(&ctx, path.toUtf8().constData(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(ctx, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
        AVStream* st = ctx->streams[pkt->stream_index];
        fn(st, pkt, av_rescale_q(pkt->pts, st->time_base, AV_TIME_BASE_Q));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
}

QString SourcePal()
{
    // Lossless, so decoding gives ffmpeg's own source frames.
    return FfmpegFixture("snap_src_pal.mkv",
                         avtest::VideoSource("720x576", "25", 3) +
                             QStringList{"-c:v", "ffv1", "-pix_fmt", "yuv420p"});
}

// ffmpeg's MD5 of each frame, by its index.
QStringList FrameMd5s(const QString& path)
{
    // The hashes are taken over packed yuv420p pictures, the same layout as in a .yuv snapshot, so
    // they can be compared directly with hashes of pieces of that file.
    const test::ToolResult r = RunTool("ffmpeg", {"-v", "error", "-i", path, "-f", "framemd5",
                                                  "-pix_fmt", "yuv420p", "-"});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    QStringList md5s;
    for (const QByteArray& line : r.out.split('\n')) {
        // Header lines start with '#'. On the remaining lines the fields are separated by commas
        // and the hash comes last.
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        md5s << QString::fromLatin1(line.split(',').last().trimmed());
    }
    return md5s;
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, so the size checks in the tests catch it.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Times in microseconds. The start belongs to the slice and the end does not: a frame at exactly
// end is no longer kept.
struct Slice {
    int64_t start, end;
};

void SetSlices(TMenu_customizer& c, std::initializer_list<Slice> slices)
{
    // Start from nothing, so the element or writer ends up with exactly the given slices.
    c.time_slices.Clear();
    for (const Slice& s : slices) {
        TTime_Slice* t = c.time_slices.AddItem();
        t->start_pts = s.start;
        t->end_pts = s.end;
    }
}

// A picture element of a menu page still waiting for its snapshot.
std::unique_ptr<TMenu_customizer> Element(EMenuLocation loc, int param, int w, int h,
                                          EGraphicType type = GT_VIDEO,
                                          EMenuStyle style = MNUS_ROOT)
{
    // No value is set, and that is what makes the element count as waiting. The caller owns it and
    // has to keep it until writing ends, because a writer that renames its file later also changes
    // the element's value.
    auto c = std::make_unique<TMenu_customizer>();
    c->SetLocation(loc);
    c->Setparam(param);
    c->SetWidth(w);
    c->SetHeight(h);
    c->Setgfx_type(type);
    c->Setmenu_style(style);
    return c;
}

TAvPicture PictureOf(const AVFrame* f)
{
    return AvPictureOf(f);
}

// ---- names ------------------------------------------------------------------

TEST(SnapshotNames, LocationTable)
{
    // Video and audio names come from separate functions and differ for some locations: a page
    // title is "tit" for video but "title" for audio. The number printed on failure is the
    // location of the row that broke.
    struct Row {
        EMenuLocation loc;
        const char* video;
        const char* audio;
    };
    const Row rows[] = {
        {ML_UNSPECIFIED, "", "audio_snap"},   {ML_PAGE_TITLE, "tit", "title"},
        {ML_PAGE_BACKGROUND, "bg", "background"}, {ML_PAGE_INDEX, "index", "index"},
        {ML_PLAY_EPISODE, "eps", "titleset"}, {ML_PLAY_CHAPTER, "chp", "chapter"},
        {ML_SET_AUD, "audset", "audioset"},   {ML_SET_STT, "sttset", "sttset"},
        {ML_RESET_STT, "sttreset", "sttreset"}, {ML_PLAY, "", ""},
        {ML_RESUME, "resumeplay", "resumeplay"}, {ML_BACK, "back", "back"},
        {ML_NEXT, "next_page", "next_page"},  {ML_PREV, "prev_page", "prev_page"},
        {ML_GO_CHAPTER_MENU, "chapter_menu", "chapter_menu"},
        {ML_GO_SETTINGS_MENU, "audiostt_menu", "audiostt_menu"},
        {ML_GO_BONUS_MENU, "", ""},           {ML_PLAY_ALL, "", ""},
        {ML_AUDIO_BULLET, "", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(VideoSnapLocationName(r.loc), QString(r.video)) << int(r.loc);
        EXPECT_EQ(AudioSnapLocationName(r.loc), QString(r.audio)) << int(r.loc);
    }
}

TEST(SnapshotNames, WritersNameTheirFilesAndRepointTheElements)
{
    TVideo_Snap_writers video(nullptr);
    video.SetFolder("/tmp/MENU_SNAPS");
    auto bg = Element(ML_PAGE_BACKGROUND, 0, 720, 576, GT_VIDEO, MNUS_TITLE);
    auto tit = Element(ML_PAGE_TITLE, 2, 176, 144, GT_BITMAP);
    tit->SetSrc_start_pts(12345678);
    ASSERT_TRUE(video.AddFor(*bg));
    ASSERT_TRUE(video.AddFor(*tit));
    // A video name is built from location name, param, size and start time in whole milliseconds:
    // 12345678 us is cut to 12345ms. The title-menu element gives a shared writer, the root-menu
    // one does not.
    EXPECT_EQ(video.GetItem(0)->value(), "/tmp/MENU_SNAPS/bg0_720x576_0ms.yuv");
    EXPECT_EQ(video.GetItem(1)->value(), "/tmp/MENU_SNAPS/tit2_176x144_12345ms.yuv");
    EXPECT_TRUE(video.GetItem(0)->shared);
    EXPECT_FALSE(video.GetItem(1)->shared);
    EXPECT_EQ(video.GetItem(1)->SnapWidth(), 176);
    EXPECT_EQ(video.GetItem(1)->SnapHeight(), 144);
    // No slices: the first 30 s from the start; the element now plays its file from 0.
    EXPECT_EQ(video.GetItem(1)->time_slices.GetStartPts(), 12345678);
    EXPECT_EQ(video.GetItem(1)->time_slices.GetTotalDuration(), 30000000);
    EXPECT_EQ(tit->value(), video.GetItem(1)->value());
    EXPECT_EQ(tit->src_start_pts(), 0);
    EXPECT_EQ(tit->cust_action(), SNAPACTION_REPLACE);
    // The element keeps the snapshot's size in work, height first and width second.
    EXPECT_EQ(tit->work[0], 144);
    EXPECT_EQ(tit->work[1], 176);

    // Elements that are not waiting for a snapshot get no writer.
    auto text = Element(ML_PAGE_TITLE, 0, 10, 10, GT_TEXT);
    auto deleted = Element(ML_PAGE_TITLE, 0, 10, 10);
    deleted->Setcust_action(SNAPACTION_DELETE);
    auto filled = Element(ML_PAGE_TITLE, 0, 10, 10);
    filled->SetValue("/some/picture.png");
    EXPECT_FALSE(video.AddFor(*text));
    EXPECT_FALSE(video.AddFor(*deleted));
    EXPECT_FALSE(video.AddFor(*filled));
    // A refused element must leave nothing behind in the collection, so the count is still that of
    // the two accepted above.
    EXPECT_EQ(video.Count(), 2);

    // A chapter menu: one writer per chapter thumbnail.
    TChapter_collection chapters;
    // Chapters in a collection are numbered from 1 in their names, and a start of 90 s shows up as
    // 90000ms.
    for (int64_t pts : {0LL, 90000000LL}) {
        auto* c = static_cast<Tchapter*>(chapters.Add());
        c->SetWidth(160);
        c->SetHeight(128);
        c->SetSrc_start_pts(pts);
    }
    TVideo_Snap_writers thumbs(nullptr);
    thumbs.SetFolder("/tmp/MENU_SNAPS");
    EXPECT_EQ(thumbs.AddFor(chapters), 2);
    EXPECT_EQ(thumbs.GetItem(0)->value(), "/tmp/MENU_SNAPS/chp1_160x128_0ms.yuv");
    EXPECT_EQ(thumbs.GetItem(1)->value(), "/tmp/MENU_SNAPS/chp2_160x128_90000ms.yuv");
    EXPECT_EQ(chapters.GetItem(1)->value(), thumbs.GetItem(1)->value());

    // Recorded for as long as the menu plays them: the chapter pages' 11 s,
    // also in place of the longer recording an earlier job left.
    TChapter_collection again;
    // Three earlier states of a chapter: no slice yet, one longer than the 11 s play length, and
    // one shorter. The start of 4 s has to survive in each of them.
    for (int64_t length : {0LL, 30000000LL, 5000000LL}) {
        auto* c = static_cast<Tchapter*>(again.Add());
        c->SetWidth(160);
        c->SetHeight(128);
        c->SetSrc_start_pts(4000000);
        if (length > 0)
            c->time_slices.Build(1, 0, length, 4000000);
    }
    TVideo_Snap_writers played(nullptr);
    played.SetFolder("/tmp/MENU_SNAPS");
    played.play_length = 11000000;
    EXPECT_EQ(played.AddFor(again), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(played.GetItem(i)->time_slices.GetStartPts(), 4000000);
        // play_length is an upper limit: 30 s is cut to 11 s and a missing slice gets 11 s, but
        // the third chapter keeps its 5 s. Writer and chapter must agree, or the menu would play
        // past the end of the file.
        EXPECT_EQ(played.GetItem(i)->time_slices.GetTotalDuration(), i == 2 ? 5000000 : 11000000);
        EXPECT_EQ(again.GetItem(i)->time_slices.GetTotalDuration(), i == 2 ? 5000000 : 11000000);
    }

    // Outside a collection the chapter name is used.
    TVideo_Snap_writer loose;
    auto chp = Element(ML_PLAY_CHAPTER, 7, 100, 80);
    loose.Assign(*chp);
    // With no folder set the name is relative to the current directory, and it carries neither
    // size nor start time.
    EXPECT_EQ(loose.value(), "./chapter7.yuv");

    Taudio_snap_writers audio(nullptr);
    // The folder ends in a slash here, unlike above, and the name must still contain a single one.
    audio.SetFolder("/tmp/MENU_SNAPS/");
    auto snd = Element(ML_UNSPECIFIED, 0, 0, 0, GT_AUDIO);
    ASSERT_TRUE(audio.AddFor(*snd));
    // Audio files are numbered from 1 and start out as .wav; copying compressed packets can change
    // the extension later.
    EXPECT_EQ(audio.GetItem(0)->value(), "/tmp/MENU_SNAPS/audio_snap1_0ms.wav");
    EXPECT_EQ(audio.GetItem(0)->src_stream_index(), -1);
    EXPECT_EQ(snd->value(), audio.GetItem(0)->value());
}

// ---- video writer -------------------------------------------------------------

class VideoSnapTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const QString& name) const { return dir.path() + "/" + name; }

    // A writer in a collection for one element of size w x h with the slices.
    TVideo_Snap_writer* AddWriter(int w, int h, std::initializer_list<Slice> slices)
    {
        // The folder is only named here and does not exist yet. A test that puts a file there
        // before the writer does has to create it first.
        writers.SetFolder(dir.path() + "/MENU_SNAPS");
        // The running number serves as param, so that elements of equal size and start still get
        // different file names.
        elements.push_back(Element(ML_PAGE_BACKGROUND, int(elements.size()), w, h));
        SetSlices(*elements.back(), slices);
        EXPECT_TRUE(writers.AddFor(*elements.back()));
        // The new writer is the last one. The collection owns it, so tests must not delete the
        // pointer.
        return writers.GetItem(writers.Count() - 1);
    }

    // Members are destroyed in reverse order: the elements first, then the writers, and the folder
    // last, after everything that may hold a file in it.
    QTemporaryDir dir;
    TVideo_Snap_writers writers{nullptr};
    std::vector<std::unique_ptr<TMenu_customizer>> elements;
};

TEST_F(VideoSnapTest, KeepsExactlyTheFramesOfItsSlices)
{
    const QString src = SourcePal();
    const QStringList md5 = FrameMd5s(src);
    ASSERT_EQ(md5.size(), 75);
    // Frames are 40 ms apart, so the first slice covers frames 10 to 29 and the second 50 to 59,
    // 30 pictures in all. Frames 30 and 60 lie exactly on an end and must be left out.
    TVideo_Snap_writer* w = AddWriter(720, 576, {{400000, 1200000}, {2000000, 2400000}});
    const QString file = w->value();
    // Starts as true, so the test also fails if no frame with the time 2400000 ever arrives.
    bool openAfterEnd = true;
    ForEachFrame(src, [&](const AVFrame* f, int64_t t) {
        writers.WriteFrame(PictureOf(f), f->width, t, f->height);
        if (t == 2400000)
            openAfterEnd = w->open;  // the frame at the end closes the file
    });
    EXPECT_FALSE(openAfterEnd);
    const QByteArray data = ReadFile(file);
    // 4:2:0 stores a full luma plane and two chroma planes of a quarter each: 720 * 576 * 3 / 2 =
    // 622080 bytes.
    const int frame = 720 * 576 * 3 / 2;
    ASSERT_EQ(data.size(), 30 * frame);
    QStringList expected = md5.mid(10, 20) + md5.mid(50, 10);
    for (int i = 0; i < 30; ++i) {
        const QByteArray got = QCryptographicHash::hash(data.mid(i * frame, frame),
                                                        QCryptographicHash::Md5).toHex();
        EXPECT_EQ(QString::fromLatin1(got), expected[i]) << "frame " << i;
    }
}

// Peak signal-to-noise ratio in dB over all bytes, luma and chroma alike. Both arrays must have
// the same size and must not be empty. Equal input gives 99 instead of a division by zero; a mean
// squared error of 1 gives about 48.
double Psnr(const QByteArray& a, const QByteArray& b)
{
    double sum = 0;
    for (int i = 0; i < a.size(); ++i) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    const double mse = sum / a.size();
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(VideoSnapTest, ScaledFramesMatchFfmpegFastBilinear)
{
    const QString src = SourcePal();
    // 400 ms at 40 ms a frame makes 10 pictures, matching the -frames:v 10 of the reference below.
    TVideo_Snap_writer* w = AddWriter(352, 288, {{0, 400000}});
    ForEachFrame(src, [&](const AVFrame* f, int64_t t) {
        w->WriteFrame(PictureOf(f), f->width, t, f->height);
    });
    // Close before reading, so that nothing written is still sitting in a buffer.
    w->CloseFile();
    const QByteArray ours = ReadFile(w->value());
    const int frame = 352 * 288 * 3 / 2;
    ASSERT_EQ(ours.size(), 10 * frame);
    const QString ref = Path("ref.yuv");
    const test::ToolResult r =
        RunTool("ffmpeg", {"-v", "error", "-i", src, "-frames:v", "10", "-vf",
                           "scale=352:288:flags=fast_bilinear", "-f", "rawvideo", "-pix_fmt",
                           "yuv420p", ref});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
    const QByteArray theirs = ReadFile(ref);
    ASSERT_EQ(theirs.size(), ours.size());
    // Compared by likeness and not byte for byte, which leaves room for rounding in the scaler: 45
    // dB corresponds to a mean squared error of about 2.
    for (int i = 0; i < 10; ++i)
        EXPECT_GE(Psnr(ours.mid(i * frame, frame), theirs.mid(i * frame, frame)), 45.0) << i;
}

// Frames of a small source with times 40 ms apart, luma value = index.
struct SmallFrames {
    explicit SmallFrames(int w = 64, int h = 48) : w(w), h(h)
    {
        AvPictureAlloc(&pic, AV_PIX_FMT_YUV420P, w, h);
    }
    ~SmallFrames() { AvPictureFree(&pic); }
    // Returns the writer's answer, whether the frame was kept. The index has to stay below 256,
    // since it is stored in a luma byte and tests read it back from the file.
    bool Feed(TVideo_Snap_writer& writer, int index)
    {
        // Each plane is filled as one run of bytes, which relies on rows without padding. Chroma
        // 128 is neutral, so the pictures are plain grey.
        std::memset(pic.data[0], index, size_t(w) * h);
        std::memset(pic.data[1], 128, size_t(w / 2) * (h / 2));
        std::memset(pic.data[2], 128, size_t(w / 2) * (h / 2));
        return writer.WriteFrame(pic, w, int64_t(index) * 40000, h);
    }
    int w, h;
    TAvPicture pic;
};

TEST_F(VideoSnapTest, StaleFileIsReplacedAndLaterSegmentsAppend)
{
    TVideo_Snap_writer* w = AddWriter(64, 48, {{0, 1000000}});
    const int frame = 64 * 48 * 3 / 2;
    // The writer has not opened its file yet, so the folder must be made before the junk can go
    // in.
    QDir().mkpath(writers.folder);
    {
        QFile junk(w->value());
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        // The 13 extra bytes keep the junk from being a whole number of pictures, so any of it
        // left in the file shows up in the size check.
        junk.write(QByteArray(7 * frame + 13, 'J'));
    }
    SmallFrames src;
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(src.Feed(*w, i));
    // CloseAll returns how many files were open. The next frame opens the file again, and this
    // second opening must append where the first one replaced the junk: 5 + 3 = 8 pictures.
    EXPECT_EQ(writers.CloseAll(), 1);  // the end of the first segment
    for (int i = 5; i < 8; ++i)
        EXPECT_TRUE(src.Feed(*w, i));
    EXPECT_EQ(writers.CloseAll(), 1);
    const QByteArray data = ReadFile(w->value());
    ASSERT_EQ(data.size(), 8 * frame);
    // The first luma byte of each picture is the index it was fed with, so this checks the order
    // as well as the content.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(uint8_t(data[i * frame]), i);
}

TEST_F(VideoSnapTest, WriterWithoutFramesLeavesNoFile)
{
    TVideo_Snap_writer* never = AddWriter(64, 48, {{5000000, 6000000}});
    TVideo_Snap_writer* gapOnly = AddWriter(64, 48, {{0, 40000}, {400000, 500000}});
    SmallFrames src;
    // Index 3 means t = 120000, well before this writer's only slice starts at 5 s, so its file is
    // not even opened.
    EXPECT_FALSE(src.Feed(*never, 3));
    EXPECT_FALSE(src.Feed(*gapOnly, 3));  // opens the file, but t lies in the gap
    EXPECT_TRUE(gapOnly->open);
    // Only gapOnly was open. Closing it without a single picture written has to remove the empty
    // file again.
    EXPECT_EQ(writers.CloseAll(), 1);
    EXPECT_FALSE(QFile::exists(never->value()));
    EXPECT_FALSE(QFile::exists(gapOnly->value()));
}

TEST(VideoSnapWriters, MergeDeleteAndTotalSize)
{
    QTemporaryDir dir;
    struct Row {
        int w, h;
        EMenuStyle style;
        Esnap_action action;
        int64_t seconds;
    };
    // Same location/param/size/start give the same file name.
    const Row rows[] = {
        {720, 576, MNUS_ROOT, SNAPACTION_NOCHANGES, 10},   // kept
        {720, 576, MNUS_TITLE, SNAPACTION_NOCHANGES, 10},  // duplicate: gives its shared flag
        {0, 576, MNUS_ROOT, SNAPACTION_NOCHANGES, 10},     // no size: removed
        {352, 288, MNUS_ROOT, SNAPACTION_NOCHANGES, 4},    // kept (another name)
    };
    TVideo_Snap_writers writers(nullptr);
    writers.SetFolder(dir.path());
    std::vector<std::unique_ptr<TMenu_customizer>> els;
    for (const Row& r : rows) {
        els.push_back(Element(ML_PAGE_BACKGROUND, 0, r.w, r.h, GT_VIDEO, r.style));
        SetSlices(*els.back(), {{0, r.seconds * 1000000}});
        ASSERT_TRUE(writers.AddFor(*els.back()));
    }
    // A writer marked deleted after the assignment goes as well.
    els.push_back(Element(ML_PAGE_INDEX, 0, 64, 48));
    ASSERT_TRUE(writers.AddFor(*els.back()));
    // Index 4 is the writer just added, behind the four from the table.
    writers.GetItem(4)->Setcust_action(SNAPACTION_DELETE);

    // The result is the number of writers removed: the duplicate, the one without a width and the
    // deleted one, leaving two of five.
    EXPECT_EQ(writers.MergeDuplicates(), 3);
    ASSERT_EQ(writers.Count(), 2);
    // The kept writer came from a root menu and was not shared itself; it took the flag over from
    // the duplicate that was removed.
    EXPECT_TRUE(writers.GetItem(0)->shared);
    EXPECT_FALSE(writers.GetItem(1)->shared);

    struct SizeRow {
        bool pal;
        int64_t bytes;
    };
    // PAL has 25 frames a second: 10 s make 250 pictures of 622080 bytes and 4 s make 100 of
    // 152064. For NTSC a frame lasts 33367 us; bytes are multiplied by time before dividing, so
    // the rounding down happens once per writer, and the product needs 64 bits.
    const SizeRow sizes[] = {
        {true, 622080LL * 250 + 152064LL * 100},
        {false, 622080LL * 10000000 / 33367 + 152064LL * 4000000 / 33367},
    };
    for (const SizeRow& s : sizes)
        EXPECT_EQ(writers.GetTotalSize(s.pal), s.bytes) << s.pal;

    for (int i = 0; i < writers.Count(); ++i) {
        QFile f(writers.GetItem(i)->value());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    EXPECT_EQ(writers.DeleteFiles(false), 1);  // the shared one stays for the other titlesets
    EXPECT_TRUE(QFile::exists(writers.GetItem(0)->value()));
    EXPECT_FALSE(QFile::exists(writers.GetItem(1)->value()));
    // With true the shared file goes too. The count is 1 because the other file was already
    // deleted above.
    EXPECT_EQ(writers.DeleteFiles(true), 1);
    EXPECT_FALSE(QFile::exists(writers.GetItem(0)->value()));
}

// ---- audio writer ---------------------------------------------------------------

TEST(AudioSnapWriters, PcmSliceBecomesAWaveFile)
{
    QTemporaryDir dir;
    Taudio_snap_writers writers(nullptr);
    writers.SetFolder(dir.path());
    auto el = Element(ML_UNSPECIFIED, 0, 0, 0, GT_AUDIO);
    SetSlices(*el, {{0, 1000000}});
    ASSERT_TRUE(writers.AddFor(*el));
    const int perPacket = 960 * 2 * 2;  // 20 ms of 48 kHz stereo
    QByteArray fed;
    for (int p = 0; p < 100; ++p) {
        QByteArray samples(perPacket, 0);
        auto* s = reinterpret_cast<int16_t*>(samples.data());
        // The samples run on from packet to packet and wrap at 16 bits, so a lost, repeated or
        // swapped packet changes the data and not just its length.
        for (int i = 0; i < 960 * 2; ++i)
            s[i] = int16_t((p * 1920 + i) * 7);
        const int64_t t = int64_t(p) * 20000;
        // Only accepted packets are collected, so fed is what the file should hold. Packets 0 to
        // 49 start before 1 s, which is the 50 checked below.
        if (writers.WritePcm(1, reinterpret_cast<const uint8_t*>(samples.constData()), t,
                             perPacket, 2, 48000) > 0)
            fed += samples;
    }
    EXPECT_EQ(fed.size(), 50 * perPacket);
    EXPECT_EQ(writers.CloseAll(), 0);  // the packet at 1 s closed it already
    const QString wav = writers.GetItem(0)->value();
    const QJsonObject probe = avtest::Probe(wav, {"-show_streams", "-show_format"});
    const QJsonObject st = probe["streams"].toArray()[0].toObject();
    EXPECT_EQ(st["codec_name"].toString(), "pcm_s16le");
    EXPECT_EQ(st["sample_rate"].toString(), "48000");
    EXPECT_EQ(st["channels"].toInt(), 2);
    // Read from the finished file, so this also proves that the header sizes were filled in on
    // closing: 50 packets of 20 ms are 1 s.
    EXPECT_EQ(probe["format"].toObject()["duration"].toString(), "1.000000");
    const test::ToolResult pcm =
        RunTool("ffmpeg", {"-v", "error", "-i", wav, "-f", "s16le", "-"});
    ASSERT_TRUE(pcm.ok());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 192000 bytes.
    EXPECT_TRUE(pcm.out == fed);
}

// The name goes into both the fixture's file name and the test's name, so it may contain only
// letters, digits and underscores. codec holds ffmpeg arguments, and ext includes the dot.
struct CopyCase {
    const char* name;
    QStringList codec;
    const char* ext;
};

class AudioCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(AudioCopyTest, CopiedPacketsRenameTheFileAndDecodeClean)
{
    const CopyCase& c = GetParam();
    const QString src = FfmpegFixture(QString("snap_audio_%1.mka").arg(c.name),
                                      avtest::ToneSource(48000, 2) + c.codec);
    QTemporaryDir dir;
    Taudio_snap_writers writers(nullptr);
    writers.SetFolder(dir.path());
    auto a = Element(ML_UNSPECIFIED, 0, 0, 0, GT_AUDIO);
    auto b = Element(ML_UNSPECIFIED, 0, 0, 0, GT_AUDIO, MNUS_TITLE);
    SetSlices(*a, {{0, 1000000}});
    SetSlices(*b, {{0, 1000000}});
    ASSERT_TRUE(writers.AddFor(*a));
    ASSERT_TRUE(writers.AddFor(*b));
    // Both elements have the same location, start and slice and so the same file name. One writer
    // remains, shared because of the title-menu element.
    EXPECT_EQ(writers.MergeDuplicates(), 1);
    ASSERT_EQ(writers.Count(), 1);
    EXPECT_TRUE(writers.GetItem(0)->shared);
    int written = 0;
    ForEachPacket(src, [&](AVStream* st, AVPacket* p, int64_t t) {
        written += writers.WritePacket(st, p->data, t, p->size);
    });
    writers.CloseAll();
    // Read the name only now: it began as .wav and changes to the codec's extension once packets
    // are copied.
    const QString out = writers.GetItem(0)->value();
    EXPECT_TRUE(out.endsWith(c.ext)) << out.toStdString();
    EXPECT_EQ(a->value(), out);
    // The element whose writer was merged away must follow the rename as well, or its menu would
    // point to a file that does not exist.
    EXPECT_EQ(b->value(), out);
    ASSERT_GT(written, 10);
    const QJsonObject probe = avtest::Probe(out, {"-count_frames", "-show_streams"});
    // Each copied packet has to decode as exactly one frame, so the sum of the WritePacket results
    // equals ffprobe's count.
    EXPECT_EQ(probe["streams"].toArray()[0].toObject()["nb_read_frames"].toString().toInt(),
              written);
    const test::ToolResult dec = RunTool("ffmpeg", {"-v", "error", "-i", out, "-f", "null", "-"});
    EXPECT_TRUE(dec.ok());
    EXPECT_TRUE(dec.err.isEmpty()) << dec.err.toStdString();
}

// FFmpeg marks its dca encoder as experimental and refuses to use it without -strict -2. The
// lambda puts the codec name in the test name instead of a number.
INSTANTIATE_TEST_SUITE_P(Codecs, AudioCopyTest,
                         ::testing::Values(CopyCase{"ac3", {"-c:a", "ac3"}, ".ac3"},
                                           CopyCase{"dts", {"-c:a", "dca", "-strict", "-2"},
                                                    ".dts"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioSnapWriters, ZeroChannelStreamDoesNotDivideByZero)
{
    QTemporaryDir dir;
    Taudio_snap_writer w;
    w.SetValue(dir.path() + "/x.wav");
    SetSlices(w, {{0, 1000000}});
    AVFormatContext* ctx = avformat_alloc_context();
    AVStream* st = avformat_new_stream(ctx, nullptr);
    // The channel count is deliberately not among the fields set here, so it stays 0, the value
    // under test.
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = AV_CODEC_ID_AC3;
    st->codecpar->sample_rate = 48000;
    st->time_base = AVRational{1, 90000};
    const uint8_t junk[64] = {0x0B, 0x77};
    w.WritePacket(st, junk, 0, sizeof junk);  // whatever the muxer says, no crash
    w.CloseFile();
    // Frees the stream together with the context.
    avformat_free_context(ctx);
}

// ---- reader ---------------------------------------------------------------------

// Luma of frame N is N * step (flat grey pictures), raw 4:2:0 or encoded.
QString GreyRamp(const QString& name, int frames, int step, const QStringList& out)
{
    // The filter gives frame N, counted from 0, a luma of 16 + N * step: a step of 60 makes 16,
    // 76, 136. At 25 frames a second the duration is frames * 0.04. Keep the brightest frame at or
    // below 235, the top of the video range that RampIndex maps back.
    return FfmpegFixture(name, QStringList{"-f", "lavfi", "-i",
                                           QString("color=c=black:s=64x48:r=25:d=%1,format=yuv420p,"
                                                   "geq=lum='16+N*%2':cb=128:cr=128")
                                               .arg(frames * 0.04)
                                               .arg(step)} +
                                   out);
}

// Which ramp frame a read picture is (by its grey level), 1-based.
int RampIndex(const Bitmap32& bmp, int step)
{
    // With neutral chroma green equals the grey level, and 0..255 is mapped back to luma 16..235.
    // Frame 3 at step 60 has luma 136 and reads as about 140, which gives 136.2 and rounds to 2,
    // plus 1 is 3. Rounding absorbs errors up to half a step.
    const int g = GreenComponent(bmp.Pixel(bmp.Width() / 2, bmp.Height() / 2));
    const double luma = g * 219.0 / 255.0 + 16;
    return int(std::lround((luma - 16) / step)) + 1;
}

TEST(SnapReader, RedSnapshotComesOutRed)
{
    const QString red = FfmpegFixture(
        "snap_red.yuv", {"-f", "lavfi", "-i", "color=c=red:s=320x240:r=25:d=0.12", "-f",
                         "rawvideo", "-pix_fmt", "yuv420p"});
    Tvideo_snap_reader reader;
    // Raw 4:2:0 has no header, so the reader must be told the picture size before Open.
    reader.parameters.width = 320;
    reader.parameters.height = 240;
    ASSERT_TRUE(reader.Open(red, 0));
    Bitmap32 bmp(160, 120);
    ASSERT_TRUE(reader.ReadFrame(bmp, false));
    const TColor32 c = bmp.Pixel(80, 60);
    // Limits instead of exact values leave room for the colour conversion, yet still fail if red
    // and blue are swapped.
    EXPECT_GT(RedComponent(c), 200);
    EXPECT_LT(BlueComponent(c), 60);
    EXPECT_LT(GreenComponent(c), 60);
    EXPECT_EQ(AlphaComponent(c), 255);
}

TEST(SnapReader, LoopsOrStopsAtTheEnd)
{
    const QString raw = GreyRamp("snap_ramp3.yuv", 3, 60, {"-f", "rawvideo", "-pix_fmt", "yuv420p"});
    // With B-frames the pictures are stored in another order than they are shown, and the last
    // ones come out only when the decoder is drained. The expected 1 to 10 checks both.
    const QString h264 = GreyRamp("snap_ramp10.mp4", 10, 20,
                                  {"-c:v", "libx264", "-x264-params", "bframes=3:b-adapt=0", "-g",
                                   "10", "-crf", "12", "-pix_fmt", "yuv420p"});
    struct Case {
        QString file;
        int step;
        bool stop;
        std::vector<int> expected;
    };
    // With stop unset the read after the last picture starts again at 1; with stop set it repeats
    // the last picture and still reports success.
    const Case cases[] = {
        {raw, 60, false, {1, 2, 3, 1, 2}},
        {raw, 60, true, {1, 2, 3, 3, 3}},
        {h264, 20, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2}},
        {h264, 20, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}},
    };
    for (const Case& c : cases) {
        Tvideo_snap_reader reader;
        reader.parameters.width = 64;
        reader.parameters.height = 48;
        ASSERT_TRUE(reader.Open(c.file, 0)) << c.file.toStdString();
        Bitmap32 bmp(32, 24);
        std::vector<int> got;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_TRUE(reader.ReadFrame(bmp, c.stop));
            got.push_back(RampIndex(bmp, c.step));
        }
        EXPECT_EQ(got, c.expected) << c.file.toStdString() << " stop " << c.stop;
    }
}

TEST(SnapReader, OddSizesAndDamagedFiles)
{
    const QString raw = GreyRamp("snap_ramp3.yuv", 3, 60, {"-f", "rawvideo", "-pix_fmt", "yuv420p"});
    Tvideo_snap_reader reader;
    reader.parameters.width = 64;
    reader.parameters.height = 48;
    ASSERT_TRUE(reader.Open(raw, 0));
    // One reader serves bitmaps of changing size, odd, tiny and larger than the source, so scaling
    // must be set up anew for each. The fourth read also passes the end of the three-frame file.
    for (const auto& [w, h] : {std::pair{33, 17}, {1, 1}, {719, 575}, {7, 3}}) {
        Bitmap32 bmp(w, h);
        EXPECT_TRUE(reader.ReadFrame(bmp, false)) << w << "x" << h;
    }
    reader.Close();

    QTemporaryDir dir;
    QByteArray junk(5000, 0);
    // A fixed formula, so every run tests the same bytes. The content must be refused under a
    // known video extension and under an unknown one.
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 7919) ^ (i >> 3));
    for (const char* name : {"junk.mp4", "junk.bin"}) {
        QFile f(dir.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(junk);
        f.close();
        Tvideo_snap_reader r;
        EXPECT_FALSE(r.Open(f.fileName(), 0)) << name;
    }
    Tvideo_snap_reader missing;
    missing.parameters.width = 64;
    missing.parameters.height = 48;
    EXPECT_FALSE(missing.Open(dir.path() + "/none.yuv", 0));
    Bitmap32 bmp(8, 8);
    // Reading after a failed Open has to return false and not touch a file that was never opened.
    EXPECT_FALSE(missing.ReadFrame(bmp, true));

    // A raw file shorter than one picture: the stand-in is black.
    const QString shortRaw = dir.path() + "/short.yuv";
    QFile s(shortRaw);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    // 100 bytes are far fewer than the 64 * 48 * 3 / 2 = 4608 of one picture. Open still succeeds,
    // and only reading finds that no full picture is there.
    s.write(QByteArray(100, char(200)));
    s.close();
    Tvideo_snap_reader r;
    r.parameters.width = 64;
    r.parameters.height = 48;
    ASSERT_TRUE(r.Open(shortRaw, 0));
    Bitmap32 out(16, 12);
    // Start from white, so a bitmap that ReadFrame leaves untouched cannot pass for black.
    out.Clear(0xFFFFFFFF);
    ASSERT_TRUE(r.ReadFrame(out, true));
    EXPECT_EQ(out.Pixel(8, 6) & 0xFFFFFF, 0u);
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

TEST(SnapshotWritersOfTitleset, OwnedByTheTitleset)
{
    TAvConv_titlesets project;
    // The snapshot collections are members of Tav_titleset, so the test needs that type from
    // AddTitleset.
    auto* ts = dynamic_cast<Tav_titleset*>(project.AddTitleset());
    ASSERT_NE(ts, nullptr);
    ASSERT_NE(ts->video_snap_writers, nullptr);
    ASSERT_NE(ts->audio_snap_writers, nullptr);
    EXPECT_EQ(ts->video_snap_writers->Owner(), ts);
    EXPECT_EQ(ts->audio_snap_writers->Owner(), ts);
    ts->video_snap_writers->SetFolder("/tmp/MENU_SNAPS");
    // Declared after project and so destroyed before it: the writers outlive the elements they
    // were assigned from, and freeing them must not reach back into those.
    auto bg = Element(ML_PAGE_BACKGROUND, 0, 720, 576);
    auto snd = Element(ML_UNSPECIFIED, 0, 0, 0, GT_AUDIO);
    EXPECT_TRUE(ts->video_snap_writers->AddFor(*bg));
    EXPECT_TRUE(ts->audio_snap_writers->AddFor(*snd));
    // The titleset frees its writers with itself.
}

}  // namespace
}  // namespace kf
