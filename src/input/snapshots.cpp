/*
 * Cuts short video and audio clips out of a running conversion and reads such clips, or other
 * video files, back as bitmaps. An element without a file of its own is assigned to a writer,
 * which takes over its time range, makes up a file name and points the element at it. Pictures and
 * audio data are then offered to every writer in turn; a writer opens its file when its range
 * begins, keeps what falls in its slices and closes once the time leaves the range. Video is
 * stored as bare 4:2:0 planes, audio as copied AC-3 or DTS or as WAV. The reader decodes one
 * picture per call, scales it to the bitmap and can start over at the end.
 */
#include "input/snapshots.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

#include "foundation/U_FileCluster.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/ffmpeg_io.h"
#include "foundation/log.h"
#include "input/av_input_file.h"
#include "model/chapters.h"
#include "platform/graphics/bitmap32.h"

namespace kf {

// Indexed directly by EMenuLocation, so the rows must stay in the order of that enum. A null entry
// means the location has no snapshot of that kind: ML_UNSPECIFIED has only an audio name, ML_PLAY
// has neither.
const TSnapLocationName kSnapLocationNames[ML_GO_SETTINGS_MENU + 1] = {
    {nullptr, "audio_snap"},                // ML_UNSPECIFIED
    {"tit", "title"},                       // ML_PAGE_TITLE
    {"bg", "background"},                   // ML_PAGE_BACKGROUND
    {"index", "index"},                     // ML_PAGE_INDEX
    {"eps", "titleset"},                    // ML_PLAY_EPISODE
    {"chp", "chapter"},                     // ML_PLAY_CHAPTER
    {"audset", "audioset"},                 // ML_SET_AUD
    {"sttset", "sttset"},                   // ML_SET_STT
    {"sttreset", "sttreset"},               // ML_RESET_STT
    {nullptr, nullptr},                     // ML_PLAY
    {"resumeplay", "resumeplay"},           // ML_RESUME
    {"back", "back"},                       // ML_BACK
    {"next_page", "next_page"},             // ML_NEXT
    {"prev_page", "prev_page"},             // ML_PREV
    {"chapter_menu", "chapter_menu"},       // ML_GO_CHAPTER_MENU
    {"audiostt_menu", "audiostt_menu"},     // ML_GO_SETTINGS_MENU
};

QString VideoSnapLocationName(EMenuLocation location)
{
    // The range test has to come first: it keeps the index inside the table. Both failures give a
    // null string, which simply adds nothing to a file name.
    if (location > ML_GO_SETTINGS_MENU || !kSnapLocationNames[location].video)
        return {};
    return QString::fromLatin1(kSnapLocationNames[location].video);
}

QString AudioSnapLocationName(EMenuLocation location)
{
    if (location > ML_GO_SETTINGS_MENU || !kSnapLocationNames[location].audio)
        return {};
    return QString::fromLatin1(kSnapLocationNames[location].audio);
}

namespace {

constexpr uint16_t kOpenReadWrite = 2;
// Mode for the first opening of a snapshot, which starts the file afresh; kOpenReadWrite is used
// only on a file known to exist, to append.
constexpr uint16_t kCreate = 0xFFFF;
constexpr int kAudioIoBufferSize = 131072;

QString InFolder(const QString& folder, const QString& name)
{
    // An empty folder gives the bare name, without a leading separator that would move it to the
    // root.
    return folder.isEmpty() ? name : WideIncludeTrailingPathDelimiter(folder) + name;
}

// Gives an element with no slices (or, when bounded, with slices longer than
// its menu plays them: what an earlier job or template left) one slice of
// length from its start, and the element the writer's slices.
void DefaultSlices(TMenu_customizer& writer, TMenu_customizer& source, int64_t length,
                   bool bounded)
{
    // Times are in microseconds. With bounded set and a length of 5000000, slices adding up to
    // 12000000 are replaced by one of 5000000 from the same start, while slices adding up to
    // 3000000 stay as they are.
    const int64_t total = writer.time_slices.GetTotalDuration();
    if (total != 0 && (!bounded || total <= length))
        return;
    // The start is taken from the writer, not from the element: Assign has already set the
    // element's own start to 0 when it gives out a new file name.
    const int64_t start =
        total != 0 ? writer.time_slices.GetStartPts() : writer.src_start_pts();
    writer.time_slices.Build(1, 0, length, start);
    source.time_slices.Assign(writer.time_slices);
}

bool IsSharedStyle(EMenuStyle style)
{
    // Snapshots of these styles are marked shared, which makes DeleteFiles keep them unless it is
    // told to delete all.
    return style == MNUS_LANGUAGE || style == MNUS_TITLE;
}

// A 4:2:0 picture whose lines and planes have room to spare: libswscale
// writes a little past the end of a line.
bool AllocPaddedYuv(TAvPicture& pic, int width, int height)
{
    // Cleared first, so that after a failed allocation data[0] is null and callers see that there
    // is no buffer.
    pic = TAvPicture{};
    const int lumaLine = FFALIGN(width, 64) + 64;
    const int chromaLine = FFALIGN((width + 1) / 2, 64) + 64;
    const int lumaRows = height + 2;
    const int chromaRows = (height + 1) / 2 + 2;
    const size_t size = size_t(lumaLine) * lumaRows + 2 * size_t(chromaLine) * chromaRows;
    // One block holds all three planes. Only data[0] may be passed to av_free; the other two point
    // into the same block.
    auto* block = static_cast<uint8_t*>(av_mallocz(size));
    if (!block)
        return false;
    pic.data[0] = block;
    pic.data[1] = block + size_t(lumaLine) * lumaRows;
    pic.data[2] = pic.data[1] + size_t(chromaLine) * chromaRows;
    pic.linesize[0] = lumaLine;
    pic.linesize[1] = pic.linesize[2] = chromaLine;
    return true;
}

// Writes a 4:2:0 picture tightly: rows of each plane at its line size.
bool WritePlanes(TWFileStream& file, const TAvPicture& pic, int width, int height)
{
    // The padding at the end of each line is left out, as the raw file has no header to describe
    // it. A 720x576 picture takes 414720 + 2 * 103680 = 622080 bytes. Write errors are expected as
    // exceptions, which WriteFrame catches.
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? width / 2 : width;
        const int h = plane ? height / 2 : height;
        for (int y = 0; y < h; ++y)
            file.WriteBuffer(pic.data[plane] + size_t(y) * pic.linesize[plane], w);
    }
    return true;
}

}  // namespace

