// Audio of any readable source as 16-bit PCM of a fixed output format:
// decoded, put into a known speaker order, mixed to the output channel count,
// converted to the output rate and, when asked, compressed in dynamic range.
// The menu builder reads menu audio through TAVAudioFile; the engine uses
// TAv_audio_resampler on its own for title audio.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/U_FileCluster.h"
#include "foundation/codec_ids.h"
#include "foundation/log.h"
#include "platform/persistent.h"

struct AVChannelLayout;
struct AVFormatContext;
struct AVFifo;
struct AVFrame;
struct AVInputFormat;
struct SwrContext;

namespace kf {

class IDecoder;
class TPlayThread;

// Speaker codes of a channel map.
enum : uint8_t {
    SPK_NONE = 0,
    SPK_C = 1,
    SPK_L = 2,
    SPK_R = 3,
    SPK_LS = 6,
    SPK_RS = 7,
    SPK_LFE = 8,
};

// One point of the compression curve: signal level -> gain.
class TKnot : public TCollectionItem {
public:
    explicit TKnot(TCollection* collection = nullptr) : TCollectionItem(collection) {}
    float in_dBLevel = 0;
    float GaindB = 0;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TKnot"); }

protected:
    void AssignTo(TPersistent& dest) const override;
};

// Knots from the highest level to the lowest.
class TKnotArray : public TOwnedCollection<TKnot> {
public:
    using TOwnedCollection::TOwnedCollection;
    // steps + 1 knots from high down to low, evenly spaced, gain 0.
    void Build(int steps, float high, float low);
    // Knot i (counted from the top) gets i * maxGain / (Count - 1) when its
    // level is at or above minLevel, else 0.
    void ShapeGain(float minLevel, float maxGain);
    // The first knot's gain at or above it, the last one's below all knots,
    // else linear between the two knots around the level. 0 without knots.
    float GainAt(float level) const;

    QString ClassName() const override { return QStringLiteral("TKnotArray"); }
};

class TAv_audio_resampler {
public:
    TAv_audio_resampler();
    ~TAv_audio_resampler();
    TAv_audio_resampler(const TAv_audio_resampler&) = delete;
    TAv_audio_resampler& operator=(const TAv_audio_resampler&) = delete;

    // True when ready. Channel counts 1..6 for the output; the input count is
    // checked by Process.
    bool Init(int outChannels, int inChannels, int inRate, int outRate);
    // Converts interleaved 16-bit input frames into out (interleaved, output
    // channels each); answers the output frames. in null with frames 0
    // drains what the rate converter still holds. out needs room for
    // MaxOutputFrames(frames). Raises kf::Error for unsupported layouts.
    int Process(int16_t* out, const int16_t* in, int frames);
    int MaxOutputFrames(int frames) const;
    // Closes the converter and frees the planes; Init again before use.
    void Reset();

    // Speaker maps by codec, given the input channel count; a refused count
    // raises kf::Error "Unsupported number of input channel for <codec> - n".
    void MapChannelsWAV(int channels);
    void MapChannelsAAC(int channels);
    void MapChannelsAACLike(int channels);
    void MapChannelsAC3(int channels);
    void MapChannelsDTS(int channels);
    void MapChannelsVorbis(int channels);
    void MapChannelsRA(int channels);
    void MapChannelsDirect(int channels);
    // The codec's map; false (map unchanged) for codecs without one.
    bool MapChannelsByCodec(CodecID codec, int channels);
    // The speakers a frame names itself. False (map unchanged) when the
    // layout's order is unspecified: the codec map applies then.
    bool MapChannelsFromLayout(const AVChannelLayout& layout);
    const uint8_t* ChannelMap() const { return m_map; }

    bool compression() const { return m_compression; }
    void SetCompression(bool on) { m_compression = on; }
    TKnotArray& Curve() { return *m_curve; }
    float Level() const { return m_level; }
    float Gain() const { return m_gain; }
    // The speakers, in order, of the frames Process gives for 1..6 output
    // channels; and the FFmpeg layout mask of those speakers (an encoder
    // takes them in the mask's own order: see OutputChannelOf).
    static const uint8_t* OutputSpeakers(int channels);
    static uint64_t OutputLayoutMask(int channels);
    // Where output channel index goes in a frame of OutputLayoutMask(channels)'s order.
    static int OutputChannelOf(int channels, int index);
    int InChannels() const { return m_inChannels; }
    int InRate() const { return m_inRate; }
    int OutChannels() const { return m_outChannels; }
    int OutRate() const { return m_outRate; }

private:
    void Compress(int frames);
    void SetMap(std::initializer_list<uint8_t> speakers);
    // The order DTS, Vorbis and the direct map share; name: the codec in the refusal.
    void MapChannelsCentreSecond(int channels, const char* name);

