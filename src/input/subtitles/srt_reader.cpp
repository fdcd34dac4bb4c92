#include "input/subtitles/srt_reader.h"

#include "foundation/U_UnicodeUtils.h"
#include "foundation/codec_ids.h"
#include "foundation/language_tables.h"
#include "input/subtitles/subtitle_text_lines.h"

namespace kf {

namespace {

bool IsBlockNumber(QStringView trimmed)
{
    if (trimmed.isEmpty() || trimmed.size() > 18)
        return false;
    for (QChar c : trimmed)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

bool ReadNumber(QStringView s, qsizetype& pos, int maxDigits, int64_t& value)
{
    const qsizetype begin = pos;
    value = 0;
    while (pos < s.size() && pos - begin < maxDigits && s[pos] >= QLatin1Char('0') &&
           s[pos] <= QLatin1Char('9')) {
        value = value * 10 + (s[pos].unicode() - '0');
        ++pos;
    }
    return pos > begin;
}

}  // namespace

bool ParseSrtTime(QStringView text, int64_t& ms)
{
    const QStringView s = text.trimmed();
    qsizetype pos = 0;
    int64_t h = 0, m = 0, sec = 0, frac = 0;
    if (!ReadNumber(s, pos, 9, h) || pos >= s.size() || s[pos] != QLatin1Char(':'))
        return false;
    ++pos;
    if (!ReadNumber(s, pos, 2, m) || pos >= s.size() || s[pos] != QLatin1Char(':'))
        return false;
    ++pos;
    if (!ReadNumber(s, pos, 2, sec) || pos >= s.size() ||
        (s[pos] != QLatin1Char(',') && s[pos] != QLatin1Char('.')))
        return false;
    ++pos;
    if (!ReadNumber(s, pos, 3, frac) || pos != s.size())
        return false;
    if (m > 59 || sec > 59)
        return false;
    ms = ((h * 60 + m) * 60 + sec) * 1000 + frac;
    return true;
}

bool ParseSrtTimeLine(QStringView line, int64_t& start, int64_t& end)
{
    const qsizetype arrow = line.indexOf(u"-->");
    if (arrow < 0)
        return false;
    // Anything after the end time (display coordinates) is not looked at.
    QStringView right = line.sliced(arrow + 3).trimmed();
    const qsizetype space = right.indexOf(u' ');
    if (space >= 0)
        right.truncate(space);
    return ParseSrtTime(line.left(arrow), start) && ParseSrtTime(right, end);
}

TSrtSubtitleFile::TSrtSubtitleFile(TCollection* collection, TSubtitleFrameList* frameList)
    : TAbstractSubtitleFile(collection, frameList)
{
    FormatKind = SUBTITLE_KIND_SRT;
    file_type = QStringLiteral("SubRip (srt)");
}

void TSrtSubtitleFile::Clear()
{
    TAbstractSubtitleFile::Clear();
}

Tinput_stream* TSrtSubtitleFile::SetUpStream()
{
    if (Streams().Count() > 0)
        return Streams().GetItem(0);
    auto* s = static_cast<Tinput_stream*>(Streams().Add());
    s->language = language;
    s->st_stream_type = kStreamKindSubtitle;
    s->st_codec_id = CODEC_ID_TEXT;
    s->description = Iso639FindByCode(language).Name();
    s->Copy = true;
    return s;
}

bool TSrtSubtitleFile::Load()
{
    TAbstractSubtitleFile::Load();
    if (!SourceExists())
        return false;
    Tinput_stream* stream = SetUpStream();

    TSubtitleTextLines text;
    if (!text.LoadFromFile(file_name))
        return true;  // unreadable: nothing read
    const bool collect = FrameList && !stream->IsUnused();

    // A file of tens of megabytes has millions of lines: each is looked at
    // through a view (one scratch buffer for 8-bit text), and a block's text
    // is kept as the range of its lines, copied only into its event.
    enum { BeforeFirst, ExpectTime, InText, Skipping } state = BeforeFirst;
    int64_t start = 0, end = 0;
    int textFirst = 0;  // the first text line of the open block
    QString scratch, nextScratch, tailScratch;

    auto closeBlock = [&](int textEnd) {
        if (state != InText)
            return;
        // Blank lines at the end belong to no one.
        while (textEnd > textFirst && text.View(textEnd - 1, tailScratch).trimmed().isEmpty())
            --textEnd;
        if (textEnd == textFirst)
            return;
        if (collect)
            AddTextFrame(text, textFirst, textEnd, start, end);
        stream->IncEntries();
        duration_from_file = std::max(duration_from_file, start * 1000);
        stream->Stream_Duration = duration_from_file;
    };

    const int count = text.Count();
    for (int i = 0; i < count; ++i) {
        if (i % kLinesPerAbortCheck == 0)
            ThrowIfAborted(AbortCheck);
        const QStringView trimmed = text.View(i, scratch).trimmed();
        if (state == ExpectTime) {
            if (ParseSrtTimeLine(trimmed, start, end)) {
                state = InText;
                textFirst = i + 1;
            } else {
                AddIssue(QStringLiteral("line %1: not a time line, block skipped").arg(i + 1));
                state = Skipping;
            }
            continue;
        }
        // A number opens a block only when a time line follows; otherwise it is text.
        if (IsBlockNumber(trimmed) && i + 1 < count && text.View(i + 1, nextScratch).contains(u"-->")) {
            closeBlock(i);
            start = end = 0;
            state = ExpectTime;
        }
        // Lines in a block's text need nothing now: the block holds its range.
    }
    closeBlock(count);
    return true;
}

void TSrtSubtitleFile::AddTextFrame(const TSubtitleTextLines& text, int first, int last, int64_t start,
                                    int64_t end)
{
    const bool unicode = text.Unicode();
    QString scratch;
    // 8-bit text stays bytes, in one piece, until its style's code page is known.
    QByteArray raw;
    if (!unicode) {
        qsizetype size = last - first - 1;
        for (int k = first; k < last; ++k)
            size += text.ByteView(k).size();
        raw.reserve(size);
        for (int k = first; k < last; ++k) {
            if (k > first)
                raw.append('\n');
            raw.append(text.ByteView(k));
        }
    }
    // The length of the event's text (lines joined by one character), for
    // cutting overlong times. Bytes must be decoded to be measured, so that
    // is done only where a cut is possible at all (any text may stay 2 s).
    auto textLength = [&]() -> int64_t {
        if (!unicode)
            return CodePageToWide(raw, 0).size();
        int64_t n = last - first - 1;
        for (int k = first; k < last; ++k)
            n += text.View(k, scratch).size();
        return n;
    };
    constexpr int64_t kShownMsWithoutText = 2000;
    if (end < start || end - start > kShownMsWithoutText) {
        const int64_t n = textLength();
        if (end < start) {
            end = start + 800 + n * 150;
            AddIssue(QStringLiteral("subtitle at %1 ms ends before it starts, shortened").arg(start));
        } else if (end - start > n * 1000 + kShownMsWithoutText) {
            end = start + 800 + n * 150;
            AddIssue(QStringLiteral("subtitle at %1 ms is shown too long, shortened").arg(start));
        }
    }
    if (!FrameList)
        return;
    auto frame = std::make_unique<TTextSubtitleFrame>(this);
    if (unicode) {
        QStringList lines;
        lines.reserve(last - first);
        for (int k = first; k < last; ++k)
            lines << text.View(k, scratch).toString();
        frame->Lines = std::move(lines);
        frame->Decoded = true;
    } else {
        frame->SetRawText(std::move(raw));
    }
    frame->Start = start;
    frame->Duration = end - start;
    frame->StreamNumber = 0;
    frame->StyleName = Streams().Count() > 0 ? Streams().GetItem(0)->Style : QString();
    FrameList->InsertSorted(std::move(frame));
}

}  // namespace kf
