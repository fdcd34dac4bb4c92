/*
 * Runs image files through the global list of loaders and checks the result code, the pixels and
 * the state the bitmap is left in. The fixture builds that list before a test and frees it
 * afterwards, and its temporary directory holds the renamed, damaged or hand-made inputs. Valid
 * pictures come from ffmpeg, which also decodes them again, so expected and actual pixels can be
 * compared as raw bytes. A small PNG writer supplies a picture too large to accept, and scripted
 * loaders replace the real ones where the order of calls is being tested.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "foundation/image_loaders.h"
#include "support/fixtures.h"

using namespace kf;
using kf::test::FfmpegFixture;
using kf::test::RunTool;

namespace {

class ImageLoaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitImageLoaders();
        // Registration order is the order of trying. This loader goes in after InitImageLoaders,
        // so it sees only files that the standard loader has declined.
        RegisterImageLoader(std::make_unique<TQelGDIPLoader>(), true);
        ASSERT_TRUE(dir.isValid());
    }
    // The list is global and would otherwise carry one test's loaders into the next. A test may
    // already have freed it, so freeing an empty list has to work.
    void TearDown() override { FreeImageLoaders(); }

    QString Path(const QString& name) const { return dir.filePath(name); }
    // The QFile destructor flushes and closes the file on return, so the bytes are on disk before
    // a loader opens the path. EXPECT is used because ASSERT macros work only in functions
    // returning void.
    QString Write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(Path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    // Changes the name while keeping the content, so a test can tell whether the extension or the
    // bytes decided the outcome.
    QString CopyAs(const QString& from, const QString& name) const
    {
        QFile in(from);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        return Write(name, in.readAll());
    }

    // Every test gets its own fixture object and so its own directory, removed on destruction;
    // file names can repeat between tests.
    QTemporaryDir dir;
};

// What ffmpeg decodes the picture to, as B, G, R, A bytes: the memory of our pixels.
QByteArray FfmpegBgra(const QString& path)
{
    // The final "-" sends the frame to standard output, and one frame of rawvideo has no header: a
    // 40 x 30 picture gives exactly 4800 bytes.
    const auto r =
        RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-i", path, "-frames:v", "1",
                                           "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return r.out;
}

// Copies the pixels as one block, which relies on rows lying back to back without padding. The
// cast makes the size computation use qsizetype instead of int.
QByteArray Bytes(const Bitmap32& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.Bits()),
                      qsizetype(b.Width()) * b.Height() * 4);
}

// The encoding options of a test case are appended after the input, so ffmpeg applies them to the
// output file.
const QStringList kSource{"-f", "lavfi", "-i", "testsrc2=size=40x30:rate=1", "-frames:v", "1"};

// The format=rgba step must come first, because the mixer needs an alpha channel to halve.
QString PngWithAlpha()
{
    return FfmpegFixture("loader-alpha.png",
                         {"-f", "lavfi", "-i", "testsrc2=size=40x30:rate=1", "-frames:v", "1",
                          "-vf", "format=rgba,colorchannelmixer=aa=0.5", "-pix_fmt", "rgba"});
}

// A PNG of the given size whose pixels are all zero, written chunk by chunk so
// that a huge picture costs only its compressed size.
QByteArray BlankPng(uint32_t width, uint32_t height)
{
    // PNG stores integers with the high byte first. Shifting gives that order on any host: 6000 is
    // 0x1770 and becomes 00 00 17 70.
    auto be32 = [](QByteArray& out, uint32_t v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        out.append(b, 4);
    };
    // The length field counts the data alone, while the CRC covers type and data together, hence
    // the joined body. An empty chunk such as IEND has length 0 but still carries a CRC.
    auto chunk = [&](QByteArray& out, const char* type, const QByteArray& data) {
        be32(out, uint32_t(data.size()));
        QByteArray body = QByteArray(type, 4) + data;
        out += body;
        be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.constData()),
                                 uInt(body.size()))));
    };
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    // The explicit length is needed because the bytes include zeros; without it the append would
    // stop after the second byte.
    ihdr.append("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
    chunk(png, "IHDR", ihdr);

    // Zero-initialising leaves the allocator fields null, which tells zlib to use its own
    // allocation functions.
    z_stream z{};
    deflateInit(&z, 9);
    // This single row is fed to the compressor once per line. For 6000 x 6000 it is 24001 bytes,
    // although the uncompressed stream totals about 144 MB.
    const QByteArray row(qsizetype(width) * 4 + 1, '\0');  // filter byte + pixels
    QByteArray compressed;
    std::vector<unsigned char> buf(1 << 16);
    for (uint32_t y = 0; y < height; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.constData()));
        z.avail_in = uInt(row.size());
        // Only the last row finishes the stream; finishing earlier would end the data before all
        // rows are in.
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled buffer may mean that more output is waiting, so deflate runs again
        // until it leaves room. By then the row is consumed and, on the last row, the stream is
        // complete.
        do {
            z.next_out = buf.data();
            z.avail_out = uInt(buf.size());
            deflate(&z, flush);
            compressed.append(reinterpret_cast<const char*>(buf.data()),
                              qsizetype(buf.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk(png, "IDAT", compressed);
    chunk(png, "IEND", QByteArray());
    return png;
}

// Linux reports this value in KiB. It is a high-water mark that never falls, so a difference of
// two readings shows only growth beyond the earlier peak.
long PeakRssKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

TEST_F(ImageLoaders, FormatsDecodeLikeFfmpeg)
{
    struct Case {
        const char* name;
        QStringList encode;
        // Largest difference allowed for a single colour or alpha byte.
        int tolerance;
    };
    // Both sides decode the same encoded file, so colours lost in the 8-bit GIF do not count as an
    // error. JPEG gets a tolerance of 2 because decoders may round differently; its 4:4:4 format
    // keeps chroma upsampling out of the comparison.
    const Case cases[] = {
        {"loader.png", {"-pix_fmt", "rgb24"}, 0},
        {"loader.bmp", {"-pix_fmt", "bgr24"}, 0},
        {"loader.gif", {"-pix_fmt", "rgb8"}, 0},
        {"loader.tif", {"-pix_fmt", "rgb24"}, 0},
        {"loader.tiff", {"-pix_fmt", "rgba"}, 0},
        {"loader.jpg", {"-pix_fmt", "yuvj444p", "-q:v", "2"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = FfmpegFixture(c.name, kSource + c.encode);
        ASSERT_FALSE(file.isEmpty());
        Bitmap32 bmp;
        ASSERT_TRUE(CanLoadImage(file));
        ASSERT_EQ(LoadImageFile(&bmp, file, 1), ilrDone);
        ASSERT_EQ(bmp.Width(), 40);
        ASSERT_EQ(bmp.Height(), 30);
        EXPECT_EQ(bmp.Resampler(), TResampler::Nearest);
        const QByteArray expected = FfmpegBgra(file);
        const QByteArray actual = Bytes(bmp);
        // Equal sizes are required before the loop, which indexes both arrays with one counter.
        ASSERT_EQ(actual.size(), expected.size());
        int worst = 0;
        // The bytes go through uint8_t because char may be signed: 127 and 128 would otherwise
        // differ by 255 instead of 1.
        for (qsizetype i = 0; i < actual.size(); ++i)
            worst = std::max(worst, std::abs(int(uint8_t(actual[i])) - int(uint8_t(expected[i]))));
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST_F(ImageLoaders, OrderDecidesAndAlphaRules)
{
    const QString png = PngWithAlpha();
    ASSERT_FALSE(png.isEmpty());
    const QByteArray reference = FfmpegBgra(png);
    // Byte 3 is the alpha of the first pixel in B, G, R, A order; half of 255 is 127.5, rounded to
    // 128.
    ASSERT_EQ(uint8_t(reference[3]), 128);  // the fixture really is half transparent

    // The standard loader takes .png first and keeps the alpha.
    Bitmap32 a;
    ASSERT_EQ(LoadImageFile(&a, png, 1), ilrDone);
    EXPECT_EQ(Bytes(a), reference);

    // Named .jpg the standard loader declines; the second loader reads the
    // content and makes every pixel opaque.
    Bitmap32 b;
    ASSERT_EQ(LoadImageFile(&b, CopyAs(png, "picture.jpg"), 1), ilrDone);
    // Alpha is the top byte of a pixel, so 0x80112233 must become 0xFF112233: the colour stays as
    // it was and is not blended.
    for (int i = 0; i < 40 * 30; ++i)
        ASSERT_EQ(b.Bits()[i], a.Bits()[i] | 0xFF000000u) << i;

    // Content, not the extension, picks the format; only a real BMP is made opaque.
    Bitmap32 c;
    ASSERT_EQ(LoadImageFile(&c, CopyAs(png, "really-a-png.bmp"), 1), ilrDone);
    EXPECT_EQ(Bytes(c), reference);

    // Non-ASCII names reach the reader unchanged.
    Bitmap32 d;
    ASSERT_EQ(LoadImageFile(&d, CopyAs(png, QStringLiteral("Menü_фон_背景.png")), 1), ilrDone);
    EXPECT_EQ(Bytes(d), reference);
}

TEST_F(ImageLoaders, MissingUnknownAndBrokenFiles)
{
    // Starting with a non-empty bitmap makes the later Empty() checks meaningful: the load itself
    // must have cleared it.
    Bitmap32 bmp(5, 5);
    EXPECT_EQ(LoadImageFile(&bmp, Path("absent.png"), 1), ilrFileMissing);
    EXPECT_FALSE(CanLoadImage(Path("absent.png")));

    const QString png = PngWithAlpha();
    QFile f(png);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();

    // The bytes are a valid PNG, yet neither loader accepts this extension, so the result is "not
    // handled" and not "failed".
    const QString unknown = CopyAs(png, "picture.xyz");
    EXPECT_FALSE(CanLoadImage(unknown));
    EXPECT_EQ(LoadImageFile(&bmp, unknown, 1), ilrNotHandled);
    EXPECT_TRUE(bmp.Empty());

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // In "badcrc.png" offset 12 is the type of the first chunk, after the 8-byte signature and
    // 4-byte length. The binary headers need explicit lengths because they contain zero bytes.
    const Case broken[] = {
        {"garbage.png", QByteArray(300, 'x')},
        {"empty.bmp", QByteArray()},
        {"truncated.png", good.left(good.size() / 3)},
        {"badcrc.png", QByteArray(good).replace(12, 4, "IHDX")},
        // A header that declares 100000 x 100000 pixels and nothing else.
        {"huge.bmp",
         QByteArray("BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\xa0\x86\x01\0\xa0\x86\x01\0"
                    "\x01\0\x20\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0",
                    54)},
        {"huge.gif", QByteArray("GIF89a\xff\xff\xff\xff\0\0\0;", 14)},
    };
    for (const Case& c : broken) {
        SCOPED_TRACE(c.name);
        // The previous case left the bitmap empty, so it is given a size again.
        bmp.SetSize(5, 5);
        const QString file = Write(c.name, c.bytes);
        // Even an empty file passes here, which shows that this check does not depend on readable
        // content.
        EXPECT_TRUE(CanLoadImage(file));
        EXPECT_EQ(LoadImageFile(&bmp, file, 1), ilrFailed);
        EXPECT_TRUE(bmp.Empty());
    }
}

TEST_F(ImageLoaders, HugeDeclaredSizeRefusedBeforeDecoding)
{
    // 6000 x 6000 is a valid picture that Qt alone would decode (144 MB), but
    // it is beyond our bitmap limit: it must be refused without decoding.
    ASSERT_GT(int64_t(6000) * 6000, kMaxBitmapPixels);
    const QString file = Write("blank.png", BlankPng(6000, 6000));
    const QString small = Write("small.png", BlankPng(30, 20));
    Bitmap32 bmp;
    ASSERT_EQ(LoadImageFile(&bmp, small, 1), ilrDone);  // the writer makes valid files
    // The last pixel of the 30 x 20 picture; reading it shows that the data was decoded to the
    // end.
    EXPECT_EQ(bmp.Pixel(29, 19), 0u);

    // Measured after both files are built and the small one is loaded, so the memory for that work
    // is already part of the baseline.
    const long before = PeakRssKiB();
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(LoadImageFile(&bmp, file, 1), ilrFailed);
    // The limit is 64 MiB, less than half of what the decoded pixels would occupy.
    EXPECT_LT(PeakRssKiB() - before, 64 * 1024);
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_TRUE(bmp.Empty());
}

TEST_F(ImageLoaders, LoadersTriedInOrderWithTheirCodes)
{
    // Accepts every file and then gives a fixed answer or throws. The counter belongs to the test
    // and must stay alive for as long as the loader can be called.
    struct Scripted : TQelImageLoader {
        int* calls;
        uint8_t answer;
        bool throws;
        Scripted(int* c, uint8_t a, bool t) : calls(c), answer(a), throws(t) {}
        bool CanLoad(const QString&) override { return true; }
        uint8_t LoadImage(Bitmap32* b, const QString&, int) override
        {
            // Counted before the throw, so that a crashing call is recorded too.
            ++*calls;
            if (throws)
                throw std::runtime_error("decoder crashed");
            if (answer == ilrDone)
                b->SetSize(2, 2);
            return answer;
        }
    };
    const QString png = PngWithAlpha();
    int c1 = 0, c2 = 0, c3 = 0;
    Bitmap32 bmp(3, 3);

    // A throwing loader counts as not handled and the walk goes on.
    FreeImageLoaders();
    RegisterImageLoader(std::make_unique<Scripted>(&c1, 0, true), false);
    RegisterImageLoader(std::make_unique<Scripted>(&c2, ilrFailed, false), false);
    EXPECT_EQ(LoadImageFile(&bmp, png, 1), ilrFailed);  // the last loader's code
    EXPECT_EQ(c1, 1);
    EXPECT_EQ(c2, 1);
    EXPECT_TRUE(bmp.Empty());
    // The thrower alone: its code is "not handled".
    EXPECT_EQ(GImageLoaders().Items(0)->Load(&bmp, png, 1), ilrNotHandled);
    EXPECT_EQ(GImageLoaders().Items(0)->Load(nullptr, png, 1), ilrNotHandled);

    // The first success ends the walk; later loaders are not asked.
    RegisterImageLoader(std::make_unique<Scripted>(&c3, ilrDone, false), true);
    // The list is now thrower, failing, succeeding, failing. This last loader shares c1 with the
    // thrower, so a walk that went past the success would leave c1 at 2.
    RegisterImageLoader(std::make_unique<Scripted>(&c1, ilrFailed, false), false);
    // The calls made above, including the direct ones to Load, have already raised the counters.
    c1 = c2 = c3 = 0;
    EXPECT_EQ(LoadImageFile(&bmp, png, 1), ilrDone);
    EXPECT_EQ(c1, 1);  // the thrower only
    EXPECT_EQ(c3, 1);
    EXPECT_EQ(bmp.Width(), 2);
    // Index 2 is the third loader registered, the one added with the flag set to true.
    EXPECT_TRUE(GImageLoaders().IsDefault(2));

    // The base loader handles nothing; an empty list fails.
    TQelImageLoader base;
    EXPECT_FALSE(base.CanLoad(png));
    EXPECT_EQ(base.Load(&bmp, png, 1), ilrNotHandled);
    TMemoryStream s;
    EXPECT_EQ(base.LoadImageFromStream(&bmp, &s, 1), ilrNotHandled);
    FreeImageLoaders();
    EXPECT_EQ(LoadImageFile(&bmp, png, 1), ilrFailed);
    EXPECT_FALSE(CanLoadImage(png));
}

TEST_F(ImageLoaders, SecondLoaderFromStream)
{
    const QString png = PngWithAlpha();
    QFile f(png);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    TMemoryStream stream(f.readAll());
    stream.SetPosition(17);  // rewound by the loader
    TQelGDIPLoader loader;
    Bitmap32 bmp;
    ASSERT_EQ(loader.LoadImageFromStream(&bmp, &stream, 0), ilrDone);
    EXPECT_EQ(bmp.Width(), 40);
    // The source pixel has alpha 128, so 255 shows that reading from a stream forces opacity just
    // as reading from a file does.
    EXPECT_EQ(AlphaComponent(bmp.Pixel(0, 0)), 255);
    TMemoryStream junk(QByteArray(64, '\x01'));
    EXPECT_EQ(loader.LoadImageFromStream(&bmp, &junk, 0), ilrFailed);
    EXPECT_EQ(loader.LoadImageFromStream(nullptr, &junk, 0), ilrFailed);
}
