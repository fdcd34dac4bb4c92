/*
 * Models source media files laid out on lanes and queue positions, and maps their streams to the
 * numbered video, audio and subtitle streams of a DVD title set. Files sharing a position form a
 * segment and play together; segments play one after another. Mapping goes segment by segment: a
 * source stream takes the next output stream of its kind, whose format and label come from the
 * first input attached. The link is held twice, as a slot per segment in the output and a
 * back-pointer in the input, so both sides must change together. The destination number is the
 * stored form of that link, and relinking rebuilds the pointers from it. Discard flags have to be
 * settled before mapping, which leaves discarded streams out.
 */
#include "model/base_streams.h"

#include <QFileInfo>
#include <algorithm>
#include <map>
#include <set>
#include <span>

#include "foundation/codec_ids.h"
#include "foundation/language_tables.h"
#include "model/disc_limits.h"
#include "platform/property_table.h"
#include "text/type_setting.h"

namespace kf {

namespace {

constexpr double kMicrosecondsPerDay = 86'400'000'000.0;

// Per kind: the base destination number and the mask of the index bits.
struct KindInfo {
    // Most output streams a list of this kind may hold; zero marks a kind that cannot be mapped,
    // and callers test for that.
    int limit;
    uint8_t base;
    uint8_t indexMask;
};

// A destination number is the base plus the stream's index in its list, so the third audio stream
// gets kDestAudio + 2. The masks cover the highest index of their kind: 0x07 for 8 audio streams,
// 0x1F for 32 subtitles.
KindInfo InfoOfKind(int kind)
{
    switch (kind) {
        case kStreamKindVideo:
            return {1, kDestVideo, 0x03};
        case kStreamKindAudio:
            return {8, kDestAudio, 0x07};
        case kStreamKindSubtitle:
            return {32, kDestSubPicture, 0x1F};
        default:
            return {0, 0, 0};
    }
}

// The ISO 639 entry of a code; null when the table does not know it.
const TISO639_Entry* KnownLanguage(const QString& code)
{
    // The lookup returns a reference, so a miss cannot be null: row 0 of the table stands for it
    // and is recognised by its address.
    const TISO639_Entry& e = Iso639FindByCode(code);
    return &e == &Iso639Table[0] ? nullptr : &e;
}

// Microseconds are cut, not rounded, to milliseconds: 3,725,042,999 us gives 3,725,042 ms and
// shows as 01:02:05.042. The hours are not wrapped at 24 and simply grow wider past 99.
QString FormatDuration(int64_t us)
{
    // Unset times (FFmpeg's "no value") and negative durations show as zero.
    if (us < 0)
        us = 0;
    const int64_t ms = us / 1000;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3'600'000, 2, 10, QChar('0'))
        .arg(ms / 60'000 % 60, 2, 10, QChar('0'))
        .arg(ms / 1000 % 60, 2, 10, QChar('0'))
        .arg(ms % 1000, 3, 10, QChar('0'));
}

}  // namespace

// Gives zero for a kind that has no output list, which makes AddLimited refuse to add to such a
// list.
int MaxOutputStreams(int kind)
{
    return InfoOfKind(kind).limit;
}

// ---------------------------------------------------------------------------
// TBase_stream

TBase_stream::TBase_stream(TCollection* collection) : TCollectionItem(collection) {}

TBase_stream::~TBase_stream()
{
    // The slots are emptied but not removed: a slot's index is its segment number, and an empty
    // slot is what marks the output stream as incomplete.
    if (m_outputStream) {
        for (TBase_stream*& slot : m_outputStream->m_inputs)
            if (slot == this)
                slot = nullptr;
    }
}

TBase_av_file* TBase_stream::GetOwnerFile() const
{
    // The file is reached through the collection that holds the stream, so a stream outside a
    // collection, or in one owned by something else, yields null.
    return Collection() ? dynamic_cast<TBase_av_file*>(Collection()->Owner()) : nullptr;
}

// With this default no stream beats another, so SelectBestVideoStreams keeps the first video
// stream it meets at a position. Derived classes override it to rank streams.
bool TBase_stream::IsBetterThan(const TBase_stream*) const
{
    return false;
}

// True for a stream that feeds no output, whether it was refused, switched off by the user's
// choice of streams, or never given a destination.
bool TBase_stream::IsUnused() const
{
    return Unsupported || Discard || dest_stream_index == kDestNotMapped ||
           dest_stream_index == kDestDropped;
}

void TBase_stream::Assign(const TPersistent& source)
{
    const auto* o = dynamic_cast<const TBase_stream*>(&source);
    // A source of another type is left to the base class, which decides what to do with a
    // mismatch.
    if (!o)
        return TCollectionItem::Assign(source);
    // The link to the output stream is not copied, since the output's slots hold the source stream
    // and not this one. The destination number is copied, so RelinkOutputStreams can make the link
    // for the copy.
    description = o->description;
    language = o->language;
    delay = o->delay;
    dest_stream_index = o->dest_stream_index;
    Discard = o->Discard;
    st_stream_type = o->st_stream_type;
    stream_index = o->stream_index;
    Copy = o->Copy;
    Relative_start_time = o->Relative_start_time;
    Relative_end_time = o->Relative_end_time;
    st_codec_id = o->st_codec_id;
    Unsupported = o->Unsupported;
    Channels = o->Channels;
    Bitrate = o->Bitrate;
}

const PropertyTable& TBase_stream::Table()
{
    using T = TBase_stream;
    // Built once, on the first call, and shared by all streams. The quoted names are the stored
    // keys, so renaming one breaks the reading of data written under the old name.
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("description", &T::description, SetField(&T::description))
            .Value("language", &T::language, SetField(&T::language))
            .Value("delay", &T::delay, SetField(&T::delay))
            .Range(-kMaxStoredTime, kMaxStoredTime)
            .Value("dest_stream_index", &T::dest_stream_index, SetField(&T::dest_stream_index))
            .Value("Discard", &T::Discard, SetField(&T::Discard))
            .Value("st_stream_type", &T::st_stream_type, SetField(&T::st_stream_type))
            .Value("stream_index", &T::stream_index, SetField(&T::stream_index))
            .Value("Copy", &T::Copy, SetField(&T::Copy))
            .Value("Relative_start_time", &T::Relative_start_time,
                   SetField(&T::Relative_start_time))
            .Value("Relative_end_time", &T::Relative_end_time, SetField(&T::Relative_end_time))
            .Value("st_codec_id", &T::st_codec_id, SetField(&T::st_codec_id))
            .Value("Unsupported", &T::Unsupported, SetField(&T::Unsupported))
            .Value("Channels", &T::Channels, SetField(&T::Channels))
            .Value("Bitrate", &T::Bitrate, SetField(&T::Bitrate))
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// TBase_av_file

TBase_av_file::TBase_av_file(TCollection* collection)
    : TCollectionItem(collection), m_typeSettings(std::make_unique<TTypeSettingList>())
{
}

TBase_av_file::~TBase_av_file() = default;

// A duration set by the user wins only when it is positive; zero or a negative value means unset
// and falls back to the one read from the file.
int64_t TBase_av_file::GetDuration() const
{
    return duration_from_user > 0 ? duration_from_user : duration_from_file;
}

// The argument is a row id from MapInfoRow, not a row number on screen. Ids without a case here,
// such as 1, 3 and the stream rows from 100 up, give an empty text.
QString TBase_av_file::GetInfoText(int kind) const
{
    switch (kind) {
        case 0:
            return file_type;
        case 2:
            return FormatDuration(GetDuration());
        case 4:
            return QString::number(m_typeSettings->Count());
        case 5:
            return QString::number(GetStreamCount());
        default:
            return {};
    }
}

TBase_av_files* TBase_av_file::Files() const
{
    return dynamic_cast<TBase_av_files*>(Collection());
}

int64_t TBase_av_file::GetStartTime() const
{
    // A file starts when the segments before it have ended. With segments of 10 s and 20 s, a file
    // at position 2 starts at 30 s, whatever its lane.
    const TBase_av_files* files = Files();
    if (!files || Queue_Pos == 0)
        return 0;
    int64_t start = 0;
    for (int pos = 0; pos < Queue_Pos; ++pos)
        start += files->GetSegmentDuration(pos);
    return start;
}

namespace {
// Row ids in display order for the file types. The ids must agree with the cases of GetInfoText,
// and must stay below 100, where the ids of stream rows begin.
constexpr int kRowsVideo[] = {0, 1, 2, 3, 4, 5};
constexpr int kRowsAudio[] = {0, 2, 5};
constexpr int kRowsSubtitle[] = {0, 2, 4, 5};

std::span<const int> InfoRows(EAVFileType type)
{
    switch (type) {
        case AVF_AUDIO:
            return kRowsAudio;
        case AVF_SUBTITLE:
            return kRowsSubtitle;
        default:
            return kRowsVideo;
    }
}
}  // namespace

int TBase_av_file::GetInfoRowCount() const
{
    // The fixed rows of the file type come first, followed by one row per stream; MapInfoRow
    // relies on the same layout.
    return GetStreamCount() + static_cast<int>(InfoRows(av_file_type).size());
}

// Turns a displayed row into a row id, or -1 when it is out of range. For an audio file rows 0, 1
// and 2 give 0, 2 and 5, and row 3 gives 100 + 3 - 3 = 100, the first stream.
int TBase_av_file::MapInfoRow(int row) const
{
    const auto rows = InfoRows(av_file_type);
    if (row < 0 || row >= GetInfoRowCount())
        return -1;
    if (row < static_cast<int>(rows.size()))
        return rows[static_cast<size_t>(row)];
    return 100 + row - static_cast<int>(rows.size());
}

// Appends without clearing, so that callers can gather the streams of several files in one list.
// The result counts only the streams added by this call.
int TBase_av_file::AddStreamsToList(TStreamList& list) const
{
    const int n = GetStreamCount();
    for (int i = 0; i < n; ++i)
        list.push_back(GetStream(i));
    return n;
}

void TBase_av_file::Assign(const TPersistent& source)
{
    const auto* o = dynamic_cast<const TBase_av_file*>(&source);
    if (!o)
        return TCollectionItem::Assign(source);
    // Here the raw user duration is copied, not the effective one, so an unset value stays unset
    // in the copy. Streams are not copied at this level.
    duration_from_user = o->duration_from_user;
    av_file_type = o->av_file_type;
    duration_from_file = o->duration_from_file;
    Queue_ID = o->Queue_ID;
    Queue_Pos = o->Queue_Pos;
    file_name = o->file_name;
    file_type = o->file_type;
    m_typeSettings->Assign(*o->m_typeSettings);
}

const PropertyTable& TBase_av_file::Table()
{
    using T = TBase_av_file;
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            // Saved through the effective duration, not the field: project files
            // have always held the duration the file plays for under this key,
            // and a file read back takes it as the user's duration.
            .Value("duration_from_user", &T::GetDuration, &T::SetDuration)
            .Enum("av_file_type", &T::av_file_type, SetField(&T::av_file_type),
                  {"AVF_AUDIOVIDEO", "AVF_VIDEO", "AVF_AUDIO", "AVF_SUBTITLE"})
            .Value("duration_from_file", &T::duration_from_file, SetField(&T::duration_from_file))
            .Value("Queue_ID", &T::Queue_ID, SetField(&T::Queue_ID))
            .Value("Queue_Pos", &T::Queue_Pos, SetField(&T::Queue_Pos))
            .Value("file_name", &T::file_name, SetField(&T::file_name))
            .Value("file_type", &T::file_type, SetField(&T::file_type))
            .Collection("TypeSettings", [](T& t) -> TCollection& { return t.TypeSettings(); })
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// TBase_av_files

TBase_av_files::TBase_av_files(TPersistent* owner, TTitleset_output* output, TAvFileClass itemClass)
    : TCollection(owner), m_output(output), m_itemClass(std::move(itemClass))
{
}

// The item class is a factory passed in at construction, which lets the same collection hold
// different derived file types.
TCollectionItem* TBase_av_files::CreateItem()
{
    return m_itemClass(this);
}

// One past the highest position in use, so gaps count too: files at 0 and 3 give 4. An empty
// collection gives 0.
int TBase_av_files::GetSegmentCount() const
{
    int count = 0;
    for (int i = 0; i < Count(); ++i)
        count = std::max(count, GetItem(i)->Queue_Pos + 1);
    return count;
}

// Works like GetSegmentCount, for lanes. A lane of -1 adds up to 0 and so does not raise the
// count.
int TBase_av_files::GetLaneCount() const
{
    int count = 0;
    for (int i = 0; i < Count(); ++i)
        count = std::max(count, GetItem(i)->Queue_ID + 1);
    return count;
}

int TBase_av_files::CountAtPos(int pos) const
{
    return GetFilesAtPos(pos, nullptr, false);
}

// Finds the n-th file, counted from zero, in collection order and not lane order. The counter goes
// down only on a file at the right position, because the position test comes first in the
// condition.
TBase_av_file* TBase_av_files::GetFileAtPos(int pos, int n) const
{
    for (int i = 0; i < Count(); ++i) {
        if (GetItem(i)->Queue_Pos == pos && n-- == 0)
            return GetItem(i);
    }
    return nullptr;
}

TBase_av_file* TBase_av_files::FindByLaneAndPos(int lane, int pos) const
{
    for (int i = 0; i < Count(); ++i) {
        if (GetItem(i)->Queue_Pos == pos && GetItem(i)->Queue_ID == lane)
            return GetItem(i);
    }
    return nullptr;
}

// Pass a null list to get just the count. Matches are gathered apart and then appended, so sorting
// does not disturb what the caller's list already holds.
int TBase_av_files::GetFilesAtPos(int pos, TAvFileList* list, bool sorted) const
{
    TAvFileList found;
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i)->Queue_Pos == pos)
            found.push_back(GetItem(i));
    // The sort is stable: files with the same lane number keep their collection order, and the
    // result is repeatable.
    if (sorted)
        std::stable_sort(found.begin(), found.end(),
                         [](auto* a, auto* b) { return a->Queue_ID < b->Queue_ID; });
    if (list)
        list->insert(list->end(), found.begin(), found.end());
    return static_cast<int>(found.size());
}

// The counterpart of GetFilesAtPos along a lane: sorting puts the files in playing order, and the
// list is again appended to and may be null.
int TBase_av_files::GetFilesOfLane(int lane, TAvFileList* list, bool sorted) const
{
    TAvFileList found;
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i)->Queue_ID == lane)
            found.push_back(GetItem(i));
    if (sorted)
        std::stable_sort(found.begin(), found.end(),
                         [](auto* a, auto* b) { return a->Queue_Pos < b->Queue_Pos; });
    if (list)
        list->insert(list->end(), found.begin(), found.end());
    return static_cast<int>(found.size());
}

