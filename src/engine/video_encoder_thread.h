// The video encoder and the multiplexer of one title. With more than one
// codec thread they run on a thread of their own, so that reading, decoding
// and the picture chain (the worker) overlap with MPEG-2 encoding: the
// worker hands over processed pictures and the packets of the other streams
// through one bounded queue, and this thread encodes and writes them in that
// order, so the multiplexer sees the packets exactly as a single loop would
// write them. With one codec thread every call is carried out at once on the
// worker, with the same code.
//
// When encoding is apart, the picture chain (cropping, scaling, padding)
// runs apart too, on threads of its own between the worker and this
// thread: the worker hands over decoded pictures and the other streams'
// packets in its order, the chain threads process the pictures (and feed
// the preview with them) and pass everything on in the same order. The
// worker is then left with reading and decoding, which overlap with the
// chain instead of waiting for it. Each chain thread takes the next picture
// with the packets queued before it, runs the picture through a chain of
// its own (built from the stream's plan) while the others run theirs, then
// waits for what was taken before to be passed on before it passes its
// own. A chain whose filters carry what they saw from picture to picture
// is run in turn, by the stream's own chain.
//
// With more than one encoder the pictures go to a pool of encoders
// (TVideoRunPool) that code runs of whole groups side by side; this thread
// then takes the coded pictures in coding order, as late as one encoder
// would have given them, so the multiplexer sees the same order of
// packets. Everything after the encoder (time stamps, pulldown flags,
// chapters, the multiplexer) is the same code for both.
//
// Thread ownership:
// - Worker side (the public calls); with the chain apart, the chain thread
//   whose turn it is for what the pictures and packets handed over lead to:
//   m_pool growth (m_all), m_inlineFrame, m_pictureBuffers' use and the
//   feeding side of m_runs (MakeRunPicture: any thread). The pictures' input
//   streams' own chains: the chain threads while pictures are handed over
//   (in turn), the worker after WaitForChain. Each chain thread owns the
//   chains it built.
// - Encoder side (the thread, or the worker when inline): m_coding,
//   m_fieldsSinceGop, m_packet, m_subpicturesShown, m_chapterMoves, m_handing, m_joined, m_buffer, the
//   taking side of m_runs, the video streams' coding
//   fields (see TTitleOutputStream), the titleset's chapters and video
//   snapshot writers, and every call into the multiplexer.
// - Under m_mutex: m_queue, m_queuedPictures, m_busy, m_failure, m_pool,
//   m_chainQueue, m_chainPictures, m_chainBytes, m_chainBusy, m_chainTaken,
//   m_chainTurn.
// - Worker only: m_failureThrown. A failure of the chain or encoder thread
//   is kept in m_failure (the first one, never replaced) and thrown on the
//   worker alone, once, so that its text reaches the log; the chain thread
//   only stops on it.
// - Under m_logMutex: m_logs.
// - Atomic: m_failed, m_chapter, m_videoBytes, m_videoTicks.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/chapter_pictures.h"
#include "engine/mux/U_PacketInterleaver.h"
#include "foundation/log.h"

