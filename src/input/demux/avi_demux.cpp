/*
 * Reads AVI files as a demuxer that serves packets from a prepared index instead of walking the
 * file while playing. AviReadHeader walks the RIFF chunks, creates the FFmpeg streams and has
 * their entries filled from the OpenDML indexes or idx1, or by scanning the movi list when those
 * give nothing. It then times the entries in microseconds and merges them into one time-sorted
 * Index, so reading and seeking need a header read that succeeded. AviReadPacket and AviReadSeek
 * share CurrentEntry, the next entry to deliver, and LastPosition, where the file was left; a file
 * position that differs from LastPosition counts as a byte seek made from outside. Key flags are
 * corrected from the frame data by CheckKey when an entry is first used.
 */
#include "input/demux/avi_demux.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/ffmpeg_binding.h"
#include "input/demux/U_IFODemux.h"
#include "platform/errors.h"

namespace kf {

namespace {

// Packs four characters with the first one lowest, the order in which avio_rl32 and Le32 read an
// id from the file. "RIFF" becomes 0x46464952. It must stay constexpr because the results serve as
// case labels; the uint8_t casts keep characters above 0x7F from being sign-extended over the
// other bytes.
constexpr uint32_t Tag(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}

// The top byte is widened to unsigned before the shift, since a promoted int would overflow for
// bytes from 0x80 up. The caller must have four readable bytes; no length is checked here.
uint32_t Le32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
// Used by CheckKey, because the video bitstreams it tests are laid out with the highest byte
// first, unlike the AVI structures around them.
uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Stream number of a chunk id ("01wb" -> 1), -1 when it has none.
int StreamNumberOf(uint32_t id)
{
    // The first character of an id is its lowest byte. Two decimal digits limit the result to
    // 0..99, and an index chunk such as "ix00" gives -1 because 'i' is no digit.
    const int a = int(id & 0xFF) - '0', b = int((id >> 8) & 0xFF) - '0';
    if (a < 0 || a > 9 || b < 0 || b > 9)
        return -1;
    return a * 10 + b;
}

// A weaker test than StreamNumberOf: it looks at the first character alone, so "0xdc" passes here
// yet has no stream number. ReadIdx1 uses the difference to tell a foreign id from a damaged one.
bool StartsWithDigit(uint32_t id)
{
    const int a = int(id & 0xFF);
    return a >= '0' && a <= '9';
}

// The reverse of Tag, lowest byte first. The bytes are copied as they are, so a damaged id can
// give unprintable characters in the log.
std::string FourCC(uint32_t t)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char((t >> (8 * i)) & 0xFF);
    return s;
}

// Microseconds as hh:nn:ss.zzz.
std::string HhNnSsZzz(int64_t us)
{
    if (us < 0)
        us = 0;
    const int64_t ms = us / 1000;
    char buf[48];
    // Hours are not wrapped and may grow past two digits. 3723004000 microseconds are 3723004 ms,
    // which gives 1 hour, 62 % 60 = 2 minutes, 3723 % 60 = 3 seconds and 4 ms: "01:02:03.004".
    snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", (long long)(ms / 3600000),
             (long long)(ms / 60000 % 60), (long long)(ms / 1000 % 60), (long long)(ms % 1000));
    return buf;
}

// Chooses the bit test CheckKey applies to a frame; 0 means that the key flag of the index stands.
// The comparison is case-sensitive, so a spelling missing from the lists, such as "DivX", gives 0.
int KeyCheckKindOf(uint32_t fourcc)
{
    static const char* kKind1[] = {"DIV2", "DIV3", "DIV4", "DIV5", "DIV6", "div3", "div4",
                                   "div5", "div6", "MP42", "mp42", "MP43", "mp43", "AP41"};
    static const char* kKind2[] = {"DX50", "DIVX", "divx", "XVID", "xvid", "FMP4", "fmp4"};
    static const char* kKind3[] = {"DIV1", "MPG4", "mpg4"};
    const std::string f = FourCC(fourcc);
    for (const char* k : kKind1)
        if (f == k)
            return 1;
    for (const char* k : kKind2)
        if (f == k)
            return 2;
    for (const char* k : kKind3)
        if (f == k)
            return 3;
    return 0;
}

// One kind of text chunk met in the header walk. The label is put before the text in the log; a
// key that is not null also stores the text in the container's metadata. The tag is compared
// through Le32, so it must have four characters.
struct InfoLabel {
    const char* tag;
    const char* label;
    const char* key;  // metadata key, or null
};
const InfoLabel kInfoLabels[] = {
    {"IARL", "Archival Location: ", nullptr},
    {"IART", "Artist: ", "artist"},
    {"ICMS", "Commissioned: ", nullptr},
    {"ICMT", "Comments: ", "comment"},
    {"ICOP", "Copyright: ", "copyright"},
    {"ICRD", "Creation Date: ", nullptr},
    {"ICRP", "Cropped: ", nullptr},
    {"IDIM", "Dimensions: ", nullptr},
    {"IDPI", "Dots Per Inch: ", nullptr},
    {"IENG", "Engineer: ", nullptr},
    {"IGNR", "Genre: ", "genre"},
    {"IKEY", "Keywords: ", nullptr},
    {"ILGT", "Lightness: ", nullptr},
    {"IMED", "Medium: ", nullptr},
    {"INAM", "Name: ", "title"},
    {"IPLT", "Palette Setting: ", nullptr},
    {"IPRD", "Product: ", "album"},
    {"IPRT", "Track: ", "track"},
    {"ISBJ", "Subject: ", nullptr},
    {"ISFT", "Software: ", nullptr},
    {"ISHP", "Sharpness: ", nullptr},
    {"ISRC", "Source: ", nullptr},
    {"ISRF", "Source Form: ", nullptr},
    {"ITCH", "Technician: ", nullptr},
    {"ISMP", "Time Code: ", nullptr},
    {"IDIT", "Digitization Time: ", nullptr},
    {"strn", "Stream Name: ", nullptr},
};

// Lives at namespace scope so that the pointer handed out by AviDemuxFormat stays valid for the
// whole run. Its contents are set by Record(), so it must be reached through that function.
TOwnInputFormat g_record;

// Fills g_record on the first call. A function-local static is initialised once even when several
// threads arrive together, so the record is not built twice.
TOwnInputFormat& Record()
{
    static bool made = [] {
        MakeOwnInputFormat(
            g_record,
            {"AVI", "AVI (RIFF)", nullptr, AVFMT_SHOW_IDS, AviProbe,
             [] { return static_cast<TOwnDemuxer*>(new TAviDemuxContext); }, true, false});
        return true;
    }();
    (void)made;
    return g_record;
}

// Reads count bytes at the current position, never more than the file holds.
std::vector<uint8_t> ReadCapped(AVIOContext* pb, int64_t count, int64_t fileSize)
{
    // Negative when the position is already behind the end; the clamp below then turns the count
    // into 0. The cap of 2^30 keeps the count within the int that avio_read takes and bounds the
    // allocation a damaged size can cause. With 40 bytes left, a request for 100 gives 40; a
    // failed read gives an empty vector, so callers must check the size they got.
    const int64_t left = fileSize - avio_tell(pb);
    count = std::max<int64_t>(0, std::min({count, left, int64_t(1) << 30}));
    std::vector<uint8_t> out(static_cast<size_t>(count));
    const int got = count > 0 ? avio_read(pb, out.data(), int(count)) : 0;
    out.resize(size_t(std::max(got, 0)));
    return out;
}

}  // namespace

// ---- streams ----------------------------------------------------------------------

void TAviStream::AddIndexEntry(uint32_t size, bool key, int64_t position)
{
    if (Entries.size() == Entries.capacity())
        Entries.reserve(Entries.size() + 2048);
    TAviIndexEntry e;
    // A provisional value, the entry's ordinal in its stream. AviReadHeader replaces it with the
    // real tick once all sizes are known.
    e.Timestamp = EntryCount;
    e.Pos = position;
    e.Size = size;
    e.Stream = uint8_t(Number);
    e.Key = key;
    // Needs KeyCheckKind to be set already, which holds because the format chunks are read before
    // any index is built. An entry that is not final has its flag checked in CheckKey.
    e.KeyFinal = KeyCheckKind == 0;
    Entries.push_back(e);
    ++EntryCount;
    TotalBytes += size;
}

// Used both to drop a broken index before another source is tried and to free the list after the
// merge. SkippedBytes and StartOffset are left alone.
void TAviStream::ClearIndex()
{
    Entries.clear();
    Entries.shrink_to_fit();
    EntryCount = 0;
    FirstEntry = 0;
    TotalBytes = 0;
}

