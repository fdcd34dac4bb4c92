// The encoder pool on its own: small pictures through real mpeg2video
// encoders, taken back in coding order on another thread; an encoder that
// fails reaches both sides instead of leaving them waiting.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "engine/video_encoder_thread.h"
#include "engine/video_run_pool.h"
#include "foundation/processor_info.h"
#include "platform/errors.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
}

namespace kf {
namespace {

constexpr int kGop = 4;

// quantizer: a fixed one (the asked rate then changes nothing); 0: rate control.
AVCodecContext* OpenSmallEncoder(int64_t bitRate, int quantizer = 0)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!c)
        throw EWriteError(QStringLiteral("no encoder"));
    c->width = 64;
    c->height = 48;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = {1, 25};
    c->framerate = {25, 1};
    c->gop_size = kGop;
    c->max_b_frames = 2;
    c->bit_rate = bitRate;
    if (quantizer > 0) {
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * quantizer;
    }
    av_opt_set(c->priv_data, "mpv_flags", "+strict_gop", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        throw EWriteError(QStringLiteral("not opened"));
    }
    return c;
}

AVFrame* Picture(int n)
{
    AVFrame* f = av_frame_alloc();
    f->width = 64;
    f->height = 48;
    f->format = AV_PIX_FMT_YUV420P;
    EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < (plane ? 24 : 48); ++y)
            std::memset(f->data[plane] + y * f->linesize[plane], (n * 7 + y * 3 + plane * 50) & 255,
                        size_t(plane ? 32 : 64));
    return f;
}

TVideoRunPool::Settings SmallRuns()
{
    TVideoRunPool::Settings s;
    s.encoders = 3;
    s.run_pictures = 2 * kGop;
    s.held_pictures = 6;  // fewer than a run: the feeding side waits
    s.runs_in_flight = 3;
    s.warmup_pictures = kGop;
    s.prime_pictures = kGop;
    s.bit_rate = 400000;
    return s;
}

// What one coded picture weighs in the priming of a later run's encoder.
double Weight(const AVPacket& p)
{
    size_t size = 0;
    const uint8_t* stats = av_packet_get_side_data(&p, AV_PKT_DATA_QUALITY_STATS, &size);
    EXPECT_GE(size, 4u);
    const double quality = stats && size >= 4 ? double(AV_RL32(stats)) : 0;
    EXPECT_GT(quality, 0);
    return std::sqrt(double(p.size) * 8 * quality);
}

// The complexity each run's encoder should have been primed with: the mean
// weight of the first kGop coded pictures, as taken, of the run two before
// (of the first run for the second).
std::map<int64_t, double> Primings(const std::vector<std::pair<int64_t, double>>& runs)
{
    std::map<int64_t, double> out;  // run's first picture -> expected complexity
    int64_t runFirst = -1;
    double sum = 0;
    int count = 0;
    for (const auto& [first, weight] : runs) {
        if (first != runFirst) {
            runFirst = first;
            sum = 0;
            count = 0;
        }
        if (count < kGop) {
            sum += weight;
            if (++count == kGop) {
                out[runFirst + 4 * kGop] = sum / kGop;
                if (runFirst == 0)
                    out[2 * kGop] = sum / kGop;
            }
        }
    }
    return out;
}