// ---- video writer ----------------------------------------------------------

TVideo_Snap_writer::TVideo_Snap_writer(TCollection* collection) : TMenu_customizer(collection) {}

TVideo_Snap_writer::~TVideo_Snap_writer()
{
    CloseFile();
}

TVideo_Snap_writers* TVideo_Snap_writer::Writers() const
{
    // Null when the writer is in no collection or in one of another kind; Assign then falls back
    // to a plain relative name.
    return dynamic_cast<TVideo_Snap_writers*>(Collection());
}

void TVideo_Snap_writer::Assign(const TPersistent& source)
{
    TMenu_customizer::Assign(source);
    // A copy of another writer only takes over the shared mark. The rest of the method hooks a
    // menu element to this writer, which must not happen for a mere copy.
    if (auto* w = dynamic_cast<const TVideo_Snap_writer*>(&source)) {
        shared = w->shared;
        return;
    }
    auto* src = dynamic_cast<const TMenu_customizer*>(&source);
    // A writer that already has a value keeps it: the element then has a file, and nothing is to
    // be snapped for it.
    if (!src || cust_action() == SNAPACTION_DELETE || !value().isEmpty())
        return;
    // The element follows its snapshot: it is changed through the writer.
    auto& element = const_cast<TMenu_customizer&>(*src);
    TVideo_Snap_writers* writers = Writers();
    if (!writers) {
        TMenu_customizer::SetValue(QStringLiteral("./chapter%1.yuv").arg(element.param()));
        return;
    }
    if (element.Width() > 0 && element.Height() > 0) {
        // The name carries all that tells two snapshots apart, so equal names mean the same clip
        // and MergeDuplicates can go by them. A chapter with param 3, size 160x120 and start
        // 12000000 gives chp3_160x120_12000ms.yuv.
        const QString name =
            InFolder(writers->folder,
                     QStringLiteral("%1%2_%3x%4_%5ms.yuv")
                         .arg(VideoSnapLocationName(element.Location()))
                         .arg(element.param())
                         .arg(element.Width())
                         .arg(element.Height())
                         .arg(element.src_start_pts() / 1000));
        TMenu_customizer::SetValue(name);
        shared = IsSharedStyle(element.menu_style());
        // From here on the element refers to the snapshot file, which begins at 0 and has a single
        // stream. The name above must be built before this, as it uses the old start.
        element.SetSrc_start_pts(0);
        element.Setsrc_stream_index(0);
        element.work[0] = element.Height();
        element.work[1] = element.Width();
        element.SetValue(name);
        element.Setcust_action(SNAPACTION_REPLACE);
    }
    // The order is height first, then width, here as in the element.
    work[0] = element.Height();
    work[1] = element.Width();
    // Bounded by play_length, so slices longer than the menu plays are cut down to one of that
    // length.
    DefaultSlices(*this, element, writers->play_length, true);
}

void TVideo_Snap_writer::FreePicture()
{
    // Only the first plane owns memory. Clearing the struct afterwards lets this be called again
    // without freeing the block twice.
    if (picture.data[0])
        av_free(picture.data[0]);
    picture = TAvPicture{};
}

