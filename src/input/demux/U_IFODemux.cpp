#include "input/demux/U_IFODemux.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/U_FileCluster.h"
#include "foundation/ffmpeg_binding.h"
#include "foundation/language_tables.h"
#include "input/U_Parser.h"
#include "model/U_IFO.h"
#include "model/U_VOB.h"
#include "platform/stream.h"

namespace kf {

namespace {

constexpr int kSector = 2048;
constexpr int64_t kPacketSearchLimit = 100000;

TOwnInputFormat g_record;

TOwnInputFormat& Record()
{
    static bool made = [] {
        MakeOwnInputFormat(
            g_record, {"IFO/VOB/BUP", "DVD IFO/VOB/BUP Titleset", nullptr, AVFMT_SHOW_IDS, IfoProbe,
                       [] { return static_cast<TOwnDemuxer*>(new IfoDemuxContext); }, false, true});
        return true;
    }();
    (void)made;
    return g_record;
}

// The file itself, or one in its folder whose name differs only in case.
QString FindIgnoringCase(const QString& path)
{
    if (QFileInfo::exists(path))
        return path;
    const QFileInfo info(path);
    const QDir dir = info.dir();
    const QStringList names = dir.entryList(QDir::Files);
    for (const QString& n : names)
        if (n.compare(info.fileName(), Qt::CaseInsensitive) == 0)
            return dir.filePath(n);
    return {};
}

int64_t ReadTs(int first, AVIOContext* pb)
{
    const int64_t a = (first >> 1) & 7;
    const int64_t b = avio_rb16(pb);
    const int64_t d = avio_rb16(pb);
    return (a << 30) | ((b >> 1) << 15) | (d >> 1);
}

bool IsPes(int code)
{
    return code == 0x1BD || (code >= 0x1C0 && code <= 0x1EF);
}

TIFOVideoAttributes& Attributes(TIfo& ifo)
{
    return ifo.IsTitleSetIfo() ? ifo.TitleAttributes() : ifo.MenuAttributes();
}

TPgcListTable& PgcList(TIfo& ifo)
{
    if (ifo.IsTitleSetIfo())
        return ifo.TitlePgcs();
    return ifo.VmgMenuPgcUnits();
}

class TDtsFrameParser : public TOwnFrameParser {
public:
    TDtsFrameParser() : m_state(std::make_unique<TDtsParserState>()) { DtsParserInit(*m_state); }
    ~TDtsFrameParser() override { DtsParserClose(*m_state); }
    int Parse(const uint8_t* input, int size, const uint8_t** frame, int* frameSize) override
    {
        return DtsParserParse(*m_state, m_info, frame, frameSize, input, size);
    }

private:
    std::unique_ptr<TDtsParserState> m_state;
    TDtsStreamInfo m_info;
};

AVStream* StreamWithId(AVFormatContext* s, int id, unsigned from)
{
    for (unsigned i = from; i < s->nb_streams; ++i)
        if (s->streams[i]->id == id)
            return s->streams[i];
    return nullptr;
}

void SetLanguage(AVStream* st, const QString& code)
{
    QString three;
    if (!code.trimmed().isEmpty() && Iso639ToThreeLetter(code, three) && !three.isEmpty())
        av_dict_set(&st->metadata, "language", three.toLatin1().constData(), 0);
}

// Reads one 2048-byte sector; false when it is not all there.
bool ReadSector(AVIOContext* pb, int64_t sector, uint8_t* buf)
{
    if (sector < 0 || avio_seek(pb, sector * kSector, SEEK_SET) < 0)
        return false;
    return avio_read(pb, buf, kSector) == kSector;
}

// The payload of the sector's first PES packet when it belongs to packetId.
QByteArray PayloadOf(const uint8_t* buf, int packetId)
{
    if (buf[0] || buf[1] || buf[2] != 1 || buf[3] != 0xBA)
        return {};
    const int pes = 14 + (buf[13] & 7);
    if (pes + 9 > kSector || buf[pes] || buf[pes + 1] || buf[pes + 2] != 1)
        return {};
    const int streamId = buf[pes + 3];
    const int pesEnd = std::min(kSector, pes + 6 + ((buf[pes + 4] << 8) | buf[pes + 5]));
    const int start = pes + 9 + buf[pes + 8];
    if (start >= pesEnd)
        return {};
    if (packetId >= 0x100) {
        if (streamId != (packetId & 0xFF))
            return {};
    } else if (streamId != 0xBD || buf[start] != packetId) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(buf + start), pesEnd - start);
}

}  // namespace