// This and the following getters decode the stored strh payload on each call, without the chunk's
// own 8-byte header: type at 0, handler at 4, scale at 20, rate at 24, start at 28 and length at
// 32.
uint32_t TAviStream::FccType() const
{
    return Le32(Strh);
}
uint32_t TAviStream::FccHandler() const
{
    return Le32(Strh + 4);
}
// Scale divided by Rate is the length of one tick in seconds: 1001 and 30000 describe 29.97 frames
// per second. Either can be 0 in a file, so test both before dividing.
uint32_t TAviStream::Scale() const
{
    return Le32(Strh + 20);
}
uint32_t TAviStream::Rate() const
{
    return Le32(Strh + 24);
}
uint32_t TAviStream::Start() const
{
    return Le32(Strh + 28);
}
uint32_t TAviStream::Length() const
{
    return Le32(Strh + 32);
}
// 0 is video, 1 audio, 2 MIDI, 3 text and -1 anything else. AviReadHeader creates an FFmpeg stream
// for 0 and 1; the others keep a null Stream, which ValidStream reports as false.
int TAviStream::Kind() const
{
    switch (FccType()) {
        case Tag("vids"):
            return 0;
        case Tag("auds"):
            return 1;
        case Tag("mids"):
            return 2;
        case Tag("txts"):
            return 3;
        default:
            return -1;
    }
}
// The coding behind an extensible header rather than 0xFFFE itself. That can be -1 when the
// sub-format is not a standard one, so compare with care: -1 also satisfies a test such as "<=
// 50".
int TAviStream::FormatTag() const
{
    if (AudioFormat.size() < 18)
        return 0;
    return Le16(AudioFormat.data()) == 0xFFFE ? Coding : Le16(AudioFormat.data());
}
// A rate outside the accepted range comes back as 0, so callers test for > 0 before they divide by
// it.
int TAviStream::SampleRate() const
{
    const uint32_t rate = AudioFormat.size() >= 18 ? Le32(AudioFormat.data() + 4) : 0;
    return AviSampleRateIsSound(rate) ? int(rate) : 0;
}
int64_t TAviStream::AvgBytesPerSec() const
{
    return AudioFormat.size() >= 18 ? int64_t(Le32(AudioFormat.data() + 8)) : 0;
}
int TAviStream::BlockAlign() const
{
    return AudioFormat.size() >= 18 ? Le16(AudioFormat.data() + 12) : 0;
}

// Number equals the position in the list and is what the two digits of a chunk id refer to, so
// streams must be added in file order and none left out. Each stream is allocated on its own, so
// the returned pointer stays valid while the list grows.
TAviStream* TAviStreamList::Add()
{
    m_items.push_back(std::make_unique<TAviStream>());
    m_items.back()->Number = int32_t(m_items.size() - 1);
    return m_items.back().get();
}

// ---- record -----------------------------------------------------------------------

const AVInputFormat* AviDemuxFormat()
{
    return &Record().format;
}

int AviProbe(const AVProbeData* pd)
{
    // Twelve bytes cover the RIFF id, the size and the form type, the fields compared below.
    if (!pd || !pd->buf || pd->buf_size < 12)
        return 0;
    const uint8_t* b = pd->buf;
    const bool riff = !memcmp(b, "RIFF", 4) || !memcmp(b, "ON2 ", 4);
    const bool form =
        !memcmp(b + 8, "AVI ", 4) || !memcmp(b + 8, "AVI\x19", 4) || !memcmp(b + 8, "ON2f", 4);
    if (!riff || !form)
        return 0;
    // DV type 1 (one interleaved DV stream) is left to FFmpeg's AVI demuxer.
    for (int i = 12; i + 12 <= pd->buf_size; ++i)
        if (!memcmp(b + i, "strh", 4) &&
            (!memcmp(b + i + 8, "iavs", 4) || !memcmp(b + i + 8, "ivas", 4)))
            return 0;
    // 100 is the highest score FFmpeg knows. It is given after the search for a DV type 1 header,
    // so such a file scores 0 when that header lies within the probed bytes.
    return 100;
}

// DTS is the one codec answered here. HasFrameParser says yes for the same id, and the two must
// agree: CreateAudioStream chooses full parsing on the strength of that answer.
std::unique_ptr<TOwnFrameParser> TAviDemuxContext::CreateOwnParser(AVCodecID id)
{
    if (id == ToAVCodecID(CODEC_ID_DTS))
        return CreateDtsFrameParser();
    return nullptr;
}

int TAviDemuxContext::ReadHeader(AVFormatContext* s)
{
    return AviReadHeader(*this, s);
}
int TAviDemuxContext::ReadPacket(AVFormatContext* s, AVPacket* packet)
{
    return AviReadPacket(*this, s, packet);
}
int TAviDemuxContext::ReadSeek(AVFormatContext* s, int streamIndex, int64_t timestamp, int flags)
{
    return AviReadSeek(*this, s, streamIndex, timestamp, flags);
}

// Tells whether chunks with this number can be indexed: the number must be in range and its strf
// must have led to an FFmpeg stream. ReadIdx1 and ScanMovi pass over chunks of other streams.
bool TAviDemuxContext::ValidStream(int number) const
{
    return number >= 0 && number < Streams.Count() && Streams[number]->Stream;
}

// Every chunk takes at least its 8-byte header: no index can list more.
int64_t TAviDemuxContext::EntryLimit() const
{
    // Bounds the memory that a damaged count or overlapping index can claim. A file of 800 bytes
    // allows 101 entries.
    return FileSize / 8 + 1;
}

// Sums over the streams on each call, so it also works in the middle of building an index. After
// AviReadHeader has merged the entries the per-stream counts are cleared and this gives 0.
int64_t TAviDemuxContext::TotalEntries() const
{
    int64_t n = 0;
    for (int i = 0; i < Streams.Count(); ++i)
        n += Streams[i]->EntryCount;
    return n;
}

// ---- header -----------------------------------------------------------------------