bool TVideo_Snap_writer::OpenFile(int32_t W, int32_t H)
{
    // Calling it on an open writer changes nothing, so WriteFrame can ask for the file at any
    // picture.
    if (open)
        return true;
    const int32_t sw = SnapWidth(), sh = SnapHeight();
    if (sw <= 0 || sh <= 0 || W <= 0 || H <= 0 || value().isEmpty())
        return false;
    try {
        const QString folderName = WideExtractFilePath(value(), false);
        if (!folderName.isEmpty())
            WideForceDirectories(folderName);
        // The first opening of a job replaces whatever an earlier job left;
        // later ones add the next segment of the title.
        if (m_started && WideFileExists(value())) {
            file = std::make_unique<TWFileStream>(value(), kOpenReadWrite);
            file->Seek(0, SeekOrigin::End);
        } else {
            file = std::make_unique<TWFileStream>(value(), kCreate);
        }
    } catch (const std::exception&) {
        file.reset();
        return false;
    }
    // Set only once a file was really opened, so after a failed first attempt the next one still
    // creates the file instead of adding to an older one.
    m_started = true;
    frame_size = AvPictureGetSize(AV_PIX_FMT_YUV420P, sw, sh);
    // The buffer is needed only for scaling; a source that already has the snapshot's size is
    // written straight from its own planes.
    if ((sw != W || sh != H) && !AllocPaddedYuv(picture, sw, sh)) {
        file.reset();
        return false;
    }
    open = true;
    return true;
}