// ---- record -----------------------------------------------------------------------

const AVInputFormat* IfoDemuxFormat()
{
    return &Record().format;
}

const uint32_t* IfoDemuxPalette(AVFormatContext* s)
{
    if (!s || s->iformat != IfoDemuxFormat())
        return nullptr;
    auto* c = dynamic_cast<IfoDemuxContext*>(OwnDemuxerOf(s));
    return c ? c->Palette : nullptr;
}

std::unique_ptr<TOwnFrameParser> CreateDtsFrameParser()
{
    return std::make_unique<TDtsFrameParser>();
}

IfoDemuxContext::IfoDemuxContext() = default;
IfoDemuxContext::~IfoDemuxContext()
{
    IfoReadClose(*this);
}

int IfoDemuxContext::ReadHeader(AVFormatContext* s)
{
    return IfoReadHeader(*this, s);
}
int IfoDemuxContext::ReadPacket(AVFormatContext* s, AVPacket* packet)
{
    return IfoReadPacket(*this, s, packet);
}
int64_t IfoDemuxContext::ReadTimestamp(AVFormatContext* s, int, int64_t* pos, int64_t posLimit)
{
    return IfoReadTimestamp(*this, s, pos, posLimit);
}

std::unique_ptr<TOwnFrameParser> IfoDemuxContext::CreateOwnParser(AVCodecID id)
{
    if (id == ToAVCodecID(CODEC_ID_DTS))
        return CreateDtsFrameParser();
    return nullptr;
}

// ---- probe ------------------------------------------------------------------------

int IfoProbe(const AVProbeData* pd)
{
    if (!pd || !pd->filename || !*pd->filename)
        return 0;
    try {
        const QString name = QString::fromUtf8(pd->filename);
        const QFileInfo info(name);
        QString ifoName = name;
        if (info.suffix().compare(QLatin1String("IFO"), Qt::CaseInsensitive) != 0)
            ifoName = info.dir().filePath(info.completeBaseName() + QStringLiteral(".IFO"));
        // A damaged IFO's whole BUP stands in for it.
        TIfo ifo;
        if (!ifo.LoadWithBackup(ifoName))
            return 0;
        ifoName = ifo.FileName;
        if (TFileCluster::CreateForIfo(ifoName, false)->Count() > 0 ||
            TFileCluster::CreateForIfo(ifoName, true)->Count() > 0)
            return 100;
    } catch (...) {
    }
    return 0;
}

// ---- header -----------------------------------------------------------------------

