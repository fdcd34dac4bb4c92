/*
 * Plays PCM through an audio device in two ways: a file object's selected track, or one stream
 * decoded straight from an input file. In both, a worker thread produces samples and pushes them
 * into a TMCI_Out, which gathers them into fixed-size blocks and blocks while the device is full.
 * Stopping is cooperative: an atomic flag is shared with the device, so a waiting write or drain
 * gives up, and the worker closes its device itself. The end of playback is posted to the main
 * thread dispatcher, where a weak pointer turns callbacks for a destroyed object into nothing.
 */
#include "input/audio/audio_play.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>

#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/ffmpeg_decoder.h"
#include "input/audio/audio_file.h"
#include "input/av_input_file.h"
#include "platform/errors.h"
#include "platform/main_thread_dispatcher.h"

namespace kf {

// ---- device -------------------------------------------------------------------------

std::vector<AudioChannel> SpeakerMap(uint32_t speakerFlags, int channels)
{
    // Flag -> speaker bit of the channel mask.
    static const struct { uint32_t flag, bit; } kFlags[] = {
        {0x2, 0x1},   {0x4, 0x2},   {0x100, 0x200}, {0x200, 0x400},
        {0x20, 0x10}, {0x40, 0x20}, {0x1, 0x4},     {0x1000, 0x8},
    };
    // Two steps because the flag numbering and the output order differ. kAllSpeakers sets all
    // eight flags, giving mask 0x63F; with 2 channels the walk over kOrder stops at FL FR, with 6
    // at FL FR FC LFE RL RR.
    uint32_t mask = 0;
    for (const auto& f : kFlags)
        if (speakerFlags & f.flag)
            mask |= f.bit;
    static const struct { uint32_t bit; AudioChannel ch; } kOrder[] = {
        {0x1, AudioChannel::FL},  {0x2, AudioChannel::FR},  {0x4, AudioChannel::FC},
        {0x8, AudioChannel::LFE}, {0x10, AudioChannel::RL}, {0x20, AudioChannel::RR},
        {0x200, AudioChannel::SL}, {0x400, AudioChannel::SR},
    };
    std::vector<AudioChannel> map;
    for (const auto& o : kOrder)
        if ((mask & o.bit) && static_cast<int>(map.size()) < channels)
            map.push_back(o.ch);
    // A partial map would leave channels without a speaker, so none is given. With kAllSpeakers, 9
    // channels find only 8 speakers and the map comes back empty.
    if (static_cast<int>(map.size()) < channels)
        map.clear();
    return map;
}

TMCI_Out::TMCI_Out() = default;

// Close drains, so destruction can block until the queued sound has played or the stop flag is
// set.
TMCI_Out::~TMCI_Out() { Close(); }

// Sizes the staging buffer as one device block and opens a new output. On failure m_out is empty
// again, which the other methods take as "no device".
bool TMCI_Out::Open(int rate, int channels, uint32_t speakerFlags, int bufferCount,
                    int samplesPerBuffer, int bits, bool isFloat)
{
    Close();
    // A zero here would leave m_bufferBytes at 0, where the loop in Write could not advance, or
    // m_blockAlign at 0, by which WriteBuffer divides.
    if (channels <= 0 || bits <= 0 || bufferCount <= 0 || samplesPerBuffer <= 0 || rate <= 0)
        return false;
    AudioOutFormat format;
    format.rate = rate;
    format.channels = channels;
    format.bits = bits;
    format.isFloat = isFloat;
    format.map = SpeakerMap(speakerFlags, channels);
    // Bytes per frame across the channels: 16-bit stereo gives 16 / 8 * 2 = 4, so a block of 4608
    // frames takes 18432 bytes.
    m_blockAlign = bits / 8 * channels;
    m_bufferBytes = samplesPerBuffer * m_blockAlign;
    m_bufferCount = bufferCount;
    m_buffer.assign(static_cast<size_t>(m_bufferBytes), 0);
    m_fill = 0;
    m_writtenBytes = 0;
    m_out = CreateAudioOut();
    QString error, mapWarning;
    if (!m_out || !m_out->Open(format, bufferCount, samplesPerBuffer, &error, &mapWarning)) {
        LogEvent(EVT_ERROR, QStringLiteral("Audio output: %1").arg(error));
        m_out.reset();
        return false;
    }
    if (!mapWarning.isEmpty())
        LogEvent(EVT_WARNING, QStringLiteral("Audio output: %1").arg(mapWarning));
    return true;
}

// Hands the start of m_buffer to the device, converting bytes to whole frames. Callers must have
// checked m_out and set m_fill to 0 beforehand.
int TMCI_Out::WriteBuffer(int bytes)
{
    const int64_t frames = bytes / m_blockAlign;
    const int64_t r = m_out->Write(m_buffer.data(), frames, m_stop);
    if (r < 0)
        return static_cast<int>(r);
    return 0;
}

// Cuts input of any length into full blocks. A remainder stays in m_buffer until a later Write
// fills it or Flush sends it, so success means accepted, not yet handed to the device.
int TMCI_Out::Write(const void* data, int length)
{
    if (!m_out)
        return -EBADF;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const int n = std::min(length, m_bufferBytes - m_fill);
        std::memcpy(m_buffer.data() + m_fill, p, static_cast<size_t>(n));
        m_fill += n;
        m_writtenBytes += n;
        p += n;
        length -= n;
        if (m_fill == m_bufferBytes) {
            // Cleared before the write so that a failed block is not left staged and sent again by
            // a later Flush.
            m_fill = 0;
            const int r = WriteBuffer(m_bufferBytes);
            if (r < 0)
                return r;
        }
    }
    return 0;
}