// Unlike the other list functions this one clears the list first, so a loop over positions can
// reuse it. Files come in lane order, which decides the order in which BuildOutputStreams hands
// out numbers.
int TBase_av_files::GetStreamsAtPos(int pos, TStreamList& list) const
{
    list.clear();
    TAvFileList files;
    GetFilesAtPos(pos, &files, true);
    for (TBase_av_file* f : files)
        f->AddStreamsToList(list);
    return static_cast<int>(list.size());
}

// Streams come in collection order and are appended; the caller supplies an empty list if it wants
// nothing else in it.
int TBase_av_files::AddAllStreamsToList(TStreamList& list) const
{
    int n = 0;
    for (int i = 0; i < Count(); ++i)
        n += GetItem(i)->AddStreamsToList(list);
    return n;
}

// The longest file sets the length of the segment, and subtitle files do not count: video of 60 s,
// audio of 62 s and subtitles of 70 s make 62 s. A position with no files, or only subtitles,
// lasts 0.
int64_t TBase_av_files::GetSegmentDuration(int pos) const
{
    int64_t longest = 0;
    for (int i = 0; i < Count(); ++i) {
        const TBase_av_file* f = GetItem(i);
        if (f->Queue_Pos == pos && f->av_file_type != AVF_SUBTITLE)
            longest = std::max(longest, f->GetDuration());
    }
    return longest;
}