int IfoReadHeader(IfoDemuxContext& c, AVFormatContext* s)
{
    AVIOContext* pb = s->pb;
    const QString source = QString::fromUtf8(s->url ? s->url : "");
    const QFileInfo info(source);
    bool ok = false;
    const int number = info.fileName().mid(4, 2).toInt(&ok);
    c.TitleSetNumber = ok ? number : 0;
    const QString ifoName = c.TitleSetNumber == 0
                                ? QStringLiteral("VIDEO_TS.IFO")
                                : QString::asprintf("VTS_%.2d_0.IFO", c.TitleSetNumber);
    c.IfoPath = info.dir().filePath(ifoName);
    const QString found = FindIgnoringCase(c.IfoPath);
    if (!found.isEmpty())
        c.IfoPath = found;

    c.IFO = std::make_unique<TIfo>();
    QString damage;
    try {
        if (!c.IFO->LoadWithBackup(c.IfoPath, &damage)) {
            av_log(s, AV_LOG_ERROR, "%s\n", damage.toUtf8().constData());
            c.IFO.reset();
            return AVERROR_INVALIDDATA;
        }
    } catch (const std::exception& e) {
        av_log(s, AV_LOG_ERROR, "%s\n", e.what());
        c.IFO.reset();
        return AVERROR_INVALIDDATA;
    }
    if (c.IFO->FromBackup)
        av_log(s, AV_LOG_WARNING, "%s is damaged: its backup copy is read\n",
               QFileInfo(c.IfoPath).fileName().toUtf8().constData());
    TIfo& ifo = *c.IFO;
    TIFOVideoAttributes& attr = Attributes(ifo);
    const int width = attr.GetWidth();
    if (width != 352 && width != 720 && width != 704) {
        c.IFO.reset();
        return AVERROR_PATCHWELCOME;
    }
    const int height = attr.GetHeight();
    const bool pal = attr.GetTvSystem() == 1;

    AVStream* video = avformat_new_stream(s, nullptr);
    if (!video)
        return AVERROR(ENOMEM);
    video->id = 0x1E0;
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = ToAVCodecID(CODEC_ID_MPEG2VIDEO);
    video->codecpar->width = width;
    video->codecpar->height = height;
    AVRational sar{height, width};
    if (attr.GetAspectRatio() == 0)
        sar = AVRational{4 * height, 3 * width};
    else if (attr.GetAspectRatio() == 3)
        sar = AVRational{16 * height, 9 * width};
    video->codecpar->sample_aspect_ratio = sar;
    video->sample_aspect_ratio = sar;
    video->time_base = AVRational{1, 90000};
    video->pts_wrap_bits = 33;
    video->r_frame_rate = pal ? AVRational{25, 1} : AVRational{30000, 1001};
    video->avg_frame_rate = video->r_frame_rate;
    c.SetParseMode(video->index, TParseMode::Full);

    // Duration and palette: short PGCs are parts played in a row, long ones
    // alternatives (angles, versions) of which the longest counts.
    TPgcListTable& pgcs = PgcList(ifo);
    int64_t duration = 0, longest = -1;
    // A PGC that only replays cells of earlier ones adds nothing to the VOBs.
    std::vector<std::pair<int, int>> seenCells;
    for (int i = 0; i < pgcs.ListedPgcCount(); ++i) {
        const TPGC_Table& pgc = *pgcs.ListedPgc(i);
        const int64_t t = std::llround(pgc.GetPlaybackTime() * 1000000.0 * 24 * 60 * 60);
        if (t > longest) {
            longest = t;
            for (int k = 0; k < 16; ++k)
                c.Palette[k] = pgc.GetPaletteColor(k);
        }
        bool replay = pgc.GetCellCount() > 0;
        for (int cell = 0; cell < pgc.GetCellCount(); ++cell) {
            const std::pair<int, int> id{pgc.GetCellVobId(cell), pgc.GetCellId(cell)};
            if (std::find(seenCells.begin(), seenCells.end(), id) == seenCells.end()) {
                seenCells.push_back(id);
                replay = false;
            }
        }
        if (t < 960000000LL)
            duration += replay ? 0 : t;
        else
            duration = std::max(duration, t);
    }
    duration = std::max(duration, int64_t(ifo.GetEstimatedDuration() * 86400.0 * 1000000.0));
    s->duration = duration;

    // Stream presence, numbers and the VOBs' places and lengths.
    bool audioPresent[8] = {}, subPresent[32] = {};
    int audioNumber[8] = {}, subNumber[32] = {};
    const bool wide = attr.GetAspectRatio() == 3;
    for (int i = 0; i < pgcs.ListedPgcCount(); ++i) {
        const TPGC_Table& pgc = *pgcs.ListedPgc(i);
        for (int k = 0; k < 8; ++k)
            if (pgc.GetAudioStreamControl(k) != 0) {
                audioPresent[k] = true;
                audioNumber[k] = pgc.GetAudioStreamNumber(k);
            }
        for (int k = 0; k < 32; ++k) {
            const uint32_t control = pgc.GetSubpictureStreamControl(k);
            if (control != 0) {
                subPresent[k] = true;
                // The wide field for 16:9, else the 4:3 one.
                subNumber[k] = int((control >> (wide ? 16 : 24)) & 0x1F);
            }
        }
        for (int cell = 0; cell < pgc.GetCellCount(); ++cell) {
            const int vobId = pgc.GetCellVobId(cell);
            const int64_t first = int64_t(pgc.GetCellFirstSector(cell)) * kSector;
            const int64_t end = (int64_t(pgc.GetCellLastSector(cell)) + 1) * kSector;
            IfoAddCellBytes(c, first, end);
            auto it = std::find_if(c.Cells.begin(), c.Cells.end(),
                                   [&](const IfoCellEntry& e) { return e.VobId == vobId; });
            if (it != c.Cells.end()) {
                it->FirstByte = std::min(it->FirstByte, first);
                it->EndByte = std::max(it->EndByte, end);
                continue;
            }
            if (avio_seek(pb, first, SEEK_SET) < 0)
                continue;
            int64_t startPtm = 0, endPtm = 0;
            if (IfoReadVobPtms(pb, c.StartCodeState, startPtm, endPtm))
                c.Cells.push_back(
                    {vobId, first, end, startPtm, std::max<int64_t>(0, endPtm - startPtm)});
        }
    }
    avio_seek(pb, 0, SEEK_SET);

    const int audioCount = std::min(attr.GetAudioStreamCount(), 8);
    for (int k = 0; k < audioCount; ++k) {
        if (!audioPresent[k])
            continue;
        const int n = audioNumber[k];
        const int coding = attr.GetAudioCoding(k);
        int id;
        CodecID codec;
        switch (coding) {
            case 0:
                id = 0x80 + n, codec = CODEC_ID_AC3;
                break;
            case 2:
            case 3:
                id = 0x1C0 + n, codec = CODEC_ID_MP2;
                break;
            case 4:
                id = 0xA0 + n, codec = CODEC_ID_PCM_S16BE;
                break;
            case 6:
                id = 0x88 + n, codec = CODEC_ID_DTS;
                break;
            default:
                continue;
        }
        const QByteArray payload = IfoFindAudioPayload(c, pb, n, k, id);
        if (payload.isEmpty())
            continue;
        const auto* p = reinterpret_cast<const uint8_t*>(payload.constData());
        const int size = int(payload.size());
        int pointer = size >= 4 ? (p[2] << 8) | p[3] : 1;
        if (pointer == 0)
            pointer = 1;
        // Frame header at the first access unit, when it lies inside the payload.
        auto frameAt = [&](int need) -> const uint8_t* {
            const int64_t at = 3 + int64_t(pointer);
            return id < 0x100 && at + need <= size ? p + at : nullptr;
        };

        AVStream* st = avformat_new_stream(s, nullptr);
        if (!st)
            return AVERROR(ENOMEM);
        AVCodecParameters* par = st->codecpar;
        st->id = id;
        st->time_base = AVRational{1, 90000};
        st->pts_wrap_bits = 33;
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->sample_rate = attr.GetAudioSampleRateCode(k) == 0 ? 48000 : 96000;
        int channels = attr.GetAudioChannels(k);
        SetLanguage(st, attr.GetAudioLanguage(k));
        TParseMode mode = TParseMode::Full;
        int sampleRate = 0, bitRate = 0, frameLength = 0, ch = 0, extra = 0;
        switch (coding) {
            case 0:
                if (const uint8_t* f = frameAt(8);
                    f && Ac3ParseSyncInfo(f, sampleRate, bitRate, frameLength, ch, extra)) {
                    par->sample_rate = sampleRate;
                    par->bit_rate = int64_t(bitRate) * 1000;
                    par->block_align = frameLength;
                    channels = ch;
                } else {
                    par->bit_rate = channels == 6 ? 448000 : 192000;
                }
                par->frame_size = 1536;
                break;
            case 2:
            case 3:
                par->bit_rate = 192000;
                break;
            case 4: {
                mode = TParseMode::None;
                if (size < 7)
                    break;
                const TIfoLpcmHeader h = IfoParseLpcmHeader(p + 4);
                par->sample_rate = h.sampleRate;
                par->bit_rate = int64_t(h.bitRateKbps) * 1000;
                channels = h.channels;
                par->bits_per_coded_sample = h.bits;
                if (h.bits != 16) {
                    // 20/24-bit samples are not plain big-endian words: FFmpeg's DVD
                    // LPCM decoder takes them, with the header bytes it reads.
                    codec = FromAVCodecID(AV_CODEC_ID_PCM_DVD);
                    c.KeepLpcmHeader[(id - 0xA0) & 0x1F] = true;
                }
                break;
            }
            case 6:
                if (const uint8_t* f = frameAt(11);
                    f && DtsParseHeader(f, sampleRate, bitRate, frameLength, ch, extra)) {
                    par->sample_rate = sampleRate;
                    par->bit_rate = int64_t(bitRate) * 1000;
                    par->block_align = frameLength;
                    par->frame_size = extra;
                    channels = ch;
                } else {
                    par->bit_rate = 768000;
                    par->block_align = 1006;
                }
                break;
        }
        par->codec_id = ToAVCodecID(codec);
        if (channels > 0)
            av_channel_layout_default(&par->ch_layout, channels);
        c.SetParseMode(st->index, mode);
    }

    const int subCount = std::min(attr.GetSubpictureStreamCount(), 32);
    for (int k = 0; k < subCount && s->nb_streams < 48; ++k) {
        if (!subPresent[k])
            continue;
        AVStream* st = avformat_new_stream(s, nullptr);
        if (!st)
            return AVERROR(ENOMEM);
        st->id = 0x20 + subNumber[k];
        st->time_base = AVRational{1, 90000};
        st->pts_wrap_bits = 33;
        st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        st->codecpar->codec_id = ToAVCodecID(CODEC_ID_DVD_SUBTITLE);
        st->codecpar->width = 720;
        st->codecpar->height = pal ? 576 : 480;
        SetLanguage(st, attr.GetSubpictureLanguage(k));
        c.SetParseMode(st->index, TParseMode::Full);
    }
    return 0;
}

