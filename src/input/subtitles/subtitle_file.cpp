/*
 * Turns a subtitle file's timed events into sub-picture packets, one event at a time, and holds
 * what the format readers share. CreateSubtitleFile picks a reader by extension, sets it up and
 * loads it; with a frame list attached, the events gather there. Rewind then orders the list,
 * drops what would not be seen and starts a pass, after which ReadPacket hands out packets until
 * no current event is left. Text events are decoded, laid out and encoded when their packet is
 * asked for, while stored VobSub units are copied as they are. Events and list point back to their
 * file without owning it, so the file must outlive them; its counters and "told" sets limit
 * repeated log messages.
 */
#include "input/subtitles/subtitle_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QFileInfo>
#include <algorithm>
#include <iterator>
#include <map>

#include "foundation/U_UnicodeUtils.h"
#include "foundation/ffmpeg_io.h"
#include "foundation/language_tables.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "input/subtitles/srt_reader.h"
#include "input/subtitles/ssa_reader.h"
#include "input/subtitles/vobsub_reader.h"
#include "platform/errors.h"
#include "platform/graphics/text_engine.h"
#include "text/spu.h"
#include "text/subtitle_map8.h"
#include "text/type_setting.h"

namespace kf {

namespace {

// h:mm:ss,zzz for messages.
QString MsTimeText(int64_t ms)
{
    const bool neg = ms < 0;
    // Negating in unsigned arithmetic keeps INT64_MIN defined, where -ms would overflow. For
    // example, -1500 gives v = 1500 and the text "-0:00:01,500".
    const uint64_t v = neg ? uint64_t(0) - uint64_t(ms) : uint64_t(ms);
    return QStringLiteral("%1%2:%3:%4,%5")
        .arg(neg ? QStringLiteral("-") : QString())
        .arg(v / 3600000)
        .arg((v / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((v / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(v % 1000, 3, 10, QLatin1Char('0'));
}

}  // namespace

// ---------------------------------------------------------------------------
// TAbstractSubtitleFile

TAbstractSubtitleFile::TAbstractSubtitleFile(TCollection* collection, TSubtitleFrameList* frameList)
    : TBase_av_file(collection),
      FrameList(frameList),
      m_palette(std::make_unique<TSub_Palette>()),
      m_packetData(std::make_unique<TMemoryStream>()),
      m_streams(std::make_unique<Tinput_streams>(this))
{
    language = Iso639UserDefault().Code3();
    av_file_type = AVF_SUBTITLE;
}

TAbstractSubtitleFile::~TAbstractSubtitleFile()
{
    // The streams were built with a pointer to this file, so they go first, while its other
    // members still exist.
    m_streams.reset();
    m_packetData.reset();
    m_palette.reset();
}

TBase_stream* TAbstractSubtitleFile::GetStream(int index) const
{
    if (index < 0 || index >= m_streams->Count())
        return nullptr;
    return m_streams->GetItem(index);
}

int TAbstractSubtitleFile::GetStreamCount() const
{
    return m_streams->Count();
}

QString TAbstractSubtitleFile::GetInfoText(int kind) const
{
    // Kinds 100 to 149 select streams 0 to 49. GetStream answers null for an index out of range
    // and the cast keeps it null, so such a kind gives an empty text. An offset of 1500000 with a
    // delay of 250000 gives "1750".
    if (kind >= 100 && kind < 150) {
        const Tinput_stream* s = dynamic_cast<Tinput_stream*>(GetStream(kind - 100));
        if (!s)
            return {};
        return QString::number((s->Pts_Offset + s->delay) / 1000);
    }
    return TBase_av_file::GetInfoText(kind);
}

void TAbstractSubtitleFile::Clear()
{
    // Buffered packet data and the palette are left alone, so a file with bytes in PacketData
    // still has content after this.
    IssueCount = 0;
    PacketsDelivered = 0;
    m_streams->Clear();
    file_name.clear();
}

bool TAbstractSubtitleFile::Load()
{
    // The entry counts restart at zero so that loading again, as ReadFrames does, does not add to
    // the old ones. With them zeroed, the answer here depends on the packet data alone.
    duration_from_file = 0;
    for (int i = 0; i < m_streams->Count(); ++i)
        m_streams->GetItem(i)->num_entries = 0;
    return HasContent();
}

bool TAbstractSubtitleFile::SourceExists() const
{
    // A file of zero bytes counts as absent.
    return WideFileSize(file_name) > 0;
}

bool TAbstractSubtitleFile::IsSameSource(const QString& name) const
{
    // Compares the names as text: two different spellings of one path, such as relative and
    // absolute, count as different sources.
    return file_name.compare(name, Qt::CaseInsensitive) == 0;
}

bool TAbstractSubtitleFile::ReadFrames(TSubtitleFrameList* frameList)
{
    // The list must be stored before Load runs, since Load takes no argument and finds it in the
    // member.
    FrameList = frameList;
    return Load();
}

bool TAbstractSubtitleFile::HasContent() const
{
    int64_t entries = 0;
    for (int i = 0; i < m_streams->Count(); ++i)
        entries += m_streams->GetItem(i)->num_entries;
    // Buffered bytes count as content even when no stream has an entry yet.
    return entries > 0 || m_packetData->Size() > 0;
}

bool TAbstractSubtitleFile::IsTextFormat() const
{
    return FormatKind == SUBTITLE_KIND_SRT || FormatKind == SUBTITLE_KIND_SSA;
}

void TAbstractSubtitleFile::SetVideoWidth(int width)
{
    FrameWidth = width;
    // Clamped before the cast to 16 bits, since 65536 would otherwise wrap to 0. FrameWidth keeps
    // the value as given. The loop hands back each style's present height, so width and height can
    // be set in either order.
    const auto w = uint16_t(std::clamp(width, 0, 65535));
    TTypeSettingList& styles = TypeSettings();
    for (int i = 0; i < styles.Count(); ++i)
        styles.GetItem(i)->SetRenderRes(w, styles.GetItem(i)->RenderResY());
}

void TAbstractSubtitleFile::SetVideoHeight(int height)
{
    FrameHeight = height;
    const auto h = uint16_t(std::clamp(height, 0, 65535));
    TTypeSettingList& styles = TypeSettings();
    for (int i = 0; i < styles.Count(); ++i)
        styles.GetItem(i)->SetRenderRes(styles.GetItem(i)->RenderResX(), h);
}

void TAbstractSubtitleFile::AddIssue(const QString& text)
{
    ++IssueCount;
    LogEvent(EVT_WARNING, QStringLiteral("%1: %2").arg(file_name, text));
}

// ---------------------------------------------------------------------------
// Events

TTypeSettingEntry* TAbstractSubtitleFrame::GetStyle() const
{
    if (!Owner)
        return nullptr;
    // Takes the address of a reference, so with an owner the result is not null; callers need to
    // handle null just for events without an owner.
    return &Owner->TypeSettings().FindStyle(StyleName);
}

void TTextSubtitleFrame::SetRawText(QByteArray joined)
{
    // Not null even when empty: one empty line is still a line.
    RawText = joined.isNull() ? QByteArray("", 0) : std::move(joined);
    // Old lines must go together with the flag: DecodeText would otherwise return early and show
    // the previous text.
    Lines.clear();
    Decoded = false;
}

void TTextSubtitleFrame::DecodeText(const TTypeSettingEntry* style)
{
    // A second run would do damage. The bytes are released below, so the decoded lines would be
    // taken for one character per byte, and toLatin1 would lose the characters above 255.
    if (Decoded)
        return;
    const uint32_t codePage = style ? style->CodePage() : kDefaultStyleCodePage;
    // Lines set without their bytes hold one character per byte.
    if (RawText.isNull() && !Lines.isEmpty())
        RawText = Lines.join(QLatin1Char('\n')).toLatin1();
    // The whole event in one piece, so that "valid UTF-8" is judged on all of it.
    Lines = RawText.isNull() ? QStringList() : CodePageToWide(RawText, codePage).split(QLatin1Char('\n'));
    // Frees the memory and makes the text null again, which marks that no bytes are waiting.
    RawText = QByteArray();
    Decoded = true;
}

void TTextSubtitleFrame::ReportDroppedText(qsizetype dropped)
{
    if (dropped <= 0)
        return;
    const QString text =
        QStringLiteral("subtitle at %1: more text than a picture can show, the last %2 "
                       "character(s) dropped")
            .arg(MsTimeText(Start))
            .arg(dropped);
    if (Owner)
        Owner->AddIssue(text);
    else
        LogEvent(EVT_WARNING, text);
}

void TTextSubtitleFrame::ReportMovedSign(bool moved)
{
    // The stream is recorded only when a sign really moved, because the test stops at !moved.
    // Insert answers false for a stream already in the set, which silences the repeats; without an
    // owner nothing is remembered and each such event logs.
    if (!moved || (Owner && !Owner->MovedSignsTold.insert(StreamNumber).second))
        return;
    LogEvent(EVT_INFO,
             QStringLiteral("subtitle at %1: a moving sign is shown still where its movement starts "
                            "(a DVD sub-picture cannot move); so are the stream's other moving signs")
                 .arg(MsTimeText(Start)));
}

void TTextSubtitleFrame::ReportMissingGlyphs(const TSubtitleMap& map, const TTypeSettingEntry* style)
{
    if (!style)
        return;
    // Reads the text from the map, so the lines must have been assigned to it before this is
    // called.
    const QString text = CollectPlainLines(&map.Root()).join(QLatin1Char(' ')).trimmed();
    const QString face = style->Font().Name();
    const QString missing = DefaultTextEngine().MissingCharacters(*CreateGPFont(style->Font()), text);
    if (missing.isEmpty())
        return;
    // The key joins stream and font, such as "2/Sans", so one font used in two streams is told
    // twice. It is stored after the test for missing characters, so an event that draws fully does
    // not use up the stream's one message.
    if (Owner && !Owner->MissingGlyphsTold.insert(QString::number(StreamNumber) + QLatin1Char('/') + face).second)
        return;
    LogEvent(EVT_WARNING,
             QStringLiteral("subtitle at %1: no font has a glyph for \"%2\" (font \"%3\"), drawn "
                            "as boxes in \"%4\"; the stream's other subtitles in that font may be "
                            "drawn so too")
                 .arg(MsTimeText(Start), missing, face, text));
}

int TTextSubtitleFrame::GetPacket(AVPacket* packet, bool pal, TSub_Palette* palette,
                                  const TAbortCheck& aborted)
{
    TTypeSettingEntry* style = GetStyle();
    TSubtitleMap8 map(style);
    // Must be set before Render, the long step that the check is meant to stop.
    map.AbortCheck = aborted;
    // Events of one start and style share the place their style gives them:
    // drawn one by one they would cover each other, so they are stacked the
    // way script renderers resolve collisions (a later event moves away from
    // the style's edge: above at the bottom, below elsewhere).
    const bool bottom = !style || style->Align() <= STTA_BOTTOM_RIGHT;
    QStringList lines;
    for (TTextSubtitleFrame* f = this; f; f = f->Next.get()) {
        // The shared picture lasts as long as its longest event: 2000 and 3500 ms give 3500, and
        // the shorter text stays up with it. The result is kept in this event, and a repeated call
        // finds the same maximum.
        Duration = std::max(Duration, f->Duration);
        f->DecodeText(style);
        // For a chain A, B, C a bottom style gives the order C, B, A from the top down, and other
        // styles give A, B, C. The chain is drawn with the style of its first event.
        lines = bottom ? f->Lines + lines : lines + f->Lines;
    }
    map.AssignLines(lines);
    map.Render(true);
    ReportDroppedText(map.DroppedCharacters);
    ReportMovedSign(map.Moved);
    ReportMissingGlyphs(map, style);
    SubPicture pic;
    pic.start_display_time = Start;
    pic.end_display_time = Start + Duration;
    pic.forced = false;
    pic.pal = pal;
    SubPictureRect rect;
    // Without a rectangle the picture stays empty but still goes to the encoder, so the event
    // takes its turn in the pass.
    if (map.BuildSubtitleRect(rect))
        pic.rects.push_back(std::move(rect));

    TSPUH unit;
    const int size = unit.Encode(pic, palette);
    const std::vector<uint8_t> bytes = unit.DetachData();

    // The old buffer is released before the fields are reset, as a reset first could lose the
    // reference to it. Times, stream and flags come last so that preparing the packet cannot
    // overwrite them.
    av_packet_unref(packet);
    InitAvPacket(packet);
    const int r = AvPacketSetData(packet, bytes.data(), size);
    if (r < 0)
        throw Error(QStringLiteral("Out of memory for a subtitle packet"));
    // Milliseconds times 90 are ticks of the 90 kHz clock: 2500 ms becomes 225000.
    packet->pts = packet->dts = Start * 90;
    packet->duration = Duration * 90;
    packet->stream_index = StreamNumber;
    packet->flags = AV_PKT_FLAG_KEY;
    if (Owner)
        ++Owner->PacketsDelivered;
    return size;
}

bool TTextSubtitleFrame::GetSubtitle(SubPicture& subtitle)
{
    // Draws this event by itself, without those chained in Next, and leaves the picture's times at
    // their defaults. Decoding is shared with GetPacket, so whichever runs first converts the
    // text.
    TTypeSettingEntry* style = GetStyle();
    TSubtitleMap8 map(style);
    DecodeText(style);
    map.AssignLines(Lines);
    map.Render(true);
    ReportDroppedText(map.DroppedCharacters);
    ReportMovedSign(map.Moved);
    ReportMissingGlyphs(map, style);
    subtitle = SubPicture();
    subtitle.forced = false;
    SubPictureRect rect;
    const bool built = map.BuildSubtitleRect(rect);
    if (built)
        subtitle.rects.push_back(std::move(rect));
    if (Owner)
        ++Owner->PacketsDelivered;
    return built;
}

int TSubIdxSubtitleFrame::GetPacket(AVPacket* packet, bool pal, TSub_Palette* palette,
                                    const TAbortCheck& aborted)
{
    (void)pal;
    (void)palette;
    (void)aborted;  // a stored unit costs no work
    // The stored unit goes out byte for byte, so palette and video standard play no part here.
    av_packet_unref(packet);
    InitAvPacket(packet);
    // The packet gets its own copy: the event may be freed before the packet.
    if (AvPacketSetData(packet, Data.data(), Size()) < 0)
        throw Error(QStringLiteral("Out of memory for a subtitle packet"));
    packet->flags = AV_PKT_FLAG_KEY;
    packet->pts = packet->dts = Start * 90;
    packet->duration = Duration * 90;
    packet->stream_index = StreamNumber;
    packet->pos = FilePosition;
    if (Owner)
        ++Owner->PacketsDelivered;
    return Size();
}

bool TSubIdxSubtitleFrame::GetSubtitle(SubPicture& subtitle)
{
    (void)subtitle;
    throw EAssertionFailed(QStringLiteral("Assertion failure"));
}

// ---------------------------------------------------------------------------
// TSubtitleFrameList

void TSubtitleFrameList::Clear()
{
    m_items.clear();
    // The settled count and the current pointer refer to the events just freed, so they must be
    // reset along with them.
    m_settled = 0;
    m_current = nullptr;
    m_index = 0;
}

TAbstractSubtitleFrame* TSubtitleFrameList::Item(int index) const
{
    // Adding events can shift positions, so an index is good until the next insertion. A negative
    // index becomes a huge size_t, and at() then throws as it does past the end.
    Settle();
    return m_items.at(size_t(index)).get();
}

void TSubtitleFrameList::Settle() const
{
    // New events are noticed by the size alone, so code that inserts or removes elsewhere must set
    // m_settled itself. Example: 10, 20 are settled and 20a, 5, 20b are added. Reversing and
    // sorting gives 5, 20b, 20a, and merging gives 5, 10, 20b, 20a, 20.
    if (m_settled == m_items.size())
        return;
    using Ptr = std::unique_ptr<TAbstractSubtitleFrame>;
    const auto added = m_items.begin() + std::ptrdiff_t(m_settled);
    // Reversed, then sorted stably: of equal starts the one added last comes
    // first, where inserting each before its equals would have put it.
    std::reverse(added, m_items.end());
    std::stable_sort(added, m_items.end(), [](const Ptr& a, const Ptr& b) { return a->Start < b->Start; });
    if (m_settled > 0) {
        // The same rule against the events already in place: newcomers first.
        std::vector<Ptr> merged;
        merged.reserve(m_items.size());
        auto old = m_items.begin();
        auto fresh = added;
        while (old != added && fresh != m_items.end())
            merged.push_back(std::move((*fresh)->Start <= (*old)->Start ? *fresh++ : *old++));
        // At most one of the two runs still has events here, so the order of these two moves does
        // not matter.
        std::move(old, added, std::back_inserter(merged));
        std::move(fresh, m_items.end(), std::back_inserter(merged));
        m_items = std::move(merged);
    }
    m_settled = m_items.size();
}

bool TSubtitleFrameList::FindTime(int64_t start, int& index) const
{
    Settle();
    // With starts 100, 200, 200, 300, looking for 200 gives index 1 and true, 250 gives 3 and
    // false, and 400 gives 4, the count, and false. The index is thus also the place to insert.
    const auto it = std::lower_bound(
        m_items.begin(), m_items.end(), start,
        [](const std::unique_ptr<TAbstractSubtitleFrame>& f, int64_t s) { return f->Start < s; });
    index = int(it - m_items.begin());
    return it != m_items.end() && (*it)->Start == start;
}

void TSubtitleFrameList::InsertSorted(std::unique_ptr<TAbstractSubtitleFrame> frame)
{
    if (!frame)
        return;
    // There is no current event before Rewind or after the last one was read; in both cases the
    // event is just appended and Settle places it later.
    if (!m_current) {
        // Inserting each in place moved the tail every time: minutes for a
        // file whose events are not in order of start.
        m_items.push_back(std::move(frame));
        return;
    }
    int index = 0;
    FindTime(frame->Start, index);
    // The vector may move its pointers, but the events themselves stay where they are on the heap,
    // so m_current remains valid. With the current event at index 3, an insertion at 3 puts the
    // new event before it, and the pass continues from index 4 without reading the newcomer.
    m_items.insert(m_items.begin() + index, std::move(frame));
    m_settled = m_items.size();
    // The current event keeps its place in the pass.
    if (index <= m_index)
        ++m_index;
}

void TSubtitleFrameList::Rewind()
{
    // Fixes the order among equal starts first; the stable sort below then preserves it within a
    // queue position. Events without an owner count as position 0.
    Settle();
    auto queuePos = [](const TAbstractSubtitleFrame& f) { return f.Owner ? int(f.Owner->Queue_Pos) : 0; };
    std::stable_sort(m_items.begin(), m_items.end(),
                     [&](const std::unique_ptr<TAbstractSubtitleFrame>& a,
                         const std::unique_ptr<TAbstractSubtitleFrame>& b) {
                         const int qa = queuePos(*a), qb = queuePos(*b);
                         if (qa != qb)
                             return qa < qb;
                         return a->Start < b->Start;
                     });
    // Needs the sorted order, as it compares each event with the start of its slot. The current
    // event is chosen afterwards because the first one may be dropped here.
    DropHiddenEvents();
    m_settled = m_items.size();
    m_index = 0;
    m_current = m_items.empty() ? nullptr : m_items.front().get();
}

void TSubtitleFrameList::DropHiddenEvents()
{
    // Per file and stream, the slot of kMinSubtitleShowMs that began with
    // the first event after the previous slot. Of the pictures starting in
    // it only the last is ever on screen; text events are shown together,
    // up to kMaxTextEventsTogether.
    struct Slot {
        int64_t start;
        // Index of the picture that would be on screen so far in this slot; the next picture in
        // the slot hides it.
        size_t last;
        int texts;
    };
    std::map<std::pair<TAbstractSubtitleFile*, int>, Slot> slots;
    std::map<TAbstractSubtitleFile*, int64_t> dropped;
    std::map<TAbstractSubtitleFile*, int64_t> droppedTexts;
    std::vector<bool> hidden(m_items.size(), false);
    for (size_t i = 0; i < m_items.size(); ++i) {
        const TAbstractSubtitleFrame& f = *m_items[i];
        const bool text = dynamic_cast<const TTextSubtitleFrame*>(&f) != nullptr;
        const auto [it, first] = slots.try_emplace({f.Owner, f.StreamNumber}, Slot{f.Start, i, 0});
        Slot& slot = it->second;
        // Measured from the slot's first event, not from the previous one, so a long run of close
        // events is not swallowed whole. Pictures at 0, 30, 60 and 90 ms form the slots 0 and 60,
        // and those at 30 and 90 remain.
        if (first || f.Start - slot.start >= kMinSubtitleShowMs) {
            slot = Slot{f.Start, i, text ? 1 : 0};
            continue;
        }
        if (text) {
            // The slot's first text was counted when the slot began, so the 16th is still kept and
            // the 17th is the first to be hidden.
            if (++slot.texts > kMaxTextEventsTogether) {
                hidden[i] = true;
                ++droppedTexts[f.Owner];
            }
            continue;
        }
        hidden[slot.last] = true;
        ++dropped[f.Owner];
        slot.last = i;
    }
    if (dropped.empty() && droppedTexts.empty())
        return;
    // Closes the gaps in place and keeps the order. With B hidden in A, B, C, moving C into B's
    // place frees B, and the resize then cuts off the emptied last place.
    size_t kept = 0;
    for (size_t i = 0; i < m_items.size(); ++i)
        if (!hidden[i]) {
            if (kept != i)
                m_items[kept] = std::move(m_items[i]);
            ++kept;
        }
    m_items.resize(kept);
    auto tell = [](TAbstractSubtitleFile* owner, const QString& text) {
        if (owner)
            owner->AddIssue(text);
        else
            LogEvent(EVT_WARNING, text);
    };
    // One message per file with the total, so a file that loses thousands of events adds one to
    // its issue count here.
    for (const auto& [owner, count] : dropped)
        tell(owner, QStringLiteral("%1 event(s) dropped: a later event of the stream starts within "
                                   "%2 ms and replaces each before it is seen")
                        .arg(count)
                        .arg(kMinSubtitleShowMs));
    for (const auto& [owner, count] : droppedTexts)
        tell(owner, QStringLiteral("%1 event(s) dropped: more than %2 events of the stream start "
                                   "within %3 ms of each other")
                        .arg(count)
                        .arg(kMaxTextEventsTogether)
                        .arg(kMinSubtitleShowMs));
}

int64_t TSubtitleFrameList::CurrentTime() const
{
    if (!m_current)
        return INT64_MAX;
    return m_current->Start * 1000;
}

int TSubtitleFrameList::ReadPacket(AVPacket* packet, bool pal, TSub_Palette* palette,
                                   const TAbortCheck& aborted)
{
    if (!m_current)
        throw EAssertionFailed(QStringLiteral("Assertion failure"));
    // The pointer is held because the list moves on before the event is drawn. The event stays in
    // the list, so its start can still be read in the handlers.
    TAbstractSubtitleFrame* frame = m_current;
    ++m_index;
    m_current = m_index < Count() ? m_items[size_t(m_index)].get() : nullptr;
    try {
        // The abort handler must stand first: a later one could otherwise catch the abort and turn
        // it into an ordinary error.
        return frame->GetPacket(packet, pal, palette, aborted);
    } catch (const EAborted&) {
        throw;
    } catch (const Error& e) {
        throw Error(QStringLiteral("%1 (subtitle at %2)").arg(e.message(), MsTimeText(frame->Start)));
    } catch (const std::exception& e) {
        throw Error(QStringLiteral("%1 (subtitle at %2)")
                        .arg(QString::fromUtf8(e.what()), MsTimeText(frame->Start)));
    }
}

// ---------------------------------------------------------------------------
// Files by extension

QString FindVobSubDataFile(const QString& idxName)
{
    const QFileInfo info(idxName);
    // Cuts just the last extension: "film.eng.idx" leads to "film.eng.sub".
    const QString base = info.completeBaseName() + QStringLiteral(".sub");
    const QString folder = info.path();
    const QString exact = folder + QLatin1Char('/') + base;
    if (QFileInfo(exact).isFile())
        return exact;
    // Needed where the file system tells letter case apart, as with "FILM.SUB" beside "film.idx".
    // The first match in folder order wins.
    TWideFindData data;
    TWideFindHandle h = WideFindFirst(folder + QStringLiteral("/*"), data);
    while (h) {
        if (!(data.Attributes & 0x10 /* folder */) && data.FileName.compare(base, Qt::CaseInsensitive) == 0)
            return folder + QLatin1Char('/') + data.FileName;
        if (!WideFindNext(h, data))
            break;
    }
    return {};
}

uint8_t DetectSubtitleFormat(const QString& name)
{
    const QFileInfo info(name);
    if (!info.isFile())
        return SUBTITLE_KIND_UNKNOWN;
    // The suffix is what follows the last dot, so "film.eng.SRT" gives "srt". The contents are not
    // looked at; a file that merely bears the extension is left to the reader's Load.
    const QString ext = info.suffix().toLower();
    if (ext == QLatin1String("srt"))
        return SUBTITLE_KIND_SRT;
    if (ext == QLatin1String("idx")) {
        const QString sub = FindVobSubDataFile(name);
        return !sub.isEmpty() && WideFileSize(sub) > 0 ? SUBTITLE_KIND_VOBSUB : SUBTITLE_KIND_UNKNOWN;
    }
    if (ext == QLatin1String("ssa") || ext == QLatin1String("ass"))
        return SUBTITLE_KIND_SSA;
    return SUBTITLE_KIND_UNKNOWN;
}

std::unique_ptr<TAbstractSubtitleFile> CreateSubtitleFile(const QString& name,
                                                          const QString& language,
                                                          const Tinput_streams* streams,
                                                          TSubtitleFrameList* frameList,
                                                          const TAbortCheck& abortCheck)
{
    std::unique_ptr<TAbstractSubtitleFile> file;
    switch (DetectSubtitleFormat(name)) {
        case SUBTITLE_KIND_SRT:
            file = std::make_unique<TSrtSubtitleFile>(nullptr, frameList);
            break;
        case SUBTITLE_KIND_VOBSUB:
            file = std::make_unique<TSubIdxSubtitleFile>(nullptr, frameList);
            break;
        case SUBTITLE_KIND_SSA:
            file = std::make_unique<TSSaSubtitleFile>(nullptr, frameList);
            break;
        default:
            return nullptr;
    }
    // A language code in the file's name ("film.eng.srt") is its language.
    const QString named = Iso639CodeOfFileName(name);
    // A code in the file's name wins over the language passed in.
    file->language = !named.isEmpty()       ? named
                     : language.size() == 2 ? Iso639ToThreeLetterStr(language)
                                            : language;
    // Stream settings, name and abort check must be in place before Load, which works from these
    // members.
    if (streams)
        file->Streams().Assign(*streams);
    file->file_name = name;
    file->AbortCheck = abortCheck;
    file->Load();
    // Judged by content, not by Load's answer. Returning null destroys the file object.
    if (!file->HasContent())
        return nullptr;
    return file;
}

// ---------------------------------------------------------------------------
// MergeSubtitleRects

namespace {

// At one byte per pixel this bounds the merged bitmap at 4096 x 4096, or 16777216 bytes.
constexpr int64_t kMaxMergedSide = 4096;

}  // namespace

int MergeSubtitleRects(const SubPicture& source, SubPicture& target)
{
    target.pts = source.pts;
    target.start_display_time = source.start_display_time;
    target.end_display_time = source.end_display_time;
    target.forced = source.forced;
    target.pal = source.pal;
    // Source and target must be different objects, since this would empty the source before it is
    // read.
    target.rects.clear();

    // Broken and empty rectangles are left out here because the loops below index bitmap and
    // palette without further checks. The pointers refer into source.
    std::vector<const SubPictureRect*> rects;
    for (const SubPictureRect& r : source.rects)
        if (r.IsConsistent() && r.w > 0 && r.h > 0)
            rects.push_back(&r);
    if (rects.empty())
        return 0;

    // Sums are made in 64 bits so that a large position plus a width cannot overflow. Rectangles
    // at x 10 with width 20 and at x 100 with width 50 give 10 to 150, a width of 140.
    int64_t x1 = INT64_MAX, y1 = INT64_MAX, x2 = INT64_MIN, y2 = INT64_MIN;
    for (const SubPictureRect* r : rects) {
        x1 = std::min<int64_t>(x1, r->x);
        y1 = std::min<int64_t>(y1, r->y);
        x2 = std::max<int64_t>(x2, int64_t(r->x) + r->w);
        y2 = std::max<int64_t>(y2, int64_t(r->y) + r->h);
    }
    // Positions come from the stream: a huge union would only cost memory.
    if (x2 - x1 > kMaxMergedSide || y2 - y1 > kMaxMergedSide)
        return 0;

    SubPictureRect u;
    u.x = int(x1);
    u.y = int(y1);
    u.w = int(x2 - x1);
    u.h = int(y2 - y1);
    u.linesize = int(AlignUp64(2, u.w));
    u.bitmap.assign(size_t(u.linesize) * size_t(u.h), 0);  // index 0: transparent
    u.palette = rects.front()->palette;
    u.nb_colors = rects.front()->nb_colors;
    // The palette must hold exactly the colours in use: a colour added later takes the next index,
    // and spare entries would shift it or match by mistake.
    u.palette.resize(size_t(u.nb_colors));

    for (const SubPictureRect* r : rects) {
        // Index map into the union's palette.
        uint8_t map[256];
        // Starts as the identity, so rectangles with the first one's palette are copied unchanged,
        // as are indices beyond a rectangle's colour count.
        for (int i = 0; i < 256; ++i)
            map[i] = uint8_t(i);
        if (r != rects.front() && u.nb_colors > 0 && r->palette != rects.front()->palette) {
            // If the first palette is 0, A, B and this one is 0, C, A, then 0 maps to 0, C is
            // appended as 3 and A maps to 1. Added colours stay for the rectangles that follow.
            for (int i = 0; i < r->nb_colors && i < 256; ++i) {
                const uint32_t c = r->palette[size_t(i)];
                auto it = std::find(u.palette.begin(), u.palette.end(), c);
                if (it != u.palette.end()) {
                    map[i] = uint8_t(it - u.palette.begin());
                } else if (u.palette.size() < 256) {
                    u.palette.push_back(c);
                    map[i] = uint8_t(u.palette.size() - 1);
                } else {
                    // A pixel index is one byte, so no entry past 255 can be added. Among equally
                    // near colours the lowest index wins.
                    size_t best = 0;
                    uint32_t bestDist = UINT32_MAX;
                    for (size_t k = 0; k < u.palette.size(); ++k) {
                        const uint32_t d = ColorDistance(u.palette[k], c);
                        if (d < bestDist) {
                            bestDist = d;
                            best = k;
                        }
                    }
                    map[i] = uint8_t(best);
                }
            }
            u.nb_colors = int(u.palette.size());
        }
        // Every pixel is written, including transparent ones, so where rectangles overlap the
        // later one replaces the earlier.
        for (int row = 0; row < r->h; ++row) {
            const uint8_t* src = r->bitmap.data() + size_t(row) * size_t(r->linesize);
            uint8_t* dst = u.bitmap.data() + size_t(r->y - u.y + row) * size_t(u.linesize) +
                           size_t(r->x - u.x);
            for (int col = 0; col < r->w; ++col)
                dst[col] = map[src[col]];
        }
    }
    // Counted before the move below empties u. A 140 x 10 bitmap with 4 colours gives 1400 + 16 =
    // 1416.
    const int bytes = int(u.bitmap.size() + u.palette.size() * sizeof(uint32_t));
    target.rects.push_back(std::move(u));
    return bytes;
}

}  // namespace kf