int64_t TBase_av_files::GetTotalDuration() const
{
    int64_t total = 0;
    const int segments = GetSegmentCount();
    for (int pos = 0; pos < segments; ++pos)
        total += GetSegmentDuration(pos);
    return total;
}

// The divisor is a double, so the fraction of a day survives: 43,200,000,000 us gives 0.5.
double TBase_av_files::GetSegmentDurationDays(int pos) const
{
    return GetSegmentDuration(pos) / kMicrosecondsPerDay;
}

double TBase_av_files::GetTotalDurationDays() const
{
    return GetTotalDuration() / kMicrosecondsPerDay;
}

// Exchanges two whole segments and returns how many files moved. Slots of the output streams are
// not moved along, so existing links keep the old segment order until they are relinked or
// rebuilt.
int TBase_av_files::SwapQueuePositions(int a, int b)
{
    int moved = 0;
    for (int i = 0; i < Count(); ++i) {
        TBase_av_file* f = GetItem(i);
        if (f->Queue_Pos == a) {
            f->Queue_Pos = static_cast<uint16_t>(b);
            ++moved;
        } else if (f->Queue_Pos == b) {
            // This has to be an else branch: a file just moved from a to b would otherwise match b
            // and be moved straight back.
            f->Queue_Pos = static_cast<uint16_t>(a);
            ++moved;
        }
    }
    return moved;
}