int IfoReadClose(IfoDemuxContext& c)
{
    c.IFO.reset();
    c.IfoPath.clear();
    c.Cells.clear();
    c.CellBytes.clear();
    return 0;
}

// ---- program stream ---------------------------------------------------------------

int IfoFindNextStartCode(AVIOContext* pb, uint32_t& state, int64_t limit)
{
    uint32_t st = state;
    for (int64_t i = 0; i < limit; ++i) {
        const int v = avio_r8(pb);
        if (avio_feof(pb))
            break;
        if ((st & 0xFFFFFF) == 1) {
            state = ((st << 8) | uint32_t(v)) & 0xFFFFFF;
            return 0x100 + v;
        }
        st = ((st << 8) | uint32_t(v)) & 0xFFFFFF;
    }
    state = st;
    return kIfoNoStartCode;
}

void IfoParsePsm(IfoDemuxContext& c, AVIOContext* pb)
{
    const int length = avio_rb16(pb);
    const int64_t end = avio_tell(pb) + length;
    avio_skip(pb, 2);
    const int infoLength = avio_rb16(pb);
    avio_skip(pb, infoLength);
    int esLength = avio_rb16(pb);
    // Entries never reach past the map (minus its CRC).
    while (esLength >= 4 && avio_tell(pb) + 4 <= end - 4 && !avio_feof(pb)) {
        const int type = avio_r8(pb);
        const int id = avio_r8(pb);
        const int esInfo = avio_rb16(pb);
        c.StreamTypes[id] = uint8_t(type);
        avio_skip(pb, esInfo);
        esLength -= 4 + esInfo;
    }
    avio_seek(pb, end, SEEK_SET);
}

