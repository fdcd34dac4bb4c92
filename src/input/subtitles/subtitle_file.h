// Subtitle files (SubRip, VobSub, SubStation Alpha) as file items of the
// project, their timed events, and the time-ordered event list from which a
// conversion draws one sub-picture packet at a time.
//
// A file created without a frame list is only examined (streams, styles,
// duration); with one, its reader also makes the events. Event times are
// milliseconds, file and stream durations microseconds, packet times 90 kHz.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "model/titlesets.h"
#include "platform/abort_check.h"
#include "platform/stream.h"
#include "text/sub_palette.h"
#include "text/sub_picture.h"

struct AVPacket;

namespace kf {

class TSubtitleFrameList;
class TSubtitleMap;
class TTypeSettingEntry;

// How often a reader asks the abort check.
constexpr int kLinesPerAbortCheck = 4096;

// The shortest time a sub-picture stays on screen: a frame of 25 fps video.
constexpr int64_t kMinSubtitleShowMs = 40;
// Text events of a stream that start within kMinSubtitleShowMs of each other
// are drawn together, up to this many (a sign built of layers); each costs a
// render, so a file that piles more onto one moment loses the rest.
constexpr int kMaxTextEventsTogether = 16;

// Format kinds.
enum : uint8_t {
    SUBTITLE_KIND_UNKNOWN = 0,
    SUBTITLE_KIND_SRT = 1,
    SUBTITLE_KIND_VOBSUB = 2,
    SUBTITLE_KIND_SSA = 3,
};

class TAbstractSubtitleFile : public TBase_av_file {
public:
    // frameList receives the events; null when the file is only examined.
    TAbstractSubtitleFile(TCollection* collection, TSubtitleFrameList* frameList);
    ~TAbstractSubtitleFile() override;

    TSubtitleFrameList* FrameList = nullptr;  // not owned
    bool PaletteGiven = false;
    int32_t PacketsDelivered = 0;
    uint8_t FormatKind = SUBTITLE_KIND_UNKNOWN;
    int32_t IssueCount = 0;
    // Streams whose moving signs the log has told of.
    std::set<int> MovedSignsTold;
    // Fonts (with the stream they drew for) whose missing glyphs were told.
    std::set<QString> MissingGlyphsTold;
    TSub_Palette& Palette() const { return *m_palette; }
    int32_t FrameWidth = 720;
    int32_t FrameHeight = 576;
    // When not empty, the reader reads from here instead of from the file.
    TMemoryStream& PacketData() const { return *m_packetData; }
    Tinput_streams& Streams() const { return *m_streams; }
    QString language;  // ISO 639 three-letter code given to new streams
    // Asked every kLinesPerAbortCheck lines while loading: a file of tens of
    // megabytes takes seconds. Stops the load by EAborted; empty: never.
    TAbortCheck AbortCheck;

    TBase_stream* GetStream(int index) const override;
    int GetStreamCount() const override;
    // 100 + n: delay of stream n in milliseconds.
    QString GetInfoText(int kind) const override;

    virtual void Clear();
    // Reads the file; true when it holds something. The base only resets
    // the file's duration and every stream's entry count.
    virtual bool Load();
    virtual bool SourceExists() const;
    virtual bool IsSameSource(const QString& name) const;
    // Stores the list and loads again, this time making the events.
    virtual bool ReadFrames(TSubtitleFrameList* frameList);

    bool HasContent() const;
    bool IsTextFormat() const;
    // Store the frame size and rescale every style to it.
    void SetVideoWidth(int width);
    void SetVideoHeight(int height);

    // A corrected or rejected entry: logged and counted.
    void AddIssue(const QString& text);

    QString ClassName() const override { return QStringLiteral("TAbstractSubtitleFile"); }

private:
    std::unique_ptr<TSub_Palette> m_palette;
    std::unique_ptr<TMemoryStream> m_packetData;
    std::unique_ptr<Tinput_streams> m_streams;
};

// ---------------------------------------------------------------------------
// Events

class TAbstractSubtitleFrame {
public:
    explicit TAbstractSubtitleFrame(TAbstractSubtitleFile* owner) : Owner(owner) {}
    virtual ~TAbstractSubtitleFrame() = default;
    TAbstractSubtitleFrame(const TAbstractSubtitleFrame&) = delete;
    TAbstractSubtitleFrame& operator=(const TAbstractSubtitleFrame&) = delete;

    TAbstractSubtitleFile* Owner;  // not owned
    QString StyleName;
    int64_t Start = 0;     // ms from the start of the file
    int64_t Duration = 0;  // ms
    uint8_t StreamNumber = 0;

    // Fills packet (its previous content is released) with the event's
    // sub-picture unit; answers its size. aborted stops a long render
    // (EAborted).
    virtual int GetPacket(AVPacket* packet, bool pal, TSub_Palette* palette,
                          const TAbortCheck& aborted) = 0;
    // The event as a picture; false when no rectangle came out.
    virtual bool GetSubtitle(SubPicture& subtitle) = 0;
    // The owner's style of the event's style name; null without an owner.
    TTypeSettingEntry* GetStyle() const;
};

class TTextSubtitleFrame : public TAbstractSubtitleFrame {
public:
    using TAbstractSubtitleFrame::TAbstractSubtitleFrame;

