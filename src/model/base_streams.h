// The project model below the titleset: elementary streams of a source, source
// files with their place in the title (segment and lane), and the DVD output
// streams of a titleset with the links that say which input feeds which DVD
// stream in each segment.
//
// Links between input and output streams live only in memory: an input knows
// the output it feeds (OutputStream), an output keeps one input per segment
// (Inputs). Both sides keep the other consistent when either is destroyed.
//
// The input layer substitutes its own classes through the item classes given
// to the collections (TOutputStreamClass, TAvFileClass); each collection's
// CreateItem is the virtual factory and can be overridden as well.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/persistent.h"

namespace kf {

class PropertyTable;
class TBase_av_file;
class TBase_av_files;
class Tbase_output_stream;
class Tbase_output_streams;
class TTitleset_output;
class TTypeSettingList;

// Destination numbers of an input stream (dest_stream_index).
constexpr uint8_t kDestNotMapped = 0;
constexpr uint8_t kDestVideo = 0xC0;
constexpr uint8_t kDestAudio = 0x80;
constexpr uint8_t kDestSubPicture = 0x20;
constexpr uint8_t kDestDropped = 255;

// Stream kinds (FFmpeg's media types as the project stores them).
constexpr int kStreamKindUnknown = -1;
constexpr int kStreamKindVideo = 0;
constexpr int kStreamKindAudio = 1;
constexpr int kStreamKindData = 2;
constexpr int kStreamKindSubtitle = 3;

// Most DVD streams of a kind in a titleset (0 for kinds a DVD cannot carry).
int MaxOutputStreams(int kind);

// DVD players take DTS at 48 kHz and up to 1536 kbit/s (any frame size);
// other DTS is converted. An unknown bit rate (0) passes.
constexpr int64_t kMaxDiscDtsBitRate = 1'536'000;
constexpr bool DtsGoesToDiscAsItIs(int sampleRate, int64_t bitRate)
{
    return sampleRate == 48000 && bitRate >= 0 && bitRate <= kMaxDiscDtsBitRate;
}

class TBase_stream : public TCollectionItem {
public:
    explicit TBase_stream(TCollection* collection = nullptr);
    // Clears every slot of the fed output stream that still holds this stream.
    ~TBase_stream() override;

    QString description;
    QString language;  // ISO 639 code, empty when unknown
    int64_t delay = 0;
    uint8_t dest_stream_index = 0;
    bool Discard = false;
    int32_t st_stream_type = 0;
    int32_t stream_index = 0;
    bool Copy = false;
    int64_t Relative_start_time = 0;
    int64_t Relative_end_time = 0;
    uint32_t st_codec_id = 0;  // CodecID numbers (foundation/codec_ids.h)
    bool Unsupported = false;
    int32_t Channels = 0;
    int32_t Bitrate = 0;

    // The output stream this stream feeds, or none. Set by the linking code.
    Tbase_output_stream* OutputStream() const { return m_outputStream; }

    virtual TBase_av_file* GetOwnerFile() const;
    virtual bool IsBetterThan(const TBase_stream* other) const;

    bool IsUnused() const;
    // The stored kind as a signed 8-bit value.
    int8_t GetStreamType() const { return static_cast<int8_t>(st_stream_type); }

    // Copies every field except the link.
    void Assign(const TPersistent& source) override;
    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TBase_stream"); }

private:
    friend class Tbase_output_stream;
    friend class TBase_av_files;
    Tbase_output_stream* m_outputStream = nullptr;
};

using TStreamList = std::vector<TBase_stream*>;

enum EAVFileType : int32_t {
    AVF_AUDIOVIDEO,
    AVF_VIDEO,
    AVF_AUDIO,
    AVF_SUBTITLE,
};

class TBase_av_file : public TCollectionItem {
public:
    explicit TBase_av_file(TCollection* collection = nullptr);
    ~TBase_av_file() override;

    int64_t duration_from_user = 0;
    EAVFileType av_file_type = AVF_AUDIOVIDEO;
    int64_t duration_from_file = 0;
    int32_t Queue_ID = 0;
    uint16_t Queue_Pos = 0;
    QString file_name;
    QString file_type;

    TTypeSettingList& TypeSettings() const { return *m_typeSettings; }

    // The user's duration when positive, else the file's.
    int64_t GetDuration() const;
    void SetDuration(int64_t duration) { duration_from_user = duration; }

    virtual TBase_stream* GetStream(int index) const = 0;
    virtual int GetStreamCount() const = 0;
    // Kinds: 0 type, 1 frame rate, 2 duration, 3 aspect, 4 styles, 5 streams,
    // 100 + n stream n. This base answers 0, 2, 4 and 5.
    virtual QString GetInfoText(int kind) const;

    // Start of the file's segment in the title.
    int64_t GetStartTime() const;
    int GetInfoRowCount() const;
    // The info kind of a row; -1 outside the rows.
    int MapInfoRow(int row) const;
    int AddStreamsToList(TStreamList& list) const;

    TBase_av_files* Files() const;

    void Assign(const TPersistent& source) override;
    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TBase_av_file"); }

private:
    std::unique_ptr<TTypeSettingList> m_typeSettings;
};

using TAvFileList = std::vector<TBase_av_file*>;
// The item class of a file list: makes an item that joins the given list.
using TAvFileClass = std::function<TBase_av_file*(TBase_av_files*)>;
using TOutputStreamClass = std::function<Tbase_output_stream*(Tbase_output_streams*)>;

// Item class of a concrete collection-item type.
template <class T>
TAvFileClass AvFileClassOf()
{
    return [](TBase_av_files* files) -> TBase_av_file* { return new T(files); };
}
template <class T>
TOutputStreamClass OutputStreamClassOf()
{
    return [](Tbase_output_streams* list) -> Tbase_output_stream* { return new T(list); };
}

class TBase_av_files : public TCollection {
public:
    TBase_av_files(TPersistent* owner, TTitleset_output* output, TAvFileClass itemClass);