int IfoReadPesHeader(IfoDemuxContext& c, AVIOContext* pb, int64_t& pos, int& startCode,
                     int64_t& pts, int64_t& dts, int64_t limit)
{
    const int64_t origin = avio_tell(pb);
    for (;;) {
        if (avio_feof(pb))
            return kIfoNoStartCode;
        const int64_t left = limit - (avio_tell(pb) - origin);
        if (left <= 0)
            return kIfoNoStartCode;
        c.StartCodeState = 0xFF;
        int code = IfoFindNextStartCode(pb, c.StartCodeState, left);
        if (code < 0)
            return kIfoNoStartCode;
        if (code == 0x1BA) {
            avio_skip(pb, 10);
            continue;
        }
        if (code == 0x1BB || code == 0x1BE || code == 0x1BF) {
            avio_skip(pb, avio_rb16(pb));
            continue;
        }
        if (code == 0x1BC) {
            IfoParsePsm(c, pb);
            continue;
        }
        if (!IsPes(code))
            continue;
        pos = avio_tell(pb) - 4;
        int len = avio_rb16(pb);
        pts = dts = AV_NOPTS_VALUE;
        int b = 0xFF;
        while (len > 0 && b == 0xFF) {
            b = avio_r8(pb);
            --len;
        }
        if (b == 0xFF)
            continue;
        if ((b & 0xC0) == 0x40) {  // MPEG-1 buffer field
            avio_skip(pb, 1);
            b = avio_r8(pb);
            len -= 2;
        }
        if ((b & 0xE0) == 0x20) {
            if (len < 4)
                continue;
            pts = dts = ReadTs(b, pb);
            len -= 4;
            if (b & 0x10) {
                if (len < 5)
                    continue;
                dts = ReadTs(avio_r8(pb), pb);
                len -= 5;
            }
        } else if ((b & 0xC0) == 0x80) {
            if (b & 0x30) {  // scrambled
                avio_skip(pb, std::max(len, 0));
                continue;
            }
            const int flags = avio_r8(pb);
            int headerLength = avio_r8(pb);
            len -= 2;
            if (headerLength > len)
                continue;
            len -= headerLength;
            if ((flags & 0xC0) == 0x80 && headerLength >= 5) {
                pts = dts = ReadTs(avio_r8(pb), pb);
                headerLength -= 5;
            } else if ((flags & 0xC0) == 0xC0 && headerLength >= 10) {
                pts = ReadTs(avio_r8(pb), pb);
                dts = ReadTs(avio_r8(pb), pb);
                headerLength -= 10;
            }
            avio_skip(pb, headerLength);
        } else if (b != 0x0F) {
            continue;
        }
        if (len < 0)
            continue;
        if (code == 0x1BD) {
            if (len < 1)
                continue;
            code = avio_r8(pb);
            --len;
            if (code >= 0x80 && code <= 0xBF) {
                if (len < 3)
                    continue;
                avio_skip(pb, 3);
                len -= 3;
            }
            if (code >= 0xA0 && code <= 0xBF && !c.KeepLpcmHeader[code - 0xA0]) {
                if (len < 3)
                    continue;
                avio_skip(pb, 3);
                len -= 3;
            }
        }
        startCode = code;
        return len;
    }
}