// Call this before Close at a normal end: Close waits only for what the device already holds and
// discards a partly filled block.
void TMCI_Out::Flush()
{
    if (!m_out || m_fill == 0)
        return;
    const int bytes = m_fill;
    m_fill = 0;
    if (WriteBuffer(bytes) < 0)
        LogEvent(EVT_WARNING, QStringLiteral("Audio output: the last buffer could not be written"));
}

void TMCI_Out::Reset()
{
    if (!m_out)
        return;
    m_out->Drop();
    m_fill = 0;
    m_writtenBytes = 0;
}

// Touches only the device and leaves m_fill and m_writtenBytes alone, because those belong to the
// writing thread. Reset clears them too and is for that thread.
void TMCI_Out::Drop()
{
    if (m_out)
        m_out->Drop();
}

bool TMCI_Out::IsBusy() { return m_out && m_out->Delay() > 0; }

int64_t TMCI_Out::PlayedBytes()
{
    if (!m_out)
        return 0;
    // Accepted bytes less those still staged and those the device has yet to play. For 16-bit
    // stereo with 40000 written, 3136 staged and a delay of 4608 frames: 40000 - 3136 - 18432 =
    // 18432 bytes heard.
    return std::max<int64_t>(0, m_writtenBytes - m_fill - m_out->Delay() * m_blockAlign);
}

void TMCI_Out::Close()
{
    if (!m_out)
        return;
    if (m_out->IsOpen()) {
        // Drain gets the stop flag, so a stop requested during this wait ends it early.
        m_out->Drain(m_stop);
        m_out->Close();
    }
    m_out.reset();
    m_buffer.clear();
    m_fill = 0;
}

// ---- file playback --------------------------------------------------------------------

namespace {
// With kBufferCount this asks for 4 * 4608 = 18432 frames of queue, 384 ms at 48 kHz.
constexpr int kFileBufferFrames = 4608;
constexpr int kStreamBufferFrames = 4096;
constexpr int kBufferCount = 4;
}  // namespace

TPlayThread::TPlayThread(TAVAudioFile* owner) : m_owner(owner) {}

// The flag goes first so that a writer released by the drop finds it set and leaves its loop
// instead of queueing more.
TPlayThread::~TPlayThread()
{
    stop_requested = true;
    DropDevice();
    Join();
}