// Also: each run's encoder after the first is primed with what the first
// group of coded pictures of the run two before weighs.
TEST(VideoRunPool, CodedPicturesComeBackInOrderWithClosedRunStarts)
{
    std::atomic<int> opened{0};
    std::mutex mutex;
    std::map<int64_t, double> primed;  // run's first picture -> complexity given
    TVideoRunPool pool(SmallRuns(), [&](int64_t first, int warmup, int64_t bitRate, int64_t,
                                        double complexity) {
        EXPECT_EQ(first % (2 * kGop), 0);
        EXPECT_EQ(warmup, first > 0 ? kGop : 0);
        ++opened;
        {
            std::lock_guard lock(mutex);
            primed[first] = complexity;
        }
        return OpenSmallEncoder(bitRate);
    });
    constexpr int kPictures = 37;  // the last run is short
    std::vector<int64_t> pts;
    std::vector<std::pair<int64_t, bool>> groups;  // (first picture, closed)
    std::vector<std::pair<int64_t, double>> weights;  // (run's first picture, weight)
    std::thread taker([&] {
        AVPacket* p = av_packet_alloc();
        int64_t runFirst = 0;
        while (pool.Take(p)) {
            pts.push_back(p->pts);
            if (pool.TookRunStart())
                runFirst = p->pts;
            weights.emplace_back(runFirst, Weight(*p));
            if (p->flags & AV_PKT_FLAG_KEY) {
                // The group header's closed_gop bit, where a run starts.
                for (int i = 0; i + 7 < p->size; ++i)
                    if (!p->data[i] && !p->data[i + 1] && p->data[i + 2] == 1 &&
                        p->data[i + 3] == 0xB8) {
                        groups.emplace_back(p->pts, (p->data[i + 7] & 0x40) != 0);
                        break;
                    }
            }
            av_packet_unref(p);
        }
        av_packet_free(&p);
    });
    for (int n = 0; n < kPictures; ++n) {
        AVFrame* f = Picture(n);
        pool.Feed(*f, n);
        av_frame_free(&f);
    }
    pool.Close();
    taker.join();
    EXPECT_EQ(opened.load(), 5);
    ASSERT_EQ(pts.size(), size_t(kPictures));
    // Each run's pictures after those of the run before, each shown once.
    std::vector<int64_t> sorted = pts;
    std::sort(sorted.begin(), sorted.end());
    for (int n = 0; n < kPictures; ++n)
        EXPECT_EQ(sorted[size_t(n)], n);
    for (size_t i = 1; i < pts.size(); ++i) {
        if (i % (2 * kGop) == 0) {
            EXPECT_EQ(pts[i], int64_t(i)) << "run start " << i;  // an I picture, not held back
        }
    }
    int runStarts = 0;
    for (const auto& [first, closed] : groups) {
        if (first % (2 * kGop) == 0) {
            EXPECT_TRUE(closed) << "run from " << first;
            ++runStarts;
        }
    }
    EXPECT_EQ(runStarts, 5);

    const std::map<int64_t, double> expected = Primings(weights);
    ASSERT_EQ(primed.size(), 5u);
    EXPECT_EQ(primed[0], 0.0);  // the title's start, as one encoder's
    for (int64_t first = 2 * kGop; first < kPictures; first += 2 * kGop) {
        ASSERT_TRUE(expected.count(first)) << first;
        EXPECT_GT(primed[first], 0) << "run from " << first;
        EXPECT_NEAR(primed[first], expected.at(first), 1e-9 * expected.at(first))
            << "run from " << first;
    }
}

// Runs whose warm-up assumes a full buffer after runs that leave it nearly
// empty: each such run is coded again by a fresh encoder told the level the
// run before leaves, and every picture still comes back once, in order.
TEST(VideoRunPool, ARunThatAssumedMoreThanTheRunBeforeLeftIsCodedAgainFromThatLevel)
{
    TVideoRunPool::Settings s = SmallRuns();
    s.held_pictures = 2 * kGop;  // a whole run may be kept for a new start
    s.frame_rate = 25;
    s.buffer_bits = 400000;
    s.fill_rate = 400000;  // a small picture's worth each picture, no more
    s.title_occupancy = 20000;
    s.warmup_occupancy = 400000;
    std::mutex mutex;
    std::vector<std::pair<int64_t, int64_t>> fresh;  // (first, level) of the starts again
    std::multimap<int64_t, double> primed;           // run's first picture -> complexity
    TVideoRunPool pool(s, [&](int64_t first, int warmup, int64_t bitRate, int64_t occupancy,
                               double complexity) {
        std::lock_guard lock(mutex);
        if (first > 0 && warmup == 0)
            fresh.emplace_back(first, occupancy);
        primed.emplace(first, complexity);
        return OpenSmallEncoder(bitRate);
    });
    constexpr int kPictures = 30;
    std::vector<int64_t> pts;
    // The buffer over the joined stream (as the encoders model it, from
    // the level the first run's encoder assumed), against what each run's
    // encoder assumed at its first picture.
    double level = double(s.title_occupancy);
    std::vector<std::pair<double, double>> starts;  // (level, assumed)
    std::thread taker([&] {
        AVPacket* p = av_packet_alloc();
        while (pool.Take(p)) {
            pts.push_back(p->pts);
            if (pool.TookRunStart())
                starts.emplace_back(level, pool.AssumedLevel());
            level -= double(p->size) * 8;
            level += std::clamp(double(s.buffer_bits) - level - 1, 0.0,
                                double(s.fill_rate) / s.frame_rate);
            av_packet_unref(p);
        }
        av_packet_free(&p);
    });
    for (int n = 0; n < kPictures; ++n) {
        AVFrame* f = Picture(n);
        pool.Feed(*f, n);
        av_frame_free(&f);
    }
    pool.Close();
    taker.join();
    ASSERT_EQ(pts.size(), size_t(kPictures));
    std::vector<int64_t> sorted = pts;
    std::sort(sorted.begin(), sorted.end());
    for (int n = 0; n < kPictures; ++n)
        EXPECT_EQ(sorted[size_t(n)], n);
    // Every run after the first started again, below the full buffer its
    // warm-up assumed, and found at least the level its new encoder assumed.
    EXPECT_EQ(pool.Restarts(), 3);
    ASSERT_EQ(fresh.size(), 3u);
    ASSERT_EQ(starts.size(), 3u);
    std::sort(fresh.begin(), fresh.end());
    for (size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(fresh[i].first, int64_t(i + 1) * 2 * kGop);
        EXPECT_EQ(int64_t(starts[i].second), fresh[i].second);
        EXPECT_GE(starts[i].first, starts[i].second) << "run " << i + 1;
        EXPECT_LT(fresh[i].second, s.warmup_occupancy - 1000);
    }
    // A run's fresh encoder is primed as its first one was.
    for (int64_t first = 2 * kGop; first < kPictures; first += 2 * kGop) {
        const auto [from, to] = primed.equal_range(first);
        ASSERT_EQ(std::distance(from, to), 2) << "run from " << first;
        EXPECT_GT(from->second, 0) << "run from " << first;
        EXPECT_EQ(std::next(from)->second, from->second) << "run from " << first;
    }
}