int64_t IfoCellTimeOffset(const IfoDemuxContext& c, int64_t pos)
{
    int64_t offset = 0;
    const IfoCellEntry* first = nullptr;
    const IfoCellEntry* holding = nullptr;
    for (const IfoCellEntry& e : c.Cells) {
        if (e.EndByte <= pos)
            offset += e.Duration;
        else if (e.FirstByte <= pos)
            holding = &e;
        if (!first || e.FirstByte < first->FirstByte)
            first = &e;
    }
    if (holding && first)
        offset += first->StartPtm - holding->StartPtm;
    return offset;
}

void IfoAddCellBytes(IfoDemuxContext& c, int64_t first, int64_t end)
{
    if (end <= first)
        return;
    auto& ranges = c.CellBytes;
    ranges.emplace_back(first, end);
    std::sort(ranges.begin(), ranges.end());
    size_t kept = 0;
    for (size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].first <= ranges[kept].second)
            ranges[kept].second = std::max(ranges[kept].second, ranges[i].second);
        else
            ranges[++kept] = ranges[i];
    }
    ranges.resize(kept + 1);
}

TIfoCellPlace IfoCellPlace(const IfoDemuxContext& c, int64_t pos)
{
    if (c.CellBytes.empty())
        return TIfoCellPlace::Inside;
    if (pos >= c.CellBytes.back().second)
        return TIfoCellPlace::After;
    for (const auto& [first, end] : c.CellBytes)
        if (pos >= first && pos < end)
            return TIfoCellPlace::Inside;
    return TIfoCellPlace::Between;
}