namespace {

// Turns a BITMAPINFOHEADER into codec parameters and keeps the raw bytes in VideoFormat. Bytes
// behind the 40-byte header become extradata. Throws when the stream cannot be allocated.
void CreateVideoStream(AVFormatContext* s, TAviStream& a, const std::vector<uint8_t>& chunk)
{
    std::vector<uint8_t>& bih = a.VideoFormat;
    bih = chunk;
    // Padding with zeros lets the fixed offsets below be read without further checks; the missing
    // fields then count as 0.
    if (bih.size() < 40)
        bih.resize(40, 0);
    uint32_t headerSize = Le32(bih.data());
    const uint32_t compression = Le32(bih.data() + 16);
    // For uncompressed and RLE8 video the header size leaves out the colour table. With 256
    // colours the chunk holds 40 + 1024 = 1064 bytes, and the 1024 behind the header become
    // extradata.
    if ((compression == 0 || compression == 1) && headerSize == 40)
        headerSize = uint32_t(chunk.size());  // the palette after the header belongs to it
    // A header size beyond the bytes held would make the copy below read past the buffer.
    headerSize = std::min<uint32_t>(headerSize, uint32_t(bih.size()));
    AVStream* st = avformat_new_stream(s, nullptr);
    if (!st)
        throw Error(QStringLiteral("Out of memory"));
    a.Stream = st;
    st->id = a.Number;
    AVCodecParameters* par = st->codecpar;
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    // DXSB names a subtitle track stored as a video stream, so its type is changed and no video
    // codec is looked up.
    if (compression == Tag("DXSB")) {
        par->codec_type = AVMEDIA_TYPE_SUBTITLE;
        par->codec_id = AV_CODEC_ID_NONE;
    } else {
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = ToAVCodecID(FromAVCodecID(av_codec_get_id(tags, compression)));
    }
    par->width = int(Le32(bih.data() + 4));
    // Negative: stored top-down; -2^31 has no positive int and is held at 2^31 - 1.
    const int64_t height = int32_t(Le32(bih.data() + 8));
    par->height = int(std::min<int64_t>(height < 0 ? -height : height, 0x7FFFFFFF));
    par->codec_tag = compression;
    par->bits_per_coded_sample = Le16(bih.data() + 14);
    // FFmpeg requires zeroed padding behind extradata because its bit readers may run past the
    // end. When the allocation fails the stream goes on without extradata.
    if (headerSize > 40) {
        const int n = int(headerSize - 40);
        par->extradata =
            static_cast<uint8_t*>(av_mallocz(size_t(n) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (par->extradata) {
            memcpy(par->extradata, bih.data() + 40, size_t(n));
            par->extradata_size = n;
        }
    }
    // Must be set before entries are added, since AddIndexEntry derives KeyFinal from it.
    a.KeyCheckKind = KeyCheckKindOf(compression);
}

// The standard base GUID of WAVE_FORMAT_EXTENSIBLE sub-formats, after its
// first four bytes (which hold the coding's format tag).
constexpr uint8_t kWaveGuidBase[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                       0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr int kWaveFormatExtensible = 0xFFFE;
constexpr int kWaveFormatExSize = 18;    // WAVEFORMATEX up to and with cbSize
// 2 + 2 + 4 + 4 + 2 bytes, without the sample size. A chunk shorter than this leaves out a field
// needed to identify and time the sound.
constexpr int kWaveFormatFieldsSize = 14;  // tag, channels, rate, bytes/s, block align
// 2 + 4 + 16 bytes. Together with the 18 bytes in front, a complete extensible header takes 40.
constexpr int kExtensibleExtraSize = 22;  // valid bits, channel mask, sub-format

// An extensible format's coding, -1 when its header is cut short or its
// sub-format is no standard one. Bounds: the extension must lie inside what
// cbSize announces and the chunk holds.
int ExtensibleFormatTag(const std::vector<uint8_t>& wf, size_t chunkSize)
{
    // This has to come first: it guarantees that the sub-format at offsets 24 to 39 lies in the
    // chunk itself and not in padding or behind the vector.
    if (chunkSize < size_t(kWaveFormatExSize + kExtensibleExtraSize))
        return -1;
    if (Le16(wf.data() + 16) < kExtensibleExtraSize)
        return -1;
    // 18 bytes of base header, 2 of valid bits and 4 of channel mask come before the sub-format.
    const uint8_t* guid = wf.data() + 24;
    // The first four bytes hold the tag and must fit the 16 bits of a format tag. 01 00 00 00
    // followed by the standard base gives 1, which is PCM.
    if (memcmp(guid + 4, kWaveGuidBase, sizeof kWaveGuidBase) != 0 || Le32(guid) > 0xFFFF)
        return -1;
    return int(Le32(guid));
}

}  // namespace

// The codec of a WAVEFORMATEX coding; PCM and float by their sample size.
AVCodecID AviAudioCodecId(int formatTag, int bitsPerSample)
{
    // Follows the WAV convention: 8-bit samples are unsigned, wider ones signed and little-endian.
    // Sizes without a case give no codec instead of a guess that would play as noise.
    if (formatTag == 1) {
        switch (bitsPerSample) {
            case 0:  // written without a size by some tools: 16 bits
            case 16:
                return AV_CODEC_ID_PCM_S16LE;
            case 8:
                return AV_CODEC_ID_PCM_U8;
            case 24:
                return AV_CODEC_ID_PCM_S24LE;
            case 32:
                return AV_CODEC_ID_PCM_S32LE;
            default:
                return AV_CODEC_ID_NONE;
        }
    }
    if (formatTag == 3)
        return bitsPerSample == 64 ? AV_CODEC_ID_PCM_F64LE
               : bitsPerSample == 32 || bitsPerSample == 0 ? AV_CODEC_ID_PCM_F32LE
                                                           : AV_CODEC_ID_NONE;
    // Catches the -1 of an unknown sub-format before it is turned into a large unsigned tag, and a
    // bare 0xFFFE, which names no coding.
    if (formatTag <= 0 || formatTag == kWaveFormatExtensible)
        return AV_CODEC_ID_NONE;
    const AVCodecTag* const tags[] = {avformat_get_riff_audio_tags(), nullptr};
    return av_codec_get_id(tags, uint32_t(formatTag));
}

// Both bounds are included. SampleRate and CreateAudioStream turn a rate outside them into 0, and
// the stream is then kept from the decoder.
bool AviSampleRateIsSound(uint32_t rate)
{
    return rate >= kAviMinSampleRate && rate <= kAviMaxSampleRate;
}

namespace {

// A parser FFmpeg has for the codec (ours for DTS is made by the demuxer).
bool HasFrameParser(AVCodecID id)
{
    // FFmpeg fills the unused slots of a parser's codec list with 0, which is AV_CODEC_ID_NONE.
    // Without this test the search below would match one of those slots.
    if (id == AV_CODEC_ID_NONE)
        return false;
    if (id == ToAVCodecID(CODEC_ID_DTS))
        return true;
    void* it = nullptr;
    while (const AVCodecParser* p = av_parser_iterate(&it))
        for (const int codec : p->codec_ids)
            if (codec == id)
                return true;
    return false;
}

// Keeps the WAVEFORMATEX, works out the real coding, fills the codec parameters and then chooses a
// parse mode. A stream that cannot be decoded still keeps its FFmpeg stream, so its chunks go on
// being indexed, but its parse mode is None. Throws when the stream cannot be allocated.
void CreateAudioStream(AVFormatContext* s, TAviStream& a, const std::vector<uint8_t>& chunk,
                       TOwnDemuxer& demuxer)
{
    std::vector<uint8_t>& wf = a.AudioFormat;
    wf = chunk;
    // Measured on the chunk as read, before the padding below makes each header look complete.
    const bool named = chunk.size() >= size_t(kWaveFormatFieldsSize);
    // The padded copy also satisfies the 18-byte test in FormatTag, SampleRate and the other
    // getters.
    if (wf.size() < size_t(kWaveFormatExSize))
        wf.resize(kWaveFormatExSize, 0);
    AVStream* st = avformat_new_stream(s, nullptr);
    if (!st)
        throw Error(QStringLiteral("Out of memory"));
    a.Stream = st;
    st->id = a.Number;
    AVCodecParameters* par = st->codecpar;
    const int tag = Le16(wf.data());
    const int channels = Le16(wf.data() + 2);
    const int bits = Le16(wf.data() + 14);
    // The coding of an extensible header is in its sub-format; the bytes
    // behind the extension are the codec's own.
    int coding = tag;
    // Where the codec's own bytes begin: 18 for a plain header, 18 + 22 = 40 once a standard
    // sub-format has been recognised.
    size_t extraAt = kWaveFormatExSize;
    uint32_t channelMask = 0;
    if (tag == kWaveFormatExtensible) {
        coding = ExtensibleFormatTag(wf, chunk.size());
        if (coding >= 0) {
            channelMask = Le32(wf.data() + 20);
            extraAt += kExtensibleExtraSize;
        }
    }
    a.Coding = coding;
    const AVCodecID id = AviAudioCodecId(coding, bits);
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = ToAVCodecID(FromAVCodecID(id));
    if (channels > 0) {
        // The mask names the speakers when it names one for each channel;
        // else the channels are unnamed, every one of them (a guessed layout
        // of 16 or 24 speakers holds some that the down-mix leaves silent).
        if (channelMask && av_popcount(channelMask) == channels) {
            // Mask 0x3F has six bits set and names the speakers of a six-channel stream. Mask 0x3
            // with six channels does not match and goes to the unnamed layout.
            av_channel_layout_from_mask(&par->ch_layout, channelMask);
        } else {
            par->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
            par->ch_layout.nb_channels = channels;
        }
    }
    const uint32_t rate = Le32(wf.data() + 4);
    par->sample_rate = AviSampleRateIsSound(rate) ? int(rate) : 0;
    par->block_align = Le16(wf.data() + 12);
    // Widened before the multiplication, since a byte rate above 2^29 times 8 no longer fits 32
    // bits.
    par->bit_rate = int64_t(Le32(wf.data() + 8)) * 8;
    par->codec_tag = uint32_t(coding >= 0 ? coding : tag);
    par->bits_per_coded_sample = bits;
    if (chunk.size() > extraAt) {
        // The header's extra size counts the 22 extension bytes too, so they are taken off. With
        // an extra size of 34 and a chunk of 52 bytes, 34 - 22 = 12 are announced and 52 - 40 = 12
        // are present, so 12 are copied. The smaller number wins, and a negative one copies
        // nothing.
        const int announced = Le16(wf.data() + 16) - int(extraAt - kWaveFormatExSize);
        const int n = std::min<int>(announced, int(chunk.size() - extraAt));
        if (n > 0) {
            par->extradata =
                static_cast<uint8_t*>(av_mallocz(size_t(n) + AV_INPUT_BUFFER_PADDING_SIZE));
            if (par->extradata) {
                memcpy(par->extradata, wf.data() + extraAt, size_t(n));
                par->extradata_size = n;
            }
        }
    }
    if (!named || par->codec_id == AV_CODEC_ID_NONE || !avcodec_find_decoder(par->codec_id)) {
        // Left out of the title, said once here; its chunks pass untouched.
        if (!named)
            av_log(s, AV_LOG_WARNING,
                   "AVI stream #%d: the audio format header holds %zu bytes, too few to name a "
                   "coding and rate; the stream is left out\n",
                   a.Number, chunk.size());
        else if (coding < 0)
            av_log(s, AV_LOG_WARNING,
                   "AVI stream #%d: audio in an unknown extensible format cannot be decoded; "
                   "the stream is left out\n",
                   a.Number);
        else
            av_log(s, AV_LOG_WARNING,
                   "AVI stream #%d: audio coding 0x%04X (%d bits) cannot be decoded; the stream "
                   "is left out\n",
                   a.Number, coding, bits);
        // The zero padding could otherwise pass for a real format: a 4-byte chunk with tag 1 reads
        // as PCM with 0 bits, which AviAudioCodecId maps to 16-bit samples.
        if (!named)
            par->codec_id = AV_CODEC_ID_NONE;
        demuxer.SetParseMode(st->index, TParseMode::None);
        return;
    }
    if (par->sample_rate == 0) {
        // Never handed to a decoder: its samples would be timed by the rate.
        av_log(s, AV_LOG_WARNING,
               "AVI stream #%d: audio header with a sample rate of %u Hz, not one of sound "
               "(%u to %u Hz); the stream is left out\n",
               a.Number, rate, kAviMinSampleRate, kAviMaxSampleRate);
        par->codec_id = AV_CODEC_ID_NONE;
        demuxer.SetParseMode(st->index, TParseMode::None);
        return;
    }
    // Chunks of a coding FFmpeg has no parser for go on as they are.
    const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
    const bool pcm = d && strncmp(d->name, "pcm_", 4) == 0;
    TParseMode mode = TParseMode::None;
    // Tested before the search for a parser, because FFmpeg has an AAC parser as well and the
    // stream would then get Full.
    if (par->codec_id == AV_CODEC_ID_AAC || pcm)
        mode = TParseMode::Headers;
    else if (HasFrameParser(par->codec_id))
        mode = TParseMode::Full;
    demuxer.SetParseMode(st->index, mode);
}

}  // namespace

// The steps depend on their order: the chunk walk finds streams and lists, the index gives
// entries, a cut file has its lengths corrected, leading silence is removed, and then the times
// are computed and the entries merged. Returns a negative FFmpeg error for data it cannot read,
// and throws when strf or vprp comes before any strh or an AVIX part comes before any indx.
int AviReadHeader(TAviDemuxContext& c, AVFormatContext* s)
{
    AVIOContext* pb = s->pb;
    // An unknown size is an error code below 0 and becomes 0. The walk below then reads no chunk,
    // and the header fails for want of a movi list.
    c.FileSize = std::max<int64_t>(avio_size(pb), 0);
    if (avio_rl32(pb) != Tag("RIFF"))
        return AVERROR_INVALIDDATA;
    const uint32_t riffSize = avio_rl32(pb);
    c.RiffEnd = int64_t(riffSize) + avio_tell(pb);
    avio_read(pb, c.FormType, 4);
    const uint32_t form = Le32(c.FormType);
    if (form == Tag("AVI\x19"))
        av_log(s, AV_LOG_INFO, "\"Samsung Digimax i6 PMP\" (crappy) AVI file\n");
    else if (form == Tag("AVI "))
        av_log(s, AV_LOG_INFO, "Normal AVI file\n");
    else if (form == Tag("AVIX"))
        av_log(s, AV_LOG_INFO, "Extended AVI file\n");
    else
        return AVERROR_INVALIDDATA;

    bool firstMovi = true, sawIndx = false;
    TAviStream* current = nullptr;
    int64_t usPerFrame = 0;
    // A chunk header takes 8 bytes, so fewer than that at the end of the file are not read as one.
    while (!avio_feof(pb) && avio_tell(pb) + 8 <= c.FileSize) {
        const uint32_t tag = avio_rl32(pb);
        const uint32_t size = avio_rl32(pb);
        const int64_t dataStart = avio_tell(pb);
        // Lists are flattened: except for movi, the walk goes on right behind the type word and
        // meets the children in this same loop. No nesting is tracked, which is why strf and the
        // like refer to the last strh seen.
        if (tag == Tag("LIST") || tag == Tag("RIFF")) {
            const uint32_t type = avio_rl32(pb);
            const int64_t listEnd = dataStart + size;
            if (tag == Tag("LIST"))
                av_log(s, AV_LOG_DEBUG, "AVI LIST %.4s, len=%u, list_end=0x%llX\n",
                       FourCC(type).c_str(), size, (unsigned long long)listEnd);
            if (tag == Tag("RIFF") && type == Tag("AVIX")) {
                if (!sawIndx)
                    throw EAssertionFailed(QStringLiteral("Assertion failure"));
                c.OpenDML = true;
            }
            if (type == Tag("movi")) {
                if (firstMovi)
                    c.MoviStart = avio_tell(pb);
                firstMovi = false;
                // The list size counts the 4-byte type just read. With size 1004 and the data
                // starting at 2008, the position is now 2012 and the end is 2012 + 1004 - 4 =
                // 3012. Later movi lists move the end but not MoviStart, which the relative
                // offsets of idx1 are based on.
                c.MoviAnnouncedEnd = avio_tell(pb) + int64_t(size) - 4;
                c.MoviEnd = std::min(c.MoviAnnouncedEnd, c.FileSize);
                if (c.MoviAnnouncedEnd > c.FileSize)
                    c.Truncated = true;
                // Nothing can follow a list that reaches the end of the file, so an idx1 that was
                // cut off is not looked for.
                if (c.MoviEnd >= c.FileSize)
                    break;
                // A list too short for its own type must not send the walk back.
                avio_seek(pb, std::max(c.MoviEnd + (size & 1), dataStart + 4), SEEK_SET);
            }
            continue;
        }
        av_log(s, AV_LOG_DEBUG, "AVI CHUNK %.4s, len=%u\n", FourCC(tag).c_str(), size);
        // A chunk past the end is cut to the end.
        const int64_t chunkSize = std::min<int64_t>(size, c.FileSize - dataStart);
        switch (tag) {
            case Tag("avih"): {
                std::vector<uint8_t> h =
                    ReadCapped(pb, std::min<int64_t>(chunkSize, 56), c.FileSize);
                if (!h.empty())  // an empty vector's data() may be null
                    memcpy(c.MainHeader, h.data(), h.size());
                c.MainHeaderTag = tag;
                c.MainHeaderSize = size;
                usPerFrame = Le32(c.MainHeader);
                c.TotalFrames = Le32(c.MainHeader + 16);
                // Microseconds per frame times frames is already in FFmpeg's container unit: 40000
                // * 250 gives 10 seconds. This is the announced length, which later steps correct.
                s->duration = usPerFrame * int64_t(c.TotalFrames);
                break;
            }
            case Tag("dmlh"):
                if (chunkSize >= 4)
                    c.TotalFrames = avio_rl32(pb);
                break;
            case Tag("strh"): {
                // Makes this the stream that strf, vprp and indx chunks belong to until the next
                // strh.
                current = c.Streams.Add();
                current->StrhTag = tag;
                current->StrhSize = size;
                std::vector<uint8_t> h =
                    ReadCapped(pb, std::min<int64_t>(chunkSize, 56), c.FileSize);
                if (!h.empty())
                    memcpy(current->Strh, h.data(), h.size());
                break;
            }
            case Tag("strf"): {
                if (!current)
                    throw EAssertionFailed(QStringLiteral("Assertion failure"));
                if (current->Stream)
                    break;  // one format per stream
                const std::vector<uint8_t> data = ReadCapped(pb, chunkSize, c.FileSize);
                const int kind = current->Kind();
                // Only video and audio get an FFmpeg stream. Other kinds leave it null but keep
                // their place in the list, so the numbers of the streams behind them still match
                // the chunk ids.
                if (kind == 0) {
                    CreateVideoStream(s, *current, data);
                } else if (kind == 1) {
                    CreateAudioStream(s, *current, data, c);
                } else if (current->FccType() == Tag("iavs") || current->FccType() == Tag("ivas")) {
                    av_log(s, AV_LOG_ERROR,
                           "DV type 1 AVI files are read by FFmpeg's AVI demuxer\n");
                    return AVERROR_INVALIDDATA;
                } else {
                    break;
                }
                AVStream* st = current->Stream;
                // Scale and rate are preferred, then the frame time of the main header, then 25
                // ticks per second. 40000 microseconds reduce to 1/25.
                AVRational tb{1, 25};
                if (current->Scale() && current->Rate())
                    av_reduce(&tb.num, &tb.den, current->Scale(), current->Rate(), INT32_MAX);
                else if (usPerFrame > 0)
                    av_reduce(&tb.num, &tb.den, usPerFrame, 1000000, INT32_MAX);
                // Very uneven values can reduce to zero. The fallback keeps the later rescaling
                // from dividing by it.
                if (tb.num <= 0 || tb.den <= 0)
                    tb = AVRational{1, 25};
                st->time_base = tb;
                st->pts_wrap_bits = 64;
                // First values in ticks, as the file announces them. The duration is replaced once
                // the entries are timed; the start changes when leading silence is dropped.
                st->start_time = current->Start();
                st->duration = current->Length();
                // One tick in microseconds, 40000 for 1/25. AviReadSeek goes back by this much
                // before it searches.
                current->TickDuration =
                    std::max<int64_t>(av_rescale_q(1, tb, AVRational{1, 1000000}), 0);
                break;
            }
            case Tag("vprp"): {
                if (!current)
                    throw EAssertionFailed(QStringLiteral("Assertion failure"));
                current->Vprp = ReadCapped(pb, chunkSize, c.FileSize);
                const std::vector<uint8_t>& v = current->Vprp;
                if (v.size() >= 36 && current->Stream) {
                    // The frame's aspect; the pixels' follows from the frame size.
                    const int num = Le16(v.data() + 22), den = Le16(v.data() + 20);
                    AVCodecParameters* par = current->Stream->codecpar;
                    if (num > 0 && den > 0 && par->width > 0 && par->height > 0) {
                        // The aspect is stored with the height part first, so 16:9 has 9 at offset
                        // 20 and 16 at offset 22. For a frame of 720x576 the pixel aspect is 16/9
                        // divided by 720/576, which is 64/45.
                        AVRational sar =
                            av_div_q(AVRational{num, den}, AVRational{par->width, par->height});
                        par->sample_aspect_ratio = sar;
                        current->Stream->sample_aspect_ratio = sar;
                    }
                }
                break;
            }
            case Tag("indx"): {
                if (chunkSize < 24 || !current)
                    break;
                // Also permits a later AVIX part, and stops an idx1 that follows from being
                // loaded, since the OpenDML index is preferred.
                c.OpenDML = sawIndx = true;
                auto sup = std::make_unique<TAviSuperIndexEntry>();
                sup->Tag = tag;
                sup->Size = size;
                sup->LongsPerEntry = uint16_t(avio_rl16(pb));
                sup->IndexSubType = uint8_t(avio_r8(pb));
                sup->IndexType = uint8_t(avio_r8(pb));
                sup->EntriesInUse = avio_rl32(pb);
                sup->ChunkId = avio_rl32(pb);
                avio_skip(pb, 12);
                // The fields in front take 2 + 1 + 1 + 4 + 4 + 12 = 24 bytes and each entry 16. If
                // 100 entries are announced in a chunk of 88 bytes, (88 - 24) / 16 = 4 are read.
                const int64_t n =
                    std::min<int64_t>(int64_t(sup->EntriesInUse) * 16, chunkSize - 24) / 16;
                for (int64_t i = 0; i < n && !avio_feof(pb); ++i) {
                    TAviSuperIndexEntry::Entry e;
                    e.Offset = int64_t(avio_rl64(pb));
                    e.Size = avio_rl32(pb);
                    e.Duration = avio_rl32(pb);
                    sup->Entries.push_back(e);
                }
                current->SuperIndex = std::move(sup);
                break;
            }
            case Tag("idx1"):
                // The position of the chunk header, 8 bytes before its data. The contents are kept
                // raw and parsed after the walk, when the streams and the movi list are known.
                c.Idx1Position = dataStart - 8;
                if (!c.OpenDML)
                    c.Idx1 = ReadCapped(pb, chunkSize, c.FileSize);
                break;
            case Tag("JUNK"):
                break;
            default:
                for (const InfoLabel& l : kInfoLabels) {
                    if (tag != Le32(reinterpret_cast<const uint8_t*>(l.tag)))
                        continue;
                    std::vector<uint8_t> text = ReadCapped(
                        pb, std::min<int64_t>(chunkSize, (int64_t(size) + 1) & ~1LL), c.FileSize);
                    // The text ends at the first zero byte, or at the end of the chunk when there
                    // is none.
                    const auto zero = std::find(text.begin(), text.end(), uint8_t(0));
                    const std::string value(text.begin(), zero);
                    av_log(s, AV_LOG_INFO, "%s%s\n", l.label, value.c_str());
                    if (l.key)
                        av_dict_set(&s->metadata, l.key, value.c_str(), 0);
                    break;
                }
                break;
        }
        // An empty format still belongs to its stream, which is then left
        // out; the streams after it and the movi list are read on.
        if (size == 0 && tag != Tag("JUNK") && tag != Tag("strf"))
            break;
        // Computed from the start of the data, so it does not matter how much of the chunk a case
        // has read. Chunks are padded to even lengths: 5 bytes of data take up 6.
        const int64_t next = dataStart + int64_t(size) + (size & 1);
        if (next >= c.FileSize)
            break;
        avio_seek(pb, next, SEEK_SET);
    }
    if (c.MoviStart == 0) {
        av_log(s, AV_LOG_ERROR, "AVI file has no movi list\n");
        return AVERROR_INVALIDDATA;
    }

    // The streams' own indexes.
    bool built = false;
    if (c.OpenDML)
        built = c.ReadOpenDml(s);
    else if (!c.Idx1.empty())
        built = c.ReadIdx1(s);
    // An index can be accepted and still hold nothing, hence the second test. The lists are
    // emptied before the scan so that no chunk is entered twice.
    if (!built || c.TotalEntries() == 0) {
        for (int i = 0; i < c.Streams.Count(); ++i)
            c.Streams[i]->ClearIndex();
        c.ScanMovi(s);
    }
    c.Idx1.clear();

    // Truncated file: the real length is what the first video stream holds.
    TAviStream* video = nullptr;
    for (int i = 0; i < c.Streams.Count() && !video; ++i)
        if (c.Streams[i]->Stream && c.Streams[i]->Kind() == 0)
            video = c.Streams[i];
    // Truncated may come from the movi size or from the scan that has just run. 100 entries at
    // 1/25 give a real length of 4 seconds, whatever the header announced.
    if (c.Truncated && video) {
        c.TotalFrames = uint32_t(video->EntryCount);
        const int64_t real =
            av_rescale_q(video->EntryCount, video->Stream->time_base, AVRational{1, 1000000});
        const int64_t announced = s->duration;
        av_log(s, AV_LOG_WARNING, "truncated AVI. Expected size %lld <%s>, real %lld <%s>\r",
               (long long)c.MoviAnnouncedEnd, HhNnSsZzz(announced).c_str(), (long long)c.FileSize,
               HhNnSsZzz(real).c_str());
        s->duration = real;
        // Keeps the announced length for later use when the file holds less than it promised.
        if (announced > real)
            c.Promised = announced;
        for (int i = 0; i < c.Streams.Count(); ++i) {
            AVStream* st = c.Streams[i]->Stream;
            if (!st)
                continue;
            const int64_t d = st->duration, count = c.Streams[i]->EntryCount;
            if (std::llabs(d - count) >= 20 && announced > 0)
                st->duration = av_rescale(d, real, announced);
            else if (std::llabs(d - count) < 20)
                st->duration = count;
        }
    }

    // Leading silence of compressed audio: whole chunks of zeros go.
    for (int i = 0; i < c.Streams.Count(); ++i) {
        TAviStream& a = *c.Streams[i];
        // Low format tags, with PCM (1) and float (3) among them, are left alone, and so is an
        // unknown extensible format, whose tag is -1.
        if (!a.Stream || a.Kind() != 1 || a.FormatTag() <= 50 || !a.LeadingZeroCheck)
            continue;
        a.LeadingZeroCheck = false;
        // With two 400-byte chunks of zeros before the first real one, FirstEntry becomes 2 and
        // SkippedBytes 800. If no sound is found, or a read fails, FirstEntry stays 0 and the
        // emptied entries remain in the list; AviReadPacket passes over them because their size is
        // 0.
        for (int e = 0; e < a.EntryCount; ++e) {
            TAviIndexEntry& entry = a.Entries[size_t(e)];
            avio_seek(pb, entry.Pos, SEEK_SET);
            const std::vector<uint8_t> data = ReadCapped(pb, entry.Size, c.FileSize);
            if (data.empty() && entry.Size > 0)
                break;  // unreadable: leave the rest alone
            if (std::any_of(data.begin(), data.end(), [](uint8_t b) { return b != 0; })) {
                a.FirstEntry = e;
                break;
            }
            a.SkippedBytes += entry.Size;
            entry.Size = 0;
        }
    }

    // Times of every entry.
    int64_t longest = 0;
    for (int i = 0; i < c.Streams.Count(); ++i) {
        TAviStream& a = *c.Streams[i];
        AVStream* st = a.Stream;
        if (!st)
            continue;
        const AVRational us{1, 1000000};
        const int kind = a.Kind();
        const AVCodecID codec = st->codecpar->codec_id;
        const int blockAlign = a.BlockAlign();
        // Writers of variable-rate sound put the samples per frame into the block align (1152 for
        // MP3, 1024 for AAC) and one frame into each chunk. Byte counts say nothing about time
        // there, so these streams are timed by counting frames.
        const bool byFrames =
            kind == 1 && ((codec == AV_CODEC_ID_MP3 && blockAlign > 0 && blockAlign % 576 == 0) ||
                          (codec == AV_CODEC_ID_AAC && blockAlign == 1024));
        const int64_t avg = a.AvgBytesPerSec();
        const int sampleRate = a.SampleRate();
        const int64_t first = std::min<int64_t>(a.FirstEntry, a.EntryCount);
        int64_t duration = 0;
        // Dropped silence moves the start by what it played: its bytes at the
        // byte rate, or its frames when timed by frames.
        if (first > 0 || a.SkippedBytes > 0) {
            // Two dropped chunks of 1152 samples at 48000 Hz move the start by 2 * 24000 = 48000
            // microseconds. The other branches use bytes: 800 bytes at 16000 bytes per second are
            // 50000 microseconds.
            if (byFrames && sampleRate > 0)
                a.StartOffset = first * (int64_t(1000000) * 1000 * blockAlign / sampleRate) / 1000;
            else if (avg > 0)
                a.StartOffset = av_rescale(a.SkippedBytes, 1000000, avg);
            else if (a.Rate() > 0 && a.Scale() == 1)
                a.StartOffset = av_rescale(a.SkippedBytes, 1000000, a.Rate());
            st->start_time = av_rescale_q(a.StartOffset, us, st->time_base);
        }
        if (kind == 1 && !byFrames && avg > 0) {
            // Counting starts with the dropped bytes, so the remaining sound keeps its place
            // against the video. Each time is computed from the running total, so rounding errors
            // do not add up.
            int64_t b = a.SkippedBytes;
            for (int64_t e = first; e < a.EntryCount; ++e) {
                TAviIndexEntry& entry = a.Entries[size_t(e)];
                entry.TimeUs = av_rescale(b, 1000000, avg);
                entry.Timestamp = av_rescale_q(entry.TimeUs, us, st->time_base);
                b += entry.Size;
            }
            duration = av_rescale_q(av_rescale(b, 1000000, avg), us, st->time_base);
        } else if (kind == 1 && byFrames && sampleRate > 0) {
            // The frame length in thousandths of a microsecond. At 1152 samples and 44100 Hz it is
            // 26122448, so frame 1000 starts at 26122448 microseconds; whole microseconds per
            // frame would give 26122000 and drift further with each frame.
            const int64_t f1000 = int64_t(1000000) * 1000 * blockAlign / sampleRate;
            // An empty chunk (a muxer writes one for an encoder's empty
            // packet) holds no frame and plays for no time.
            int64_t frames = 0;
            for (int64_t e = first; e < a.EntryCount; ++e) {
                TAviIndexEntry& entry = a.Entries[size_t(e)];
                entry.TimeUs = frames * f1000 / 1000 + a.StartOffset;
                entry.Timestamp = av_rescale_q(entry.TimeUs, us, st->time_base);
                frames += entry.Size > 0;
            }
            duration = av_rescale_q(frames * f1000 / 1000 + a.StartOffset, us, st->time_base);
        } else {
            // One tick per chunk (also for audio with a zero rate).
            const int64_t start = kind == 1 ? 0 : a.Start();
            for (int64_t e = first; e < a.EntryCount; ++e) {
                TAviIndexEntry& entry = a.Entries[size_t(e)];
                // Ticks count up from the stream's start value: with a start of 5 the entries get
                // 5, 6 and 7. Each chunk of video is taken as one frame.
                entry.Timestamp = start + (e - first);
                entry.TimeUs = av_rescale_q(entry.Timestamp, st->time_base, us);
            }
            duration = a.EntryCount > first ? start + (a.EntryCount - first) : 0;
        }
        st->duration = duration;
        longest = std::max(longest, av_rescale_q(st->duration, st->time_base, us));
    }
    // The announced duration is only ever shortened here, to the end of the longest stream;
    // without one, that end is used.
    if (longest > 0)
        s->duration = s->duration > 0 ? std::min(s->duration, longest) : longest;

    // One index in presentation order; equal times keep the streams' order.
    c.Index.clear();
    c.Index.reserve(size_t(std::min<int64_t>(c.TotalEntries(), c.EntryLimit())));
    for (int i = 0; i < c.Streams.Count(); ++i) {
        TAviStream& a = *c.Streams[i];
        if (!a.Stream)
            continue;
        // Begins at FirstEntry, so chunks of dropped silence do not enter the merged index.
        for (int64_t e = a.FirstEntry; e < a.EntryCount; ++e)
            c.Index.push_back(a.Entries[size_t(e)]);
        // From here on EntryCount and TotalEntries are 0; later code must use Index.
        a.ClearIndex();
    }
    // The binary search in AviReadSeek relies on this order. The sort has to be stable so that
    // entries with the same time keep the order of their streams and chunks.
    std::stable_sort(
        c.Index.begin(), c.Index.end(),
        [](const TAviIndexEntry& x, const TAviIndexEntry& y) { return x.TimeUs < y.TimeUs; });
    c.CurrentEntry = 0;
    avio_seek(pb, c.MoviStart, SEEK_SET);
    // Must equal the real file position, or the first AviReadPacket would take the difference for
    // a byte seek.
    c.LastPosition = c.MoviStart;
    return 0;
}

// Turns the 16-byte records (id, flags, offset, size) into stream entries. A false result leaves
// the lists empty, so the caller can scan at once. A true result may still come with no entries,
// which the caller checks.
bool TAviDemuxContext::ReadIdx1(AVFormatContext* s)
{
    AVIOContext* pb = s->pb;
    const size_t count = Idx1.size() / 16;
    bool baseKnown = false, absolute = false;
    bool accepted = false;
    int64_t lastEnd = -1;  // end of the previously accepted chunk, padded
    int64_t indexedEnd = -1;  // end of the last chunk in the file that idx1 lists
    // Offsets count either from the start of the file or from the word "movi", which lies 4 bytes
    // before MoviStart. The usual first offset of 4 then gives MoviStart + 8, the data behind the
    // first chunk header.
    auto dataPosOf = [&](int64_t offset) { return absolute ? offset + 8 : MoviStart + offset + 4; };
    // Flag 0x100 marks entries that take no time, and "rec " and LIST entries are containers; none
    // of them is a frame.
    auto skipped = [&](const uint8_t* e) {
        const uint32_t id = Le32(e);
        return (Le32(e + 4) & 0x100) || id == Tag("rec ") || id == Tag("LIST");
    };
    // Data position of the next entry's chunk, -1 when no stream chunk follows.
    auto nextDataPos = [&](size_t i) -> int64_t {
        for (size_t k = i + 1; k < count; ++k) {
            const uint8_t* e = Idx1.data() + 16 * k;
            if (skipped(e))
                continue;
            return StartsWithDigit(Le32(e)) ? dataPosOf(Le32(e + 8)) : -1;
        }
        return -1;
    };
    // The size in the chunk header in front of pos when that header is one
    // of id's stream, else -1.
    auto headerSize = [&](int64_t pos, uint32_t id) -> int64_t {
        uint8_t head[8] = {};
        if (pos < 8 || pos > FileSize || avio_seek(pb, pos - 8, SEEK_SET) < 0 ||
            avio_read(pb, head, 8) != 8)
            return -1;
        const uint32_t found = Le32(head);
        // The same stream number is enough, because a stream may mix chunk types: an index entry
        // "00dc" accepts a header "00db".
        if (found != id && (StreamNumberOf(id) < 0 || StreamNumberOf(found) != StreamNumberOf(id)))
            return -1;
        return Le32(head + 4);
    };
    auto giveUp = [&] {
        for (int k = 0; k < Streams.Count(); ++k)
            Streams[k]->ClearIndex();
    };
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = Idx1.data() + 16 * i;
        uint32_t id = Le32(e), flags = Le32(e + 4), size = Le32(e + 12);
        int64_t offset = Le32(e + 8);
        if (skipped(e))
            continue;
        // An index that starts with a foreign id is not used. The function then returns true with
        // no entries, and AviReadHeader falls back to the scan.
        if (!StartsWithDigit(id) && !accepted)
            break;
        bool repaired = false;
        // Runs at most twice: once with the entry as listed and once with the values of a repair.
        // An entry of a stream that is not read is passed over on the first run.
        for (;;) {
            const int number = StreamNumberOf(id);
            if (StartsWithDigit(id) && number >= 0 && !ValidStream(number) && !repaired)
                break;
            // Settled once, by the first usable id, and then kept for the whole index. The test
            // looks for a header of that stream at the offset taken as a file position; if there
            // is none, offsets are relative to the movi list.
            if (!baseKnown && StartsWithDigit(id)) {
                baseKnown = true;
                // The id alone decides: the sizes are what is being checked.
                absolute = headerSize(offset + 8, id) >= 0;
            }
            const int64_t pos = dataPosOf(offset);
            bool ok = StartsWithDigit(id) && ValidStream(number) && pos > MoviStart + 4 &&
                      pos <= FileSize;
            // The chunk's own size wins over the index's, bounded by the file.
            // An entry whose chunk ends where the next entry's begins is
            // vouched for by that one; any other has its header read.
            uint32_t chunkSize = size;
            // Saves a read for each entry in a well-formed index. Data at 1008 with 101 bytes ends
            // at 1110 after padding, so the next data should start at 1118; if the next entry says
            // so, this header is not read.
            if (ok && !repaired && nextDataPos(i) != pos + int64_t(size) + (size & 1) + 8) {
                const int64_t own = headerSize(pos, id);
                ok = own >= 0;
                if (ok && own != size)
                    av_log(s, AV_LOG_WARNING, "AVI idx1 entry %zu: size %u, chunk header %lld\n",
                           i, size, (long long)own);
                chunkSize = uint32_t(std::clamp<int64_t>(own, 0, FileSize - pos));
            } else if (ok) {
                chunkSize = uint32_t(std::min<int64_t>(size, FileSize - pos));
            }
            if (ok) {
                // Enough chunks for any file of this size have been listed, so the rest is ignored
                // and what was read is kept.
                if (TotalEntries() >= EntryLimit())
                    return true;
                Streams[number]->AddIndexEntry(chunkSize, (flags & 0x10) != 0, pos);
                accepted = true;
                // Where the next chunk header should stand, including the pad byte. This is the
                // place a repair looks at when the next entry makes no sense.
                lastEnd = pos + int64_t(chunkSize) + (chunkSize & 1);
                // The highest end seen and not the last one, since entries need not be listed in
                // file order.
                indexedEnd = std::max(indexedEnd, lastEnd);
                break;
            }
            // One repair: the chunk header where the previous chunk ends.
            if (repaired || lastEnd < 0 || lastEnd + 8 > FileSize) {
                giveUp();
                av_log(s, AV_LOG_WARNING, "AVI idx1 is broken, scanning the file\n");
                return false;
            }
            uint8_t head[8] = {};
            if (avio_seek(pb, lastEnd, SEEK_SET) < 0 || avio_read(pb, head, 8) != 8) {
                giveUp();
                return false;
            }
            repaired = true;
            id = Le32(head);
            size = Le32(head + 4);
            // A chunk header has no key flag, so the repaired entry is marked as key. For codecs
            // with a KeyCheckKind, CheckKey still corrects it from the frame.
            flags = 0x10;
            // Written so that either base gives the header's data position.
            offset = absolute ? lastEnd : lastEnd + 8 - MoviStart - 4;
            av_log(s, AV_LOG_DEBUG, "AVI idx1 entry %zu repaired\n", i);
        }
    }
    // An index cut short (or written before the end): the chunks behind
    // the last one it lists are found by their headers.
    if (indexedEnd > 0) {
        const int64_t before = TotalEntries();
        // Returns at once unless a stream chunk stands at that place, so a complete index costs
        // one small read.
        ScanMovi(s, indexedEnd);
        if (TotalEntries() > before)
            av_log(s, AV_LOG_WARNING, "AVI idx1 ends early, %lld chunks found behind it\n",
                   (long long)(TotalEntries() - before));
    }
    return true;
}

// Follows each stream's super index to its standard index chunks and adds their entries. If a
// stream with a super index ends up without entries, all lists are cleared and false is returned,
// so the caller scans the file instead of playing with a stream missing.
bool TAviDemuxContext::ReadOpenDml(AVFormatContext* s)
{
    AVIOContext* pb = s->pb;
    for (int i = 0; i < Streams.Count(); ++i) {
        TAviStream& a = *Streams[i];
        if (!a.SuperIndex || !a.Stream)
            continue;
        for (const TAviSuperIndexEntry::Entry& se : a.SuperIndex->Entries) {
            if (TotalEntries() >= EntryLimit())
                break;
            if (se.Offset < 0 || se.Offset + 32 > FileSize ||
                avio_seek(pb, se.Offset, SEEK_SET) < 0)
                break;
            uint8_t h[32];
            if (avio_read(pb, h, 32) != 32)
                break;
            const uint32_t tag = Le32(h), size = Le32(h + 4), inUse = Le32(h + 12);
            // An index chunk that was reserved but not written. Clearing the stream makes the
            // count test below fail, which leads to the scan.
            if (tag == 0 && size == 0 && inUse == 0) {
                a.ClearIndex();
                break;
            }
            // A 64-bit base to which 32-bit offsets are added, which is how entries reach data
            // beyond 4 GB.
            const int64_t base = int64_t(Le32(h + 20)) | int64_t(Le32(h + 24)) << 32;
            // The size includes 24 bytes of fields in front of the 8-byte entries. With 1000
            // entries announced and a size of 4024, 500 are read. A size below 24 gives a negative
            // count, which the next step raises to 0.
            int64_t n = std::min<int64_t>(int64_t(inUse) * 8, int64_t(size) - 24) / 8;
            n = std::max<int64_t>(
                0, std::min({n, (FileSize - avio_tell(pb)) / 8, EntryLimit() - TotalEntries()}));
            const std::vector<uint8_t> data = ReadCapped(pb, n * 8, FileSize);
            for (size_t k = 0; k + 8 <= data.size(); k += 8) {
                if (TotalEntries() >= EntryLimit())
                    break;
                const uint32_t sz = Le32(data.data() + k + 4);
                // The top bit of the size marks a frame that is not a key: 0x80000400 is 1024
                // bytes without the flag. The offsets point to the data behind the chunk header,
                // as Pos does for each index source.
                a.AddIndexEntry(sz & 0x7FFFFFFF, !(sz & 0x80000000), base + Le32(data.data() + k));
            }
        }
        if (a.EntryCount == 0) {
            for (int k = 0; k < Streams.Count(); ++k)
                Streams[k]->ClearIndex();
            return false;
        }
        if (Truncated)
            break;
    }
    return true;
}

// Builds entries from the chunk headers themselves. A negative start means the whole movi list;
// any other start is used only if a stream chunk stands there. Entries are added to what the lists
// already hold, so a caller that wants a fresh index must clear them first.
void TAviDemuxContext::ScanMovi(AVFormatContext* s, int64_t from)
{
    AVIOContext* pb = s->pb;
    int64_t end = MoviEnd > 0 ? std::min(MoviEnd, FileSize) : FileSize;
    // A header the walk can follow: a stream chunk ("00dc", also of a stream
    // we do not read), a list or a known chunk of no stream, inside the file.
    auto letter = [](uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto streamChunk = [&](uint32_t id) {
        return StreamNumberOf(id) >= 0 && letter((id >> 16) & 0xFF) && letter(id >> 24);
    };
    // The top bit is dropped before measuring, since it serves as a flag and would make each such
    // chunk seem larger than the file.
    auto fits = [&](int64_t at, uint32_t size) {
        return at + 8 + int64_t(size & 0x7FFFFFFF) <= FileSize;
    };
    auto plausible = [&](int64_t at, uint32_t id, uint32_t size) {
        if (id == Tag("LIST") || id == Tag("RIFF"))
            return true;
        const bool known = streamChunk(id) || id == Tag("JUNK") || id == Tag("idx1") ||
                           (id & 0xFFFF) == (uint32_t('i') | uint32_t('x') << 8);
        return known && fits(at, size);
    };
    // Position of the next plausible header after a damaged one, -1 when none.
    auto resync = [&](int64_t from) -> int64_t {
        if (avio_seek(pb, from, SEEK_SET) < 0)
            return -1;
        uint64_t window = 0;  // the last eight bytes read, the newest highest
        int64_t at = from;
        for (int filled = 0; at < end; ++at) {
            const int b = avio_r8(pb);
            if (avio_feof(pb))
                return -1;
            // After eight reads the oldest byte is the lowest, so the lower half reads as an id
            // and the upper half as a size. The search tries each byte position, because damage
            // can upset the even alignment.
            window = (window >> 8) | uint64_t(b) << 56;
            if (++filled < 8)
                continue;
            const int64_t start = at - 7;
            // Only a stream chunk: lists and JUNK are too easily seen in noise.
            if (streamChunk(uint32_t(window)) && fits(start, uint32_t(window >> 32)))
                return start;
        }
        return -1;
    };
    // A stream chunk at pos: the walk may go on there.
    auto streamChunkAt = [&](int64_t at) {
        if (at + 8 > FileSize || avio_seek(pb, at, SEEK_SET) < 0)
            return false;
        const uint32_t id = avio_rl32(pb), size = avio_rl32(pb);
        return !avio_feof(pb) && streamChunk(id) && fits(at, size);
    };
    int64_t pos = from < 0 ? MoviStart : from;
    // Keeps ReadIdx1 from scanning unrelated data behind a complete index.
    if (from >= 0 && !streamChunkAt(pos))
        return;
    while (TotalEntries() < EntryLimit()) {
        // The end is widened once, to the whole file, when stream chunks continue behind it. An
        // idx1 at that place fails the test and ends the walk.
        if (pos + 8 > end) {
            // Stream chunks behind the list's end: its size was wrong.
            if (end >= FileSize || !streamChunkAt(pos))
                break;
            end = FileSize;
        }
        if (avio_seek(pb, pos, SEEK_SET) < 0)
            break;
        const uint32_t id = avio_rl32(pb);
        // A list type standing on its own has no size field, so only its four bytes are stepped
        // over.
        if (id == Tag("rec ") || id == Tag("movi")) {
            pos += 4;
            continue;
        }
        const uint32_t size = avio_rl32(pb);
        if (avio_feof(pb))
            break;
        // A last chunk that was cut off also ends up here, because it does not fit the file. It is
        // not indexed, and Truncated makes AviReadHeader correct the durations.
        if (!plausible(pos, id, size)) {
            // A damaged header: go on at the next one we can read, as
            // players do; when none follows, the file was cut here.
            const int64_t next = resync(pos + 1);
            if (next < 0) {
                Truncated = true;
                break;
            }
            av_log(s, AV_LOG_WARNING, "AVI chunk at %lld damaged, %lld bytes skipped\n",
                   (long long)pos, (long long)(next - pos));
            pos = next;
            continue;
        }
        if (id == Tag("LIST") || id == Tag("RIFF")) {
            // Steps over id, size and type only, so the chunks inside the list are visited next.
            pos += 12;
            continue;
        }
        const uint32_t length = size & 0x7FFFFFFF;
        const int number = StreamNumberOf(id);
        if ((id & 0xFFFF) != (uint32_t('i') | uint32_t('x') << 8) && ValidStream(number))
            Streams[number]->AddIndexEntry(length, !(size & 0x80000000), pos + 8);
        // Chunks of no stream (JUNK, ix##) are passed over by their size.
        pos += 8 + int64_t(length) + (length & 1);
    }
}

// ---- packets ----------------------------------------------------------------------

void TAviDemuxContext::CheckKey(AVIOContext* pb, TAviIndexEntry& e)
{
    // Each entry is examined at most once, on its first use in reading or seeking, so opening a
    // file does not read every frame.
    if (e.KeyFinal)
        return;
    // Set before the read, so a chunk that is too short or unreadable keeps the flag of its index
    // and is not tried again.
    e.KeyFinal = true;
    const TAviStream* a = e.Stream < Streams.Count() ? Streams[e.Stream] : nullptr;
    const int kind = a ? a->KeyCheckKind : 0;
    const uint32_t need = kind == 3 ? 5 : 4;
    if (kind == 0 || e.Size < need)
        return;  // a short chunk keeps its index flag
    uint8_t b[5] = {};
    if (avio_seek(pb, e.Pos, SEEK_SET) < 0 || avio_read(pb, b, int(need)) != int(need))
        return;
    // This read moves the file, and without the update AviReadPacket could mistake the move for a
    // byte seek.
    LastPosition = e.Pos + need;
    // Kind 1 holds the picture type in the two top bits, 00 for a key frame and 01 for a predicted
    // one. Kind 2 treats a chunk that begins directly with a picture start code as no key, and
    // leaves the flag alone when other headers come first. Kind 3 has the deciding bit in the
    // fifth byte, so 0x02 there means no key.
    if (kind == 1)
        e.Key = !(Be32(b) & 0x40000000);
    else if (kind == 2 && Be32(b) == 0x000001B6)
        e.Key = false;
    else if (kind == 3)
        e.Key = !(b[4] & 2);
}

// A linear search, since Index is sorted by time and not by position. A chunk covers its 8-byte
// header too: data at 1008 with 100 bytes matches 1000 to 1107. A position before all chunks gives
// entry 0; one in a gap or behind the last chunk gives -1.
int TAviDemuxContext::EntryAtPosition(int64_t pos) const
{
    int before = -1;
    int64_t lowest = INT64_MAX;
    for (size_t i = 0; i < Index.size(); ++i) {
        const TAviIndexEntry& e = Index[i];
        if (pos >= e.Pos - 8 && pos < e.Pos + int64_t(e.Size))
            return int(i);
        if (e.Pos < lowest)
            lowest = e.Pos, before = int(i);
    }
    return before >= 0 && pos < lowest ? 0 : -1;
}

int AviReadPacket(TAviDemuxContext& c, AVFormatContext* s, AVPacket* packet)
{
    AVIOContext* pb = s->pb;
    // FFmpeg or the caller has moved the file since the last read, so reading goes on with the
    // chunk at the new position. When no chunk matches, CurrentEntry stays as it was.
    if (avio_tell(pb) != c.LastPosition) {
        const int at = c.EntryAtPosition(avio_tell(pb));
        if (at >= 0)
            c.CurrentEntry = at;
    }
    for (;;) {
        if (c.CurrentEntry < 0 || size_t(c.CurrentEntry) >= c.Index.size())
            return AVERROR_EOF;
        TAviIndexEntry& e = c.Index[size_t(c.CurrentEntry)];
        // Has to run before the seek to the data, because it moves the file itself, and before the
        // key flag is copied to the packet.
        c.CheckKey(pb, e);
        // Empty chunks and silence that was zeroed out give no packet, but they kept their place
        // while the times were computed.
        if (e.Size == 0) {
            ++c.CurrentEntry;
            continue;
        }
        const TAviStream* a = e.Stream < c.Streams.Count() ? c.Streams[e.Stream] : nullptr;
        if (!a || !a->Stream || a->Stream->discard >= AVDISCARD_ALL) {
            ++c.CurrentEntry;
            continue;
        }
        // Never more than the file holds.
        const int64_t size = std::min<int64_t>(e.Size, std::max<int64_t>(c.FileSize - e.Pos, 0));
        if (avio_seek(pb, e.Pos, SEEK_SET) < 0 || size <= 0) {
            ++c.CurrentEntry;
            continue;
        }
        // On failure CurrentEntry is not advanced, so the next call tries the same chunk again.
        const int r = av_new_packet(packet, int(size));
        if (r < 0)
            return r;
        const int got = avio_read(pb, packet->data, int(size));
        if (got <= 0) {
            av_packet_unref(packet);
            ++c.CurrentEntry;
            continue;
        }
        if (got < size)
            av_shrink_packet(packet, got);
        // Both times are the chunk's tick from the index; AVI stores no separate presentation
        // time.
        packet->pts = packet->dts = e.Timestamp;
        // A video chunk lasts one tick, as in the timing above. 0 tells FFmpeg that the duration
        // is unknown.
        packet->duration = a->Kind() == 0 ? 1 : 0;
        packet->pos = e.Pos;
        if (e.Key)
            packet->flags |= AV_PKT_FLAG_KEY;
        packet->stream_index = a->Stream->index;
        ++c.CurrentEntry;
        c.LastPosition = e.Pos + got;
        return got;
    }
}

// Moves CurrentEntry and leaves the data unread. With a negative stream index the timestamp is in
// microseconds and an entry of any stream will do. Returns an error when the index is empty, when
// no chunk lies at a byte position, or when a forward search runs out.
int AviReadSeek(TAviDemuxContext& c, AVFormatContext* s, int streamIndex, int64_t timestamp,
                int flags)
{
    AVIOContext* pb = s->pb;
    if (c.Index.empty())
        return AVERROR(EINVAL);
    int i;
    const AVStream* st = streamIndex >= 0 && unsigned(streamIndex) < s->nb_streams
                             ? s->streams[streamIndex]
                             : nullptr;
    if (flags & AVSEEK_FLAG_BYTE) {
        i = c.EntryAtPosition(timestamp);
        if (i < 0)
            return AVERROR(EINVAL);
    } else {
        int64_t us = timestamp;
        // Going back one tick keeps rounding from placing the target behind the wanted frame.
        // Timestamp 100 at 1/25 is 4000000 microseconds, less 40000 gives 3960000, so the search
        // starts at frame 99. The result is held at 0 for the start of the file.
        if (st) {
            us = av_rescale_q(timestamp, st->time_base, AVRational{1, 1000000});
            for (int k = 0; k < c.Streams.Count(); ++k)
                if (c.Streams[k]->Stream == st)
                    us -= c.Streams[k]->TickDuration;
            us = std::max<int64_t>(us, 0);
        }
        const auto it =
            std::lower_bound(c.Index.begin(), c.Index.end(), us,
                             [](const TAviIndexEntry& e, int64_t t) { return e.TimeUs < t; });
        i = int(it - c.Index.begin());
    }
    // An entry fits when it belongs to the wanted stream and is a key frame; with AVSEEK_FLAG_ANY
    // the stream alone decides. The key test may read from the file.
    auto fits = [&](int k) {
        TAviIndexEntry& e = c.Index[size_t(k)];
        const TAviStream* a = e.Stream < c.Streams.Count() ? c.Streams[e.Stream] : nullptr;
        if (st && (!a || a->Stream != st))
            return false;
        if (flags & AVSEEK_FLAG_ANY)
            return true;
        c.CheckKey(pb, e);
        return e.Key;
    };
    const int n = int(c.Index.size());
    if (flags & AVSEEK_FLAG_BACKWARD) {
        // The time search gives n when the target lies behind the last entry. Going backward ends
        // at entry 0 even if that does not fit, so a backward seek by time does not fail.
        i = std::min(i, n - 1);
        while (i > 0 && !fits(i))
            --i;
    } else {
        while (i < n && !fits(i))
            ++i;
        if (i >= n)
            return AVERROR(EINVAL);
    }
    c.CurrentEntry = i;
    // CheckKey may have moved the file. Taking over the present position makes the next
    // AviReadPacket start from CurrentEntry instead of looking up a chunk by position.
    c.LastPosition = avio_tell(pb);
    return 0;
}

// Drops the demuxer's own lists. The FFmpeg streams they point to belong to the format context and
// are not freed here.
int AviReadClose(TAviDemuxContext& c)
{
    c.Streams.Clear();
    c.Index.clear();
    return 0;
}

}  // namespace kf