// Closes gaps while keeping the order: positions 0, 3 and 7 become 0, 1 and 2. Lanes are packed in
// the same way, and files sharing a number still share one afterwards.
void TBase_av_files::Compact()
{
    // Numbers come from project files: rank the values that occur instead of
    // sizing a table by the largest one.
    std::set<int> positions, lanes;
    for (int i = 0; i < Count(); ++i) {
        positions.insert(GetItem(i)->Queue_Pos);
        // Negative lane numbers are kept out of the ranking and left as they are below; ranking
        // them would shift the real lanes up.
        if (GetItem(i)->Queue_ID >= 0)
            lanes.insert(GetItem(i)->Queue_ID);
    }
    auto rank = [](const std::set<int>& values) {
        std::map<int, int> r;
        int next = 0;
        // A set is walked in ascending order, so the running number is the rank of the value.
        for (int v : values)
            r[v] = next++;
        return r;
    };
    // Both rankings are finished before a file is renumbered. The lookups with at() cannot miss,
    // since they use the very values collected above.
    const auto posRank = rank(positions), laneRank = rank(lanes);
    for (int i = 0; i < Count(); ++i) {
        TBase_av_file* f = GetItem(i);
        f->Queue_Pos = static_cast<uint16_t>(posRank.at(f->Queue_Pos));
        if (f->Queue_ID >= 0)
            f->Queue_ID = laneRank.at(f->Queue_ID);
    }
}

// Gives the Discard flag of a stream to the streams with the same index in the other files of its
// lane, so a lane keeps one choice across segments. Returns how many flags changed; a null stream
// or one without a file changes nothing.
int TBase_av_files::PropagateDiscard(const TBase_stream* stream)
{
    const TBase_av_file* own = stream ? stream->GetOwnerFile() : nullptr;
    if (!own)
        return 0;
    int index = -1;
    // The stream is identified by its place in its own file; that index is then applied to the
    // others.
    for (int i = 0; i < own->GetStreamCount() && index < 0; ++i)
        if (own->GetStream(i) == stream)
            index = i;
    int changed = 0;
    for (int i = 0; i < Count(); ++i) {
        const TBase_av_file* f = GetItem(i);
        // Files of the lane with fewer streams have no counterpart at this index and are passed
        // over.
        if (f->Queue_ID != own->Queue_ID || index < 0 || index >= f->GetStreamCount())
            continue;
        TBase_stream* other = f->GetStream(index);
        if (other && other != stream && other->Discard != stream->Discard) {
            other->Discard = stream->Discard;
            ++changed;
        }
    }
    return changed;
}

// Leaves one video stream switched on per position, as the disc takes just one. The flag spreads
// along the lane, so the choice at a later position can replace the one made at an earlier
// position.
void TBase_av_files::SelectBestVideoStreams()
{
    const int segments = GetSegmentCount();
    TStreamList streams;
    for (int pos = 0; pos < segments; ++pos) {
        if (GetStreamsAtPos(pos, streams) == 0)
            continue;
        TBase_stream* best = nullptr;
        for (TBase_stream* s : streams) {
            if (s->GetStreamType() != kStreamKindVideo)
                continue;
            if (!best || s->IsBetterThan(best))
                best = s;
            // Candidates are switched off first, the current best included; the winner is switched
            // on after the loop, when the comparison is over.
            s->Discard = true;
            PropagateDiscard(s);
        }
        // No best stream exists when the position holds only sound or subtitles.
        if (best) {
            best->Discard = false;
            PropagateDiscard(best);
        }
    }
}