    // The text lines, tags included; filled by DecodeText when the event
    // was read as bytes. Lines set while not decoded, without bytes, hold one
    // character per byte.
    QStringList Lines;
    bool Decoded = false;
    // The bytes while not decoded: the lines joined by '\n', kept in one
    // piece (a file piles up hundreds of thousands of events); null: none.
    QByteArray RawText;
    // Another event of the same start and style, shown in the same picture.
    std::unique_ptr<TTextSubtitleFrame> Next;

    // 8-bit text still to decode in the style's code page: its lines joined
    // by '\n' (an empty text is one empty line).
    void SetRawText(QByteArray joined);
    // Converts the bytes once, in the style's code page (0 without a style).
    void DecodeText(const TTypeSettingEntry* style);

    int GetPacket(AVPacket* packet, bool pal, TSub_Palette* palette,
                  const TAbortCheck& aborted) override;
    bool GetSubtitle(SubPicture& subtitle) override;

private:
    // One warning naming the event when its render dropped text.
    void ReportDroppedText(qsizetype dropped);
    // A moving sign drawn where it starts: told once for its stream.
    void ReportMovedSign(bool moved);
    // Characters the style's font (and its fallbacks) cannot draw: the font
    // and the text named once for the stream.
    void ReportMissingGlyphs(const TSubtitleMap& map, const TTypeSettingEntry* style);
};

class TSubIdxSubtitleFrame : public TAbstractSubtitleFrame {
public:
    using TAbstractSubtitleFrame::TAbstractSubtitleFrame;

    int64_t FilePosition = 0;
    std::vector<uint8_t> Data;  // the whole sub-picture unit
    int32_t Size() const { return int32_t(Data.size()); }

    int GetPacket(AVPacket* packet, bool pal, TSub_Palette* palette,
                  const TAbortCheck& aborted) override;
    // Not supported: raises EAssertionFailed.
    bool GetSubtitle(SubPicture& subtitle) override;
};

// ---------------------------------------------------------------------------
// The event list of one subtitle input

class TSubtitleFrameList {
public:
    TSubtitleFrameList() = default;
    TSubtitleFrameList(const TSubtitleFrameList&) = delete;
    TSubtitleFrameList& operator=(const TSubtitleFrameList&) = delete;

    int Count() const { return int(m_items.size()); }
    TAbstractSubtitleFrame* Item(int index) const;
    void Clear();

    // Adds an event before the events of the same start (a null one is
    // ignored). Outside a pass the events added are put in their places when
    // the list is next looked at, all at once: a reader adds hundreds of
    // thousands, in whatever order the file holds them.
    void InsertSorted(std::unique_ptr<TAbstractSubtitleFrame> frame);
    // The first index whose start is not below start; true when an event
    // starts exactly then.
    bool FindTime(int64_t start, int& index) const;
    // Orders by the owner's Queue_Pos, then start (stable), drops the events
    // no one would see (below), and starts a pass.
    void Rewind();
    // The current event's start in microseconds; INT64_MAX after the last.
    int64_t CurrentTime() const;
    // The current event's packet; moves on to the next event even when it
    // fails (the error then names the event's start). Answers the size.
    // Raises EAssertionFailed without a current event; EAborted passes
    // through as it is.
    int ReadPacket(AVPacket* packet, bool pal, TSub_Palette* palette,
                   const TAbortCheck& aborted = {});

    TAbstractSubtitleFrame* Current() const { return m_current; }
    int CurrentIndex() const { return m_index; }

private:
    // A sub-picture replaces the one its stream shows, and a player shows at
    // most one per frame: of the events of a file and stream that start
    // within kMinSubtitleShowMs of the first of them, only the last is ever
    // on screen. Text events are drawn together instead, up to
    // kMaxTextEventsTogether. Dropping the others bounds the pictures a
    // stream costs by its length, however many events a file piles onto one
    // moment; each file says once how many of its events went.
    void DropHiddenEvents();
    // Puts the events added since the last look in their places.
    void Settle() const;

    // Lazily ordered: [0, m_settled) is in order, the rest as added.
    mutable std::vector<std::unique_ptr<TAbstractSubtitleFrame>> m_items;
    mutable size_t m_settled = 0;
    TAbstractSubtitleFrame* m_current = nullptr;
    int m_index = 0;
};

// ---------------------------------------------------------------------------
// Files by extension

// Kind by extension (any case): ".srt" 1; ".idx" 2 when its ".sub" exists
// with data; ".ssa", ".ass" 3; else, and for a missing file, 0.
uint8_t DetectSubtitleFormat(const QString& name);
// The ".sub" beside an ".idx": the exact name first, then the same name in
// any letter case. Empty when there is none.
QString FindVobSubDataFile(const QString& idxName);

// A loaded file of the kind of name, or null (unknown kind, missing file,
// nothing readable). language: ISO 639 code (two letters become three) or
// empty; streams: stream settings to copy, or null; frameList: may be null;
// abortCheck: stops a long load by EAborted.
std::unique_ptr<TAbstractSubtitleFile> CreateSubtitleFile(const QString& name,
                                                          const QString& language,
                                                          const Tinput_streams* streams,
                                                          TSubtitleFrameList* frameList,
                                                          const TAbortCheck& abortCheck = {});

// One rectangle covering all of source's rectangles, in target (times and
// flags copied). Uncovered pixels are index 0; rectangles whose colours the
// first one lacks get theirs added (at most 256, then the nearest). Answers
// the bytes of bitmap and palette; 0 with no rectangle in target when
// there is nothing to merge or the union is larger than 4096 x 4096.
int MergeSubtitleRects(const SubPicture& source, SubPicture& target);

}  // namespace kf
