// Menu snapshots: while a title is encoded, the parts of it that menu
// elements play (backgrounds, thumbnails, menu audio) are stored in files of
// their own, raw 4:2:0 frames for pictures and a WAV or raw AC-3/DTS stream
// for sound; the menu builder reads picture snapshots back as 32-bit frames.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/ffmpeg_binding.h"
#include "model/menu_customizers.h"

struct AVFormatContext;
struct AVStream;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVInputFormat;
struct AVOutputFormat;
struct SwsContext;

namespace kf {

class TWFileStream;
class TChapter_collection;
class Bitmap32;

// Names of the element locations in snapshot file names; null where a
// location has none.
struct TSnapLocationName {
    const char* video;
    const char* audio;
};
// Indexed by EMenuLocation up to ML_GO_SETTINGS_MENU; later values have no name.
extern const TSnapLocationName kSnapLocationNames[ML_GO_SETTINGS_MENU + 1];
// "" for a location without a name.
QString VideoSnapLocationName(EMenuLocation location);
QString AudioSnapLocationName(EMenuLocation location);

class TVideo_Snap_writers;
class Taudio_snap_writers;

// What an element is recorded for when nothing says how long its menu plays it.
constexpr int64_t kDefaultSnapLength = 30'000'000;  // 30 s

// One picture snapshot. value is the file, work[0] and work[1] the
// snapshot's height and width; Width/Height the size of the frames received.
class TVideo_Snap_writer : public TMenu_customizer {
public:
    explicit TVideo_Snap_writer(TCollection* collection = nullptr);
    ~TVideo_Snap_writer() override;

    std::unique_ptr<TWFileStream> file;
    bool open = false;
    TAvPicture picture;  // the rescaled frame (lines padded for the scaler)
    SwsContext* scaler = nullptr;
    int32_t frame_size = 0;
    bool shared = false;

    int32_t SnapHeight() const { return work[0]; }
    int32_t SnapWidth() const { return work[1]; }

    void Assign(const TPersistent& source) override;
    bool OpenFile(int32_t W, int32_t H);
    // A planar 4:2:0 picture of W x H at time t (microseconds); true when written.
    bool WriteFrame(const TAvPicture& picture, int32_t W, int64_t t, int32_t H);
    bool CloseFile();
    // Records what its slices moved by delta cover instead: what it recorded
    // so far is dropped (its next picture starts the file again).
    void MoveSlices(int64_t delta);

    QString ClassName() const override { return QStringLiteral("TVideo_Snap_writer"); }

private:
    TVideo_Snap_writers* Writers() const;
    void FreePicture();
    // The file has been opened (and so truncated) once already: later
    // openings append the next segment of the title.
    bool m_started = false;
};

class TVideo_Snap_writers : public TOwnedCollection<TVideo_Snap_writer> {
public:
    using TOwnedCollection::TOwnedCollection;

    QString folder;
    // How long the menu plays the elements added next (microseconds): an
    // element is recorded no longer, and for as long when it names no time.
    int64_t play_length = kDefaultSnapLength;

    bool AddFor(TMenu_customizer& element);
    // One writer per chapter of a chapter menu.
    int AddFor(TChapter_collection& chapters);
    int MergeDuplicates();
    int CloseAll();
    int DeleteFiles(bool all);
    void SetFolder(const QString& f) { folder = f; }
    int64_t GetTotalSize(bool pal) const;
    int WriteFrame(const TAvPicture& picture, int32_t width, int64_t time, int32_t height);

    QString ClassName() const override { return QStringLiteral("TVideo_Snap_writers"); }
};

// One sound snapshot, shared by every element that plays it (sources).
class Taudio_snap_writer : public TMenu_customizer {
public:
    explicit Taudio_snap_writer(TCollection* collection = nullptr);
    ~Taudio_snap_writer() override;

    const AVOutputFormat* output_format = nullptr;
    AVFormatContext* output_context = nullptr;  // owns the I/O context and the file
    AVStream* output_stream = nullptr;
    bool header_written = false;
    std::vector<TMenu_customizer*> sources;  // not owned
    bool shared = false;

    void SetValue(const QString& v) override;
    void Assign(const TPersistent& source) override;
    // Copied audio (AC-3 or DTS) of stream s: one packet at time t.
    bool WritePacket(const AVStream* s, const uint8_t* data, int64_t t, int32_t size);
    // Decoded interleaved 16-bit samples.
    bool WritePcm(uint8_t streamIndex, const uint8_t* data, int64_t t, int32_t size,
                  int32_t channels, int32_t sampleRate);
    bool OpenCopyOutput(const AVStream* s);
    bool OpenPcmOutput(int32_t channels, int32_t sampleRate);
    bool CloseFile();

    QString ClassName() const override { return QStringLiteral("Taudio_snap_writer"); }

private:
    Taudio_snap_writers* Writers() const;
    // The stream filter and the time window shared by both writes; false
    // when the packet is not ours or lies outside (closing the file then).
    bool Accepts(int streamIndex, int64_t t);
    bool OpenOutput(const char* formatName);
    bool WriteData(const uint8_t* data, int64_t t, int32_t size, int64_t pts);

    AVRational m_codecTimeBase{0, 1};
    int32_t m_channels = 0;
    int64_t m_samplesWritten = 0;
};

class Taudio_snap_writers : public TOwnedCollection<Taudio_snap_writer> {
public:
    using TOwnedCollection::TOwnedCollection;

    QString folder;

    bool AddFor(TMenu_customizer& element);
    int MergeDuplicates();
    int CloseAll();
    int DeleteFiles(bool all);
    void SetFolder(const QString& f) { folder = f; }
    int WritePacket(const AVStream* s, const uint8_t* data, int64_t time, int32_t size);
    int WritePcm(uint8_t streamIndex, const uint8_t* data, int64_t time, int32_t size,
                 int32_t channels, int32_t sampleRate);

    QString ClassName() const override { return QStringLiteral("Taudio_snap_writers"); }
};

// What the reader hands the demuxer of a raw snapshot.
struct TSnapReaderParameters {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pix_fmt = -1;
};

// Reads a snapshot (or any video file) as 32-bit pictures of the bitmap's size.
class Tvideo_snap_reader {
public:
    Tvideo_snap_reader() = default;
    ~Tvideo_snap_reader();
    Tvideo_snap_reader(const Tvideo_snap_reader&) = delete;
    Tvideo_snap_reader& operator=(const Tvideo_snap_reader&) = delete;

    TSnapReaderParameters parameters;
    const AVInputFormat* input_format = nullptr;
    AVFormatContext* format_context = nullptr;
    int32_t last_result = 0;
    int32_t picture_width = 0, picture_height = 0;
    int32_t wanted_stream = 0;
    int32_t stream = -1;
    AVFrame* frame = nullptr;  // the last decoded picture
    AVCodecContext* codec_context = nullptr;
    SwsContext* scaler = nullptr;
    int32_t output_width = 0, output_height = 0;

    bool Open(const QString& fileName, int64_t startTime);
    bool ReadFrame(Bitmap32& bitmap, bool StopAtEnd);
    void Close();

private:
    bool Convert(Bitmap32& bitmap);
    // Next picture the decoder gives for what was fed: 1 got one, 0 it wants
    // more, negative end or error.
    int Receive();
    bool m_raw = false;
    bool m_draining = false;
    AVFrame* m_received = nullptr;
    AVPacket* m_packet = nullptr;
};

}  // namespace kf
