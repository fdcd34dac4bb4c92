/*
 * Parses SubStation Alpha scripts into styles, streams and timed text events. Load reads the
 * script line by line into two tables, one for styles and one for events, and turns the rows into
 * entries only after the last line, because a style also depends on script info and on the kind of
 * styles header. Each style row is paired with the stream at the same position, and events find
 * their stream through their style's index. Load and ReadFrames both take their events from
 * EventRows and build frames with MakeEvent. For codec packets, Load reads the header, then
 * UseBlockEventFormat switches the event table to the packet layout, then ParseEventLine reads
 * single events; Load clears that layout again.
 */
#include "input/subtitles/ssa_reader.h"

#include <QRegularExpression>
#include <cmath>

#include "foundation/U_UnicodeUtils.h"
#include "foundation/codec_ids.h"
#include "foundation/language_tables.h"
#include "input/subtitles/subtitle_text_lines.h"
#include "text/subtitle_map.h"

namespace kf {

namespace {

// Cuts characters up to U+0020 from both ends. Unlike QString::trimmed it leaves a no-break space
// (U+00A0) in place; text made of nothing but controls becomes empty.
QString TrimControls(const QString& s)
{
    int b = 0, e = int(s.size());
    while (b < e && s[b].unicode() <= 0x20)
        ++b;
    while (e > b && s[e - 1].unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

// Rounds to the nearest whole number and limits it to the range of T, so 70000.0 becomes 65535 for
// uint16_t and -3.0 becomes 0.
template <class T>
T ClampRound(double v)
{
    // NaN passes through std::clamp unchanged, and converting it to an integer is undefined, so it
    // is caught first.
    if (std::isnan(v))
        return T(0);
    return T(std::clamp(std::round(v), double(std::numeric_limits<T>::min()),
                        double(std::numeric_limits<T>::max())));
}

// The pair \r\n stands first in the pattern so that it counts as one break, not two. Empty lines
// are kept, and empty text gives a list with one empty string. The two-character code \N is not a
// break here and stays in the text.
QStringList SplitLineBreaks(const QString& text)
{
    static const QRegularExpression breaks(QStringLiteral("\\r\\n|\\r|\\n"));
    return text.split(breaks);
}

bool IsKey(const QString& key, const char* name)
{
    return key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Times and character sets

bool ParseSsaTime(const QString& text, int64_t& ms)
{
    // Hours are limited to nine digits, which keeps the result in milliseconds far inside int64_t.
    // On failure ms is left as it was.
    static const QRegularExpression re(QStringLiteral("^(\\d{1,9}):(\\d{1,2}):(\\d{1,2})(?:[.,](\\d{1,3}))?$"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    const int64_t h = m.captured(1).toLongLong(), mi = m.captured(2).toLongLong(), s = m.captured(3).toLongLong();
    if (mi > 59 || s > 59)
        return false;
    QString frac = m.captured(4);
    // A decimal fraction of a second: ".5" and ".50" are both half a second.
    while (frac.size() < 3)
        frac += QLatin1Char('0');
    // "1:02:03.5" gives ((1 * 60 + 2) * 60 + 3) * 1000 + 500 = 3723500.
    ms = ((h * 60 + mi) * 60 + s) * 1000 + frac.toLongLong();
    return true;
}

// Takes the full 64-bit number from GetInt, so that an oversized "Encoding" value cannot be
// narrowed into one of the known sets.
uint32_t SsaCharsetCodePage(int64_t charset)
{
    switch (charset) {
        case 128: return 932;
        case 129: return 949;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 163: return 1258;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        default: return 0;
    }
}

// ---------------------------------------------------------------------------
// TSSASection

void TSSASection::Clear()
{
    // With the format unknown, ParseLine asks for a "Format:" line again before it accepts data.
    FormatKnown = false;
    Names.clear();
    Columns.clear();
}

bool TSSASection::ParseLine(const QString& line)
{
    // Until a format line has been read, every other line is refused. A later "Format:" line is
    // treated as data and, if it has enough values, stored as a row whose key is "Format"; the
    // readers look for "Style" or "Dialogue" keys and pass over it.
    if (!FormatKnown) {
        FormatKnown = ParseFormatLine(line) > 0;
        return FormatKnown;
    }
    return ParseDataLine(line);
}

int TSSASection::ParseFormatLine(const QString& line)
{
    if (!line.startsWith(QLatin1String("Format:")))
        return 0;
    Names.clear();
    Columns.clear();
    // Column 0 holds the key before the colon ("Style", "Dialogue", "Comment"), under the name
    // "Format". The fields of the line follow from column 1, so "Format: Name, Fontname" gives
    // three columns.
    Names << QStringLiteral("Format");
    for (const QString& n : line.mid(7).split(QLatin1Char(',')))
        Names << n.trimmed();
    Columns.resize(size_t(Names.size()));
    return int(Names.size());
}

// Splits text into exactly count values at the first count - 1 commas. The last value takes
// everything after them, so dialogue text may hold commas: with count 3, "a, b, c, d" gives "a",
// "b" and "c, d". With too few commas it returns false, and values may then be partly filled.
bool TSSASection::SplitValues(const QString& text, int count, QStringList& values) const
{
    values.clear();
    int pos = 0;
    for (int i = 0; i < count; ++i) {
        if (i == count - 1) {
            values << TrimControls(text.mid(pos));  // the last field takes the rest
            break;
        }
        const int comma = text.indexOf(QLatin1Char(','), pos);
        if (comma < 0)
            return false;
        values << TrimControls(text.mid(pos, comma - pos));
        pos = comma + 1;
    }
    return int(values.size()) == count;
}

bool TSSASection::ParseDataLine(const QString& line)
{
    if (Columns.empty())
        return false;
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    QStringList values;
    // One value fewer than there are columns, because the key fills column 0. The split has to
    // succeed before any column is touched, or the columns would differ in length and rows would
    // no longer line up.
    if (!SplitValues(line.mid(colon + 1), int(Columns.size()) - 1, values))
        return false;
    Columns[0] << TrimControls(line.left(colon));
    for (qsizetype i = 0; i < values.size(); ++i)
        Columns[size_t(i + 1)] << values[i];
    return true;
}

void TSSASection::SetBlockEventFormat()
{
    // There is no "Format" key column here, so the first value goes to column 0. "Text" must stay
    // last, since SplitValues gives the rest of the line to the last field.
    Names = {QStringLiteral("ReadOrder"), QStringLiteral("Layer"),   QStringLiteral("Style"),
             QStringLiteral("Name"),      QStringLiteral("MarginL"), QStringLiteral("MarginR"),
             QStringLiteral("MarginV"),   QStringLiteral("Effect"),  QStringLiteral("Text")};
    Columns.assign(size_t(Names.size()), QStringList());
    FormatKnown = true;
}

bool TSSASection::ParseBlockLine(const QString& line)
{
    if (!FormatKnown || Columns.empty())
        return false;
    QStringList values;
    if (!SplitValues(line, int(Columns.size()), values))
        return false;
    // Replaces the columns instead of appending, so the table holds one row however many packets
    // are read. A refused line leaves the previous row in place.
    for (size_t i = 0; i < Columns.size(); ++i)
        Columns[i] = QStringList{values[qsizetype(i)]};
    return true;
}

int TSSASection::RowCount() const
{
    // Column 0 stands for all of them, as rows are added to every column together.
    return Columns.empty() ? 0 : int(Columns[0].size());
}

int TSSASection::FieldIndex(const QString& name) const
{
    for (qsizetype i = 0; i < Names.size(); ++i)
        if (Names[i].compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// An unknown field or a row out of range gives an empty string. The number readers turn that into
// 0, so a script may leave out columns.
QString TSSASection::GetField(const QString& name, int row) const
{
    const int f = FieldIndex(name);
    if (f < 0 || row < 0 || row >= Columns[size_t(f)].size())
        return {};
    return Columns[size_t(f)][row];
}

// Reads "&H1F" as 31 and "-&H1" as -1. Anything before "&H" other than a minus sign, or characters
// after the digits that are not hexadecimal, makes the result 0.
int64_t TSSASection::GetInt(const QString& name, int row) const
{
    QString v = GetField(name, row).trimmed();
    bool ok = false;
    int64_t r = 0;
    const int h = v.indexOf(QLatin1String("&H"), 0, Qt::CaseInsensitive);
    if (h >= 0) {
        // "&H" becomes a single '$', so that the checks below see one mark with or without a sign
        // before it.
        v = v.left(h) + QLatin1Char('$') + v.mid(h + 2);
        // Negated as an unsigned number: "-&H8000000000000000" has no
        // positive counterpart in int64_t. Colours keep the low bits anyway.
        if (v.startsWith(QLatin1Char('$')))
            r = int64_t(v.mid(1).toULongLong(&ok, 16));
        else if (v.startsWith(QLatin1String("-$")))
            r = int64_t(uint64_t(0) - v.mid(2).toULongLong(&ok, 16));
    } else {
        r = v.toLongLong(&ok);
    }
    return ok ? r : 0;
}

TColor32 TSSASection::GetColour(const QString& name, int row) const
{
    // Keeps the low 32 bits, so colours written as negative decimal numbers work as well: -1
    // becomes 0xFFFFFFFF.
    const uint32_t v = uint32_t(GetInt(name, row));
    // The lowest byte is red in the script, and alpha is turned round. "&H000080FF" has r = FF, g
    // = 80, b = 00 and a = 255, which gives 0xFFFF8000. A missing field reads as 0 and so gives
    // opaque black.
    const uint32_t r = v & 0xFF, g = (v >> 8) & 0xFF, b = (v >> 16) & 0xFF, a = 255 - (v >> 24);
    return (a << 24) | (r << 16) | (g << 8) | b;
}

double TSSASection::GetFloat(const QString& name, int row) const
{
    bool ok = false;
    const double v = GetField(name, row).trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

bool TSSASection::GetBool(const QString& name, int row) const
{
    return GetInt(name, row) != 0;
}

int64_t TSSASection::GetTimeMs(const QString& name, int row, bool* ok) const
{
    int64_t ms = 0;
    const bool good = ParseSsaTime(GetField(name, row), ms);
    if (ok)
        *ok = good;
    return good ? ms : 0;
}

double TSSASection::GetTime(const QString& name, int row, bool* ok) const
{
    // Divides by the milliseconds of a day, so 12:00:00.00 gives 0.5.
    return double(GetTimeMs(name, row, ok)) / 86400000.0;
}

// ---------------------------------------------------------------------------
// TSSaSubtitleFile

TSSaSubtitleFile::TSSaSubtitleFile(TCollection* collection, TSubtitleFrameList* frameList)
    : TSrtSubtitleFile(collection, frameList),
      m_styles(std::make_unique<TSSASection>()),
      m_events(std::make_unique<TSSASection>())
{
    FormatKind = SUBTITLE_KIND_SSA;
    file_type = QStringLiteral("SubStation Alpha (ssa/ass)");
}

TSSaSubtitleFile::~TSSaSubtitleFile()
{
    m_events.reset();
    m_styles.reset();
}

// Expects a trimmed line and compares headers whole, without case. Lines shorter than two
// characters, which includes empty ones, are skipped like comments, so they never reach a
// section's parser.
int TSSaSubtitleFile::ClassifySection(const QString& line)
{
    if (line.size() < 2 || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1String("!:")))
        return 1;
    auto is = [&](const char* name) { return line.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    if (is("[Script Info]"))
        return 2;
    if (is("[V4 Styles]") || is("[V4+ Styles]"))
        return 3;
    if (is("[Events]"))
        return 4;
    if (is("[Fonts]"))
        return 5;
    if (is("[Graphics]"))
        return 6;
    return 0;
}

QString TSSaSubtitleFile::Decoded(const QString& text) const
{
    // An 8-bit script holds one byte per character, so toLatin1 gives back the original bytes for
    // the code page conversion. Apply this once per text: a second pass would lose characters
    // above U+00FF.
    return m_unicode ? text : CodePageToWide(text.toLatin1(), 0);
}

void TSSaSubtitleFile::UseBlockEventFormat()
{
    m_events->SetBlockEventFormat();
}

bool TSSaSubtitleFile::Load()
{
    TAbstractSubtitleFile::Load();
    if (SourceExists())
        SetUpStream();
    // Both tables and all script values go back to their defaults, so nothing of an earlier script
    // remains after a repeated call or an early return.
    m_styles->Clear();
    m_events->Clear();
    TypeSettings().Clear();
    timer = 100.0f;
    title.clear();
    script_credit.clear();
    script_type.clear();
    collisions_normal = true;
    FrameWidth = FrameHeight = 0;
    play_depth = 0;
    wrap_style = -1;
    m_legacyStyles = false;

    // Packet data goes before the file when both are there.
    const bool fromPacket = PacketData().Size() > 0;
    if (!fromPacket && !SourceExists())
        return false;
    TSubtitleTextLines lines;
    if (!(fromPacket ? lines.LoadFromStream(PacketData(), true) : lines.LoadFromFile(file_name, true)))
        return false;
    // Must be set before the first call of Decoded, which chooses its conversion by it.
    m_unicode = lines.Unicode();
    // The first line itself has to be "[Script Info]"; a comment or an empty line before it makes
    // the script refused.
    if (lines.Count() < 6 || ClassifySection(lines.Text(0).trimmed()) != 2)
        return false;

    enum { None, Info, StylesSection, EventsSection, Ignored } section = Info;
    for (int i = 1; i < lines.Count(); ++i) {
        if (i % kLinesPerAbortCheck == 0)
            ThrowIfAborted(AbortCheck);
        const QString line = lines.Text(i).trimmed();
        const int kind = ClassifySection(line);
        if (kind == 1)
            continue;
        if (kind >= 2) {
            section = kind == 2 ? Info : kind == 3 ? StylesSection : kind == 4 ? EventsSection : Ignored;
            // The last styles header decides for all style rows, as FillStyle runs after this
            // loop.
            if (kind == 3)
                m_legacyStyles = line.compare(QLatin1String("[V4 Styles]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        // A section we do not know holds nothing for us.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = Ignored;
            continue;
        }
        switch (section) {
            case Info: {
                auto value = [&](const char* key) { return line.mid(int(strlen(key))).trimmed(); };
                if (line.startsWith(QLatin1String("Title:")))
                    title = Decoded(value("Title:"));
                else if (line.startsWith(QLatin1String("Original Script:")))
                    script_credit = Decoded(value("Original Script:"));
                else if (line.startsWith(QLatin1String("ScriptType:")))
                    script_type = Decoded(value("ScriptType:"));
                else if (line.startsWith(QLatin1String("Collisions:")))
                    collisions_normal = line.contains(QLatin1String("Normal"));
                else if (line.startsWith(QLatin1String("PlayResX:")))
                    FrameWidth = ClampRound<int32_t>(value("PlayResX:").toDouble());
                else if (line.startsWith(QLatin1String("PlayResY:")))
                    FrameHeight = ClampRound<int32_t>(value("PlayResY:").toDouble());
                else if (line.startsWith(QLatin1String("PlayDepth:")))
                    play_depth = ClampRound<int32_t>(value("PlayDepth:").toDouble());
                else if (line.startsWith(QLatin1String("WrapStyle:")))
                    wrap_style = ClampRound<int32_t>(value("WrapStyle:").toDouble());
                else if (line.startsWith(QLatin1String("Timer:")))
                    timer = float(QString(value("Timer:")).replace(QLatin1Char(','), QLatin1Char('.')).toDouble());
                break;
            }
            case StylesSection:
                // A refused line is reported with its number counted from 1, and reading goes on.
                if (!m_styles->ParseLine(line))
                    AddIssue(QStringLiteral("line %1: style line not read").arg(i + 1));
                break;
            case EventsSection:
                if (!m_events->ParseLine(line))
                    AddIssue(QStringLiteral("line %1: event line not read").arg(i + 1));
                break;
            default:
                break;
        }
    }
    // Both sections need their format line, but either may have no data rows.
    if (!m_styles->FormatKnown || !m_events->FormatKnown)
        return false;

    // Styles: only "Style" rows.
    int position = 0;
    for (int row = 0; row < m_styles->RowCount(); ++row) {
        if (!IsKey(m_styles->GetField(QStringLiteral("Format"), row), "Style"))
            continue;
        TTypeSettingEntry* entry = TypeSettings().AddItem();
        FillStyle(*entry, row);
        Tinput_stream* stream = nullptr;
        // A stream already at this position, such as the one from SetUpStream, keeps its language,
        // description and Copy flag and just gets the style's name. The position counts "Style"
        // rows alone and so matches the order of the style entries; EventRows relies on this when
        // it uses a style's index to pick the stream.
        if (!Streams().FindByStreamIndex(position, stream)) {
            stream = static_cast<Tinput_stream*>(Streams().Add());
            stream->stream_index = position;
            stream->st_stream_type = kStreamKindSubtitle;
            stream->st_codec_id = CODEC_ID_TEXT;
            stream->language = language;
            stream->description = entry->Name() + QLatin1Char(' ') + Iso639FindByCode(language).Name();
            stream->Copy = true;
        }
        stream->Style = entry->Name();
        ++position;
    }

    // Each event becomes a frame of its own here, under the style name written in the script;
    // ReadFrames chains events instead. Without a frame list, the entry counts and durations are
    // still filled in.
    for (const EventRef& ref : EventRows()) {
        if (FrameList)
            FrameList->InsertSorted(MakeEvent(ref, Decoded(m_events->GetField(QStringLiteral("Style"), ref.row))));
        // Event times are in milliseconds, the durations of file and stream in microseconds.
        duration_from_file = std::max(duration_from_file, ref.end * 1000);
        ref.stream->IncEntries();
        ref.stream->Stream_Duration = std::max(ref.stream->Stream_Duration, ref.end * 1000);
    }
    return true;
}

// Returns the events in script order, not sorted by time. The entries point into the style and
// stream lists, so use them before either list changes.
std::vector<TSSaSubtitleFile::EventRef> TSSaSubtitleFile::EventRows()
{
    std::vector<EventRef> refs;
    const QString fStart = QStringLiteral("Start"), fEnd = QStringLiteral("End");
    for (int row = 0; row < m_events->RowCount(); ++row) {
        if (row % kLinesPerAbortCheck == 0)
            ThrowIfAborted(AbortCheck);
        // "Comment" and other rows are no events.
        if (!IsKey(m_events->GetField(QStringLiteral("Format"), row), "Dialogue"))
            continue;
        bool okStart = false, okEnd = false;
        const int64_t start = m_events->GetTimeMs(fStart, row, &okStart);
        const int64_t end = m_events->GetTimeMs(fEnd, row, &okEnd);
        if (!okStart || !okEnd) {
            // The number counts the rows of the event table, comments included, not the lines of
            // the script.
            AddIssue(QStringLiteral("event %1: time not read, skipped").arg(row + 1));
            continue;
        }
        TTypeSettingEntry& style = TypeSettings().FindStyle(Decoded(m_events->GetField(QStringLiteral("Style"), row)));
        const int pos = style.Index();
        // A style without a stream at its index cannot carry events, and GetItem must not be
        // called with such a position.
        if (pos < 0 || pos >= Streams().Count()) {
            AddIssue(QStringLiteral("event %1: no stream for its style, skipped").arg(row + 1));
            continue;
        }
        // An end before the start is raised to the start: 5000 to 4000 becomes 5000 to 5000, with
        // duration 0, so durations are never negative.
        refs.push_back({row, &style, Streams().GetItem(pos), pos, start, std::max(start, end)});
    }
    return refs;
}

// Unicode text is stored as finished lines. Text of an 8-bit script goes in as its original bytes,
// joined by \n, and is not converted here. The style name is passed in because Load uses the one
// from the script and ReadFrames prefers the stream's.
std::unique_ptr<TTextSubtitleFrame> TSSaSubtitleFile::MakeEvent(const EventRef& ref, const QString& styleName)
{
    auto frame = std::make_unique<TTextSubtitleFrame>(this);
    frame->StyleName = styleName;
    const QStringList text = SplitLineBreaks(m_events->GetField(QStringLiteral("Text"), ref.row));
    if (m_unicode) {
        frame->Lines = text;
        frame->Decoded = true;
    } else {
        frame->SetRawText(text.join(QLatin1Char('\n')).toLatin1());
    }
    frame->Start = ref.start;
    frame->Duration = ref.end - ref.start;
    frame->StreamNumber = uint8_t(ref.streamNumber);
    return frame;
}

bool TSSaSubtitleFile::ReadFrames(TSubtitleFrameList* frameList)
{
    if (!frameList || !HasContent())
        return false;
    FrameList = frameList;
    // head is the frame last put into the list and tail the end of its chain. An event joins the
    // chain only if it matches head, so events of equal start and style that are separated by
    // another used stream's event get separate frames.
    TTextSubtitleFrame* head = nullptr;
    TTextSubtitleFrame* tail = nullptr;
    int chained = 0;  // events in head's picture
    int64_t dropped = 0;
    for (const EventRef& ref : EventRows()) {
        // Skipped before head is looked at, so events of unused streams do not break a chain.
        if (ref.stream->IsUnused())
            continue;
        const QString name = !ref.stream->Style.isEmpty()
                                 ? ref.stream->Style
                                 : Decoded(m_events->GetField(QStringLiteral("Style"), ref.row));
        if (head && head->Start == ref.start && head->StyleName == name) {
            // Every event takes a line at least: no picture shows more.
            if (chained >= kMaxTextLines) {
                ++dropped;
                continue;
            }
            // The chained event keeps its own duration and belongs to the frame before it through
            // Next; it is not in the frame list itself.
            tail->Next = MakeEvent(ref, name);
            tail = tail->Next.get();
            ++chained;
            continue;
        }
        std::unique_ptr<TTextSubtitleFrame> frame = MakeEvent(ref, name);
        // The raw pointers stay valid after the move below, since moving a unique_ptr does not
        // move the frame. They rely on the list keeping the frame alive.
        head = tail = frame.get();
        chained = 1;
        FrameList->InsertSorted(std::move(frame));
    }
    // Dropped events are reported once with their total, not one by one.
    if (dropped > 0)
        AddIssue(QStringLiteral("%1 event(s) dropped: more than %2 events share one start and "
                                "style, more than one picture can show")
                     .arg(dropped)
                     .arg(kMaxTextLines));
    return true;
}

// Needs UseBlockEventFormat after Load, as the fields are read by the names of the packet layout.
// The text is taken as Unicode, without Decoded. Start and duration are not set, because the
// packet line carries no times.
bool TSSaSubtitleFile::ParseEventLine(const QString& line, TTextSubtitleFrame& event)
{
    if (!m_events->ParseBlockLine(line)) {
        ++IssueCount;  // not logged: plain text packets come here too
        return false;
    }
    TTypeSettingEntry& style = TypeSettings().FindStyle(m_events->GetField(QStringLiteral("Style"), 0));
    event.Decoded = true;
    // Clears bytes left from an earlier use of the event, so that they cannot stand beside the new
    // lines.
    event.RawText = QByteArray();
    event.Lines = SplitLineBreaks(m_events->GetField(QStringLiteral("Text"), 0));
    event.StyleName = style.Name();
    return true;
}

// Fills one entry from a style row. FrameWidth, FrameHeight, wrap_style and m_legacyStyles must be
// final, so call it after the whole script has been read.
void TSSaSubtitleFile::FillStyle(TTypeSettingEntry& e, int row)
{
    const TSSASection& s = *m_styles;
    e.SetName(Decoded(s.GetField(QStringLiteral("Name"), row)));
    // Limited before the cast, which would otherwise wrap: 65536 would become 0.
    e.SetRenderResX(uint16_t(std::clamp(FrameWidth, 0, 65535)));
    e.SetRenderResY(uint16_t(std::clamp(FrameHeight, 0, 65535)));

    TFont font;
    // Starts from the entry's own font, so properties the script does not name keep their values.
    font.Assign(e.Font());
    font.SetName(Decoded(s.GetField(QStringLiteral("Fontname"), row)));
    // The size is stored as a negative height: 20 becomes -20 and 20.5 becomes -21. The lower
    // limit of 0 keeps a negative size from turning into a positive height.
    font.SetHeight(-ClampRound<int32_t>(std::clamp(s.GetFloat(QStringLiteral("Fontsize"), row), 0.0, 10000.0)));
    TFontStyles styles = 0;
    // Any number other than 0 switches the style on, so both -1 and 1 work.
    if (s.GetBool(QStringLiteral("Bold"), row))
        styles |= FontStyleBit(fsBold);
    if (s.GetBool(QStringLiteral("Italic"), row))
        styles |= FontStyleBit(fsItalic);
    if (s.GetBool(QStringLiteral("Underline"), row))
        styles |= FontStyleBit(fsUnderline);
    if (s.GetBool(QStringLiteral("Strikeout"), row))
        styles |= FontStyleBit(fsStrikeOut);
    font.SetStyle(styles);
    e.SetFont(font);

    e.SetTextColor(s.GetColour(QStringLiteral("PrimaryColour"), row));
    e.SetShadowColor(s.GetColour(QStringLiteral("BackColour"), row));
    // v4+ scripts name their outline colour; v4 scripts use the tertiary one.
    e.SetOutlineColor(s.HasField(QStringLiteral("OutlineColour"))
                          ? s.GetColour(QStringLiteral("OutlineColour"), row)
                          : s.GetColour(QStringLiteral("TertiaryColour"), row));
    // The alpha byte is cleared, so "&H000000FF" is stored as 0x00FF0000.
    e.SetBackGroundColor(s.GetColour(QStringLiteral("SecondaryColour"), row) & 0x00FFFFFFu);

    // A missing, unreadable or negative scale, or one that rounds to 0, becomes 100, so text does
    // not vanish in scripts without these columns.
    auto scale = [&](const char* name) {
        const uint16_t v = ClampRound<uint16_t>(s.GetFloat(QString::fromLatin1(name), row));
        return v == 0 ? uint16_t(100) : v;
    };
    e.SetScaleX(scale("ScaleX"));
    e.SetScaleY(scale("ScaleY"));
    e.SetCharSpacing(ClampRound<uint8_t>(s.GetFloat(QStringLiteral("Spacing"), row)));
    e.SetAngle(ClampRound<int32_t>(s.GetFloat(QStringLiteral("Angle"), row)));

    // A missing field reads as 0 and is treated like 1. Values other than 0, 1 and 3 leave the
    // entry's box, outline and shadow as they are.
    const int64_t border = s.GetInt(QStringLiteral("BorderStyle"), row);
    if (border == 0 || border == 1) {
        e.SetOpaqueBox(false);
        e.SetOutlineSize(ClampRound<uint16_t>(s.GetFloat(QStringLiteral("Outline"), row)));
        e.SetShadowOffset(ClampRound<uint16_t>(s.GetFloat(QStringLiteral("Shadow"), row)));
    } else if (border == 3) {
        e.SetOpaqueBox(true);
        e.SetOutlineSize(0);
        e.SetShadowOffset(0);
    }

    int64_t align = s.GetInt(QStringLiteral("Alignment"), row);
    // Old number 6 becomes 8 and 10 becomes 5; 1 to 3 are the same in both schemes.
    if (m_legacyStyles) {
        // 1-3 bottom, 5-7 top, 9-11 middle, to the keypad.
        if (align >= 5 && align <= 7)
            align += 2;
        else if (align >= 9 && align <= 11)
            align -= 5;
    }
    // The enum counts from 0, so keypad 2 becomes 1. Other values, including the 0 of a missing
    // field, leave the entry's alignment alone.
    if (align >= 1 && align <= 9)
        e.SetAlign(E_Subtitle_Align(align - 1));

    e.SetLeftMargin(ClampRound<uint16_t>(s.GetFloat(QStringLiteral("MarginL"), row)));
    e.SetRightMargin(ClampRound<uint16_t>(s.GetFloat(QStringLiteral("MarginR"), row)));
    e.SetVertMargin(ClampRound<uint16_t>(s.GetFloat(QStringLiteral("MarginV"), row)));
    e.SetCodePage(SsaCharsetCodePage(s.GetInt(QStringLiteral("Encoding"), row)));

    // A script without a "WrapStyle:" line has -1 here and is treated as 0. Numbers without a case
    // of their own, such as 2, turn wrapping off.
    switch (wrap_style < 0 ? 0 : wrap_style) {
        case 0: e.SetWrapStyle(WS_TOP_WIDER); break;
        case 1: e.SetWrapStyle(WS_EOL_WORDWRAP); break;
        case 3: e.SetWrapStyle(WS_BOTTOM_WIDER); break;
        default: e.SetWrapStyle(WS_NO_WORDWRAP); break;
    }
}

}  // namespace kf