    TTitleset_output* Output() const { return m_output; }
    // The titleset forgets its output before freeing it.
    void SetOutput(TTitleset_output* output) { m_output = output; }

    TBase_av_file* GetItem(int index) const { return ItemAs<TBase_av_file>(index); }
    TBase_av_file* AddItem() { return static_cast<TBase_av_file*>(Add()); }

    int GetSegmentCount() const;
    int GetLaneCount() const;
    int CountAtPos(int pos) const;
    TBase_av_file* GetFileAtPos(int pos, int n) const;
    TBase_av_file* FindByLaneAndPos(int lane, int pos) const;
    int GetFilesAtPos(int pos, TAvFileList* list, bool sorted) const;
    int GetFilesOfLane(int lane, TAvFileList* list, bool sorted) const;
    int GetStreamsAtPos(int pos, TStreamList& list) const;
    int AddAllStreamsToList(TStreamList& list) const;
    int64_t GetSegmentDuration(int pos) const;
    int64_t GetTotalDuration() const;
    double GetSegmentDurationDays(int pos) const;
    double GetTotalDurationDays() const;
    int SwapQueuePositions(int a, int b);
    void Compact();
    int PropagateDiscard(const TBase_stream* stream);
    void SelectBestVideoStreams();
    // True when every output stream has an input in every slot.
    bool BuildOutputStreams(const QString& audioLanguage, const QString& subtitleLanguage);
    void RelinkOutputStreams();

    QString ClassName() const override { return QStringLiteral("TBase_av_files"); }

protected:
    TCollectionItem* CreateItem() override;

private:
    TTitleset_output* m_output;
    TAvFileClass m_itemClass;
};

class Tbase_output_stream : public TCollectionItem {
public:
    explicit Tbase_output_stream(TCollection* collection = nullptr);
    // Unlinks every input in its slots that still feeds it.
    ~Tbase_output_stream() override;

    QString language;
    bool default_stream = false;
    QString thumb_label;
    uint32_t st_codec_id = 0;
    uint8_t channels = 0;
    int32_t bit_rate = 0;
    QString thumb_style;

    // Slot s: the input that feeds this stream during segment s, or none.
    const std::vector<TBase_stream*>& Inputs() const { return m_inputs; }

    // Setting it true clears it on every other stream of the list.
    void SetDefault_stream(bool on);
    // Puts an input into a segment's slot; false when another input has it.
    bool AttachInput(TBase_stream* input, int segment);
    bool IsUnset() const { return thumb_label.isEmpty() && language.isEmpty(); }
    bool AllInputsSet() const;
    QString GetDescription() const;
    int GetStreamKind() const;
    Tbase_output_streams* List() const;

    // Moves the stream; the destination numbers of the inputs of every stream
    // whose index changed follow.
    void SetIndex(int index) override;

    // Copies the stored fields; the slots are as many, all empty.
    void Assign(const TPersistent& source) override;
    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("Tbase_output_stream"); }

private:
    friend class TBase_stream;
    friend class TBase_av_files;
    // Empties every slot; inputs that still point here are unlinked.
    void UnlinkInputs(bool resetDestination);
    // Gives the inputs the destination number of this stream's index.
    void RenumberInputs();
    void PutInSlot(size_t slot, TBase_stream* input);

    std::vector<TBase_stream*> m_inputs;
};

class Tbase_output_streams : public TCollection {
public:
    Tbase_output_streams(TPersistent* owner, TOutputStreamClass itemClass, int streamType);

    int StreamType;

    Tbase_output_stream* GetItem(int index) const { return ItemAs<Tbase_output_stream>(index); }
    // None when the list already holds as many streams as a DVD allows.
    Tbase_output_stream* AddLimited();
    Tbase_output_stream* GetByNumber(int number) const;
    bool AllInputsSet() const;
    bool SetDefaultByLanguage(const QString& language);

    // Copies the items and StreamType.
    void Assign(const TPersistent& source) override;
    QString ClassName() const override { return QStringLiteral("Tbase_output_streams"); }

protected:
    TCollectionItem* CreateItem() override;

private:
    TOutputStreamClass m_itemClass;
};

class TTitleset_output : public TPersistent {
public:
    explicit TTitleset_output(const TOutputStreamClass& itemClass);
    ~TTitleset_output() override;

    Tbase_output_streams& subtitle() const { return *m_subtitle; }
    Tbase_output_streams& audio() const { return *m_audio; }
    Tbase_output_streams& video() const { return *m_video; }

    // video for 0, audio for 1, subtitle for 3, none otherwise.
    Tbase_output_streams* GetListByKind(int kind) const;
    bool IsComplete() const;
    void Clear();

    void Assign(const TPersistent& source) override;
    static const PropertyTable& Table();
    const PropertyTable& StoredProperties() const override { return Table(); }
    QString ClassName() const override { return QStringLiteral("TTitleset_output"); }

private:
    std::unique_ptr<Tbase_output_streams> m_subtitle;
    std::unique_ptr<Tbase_output_streams> m_audio;
    std::unique_ptr<Tbase_output_streams> m_video;
};

}  // namespace kf
