// The decoder buffer under stress: sources of temporal noise, so that every
// picture the encoder makes is as large as the rate allows, converted into
// discs whose video has to keep the DVD buffer from running dry; also by a
// pool of encoders in runs of one group, so that every group is a join
// (one of them where a still picture cuts to noise).
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <ostream>
#include <vector>

#include "convert_session.h"
#include "disc_support.h"
#include "engine/U_av_convert_50.h"
#include "support/fixtures.h"

namespace kf::test {
namespace {

struct NoiseCase {
    const char* name;
    const char* source;  // lavfi picture source with its noise
    QStringList convert;  // further kf_convert arguments
    double seconds;
    bool pal;
    int encoders = 1;  // coding the video in runs of one group
    // Pictures of film and of video by turns (the source at 29.97 a second,
    // retimed by mkvmerge), as hybrid anime is stored; empty: as it comes.
    std::vector<int> stretches = {};
};

QString NoiseSource(const NoiseCase& c)
{
    if (!c.stretches.empty()) {
        const QString coded = FfmpegFixture(
            QStringLiteral("disc_noise_%1.mkv").arg(c.name),
            {"-f", "lavfi", "-i", QString::fromLatin1(c.source), "-f", "lavfi", "-i",
             QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(c.seconds),
             "-c:v", "mpeg2video", "-q:v", "16", "-c:a", "mp2"});
        std::vector<double> times;
        double at = 0;
        for (size_t k = 0; k < c.stretches.size(); ++k)
            for (int n = 0; n < c.stretches[k]; ++n, at += k % 2 ? 1001.0 / 30000 : 1001.0 / 24000)
                times.push_back(at);
        return RetimedByMkvmerge(coded, times,
                                 QStringLiteral("disc_noise_%1_retimed.mkv").arg(c.name));
    }
    return FfmpegFixture(
        QStringLiteral("disc_noise_%1.ts").arg(c.name),
        {"-f", "lavfi", "-i", QString::fromLatin1(c.source), "-f", "lavfi", "-i",
         QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(c.seconds), "-c:v",
         "mpeg2video", "-q:v", "16", "-c:a", "mp2", "-f", "mpegts"});
}

void PrintTo(const NoiseCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoiseDisc : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(NoiseDisc, KeepsTheDecoderBufferFromRunningDry)
{
    const NoiseCase& c = GetParam();
    const QString source = NoiseSource(c);
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    QString joins;  // the engine's account of the buffer at the joins
    const DiscRun run = ConvertDisc(
        QStringList{"--no-menu", "--encoders", QString::number(c.encoders)} + c.convert +
            QStringList{source},
        dir.path() + QStringLiteral("/disc"), [&joins](ConvertSession& session) {
            session.Driver().VideoRunGroups = 1;
            session.OnLogLine = [&joins](const ConvertSession::LogLine& line) {
                if (line.text.contains(QStringLiteral("joins")))
                    joins += line.text;
            };
        });
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    ExpectedTitle t;
    t.seconds = c.seconds;
    t.pal = c.pal;
    t.audioFormats = {"ac3"};
    ExpectDiscPlays(run.folder, {t});  // the buffer check included

    // Every picture large: the buffer is drawn on hard, not merely kept.
    const VbvResult r = ExpectVbvHolds(TitleVobs(run.folder, 1));
    ASSERT_FALSE(r.before.empty());
    RecordProperty("vbv", r.Summary().toStdString());
    EXPECT_LT(r.lowest, 0.5 * kDvdVbvBufferBits) << r.Summary().toStdString();
    EXPECT_GE(r.lowest, 0) << r.Summary().toStdString();
    // The buffer where each group (with a pool: each run) starts, for the record.
    const EsStream es = ParseMpeg2Video(VideoElementaryStream(TitleVobs(run.folder, 1)));
    QStringList starts;
    for (const EsGop& g : es.gops)
        if (size_t(g.picture) < r.before.size())
            starts << QString::number(int64_t(r.before[size_t(g.picture)]));
    RecordProperty("groups", starts.join(' ').toStdString());
    if (c.encoders > 1) {
        RecordProperty("joins", joins.toStdString());
        // Every run found at least the level its encoder assumed.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("assumed (-?[0-9]+) bits")).match(joins);
        ASSERT_TRUE(m.hasMatch()) << joins.toStdString();
        EXPECT_GE(m.captured(1).toLongLong(), 0) << joins.toStdString();
        EXPECT_FALSE(joins.contains(QStringLiteral("below"))) << joins.toStdString();
    }
    if (!c.pal) {
        // The model timed the pulldown: every other film frame shows three
        // fields, a picture at video rate two.
        int repeated = 0, film = 0;
        for (size_t k = 0; k < c.stretches.size(); k += 2)
            film += c.stretches[k];
        for (const EsPicture& p : es.pictures)
            repeated += p.fields == 3;
        EXPECT_NEAR(repeated, (c.stretches.empty() ? int(es.pictures.size()) : film) / 2, 2);
    }
}

const NoiseCase kCases[] = {
    {"pal", "testsrc2=size=720x576:rate=25:duration=3,noise=alls=60:allf=t", {}, 3.0, true},
    // Film with pulldown: pictures shown for two and three fields.
    {"film_ntsc", "testsrc2=size=720x480:rate=24000/1001:duration=2,noise=alls=60:allf=t",
     {"--ntsc"}, 2.002, false},
    {"pal_by_8", "testsrc2=size=720x576:rate=25:duration=3,noise=alls=60:allf=t", {}, 3.0, true,
     8},
    {"film_ntsc_by_2", "testsrc2=size=720x480:rate=24000/1001:duration=2,noise=alls=60:allf=t",
     {"--ntsc"}, 2.002, false, 2},
    // Film with two seconds at video rate between (two of film each side, so
    // that the source reads as film): each picture at video rate shows
    // for two fields, less than the film frame the encoders code it as.
    {"hybrid_ntsc",
     "testsrc2=size=720x480:rate=30000/1001,noise=alls=60:allf=t,trim=end_frame=156",
     {"--ntsc"},
     6.006,
     false,
     1,
     {48, 60, 48}},
    {"hybrid_ntsc_by_3",
     "testsrc2=size=720x480:rate=30000/1001,noise=alls=60:allf=t,trim=end_frame=156",
     {"--ntsc"},
     6.006,
     false,
     3,
     {48, 60, 48}},
    // A grey still that turns to noise where the fifth group, and run, starts.
    {"still_to_noise",
     "color=c=gray:size=720x576:rate=25:duration=4,noise=alls=60:allf=t:enable='gte(n,52)'", {},
     4.0, true},
    {"still_to_noise_by_3",
     "color=c=gray:size=720x576:rate=25:duration=4,noise=alls=60:allf=t:enable='gte(n,52)'", {},
     4.0, true, 3},
};

INSTANTIATE_TEST_SUITE_P(Vbv, NoiseDisc, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kf::test
