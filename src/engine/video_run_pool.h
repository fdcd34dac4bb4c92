// GOP-parallel MPEG-2 encoding of one title's video. The picture sequence is
// cut into runs of whole groups of pictures; each run is encoded by an
// encoder of its own, opened with the title's settings, on one of a few
// threads, and the coded pictures come out in coding order, run after run,
// as one encoder would give them.
//
// The encoder of a run after the first starts its rate control settled
// rather than with the swings of a fresh start: it is opened primed with
// the complexity of a recent run's first coded pictures (the mean of their
// (bits x quality)^exponent, as the encoders' rate control weighs
// pictures), and first codes the last few pictures of the run before (its
// coded pictures are dropped). A fresh encoder learns what a picture costs
// only from its third coded picture on and moves its quantiser a few steps
// a picture, so the warm-up opens with intra pictures, cheap to code, and
// ends with forward-predicted and bidirectional ones coded with any step
// allowed: the run starts at the quantisers the title is coded at instead
// of far below them (at low rates a run's first half second cost more than
// the rest of it). Run k waits for run k - prime_from's first pictures to
// be coded, so that what primes it does not depend on the threads' timing (a
// restart, below, waits for them too, and its fresh encoder is primed the
// same). It then codes its run from an intra picture it is told to make
// there: the run starts with a sequence header and a closed group (marked
// so), and no picture of it refers to a picture before the cut.
//
// Rate control across runs: each encoder keeps its run near the rate it is
// given, but a fresh one spends a little more or less than asked. The pool
// keeps the ledger of the title and gives each run after the first the
// title's rate corrected by what the runs before it spent (or, for those
// still in flight, will likely spend) over or under it, spread over what is
// left of the title, and by how far the runs done missed what they were
// asked. Run k reads the ledger of runs up to k - encoders, waiting for them
// to be done if need be (rarely: its thread finished one of them), so that
// the rates, and the stream, do not depend on the threads' timing.
//
// The decoder buffer across joins: each encoder keeps the buffer it models
// from running dry, so a run is safe when the buffer really holds at least
// what its encoder assumed at its first picture. The level a run leaves is
// at least what its own coded pictures leave from the level its encoder
// assumed (the buffer's level after a picture rises with its level
// before), so each run's start is checked against that floor of the run
// before as soon as it is known. A run is taken only once its start is
// checked; one whose encoder assumed more is coded again by a fresh encoder
// told the floor as its starting level (without a warm-up, rarely), from
// the pictures it keeps until then.
//
// Memory stays flat: the pictures waiting for an encoder or kept for a new
// start are limited (the feeding side waits), and so are the runs between
// feeding and taking.
//
// Thread ownership:
// - Feeding side (Feed, Close): m_fed, m_recent.
// - Taking side (Take): m_tookRunStart, m_assumedLevel.
// - Encoder threads: the codec context of the run each one has taken.
// - Under m_mutex: m_runs and every Run's fields (but primeSum and
//   primeCount, its encoder thread's), m_ledger, m_feeding, m_held,
//   m_failure, m_stop, m_closed, m_restarts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kf {

// Marks the first group header of a coded picture closed (closed_gop set,
// broken_link clear); false when the picture has none. Only for a group
// none of whose pictures refers to a picture before it.
bool MarkGroupClosed(AVPacket& p);