// Discards the old mapping and builds it anew, then returns whether the outputs are fed in each
// segment. The languages given are defaults for streams that have none. Returns false as well when
// there is no output to fill.
bool TBase_av_files::BuildOutputStreams(const QString& audioLanguage,
                                        const QString& subtitleLanguage)
{
    if (!m_output)
        return false;

    TStreamList all;
    AddAllStreamsToList(all);
    // The back-pointers are reset before the outputs are cleared, so an output stream being
    // destroyed finds no input that still points to it.
    for (TBase_stream* s : all) {
        s->m_outputStream = nullptr;
        s->dest_stream_index = kDestNotMapped;
    }
    m_output->Clear();

    int segment = 0;
    const int positions = GetSegmentCount();
    TStreamList streams;
    for (int pos = 0; pos < positions; ++pos) {
        // A position without streams makes no segment, so the segment number may fall behind the
        // position.
        if (GetStreamsAtPos(pos, streams) == 0)
            continue;
        // Kinds outside video, audio and sub-picture never reach a counter.
        int counters[4] = {0, 0, 0, 0};
        for (TBase_stream* s : streams) {
            // The file moves to its segment number, because slots are indexed by Queue_Pos when
            // relinking. The number never exceeds the current position, so a moved file is not met
            // again later in this loop.
            if (TBase_av_file* f = s->GetOwnerFile())
                f->Queue_Pos = static_cast<uint16_t>(segment);
            if (s->Unsupported) {
                s->dest_stream_index = kDestDropped;
                continue;
            }
            // A discarded stream keeps the kDestNotMapped set above, which tells it apart from one
            // dropped for lack of support or room.
            if (s->Discard)
                continue;
            const int kind = s->GetStreamType();
            const KindInfo info = InfoOfKind(kind);
            Tbase_output_streams* list = m_output->GetListByKind(kind);
            if (info.limit == 0 || !list) {
                s->dest_stream_index = kDestDropped;
                continue;
            }
            int& counter = counters[kind];
            // Takes the output stream at the counter, adding it if the list is still too short,
            // and goes on to the next number if its slot for this segment is taken. The loop ends
            // at a successful attach or at the limit of the kind.
            while (counter < info.limit) {
                Tbase_output_stream* out = list->GetByNumber(info.base + counter);
                if (!out)
                    out = list->AddLimited();
                if (out && out->AttachInput(s, segment))
                    break;
                ++counter;
            }
            // Reaching the limit means no output was found. With one video stream allowed, the
            // second video stream of a segment starts at counter 1 and is dropped at once.
            s->dest_stream_index =
                counter < info.limit ? static_cast<uint8_t>(info.base + counter) : kDestDropped;
            // Steps past the number just used, so the next stream of this kind in the segment gets
            // the following one: two audio streams become kDestAudio and kDestAudio + 1.
            ++counter;
        }
        ++segment;
    }

    // A DVD stream has one slot per segment, fed or not, so that a stream
    // missing from a later segment shows as incomplete (as after a relink).
    for (int kind : {kStreamKindVideo, kStreamKindAudio, kStreamKindSubtitle}) {
        Tbase_output_streams* list = m_output->GetListByKind(kind);
        for (int i = 0; i < list->Count(); ++i) {
            // With 3 segments, a stream fed only in the first has one slot here and gets two empty
            // ones. Without them AllInputsSet would see no gap.
            auto& inputs = list->GetItem(i)->m_inputs;
            if (inputs.size() < static_cast<size_t>(segment))
                inputs.resize(static_cast<size_t>(segment), nullptr);
        }
    }

    const bool complete = m_output->IsComplete();

    auto applyLanguage = [](Tbase_output_streams& list, const QString& code) {
        for (int i = 0; i < list.Count(); ++i) {
            Tbase_output_stream* out = list.GetItem(i);
            // A language taken from the source is kept; the default fills in only where there is
            // none.
            if (!out->language.isEmpty())
                continue;
            out->language = code;
            if (!code.isEmpty())
                out->thumb_label =
                    Iso639FindByCode(code).WideName() + QStringLiteral(", ") + out->thumb_label;
        }
    };
    applyLanguage(m_output->audio(), audioLanguage);
    applyLanguage(m_output->subtitle(), subtitleLanguage);
    return complete;
}