// A buffer filled faster than any picture drains it: every run leaves it
// full, and every warm-up assumes it full. With no slack each start is safe;
// with the slack pulldown asks for (half a picture's filling) a run must find
// that much more than its encoder assumed, so each run after the first is
// coded again from the level the run before leaves less the slack.
TEST(VideoRunPool, TheJoinSlackRecodesRunsThatAssumedTheFullLevelTheRunBeforeLeft)
{
    struct Case {
        int64_t slack;
        int restarts;
    };
    for (const Case& c : {Case{0, 0}, Case{200000, 3}}) {
        SCOPED_TRACE(c.slack);
        TVideoRunPool::Settings s = SmallRuns();
        s.held_pictures = 2 * kGop;  // a whole run may be kept for a new start
        s.frame_rate = 25;
        s.buffer_bits = 1000000;
        s.fill_rate = 10000000;  // 400000 bits a picture: far above any small picture
        s.title_occupancy = s.buffer_bits;
        s.warmup_occupancy = s.buffer_bits;
        s.join_slack = c.slack;
        ASSERT_EQ(s.join_slack, c.slack ? int64_t(s.fill_rate / s.frame_rate / 2) : 0);
        std::mutex mutex;
        std::vector<std::pair<int64_t, int64_t>> fresh;  // (first, level) of the starts again
        TVideoRunPool pool(s, [&](int64_t first, int warmup, int64_t bitRate, int64_t occupancy,
                                  double) {
            if (first > 0 && warmup == 0) {
                std::lock_guard lock(mutex);
                fresh.emplace_back(first, occupancy);
            }
            return OpenSmallEncoder(bitRate);
        });
        constexpr int kPictures = 30;
        std::vector<int64_t> pts;
        std::thread taker([&] {
            AVPacket* p = av_packet_alloc();
            while (pool.Take(p)) {
                pts.push_back(p->pts);
                av_packet_unref(p);
            }
            av_packet_free(&p);
        });
        for (int n = 0; n < kPictures; ++n) {
            AVFrame* f = Picture(n);
            pool.Feed(*f, n);
            av_frame_free(&f);
        }
        pool.Close();
        taker.join();
        std::sort(pts.begin(), pts.end());
        ASSERT_EQ(pts.size(), size_t(kPictures));
        for (int n = 0; n < kPictures; ++n)
            EXPECT_EQ(pts[size_t(n)], n);
        EXPECT_EQ(pool.Restarts(), c.restarts);
        ASSERT_EQ(fresh.size(), size_t(c.restarts));
        std::sort(fresh.begin(), fresh.end());
        for (size_t i = 0; i < fresh.size(); ++i) {
            EXPECT_EQ(fresh[i].first, int64_t(i + 1) * 2 * kGop);
            EXPECT_EQ(fresh[i].second, s.buffer_bits - 1 - c.slack);
        }
    }
}