class TVideoRunPool {
public:
    struct Settings {
        int encoders = 2;          // threads, each encoding one run at a time
        int64_t run_pictures = 0;  // pictures of a run: a whole number of groups
        int held_pictures = 0;     // pictures waiting for an encoder, at most
        int runs_in_flight = 0;    // runs fed but not yet taken whole, at most
        int warmup_pictures = 0;   // pictures of the run before coded first and dropped
        bool warmup_bidirectional = true;  // the encoders code B pictures
        // Pictures at the start of a run whose sizes and quantisers prime the
        // encoder of the run prime_from runs later (0: none), and the
        // exponent of the encoders' rate-control equation (their qcompress).
        // Two runs back: waiting for the run just before would pace every
        // run's start by one encoder coding the first group of the run
        // before, a chain as slow as the whole title's decoding.
        int prime_pictures = 0;
        int prime_from = 2;
        double prime_exponent = 0.5;
        double frame_rate = 25;    // coded pictures per second
        int64_t bit_rate = 0;      // the title's average video rate (bit/s)
        int64_t max_rate = 0;      // the highest rate a run may be given above the title's (bit/s)
        int64_t title_pictures = 0;  // expected pictures of the title; 0: unknown
        // The decoder buffer as the encoders model it: its size, the rate it
        // fills at, and the level a run's encoder assumes when its warm-up
        // starts (bits).
        int64_t buffer_bits = 0;
        int64_t fill_rate = 0;
        int64_t warmup_occupancy = 0;
        // The level the first run's encoder assumes (bits), and how far the
        // stream's real timing may leave the buffer below the encoders'
        // picture-by-picture model (pulldown shows pictures for two and
        // three fields). Without a buffer size, starts are not checked.
        int64_t title_occupancy = 0;
        int64_t join_slack = 0;
        // The share of a picture's filling (fill_rate / frame_rate) the
        // buffer gets while the picture of that number is shown: below 1
        // where pulldown shows pictures for less than the coded rate's
        // frame. Called on the encoder threads; empty: always all of it.
        std::function<double(int64_t picture)> fill_share;
    };
    // Opens the encoder of the run whose first picture is number first
    // (counted from the title's start, which is also its coding number),
    // given warmup pictures before it; throws on failure. Called on the
    // encoder threads. bitRate: the rate the run is asked for; occupancy:
    // the buffer level to assume at the start (0: the title's own);
    // complexity: the mean of (bits x quality)^prime_exponent over the first
    // prime_pictures coded pictures of the run prime_from runs before, or of
    // the first run (0: none known).
    using OpenEncoder = std::function<AVCodecContext*(int64_t first, int warmup, int64_t bitRate,
                                                      int64_t occupancy, double complexity)>;

    TVideoRunPool(const Settings& settings, OpenEncoder open);
    // Stops the threads; what is not taken is dropped.
    ~TVideoRunPool();
    TVideoRunPool(const TVideoRunPool&) = delete;
    TVideoRunPool& operator=(const TVideoRunPool&) = delete;

    // --- feeding side ---------------------------------------------------------
    // One picture for the next input number, shown with display number pts;
    // the pool takes a reference to picture. type: the picture type asked
    // for it (a chapter's intra picture and the one before it), kept where
    // the run's own start does not decide. Waits while the pool is full.
    // Rethrows an encoder thread's failure.
    void Feed(const AVFrame& picture, int64_t pts, int type = 0);
    // No more pictures: the last run is finished.
    void Close();
    int64_t Fed() const { return m_fed; }

    // --- taking side ----------------------------------------------------------
    // The next coded picture in coding order, moved into packet; waits for
    // it (and for more pictures while the pool is open). False once every
    // picture fed has been taken after Close. Rethrows an encoder thread's
    // failure.
    bool Take(AVPacket* packet);
    // Whether the last packet taken was the first of a run after the first,
    // and then the buffer level its encoder assumed before it (bits).
    bool TookRunStart() const { return m_tookRunStart; }
    double AssumedLevel() const { return m_assumedLevel; }
    // Runs coded again from a lower starting level so far (any thread).
    int64_t Restarts();

