#include "engine/title_length_check.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QStringList>
#include <algorithm>

#include "foundation/ffmpeg_io.h"
#include "foundation/own_demuxer.h"
#include "engine/title_transcode.h"
#include "input/av_titlesets.h"

namespace kf {

std::vector<TShortSegment> FindShortSegments(const std::vector<TSegmentSpan>& spans,
                                             const std::vector<std::pair<int32_t, int64_t>>& starts,
                                             int64_t end)
{
    std::vector<TShortSegment> found;
    for (const TSegmentSpan& span : spans) {
        if (span.expected <= 0)
            continue;
        // A segment that never started gave nothing at all.
        int64_t produced = 0;
        const auto it = std::find_if(starts.begin(), starts.end(),
                                     [&](const auto& s) { return s.first == span.segment; });
        if (it != starts.end()) {
            const int64_t until = it + 1 != starts.end() ? (it + 1)->second : end;
            produced = std::max<int64_t>(until - it->second, 0);
        }
        if (double(produced) < kShortSegmentRatio * double(span.expected))
            found.push_back({span.segment, span.file, span.expected, produced});
    }
    return found;
}

namespace {

// A stream's "DURATION" tag (Matroska's writers give each track one, as
// "HH:MM:SS.fraction"), in µs; -1 without a readable one.
int64_t TaggedDuration(const AVStream* st)
{
    const AVDictionaryEntry* e = st ? av_dict_get(st->metadata, "DURATION", nullptr, 0) : nullptr;
    if (!e || !e->value)
        return -1;
    const QStringList parts = QString::fromLatin1(e->value).trimmed().split(QLatin1Char(':'));
    if (parts.size() != 3)
        return -1;
    bool okH = false, okM = false;
    const int64_t hours = parts[0].toLongLong(&okH);
    const int64_t minutes = parts[1].toLongLong(&okM);
    const QStringList second = parts[2].split(QLatin1Char('.'));
    bool okS = false;
    const int64_t seconds = second[0].toLongLong(&okS);
    if (!okH || !okM || !okS || hours < 0 || hours > 99 || minutes < 0 || minutes > 59 ||
        seconds < 0 || seconds > 59 || second.size() > 2)
        return -1;
    int64_t micro = 0;
    if (second.size() == 2) {
        const QString digits = (second[1] + QStringLiteral("000000")).left(6);
        bool okF = false;
        micro = digits.toLongLong(&okF);
        if (!okF || micro < 0)
            return -1;
    }
    return ((hours * 60 + minutes) * 60 + seconds) * 1000000 + micro;
}

}  // namespace

std::vector<TSegmentSpan> SegmentSpans(const Tav_titleset& ts)
{
    std::vector<TSegmentSpan> spans;
    const int segments = ts.FileSet().GetSegmentCount();
    for (int pos = 0; pos < segments; ++pos) {
        TSegmentSpan span;
        span.segment = pos;
        TAvFileList files;
        ts.FileSet().GetFilesAtPos(pos, &files, true);
        for (TBase_av_file* f : files) {
            const auto* file = dynamic_cast<const TAv_input_file*>(f);
            if (!file || file->av_file_type == AVF_SUBTITLE || !file->HasVideo())
                continue;
            // The video that is converted: its own length, which a longer
            // audio track does not stretch; the file's when the container
            // gives none.
            for (int k = 0; k < file->streams().Count(); ++k) {
                const TAV_Input_Stream* in = file->GetStreamItem(k);
                if (!in || in->st_stream_type != 0 || in->IsUnused())
                    continue;
                span.file = file->file_name;
                span.video = in;
                const AVStream* st = in->st;
                // A track left out (covers beside the film, say) may
                // outlast the video: its tagged length comes before the
                // file's.
                if (st && st->duration > 0 && st->time_base.num > 0 && st->time_base.den > 0)
                    span.expected =
                        av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000});
                else if (const int64_t tagged = TaggedDuration(st); tagged > 0) {
                    // The sound belongs to the title too: a lone still
                    // beside it is no whole title.
                    span.expected = tagged;
                    if (const AVFormatContext* fc = file->FormatContext())
                        for (unsigned k = 0; k < fc->nb_streams; ++k)
                            if (fc->streams[k]->codecpar &&
                                fc->streams[k]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                                span.expected =
                                    std::max(span.expected, TaggedDuration(fc->streams[k]));
                }
                else
                    span.expected = file->GetDuration();
                // FFmpeg gives a stream without a length the container's,
                // which captions past the film may stretch: the file's
                // length is its pictures' and sound's.
                if (file->GetDuration() > 0)
                    span.expected = std::min(span.expected, file->GetDuration());
                // A stream whose clock may jump spans the jump: what the
                // analysis measured of its content bounds it.
                const AVFormatContext* ctx = file->FormatContext();
                if (ctx && ctx->iformat && (ctx->iformat->flags & AVFMT_TS_DISCONT) &&
                    file->GetDuration() > 0)
                    span.expected = std::min(span.expected, file->GetDuration());
                // A cut file answers what it holds: its header's promise counts.
                if (const TOwnDemuxer* own = OwnDemuxerOf(file->FormatContext()))
                    if (const int64_t promised = own->PromisedDuration(); promised != AV_NOPTS_VALUE)
                        span.expected = std::max(span.expected, promised);
                break;
            }
            if (!span.file.isEmpty())
                break;
        }
        spans.push_back(span);
    }
    return spans;
}

void LeaveOutRemovedGaps(std::vector<TSegmentSpan>& spans, const TTranscodeState& state)
{
    for (TSegmentSpan& span : spans)
        if (const TTranscodeStream* s = span.video ? state.Find(span.video) : nullptr)
            if (span.expected > 0 && s->removed_gap > 0)
                span.expected = std::max<int64_t>(span.expected - s->removed_gap, 0);
}

int64_t TitleVideoEnd(const Tav_titleset& ts)
{
    if (ts.output().video().Count() == 0)
        return 0;
    const auto* out = dynamic_cast<const TAV_output_stream*>(ts.output().video().GetItem(0));
    return out ? out->written_time : 0;
}

QString ShortSegmentMessage(int32_t title, const TShortSegment& s)
{
    return QStringLiteral("Title %1 is cut short: \"%2\" lasts %3 but only %4 of it could be "
                          "read; the source is damaged")
        .arg(title)
        .arg(s.file, AvTimeToStr(s.expected), AvTimeToStr(s.produced));
}

QString SilentSoundMessage(int32_t title, int32_t stream)
{
    return QStringLiteral("Title %1 has no sound in its audio stream %2: what its sources give "
                          "there could not be read or converted")
        .arg(title)
        .arg(stream);
}

}  // namespace kf
