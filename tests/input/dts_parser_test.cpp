/*
 * Checks the DTS and AC-3 header readers against headers built by hand, then runs the incremental
 * DTS parser over a short stream encoded by ffmpeg. The header tests set single fields and compare
 * what the readers decode. The stream tests cut the same data into pieces of several sizes, and
 * expect the same frames every time. One test also compares those frames with the packets ffprobe
 * lists. The parser keeps its state between calls, so each run starts with a fresh state and ends
 * by draining it.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <memory>
#include <vector>

#include "input/U_Parser.h"
#include "support/fixtures.h"

namespace kf {
namespace {

// Writes fields most significant bit first.
struct BitWriter {
    std::vector<uint8_t> bytes;
    // Counts the bits written so far; bits % 8 is the place of the next bit in the last byte,
    // counted from its top.
    int bits = 0;
    // Takes the low count bits of value and drops higher ones without notice, so a value must fit
    // its field. The count may be at most 32, or the shift goes past the type's width.
    void Put(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            // A byte is added only when its first bit is due, so the unused tail of the last byte
            // stays zero.
            if (bits % 8 == 0)
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> (bits % 8));
            ++bits;
        }
    }
};

// Fields go in as raw codes, except frameLength, which is in bytes. They total 95 bits, so the
// result is 12 bytes long.
std::vector<uint8_t> DtsHeader(int nblks, int frameLength, int amode, int sfreq, int rate, int lff)
{
    BitWriter w;
    w.Put(0x7FFE8001, 32);
    w.Put(1, 1);   // normal frame
    w.Put(31, 5);  // no deficit samples
    w.Put(0, 1);   // no CRC
    w.Put(uint32_t(nblks), 7);
    // The stream stores the length minus one: 2012 bytes goes in as 2011. With 14 bits the longest
    // frame is 16384 bytes.
    w.Put(uint32_t(frameLength - 1), 14);
    w.Put(uint32_t(amode), 6);
    w.Put(uint32_t(sfreq), 4);
    w.Put(uint32_t(rate), 5);
    w.Put(0, 5);  // mix, dynamic range, time stamp, aux, HDCD
    w.Put(0, 3);  // extension id
    w.Put(0, 1);  // extension
    w.Put(0, 1);  // audio sync word insertion
    w.Put(uint32_t(lff), 2);
    w.Put(0, 8);
    return w.bytes;
}

TEST(DtsHeader, Fields)
{
    // The first row holds the codes to write, the second what the reader must return. Samples are
    // (nblks + 1) * 32, so 15 gives 512 and 64 gives 2080. A non-zero lff adds one channel: amode
    // 2 with lff 2 gives 3. Codes that yield a rate or bit rate of 0 still leave the header
    // accepted.
    struct Case {
        int nblks, length, amode, sfreq, rate, lff;
        int samples, channels, sampleRate, bitRate;
    } cases[] = {
        {15, 2012, 9, 13, 15, 0, 512, 5, 48000, 768},
        {64, 4096, 2, 8, 24, 2, 2080, 3, 44100, 1536},
        {15, 1006, 0, 3, 11, 1, 512, 2, 32000, 0},
        {7, 96, 15, 0, 0, 0, 256, 8, 0, 0},
    };
    for (const Case& c : cases) {
        const auto h = DtsHeader(c.nblks, c.length, c.amode, c.sfreq, c.rate, c.lff);
        int rate, kbps, length, channels, samples;
        ASSERT_TRUE(DtsParseHeader(h.data(), rate, kbps, length, channels, samples));
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(samples, c.samples);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(rate, c.sampleRate);
        EXPECT_EQ(kbps, c.bitRate);
    }
    // The byte form: b4 = FC, b5 = 3C gives 15 blocks.
    uint8_t raw[13] = {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0, 0, 0, 0, 0, 0, 0};
    // FC is 1 11111 0 0: normal frame, deficit 31, no CRC, then the top bit of the block count. 3C
    // supplies its other six bits, 001111, so the count is 15 and the samples (15 + 1) * 32 = 512.
    int rate, kbps, length, channels, samples;
    ASSERT_TRUE(DtsParseHeader(raw, rate, kbps, length, channels, samples));
    EXPECT_EQ(samples, 512);
    raw[0] = 0x7E;
    EXPECT_FALSE(DtsParseHeader(raw, rate, kbps, length, channels, samples));

    uint8_t buf[40] = {};
    // A result of zero or more doesn't prove that a sync word was found: with none present, 40
    // bytes give 36, four short of the end, while 12 bytes give -1.
    EXPECT_EQ(DtsFindSync(buf, 12), -1);
    EXPECT_EQ(DtsFindSync(buf, 40), 36);
    std::memcpy(buf + 5, "\x7F\xFE\x80\x01", 4);
    EXPECT_EQ(DtsFindSync(buf, 40), 5);
}

TEST(Ac3Header, Fields)
{
    // In b4 the top two bits select the sample rate and the low six are frmsizecod: 0x9E is 2 and
    // 30, so 32 kHz and 448 kbit/s. The top three bits of b6 are the channel mode, and the LFE bit
    // moves with that mode, because optional mix fields come before it. The last row has a size
    // code outside the table: it is accepted, but with bit rate and length 0.
    struct Case {
        uint8_t b4, b6, b7;
        int sampleRate, bitRate, length, channels;
    } cases[] = {
        {0x1E, 0x40, 0x00, 48000, 448, 1792, 2},  // frmsizecod 30, stereo
        {0x1C, 0x40, 0x00, 48000, 384, 1536, 2},  // frmsizecod 28
        {0x1E, 0xE1, 0x00, 48000, 448, 1792, 6},  // 3/2 with LFE
        {0x1E, 0x30, 0x00, 48000, 448, 1792, 2},  // mono with LFE (bit 4)
        {0x1E, 0x44, 0x00, 48000, 448, 1792, 3},  // stereo with LFE behind surround mode
        {0x41, 0x40, 0x00, 44100, 32, 140, 2},    // 44.1 kHz, odd code pads one word
        {0x9E, 0x40, 0x00, 32000, 448, 2688, 2},
        {0x26, 0x40, 0x00, 48000, 0, 0, 2},       // frmsizecod 38
    };
    for (const Case& c : cases) {
        const uint8_t h[8] = {0x0B, 0x77, 0x12, 0x34, c.b4, 0x00, c.b6, c.b7};
        int rate, kbps, length, channels, pcm;
        ASSERT_TRUE(Ac3ParseSyncInfo(h, rate, kbps, length, channels, pcm)) << int(c.b4);
        EXPECT_EQ(rate, c.sampleRate) << int(c.b4);
        EXPECT_EQ(kbps, c.bitRate) << int(c.b4);
        EXPECT_EQ(length, c.length) << int(c.b4);
        EXPECT_EQ(channels, c.channels) << int(c.b6);
        // A frame decodes to 1536 samples per channel at two bytes each, hence 3072 bytes per
        // channel.
        EXPECT_EQ(pcm, c.channels * 3072);
    }
    // These bytes match the first table row in all that is decoded; just the two check bytes after
    // the sync word are zero, and that alone has the header refused.
    const uint8_t noCrc[8] = {0x0B, 0x77, 0x00, 0x00, 0x1E, 0x00, 0x40, 0x00};
    int rate, kbps, length, channels, pcm;
    EXPECT_FALSE(Ac3ParseSyncInfo(noCrc, rate, kbps, length, channels, pcm));
}

// An exactly sized heap copy of part of a buffer, so that ASan sees a read
// past its end (a slice of a larger buffer would read real bytes).
std::vector<uint8_t> Piece(const QByteArray& data, int pos, int size)
{
    const auto* p = reinterpret_cast<const uint8_t*>(data.constData()) + pos;
    return std::vector<uint8_t>(p, p + size);
}

// Feeds data in pieces, each its own heap block, and collects the frames
// (flushing at the end).
std::vector<QByteArray> Feed(const QByteArray& data, int piece, TDtsStreamInfo* info = nullptr)
{
    // A new state for every run keeps bytes held from one piece size out of the next.
    auto state = std::make_unique<TDtsParserState>();
    TDtsStreamInfo local;
    TDtsStreamInfo& out = info ? *info : local;
    std::vector<QByteArray> frames;
    int pos = 0, idle = 0;
    // Copies the frame at once, so the result doesn't depend on how long the parser's pointer
    // stays valid.
    auto take = [&](const uint8_t* frame, int size) {
        if (size > 0)
            frames.emplace_back(reinterpret_cast<const char*>(frame), size);
    };
    while (pos < data.size()) {
        const uint8_t* frame;
        int size;
        const int n = std::min<int>(piece, int(data.size()) - pos);
        // The next piece starts where the parser stopped, not where this one ended, so bytes it
        // left unused are offered again.
        const std::vector<uint8_t> bytes = Piece(data, pos, n);
        const int used = DtsParserParse(*state, out, &frame, &size, bytes.data(), n);
        take(frame, size);
        pos += used;
        // A call may use nothing and return nothing now and then, but the fifth such call in a row
        // fails the test instead of looping forever.
        idle = (used == 0 && size == 0) ? idle + 1 : 0;
        if (idle > 4) {
            ADD_FAILURE() << "parser makes no progress at " << pos;
            break;
        }
    }
    // Null input of size 0 asks for what is still held. It is repeated until a call returns no
    // frame, since the last one or more frames may come out only here.
    for (;;) {
        const uint8_t* frame;
        int size;
        DtsParserParse(*state, out, &frame, &size, nullptr, 0);
        if (size == 0)
            break;
        take(frame, size);
    }
    return frames;
}

class DtsStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString path = test::FfmpegFixture(
            QStringLiteral("sine-1s.dts"),
            {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=1"),
             QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
             QStringLiteral("dca"), QStringLiteral("-strict"), QStringLiteral("-2"),
             QStringLiteral("-f"), QStringLiteral("dts")});
        ASSERT_FALSE(path.isEmpty());
        file = path;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        data = f.readAll();
        ASSERT_GT(data.size(), 4000);
    }
    QString file;
    QByteArray data;
};

TEST_F(DtsStream, PiecesGiveTheSameFramesAsFfmpeg)
{
    TDtsStreamInfo info;
    const auto whole = Feed(data, int(data.size()), &info);
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(info.sample_rate, 48000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frame_size, 512);
    EXPECT_EQ(info.frame_bits, whole[0].size() * 8);
    // One-byte pieces split every sync word and header, and 7 puts the cuts at shifting places
    // within the frames.
    EXPECT_EQ(Feed(data, 1000), whole);
    EXPECT_EQ(Feed(data, 1), whole);
    EXPECT_EQ(Feed(data, 7), whole);

    // FFmpeg's own dca parser cuts the same file into the same frames.
    const test::ToolResult probe = test::RunTool(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral("packet=pos,size"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
    ASSERT_TRUE(probe.ok()) << probe.err.toStdString();
    const QList<QByteArray> lines = probe.out.trimmed().split('\n');
    ASSERT_EQ(size_t(lines.size()), whole.size());
    // Adding up the sizes gives each expected position, so this also proves that the frames lie
    // back to back from byte 0, with no gap or overlap.
    int64_t pos = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
        const QList<QByteArray> f = lines[qsizetype(i)].split(',');
        ASSERT_EQ(f.size(), 2);
        // ffprobe prints the packet's size before its position.
        EXPECT_EQ(f[0].toInt(), whole[i].size()) << i;
        EXPECT_EQ(f[1].toLongLong(), pos) << i;
        EXPECT_EQ(whole[i], data.mid(pos, whole[i].size())) << i;
        pos += whole[i].size();
    }
}

TEST_F(DtsStream, GarbageAndFalseSyncsAreSkipped)
{
    const auto clean = Feed(data, int(data.size()));
    // Garbage with a false sync word in front; input cut inside the first frame.
    QByteArray dirty = QByteArray("\x01\x02\x7F\xFE\x80\x01\x00\x00\x00\x00\x00\x00\x00\x00junk", 18) + data;
    // The junk is 18 bytes long, so a first piece of 20 ends after two bytes of the real sync
    // word, with the false one already seen.
    for (int piece : {int(dirty.size()), 1000, 1, 20})
        EXPECT_EQ(Feed(dirty, piece), clean) << piece;

    // Garbage, then input that ends inside the first frame: consumed whole, and the
    // frame comes out complete on the next call.
    const QByteArray prefixed = QByteArray("garbage!") + data;
    auto state = std::make_unique<TDtsParserState>();
    TDtsStreamInfo info;
    const uint8_t* frame;
    int size;
    // The 8 is the length of "garbage!", so the cut falls in the middle of the first frame.
    const int firstPart = 8 + clean[0].size() / 2;
    const std::vector<uint8_t> first = Piece(prefixed, 0, firstPart);
    EXPECT_EQ(DtsParserParse(*state, info, &frame, &size, first.data(), firstPart), firstPart);
    EXPECT_EQ(size, 0);
    const std::vector<uint8_t> second = Piece(prefixed, firstPart, 5000);
    int used = DtsParserParse(*state, info, &frame, &size, second.data(), 5000);
    // Size minus half, not half, so an odd size adds up: 2013 splits into 1006 and 1007. The
    // parser must stop at the frame's end and leave the rest of the 5000 bytes unused.
    EXPECT_EQ(used, clean[0].size() - clean[0].size() / 2);
    ASSERT_EQ(size, clean[0].size());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(frame), size), clean[0]);
}

}  // namespace
}  // namespace kf
