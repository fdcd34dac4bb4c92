// MPEG-2 encoding of drawn pictures (menu pages, stills) straight into the
// program's DVD multiplexer: the owner draws each frame, supplies audio samples
// and sub-picture units through events, and asks for cell and VOB switches,
// which land on GOP boundaries.
#pragma once

#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "engine/encode/dvd_output.h"
#include "engine/encode/encoder_options.h"
#include "foundation/log.h"
#include "engine/job_abort.h"
#include "platform/errors.h"
#include "platform/graphics/bitmap32.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;

namespace kf {

class TFileCluster;
class TSubPData;
class TMenu_Buttons;
class tmux_titleset;

struct TVobCellID {
    uint16_t vob_id = 0;
    uint8_t cell_id = 0;
};

class TFFMpeg_encoder;

// Packets of an encoding kept in memory in the order they were made (their
// data copied), for a multiplexer that takes them later: pages encoded side
// by side are written one after the other.
class TPacketRecording : public IPacketSink {
public:
    TPacketRecording() = default;
    ~TPacketRecording() override;
    TPacketRecording(const TPacketRecording&) = delete;
    TPacketRecording& operator=(const TPacketRecording&) = delete;

    void WritePacket(const AVPacket& packet, const TMuxPacketInfo& info) override;
    // Hands every packet to sink in order.
    void Replay(IPacketSink& sink) const;
    void Clear();
    size_t Count() const { return m_entries.size(); }

private:
    struct Entry {
        AVPacket* packet = nullptr;
        TMuxPacketInfo info;
    };
    std::vector<Entry> m_entries;
};

using TFrameRequestEvent =
    std::function<void(TFFMpeg_encoder& sender, int frame, int width, int height, int64_t timeUs,
                       Bitmap32& bitmap, uint16_t& vobId, uint8_t& cellId, bool& stop)>;
// stream: 1 for the first audio stream; buffer takes interleaved 16-bit samples.
using TAudioRequestEvent = std::function<void(TFFMpeg_encoder& sender, int stream, int& written,
                                              int wanted, uint8_t* buffer, int64_t timeUs)>;
// unit: left empty for none; the encoder owns what comes back. highlight: the
// button set the unit carries (not owned).
using TSubpictureRequestEvent = std::function<void(
    TFFMpeg_encoder& sender, int frame, int width, int height, int64_t timeUs, uint16_t vobId,
    uint8_t cellId, std::unique_ptr<TSubPData>& unit, const TMenu_Buttons*& highlight)>;
using TPreviewFrameEvent =
    std::function<void(TFFMpeg_encoder& sender, const AVFrame& picture, int64_t frame)>;
using TStatusEvent =
    std::function<void(TFFMpeg_encoder& sender, int progress, const QString& text)>;
using TVideoFormatEvent = std::function<void(TFFMpeg_encoder& sender, int width, int height,
                                             int aspectNum, int aspectDen, int frameRate)>;

class TFFMpeg_encoder : public TLoggingObject {
public:
    static constexpr int kMaxAudioStreams = 8;
    static constexpr int kMaxSubpictureStreams = 32;

    TFFMpeg_encoder();
    ~TFFMpeg_encoder() override;
    TFFMpeg_encoder(const TFFMpeg_encoder&) = delete;
    TFFMpeg_encoder& operator=(const TFFMpeg_encoder&) = delete;

    TEncodingParameters Parameters;
    bool VideoDisabled = false;
    bool AudioDisabled = false;
    // Threads each codec may use (the driver's codec threads).
    int CodecThreads = 1;
    // Slice threads of the video codec; 0 or 1: CodecThreads.
    int VideoThreads = 0;

    void SetDefaultParameters();
    void SetStandard(bool pal);
    bool Pal() const { return m_pal; }
    QString StandardName() const { return m_pal ? QStringLiteral("pal") : QStringLiteral("ntsc"); }
    void SetBitrateBudget(int64_t requested);
    void SetBitrate(int64_t value);
    void SetDuration(int64_t us) { m_duration = us; }
    int64_t Duration() const { return m_duration; }
    int32_t FrameCount() const { return m_frameCount; }
    // Time in microseconds of picture `frame` of the running encoding (what
    // OnFrameRequest is given for it); -1 when no video stream is open.
    int64_t FrameTime(int frame) const;
    void SetAudioStreamCount(int n);
    int AudioStreamCount() const { return m_audioStreams; }
    void SetSubpictureStreamCount(int n);
    int SubpictureStreamCount() const { return m_subpictureStreams; }
    void SetSubpictureLanguage(int index, const QString& code);
    QString SubpictureLanguage(int index) const;
    void SetResolution(int code) { m_resolution = code; }
    int Resolution() const { return m_resolution; }
    void SetAspect(double aspect) { Parameters.aspect = aspect; }
    double Aspect() const { return Parameters.aspect; }

    // Source size: explicit (when switched on) or square pixels from the aspect.
    void SetExplicitSourceSize(bool on) { m_explicitSource = on; }
    void SetSourceWidth(int w) { m_sourceWidth = w; }
    void SetSourceHeight(int h) { m_sourceHeight = h; }
    void SetDeriveFromWidth(bool on) { m_deriveFromWidth = on; }
    int EncodedWidth() const;
    int EncodedHeight() const;
    int SourceWidth() const;
    int SourceHeight() const;