// Returns true only when the picture was stored. Mind the argument order: width, time, height.
bool TVideo_Snap_writer::WriteFrame(const TAvPicture& pic, int32_t W, int64_t t, int32_t H)
{
    // The end is exclusive. The first picture past it closes the file, so a finished snapshot is
    // complete on disk while the conversion is still running.
    if (t < time_slices.GetStartPts() || t >= time_slices.GetEndPts()) {
        if (open)
            CloseFile();
        return false;
    }
    // The file is opened for any picture within the outer range, even one in a gap between slices.
    // If nothing follows, CloseFile removes the empty file again.
    if (!open && !OpenFile(W, H))
        return false;
    // In a gap between two slices the picture is skipped but the file stays open for the next
    // slice.
    if (!time_slices.ContainsPts(t))
        return false;
    const int32_t sw = SnapWidth(), sh = SnapHeight();
    try {
        if (sw == W && sh == H)
            return WritePlanes(*file, pic, W, H);
        // Width and Height hold the source size the scaler was made for. When a later segment has
        // another size, the old scaler would read the planes wrongly, so it is dropped and built
        // again below.
        if (W != Width() || H != Height()) {
            sws_freeContext(scaler);
            scaler = nullptr;
            SetWidth(W);
            SetHeight(H);
        }
        // Still missing when the file was opened by a source of the snapshot's own size and a
        // source of another size follows.
        if (!picture.data[0] && !AllocPaddedYuv(picture, sw, sh))
            return false;
        if (!scaler) {
            scaler = sws_getContext(W, H, AV_PIX_FMT_YUV420P, sw, sh, AV_PIX_FMT_YUV420P,
                                    SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
            if (!scaler)
                return false;
        }
        if (sws_scale(scaler, pic.data, pic.linesize, 0, H, picture.data, picture.linesize) < 0)
            return false;
        return WritePlanes(*file, picture, sw, sh);
    } catch (const std::exception&) {
        // A full disk or a lost file: this snapshot ends, the conversion goes on.
        CloseFile();
        return false;
    }
}

bool TVideo_Snap_writer::CloseFile()
{
    if (!open)
        return false;
    // Stays -1 when the size can't be read; such a file is kept, as only a size of exactly 0 leads
    // to deletion.
    int64_t size = -1;
    try {
        size = file->Size();
    } catch (const std::exception&) {
    }
    // The stream is released before the deletion, since an open file can't be deleted on every
    // platform.
    file.reset();
    if (size == 0)
        WideDeleteFile(value());
    sws_freeContext(scaler);
    scaler = nullptr;
    FreePicture();
    open = false;
    return true;
}

void TVideo_Snap_writer::MoveSlices(int64_t delta)
{
    // Closing and clearing m_started belong together: the next picture in the shifted range then
    // creates the file anew instead of appending to what was written for the old times.
    CloseFile();
    m_started = false;
    time_slices.Shift(delta);
}

// ---- video writers ---------------------------------------------------------

bool TVideo_Snap_writers::AddFor(TMenu_customizer& element)
{
    // Elements that already name a file are left out, which also means that an element can be
    // added only once: Assign gives it a value when it has a size.
    if (element.cust_action() == SNAPACTION_DELETE || !element.value().isEmpty() ||
        (element.gfx_type() != GT_BITMAP && element.gfx_type() != GT_VIDEO))
        return false;
    TVideo_Snap_writer* w = AddItem();
    w->Assign(element);
    return true;
}

int TVideo_Snap_writers::AddFor(TChapter_collection& chapters)
{
    int added = 0;
    for (int i = 0; i < chapters.Count(); ++i)
        added += AddFor(*chapters.GetItem(i)) ? 1 : 0;
    return added;
}

int TVideo_Snap_writers::MergeDuplicates()
{
    int removed = 0;
    // Runs backwards because Delete moves the later items down by one.
    for (int i = Count() - 1; i >= 0; --i) {
        TVideo_Snap_writer* w = GetItem(i);
        if (w->cust_action() == SNAPACTION_DELETE || w->SnapWidth() == 0 || w->SnapHeight() == 0) {
            Delete(i);
            ++removed;
        }
    }
    for (int i = 0; i < Count(); ++i) {
        TVideo_Snap_writer* first = GetItem(i);
        for (int j = Count() - 1; j > i; --j) {
            if (GetItem(j)->value() != first->value())
                continue;
            // The first writer of a name survives. It becomes shared if any of its duplicates was,
            // so DeleteFiles doesn't remove a file that one of them wanted kept.
            first->shared = first->shared || GetItem(j)->shared;
            Delete(j);
            ++removed;
        }
    }
    return removed;
}

int TVideo_Snap_writers::CloseAll()
{
    int n = 0;
    for (int i = 0; i < Count(); ++i)
        n += GetItem(i)->CloseFile() ? 1 : 0;
    return n;
}

int TVideo_Snap_writers::DeleteFiles(bool all)
{
    int n = 0;
    for (int i = 0; i < Count(); ++i) {
        TVideo_Snap_writer* w = GetItem(i);
        // Without all, shared snapshots stay. The count covers only files that were really
        // deleted.
        if ((all || !w->shared) && !w->value().isEmpty() && WideDeleteFile(w->value()))
            ++n;
    }
    return n;
}

int64_t TVideo_Snap_writers::GetTotalSize(bool pal) const
{
    // Microseconds per picture: 40000 at 25 pictures a second, 33367 (rounded) at 30000/1001.
    const int64_t frameDuration = pal ? 40000 : 33367;
    int64_t total = 0;
    for (int i = 0; i < Count(); ++i) {
        const TVideo_Snap_writer* w = GetItem(i);
        const int size = AvPictureGetSize(AV_PIX_FMT_YUV420P, w->SnapWidth(), w->SnapHeight());
        // Multiplied before dividing, in 64 bits, so part pictures aren't lost early. A 160x120
        // snapshot of 4 seconds for PAL is 28800 * 4000000 / 40000 = 2880000 bytes.
        if (size > 0)
            total += int64_t(size) * w->time_slices.GetTotalDuration() / frameDuration;
    }
    return total;
}

int TVideo_Snap_writers::WriteFrame(const TAvPicture& picture, int32_t width, int64_t time,
                                    int32_t height)
{
    int n = 0;
    for (int i = 0; i < Count(); ++i)
        n += GetItem(i)->WriteFrame(picture, width, time, height) ? 1 : 0;
    return n;
}

// ---- audio writer ----------------------------------------------------------

Taudio_snap_writer::Taudio_snap_writer(TCollection* collection) : TMenu_customizer(collection) {}

Taudio_snap_writer::~Taudio_snap_writer()
{
    CloseFile();
}

Taudio_snap_writers* Taudio_snap_writer::Writers() const
{
    return dynamic_cast<Taudio_snap_writers*>(Collection());
}

void Taudio_snap_writer::SetValue(const QString& v)
{
    // The elements in sources are kept in step with the writer's name, which can still change when
    // OpenCopyOutput picks another extension. They are plain pointers, so the elements must
    // outlive any renaming.
    TMenu_customizer::SetValue(v);
    for (TMenu_customizer* s : sources)
        s->TMenu_customizer::SetValue(v);
}

void Taudio_snap_writer::Assign(const TPersistent& source)
{
    TMenu_customizer::Assign(source);
    if (auto* w = dynamic_cast<const Taudio_snap_writer*>(&source)) {
        shared = w->shared;
        return;
    }
    auto* src = dynamic_cast<const TMenu_customizer*>(&source);
    if (!src || cust_action() == SNAPACTION_DELETE)
        return;
    auto& element = const_cast<TMenu_customizer&>(*src);
    if (value().isEmpty()) {
        Taudio_snap_writers* writers = Writers();
        // With param 0 and a start of 5000000 a chapter gets chapter1_5000ms.wav. The extension is
        // provisional: copied AC-3 or DTS replaces it when the output is opened.
        const QString name = InFolder(writers ? writers->folder : QString(),
                                      QStringLiteral("%1%2_%3ms.wav")
                                          .arg(AudioSnapLocationName(element.Location()))
                                          .arg(element.param() + 1)
                                          .arg(element.src_start_pts() / 1000));
        SetValue(name);
        shared = IsSharedStyle(element.menu_style());
        // -1 marks the writer as not yet tied to a stream; Accepts ties it to the first one
        // offered.
        Setsrc_stream_index(-1);
        element.SetSrc_start_pts(0);
        element.Setsrc_stream_index(0);
        element.SetValue(name);
        element.Setcust_action(SNAPACTION_REPLACE);
        // Set after both names are in place; from now on SetValue on the writer also reaches this
        // element.
        sources = {&element};
    }
    // Not bounded: slices the element already has are kept whatever their length, and
    // kDefaultSnapLength applies only when there are none.
    DefaultSlices(*this, element, kDefaultSnapLength, false);
}

bool Taudio_snap_writer::Accepts(int streamIndex, int64_t t)
{
    // The first stream offered is taken even if its time lies outside the range. Later data of
    // other streams is refused.
    if (src_stream_index() < 0)
        Setsrc_stream_index(streamIndex);
    // Tested before the time, so a packet of another stream that runs ahead can't close this
    // writer's file.
    if (streamIndex != src_stream_index())
        return false;
    if (t < time_slices.GetStartPts() || t >= time_slices.GetEndPts()) {
        if (output_context)
            CloseFile();
        return false;
    }
    return true;
}

bool Taudio_snap_writer::OpenOutput(const char* formatName)
{
    AVFormatContext* ctx = nullptr;
    if (avformat_alloc_output_context2(&ctx, nullptr, formatName, nullptr) < 0 || !ctx) {
        LogEvent(EVT_ERROR, QStringLiteral("Output context can't be allocated"));
        return false;
    }
    // Stored before the stream is made, so CloseFile can free the context if that fails.
    output_context = ctx;
    output_format = ctx->oformat;
    output_stream = avformat_new_stream(ctx, nullptr);
    if (!output_stream) {
        CloseFile();
        return false;
    }
    return true;
}

bool Taudio_snap_writer::OpenCopyOutput(const AVStream* s)
{
    // An output that is already set up is not described a second time; the answer tells whether
    // its header is out.
    if (output_context)
        return header_written;
    const char* format = nullptr;
    QString ext;
    if (s->codecpar->codec_id == AV_CODEC_ID_AC3) {
        format = "ac3";
        ext = QStringLiteral(".ac3");
    } else if (s->codecpar->codec_id == AV_CODEC_ID_DTS) {
        format = "dts";
        ext = QStringLiteral(".dts");
    } else {
        // Other codecs can't be copied here. No output has been made yet, so the same writer can
        // still be opened by WritePcm with decoded samples.
        return false;
    }
    // Must come before the first write, as WriteData creates the file under the current value.
    // SetValue passes the new extension on to the elements.
    SetValue(WideChangeFileExt(value(), ext));
    if (!OpenOutput(format))
        return false;
    if (avcodec_parameters_copy(output_stream->codecpar, s->codecpar) < 0) {
        CloseFile();
        return false;
    }
    // The tag of the source container may mean nothing in the new one; 0 lets the muxer choose its
    // own.
    output_stream->codecpar->codec_tag = 0;
    output_stream->time_base = s->time_base;
    // Kept apart because avformat_write_header may change the stream's time base; WriteData
    // converts from this one to whatever the stream then has.
    m_codecTimeBase = s->time_base;
    m_channels = s->codecpar->ch_layout.nb_channels;
    return true;
}

bool Taudio_snap_writer::OpenPcmOutput(int32_t channels, int32_t sampleRate)
{
    if (output_context)
        return header_written;
    if (channels <= 0 || sampleRate <= 0)
        return false;
    if (!OpenOutput("wav"))
        return false;
    AVCodecParameters* par = output_stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_PCM_S16LE;
    par->format = AV_SAMPLE_FMT_S16;
    par->sample_rate = sampleRate;
    av_channel_layout_default(&par->ch_layout, channels);
    par->bits_per_coded_sample = 16;
    // Two bytes per sample: stereo gives a block of 4 bytes, and at 48000 Hz a bit rate of 2 * 2 *
    // 48000 * 8 = 1536000.
    par->block_align = channels * 2;
    par->frame_size = channels * 2;
    par->bit_rate = int64_t(channels) * 2 * sampleRate * 8;
    // One tick per sample, so the running count of samples can serve directly as the packet's
    // time.
    output_stream->time_base = AVRational{1, sampleRate};
    m_codecTimeBase = AVRational{1, sampleRate};
    m_channels = channels;
    return true;
}

bool Taudio_snap_writer::CloseFile()
{
    if (!output_context)
        return false;
    // libavformat allows a trailer only after a header was written successfully; an output given
    // up before that is just freed.
    if (header_written)
        av_write_trailer(output_context);
    CloseAvInput(output_context);
    output_context = nullptr;
    output_stream = nullptr;
    output_format = nullptr;
    header_written = false;
    m_samplesWritten = 0;
    return true;
}

bool Taudio_snap_writer::WriteData(const uint8_t* data, int64_t t, int32_t size, int64_t pts)
{
    // The header goes out with the first packet, once the stream is described.
    if (!header_written) {
        try {
            const QString folderName = WideExtractFilePath(value(), false);
            if (!folderName.isEmpty())
                WideForceDirectories(folderName);
            AvIoContextPtr pb = CreateAvIoContext(
                std::make_unique<TWFileStream>(value(), kCreate), true, kAudioIoBufferSize);
            if (!pb) {
                LogEvent(EVT_ERROR, QStringLiteral("Output ByteIoContext can't be allocated"));
                CloseFile();
                return false;
            }
            // The context takes over the I/O object, and the flag tells libavformat that it was
            // supplied from outside and isn't its own to close.
            output_context->pb = pb.release();
            output_context->flags |= AVFMT_FLAG_CUSTOM_IO;
        } catch (const std::exception&) {
            CloseFile();
            return false;
        }
        if (avformat_write_header(output_context, nullptr) < 0) {
            CloseFile();
            return false;
        }
        header_written = true;
    }
    // Counts samples per channel of 16-bit PCM: 4608 bytes of stereo are 2304 values, or 1152
    // samples.
    const int64_t samples = m_channels > 0 ? (size / 2) / m_channels : 0;
    AvPacketPtr packet = MakeAvPacket();
    packet->data = const_cast<uint8_t*>(data);
    packet->size = size;
    // A pts of 0 or more counts in the codec's time base; a negative one means that t, in
    // microseconds, gives the time. In a time base of 1/90000, a t of 2000000 becomes 180000.
    packet->pts = packet->dts = pts >= 0 ? av_rescale_q(pts, m_codecTimeBase, output_stream->time_base)
                                         : av_rescale_q(t, AV_TIME_BASE_Q, output_stream->time_base);
    packet->duration = av_rescale_q(samples, m_codecTimeBase, output_stream->time_base);
    packet->stream_index = output_stream->index;
    packet->flags = AV_PKT_FLAG_KEY;
    const int r = av_write_frame(output_context, packet.get());
    // The packet only borrowed the caller's bytes, so the pointer is taken out again before the
    // packet is freed.
    packet->data = nullptr;
    packet->size = 0;
    m_samplesWritten += samples;
    return r >= 0;
}

bool Taudio_snap_writer::WritePacket(const AVStream* s, const uint8_t* data, int64_t t,
                                     int32_t size)
{
    if (!s || !data || size <= 0 || !Accepts(s->index, t))
        return false;
    if (!output_context && !OpenCopyOutput(s))
        return false;
    if (!time_slices.ContainsPts(t))
        return false;
    // The -1 makes WriteData time the packet by t, since a copied packet's size doesn't tell how
    // many samples it holds.
    return WriteData(data, t, size, -1);
}

bool Taudio_snap_writer::WritePcm(uint8_t streamIndex, const uint8_t* data, int64_t t,
                                  int32_t size, int32_t channels, int32_t sampleRate)
{
    if (!data || size <= 0 || !Accepts(streamIndex, t))
        return false;
    if (!output_context && !OpenPcmOutput(channels, sampleRate))
        return false;
    if (!time_slices.ContainsPts(t))
        return false;
    // The samples written so far time the packet: a WAV has no gaps.
    return WriteData(data, t, size, m_samplesWritten);
}

// ---- audio writers ---------------------------------------------------------

bool Taudio_snap_writers::AddFor(TMenu_customizer& element)
{
    if (element.cust_action() == SNAPACTION_DELETE || !element.value().isEmpty())
        return false;
    Taudio_snap_writer* w = AddItem();
    w->Assign(element);
    return true;
}

int Taudio_snap_writers::MergeDuplicates()
{
    int removed = 0;
    for (int i = Count() - 1; i >= 0; --i) {
        if (GetItem(i)->cust_action() == SNAPACTION_DELETE) {
            Delete(i);
            ++removed;
        }
    }
    for (int i = 0; i < Count(); ++i) {
        Taudio_snap_writer* first = GetItem(i);
        // j moves on only when nothing was deleted, because Delete brings the next writer to the
        // same index.
        for (int j = i + 1; j < Count();) {
            Taudio_snap_writer* other = GetItem(j);
            if (other->value() != first->value()) {
                ++j;
                continue;
            }
            // The survivor takes over the elements of the duplicate; otherwise a later change of
            // extension would leave them with the old name.
            first->sources.insert(first->sources.end(), other->sources.begin(),
                                  other->sources.end());
            first->shared = first->shared || other->shared;
            Delete(j);
            ++removed;
        }
    }
    return removed;
}

int Taudio_snap_writers::CloseAll()
{
    int n = 0;
    for (int i = 0; i < Count(); ++i)
        n += GetItem(i)->CloseFile() ? 1 : 0;
    return n;
}

int Taudio_snap_writers::DeleteFiles(bool all)
{
    int n = 0;
    for (int i = 0; i < Count(); ++i) {
        Taudio_snap_writer* w = GetItem(i);
        if ((all || !w->shared) && !w->value().isEmpty() && WideDeleteFile(w->value()))
            ++n;
    }
    return n;
}

int Taudio_snap_writers::WritePacket(const AVStream* s, const uint8_t* data, int64_t time,
                                     int32_t size)
{
    int n = 0;
    for (int i = 0; i < Count(); ++i)
        n += GetItem(i)->WritePacket(s, data, time, size) ? 1 : 0;
    return n;
}

int Taudio_snap_writers::WritePcm(uint8_t streamIndex, const uint8_t* data, int64_t time,
                                  int32_t size, int32_t channels, int32_t sampleRate)
{
    int n = 0;
    for (int i = 0; i < Count(); ++i)
        n += GetItem(i)->WritePcm(streamIndex, data, time, size, channels, sampleRate) ? 1 : 0;
    return n;
}

// ---- reader ----------------------------------------------------------------

Tvideo_snap_reader::~Tvideo_snap_reader()
{
    Close();
}

bool Tvideo_snap_reader::Open(const QString& fileName, int64_t startTime)
{
    Close();
    parameters.pix_fmt = AV_PIX_FMT_YUV420P;
    // A raw file has no header, so the caller must set the width and height in parameters before
    // opening it; they are handed to the demuxer as options.
    m_raw = WideExtractFileExt(fileName, true).toLower() == QStringLiteral("yuv");
    AVDictionary* options = nullptr;
    input_format = nullptr;
    if (m_raw) {
        if (parameters.width <= 0 || parameters.height <= 0)
            return false;
        input_format = av_find_input_format("rawvideo");
        if (!input_format)
            return false;
        av_dict_set(&options, "video_size",
                    QStringLiteral("%1x%2").arg(parameters.width).arg(parameters.height)
                        .toLatin1().constData(), 0);
        av_dict_set(&options, "pixel_format", av_get_pix_fmt_name(AV_PIX_FMT_YUV420P), 0);
    }
    AvFormatContextPtr ctx;
    try {
        last_result = OpenAvInput(std::make_unique<TWFileStream>(fileName, 0), fileName,
                                  input_format, ctx, nullptr, &options);
    } catch (const std::exception&) {
        last_result = AVERROR(ENOENT);
    }
    // Freed on success and failure alike: entries the demuxer didn't use remain in the dictionary.
    av_dict_free(&options);
    if (last_result < 0 || !ctx)
        return false;
    format_context = ctx.release();
    input_format = format_context->iformat;
    // Raw files skip the probing, as the options already describe the stream fully.
    if (!m_raw) {
        last_result = avformat_find_stream_info(format_context, nullptr);
        if (last_result < 0) {
            Close();
            return false;
        }
    }
    stream = -1;
    int64_t best = 0;
    for (unsigned i = 0; i < format_context->nb_streams; ++i) {
        const AVCodecParameters* par = format_context->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        // A cover picture stands for no moment of the video.
        if (int(i) != wanted_stream && IsAttachedPicture(format_context->streams[i]))
            continue;
        const int64_t area = int64_t(par->width) * par->height;
        if (int(i) == wanted_stream || area > best) {
            stream = int(i);
            best = area;
        }
    }
    if (stream < 0) {
        Close();
        return false;
    }
    const AVCodecParameters* par = format_context->streams[stream]->codecpar;
    picture_width = par->width;
    picture_height = par->height;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    codec_context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!codec_context || avcodec_parameters_to_context(codec_context, par) < 0 ||
        picture_width <= 0 || picture_height <= 0) {
        Close();
        return false;
    }
    // A single thread keeps the decoder from holding back pictures, as decoding several frames in
    // parallel would.
    codec_context->thread_count = 1;
    codec_context->workaround_bugs = 0;
    last_result = avcodec_open2(codec_context, codec, nullptr);
    if (last_result < 0) {
        Close();
        return false;
    }
    // A black stand-in, so a file that ends before its first picture still
    // gives something to convert.
    frame = av_frame_alloc();
    m_received = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!frame || !m_received || !m_packet) {
        Close();
        return false;
    }
    frame->width = picture_width;
    frame->height = picture_height;
    frame->format = par->format >= 0 ? par->format : AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(frame, 0) < 0) {
        Close();
        return false;
    }
    // av_image_fill_black wants ptrdiff_t line sizes while the frame stores them as int, hence the
    // copy.
    ptrdiff_t lines[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2],
                          frame->linesize[3]};
    av_image_fill_black(frame->data, lines, AVPixelFormat(frame->format), AVCOL_RANGE_MPEG,
                        frame->width, frame->height);
    if (startTime > 0) {
        const int index = stream < int(format_context->nb_streams) ? stream : 0;
        const int64_t ts = av_rescale_q(startTime, AV_TIME_BASE_Q,
                                        format_context->streams[index]->time_base);
        // Without flags the seek goes to a key frame at or before the time, so the first picture
        // read may be earlier than startTime. A failed seek isn't an error: reading then goes on
        // from the current place.
        if (av_seek_frame(format_context, index, ts, 0) >= 0)
            avcodec_flush_buffers(codec_context);
    }
    m_draining = false;
    return true;
}