struct AVBufferPool;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kf {

struct TTitleContext;
struct TTitleOutputStream;
struct TAvPicture;
class TAV_Input_Stream;
class TPictureChain;
class Tchapter;

// What the worker learns from handing over one picture, for its status line.
struct TEncodeReport {
    int64_t last_duration = 0;  // of the last coded picture written (ticks); 0: none
    bool last_key = false;      // that picture starts a group
    int64_t written = 0;        // pictures written so far
    int64_t bytes = 0;          // video bytes written so far
    int64_t ticks = 0;          // video duration written so far (90 kHz)
};

class TVideoRunPool;

// The most encoders a title's video gets: beyond it, runs in flight cost
// memory and joins for no time gained.
constexpr int kMaxVideoEncoders = 16;
// Automatic: a pool only from this many processors up (the pool's warm-ups
// cost a share of the encoding, which fewer processors do not win back).
constexpr int kPoolFromProcessors = 4;
// How many threads each decoder of a title gets: the codec threads from
// kPoolFromProcessors up; below, one, since frame threads cost the decoder
// a third more processor time (H.264), which the chain and the encoder
// would use on the few processors there are. Each frame thread holds a
// picture of its own: pictures of pictureBytes take as many threads as
// kDecoderPictureBytes holds (at least one), so that memory stays of one
// order whatever the pictures' size.
int DecoderThreadCount(int codecThreads, size_t pictureBytes = 0);
constexpr size_t kDecoderPictureBytes = size_t(256) << 20;
// The most chain threads a title's video gets.
constexpr int kMaxChainThreads = 8;
// How many threads run the picture chain beside the encoders: the setting
// (1..kMaxChainThreads), or for 0 (automatic) one for a single encoder
// (whose resize step may take slice threads instead) and else one for each
// four processors the process may use.
int ChainThreadCount(int setting, int encoders);
// How many encoders a title's video gets: the setting (1..kMaxVideoEncoders),
// or for 0 (automatic) one per codec thread while the process may run on as
// many processors, if that makes kPoolFromProcessors; else one.
int VideoEncoderCount(int setting, int codecThreads);

// Groups of pictures in one run of the encoder pool (about two seconds), at the least.
constexpr int kGroupsPerRun = 4;
// Groups of pictures the runs of all encoders hold together: the runs are
// as long as that allows, up to twice kGroupsPerRun. Each run codes a group
// and a half twice (its warm-up), so fewer encoders, on fewer processors,
// take longer runs and waste less; the pictures the runs in flight hold
// stay about the same whatever the count.
constexpr int kPoolGroups = 32;
// Automatic: the groups of a run for a pool of encoders.
int RunGroupCount(int encoders);
// The decoder buffer a run's encoder assumes when its warm-up starts (a
// share of the buffer size): low, so that the level its model reaches by
// the run's first picture stays below what the run before leaves as a rule
// (the engine log reports the lowest margin at the joins).
constexpr double kRunStartBufferShare = 0.1;
// Pictures of the run before a run's encoder codes first (with B pictures).
constexpr int kRunWarmupPictures = 5;

class TVideoEncoderThread {
public:
    // threaded: encode on a thread of its own; otherwise on the caller's.
    // encoders: above 1, a pool of that many encoders codes the video (only
    // when threaded and the title has one video stream). chainApart: when
    // threaded, the picture chain runs on threads of its own (PushDecoded).
    // chainThreads: with the chain apart, the threads that run it (at least one).
    TVideoEncoderThread(TTitleContext& title, bool threaded, int encoders = 1,
                        bool chainApart = false, int chainThreads = 1);
    // Stops without flushing (what is queued is dropped) and joins.
    ~TVideoEncoderThread();
    TVideoEncoderThread(const TVideoEncoderThread&) = delete;
    TVideoEncoderThread& operator=(const TVideoEncoderThread&) = delete;

    bool Threaded() const { return m_threaded; }
    // Decoded pictures go through their chain on the chain thread (PushDecoded).
    bool ChainApart() const { return m_chainApart; }
    // Encoders coding the video side by side (1: one encoder).
    int Encoders() const { return m_runs ? m_encoders : 1; }
    // Threads running the picture chain apart (0: it runs on the worker).
    int ChainThreads() const { return int(m_chainThreads.size()); }