// Rebuilds the pointers on both sides from the destination numbers and file positions, without
// choosing new numbers. Output streams must already exist, since none are created here.
void TBase_av_files::RelinkOutputStreams()
{
    if (!m_output)
        return;
    for (int kind : {kStreamKindVideo, kStreamKindAudio, kStreamKindSubtitle}) {
        Tbase_output_streams* list = m_output->GetListByKind(kind);
        for (int i = 0; i < list->Count(); ++i) {
            Tbase_output_stream* out = list->GetItem(i);
            // The slot count is saved because UnlinkInputs clears the vector. Putting back as many
            // empty slots keeps a stream with no input left showing as incomplete. Passing false
            // preserves the destination numbers, which the second half reads.
            const size_t slots = out->m_inputs.size();
            out->UnlinkInputs(false);
            out->m_inputs.assign(slots, nullptr);
        }
    }
    const int segments = GetSegmentCount();
    TStreamList all;
    AddAllStreamsToList(all);
    // Clears links that the slots did not lead to, such as those of an input that had no slot.
    // Doing this in a pass of its own keeps it from undoing links made below.
    for (TBase_stream* s : all)
        s->m_outputStream = nullptr;
    for (TBase_stream* s : all) {
        const uint8_t dest = s->dest_stream_index;
        const TBase_av_file* f = s->GetOwnerFile();
        if (dest == kDestNotMapped || dest == kDestDropped || !f)
            continue;
        Tbase_output_streams* list = m_output->GetListByKind(s->GetStreamType());
        Tbase_output_stream* out = list ? list->GetByNumber(dest) : nullptr;
        if (!out)
            continue;
        // The segment count is one past the highest Queue_Pos, so the index used next is within
        // the vector. This also trims slots left from a longer queue.
        out->m_inputs.resize(static_cast<size_t>(segments), nullptr);
        // Two inputs naming the same stream and segment (a damaged file):
        // the first keeps the slot, the other stays unlinked.
        TBase_stream*& slot = out->m_inputs[f->Queue_Pos];
        if (slot && slot != s)
            continue;
        slot = s;
        s->m_outputStream = out;
    }
}

// ---------------------------------------------------------------------------
// Tbase_output_stream

Tbase_output_stream::Tbase_output_stream(TCollection* collection) : TCollectionItem(collection) {}

Tbase_output_stream::~Tbase_output_stream()
{
    // The inputs outlive this stream, so they lose both the pointer and the destination number
    // that referred to it.
    UnlinkInputs(true);
}

// Lets go of the inputs and drops the slots. Pass true when the output stream disappears for good,
// false when the destination numbers are still needed for relinking.
void Tbase_output_stream::UnlinkInputs(bool resetDestination)
{
    for (TBase_stream* input : m_inputs) {
        // An input that has since been linked to another output is left alone, or its newer link
        // would be lost.
        if (input && input->m_outputStream == this) {
            input->m_outputStream = nullptr;
            if (resetDestination)
                input->dest_stream_index = kDestNotMapped;
        }
    }
    m_inputs.clear();
}

// Sets both sides of the link in one place. It overwrites whatever the slot holds, so the caller
// checks first that the slot is free or already holds this input.
void Tbase_output_stream::PutInSlot(size_t slot, TBase_stream* input)
{
    if (m_inputs.size() <= slot)
        m_inputs.resize(slot + 1, nullptr);
    // An input feeds one output stream: leave the slots of the previous one.
    Tbase_output_stream* previous = input->m_outputStream;
    if (previous && previous != this) {
        for (TBase_stream*& s : previous->m_inputs)
            if (s == input)
                s = nullptr;
    }
    m_inputs[slot] = input;
    input->m_outputStream = this;
}

Tbase_output_streams* Tbase_output_stream::List() const
{
    return dynamic_cast<Tbase_output_streams*>(Collection());
}

// A stream outside an output list has no kind of its own and reports -1.
int Tbase_output_stream::GetStreamKind() const
{
    const Tbase_output_streams* list = List();
    return list ? list->StreamType : -1;
}

// At most one stream of a list is the default, so switching one on switches the others off.
// Switching one off does not pick a replacement.
void Tbase_output_stream::SetDefault_stream(bool on)
{
    default_stream = on;
    if (!on)
        return;
    if (const Tbase_output_streams* list = List()) {
        for (int i = 0; i < list->Count(); ++i)
            if (list->GetItem(i) != this)
                list->GetItem(i)->default_stream = false;
    }
}