// Returns 1 for a new picture, 0 when the decoder wants more input, and a negative code at the end
// or on an error.
int Tvideo_snap_reader::Receive()
{
    const int r = avcodec_receive_frame(codec_context, m_received);
    if (r == AVERROR(EAGAIN))
        return 0;
    if (r < 0)
        return r;
    // Decoding goes into m_received because avcodec_receive_frame clears its target even when it
    // has no picture. This way frame keeps the last good one, or the black one, for ReadFrame to
    // fall back on.
    av_frame_unref(frame);
    av_frame_move_ref(frame, m_received);
    return 1;
}

bool Tvideo_snap_reader::Convert(Bitmap32& bitmap)
{
    if (!frame || !frame->data[0] || frame->width <= 0 || frame->height <= 0 ||
        output_width <= 0 || output_height <= 0)
        return false;
    // Returns the same scaler while sizes and formats are unchanged and replaces it when a picture
    // of another size or format arrives.
    scaler = sws_getCachedContext(scaler, frame->width, frame->height,
                                  AVPixelFormat(frame->format), output_width, output_height,
                                  AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler)
        return false;
    // Scaled into a padded block first: libswscale writes past a line's end.
    const int line = FFALIGN(output_width * 4, 64) + 64;
    // For an output width of 100 a line is 448 + 64 = 512 bytes, of which the loop below copies
    // the first 400 to the bitmap.
    std::vector<uint8_t> block(size_t(line) * (output_height + 2));
    uint8_t* dst[4] = {block.data(), nullptr, nullptr, nullptr};
    int dstLines[4] = {line, 0, 0, 0};
    const int r = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst, dstLines);
    if (r < 0)
        return false;
    for (int y = 0; y < output_height; ++y)
        std::memcpy(bitmap.ScanLine(y), block.data() + size_t(y) * line, size_t(output_width) * 4);
    return true;
}