void TPlayThread::Start(std::function<void()> onEnd)
{
    m_thread = std::jthread([this, onEnd = std::move(onEnd)] {
        // An exception leaving a thread function ends the process, so it is logged here and the
        // end is still reported.
        try {
            Execute();
        } catch (const std::exception& e) {
            LogEvent(EVT_ERROR, QStringLiteral("Audio playback: %1").arg(QString::fromUtf8(e.what())));
        }
        if (onEnd)
            onEnd();
        {
            // Set after onEnd, so once WaitEnd succeeds the end notification has already been
            // made. It is not cleared again, hence one object per playback.
            std::lock_guard<std::mutex> lock(m_endMutex);
            m_ended = true;
        }
        m_endCv.notify_all();
    });
}

// Thread body: reads fixed blocks from the owner and writes them to a device living on this stack.
// A block shorter than asked for marks the end of the track.
void TPlayThread::Execute()
{
    TAVAudioFile& owner = *m_owner;
    TMCI_Out device;
    device.SetStopFlag(&stop_requested);
    if (!device.Open(owner.output_rate, owner.output_channels, kAllSpeakers, kBufferCount,
                     kFileBufferFrames, 16))
        return;
    {
        // Publishes the local device to DropDevice. The mutex keeps it alive for the length of a
        // drop from another thread.
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        m_device = &device;
    }
    // Block size in bytes at 2 bytes a sample: stereo gives 2 * 4608 * 2 = 18432. Starting last at
    // this value lets the loop run its first pass.
    const int full = owner.output_channels * kFileBufferFrames * 2;
    std::vector<uint8_t> buffer(static_cast<size_t>(full));
    int last = full;
    bool failed = false;
    for (;;) {
        if (stop_requested || last < full)
            break;
        {
            // StopPlay sets the flag under this same lock, so it waits for a read in progress and
            // cannot fall in the middle of one.
            std::lock_guard<std::mutex> lock(owner.m_playLock);
            try {
                last = owner.ReadSamples(buffer.data(), full);
            } catch (const Error& e) {
                LogEvent(EVT_ERROR, e.message());
                // A read error counts as a short block: the loop ends and what was queued before
                // it still plays out.
                last = 0;
            }
        }
        if (last > 0) {
            const int r = device.Write(buffer.data(), last);
            if (r < 0) {
                LogEvent(EVT_ERROR, QStringLiteral("Audio output failed (%1)").arg(r));
                failed = true;
                break;
            }
        }
        // The lock is taken after the write, not around it, so a write blocked on a full device
        // does not hold up StopPlay.
        std::lock_guard<std::mutex> lock(owner.m_playLock);
        if (stop_requested)
            device.Reset();
    }
    // A stop has dropped the sound already (above); a broken device takes nothing more.
    if (failed)
        device.Reset();
    else if (!stop_requested)
        device.Flush();
    {
        // Withdrawn before the device is closed and destroyed, so DropDevice cannot reach a dead
        // object. From here on a stop shortens the drain in Close through the flag alone.
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        m_device = nullptr;
    }
    device.Close();
}

void TPlayThread::DropDevice()
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    if (m_device)
        m_device->Drop();
}

// A negative timeout is treated as 0, which just tests whether the thread has ended.
bool TPlayThread::WaitEnd(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_endMutex);
    return m_endCv.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                            [this] { return m_ended; });
}

bool TPlayThread::Ended()
{
    std::lock_guard<std::mutex> lock(m_endMutex);
    return m_ended;
}

void TPlayThread::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

// Starts a new playback of the given track; false if one is running or the track cannot be
// selected.
bool TAVAudioFile::Play(int trackIndex)
{
    if (m_playing)
        return false;
    // A timed-out WaitForPlayEnd clears m_playing but leaves its thread behind. That thread must
    // be gone before SelectTrack changes what it reads from.
    StopAndJoin();
    if (!SelectTrack(trackIndex))
        return false;
    m_thread = std::make_unique<TPlayThread>(this);
    m_stoppedByUser = false;
    m_playing = true;
    m_terminationPending = true;
    // Numbers this playback. A notification still queued from an earlier one carries the old
    // number and is ignored.
    const uint64_t generation = ++m_generation;
    if (OnPlayStart)
        OnPlayStart(this);
    std::weak_ptr<TAVAudioFile*> alive = m_alive;
    std::shared_ptr<MainThreadDispatcher> dispatcher = GetMainThreadDispatcher();
    m_thread->Start([alive, generation, dispatcher] {
        dispatcher->Post([alive, generation] {
            if (auto file = alive.lock())
                if ((*file)->m_generation == generation)
                    (*file)->PlayThreadTerminated();
        });
    });
    return true;
}