    // Any thread: the encoders stop, Take answers false and Feed throws.
    void Stop();

private:
    struct Run {
        int64_t number = 0;    // in the title, from 0
        int64_t first = 0;     // input number of its first picture
        int64_t fed = 0;       // pictures fed to it
        bool closed = false;   // no more pictures come
        bool started = false;  // an encoder thread has taken it
        bool done = false;     // encoded and drained
        bool checked = false;  // its start is known safe: its packets may be taken
        std::deque<AVFrame*> warmup;    // the run before's last pictures, for its encoder
        std::deque<AVFrame*> pictures;  // waiting for its encoder
        std::deque<AVFrame*> kept;      // sent to its encoder, kept until checked
        std::deque<AVPacket*> packets;  // coded, waiting to be taken
        int64_t taken = 0;
        int64_t spent = 0;  // bits of its coded pictures
        int64_t coded = 0;  // its coded pictures
        double assumed = 0;  // buffer level its encoder assumed at its first picture
        // Its first encoder's first coded pictures, for a later run's
        // priming (the run's encoder thread's).
        double primeSum = 0;
        int primeCount = 0;
        // Warm-up pictures its encoder has still to give out, and the
        // quantiser step limit its encoder codes the run with (the run's
        // encoder thread's).
        int warmupLeft = 0;
        int quantiserStep = 0;
        bool primed = false;  // published in the ledger
        std::condition_variable ready;  // a picture for its encoder, or the end
    };
    // What a run was asked for and spent, kept after the run is taken.
    struct Entry {
        int64_t rate = 0;  // bit/s
        bool rated = false;  // rate is set
        int64_t spent = 0;
        int64_t coded = 0;
        double end = 0;  // the lowest level the buffer can have after it (bits)
        bool done = false;
        double complexity = 0;  // for a later run's encoder (0: none)
        bool primed = false;    // complexity is final
    };
    // Where a run's start stands against the run before.
    enum class Start { Unknown, Safe, Unsafe };

    void Encode();  // the encoder threads
    void EncodeRun(Run& run);
    // Moves what the encoder gives into the run (warm-up pictures dropped),
    // times counted from the title's start; origin: the title's picture the
    // encoder's times count from.
    // opening: the run's first coded picture is still to come (it gets its group marked closed).
    // model: the encoder's buffer level, followed over the warm-up.
    // model: the encoder's buffer level, followed over every picture.
    void Receive(AVCodecContext* c, Run& run, int64_t origin, int64_t first, bool& opening,
                 double& model);
    // The encoder's buffer model over one coded picture of bits bits.
    void ModelPicture(double& model, double bits, int64_t picture) const;
    // fill_share's answer for a picture, at most 1.
    double FillShare(int64_t picture) const;
    // One coded picture of the run towards a later run's priming.
    void CountForPriming(Run& run, const AVPacket& packet);
    // The run's priming published as it stands (under m_mutex).
    void PublishPrimingLocked(Run& run);
    // Whether the buffer is known, and so run starts are checked.
    bool Guarded() const;
    // Sends one picture, shown at pts (the title's count), to the encoder as
    // a picture of type (an AVPictureType; none: the encoder's choice); the
    // caller keeps picture.
    void Send(AVCodecContext* c, AVFrame* picture, int64_t origin, int type);
    // run's start against the floor the run before leaves (under m_mutex).
    Start JudgeStartLocked(const Run& run) const;
    // A checked run: the pictures it kept are let go (under m_mutex; they are
    // moved into release, to be freed outside it).
    void CheckedLocked(Run& run, std::deque<AVFrame*>& release);
    void Fail();
    // Wakes every encoder waiting for pictures (under m_mutex).
    void WakeEncodersLocked();
    // The rate for run (under lock, which it may release while it waits).
    int64_t RunRate(const Run& run, std::unique_lock<std::mutex>& lock);
    void RethrowLocked();
    static void Free(Run& run);

    const Settings m_settings;
    const OpenEncoder m_open;
    std::vector<std::thread> m_threads;

    std::mutex m_mutex;
    std::condition_variable m_forEncoders;  // a run to take, or the stop
    std::condition_variable m_forFeeder;    // room for a picture or a run
    std::condition_variable m_forTaker;     // a packet or a run done
    std::condition_variable m_forLedger;    // a run done
    std::deque<std::unique_ptr<Run>> m_runs;  // fed and not taken whole, in order
    int m_held = 0;                           // pictures waiting in runs
    std::vector<Entry> m_ledger;              // by run number
    int64_t m_restarts = 0;
    bool m_stop = false;
    bool m_closed = false;  // Close was called
    std::exception_ptr m_failure;

    Run* m_feeding = nullptr;  // the run being fed (owned by m_runs)
    int64_t m_fed = 0;
    std::deque<AVFrame*> m_recent;  // the last pictures fed, for the next run's warm-up
    bool m_tookRunStart = false;
    double m_assumedLevel = 0;
};

}  // namespace kf