bool IfoReadVobPtms(AVIOContext* pb, uint32_t& state, int64_t& startPtm, int64_t& endPtm)
{
    // The navigation pack opens the VOB: a few sectors are plenty.
    const int64_t start = avio_tell(pb);
    for (;;) {
        if (avio_tell(pb) - start > 16 * kSector || avio_feof(pb))
            return false;
        state = 0xFF;
        const int code = IfoFindNextStartCode(pb, state, kSector);
        if (code == 0x1BA) {
            avio_skip(pb, 10);
        } else if (code == 0x1BB || code == 0x1BE) {
            avio_skip(pb, avio_rb16(pb));
        } else if (code == 0x1BF) {
            const int length = avio_rb16(pb);
            if (length < 1)
                continue;
            if (avio_r8(pb) != 1) {
                avio_skip(pb, length - 1);
                continue;
            }
            if (length < 1 + 52)
                return false;
            avio_skip(pb, 44);
            startPtm = avio_rb32(pb);
            endPtm = avio_rb32(pb);
            return !avio_feof(pb);
        } else {
            return false;
        }
    }
}

QByteArray IfoFindAudioPayload(IfoDemuxContext& c, AVIOContext* pb, int number, int attributeIndex,
                               int packetId)
{
    const int64_t saved = avio_tell(pb);
    TIfo& ifo = *c.IFO;
    const bool vts = ifo.IsTitleSetIfo();
    TVOBU_Address_Map& map = vts ? ifo.TitleVobuAddresses() : ifo.VmgMenuVobuAddresses();
    const int count = map.IsEmpty() ? 0 : map.GetCount();
    const bool mapMode = count > 0;
    int64_t lastSector;
    if (vts)
        lastSector =
            int64_t(ifo.GetLastSectorOfSet()) - ifo.GetLastSectorOfIfo() - ifo.GetSectorC4() - 1;
    else
        lastSector = ifo.GetSectorC4() != 0
                         ? int64_t(ifo.GetSectorC4()) - 1
                         : int64_t(ifo.GetLastSectorOfSet()) - ifo.GetLastSectorOfIfo();
    const int missLimit = mapMode ? 5 : 50;

    std::vector<uint8_t> buf(kSector), target(kSector);
    TMPEG2_Nav_Pack nav;
    QByteArray result;
    int misses = 0;
    int index = count > 1500 ? 1500 : 0;
    int64_t sector = 0;
    for (;;) {
        if (mapMode) {
            if (index >= count)
                break;
            sector = map.GetSector(index++);
        } else if (sector > lastSector) {
            break;
        }
        if (!ReadSector(pb, sector, buf.data()))
            break;
        if (buf[38] || buf[39] || buf[40] != 1 || buf[41] != 0xBF)
            break;
        TMemoryStream navBytes(
            QByteArray(reinterpret_cast<const char*>(buf.data() + 42), kSector - 42));
        if (nav.ReadFromStream(navBytes) < 0)
            break;

        // dvdauthor fills the sync slots by attribute index, the DVD layout by stream number.
        const int slots[2] = {number & 7, attributeIndex & 7};
        for (int slot = 0; slot < 2 && result.isEmpty(); ++slot) {
            if (slot == 1 && slots[1] == slots[0])
                break;
            const uint16_t offset = nav.GetAudioSyncOffset(slots[slot]);
            if (offset == 0)
                continue;
            const int64_t at =
                offset > 0x8000 ? sector - (offset & 0x7FFF) : sector + int64_t(offset);
            if (ReadSector(pb, at, target.data()))
                result = PayloadOf(target.data(), packetId);
        }
        if (!result.isEmpty())
            break;
        if (++misses >= missLimit)
            break;
        if (!mapMode) {
            const uint32_t vobuEnd = (uint32_t(nav.Dsi[8]) << 24) | (uint32_t(nav.Dsi[9]) << 16) |
                                     (uint32_t(nav.Dsi[10]) << 8) | nav.Dsi[11];
            sector += int64_t(vobuEnd) + 1;
        }
    }
    avio_seek(pb, saved, SEEK_SET);
    return result;
}

