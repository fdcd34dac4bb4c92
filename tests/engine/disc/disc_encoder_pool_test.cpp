// The video of a title coded by a pool of encoders, each coding runs of
// whole groups: the stream has to read as one encoder's would, join after
// join (time codes, temporal references, field flags, the pictures a
// decoder shows), every run has to start a closed group after a sequence
// header, and the pictures have to be as good as one encoder's.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <ostream>

#include "convert_session.h"
#include "disc_support.h"
#include "engine/U_av_convert_50.h"
#include "support/fixtures.h"

namespace kf::test {
namespace {

// The title of a disc converted from source with that many encoders in
// runs of runGroups groups (0: the driver's default).
DiscRun ConvertWith(const QStringList& args, const QString& folder, int encoders, int runGroups)
{
    return ConvertDisc(args + QStringList{"--encoders", QString::number(encoders)}, folder,
                       [runGroups](ConvertSession& session) {
                           session.Driver().VideoRunGroups = runGroups;
                       });
}

// What a picture shows, by its place in display order.
struct Shown {
    int temporalReference = -1;
    bool topFieldFirst = false;
    bool repeatFirstField = false;
    bool progressiveFrame = false;
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os)
{
    *os << "tr " << s.temporalReference << (s.topFieldFirst ? " tff" : "")
        << (s.repeatFirstField ? " rff" : "") << (s.progressiveFrame ? " progressive" : "");
}

// The pictures of a stream in display order: a group shows its pictures
// after those of the groups before it, each at its temporal reference.
std::vector<Shown> DisplayOrder(const EsStream& es)
{
    std::vector<Shown> shown(es.pictures.size());
    for (size_t g = 0; g < es.gops.size(); ++g) {
        const size_t first = size_t(es.gops[g].picture);
        const size_t end = g + 1 < es.gops.size() ? size_t(es.gops[g + 1].picture)
                                                  : es.pictures.size();
        for (size_t n = first; n < end; ++n) {
            const EsPicture& p = es.pictures[n];
            const size_t at = first + size_t(p.temporalReference);
            if (at >= end) {
                ADD_FAILURE() << "picture " << n << " shown outside its group";
                continue;
            }
            shown[at] = {p.temporalReference, p.topFieldFirst, p.repeatFirstField,
                         p.progressiveFrame};
        }
    }
    return shown;
}

struct JoinCase {
    const char* name;
    QString (*source)();
    QStringList args;
};

void PrintTo(const JoinCase& c, std::ostream* os)
{
    *os << c.name;
}

class PoolJoins : public ::testing::TestWithParam<JoinCase> {};

TEST_P(PoolJoins, ReadAsOneEncodersStream)
{
    const JoinCase& c = GetParam();
    QTemporaryDir dir;
    const QStringList args = QStringList{"--no-menu"} + c.args + QStringList{c.source()};
    const DiscRun one = ConvertWith(args, dir.path() + QStringLiteral("/one"), 1, 0);
    ASSERT_TRUE(one.ok) << one.errors.join('\n').toStdString();
    // Runs of one group: every group after the first starts a run.
    const DiscRun pool = ConvertWith(args, dir.path() + QStringLiteral("/pool"), 3, 1);
    ASSERT_TRUE(pool.ok) << pool.errors.join('\n').toStdString();

    const QByteArray poolBytes = VideoElementaryStream(TitleVobs(pool.folder, 1));
    const EsStream a = ParseMpeg2Video(VideoElementaryStream(TitleVobs(one.folder, 1)));
    const EsStream b = ParseMpeg2Video(poolBytes);
    ASSERT_TRUE(a.ok()) << a.error.toStdString();
    ASSERT_TRUE(b.ok()) << b.error.toStdString();
    ASSERT_EQ(b.pictures.size(), a.pictures.size());
    ASSERT_EQ(b.gops.size(), a.gops.size());
    ASSERT_GE(b.gops.size(), 4u);
    EXPECT_EQ(b.frameRateCode, a.frameRateCode);
    EXPECT_EQ(b.progressiveSequence, a.progressiveSequence);

    for (size_t g = 0; g < b.gops.size(); ++g) {
        SCOPED_TRACE(testing::Message() << "group " << g);
        const EsGop& x = a.gops[g];
        const EsGop& y = b.gops[g];
        EXPECT_EQ(y.picture, x.picture);
        EXPECT_EQ(std::tie(y.hours, y.minutes, y.seconds, y.pictures, y.dropFrame),
                  std::tie(x.hours, x.minutes, x.seconds, x.pictures, x.dropFrame));
        // A run starts with a sequence header, a closed group and an I picture.
        const EsPicture& p = b.pictures[size_t(y.picture)];
        EXPECT_EQ(poolBytes.mid(qsizetype(p.offset), 4), QByteArray("\x00\x00\x01\xB3", 4));
        EXPECT_TRUE(y.closed);
        EXPECT_FALSE(y.brokenLink);
        EXPECT_EQ(p.type, 1);
    }
    const std::vector<Shown> shownA = DisplayOrder(a), shownB = DisplayOrder(b);
    for (size_t n = 0; n < shownA.size(); ++n)
        EXPECT_EQ(shownB[n], shownA[n]) << "display picture " << n;

    // What a decoder shows: as many pictures, with the same fields.
    const std::vector<ProbedFrame> fa = ProbeVideoFrames(TitleVobs(one.folder, 1));
    const std::vector<ProbedFrame> fb = ProbeVideoFrames(TitleVobs(pool.folder, 1));
    ASSERT_EQ(fb.size(), fa.size());
    for (size_t n = 0; n < fa.size(); ++n) {
        EXPECT_EQ(fb[n].interlaced, fa[n].interlaced) << n;
        EXPECT_EQ(fb[n].topFirst, fa[n].topFirst) << n;
        EXPECT_EQ(fb[n].repeat, fa[n].repeat) << n;
        // Times the decoder read or guessed (a picture without a time stamp
        // of its own in its pack gets one from those before it): within a
        // millisecond where both have one.
        if (fa[n].time > 0 && fb[n].time > 0) {
            EXPECT_NEAR(fb[n].time, fa[n].time, 1e-3) << n;
        }
    }
}

const JoinCase kJoinCases[] = {
    {"Pal", Hd25, {}},
    // Kept interlaced: field pictures across the joins.
    {"NtscInterlaced", NtscInterlacedTs, {"--deinterlace", "off"}},
    {"FilmPulledDown", Film1080, {}},
};

INSTANTIATE_TEST_SUITE_P(Disc, PoolJoins, ::testing::ValuesIn(kJoinCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Mean PSNR (dB) of the title's pictures against the source, by ffmpeg.
double TitlePsnr(const QStringList& vobs, const QString& source)
{
    const ToolResult r = RunTool(
        QStringLiteral("ffmpeg"),
        {"-nostdin", "-v", "info", "-i", QStringLiteral("concat:") + vobs.join(QLatin1Char('|')),
         "-i", source, "-lavfi",
         "[0:v]settb=1/90000,setpts=PTS-STARTPTS[a];[1:v]settb=1/90000,setpts=PTS-STARTPTS[b];"
         "[a][b]psnr",
         "-f", "null", "-"});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("PSNR .* average:([0-9.]+)")).match(QString::fromUtf8(r.err));
    EXPECT_TRUE(r.ok() && m.hasMatch()) << r.err.toStdString();
    return m.hasMatch() ? m.captured(1).toDouble() : 0;
}

// Eight encoders in their usual runs against one, on the same budget: a
// source with grain, so that the rate is spent where it shows, and of the
// DVD's own frame size and shape, so that nothing is scaled.
TEST(PoolQuality, PicturesAsGoodAsOneEncodersOnTheSameBudget)
{
    const QString source = FfmpegFixture(
        QStringLiteral("disc_pool_grain.mp4"),
        {"-f", "lavfi", "-i",
         "testsrc2=size=720x576:rate=25:duration=6,noise=alls=12:allf=t,setsar=16/15", "-f",
         "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "libx264",
         "-preset", "ultrafast", "-crf", "24", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    const QStringList args{"--no-menu", source};
    const DiscRun one = ConvertWith(args, dir.path() + QStringLiteral("/one"), 1, 0);
    const DiscRun pool = ConvertWith(args, dir.path() + QStringLiteral("/pool"), 8, 0);
    ASSERT_TRUE(one.ok && pool.ok) << one.errors.join('\n').toStdString()
                                   << pool.errors.join('\n').toStdString();
    const double a = TitlePsnr(TitleVobs(one.folder, 1), source);
    const double b = TitlePsnr(TitleVobs(pool.folder, 1), source);
    RecordProperty("psnr", QStringLiteral("one %1 dB, eight %2 dB").arg(a).arg(b).toStdString());
    EXPECT_GT(a, 20.0);
    EXPECT_GE(b, a - 0.3) << "one encoder " << a << " dB, eight " << b << " dB";
    // And the same budget spent.
    const double bytesA = double(DiscBytes(one.folder)), bytesB = double(DiscBytes(pool.folder));
    EXPECT_NEAR(bytesB / bytesA, 1.0, 0.03) << bytesA << " and " << bytesB;
}

}  // namespace
}  // namespace kf::test
