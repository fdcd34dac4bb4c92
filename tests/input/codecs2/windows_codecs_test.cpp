// The Windows Media, DirectShow, QuickTime and VfW decoder records: where
// start-up registers them, what each init checks and logs before FFmpeg's
// decoder opens, and what a machine without each library shows.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <mutex>

#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_decoder.h"
#include "foundation/ffmpeg_handles.h"
#include "foundation/ffmpeg_io.h"
#include "input/codecs/U_DS_Decoder.h"
#include "input/codecs/U_Qcelp_decoder.h"
#include "input/codecs/U_RealVideo_decoder.h"
#include "input/codecs/U_VP7_decoder.h"
#include "input/codecs/U_wmv3_decoder.h"
#include "input/codecs/codec_libraries.h"
#include "input/demux/U_real_demuxer.h"
#include "input/input_plugins.h"
#include "input/subtitles/text_subtitle_decoders.h"
#include "support/kept_ffmpeg_registry.h"

namespace kf {
namespace {

// Collects FFmpeg's log lines while it lives.
class LogLines {
public:
    // The hook goes in before logging is switched on, so the first line logged already finds a
    // collector. It captures this, so the object has to stay where it is for as long as the hook
    // is set.
    LogLines()
    {
        SetFFmpegLogHook([this](int, const QByteArray& line) {
            // FFmpeg may log from its decoder threads as well as from the test's own, so the list
            // is only touched under the lock.
            std::lock_guard<std::mutex> lock(m_lock);
            m_lines.append(QString::fromUtf8(line));
        });
        SetFFmpegLogging(true);
    }
    ~LogLines()
    {
        // The constructor's steps in reverse: logging stops first, then the hook that points into
        // this object is removed, before the list and the mutex are destroyed. An earlier hook is
        // not put back, so two of these must not overlap.
        SetFFmpegLogging(false);
        SetFFmpegLogHook(nullptr);
    }
    QStringList All() const
    {
        // Returns a copy made under the lock, so callers can walk the lines while more are being
        // logged.
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }
    bool Has(const QString& text) const
    {
        // Matches a piece of a line, not the whole of it, so FFmpeg's prefixes and trailing codes
        // do not matter. The loop runs over one snapshot; lines logged meanwhile are not seen.
        for (const QString& l : All())
            if (l.contains(text))
                return true;
        return false;
    }
    QString Dump() const { return All().join(QLatin1Char('\n')); }

private:
    // Mutable because All() is const and still has to lock.
    mutable std::mutex m_lock;
    QStringList m_lines;
};

// Every text these records log of their own.
const char* const kOwnTexts[] = {
    "Demux problem: Some extradata are required for Wmv decoding",
    "Wmxdmod.dll can't be loaded",
    "WM decoder has rejected the input format",
    "Could not open DirectShow DLL",
    "source format is not accepted",
    "Quicktime support module (QuickTime.qts) not found or invalid",
    "Quicktime support DLL (qtmlclient.dll) not found or invalid",
    "QCELP decoder: init decoder failed",
    "Can't open library",
    "ICDecompressQuery failed",
};

// Asks each family of records in turn; a family returns null for an id it does not own, which
// passes the question on. QCELP and VP7 have one record each and are matched by id here. An id
// outside all of them gives null, and Open() does not check for that, so a new table row needs an
// id this function knows.
const TOwnCodec* Record(CodecID id)
{
    if (const TOwnCodec* c = WmvDecoderRecord(id))
        return c;
    if (const TOwnCodec* c = DsDecoderRecord(id))
        return c;
    if (id == CODEC_ID_QCELP)
        return QcelpDecoderRecord();
    if (id == CODEC_ID_VP7)
        return Vp7DecoderRecord();
    return nullptr;
}

// Each test starts from a registry that was shut down and then filled by one run of
// RegisterInputPlugins(). The positions RegistryTable compares depend on that, as entries left by
// an earlier test would shift or repeat them.
class WindowsCodecRecords : public ::testing::Test {
protected:
    // As a member it is built before SetUp() first shuts the registry down and destroyed after
    // TearDown() has done so again, so it spans both.
    test::KeptFFmpegRegistry kept;
    void SetUp() override
    {
        ShutdownFFmpegRegistry();
        RegisterInputPlugins();
    }
    void TearDown() override { ShutdownFFmpegRegistry(); }
};

// Finds an entry by the address of its record, not by name or id, so another record with the same
// id is never mistaken for it. A record that was not registered gives -1, which the callers'
// comparisons turn into a failure.
int Position(const void* record)
{
    const auto& r = FFmpegRegistry();
    for (size_t i = 0; i < r.size(); ++i)
        if (r[i].Record == record)
            return int(i);
    return -1;
}

// Checks three things: the relative order of the registered records, the fields of each record,
// and which decoder wins for its id. Order and priority matter together, since a record without
// priority stays registered while FFmpeg's decoder answers for the stream.
TEST_F(WindowsCodecRecords, RegistryTable)
{
    struct Row {
        CodecID id;
        const char* name;
        int type;
        // In this table the rows with priority are exactly those with a null answer: IV50, ACELP
        // and QCELP go to our record, and the rest to FFmpeg's decoder.
        bool priority;
        int capabilities;
        const char* answer;  // FindDecoder: FFmpeg's decoder by name, or null for ours
    } rows[] = {
        {CODEC_ID_WMV3, "wmv3", AVMEDIA_TYPE_VIDEO, false, AV_CODEC_CAP_DELAY, "wmv3"},
        {CODEC_ID_WVP2, "wvp2", AVMEDIA_TYPE_VIDEO, false, AV_CODEC_CAP_DELAY, "vc1image"},
        {CODEC_ID_WMAPRO, "wma3", AVMEDIA_TYPE_AUDIO, false, 0, "wmapro"},
        {CODEC_ID_WMAVOICE, "wma speech", AVMEDIA_TYPE_AUDIO, false, 0, "wmavoice"},
        {CODEC_ID_VC1_AP, "VC-1 Advanced Profile", AVMEDIA_TYPE_VIDEO, false, AV_CODEC_CAP_DELAY,
         "vc1"},
        {CODEC_ID_IV50, "IV50", AVMEDIA_TYPE_VIDEO, true, AV_CODEC_CAP_DELAY, nullptr},
        {CODEC_ID_ACELP_NET, "ACELP", AVMEDIA_TYPE_AUDIO, true, AV_CODEC_CAP_DELAY, nullptr},
        {CODEC_ID_QCELP, "QCELP", AVMEDIA_TYPE_AUDIO, true, AV_CODEC_CAP_DELAY, nullptr},
        {CODEC_ID_VP7, "VP7", AVMEDIA_TYPE_VIDEO, false, 0, "vp7"},
    };
    // Registration order, with the neighbours of other slots between the groups.
    const std::vector<const void*> order = {
        RealDemuxerFormat(),                    // 6
        Record(CODEC_ID_WMV3),                  // 8
        Record(CODEC_ID_WVP2),                  // 9
        Record(CODEC_ID_WMAPRO),                // 10
        Record(CODEC_ID_WMAVOICE),              // 11
        Record(CODEC_ID_VC1_AP),                // 12
        RealVideoDecoderRecord(CODEC_ID_RV20),  // 13
        RealVideoDecoderRecord(CODEC_ID_RV40),  // 15
        Record(CODEC_ID_IV50),                  // 17
        Record(CODEC_ID_ACELP_NET),             // 18
        Record(CODEC_ID_QCELP),                 // 19
        &TextSubtitlesCodec,                    // 20
        Record(CODEC_ID_VP7),                   // 22
        &MovTextSubtitlesCodec,                 // 23
        &WebVttSubtitlesCodec,                  // 24
    };
    // Starting at -1 makes a missing first record fail too, since its position of -1 is not
    // greater.
    int last = -1;
    for (const void* record : order) {
        const int at = Position(record);
        // Strictly greater, but not necessarily by one: other entries may stand between two listed
        // ones. A missing record sets last back to -1, so it costs one failure and does not drag
        // the following entries down with it.
        EXPECT_GT(at, last) << "entry " << at;
        last = at;
    }
    // Nothing may be registered after this entry. On an empty registry both sides would be -1 and
    // agree, but the loop above has failed by then.
    EXPECT_EQ(Position(&WebVttSubtitlesCodec), int(FFmpegRegistry().size()) - 1);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TOwnCodec* record = Record(row.id);
        // Fatal, like the position check below, because the record is dereferenced and the
        // position is used as an index.
        ASSERT_NE(record, nullptr);
        const int at = Position(record);
        ASSERT_GE(at, 0);
        const TFFmpegRegistryEntry& entry = FFmpegRegistry()[size_t(at)];
        EXPECT_EQ(entry.Kind, FFREG_CODEC);
        EXPECT_EQ(entry.Priority, row.priority);
        EXPECT_STREQ(record->name, row.name);
        EXPECT_EQ(record->id, row.id);
        EXPECT_EQ(record->type, row.type);
        EXPECT_EQ(record->capabilities, row.capabilities);
        // These records carry no decode function of their own. They work through open_backed,
        // which runs the checks and then opens an FFmpeg decoder on the same context.
        EXPECT_EQ(record->decode, nullptr);
        EXPECT_NE(record->open_backed, nullptr);

        // Looking up our own record ignores priority, so it must succeed for every row, even for
        // those where FindDecoder() then prefers FFmpeg's decoder.
        EXPECT_EQ(FindOwnDecoder(row.id), record);
        const TDecoderChoice choice = FindDecoder(row.id);
        if (row.answer) {
            EXPECT_EQ(choice.own, nullptr);
            ASSERT_NE(choice.ffmpeg, nullptr);
            EXPECT_STREQ(choice.ffmpeg->name, row.answer);
        } else {
            EXPECT_EQ(choice.own, record);
            EXPECT_EQ(choice.ffmpeg, nullptr);
        }
    }
    // Records answer only for their own ids.
    EXPECT_EQ(WmvDecoderRecord(CODEC_ID_VC1), nullptr);
    // SIPR is the id to watch, because the ACELP record opens FFmpeg's "sipr" decoder (see
    // OpenTable). It must still not answer for SIPR streams, which belong to another record.
    EXPECT_EQ(DsDecoderRecord(CODEC_ID_SIPR), nullptr);
    EXPECT_EQ(FindOwnDecoder(CODEC_ID_SIPR), FindDecoder(CODEC_ID_SIPR).own);  // the Real record
    EXPECT_NE(FindOwnDecoder(CODEC_ID_SIPR), Record(CODEC_ID_ACELP_NET));
}

// The table rows fill this by position: id, extradata, width, height, sample rate, channels, block
// size. Trailing values left out stay 0, so a video row ends after its height and an audio row
// writes 0, 0 for the picture size.
struct Params {
    // May differ from the id of the record being opened; the MP3 and H.264 rows of OpenTable use
    // that to provoke a refusal.
    CodecID id = CODEC_ID_NONE;  // the stream's
    QByteArray extradata;
    int width = 0, height = 0;
    int sampleRate = 0, channels = 0, blockAlign = 0;
};

// Builds the context a record's open_backed receives, with no codec chosen yet. Values left at 0
// in the parameters stay unset or 0 here, which is how the rows without a picture size or block
// size reach the checks.
AvCodecContextPtr Context(const Params& p)
{
    AvCodecContextPtr ctx(avcodec_alloc_context3(nullptr));
    ctx->codec_id = ToAVCodecID(p.id);
    if (!p.extradata.isEmpty()) {
        // The context frees its extradata itself, so the block must come from FFmpeg's allocator.
        // The zeroed padding is there because FFmpeg's bit readers may read past the end;
        // extradata_size counts the real bytes only.
        ctx->extradata = static_cast<uint8_t*>(
            av_mallocz(size_t(p.extradata.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        memcpy(ctx->extradata, p.extradata.constData(), size_t(p.extradata.size()));
        ctx->extradata_size = p.extradata.size();
    }
    ctx->width = p.width;
    ctx->height = p.height;
    ctx->sample_rate = p.sampleRate;
    // With 0 channels the layout stays unset instead of being given a default one.
    if (p.channels > 0)
        av_channel_layout_default(&ctx->ch_layout, p.channels);
    ctx->block_align = p.blockAlign;
    return ctx;
}

// Opens a record on the parameters; the logged lines go to *lines.
int Open(CodecID record, const Params& p, AvCodecContextPtr* out, QStringList* lines = nullptr)
{
    // Declared before the context, so it is destroyed after it: a context that is not handed out
    // is freed while lines are still being collected.
    LogLines log;
    AvCodecContextPtr ctx = Context(p);
    const int r = Record(record)->open_backed(ctx.get(), nullptr);
    // The lines are copied before the context is passed on, so they cover the building and the
    // opening but nothing the caller does with the context later.
    if (lines)
        *lines = log.All();
    if (out)
        *out = std::move(ctx);
    return r;
}

bool Contains(const QStringList& lines, const QString& text)
{
    for (const QString& l : lines)
        if (l.contains(text))
            return true;
    return false;
}

const QByteArray kWmv3Header = QByteArray::fromHex("00018001");  // simple profile
// 16 bits, front left and right, decode flags 0xE0.
const QByteArray kWmaProFormat = QByteArray::fromHex("100003000000000000000000000000e00000");

// Each row opens one record on one stream and expects either a decoder or a single refusal. Rows
// lacking extradata and the library together fix the order of the checks, as the extradata text
// must win. The hexadecimal codes are FFmpeg's negative errors as 32 bits: -22, an invalid
// argument, is 0x100000000 - 0x16 = 0xFFFFFFEA.
TEST(WindowsCodecOpen, OpenTable)
{
    struct Row {
        const char* what;
        CodecID record;
        Params params;
        QStringList missing;
        int result;
        const char* line;     // the refusal logged, or null when it opens
        const char* decoder;  // FFmpeg's decoder that opened
        const char* format;   // pixel or sample format of the opened context
    } rows[] = {
        // clang-format off
        {"wmv3 320x240", CODEC_ID_WMV3, {CODEC_ID_WMV3, kWmv3Header, 320, 240}, {}, 0,
         nullptr, "wmv3", "yuv420p"},
        {"wmv3 without extradata", CODEC_ID_WMV3, {CODEC_ID_WMV3, {}, 320, 240}, {}, -1,
         "Demux problem: Some extradata are required for Wmv decoding", nullptr, nullptr},
        {"wmv3 without extradata, library missing too", CODEC_ID_WMV3, {CODEC_ID_WMV3, {}, 320, 240},
         {"Wmvdmod.dll"}, -1,
         "Demux problem: Some extradata are required for Wmv decoding", nullptr, nullptr},
        {"VC-1 AP without extradata, library missing too", CODEC_ID_VC1_AP,
         {CODEC_ID_VC1_AP, {}, 320, 240}, {"wvc1dmod.dll"}, -1,
         "Demux problem: Some extradata are required for Wmv decoding", nullptr, nullptr},
        {"wma3 without extradata, library missing too", CODEC_ID_WMAPRO,
         {CODEC_ID_WMAPRO, {}, 0, 0, 48000, 2, 8192}, {"Wmadmod.dll"}, -1,
         "Demux problem: Some extradata are required for Wmv decoding", nullptr, nullptr},
        {"wma3 48000 Hz stereo", CODEC_ID_WMAPRO,
         {CODEC_ID_WMAPRO, kWmaProFormat, 0, 0, 48000, 2, 8192}, {}, 0,
         nullptr, "wmapro", "fltp"},
        {"wma3 with block size 0", CODEC_ID_WMAPRO,
         {CODEC_ID_WMAPRO, kWmaProFormat, 0, 0, 48000, 2, 0}, {}, AVERROR(EINVAL),
         "WM decoder has rejected the input format", nullptr, nullptr},
        {"wma speech with a short format block", CODEC_ID_WMAVOICE,
         {CODEC_ID_WMAVOICE, QByteArray(10, '\0'), 0, 0, 8000, 1, 20}, {}, AVERROR_INVALIDDATA,
         "WM decoder has rejected the input format", nullptr, nullptr},
        {"IV50 320x240", CODEC_ID_IV50, {CODEC_ID_IV50, {}, 320, 240}, {}, 0,
         nullptr, "indeo5", "yuv410p"},
        {"IV50 without a picture size", CODEC_ID_IV50, {CODEC_ID_IV50, {}, 0, 0}, {}, -1,
         "source format is not accepted", nullptr, nullptr},
        {"ACELP 8000 Hz mono", CODEC_ID_ACELP_NET, {CODEC_ID_ACELP_NET, {}, 0, 0, 8000, 1, 20}, {}, 0,
         nullptr, "sipr", "flt"},
        {"QCELP 8000 Hz mono", CODEC_ID_QCELP, {CODEC_ID_QCELP, {}, 0, 0, 8000, 1}, {}, 0,
         nullptr, "qcelp", "flt"},
        {"QCELP on an MP3 stream", CODEC_ID_QCELP, {CODEC_ID_MP3, {}, 0, 0, 8000, 1}, {}, -2,
         "QCELP decoder: init decoder failed, error code: FFFFFFEA", nullptr, nullptr},
        {"VP7 176x144", CODEC_ID_VP7, {CODEC_ID_VP7, {}, 176, 144}, {}, 0,
         nullptr, "vp7", "yuv420p"},
        {"VP7 on an H.264 stream", CODEC_ID_VP7, {CODEC_ID_H264, {}, 176, 144}, {}, -1,
         "ICDecompressQuery failed: Error -22 (0xFFFFFFEA)", nullptr, nullptr},
        // clang-format on
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Holds for this row only, so a library marked missing here is back for the next one.
        ScopedMissingCodecLibraries missing(row.missing);
        AvCodecContextPtr ctx;
        QStringList lines;
        EXPECT_EQ(Open(row.record, row.params, &ctx, &lines), row.result);
        const QString dump = lines.join(QLatin1Char('\n'));
        if (row.line) {
            EXPECT_TRUE(Contains(lines, QString::fromLatin1(row.line))) << dump.toStdString();
            // One refusal each: no later step ran.
            int own = 0;
            // Counts the different texts that appear, not the lines, so a text logged twice still
            // counts once.
            for (const char* t : kOwnTexts)
                own += Contains(lines, QString::fromLatin1(t)) ? 1 : 0;
            EXPECT_EQ(own, 1) << dump.toStdString();
            // The context comes back even from a refused open, so it can be checked that no
            // decoder was left open in it.
            EXPECT_FALSE(avcodec_is_open(ctx.get()));
        } else {
            for (const char* t : kOwnTexts)
                EXPECT_FALSE(Contains(lines, QString::fromLatin1(t))) << t;
            // Fatal, because the codec and its name are read next and exist only in an opened
            // context.
            ASSERT_TRUE(avcodec_is_open(ctx.get()));
            EXPECT_STREQ(ctx->codec->name, row.decoder);
            // The kind of stream is read after the open, as Context() does not set it. It decides
            // whether the pixel format or the sample format is the one to name.
            const char* format = ctx->codec_type == AVMEDIA_TYPE_VIDEO
                                     ? av_get_pix_fmt_name(ctx->pix_fmt)
                                     : av_get_sample_fmt_name(ctx->sample_fmt);
            EXPECT_STREQ(format, row.format);
        }
    }
}

// Every library name, marked missing (in any case) on a stream that opens
// without the mark.
TEST(WindowsCodecOpen, MissingLibraryTable)
{
    // The load code the QuickTime messages end in: FFmpeg's "decoder not found" as a signed
    // decimal number. It is computed rather than written out, so the rows follow FFmpeg's
    // constant.
    const QByteArray loadCode = QByteArray::number(AVERROR_DECODER_NOT_FOUND);
    struct Row {
        QStringList missing;
        CodecID record;
        Params params;
        int result;
        QByteArray line;
        // False for the rows with zero-filled extradata, for which no second open is tried.
        bool opensWithout;  // the same stream opens once the library is back
    } rows[] = {
        // clang-format off
        {{"Wmvdmod.dll"}, CODEC_ID_WMV3, {CODEC_ID_WMV3, kWmv3Header, 320, 240}, -1,
         "Wmxdmod.dll can't be loaded", true},
        {{"WMVADVD.DLL"}, CODEC_ID_WVP2, {CODEC_ID_WVP2, QByteArray(8, '\0'), 320, 240}, -1,
         "Wmxdmod.dll can't be loaded", false},
        {{"Wmadmod.dll"}, CODEC_ID_WMAPRO, {CODEC_ID_WMAPRO, kWmaProFormat, 0, 0, 48000, 2, 8192}, -1,
         "Wmxdmod.dll can't be loaded", true},
        {{"wmspdmod.dll"}, CODEC_ID_WMAVOICE, {CODEC_ID_WMAVOICE, QByteArray(46, '\0'), 0, 0, 8000, 1, 20}, -1,
         "Wmxdmod.dll can't be loaded", false},
        {{"wvc1dmod.dll"}, CODEC_ID_VC1_AP, {CODEC_ID_VC1_AP, QByteArray(8, '\0'), 320, 240}, -1,
         "Wmxdmod.dll can't be loaded", false},
        {{"ir50_32.dll"}, CODEC_ID_IV50, {CODEC_ID_IV50, {}, 320, 240}, -1,
         "Could not open DirectShow DLL", true},
        {{"acelpdec.ax"}, CODEC_ID_ACELP_NET, {CODEC_ID_ACELP_NET, {}, 0, 0, 8000, 1, 20}, -1,
         "Could not open DirectShow DLL", true},
        {{"Quicktime.qts"}, CODEC_ID_QCELP, {CODEC_ID_QCELP, {}, 0, 0, 8000, 1}, -2,
         "Quicktime support module (QuickTime.qts) not found or invalid - load code " + loadCode, true},
        // Both gone: the module is named, as it is tried first.
        {{"qtmlclient.dll", "quicktime.qts"}, CODEC_ID_QCELP, {CODEC_ID_QCELP, {}, 0, 0, 8000, 1}, -2,
         "Quicktime support module (QuickTime.qts) not found or invalid - load code " + loadCode, true},
        {{"qtmlclient.dll"}, CODEC_ID_QCELP, {CODEC_ID_QCELP, {}, 0, 0, 8000, 1}, -2,
         "Quicktime support DLL (qtmlclient.dll) not found or invalid - load code " + loadCode, true},
        {{"vp7vfw.dll"}, CODEC_ID_VP7, {CODEC_ID_VP7, {}, 176, 144}, -1,
         "Can't open library \"vp7vfw.dll\"", true},
        // clang-format on
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.missing.join(QLatin1Char(',')).toStdString());
        QStringList lines;
        {
            // The inner block ends the mark before the stream is opened again below; otherwise
            // that second open would meet the missing library too.
            ScopedMissingCodecLibraries missing(row.missing);
            EXPECT_EQ(Open(row.record, row.params, nullptr, &lines), row.result);
        }
        const QString dump = lines.join(QLatin1Char('\n'));
        EXPECT_TRUE(Contains(lines, QString::fromLatin1(row.line))) << dump.toStdString();
        int own = 0;
        for (const char* t : kOwnTexts)
            own += Contains(lines, QString::fromLatin1(t)) ? 1 : 0;
        EXPECT_EQ(own, 1) << dump.toStdString();
        if (row.opensWithout) {
            // Shows that the refusal came from the mark alone and not from the parameters, and
            // that a failed open leaves nothing behind that blocks the next.
            EXPECT_EQ(Open(row.record, row.params, nullptr), 0);
        }
    }
}

// The input layer picks the preferred QCELP record for a QCELP stream and
// audio flows through it as FFmpeg's decoder gives it.
TEST_F(WindowsCodecRecords, QcelpStreamDecodesThroughTheRecord)
{
    // The parameters a demuxer would hand over for such a stream. The record is not named
    // anywhere; it has to win through its priority.
    AVCodecParameters* par = avcodec_parameters_alloc();
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_QCELP;
    par->sample_rate = 8000;
    av_channel_layout_default(&par->ch_layout, 1);
    QString error;
    auto decoder = OpenDecoder(par, &error);
    // Freed before the assertion, so a failed open does not leak it, and before the first packet,
    // so the decoder is shown to work without it.
    avcodec_parameters_free(&par);
    ASSERT_TRUE(decoder) << error.toStdString();
    EXPECT_EQ(decoder->Name(), "QCELP");
    EXPECT_TRUE(decoder->IsOwn());

    // Eighth-rate frames (rate byte 1, 20 bits of noise seed and energy): 160
    // samples each, none taken for damaged.
    LogLines log;
    AvFramePtr frame(av_frame_alloc());
    AVPacket* pkt = av_packet_alloc();
    int samples = 0;
    // Takes frames until the decoder returns something other than 0, which may mean that it wants
    // input or that it has ended. The frame is released each time so that it can be reused.
    const auto take = [&] {
        while (decoder->ReceiveFrame(frame.get()) == 0) {
            EXPECT_EQ(frame->format, AV_SAMPLE_FMT_FLT);
            EXPECT_EQ(frame->sample_rate, 8000);
            samples += frame->nb_samples;
            av_frame_unref(frame.get());
        }
    };
    // Six packets of 160 samples, which is 20 ms each at 8000 Hz, so the timestamps run 0, 160,
    // ... 800. The third byte changes from packet to packet, so the payloads are not all alike.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(av_new_packet(pkt, 4), 0);
        const uint8_t octave[4] = {1, 0x12, uint8_t(0x34 + i), 0};  // reserved bits 0
        memcpy(pkt->data, octave, 4);
        pkt->pts = i * 160;
        EXPECT_EQ(decoder->SendPacket(pkt), 0);
        av_packet_unref(pkt);
        take();
        if (i == 2) {
            // A flush in the middle of the stream: the 480 samples of the first three packets have
            // already been taken, and the decoder must accept the other three afterwards.
            decoder->Flush();
            EXPECT_EQ(samples, 3 * 160);
        }
    }
    // A null packet starts the drain. Once the rest is taken the decoder must report the end, and
    // the total is 6 * 160 = 960 samples, so the flush lost none.
    EXPECT_EQ(decoder->SendPacket(nullptr), 0);
    take();
    EXPECT_EQ(decoder->ReceiveFrame(frame.get()), AVERROR_EOF);
    EXPECT_EQ(samples, 6 * 160);
    av_packet_free(&pkt);
    // FFmpeg's QCELP decoder puts "IFQ" in the warning it logs for a frame it finds damaged.
    EXPECT_FALSE(log.Has("IFQ")) << log.Dump().toStdString();

    // A refused open reaches the caller as an error.
    {
        // Fresh parameters, as the first set is freed. The caller must get no decoder and a text
        // that says why.
        ScopedMissingCodecLibraries missing({"qtmlclient.dll"});
        AVCodecParameters* again = avcodec_parameters_alloc();
        again->codec_type = AVMEDIA_TYPE_AUDIO;
        again->codec_id = AV_CODEC_ID_QCELP;
        again->sample_rate = 8000;
        av_channel_layout_default(&again->ch_layout, 1);
        QString refused;
        EXPECT_FALSE(OpenDecoder(again, &refused));
        EXPECT_FALSE(refused.isEmpty());
        avcodec_parameters_free(&again);
    }
}

}  // namespace
}  // namespace kf