    // --- worker side. Each rethrows a failure of the thread first. ---------
    // Copies of a processed picture for out, shown from display number first
    // on; snapTime: the output time of its first copy (µs).
    TEncodeReport PushPicture(TTitleOutputStream& out, const TAvPicture& picture, int64_t copies,
                              int64_t first, int64_t snapTime, bool interlaced,
                              bool topFieldFirst);
    // With the chain apart: a decoded picture (referenced, or copied when it
    // is not reference counted) for in's chain, then as PushPicture.
    TEncodeReport PushDecoded(TTitleOutputStream& out, TAV_Input_Stream& in, const AVFrame& frame,
                              int64_t copies, int64_t first, int64_t snapTime);
    // With the chain apart: waits until every picture handed over has been
    // through its chain, so that the worker may set a chain up again.
    void WaitForChain();
    // An encoded packet of another stream (the data is referenced or copied).
    void PushPacket(const AVPacket& packet, const TMuxPacketInfo& info);
    // A sub-picture will be shown from start to end (90 kHz) though its unit
    // is written later: told in the packets' order, so the chapters wait for
    // it as they would for its unit. Nothing reaches the multiplexer.
    void PushShown(int64_t start, int64_t end);
    // Drains out's encoder (sequence end code included) and waits for it.
    void Flush(TTitleOutputStream& out);
    // Waits until everything queued is written, then ends the thread.
    void Finish();
    // Logs what the encoder side left for the worker.
    void EmitLogs();
    // The chapter the encoder side has reached (1-based); any thread.
    int32_t ChapterNumber() const { return m_chapter.load(); }

private:
    struct Item {
        enum Kind { Picture, Packet, FlushVideo, Stop } kind = Picture;
        TTitleOutputStream* out = nullptr;
        // From the pool, or the worker's picture inline; with the encoder
        // pool a reference kept for the snapshot writers, else none.
        AVFrame* picture = nullptr;
        int64_t copies = 0, first = 0, snapTime = 0;
        AVPacket* packet = nullptr;
        TMuxPacketInfo info;
    };
    // Per video stream, what the coding of its groups carries from picture to picture.
    struct Coding {
        int64_t gop_first_coded = 0;  // coded number of the current GOP's first picture
        int temporal_reference = 0;
        int64_t gop_start_fields = 0;  // pulldown: fields coded before the current GOP
        int64_t anchor_pts = -1;       // pulldown: display time of the last I or P picture
    };
    struct Written {
        int64_t duration = 0;
        bool key = false;
    };
    // The decoder buffer (variable-rate model: filled at the maximum rate
    // until full) followed over the coded pictures, to report the level
    // each run of the pool starts at against what its encoder assumed.
    struct BufferTrace {
        double level = -1;  // bits before the last picture was removed; < 0: none yet
        int64_t dts = 0;
        int64_t bits = 0;
        double lowest_join = 0;    // lowest level at the start of a run
        double lowest_margin = 0;  // lowest level over what the run's encoder assumed
        int64_t joins = 0;
        int64_t joins_below = 0;  // joins below the run's assumed level
    };

    // What the worker hands the chain thread, in its order.
    struct ChainItem {
        enum Kind { Picture, Packet, FlushVideo, Stop } kind = Picture;
        TTitleOutputStream* out = nullptr;
        TAV_Input_Stream* in = nullptr;
        AVFrame* frame = nullptr;  // the decoded picture
        size_t bytes = 0;          // its planes' size
        int64_t copies = 0, first = 0, snapTime = 0;
        AVPacket* packet = nullptr;
        TMuxPacketInfo info;
    };

    // Ends the chain thread and this thread (what is queued is dropped).
    void StopThreads();

    // --- worker side ---------------------------------------------------------
    void Push(Item item, bool isPicture);
    void PushChain(ChainItem item);
    // The threaded hand-over of a processed picture (the worker's, or the chain thread's).
    void HandOverPicture(TTitleOutputStream& out, const TAvPicture& picture, int64_t copies,
                         int64_t first, int64_t snapTime, bool interlaced, bool topFieldFirst);
    TEncodeReport FedReport(const TTitleOutputStream& out, int64_t copies, int64_t first) const;
    void FlushApart(TTitleOutputStream& out);