TIfoLpcmHeader IfoParseLpcmHeader(const uint8_t* p)
{
    static const int kBits[4] = {16, 20, 24, 32};
    static const int kRates[4] = {48000, 96000, 192000, 44100};
    TIfoLpcmHeader h;
    h.bits = kBits[(p[1] >> 6) & 3];
    h.sampleRate = kRates[(p[1] >> 4) & 3];
    h.channels = (p[1] & 7) + 1;
    h.bitRateKbps = int(int64_t(h.sampleRate) * h.bits * h.channels / 1000);
    h.frameSize = h.bitRateKbps / 48;
    return h;
}

// ---- packets ----------------------------------------------------------------------

int IfoReadPacket(IfoDemuxContext& c, AVFormatContext* s, AVPacket* packet)
{
    AVIOContext* pb = s->pb;
    for (;;) {
        int64_t pos = 0, pts = 0, dts = 0;
        int code = 0;
        const int len = IfoReadPesHeader(c, pb, pos, code, pts, dts, kPacketSearchLimit);
        if (len < 0) {
            // A damaged stretch without start codes: go on behind it, as
            // players do; only the end of the data ends the title.
            if (pb->error < 0)
                return pb->error;
            if (avio_feof(pb))
                return AVERROR_EOF;
            continue;
        }
        // Whatever lies outside the title's cells is no part of it: data
        // appended behind the last cell would otherwise be stamped after
        // every VOB's duration and stretch the title.
        const TIfoCellPlace place = IfoCellPlace(c, pos);
        if (place == TIfoCellPlace::After)
            return AVERROR_EOF;
        if (place == TIfoCellPlace::Between) {
            avio_skip(pb, len);
            continue;
        }
        const int64_t offset = IfoCellTimeOffset(c, pos);
        if (pts != AV_NOPTS_VALUE)
            pts += offset;
        if (dts != AV_NOPTS_VALUE)
            dts += offset;

        AVStream* st = nullptr;
        bool key = false;
        if (code == 0x1E0) {
            if (s->nb_streams > 0 && s->streams[0]->id == 0x1E0)
                st = s->streams[0];
            if (st && dts != AV_NOPTS_VALUE && dts != pts && pos != 0) {
                av_add_index_entry(st, pos, dts, 0, 0, AVINDEX_KEYFRAME);
                key = true;
            }
        } else {
            st = StreamWithId(s, code, 1);
            if (st && dts != AV_NOPTS_VALUE) {
                key = true;
                av_add_index_entry(st, pos, dts, len, 0, AVINDEX_KEYFRAME);
            }
        }
        if (!st || st->discard >= AVDISCARD_ALL) {
            avio_skip(pb, len);
            continue;
        }
        const int r = av_new_packet(packet, len);
        if (r < 0)
            return r;
        const int got = len > 0 ? avio_read(pb, packet->data, len) : 0;
        if (got < 0) {
            av_packet_unref(packet);
            return got == AVERROR_EOF ? AVERROR_EOF : got;
        }
        if (got < len)
            av_shrink_packet(packet, got);
        packet->pts = pts;
        packet->dts = dts;
        packet->stream_index = st->index;
        if (key)
            packet->flags |= AV_PKT_FLAG_KEY;
        packet->pos = avio_tell(pb) - got;
        return 0;
    }
}

int64_t IfoReadTimestamp(IfoDemuxContext& c, AVFormatContext* s, int64_t* pos, int64_t posLimit)
{
    AVIOContext* pb = s->pb;
    if (!pos || avio_seek(pb, *pos, SEEK_SET) < 0)
        return AV_NOPTS_VALUE;
    for (;;) {
        const int64_t left = posLimit - avio_tell(pb);
        if (left <= 0)
            return AV_NOPTS_VALUE;
        int64_t at = 0, pts = 0, dts = 0;
        int code = 0;
        const int len = IfoReadPesHeader(c, pb, at, code, pts, dts, left);
        if (len < 0)
            return AV_NOPTS_VALUE;
        if (code == 0x1E0 && dts != AV_NOPTS_VALUE) {
            *pos = at;
            return IfoCellTimeOffset(c, at) + dts;
        }
        avio_skip(pb, len);
    }
}

}  // namespace kf
