// The video encoder and the multiplexer on a thread of their own, so that
// reading, decoding and the picture chain (the transcoding worker) overlap
// with MPEG-2 encoding. The worker hands over processed pictures and the
// packets of the other streams through one bounded queue; this thread
// encodes and writes them in that order, so the multiplexer sees the packets
// exactly as a single loop would write them. Its log lines are passed back
// to the worker, which logs them at its next hand-over.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/mux/U_PacketInterleaver.h"
#include "foundation/log.h"

struct AVFrame;
struct AVPacket;

namespace kf {

class AvConverter;
struct TTitleOutputStream;
struct TAvPicture;

class TVideoEncoderThread {
public:
    explicit TVideoEncoderThread(AvConverter& driver);
    // Stops without flushing (what is queued is dropped) and joins.
    ~TVideoEncoderThread();
    TVideoEncoderThread(const TVideoEncoderThread&) = delete;
    TVideoEncoderThread& operator=(const TVideoEncoderThread&) = delete;

    static bool OnEncoderThread();

    // --- worker side. Each rethrows a failure of the thread first. ---------
    // Queues copies of a processed picture for out, to be shown from display
    // number first on; snapTime: the output time of its first copy (µs).
    void PushPicture(TTitleOutputStream& out, const TAvPicture& picture, int width, int height,
                     int64_t copies, int64_t first, int64_t snapTime, bool interlaced,
                     bool topFieldFirst);
    // Queues an encoded packet of another stream (the data is referenced or copied).
    void PushPacket(const AVPacket& packet, const TMuxPacketInfo& info);
    // Drains out's encoder (sequence end code included) and waits for it.
    void Flush(TTitleOutputStream& out);
    // Waits until everything queued is written, then ends the thread.
    void Finish();
    // Logs what the thread left for the worker.
    void EmitLogs();

    // --- encoder side --------------------------------------------------------
    void DeferLog(TSeverity severity, const QString& text);
    // The end of the last sub-picture written so far (90 kHz ticks).
    int64_t SubpictureEnd() const { return m_subpictureEnd; }
    int32_t ChapterNumber() const { return m_chapter.load(); }
    void SetChapterNumber(int32_t n) { m_chapter = n; }
    // Written video bytes and ticks so far, for the worker's status line.
    std::atomic<int64_t> video_bytes{0};
    std::atomic<int64_t> video_ticks{0};

private:
    struct Item {
        enum Kind { Picture, Packet, FlushVideo, Stop } kind = Picture;
        TTitleOutputStream* out = nullptr;
        AVFrame* picture = nullptr;  // from the pool
        int64_t copies = 0, first = 0, snapTime = 0;
        AVPacket* packet = nullptr;
        TMuxPacketInfo info;
    };

    void Push(Item item, bool isPicture);
    void Run();
    void Handle(Item& item);
    void Release(Item& item);
    void RethrowFailure();
    void WaitIdle();

    AvConverter& m_driver;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_queue;
    int m_queuedPictures = 0;
    bool m_busy = false;  // an item is being handled
    std::exception_ptr m_failure;
    std::atomic<bool> m_failed{false};  // read by the worker without the lock
    std::vector<AVFrame*> m_pool;  // free pictures
    std::vector<AVFrame*> m_all;   // every picture of the pool
    int64_t m_subpictureEnd = 0;
    std::atomic<int32_t> m_chapter{1};
    std::mutex m_logMutex;
    std::vector<std::pair<TSeverity, QString>> m_logs;

    static constexpr int kMaxQueuedPictures = 6;
    // Queued pictures, those the encoder holds for its B pictures, and one
    // being filled: a picture is then rarely still held when it comes round.
    static constexpr int kPoolSize = kMaxQueuedPictures + 4;
};

}  // namespace kf