    // --- chain threads -------------------------------------------------------
    // A chain a chain thread built from a stream's plan, for the setup it was built from.
    struct ChainCopy {
        uint64_t generation = 0;
        std::unique_ptr<TPictureChain> chain;
    };
    void ChainRun();
    // The thread's own chain for in's present setup (built when first needed).
    static TPictureChain& ChainFor(std::vector<ChainCopy>& copies, const TAV_Input_Stream& in);
    // Passes item on, in its turn; processed: its picture, when the thread's
    // own chain ran it; ready: that picture already copied for the encoder pool.
    void HandleChain(ChainItem& item, const TAvPicture* processed, const AVFrame* ready);
    static void ReleaseChain(ChainItem& item);
    // Worker: throws the helper threads' failure (its first call after it)
    // or, after that, that the encoder has stopped.
    void RethrowFailure();
    // The hand-over of pictures, on the worker or the chain thread: the
    // worker rethrows; the chain thread ends its item and leaves the failure
    // in place.
    void StopIfFailed();
    // In a catch block of the chain or encoder thread: keeps the exception
    // unless an earlier one is kept, and stops the threads' work.
    void KeepFirstFailure();
    void WaitIdle();
    AVFrame* TakePoolPicture(int width, int height);
    // With the encoder pool: feeds the copies of a picture to the pool.
    void FeedRuns(TTitleOutputStream& out, const TAvPicture& picture, int64_t copies,
                  int64_t first, int64_t snapTime, bool interlaced, bool topFieldFirst);
    // With the encoder pool: a picture of the pool's buffers for out's
    // frame, its planes not yet written (any thread: the buffers' pool is
    // thread-safe); the caller frees it.
    AVFrame* NewRunPicture(const TTitleOutputStream& out);
    // frame (from NewRunPicture) made to hold picture, which the chain may
    // have written into it already, with its field order.
    static void FillRunPicture(AVFrame& frame, const TAvPicture& picture, bool interlaced,
                               bool topFieldFirst);
    // NewRunPicture holding picture.
    AVFrame* MakeRunPicture(const TTitleOutputStream& out, const TAvPicture& picture,
                            bool interlaced, bool topFieldFirst);
    // With the encoder pool: feeds the copies of a picture made by MakeRunPicture.
    void FeedRunPicture(TTitleOutputStream& out, const AVFrame& frame, int64_t copies,
                        int64_t first, int64_t snapTime);
    int RunStartOccupancy() const;

    // --- encoder side --------------------------------------------------------
    void Run();
    void Handle(Item& item);
    void Release(Item& item);
    Written EncodePictureCopies(TTitleOutputStream& out, AVFrame* e, int64_t copies,
                                int64_t first, int64_t snapTime);
    void ReceiveVideoPackets(TTitleOutputStream& out, Written& last);
    // With the encoder pool: the copies of a picture handed over, and the
    // coded pictures one encoder would have given by then written.
    void JoinPictureCopies(TTitleOutputStream& out, AVFrame* snap, int64_t copies, int64_t first,
                           int64_t snapTime);
    // With the encoder pool: the next coded picture written; false when none is left.
    bool WriteNextRunPacket(TTitleOutputStream& out, Written& last);
    // runStart: p starts a run after the first, whose encoder assumed the
    // buffer held assumed bits before it.
    void WriteCodedPicture(TTitleOutputStream& out, AVPacket& p, Written& last, bool runStart,
                           double assumed);
    // Follows the decoder buffer over a coded picture of bits bits decoded at dts.
    void TraceBuffer(int64_t bits, int64_t dts, bool runStart, double assumed);
    void LogBufferTrace();
    // Stamps one coded picture, places chapters and writes it; answers its duration (ticks).
    int64_t WriteVideoPacket(TTitleOutputStream& out, AVPacket& packet);
    void FlushVideo(TTitleOutputStream& out);
    // The side that types the pictures learns of a sub-picture, in the
    // order of the title's packets.
    void NoteShown(const AVPacket& packet, const TMuxPacketInfo& info);
    // Takes the chapter pictures' moves made before picture number typed
    // was typed: the chapters' menu pictures follow.
    void FollowChapterMoves(int64_t typed);
    // A chapter that starts past a shown sub-picture is a warning.
    void WarnIfMoved(const Tchapter& chapter, int64_t startUs);
    // The chapters after the current one due at startUs, or asked for
    // (asked: their times) on the picture it starts on, start with it: they
    // are merged into it.
    void MergeChaptersDueAt(int64_t startUs, const std::vector<int64_t>& asked);
    // The chapters the title's end left out are named.
    void LogChaptersLeftOut();
    void HandOver(const AVPacket& packet, const TMuxPacketInfo& info);
    // A log line: handed to the worker when threaded, logged at once otherwise.
    void Log(TSeverity severity, const QString& text);