// Only asks for the stop and returns at once. m_playing stays true until PlayThreadTerminated has
// run, and m_stoppedByUser keeps that call from reporting OnEndReached.
bool TAVAudioFile::StopPlay()
{
    if (!m_playing || !m_thread)
        return false;
    m_stoppedByUser = true;
    std::lock_guard<std::mutex> lock(m_playLock);
    m_thread->stop_requested = true;
    return true;
}

bool TAVAudioFile::WaitForPlayEnd(int timeoutMs)
{
    if (!m_playing || !m_thread)
        return true;
    if (m_thread->WaitEnd(timeoutMs)) {
        // Finishes here instead of waiting for the posted call, which later finds
        // m_terminationPending false and returns.
        PlayThreadTerminated();
        return true;
    }
    // Never terminated from outside: the thread is told to stop, its sound
    // is dropped, and it ends by itself; Play, Open or the destructor join it.
    m_thread->stop_requested = true;
    m_thread->DropDevice();
    m_playing = false;
    // Silences the notification the thread will still post, so a timed-out wait brings no
    // OnPlayEnd.
    m_terminationPending = false;
    return false;
}

// Completes a playback once, whichever comes first: the posted notification or WaitForPlayEnd. The
// thread is joined before EndDecoding because it reads through the decoder.
void TAVAudioFile::PlayThreadTerminated()
{
    if (!m_terminationPending)
        return;
    m_terminationPending = false;
    m_playing = false;
    const bool reached = !m_stoppedByUser;
    if (m_thread) {
        m_thread->Join();
        m_thread.reset();
    }
    EndDecoding();
    if (reached && OnEndReached) {
        std::weak_ptr<TAVAudioFile*> alive = m_alive;
        const uint64_t generation = m_generation;
        // Posted rather than called, so OnPlayEnd below is not preceded by a handler that may
        // start something new. If the file is destroyed or played again meanwhile, the weak
        // pointer or the generation drops the report.
        GetMainThreadDispatcher()->Post([alive, generation] {
            if (auto file = alive.lock())
                if ((*file)->m_generation == generation && (*file)->OnEndReached)
                    (*file)->OnEndReached(*file);
        });
    }
    if (OnPlayEnd)
        OnPlayEnd(this);
}

// Joins only a thread whose body is done, so the caller does not wait for sound to finish.
void TAVAudioFile::JoinFinishedThread()
{
    if (m_thread && m_thread->Ended()) {
        m_thread->Join();
        m_thread.reset();
    }
}

// Ends playback synchronously and without OnPlayEnd or OnEndReached: clearing m_terminationPending
// makes the queued notification a no-op.
void TAVAudioFile::StopAndJoin()
{
    if (!m_thread)
        return;
    m_thread->stop_requested = true;
    m_thread->DropDevice();
    m_thread->Join();
    m_thread.reset();
    m_playing = false;
    m_terminationPending = false;
    EndDecoding();
}

// ---- stream playback ------------------------------------------------------------------

void Taudio_play_thread::Start(std::function<void()> onEnd)
{
    m_thread = std::jthread([this, onEnd = std::move(onEnd)] {
        try {
            m_player->PlayLoop();
        } catch (const std::exception& e) {
            LogEvent(EVT_ERROR, QStringLiteral("Audio playback: %1").arg(QString::fromUtf8(e.what())));
        }
        if (onEnd)
            onEnd();
    });
}

void Taudio_play_thread::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

