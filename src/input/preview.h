// The preview of the selected titleset: one preview file per segment (its own
// copy of the segment's video source and picture settings) and a worker
// thread that opens them, waits for positions, seeks, decodes and runs the
// picture through the titleset's picture chain. Pictures go to OnPicture on
// the worker thread; state changes are reported on the main thread.
#pragma once

#include <QImage>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "foundation/codec_ids.h"
#include "foundation/ffmpeg_binding.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVFrame;

namespace kf {

class MainThreadDispatcher;
class TAv_input_file;
class TAV_Input_Stream;
class TImageProcessing;
class Tinput_titleset;
class TChapter_collection;
class TPreview_stack;

// The texts of the pictures shown when no picture of the source can be had.
inline const QString kPreviewEofText = QStringLiteral("EOF Reached");
inline const QString kPreviewNoImageText = QStringLiteral("NO IMAGE AVAILABLE");
inline const QString kPreviewExceptionText = QStringLiteral("EXCEPTION WHILE DECODING PREVIEW");

// Where to seek for second `seconds` of a stream, in its time base; -1: do
// not seek. startTime is the stream's start in its time base (kAvNoPts-like
// INT64_MIN when it has none). keySeen is read and, for MPEG video, cleared.
int64_t PreviewSeekTarget(CodecID codec, int64_t seconds, AVRational timeBase, int64_t startTime,
                          bool mpegts, bool& keySeen);

// The time of the picture at second `seconds` of a stream, in its time base:
// the first picture at or after it is the one shown.
int64_t PreviewPictureTime(int64_t seconds, AVRational timeBase, int64_t startTime);

// An auto-reset event: Wait returns once per Set (Sets before a Wait collapse
// into one), or when stop is requested.
class TPreviewWakeEvent {
public:
    void Set();
    // False when it returned for the stop request.
    bool Wait(std::stop_token stop);

private:
    std::mutex m_mutex;
    std::condition_variable_any m_cv;
    bool m_set = false;
};

class TPreview_file {
public:
    explicit TPreview_file(TPreview_stack* owner);
    ~TPreview_file();
    TPreview_file(const TPreview_file&) = delete;
    TPreview_file& operator=(const TPreview_file&) = delete;

    TPreview_stack* stack;
    std::unique_ptr<TAv_input_file> input_file;
    std::unique_ptr<TImageProcessing> settings;
    TAV_Input_Stream* stream = nullptr;
    bool key_seen = false;
    bool cannot_seek = false;
    bool open_failed = false;
    int32_t start = 0, end = 0;

    bool Open();
    // Shows the picture at second s (from the key frame before it, which goes
    // up first while the decoder walks on); superseded, polled during the
    // walk, ends it early when a newer position waits.
    bool ShowAt(int64_t s, const std::function<bool()>& superseded = {});
    // A decoded picture through the chain to OnPicture; false when nothing was shown.
    bool ShowFrame(const AVFrame* frame);
    // A picture of the stream's size with the text in red, through ShowFrame.
    void ShowMessage(const QString& text);

private:
    bool ShowPicture(const TAvPicture& picture, int width, int height, int pixFmt);
    void ReopenDecoder();
    // What the picture chain was last built for.
    int m_chainWidth = 0, m_chainHeight = 0, m_chainFormat = -1;
};

class TPreview_Thread {
public:
    explicit TPreview_Thread(TPreview_stack* owner);
    ~TPreview_Thread();

    TPreview_stack* stack;
    TPreviewWakeEvent wake;

    void Start();
    void Terminate() { m_thread.request_stop(); }
    bool Terminated() const { return m_thread.get_stop_token().stop_requested(); }
    void Join();

private:
    void Execute(std::stop_token stop);
    std::jthread m_thread;
};

class TPreview_stack {
public:
    // The dispatcher runs state changes on the main thread (default: the
    // process-wide one).
    explicit TPreview_stack(std::shared_ptr<MainThreadDispatcher> dispatcher = nullptr);
    // Stops the thread before the files it may be using go.
    ~TPreview_stack();
    TPreview_stack(const TPreview_stack&) = delete;
    TPreview_stack& operator=(const TPreview_stack&) = delete;

    Tinput_titleset* titleset = nullptr;
    TChapter_collection* chapters = nullptr;
    int32_t total_seconds = 0;
    // Width, Height, 15, Force (false): the size of the pictures that follow.
    std::function<void(int32_t Width, int32_t Height, int32_t Third, bool Force)> OnPictureSize;
    // One processed picture (Format_RGB32, target size); on the preview thread.
    std::function<void(const QImage& picture)> OnPicture;
    // On the main thread.
    std::function<void(TPreview_stack* Sender, uint8_t State)> OnStateChange;
    std::atomic<uint8_t> state{0};
    std::atomic<int32_t> position{0};
    std::unique_ptr<TPreview_Thread> thread;
    std::atomic<bool> current_file_cannot_seek{false};

    int Count() const { return int(m_files.size()); }
    TPreview_file* GetFile(int i) const { return m_files.at(size_t(i)).get(); }

    bool LoadTitleset(Tinput_titleset* T);
    void StartThread();
    void SetPosition(int32_t seconds);
    void StopThread();
    void SetState(uint8_t value);

    MainThreadDispatcher& Dispatcher() const;
    // Called by the thread as its last act.
    void ThreadEnded();
    bool ThreadRunning() const { return m_threadRunning.load(); }

private:
    std::shared_ptr<MainThreadDispatcher> m_dispatcher;
    std::vector<std::unique_ptr<TPreview_file>> m_files;
    std::atomic<bool> m_threadRunning{false};
    std::mutex m_endMutex;
    std::condition_variable m_endCv;
};

}  // namespace kf