// The stream depends on the pictures alone, not on how the threads run:
// runs whose encoders open late (their rates, primings and restarts read
// from the ledger meanwhile) give the same coded pictures as runs on
// threads that take turns on one processor.
TEST(VideoRunPool, TheStreamDoesNotDependOnTheThreadsTiming)
{
    auto code = [](int slowEvery, bool oneProcessor) {
        TVideoRunPool::Settings s = SmallRuns();
        s.encoders = 4;
        s.runs_in_flight = 8;
        s.held_pictures = 4 * kGop;
        s.title_pictures = 64;
        s.frame_rate = 25;
        s.max_rate = 800000;
        std::vector<std::string> out;
        std::thread run([&] {
            if (oneProcessor) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(sched_getcpu(), &one);
                sched_setaffinity(0, sizeof one, &one);  // inherited by the pool's threads
            }
            TVideoRunPool pool(s, [&](int64_t first, int, int64_t bitRate, int64_t, double) {
                if (slowEvery > 0 && (first / (2 * kGop)) % slowEvery == 1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(15));
                return OpenSmallEncoder(bitRate);
            });
            std::thread taker([&] {
                AVPacket* p = av_packet_alloc();
                while (pool.Take(p)) {
                    out.emplace_back(reinterpret_cast<const char*>(p->data), size_t(p->size));
                    av_packet_unref(p);
                }
                av_packet_free(&p);
            });
            for (int n = 0; n < 64; ++n) {
                AVFrame* f = Picture(n * n % 97);
                pool.Feed(*f, n);
                av_frame_free(&f);
            }
            pool.Close();
            taker.join();
        });
        run.join();
        return out;
    };
    const std::vector<std::string> reference = code(0, true);
    ASSERT_EQ(reference.size(), 64u);
    for (int slowEvery : {2, 3}) {
        SCOPED_TRACE(slowEvery);
        EXPECT_TRUE(code(slowEvery, false) == reference);
    }
}

// What the pool asked each run's encoder for (by the run's first picture),
// and the bits the title came to, for pictures coded at a fixed quantizer:
// the encoders spend the same whatever rate they are asked.
struct AskedRates {
    std::map<int64_t, int64_t> asked;
    int64_t bits = 0;
};

AskedRates CodeAtAFixedQuantizer(const TVideoRunPool::Settings& s)
{
    AskedRates out;
    std::mutex mutex;
    TVideoRunPool pool(s, [&](int64_t first, int, int64_t bitRate, int64_t, double) {
        {
            std::lock_guard lock(mutex);
            out.asked[first] = bitRate;
        }
        return OpenSmallEncoder(bitRate, 6);
    });
    std::thread taker([&] {
        AVPacket* p = av_packet_alloc();
        while (pool.Take(p)) {
            out.bits += int64_t(p->size) * 8;
            av_packet_unref(p);
        }
        av_packet_free(&p);
    });
    for (int n = 0; n < s.title_pictures; ++n) {
        AVFrame* f = Picture(n % 5 * 9);
        pool.Feed(*f, n);
        av_frame_free(&f);
    }
    pool.Close();
    taker.join();
    return out;
}

// Each run after the first few is asked the title's rate corrected by what
// the runs before it spent over or under it: less while the title runs over
// its plan, more while it runs under, and more so as the miss grows.
TEST(VideoRunPool, RunRatesCorrectWhatTheRunsBeforeSpentOverOrUnderThePlan)
{
    TVideoRunPool::Settings s = SmallRuns();
    s.title_pictures = 20 * 2 * kGop;
    s.frame_rate = 25;
    s.bit_rate = 400000;
    const AskedRates reference = CodeAtAFixedQuantizer(s);
    const double spends = double(reference.bits) * s.frame_rate / double(s.title_pictures);
    for (const double miss : {1.3, 0.7}) {
        SCOPED_TRACE(miss);
        s.bit_rate = std::llround(spends / miss);
        const AskedRates r = CodeAtAFixedQuantizer(s);
        ASSERT_EQ(r.bits, reference.bits) << "a fixed quantizer spends the same at any rate";
        ASSERT_EQ(r.asked.size(), 20u);
        // The runs from the encoders' count on read a run that is done.
        const int64_t firstCorrected = s.encoders * 2 * kGop;
        const int64_t last = r.asked.rbegin()->first;
        for (const auto& [first, rate] : r.asked) {
            if (first < firstCorrected)
                continue;
            if (miss > 1)
                EXPECT_LT(rate, s.bit_rate) << "run from " << first;
            else
                EXPECT_GT(rate, s.bit_rate) << "run from " << first;
        }
        if (miss > 1)
            EXPECT_LE(r.asked.at(last), r.asked.at(firstCorrected));
        else
            EXPECT_GE(r.asked.at(last), r.asked.at(firstCorrected));
    }
}