    SwrContext* m_swr = nullptr;
    float m_ratio = 1;
    int m_inChannels = 0, m_outChannels = 0, m_workChannels = 0, m_outRate = 0, m_inRate = 0;
    bool m_compression = false;
    bool m_sameRate = true;
    std::vector<int16_t> m_in[6];
    std::vector<int16_t> m_out[6];
    uint8_t m_map[6] = {};
    std::unique_ptr<TKnotArray> m_curve;
    float m_level = -60;
    float m_gain = 0;
    float m_maxRise = 4.0f;
    float m_maxFall = 16.0f;
};

class TAvAudioTrack : public TCollectionItem {
public:
    explicit TAvAudioTrack(TCollection* collection = nullptr) : TCollectionItem(collection) {}
    uint32_t SampleRate = 0;
    int8_t SampleType = 0;
    int32_t Bitrate = 0;
    QString Description;
    uint8_t ChannelCount = 0;
    uint8_t StreamIndex = 0;
    bool decoder_open = false;
    bool SelectForPlay = false;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TAvAudioTrack"); }

protected:
    void AssignTo(TPersistent& dest) const override;
};

class TAvAudioTrackCollection : public TOwnedCollection<TAvAudioTrack> {
public:
    using TOwnedCollection::TOwnedCollection;
    TAvAudioTrack* Items(int index) const { return GetItem(index); }
    QString ClassName() const override { return QStringLiteral("TAvAudioTrackCollection"); }
};

class TAVAudioFile : public TPersistent {
public:
    TAVAudioFile();
    ~TAVAudioFile() override;

    TAvAudioTrackCollection& AudioStreams() const { return *m_tracks; }
    bool enable_compression() const { return m_resampler->compression(); }
    void Setenable_compression(bool on) { m_resampler->SetCompression(on); }

    // Names separated by "|"; parts trimmed, quotes dropped, empty parts skipped.
    void SetFileNames(const QString& names);
    bool Open();
    bool Close();
    bool SelectTrack(int index);
    // Fills buffer with converted PCM; answers the bytes delivered (fewer
    // than size only at the end of the input, then 0). A format the track
    // switches to mid-way that the codec's map refuses raises kf::Error.
    int ReadSamples(uint8_t* buffer, int size);
    // Microseconds; done by the next ReadSamples.
    void SetPosition(int64_t time);
    void EndDecoding();
    QString GetStreamDescription(int streamIndex) const;

    int32_t output_bits = 16;
    int32_t output_channels = 2;
    int32_t output_rate = 44100;
    uint8_t decoder_threads = 1;

    bool Opened() const { return m_opened; }
    int64_t Duration() const { return m_duration; }
    int64_t Position() const { return m_position; }
    int64_t RequestedPosition() const { return m_requestedPosition; }
    int SelectedTrack() const { return m_selectedTrack; }
    int SelectedStream() const { return m_selectedStream; }
    bool HasAudio() const { return m_hasAudio; }
    bool HasVideo() const { return m_hasVideo; }
    int32_t LastResult() const { return m_lastResult; }
    const AVInputFormat* InputFormat() const { return m_iformat; }
    TFileCluster& ReadingCluster() const { return *m_reading; }
    TAv_audio_resampler& Resampler() const { return *m_resampler; }

    // ---- playback ----
    // True when the track could be selected and the play thread started.
    bool Play(int trackIndex);
    // Asks a running playback to stop; true when it was playing.
    bool StopPlay();
    // True when playback ended (or was not running); false when it did not
    // end within the time-out: it is then dropped and no longer counts as
    // playing, and its thread ends by itself (joined later).
    bool WaitForPlayEnd(int timeoutMs);
    // End of a playback, on the main thread; runs once per playback.
    void PlayThreadTerminated();
    bool Playing() const { return m_playing; }
    TNotifyEvent OnPlayStart;
    TNotifyEvent OnPlayEnd;
    TNotifyEvent OnEndReached;

    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TAVAudioFile"); }

private:
    friend class TPlayThread;

    void CloseDecoders();
    bool DecodeMore();
    void ConsumeFrame(AVFrame* frame);
    void AppendConverted(const int16_t* in, int frames);
    void DoSeek();
    void FlushAtEnd();
    void JoinFinishedThread();
    void StopAndJoin();

    std::unique_ptr<TFileCluster> m_reading;
    std::unique_ptr<TFileCluster> m_names;
    std::unique_ptr<TAvAudioTrackCollection> m_tracks;
    const AVInputFormat* m_iformat = nullptr;
    AVFormatContext* m_ctx = nullptr;
    int32_t m_lastResult = 0;
    int64_t m_duration = 0;
    bool m_hasAudio = false, m_hasVideo = false, m_hasSubtitles = false, m_hasData = false,
         m_hasOther = false;
    bool m_decodersOpen = false;
    int64_t m_position = 0;
    int64_t m_requestedPosition = 0;
    bool m_seekPending = false;
    int32_t m_selectedTrack = -1;
    int32_t m_selectedStream = -1;
    std::unique_ptr<TAv_audio_resampler> m_resampler;
    std::unique_ptr<IDecoder> m_decoder;
    AVFifo* m_queue = nullptr;
    bool m_opened = false;

    // decoding state
    CodecID m_codec = CODEC_ID_NONE;
    SwrContext* m_toS16 = nullptr;  // frame format -> interleaved S16, same layout
    int m_frameFormat = -1, m_frameRate = 0;
    std::unique_ptr<AVChannelLayout> m_frameLayout;
    std::vector<int16_t> m_s16;
    std::vector<int16_t> m_converted;
    bool m_inputEnded = false;
    bool m_drained = false;
    bool m_readFrom = false;  // packets were read since opening or the last seek to 0

    // playback
    std::unique_ptr<TPlayThread> m_thread;
    std::atomic<bool> m_playing{false};
    bool m_stoppedByUser = false;
    bool m_terminationPending = false;
    uint64_t m_generation = 0;
    // Held by the play thread around each read; SetPosition and StopPlay
    // take it while playing.
    std::mutex m_playLock;
    // Posted handlers hold a weak reference: a file gone by then is skipped.
    std::shared_ptr<TAVAudioFile*> m_alive;
    std::mutex m_endMutex;
    std::condition_variable m_endCv;
};

}  // namespace kf