bool Tvideo_snap_reader::ReadFrame(Bitmap32& bitmap, bool StopAtEnd)
{
    if (!format_context || !codec_context)
        return false;
    // The bitmap decides the output size, so the caller picks the scale by sizing it before the
    // call.
    if (bitmap.Width() != output_width || bitmap.Height() != output_height) {
        sws_freeContext(scaler);
        scaler = nullptr;
        output_width = bitmap.Width();
        output_height = bitmap.Height();
    }
    // Allows one rewind per call. Without it a file that yields no picture at all would be read
    // round and round for ever.
    bool rewound = false;
    for (;;) {
        // The decoder is asked before more is read, since one packet can lead to several pictures
        // or to none.
        int got = Receive();
        if (got > 0)
            return Convert(bitmap);
        if (got == 0 && !m_draining) {
            last_result = ReadAvFrame(format_context, m_packet);
            if (last_result >= 0) {
                if (m_packet->stream_index == stream)
                    avcodec_send_packet(codec_context, m_packet);  // a damaged packet is dropped
                av_packet_unref(m_packet);
                continue;
            }
            // End of the file: what the decoder still holds comes first.
            avcodec_send_packet(codec_context, nullptr);
            m_draining = true;
            continue;
        }
        // (A drained decoder that still asks for input has nothing more either.)
        // The decoder is empty and the file at its end.
        if (StopAtEnd || rewound)
            return Convert(bitmap);
        rewound = true;
        // The flush is what ends draining mode; without it the decoder would refuse the packets
        // read after the rewind.
        avcodec_flush_buffers(codec_context);
        m_draining = false;
        // Each raw picture stands alone, so any position will do; for coded video the seek must
        // land on a key frame.
        const int flags = m_raw ? AVSEEK_FLAG_ANY : 0;
        // If both ways of seeking fail, the last picture is shown once more instead of reporting
        // an error.
        if (av_seek_frame(format_context, stream, 0, flags) < 0 &&
            avformat_seek_file(format_context, stream, INT64_MIN, 0, 0, flags) < 0)
            return Convert(bitmap);
    }
}

void Tvideo_snap_reader::Close()
{
    // Open calls this first and on its failures, so it has to cope with a half-built reader: the
    // FFmpeg free functions accept null. sws_freeContext doesn't clear the pointer itself, hence
    // the reset.
    sws_freeContext(scaler);
    scaler = nullptr;
    avcodec_free_context(&codec_context);
    CloseAvInput(format_context);
    av_frame_free(&frame);
    av_frame_free(&m_received);
    av_packet_free(&m_packet);
    stream = -1;
    m_draining = false;
}

}  // namespace kf