TEST(VideoRunPool, AFailedEncoderReachesBothSides)
{
    TVideoRunPool pool(SmallRuns(), [](int64_t first, int, int64_t bitRate, int64_t, double) {
        if (first >= 2 * kGop)
            throw EWriteError(QStringLiteral("encoder refused"));
        return OpenSmallEncoder(bitRate);
    });
    std::atomic<bool> takerFailed{false};
    std::thread taker([&] {
        AVPacket* p = av_packet_alloc();
        try {
            while (pool.Take(p))
                av_packet_unref(p);
        } catch (const EWriteError&) {
            takerFailed = true;
        }
        av_packet_free(&p);
    });
    bool feederFailed = false;
    try {
        for (int n = 0; n < 200; ++n) {
            AVFrame* f = Picture(n);
            struct Free {
                AVFrame*& f;
                ~Free() { av_frame_free(&f); }
            } free{f};
            pool.Feed(*f, n);
        }
        pool.Close();
    } catch (const EWriteError&) {
        feederFailed = true;
    }
    taker.join();
    EXPECT_TRUE(feederFailed);  // held pictures fill the pool long before 200
    EXPECT_TRUE(takerFailed);
}

TEST(VideoRunPool, StopReleasesAWaitingTaker)
{
    TVideoRunPool pool(SmallRuns(), [](int64_t, int, int64_t bitRate, int64_t, double) {
        return OpenSmallEncoder(bitRate);
    });
    AVFrame* f = Picture(0);
    pool.Feed(*f, 0);  // an open run: its encoder waits for more
    av_frame_free(&f);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pool.Stop();
    });
    AVPacket* p = av_packet_alloc();
    EXPECT_FALSE(pool.Take(p));
    av_packet_free(&p);
    stopper.join();
}

// The automatic counts follow the processors the process may run on:
// narrowed to two (as taskset does), one encoder and one chain thread. Few
// encoders code longer runs; decoders take frame threads from four up.
TEST(VideoEncoderCount, AutomaticFollowsTheProcessorsThisProcessMayUse)
{
    for (const auto& [encoders, groups] : {std::pair{1, 8}, {2, 8}, {4, 8}, {6, 5}, {8, 4}, {16, 4}})
        EXPECT_EQ(RunGroupCount(encoders), groups) << encoders << " encoders";
    for (const auto& [codec, decoder] : {std::pair{1, 1}, {2, 1}, {3, 1}, {4, 4}, {8, 8}})
        EXPECT_EQ(DecoderThreadCount(codec), decoder) << codec << " codec threads";
    EXPECT_EQ(ChainThreadCount(3, 1), 3);
    EXPECT_EQ(ChainThreadCount(100, 8), kMaxChainThreads);
    EXPECT_EQ(ChainThreadCount(0, 1), 1);

    EXPECT_EQ(VideoEncoderCount(3, 1), 3);
    EXPECT_EQ(VideoEncoderCount(100, 1), kMaxVideoEncoders);
    EXPECT_EQ(VideoEncoderCount(0, 1), 1);
    EXPECT_EQ(VideoEncoderCount(0, kPoolFromProcessors - 1), 1);
    const int usable = UsableProcessors();
    EXPECT_EQ(VideoEncoderCount(0, 8), std::min(8, usable) >= kPoolFromProcessors
                                           ? std::min(8, usable) : 1);
    EXPECT_EQ(ChainThreadCount(0, 8), std::clamp(usable / 4, 1, kMaxChainThreads));
    // A thread of its own, so that the narrowed affinity goes with it.
    std::thread narrowed([] {
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        cpu_set_t two;
        CPU_ZERO(&two);
        int kept = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
            if (CPU_ISSET(cpu, &set)) {
                CPU_SET(cpu, &two);
                ++kept;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
        EXPECT_EQ(UsableProcessors(), kept);
        EXPECT_EQ(VideoEncoderCount(0, 8), 1);
        EXPECT_EQ(ChainThreadCount(0, 8), 1);
    });
    narrowed.join();
}

}  // namespace
}  // namespace kf
