// Every picture size a title set can have, in both standards: the IFO
// declares the size its stream has, written the way dvdauthor writes it.
//
// The resolution code sits in bits 4-3 of the attributes' second byte, as
// dvdauthor writes it and commercial discs carry it (a 3-bit field, bits 5-3);
// libdvdread, and lsdvd with it, read bits 3-2. lsdvd therefore checks that it
// reads our discs exactly as it reads dvdauthor's, not the size it prints.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QTemporaryDir>

#include "disc_support.h"
#include "foundation/U_FileCluster.h"
#include "foundation/ffmpeg_io.h"
#include "input/demux/U_IFODemux.h"
#include "model/U_IFO.h"
#include "support/dvd_fixture_disc.h"
#include "support/fixtures.h"

namespace kf::test {
namespace {

struct Size {
    int code, width, height;
};

std::vector<Size> Sizes(bool pal)
{
    const int h = pal ? 576 : 480;
    return {{0, 720, h}, {1, 704, h}, {2, 352, h}, {3, 352, h / 2}};
}

QString Source(bool pal, const Size& s)
{
    const QString size = QStringLiteral("%1x%2").arg(s.width).arg(s.height);
    return FfmpegFixture(
        QStringLiteral("disc_size_%1_%2.ts").arg(size, pal ? "pal" : "ntsc"),
        {"-f", "lavfi", "-i",
         "testsrc2=size=" + size + ":duration=1:rate=" + (pal ? "25" : "30000/1001"), "-f",
         "lavfi", "-i", "sine=sample_rate=48000:duration=1", "-c:v", "mpeg2video", "-b:v", "2M",
         "-aspect", "4:3", "-c:a", "mp2", "-f", "mpegts"});
}

QString VtsFile(const QString& videoTs, int set, int part)
{
    return QDir(videoTs).filePath(
        QStringLiteral("VTS_%1_%2.%3").arg(set, 2, 10, QLatin1Char('0')).arg(part).arg(part ? "VOB" : "IFO"));
}

// The picture size the IFO demuxer gives the title set's video, with its
// display aspect.
struct DemuxedVideo {
    int width = 0, height = 0;
    AVRational display{0, 1};
};

DemuxedVideo Demuxed(const QString& ifo)
{
    DemuxedVideo v;
    AvFormatContextPtr ctx;
    QString error;
    auto stream =
        std::make_unique<TFileClusterReadOnlyStream>(TFileCluster::CreateForIfo(ifo, false));
    EXPECT_EQ(OpenAvInput(std::move(stream), ifo, IfoDemuxFormat(), ctx, &error), 0)
        << error.toStdString();
    if (!ctx || ctx->nb_streams == 0)
        return v;
    const AVCodecParameters* par = ctx->streams[0]->codecpar;
    v.width = par->width;
    v.height = par->height;
    av_reduce(&v.display.num, &v.display.den, int64_t(par->sample_aspect_ratio.num) * v.width,
              int64_t(par->sample_aspect_ratio.den) * v.height, 1000);
    return v;
}

std::pair<int, int> StreamSize(const QString& vob)
{
    const ToolResult r = RunTool(QStringLiteral("ffprobe"),
                                 {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream=width,height", "-of", "csv=p=0", vob});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    const QList<QByteArray> f = r.out.trimmed().split(',');
    return {f.value(0).toInt(), f.value(1).toInt()};
}

class PictureSizes : public ::testing::TestWithParam<bool> {};

TEST_P(PictureSizes, IfoDeclaresTheStreamsSizeAsDvdauthorDoes)
{
    const bool pal = GetParam();
    const std::vector<Size> sizes = Sizes(pal);
    // Each source keeps its width: the output size follows the source.
    QStringList args = {"--no-menu", "--resolution", "auto"};
    for (const Size& s : sizes)
        args << Source(pal, s);
    QTemporaryDir dir;
    const DiscRun run = ConvertDisc(args, dir.path() + QStringLiteral("/disc"));
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    const QString ours = run.folder + QStringLiteral("/VIDEO_TS");
    const QString theirs = PictureSizesDisc(pal);
    ASSERT_FALSE(theirs.isEmpty());

    const std::vector<LsdvdTitle> oursListed = RunLsdvd(run.folder);
    const std::vector<LsdvdTitle> theirsListed = RunLsdvd(theirs);
    ASSERT_EQ(oursListed.size(), sizes.size());
    ASSERT_EQ(theirsListed.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        const Size& want = sizes[i];
        const int set = int(i) + 1;
        SCOPED_TRACE(QStringLiteral("%1x%2 %3").arg(want.width).arg(want.height).arg(pal ? "PAL" : "NTSC").toStdString());

        // The stream really has the size.
        EXPECT_EQ(StreamSize(VtsFile(ours, set, 1)), std::make_pair(want.width, want.height));

        // Our reader, on our disc and on dvdauthor's.
        for (const QString& videoTs : {ours, theirs}) {
            TIfo ifo;
            ifo.LoadFromFile(VtsFile(videoTs, set, 0));
            TIFOVideoAttributes& a = ifo.TitleAttributes();
            EXPECT_EQ(a.GetResolutionCode(), want.code) << videoTs.toStdString();
            EXPECT_EQ(a.GetWidth(), want.width) << videoTs.toStdString();
            EXPECT_EQ(a.GetHeight(), want.height) << videoTs.toStdString();
            EXPECT_EQ(a.GetTvSystem(), pal ? 1 : 0);
        }

        // The IFO demuxer takes the size and the 4:3 shape from the attributes.
        const DemuxedVideo v = Demuxed(VtsFile(ours, set, 0));
        EXPECT_EQ(std::make_pair(v.width, v.height), std::make_pair(want.width, want.height));
        EXPECT_EQ(std::make_pair(v.display.num, v.display.den), std::make_pair(4, 3));

        // libdvdread reads both discs alike.
        EXPECT_EQ(oursListed[i].vts, set);
        EXPECT_EQ(std::make_pair(oursListed[i].width, oursListed[i].height),
                  std::make_pair(theirsListed[i].width, theirsListed[i].height));
    }
}

INSTANTIATE_TEST_SUITE_P(Disc, PictureSizes, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Pal" : "Ntsc"); });

}  // namespace
}  // namespace kf::test