// Fails for a null input, a negative segment or a slot held by another input; the mapping loop
// takes the last as a sign to try the next output. Attaching the same input again succeeds.
bool Tbase_output_stream::AttachInput(TBase_stream* input, int segment)
{
    if (!input || segment < 0)
        return false;
    const auto slot = static_cast<size_t>(segment);
    if (slot < m_inputs.size() && m_inputs[slot] && m_inputs[slot] != input)
        return false;
    PutInSlot(slot, input);

    // Format, language and label come from the input attached while the stream is still unset;
    // inputs of later segments only fill their slots and leave these alone.
    if (IsUnset()) {
        language = input->language;
        switch (input->GetStreamType()) {
            case kStreamKindVideo:
                st_codec_id = CODEC_ID_MPEG2VIDEO;
                break;
            case kStreamKindAudio:
                // AC-3 holds 5.1 at most: 6.1 and 7.1 sources are folded down to it.
                channels = static_cast<uint8_t>(std::clamp(input->Channels, 0, kMaxDiscAudioChannels));
                // DTS stays DTS only when copied: everything else is encoded as AC-3.
                st_codec_id = input->st_codec_id == uint32_t(CODEC_ID_AC3) ||
                                      (input->st_codec_id == uint32_t(CODEC_ID_DTS) && input->Copy)
                                  ? input->st_codec_id
                                  : uint32_t(CODEC_ID_AC3);
                // A copied track keeps its own bit rate if that is known. Otherwise the rate
                // follows the channel count after clamping: stereo gets 192,000 and more than two
                // channels 448,000.
                if (input->Copy && input->Bitrate != 0)
                    bit_rate = input->Bitrate;
                else
                    bit_rate = channels > 2 ? 448'000 : 192'000;
                break;
            case kStreamKindSubtitle:
                st_codec_id = CODEC_ID_DVD_SUBTITLE;
                break;
            default:
                break;
        }
        // Must follow the switch, because the description is made from the language, codec and
        // channel count set there. The cases below replace it or build on it.
        thumb_label = GetDescription();
        // Sound added from a file of its own (a commentary) is named after
        // that file, and its language when known, on the disc's audio page:
        // beside the title's own sound of the same coding it would read alike.
        const TBase_av_file* file = input->GetOwnerFile();
        if (input->GetStreamType() == kStreamKindAudio && file && file->av_file_type == AVF_AUDIO) {
            const QString name = QFileInfo(file->file_name).completeBaseName();
            const TISO639_Entry* lang = KnownLanguage(language);
            if (!name.isEmpty())
                thumb_label = lang ? lang->WideName() + QStringLiteral(", ") + name : name;
        }
        // Subtitles of no known language are told apart by the file they
        // come from (without the language part of its name), or numbered.
        if (input->GetStreamType() == kStreamKindSubtitle && !KnownLanguage(language)) {
            QString name;
            if (file && file->av_file_type == AVF_SUBTITLE) {
                name = QFileInfo(file->file_name).completeBaseName();
                // Strips a second suffix when the file name carries a language code: film.en.srt
                // becomes film.en and then film. Without a code, dots in the name are kept.
                if (!Iso639CodeOfFileName(file->file_name).isEmpty())
                    name = QFileInfo(name).completeBaseName();
            }
            // Index() counts from zero, so the second output stream without a usable file name is
            // labelled "Subtitles 2".
            thumb_label = !name.isEmpty()
                              ? name
                              : thumb_label + QLatin1Char(' ') + QString::number(Index() + 1);
        }
    }
    return true;
}

// Having no slots at all counts as set; BuildOutputStreams adds the empty slots beforehand so that
// gaps are noticed.
bool Tbase_output_stream::AllInputsSet() const
{
    return std::none_of(m_inputs.begin(), m_inputs.end(), [](auto* s) { return s == nullptr; });
}

// Builds the label from the current fields. Six-channel AC-3 without a known language gives "AC3,
// 6 ch."; a known one puts its name and a comma in front. Video labels carry no language.
QString Tbase_output_stream::GetDescription() const
{
    const TISO639_Entry* lang = KnownLanguage(language);
    const QString prefix = lang ? lang->WideName() + QStringLiteral(", ") : QString();
    const QString ch = QString::number(channels) + QStringLiteral(" ch.");
    switch (st_codec_id) {
        case CODEC_ID_MPEG1VIDEO:
            return QStringLiteral("MPEG-1");
        case CODEC_ID_MPEG2VIDEO:
            return QStringLiteral("MPEG-2");
        case CODEC_ID_PCM_S16LE:
        case CODEC_ID_PCM_S16BE:
            return prefix + QStringLiteral("PCM, ") + ch;
        case CODEC_ID_MP2:
            return prefix + QStringLiteral("MPEG Audio, ") + ch;
        case CODEC_ID_AC3:
            return prefix + QStringLiteral("AC3, ") + ch;
        case CODEC_ID_DTS:
            return prefix + QStringLiteral("DTS, ") + ch;
        case CODEC_ID_DVD_SUBTITLE:
            return lang ? lang->WideName() : QStringLiteral("Subtitles");
        default:
            return QStringLiteral("Unknown stream type");
    }
}

// Rewrites the index bits of the inputs' destination numbers to match this stream's place in its
// list. With mask 0x07, number 0x81 at index 2 becomes (0x81 & ~0x07) | 2 = 0x82.
void Tbase_output_stream::RenumberInputs()
{
    const KindInfo info = InfoOfKind(GetStreamKind());
    if (info.limit == 0)
        return;
    const auto index = static_cast<uint8_t>(Index());
    for (TBase_stream* input : m_inputs) {
        if (input && input->m_outputStream == this)
            input->dest_stream_index = static_cast<uint8_t>(
                (input->dest_stream_index & ~info.indexMask) | (index & info.indexMask));
    }
}

void Tbase_output_stream::SetIndex(int index)
{
    // The move comes first, since RenumberInputs reads the new Index() of each stream.
    TCollectionItem::SetIndex(index);
    // Moving one stream shifts the ones in between as well: all follow.
    if (const Tbase_output_streams* list = List()) {
        for (int i = 0; i < list->Count(); ++i)
            list->GetItem(i)->RenumberInputs();
    }
}

void Tbase_output_stream::Assign(const TPersistent& source)
{
    const auto* o = dynamic_cast<const Tbase_output_stream*>(&source);
    if (!o)
        return TCollectionItem::Assign(source);
    // Assigning a stream to itself must stop here, or the unlinking below would cut off its own
    // inputs.
    if (o == this)
        return;
    language = o->language;
    default_stream = o->default_stream;
    thumb_label = o->thumb_label;
    st_codec_id = o->st_codec_id;
    channels = o->channels;
    bit_rate = o->bit_rate;
    thumb_style = o->thumb_style;
    // Inputs linked here before are let go, or they would point at a stream
    // whose slots no longer hold them.
    UnlinkInputs(false);
    // Only the number of slots is taken over. The source's inputs stay linked to the source, as an
    // input can point back to one output stream only.
    m_inputs.assign(o->m_inputs.size(), nullptr);
}