    TFileCluster& FileCluster() { return *m_cluster; }
    tmux_titleset* Titleset() const { return m_titleset; }

    // True when the whole duration was encoded without a stop.
    bool Encode(tmux_titleset* titleset);
    // The same encoding with every packet handed to sink instead of a
    // multiplexer: no file is opened and the title set record is only read
    // (so several encoders may run at once over one record). The pictures
    // start in VOB firstVob. Events fire on the calling thread.
    bool EncodeTo(tmux_titleset* titleset, uint16_t firstVob, IPacketSink& sink);
    // Writes what EncodeTo recorded into the file cluster through this
    // encoder's multiplexer, as Encode would have written it: the stream
    // settings and duration must be those the recording was made with.
    void Multiplex(tmux_titleset* titleset, const TPacketRecording& packets);
    void Stop() { m_stop = true; }
    // Called from OnFrameRequest: the bitmap drawn holds the same picture as
    // the frame asked before, so that frame's converted planes are sent again.
    void RepeatPicture() { m_repeat = true; }

    TFrameRequestEvent OnFrameRequest;
    TAudioRequestEvent OnAudioRequest;
    TSubpictureRequestEvent OnSubpictureRequest;
    TPreviewFrameEvent OnPreviewFrame;
    TStatusEvent OnStatus;
    TVideoFormatEvent OnVideoFormat;
    // Sees every packet before the multiplexer (tests record them).
    std::function<void(const AVPacket&, const TMuxPacketInfo&)> PacketTap;
    // The clock of the status texts (tests fix it).
    std::function<std::chrono::steady_clock::time_point()> Clock;

    // Times of the last run as fractions of a day.
    double TotalTime() const { return m_totalTime; }
    double VideoTime() const { return m_videoTime; }
    double AudioTime() const { return m_audioTime; }

    void ReportStatus();
    // For the status texts: frame counter and callback times.
    void SetStatusState(int frame, int frameCount, std::chrono::steady_clock::time_point start,
                        std::chrono::steady_clock::duration video,
                        std::chrono::steady_clock::duration audio);

private:
    struct StreamState;

    // Frame count and standard from the record and the duration.
    void Prepare(tmux_titleset* titleset);
    void BuildStreamList();
    bool OpenOutput();
    // Encodes the prepared duration into m_sink.
    bool Run();
    void OpenStreams();
    void CloseAll();
    bool EncodeVideoFrame();
    bool EncodeAudioFrame(StreamState& s);
    void EncodeSubpicture(int n, StreamState& s);
    void FlushVideo();
    // Conversion of drawn width x height pictures to the encoded picture.
    void SetUpConversion(int width, int height);
    // m_yuv (with no planes) takes new ones for the encoded picture.
    void NewYuvPlanes();
    // m_bitmap into m_yuv's planes.
    void ConvertBitmap();
    void ReceiveVideoPackets(bool flushing);
    void HandVideoPacket(AVPacket* pkt, bool flushing);
    void HandOver(const AVPacket& pkt, const TMuxPacketInfo& info);
    [[noreturn]] void Fail(const QString& text);
    std::chrono::steady_clock::time_point Now() const;

    bool m_pal = true;
    int m_resolution = 0;
    int m_audioStreams = 1;
    int m_subpictureStreams = 0;
    std::array<QString, kMaxSubpictureStreams> m_languages;
    int64_t m_duration = 0;
    int32_t m_frameCount = 0;
    bool m_explicitSource = false;
    bool m_deriveFromWidth = false;
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;

    std::unique_ptr<TFileCluster> m_cluster;
    std::deque<TVobCellID> m_ids;
    tmux_titleset* m_titleset = nullptr;

    // Run-time state.
    std::unique_ptr<TDvdOutput> m_output;
    IPacketSink* m_sink = nullptr;  // where packets go: m_output, or EncodeTo's sink
    std::vector<std::unique_ptr<StreamState>> m_streams;
    StreamState* m_video = nullptr;
    SwsContext* m_sws = nullptr;
    int m_swsWidth = 0, m_swsHeight = 0;
    AVFrame* m_yuv = nullptr;
    AVFrame* m_rgb = nullptr;  // lends m_bitmap's pixels to the conversion
    std::unique_ptr<Bitmap32> m_bitmap;
    std::vector<uint8_t> m_samples;
    int32_t m_frame = 0;
    int64_t m_packetCount = 0;
    int64_t m_gopBase = 0;
    uint16_t m_vob = 1;
    uint8_t m_cell = 1;
    int64_t m_frameTime = 0;
    bool m_stop = false;
    bool m_repeat = false;     // set by the frame handler for the frame in hand
    bool m_converted = false;  // m_yuv holds the last frame's converted picture
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::duration m_inVideo{};
    std::chrono::steady_clock::duration m_inAudio{};
    double m_totalTime = 0, m_videoTime = 0, m_audioTime = 0;
};

// Encodes one picture as a single intra frame into a VOB file.
class TStill_Encoder {
public:
    // picture may be empty (a black frame). Raises what the encoder raises;
    // false when the encoder refused.
    bool Encode(const QString& fileName, const Bitmap32* picture, tmux_titleset& titleset);
    // Log of the inner encoder.
    TLogFmtEvent OnLog;

private:
    void DrawFrame(Bitmap32& bitmap);
    const Bitmap32* m_picture = nullptr;
};

}  // namespace kf
