// A source file on the conversion side: probes the format, opens it through
// FFmpeg over the file cluster (FFmpeg never opens the file itself), reads
// the stream parameters, finds the source's time origin and real frame rate,
// and later reopens it trusting the stored stream list, opens decoders and
// hands out packets.
#pragma once

#include <QFile>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/U_FileCluster.h"
#include "foundation/ffmpeg_handles.h"
#include "input/av_input_stream.h"
#include "input/clock_steps.h"
#include "input/subtitles/subtitle_file.h"
#include "model/titlesets.h"
#include "text/sub_palette.h"

struct AVCodecParameters;
struct AVFormatContext;
struct AVInputFormat;
struct AVPacket;
struct AVFrame;
struct AVStream;

namespace kf {

class TAv_input_file;

using TAvInputProgressEvent =
    std::function<void(TAv_input_file* Sender, int64_t Position, int64_t Total, int64_t Duration)>;
using TAvInputTranslateEvent = std::function<void(TAv_input_file* Sender, QString& Text)>;

// A time jump larger than this (µs) between two packets of a stream is no
// part of its content (a recording resumed, a join of two files): the
// converter takes it out, and the content's length leaves it out.
constexpr int64_t kTimeJumpThreshold = 50000000;
// Pictures coded with B-frames come in coding order: a time up to this far
// (µs) behind the latest one is a reordered picture's own time; further back,
// the clock jumped back.
constexpr int64_t kReorderWindow = 1000000;

// Times of one stream at evenly spaced places of its file, in file order:
// true when the clock jumps between two of them, ahead past the threshold
// (and far more than the other steps) or back past reordering, or goes back
// from most of them to the next.
bool TimesJump(const std::vector<int64_t>& times);

// What plays of a stream whose clock may jump, from its packets' times and
// durations (µs) in file order: steps between times that follow on count; at
// a jump, either way, only the packet before it. A clock that comes back to
// the line it left (back and forth) jumps again rather than leaving a gap.
// stepped: the file's clock rules found the packet's clock stepped (see
// TClockSteps), a jump whatever its size.
class TContentClock {
public:
    void Add(int64_t time, int64_t duration, bool stepped = false);
    // µs; -1 before the first time.
    int64_t Content() const { return m_started ? m_content + m_lastDuration : -1; }

private:
    bool m_started = false;
    int64_t m_content = 0;
    int64_t m_last = 0;  // the latest time of the line
    int64_t m_lastDuration = 0;
    // The line left at the last jump: where it ended, and the content then.
    bool m_jumped = false;
    int64_t m_lineEnd = 0;
    int64_t m_contentAtJump = 0;
};

// The timing probe's frame-rate decision. Rates from 23.0 up to (not
// including) 24.5 snap to 24000/1001, above 24.5 up to 26.5 to 25; others stay.
double SnapFrameRate(double rate);
// frameRate: the container's; d: measured microseconds per frame; n: frames
// counted; repeated: the decoder reported repeated fields.
double DecideFrameRate(double frameRate, double d, int n, bool repeated);

// A picture a container carries beside its streams (cover art, a Matroska
// image attachment), marked so by the demuxer: never a title's video.
bool IsAttachedPicture(const AVStream* st);
// The kind (AVMEDIA_TYPE_*) the program takes a stream for: an attached
// picture counts as an attachment, not as video.
int StreamKindOf(const AVStream* st);

class TAv_input_file : public Tinput_file {
public:
    explicit TAv_input_file(TCollection* collection = nullptr);
    ~TAv_input_file() override;

    // Fields after the base's.
    const AVInputFormat* iformat = nullptr;
    bool is_mpegts = false;
    int32_t last_result = 0;
    bool opened = false;
    bool decoders_open = false;
    bool duration_scanned = false;
    bool end_of_file = false;
    std::atomic<bool> aborted{false};
    TAvInputProgressEvent OnProgress;
    int64_t current_time = 0;
    // How the file's clock moves while its packets are read for a title.
    TClockSteps clock_steps;
    bool reference_interlaced = false;
    int32_t reference_stream = -1;
    uint8_t audio_count = 0, video_count = 0, subtitle_count = 0;
    bool is_dvd = false;
    TAvInputTranslateEvent OnTranslate;
    // The gate of the job that opens the file, asked while a subtitle file's
    // events load (EAborted out of Open); empty: none.
    TAbortCheck AbortCheck;

    // A picture packet of a transport stream whose PES header states no
    // decoding time decodes when it shows: the time FFmpeg made up for it
    // (see TPesStamps) is put back to its shown time. The reading thread's.
    void TakeOwnDecodeTime(AVPacket& packet, const AVStream& st);