    TTitleContext& m_title;
    const bool m_threaded;
    const bool m_chainApart;
    std::vector<std::thread> m_chainThreads;
    int m_encoders = 1;
    std::thread m_thread;
    std::unique_ptr<TVideoRunPool> m_runs;  // the encoder pool; null: one encoder
    int64_t m_joined = 0;                   // coded pictures taken from the pool
    int m_delay = 0;  // pictures one encoder takes in before it gives the first out
    BufferTrace m_buffer;
    bool m_keepSnapshots = false;  // markers carry their picture for the snapshot writers
    int64_t m_runPictures = 0;
    AVBufferPool* m_pictureBuffers = nullptr;  // worker side (FeedRuns); the pool is thread-safe
    int m_pictureBytes = 0;
    static constexpr int kPictureAlign = 64;
    int m_heldLimit = 0;           // pictures the pool may hold (and so may the markers)

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_queue;
    int m_queuedPictures = 0;
    bool m_busy = false;  // an item is being handled
    std::exception_ptr m_failure;  // the first failure of the chain or encoder thread
    bool m_failureThrown = false;   // worker: m_failure was thrown
    std::vector<AVFrame*> m_pool;  // free pictures
    std::deque<ChainItem> m_chainQueue;
    int m_chainPictures = 0;  // decoded pictures in m_chainQueue or being processed
    size_t m_chainBytes = 0;  // their planes' size
    int m_chainPictureLimit = 0;
    int m_chainBusy = 0;        // chain threads handling an item
    int64_t m_chainTaken = 0;   // items taken from m_chainQueue so far
    int64_t m_chainTurn = 0;    // the item to be passed on next, by the order taken
    std::condition_variable m_chainTurnChanged;

    std::atomic<bool> m_failed{false};  // read by the worker without the lock
    std::atomic<int32_t> m_chapter{1};
    std::atomic<int64_t> m_videoBytes{0};
    std::atomic<int64_t> m_videoTicks{0};

    std::vector<AVFrame*> m_all;      // every picture of the pool
    AVFrame* m_inlineFrame = nullptr;  // wraps the worker's picture when inline

    std::vector<Coding> m_coding;
    int64_t m_fieldsSinceGop = 2;
    AVPacket* m_packet = nullptr;
    // The sub-pictures written (start, end; 90 kHz) that pictures still to
    // come may be shown under: a chapter never starts under one. Those over
    // before the last decoding time written are of no more use.
    std::vector<std::pair<int64_t, int64_t>> m_subpicturesShown;
    bool ShownUnderSubpicture(int64_t pts, int64_t dts);
    // The pictures that open the chapters' groups; asked in picture order by
    // whichever side hands pictures to the encoders.
    TChapterPictures m_chapterPictures;
    // Cells start on closed groups: the encoder is asked for the chapters' pictures.
    bool m_closedCells = false;
    // No chapter starts from here on (µs): it would be a picture or two.
    int64_t m_chaptersBefore = INT64_MAX;
    // The chapters' moves so far, by the time each was asked at (encoder side).
    std::map<int64_t, TChapterMove> m_chapterMoves;
    // The picture number the encoder side hands over or last handed over
    // (all pictures before it were typed, whichever side types them).
    int64_t m_handing = 0;

    std::mutex m_logMutex;
    std::vector<std::pair<TSeverity, QString>> m_logs;

    static constexpr int kMaxQueuedPictures = 6;
    // Decoded pictures waiting for the chain threads, besides one a thread:
    // a few, to even out the decoder's and the chain's pace.
    static constexpr int kMaxChainPictures = 4;
    // ... and no more than this many bytes of them, however large each is
    // (one is always let through): an 8K picture of 4:4:4 at 12 bits is 200 MB.
    static constexpr size_t kMaxChainBytes = size_t(128) << 20;
    // Queued pictures, those the encoder holds for its B pictures, and one
    // being filled: a picture is then rarely still held when it comes round.
    static constexpr int kPoolSize = kMaxQueuedPictures + 4;
};

}  // namespace kf