// A file that cannot be analysed is only logged; the object is still constructed, so callers
// should ask CanDecode before playing.
TAVAudioStreamPlayer::TAVAudioStreamPlayer(const QString& fileName, int streamIndex)
    : m_input(std::make_unique<TAv_input_file>()),
      m_streamIndex(streamIndex),
      m_alive(std::make_shared<TAVAudioStreamPlayer*>(this))
{
    TFileCluster cluster;
    cluster.LoadFromFileName(fileName);
    m_input->SetFile_Cluster(cluster);
    if (!m_input->Analyze())
        LogEvent(EVT_ERROR, QStringLiteral("Audio preview: cannot open \"%1\"").arg(fileName));
}

// The thread uses the input, the converter and the device, so it is joined before they are
// released. Resetting m_alive then voids a PlayEnded still in the queue, and OnEnd is not called.
TAVAudioStreamPlayer::~TAVAudioStreamPlayer()
{
    m_stop = true;
    if (m_thread)
        m_thread->Join();
    m_thread.reset();
    m_alive.reset();
    swr_free(&m_packer);
    m_input->Close();
}

bool TAVAudioStreamPlayer::CanDecode() const
{
    // The analysed stream list outlives the open input.
    if (m_streamIndex < 0 || m_streamIndex >= m_input->streams().Count())
        return false;
    const TAV_Input_Stream* s = m_input->GetStreamItem(m_streamIndex);
    return s && static_cast<bool>(FindDecoder(static_cast<CodecID>(s->st_codec_id)));
}

void TAVAudioStreamPlayer::Play()
{
    // The thread object lives until PlayEnded runs on the dispatcher, so a Play between the
    // thread's end and that call does nothing.
    if (m_thread)
        return;
    m_thread = std::make_unique<Taudio_play_thread>(this);
    m_playing = true;
    // Cleared before OnStart, so a Stop made from that handler still takes effect.
    m_stop = false;
    if (OnStart)
        OnStart(this);
    std::weak_ptr<TAVAudioStreamPlayer*> alive = m_alive;
    std::shared_ptr<MainThreadDispatcher> dispatcher = GetMainThreadDispatcher();
    m_thread->Start([alive, dispatcher] {
        dispatcher->Post([alive] {
            if (auto player = alive.lock())
                (*player)->PlayEnded();
        });
    });
}

void TAVAudioStreamPlayer::PlayEnded()
{
    m_playing = false;
    if (m_thread) {
        m_thread->Join();
        // Released before OnEnd so that the handler can call Play again.
        m_thread.reset();
    }
    if (OnEnd)
        OnEnd(this);
}