    TFileCluster& ReadingCluster() const { return *m_reading; }
    AVFormatContext* FormatContext() const { return m_ctx; }
    TSub_Palette& Palette() const { return *m_palette; }
    // The events and the reader of a subtitle file while it is open.
    TSubtitleFrameList* FrameList() const { return m_frameList.get(); }
    TAbstractSubtitleFile* SubtitleFile() const { return m_subtitleFile.get(); }
    // 4:2:0 picture buffer of the reference decoder when its output is not
    // planar 4:2:0; empty otherwise.
    const uint8_t* ConversionBuffer() const { return m_convBuffer; }
    int ConversionBufferSize() const { return m_convBufferSize; }

    void ResetState();
    // False when no format is recognised. Raises Error for a source that is
    // recognised but refused: a damaged set of parts ("missing or
    // modified"), a subtitle file our readers find no events in.
    bool Analyze();
    bool Open(bool Verbose);
    bool Close();
    bool ReadPacket(AVPacket* packet);
    // Time in AV_TIME_BASE units. KeyBefore: to the key frame at or before
    // it (a picture decoded on from there is exact), else wherever the
    // format lands first.
    bool Seek(int64_t time, bool KeyBefore = false);
    bool DecodeVideoPacket(const AVPacket* packet, AVFrame* frame, int32_t& GotPicture,
                           int32_t& SizeChanged);
    // Threads of the video decoders OpenDecoders opens next (frame threads,
    // which hold back as many pictures as threads): 1, the default, decodes
    // on the calling thread.
    void SetVideoDecoderThreads(int threads) { m_videoDecoderThreads = std::max(1, threads); }
    bool OpenDecoders();
    void CloseDecoders();
    int StreamCount() const;
    TAV_Input_Stream* GetStreamItem(int i) const;
    bool HasAudio() const { return audio_count > 0; }
    bool HasVideo() const { return video_count > 0; }
    bool HasSubtitle() const { return subtitle_count > 0; }
    bool HasPlayableVideo() const;
    QString StreamDescription(int i) const;
    // The description a stream item keeps: FFmpeg's, an attachment's file name.
    QString DescribeStream(int i) const;
    bool IsCompatible(const TAv_input_file* other) const;
    int64_t ScanDuration();
    void Abort() { aborted = true; }
    void SetFile_Cluster(const TFileCluster& cluster) override;
    TInputStreamClass GetStreamClass() const override;
    void Translate(const QString& literal, QString& Text);
    void ReportProgress(int64_t Duration);
    QString DurationText() const;
    QString ReferenceText() const;

    void Assign(const TPersistent& source) override;
    QString ClassName() const override { return QStringLiteral("TAv_input_file"); }

protected:
    bool ProbeFormat();
    void ProbeTiming();
    // Among two or more video tracks, marks those of a few pictures
    // (covers) beside one that plays.
    void FindCoverTracks();
    // In a broadcast of several programmes, the sound and subtitles of the
    // other programmes than the one of the picture (reference) are left out.
    void KeepProgrammeOf(int reference);
    // The length of a stream whose times may jump (transport and program
    // streams), the jumps left out; AV_NOPTS_VALUE when its times run
    // through or it cannot be told.
    int64_t ContentDurationAcrossJumps();
    // Where the pictures and sound of a file with subtitle tracks end, from
    // its start (µs): a caption past them (a stray display set an hour on)
    // stretches the container's length, not the film's. AV_NOPTS_VALUE when
    // it cannot be told.
    int64_t PicturesAndSoundLength();

private:
    int m_videoDecoderThreads = 1;
    bool OpenInput(bool logErrors);
    bool OpenSubtitleFile();
    // The file our subtitle readers open: the analysed file, else the
    // cluster's first member.
    QString SubtitleFileName() const;
    void ReadSsaHeader(AVCodecParameters* par);
    void ReadVobSubHeader(TAV_Input_Stream& s, AVCodecParameters* par);
    // Raises the message the read stream kept from a failed read, if any.
    void RaiseKeptError();
    void ClearCounts();
    [[noreturn]] void Mismatch();
    void RewindToStart();
    void ResizeConversionBuffer(int pixFmt, int width, int height);
    void LogText(int severity, const QString& literal, std::initializer_list<TFormatArg> args,
                 const QString& suffix = {});

    std::unique_ptr<TFileCluster> m_reading;
    std::unique_ptr<TSub_Palette> m_palette;
    std::unique_ptr<TSubtitleFrameList> m_frameList;
    std::unique_ptr<TAbstractSubtitleFile> m_subtitleFile;
    AVFormatContext* m_ctx = nullptr;
    uint8_t* m_convBuffer = nullptr;
    int m_convBufferSize = 0;
    // Packets the reference decoder could not take yet (an empty one drains).
    std::deque<AvPacketPtr> m_pending;
    // Text of the last exception the read stream raised under FFmpeg.
    std::shared_ptr<QString> m_ioError;
    // The source again, to read PES headers where packets start; opened
    // when first asked (a file of one member only).
    std::unique_ptr<QFile> m_headers;
    bool m_headersTried = false;
};

}  // namespace kf