const PropertyTable& Tbase_output_stream::Table()
{
    using T = Tbase_output_stream;
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Value("language", &T::language, SetField(&T::language))
            .Value("default_stream", &T::default_stream, &T::SetDefault_stream)
            .Value("thumb_label", &T::thumb_label, SetField(&T::thumb_label))
            .Value("st_codec_id", &T::st_codec_id, SetField(&T::st_codec_id))
            .Value("channels", &T::channels, SetField(&T::channels))
            .Value("bit_rate", &T::bit_rate, SetField(&T::bit_rate))
            .Value("thumb_style", &T::thumb_style, SetField(&T::thumb_style))
            .Build();
    return table;
}

// ---------------------------------------------------------------------------
// Tbase_output_streams

Tbase_output_streams::Tbase_output_streams(TPersistent* owner, TOutputStreamClass itemClass,
                                           int streamType)
    : TCollection(owner), StreamType(streamType), m_itemClass(std::move(itemClass))
{
}

TCollectionItem* Tbase_output_streams::CreateItem()
{
    return m_itemClass(this);
}

// Returns null once the list is full, so callers must check the result; a ninth audio stream, for
// one, is refused.
Tbase_output_stream* Tbase_output_streams::AddLimited()
{
    if (Count() >= MaxOutputStreams(StreamType))
        return nullptr;
    return static_cast<Tbase_output_stream*>(Add());
}

// Accepts a full destination number, because only the index bits are used: with mask 0x07, 0x82
// leads to index 2. Returns null when the list is shorter than that, which the mapping loop takes
// as the cue to add a stream.
Tbase_output_stream* Tbase_output_streams::GetByNumber(int number) const
{
    const KindInfo info = InfoOfKind(StreamType);
    if (info.limit == 0)
        return nullptr;
    const int index = number & info.indexMask;
    return index < Count() ? GetItem(index) : nullptr;
}

// An empty list passes, so a title without subtitles is not held to be incomplete.
bool Tbase_output_streams::AllInputsSet() const
{
    for (int i = 0; i < Count(); ++i)
        if (!GetItem(i)->AllInputsSet())
            return false;
    return true;
}

// The first stream with exactly this language becomes the default. Streams before it are cleared
// by the loop and those after it by the setter. Without a match the list ends up with no default,
// and the result is false.
bool Tbase_output_streams::SetDefaultByLanguage(const QString& language)
{
    for (int i = 0; i < Count(); ++i) {
        Tbase_output_stream* out = GetItem(i);
        if (out->language == language) {
            out->SetDefault_stream(true);
            return true;
        }
        out->default_stream = false;
    }
    return false;
}

void Tbase_output_streams::Assign(const TPersistent& source)
{
    TCollection::Assign(source);
    if (const auto* o = dynamic_cast<const Tbase_output_streams*>(&source))
        StreamType = o->StreamType;
}

// ---------------------------------------------------------------------------
// TTitleset_output

TTitleset_output::TTitleset_output(const TOutputStreamClass& itemClass)
    : m_subtitle(std::make_unique<Tbase_output_streams>(this, itemClass, kStreamKindSubtitle)),
      m_audio(std::make_unique<Tbase_output_streams>(this, itemClass, kStreamKindAudio)),
      m_video(std::make_unique<Tbase_output_streams>(this, itemClass, kStreamKindVideo))
{
}

TTitleset_output::~TTitleset_output() = default;

// Null for a kind without a list, which callers must test when the kind comes from a source
// stream. The three kinds named here are never null, since the constructor creates their lists.
Tbase_output_streams* TTitleset_output::GetListByKind(int kind) const
{
    switch (kind) {
        case kStreamKindVideo:
            return m_video.get();
        case kStreamKindAudio:
            return m_audio.get();
        case kStreamKindSubtitle:
            return m_subtitle.get();
        default:
            return nullptr;
    }
}

bool TTitleset_output::IsComplete() const
{
    return m_video->AllInputsSet() && m_audio->AllInputsSet() && m_subtitle->AllInputsSet();
}

void TTitleset_output::Clear()
{
    m_subtitle->Clear();
    m_audio->Clear();
    m_video->Clear();
}

void TTitleset_output::Assign(const TPersistent& source)
{
    const auto* o = dynamic_cast<const TTitleset_output*>(&source);
    if (!o)
        return TPersistent::Assign(source);
    // Stops before the lists would be assigned to themselves.
    if (o == this)
        return;
    m_video->Assign(*o->m_video);
    m_audio->Assign(*o->m_audio);
    m_subtitle->Assign(*o->m_subtitle);
}

const PropertyTable& TTitleset_output::Table()
{
    using T = TTitleset_output;
    static const PropertyTable table =
        PropertyTableBuilder<T>()
            .Collection("video", [](T& t) -> TCollection& { return t.video(); })
            .Collection("audio", [](T& t) -> TCollection& { return t.audio(); })
            .Collection("subtitle", [](T& t) -> TCollection& { return t.subtitle(); })
            .Build();
    return table;
}

}  // namespace kf