// Interleaves one decoded frame and writes it to the device, creating device and converter on the
// first usable frame. True means carry on, including for skipped frames; false ends PlayLoop.
bool TAVAudioStreamPlayer::PlayFrame(AVFrame* frame)
{
    const int channels = frame->ch_layout.nb_channels;
    if (channels <= 0 || frame->nb_samples <= 0)
        return true;
    // Planar formats map to their interleaved twin, for example AV_SAMPLE_FMT_FLTP to
    // AV_SAMPLE_FMT_FLT, which opens the device as 32-bit float.
    const AVSampleFormat packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame->format));
    if (!m_device) {
        // The device takes the first frame's format, packed; float stays float.
        int bits = 0;
        bool isFloat = false;
        switch (packed) {
        case AV_SAMPLE_FMT_U8: bits = 8; break;
        case AV_SAMPLE_FMT_S16: bits = 16; break;
        case AV_SAMPLE_FMT_S32: bits = 32; break;
        case AV_SAMPLE_FMT_FLT: bits = 32; isFloat = true; break;
        case AV_SAMPLE_FMT_DBL: bits = 64; isFloat = true; break;
        default: break;
        }
        if (bits == 0) {
            LogEvent(EVT_ERROR, QStringLiteral("Audio preview: unsupported sample format"));
            return false;
        }
        m_device = std::make_unique<TMCI_Out>();
        m_device->SetStopFlag(&m_stop);
        if (!m_device->Open(frame->sample_rate > 0 ? frame->sample_rate : 48000, channels,
                            kAllSpeakers, kBufferCount, kStreamBufferFrames, bits, isFloat))
            return false;
        // Rate and layout are the same on both sides, so the converter only interleaves planar
        // samples and neither resamples nor mixes.
        if (swr_alloc_set_opts2(&m_packer, &frame->ch_layout, packed, frame->sample_rate,
                                &frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                                frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(m_packer) < 0) {
            LogEvent(EVT_ERROR, QStringLiteral("Audio preview: cannot convert the samples"));
            return false;
        }
        m_deviceChannels = channels;
    }
    // Frames of another layout than the device's are skipped rather than misread.
    if (channels != m_deviceChannels)
        return true;
    // For example, 1024 samples of stereo float need 4 * 2 * 1024 = 8192 bytes.
    const int bytes = av_get_bytes_per_sample(packed) * channels * frame->nb_samples;
    m_packed.resize(static_cast<size_t>(bytes));
    uint8_t* out[1] = {m_packed.data()};
    // Input comes from extended_data because the frame's data array has room for only 8 planes,
    // and planar audio uses one per channel.
    const int n = swr_convert(m_packer, out, frame->nb_samples,
                              const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (n <= 0)
        return true;
    const int r = m_device->Write(m_packed.data(), n * av_get_bytes_per_sample(packed) * channels);
    if (r < 0) {
        LogEvent(EVT_ERROR, QStringLiteral("Audio output failed (%1)").arg(r));
        return false;
    }
    return true;
}

// Reads packets, decodes those of the chosen stream and plays the frames until end of file, a stop
// or a failed write. Device, converter and input are released at the end, so each run builds them
// anew.
void TAVAudioStreamPlayer::PlayLoop()
{
    // A second playback reopens what the first one closed.
    if (!m_input->FormatContext() && !m_input->Open(false))
        return;
    if (m_streamIndex < 0 || m_streamIndex >= m_input->StreamCount() ||
        !m_input->OpenDecoders()) {
        m_input->Close();
        return;
    }
    TAV_Input_Stream* stream = m_input->GetStreamItem(m_streamIndex);
    IDecoder* decoder = stream ? stream->Decoder() : nullptr;
    if (!decoder) {
        LogEvent(EVT_ERROR, QStringLiteral("Audio preview: no decoder for stream %1").arg(m_streamIndex));
        m_input->Close();
        return;
    }
    AvPacketPtr packet = MakeAvPacket();
    AvFramePtr frame = MakeAvFrame();
    bool ok = true;
    // Takes every frame the decoder has ready. A nonzero result, such as needing more input or end
    // of stream, ends the loop without clearing ok.
    auto drainFrames = [&] {
        while (ok && decoder->ReceiveFrame(frame.get()) == 0) {
            ok = PlayFrame(frame.get());
            av_frame_unref(frame.get());
        }
    };
    bool stoppedAfterRead = false;
    while (ok) {
        if (m_stop) {
            stoppedAfterRead = true;
            break;
        }
        bool got = false;
        try {
            got = m_input->ReadPacket(packet.get());
        } catch (const Error& e) {
            LogEvent(EVT_ERROR, e.message());
        }
        if (!got) {
            // A null packet switches the decoder to draining, which releases the frames it still
            // holds. A read error lands here as well and is treated as end of file.
            decoder->SendPacket(nullptr);
            drainFrames();
            break;
        }
        if (packet->stream_index == m_streamIndex) {
            // EAGAIN means the packet was not taken because output is waiting. drainFrames makes
            // room and the second attempt sends the same packet again.
            for (int attempt = 0; attempt < 2 && ok; ++attempt) {
                const int s = decoder->SendPacket(packet.get());
                drainFrames();
                if (s != AVERROR(EAGAIN))
                    break;
            }
        }
        av_packet_unref(packet.get());
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stop && m_device)
            m_device->Reset();
    }
    if (m_device) {
        // After a stop or a failure the queue is discarded, so Close has nothing left to wait for.
        // At a normal end Flush sends the last partial block and Close lets it play out.
        if (stoppedAfterRead || m_stop || !ok)
            m_device->Reset();
        else
            m_device->Flush();
        m_device->Close();
        m_device.reset();
    }
    swr_free(&m_packer);
    m_input->Close();
}

}  // namespace kf
