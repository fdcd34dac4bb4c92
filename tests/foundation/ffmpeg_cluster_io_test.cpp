/*
 * Checks that a program stream cut into three files reads through FFmpeg like the uncut file.
 * ffprobe's facts about the whole file are the reference: codec and packet count per stream, and
 * the duration. The pieces are opened through a file cluster, a read-only stream over it and
 * OpenAvInput. Ownership moves along that chain, so the direct seek checks have to come before the
 * stream is handed over.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/U_FileCluster.h"
#include "foundation/ffmpeg_io.h"
#include "support/fixtures.h"
#include "support/kept_ffmpeg_registry.h"

namespace kf {
namespace {

// Both maps are keyed by stream index; the duration is in seconds.
struct ProbeFacts {
    QMap<int, QString> codecs;
    QMap<int, int> packets;
    double duration = 0;
};

// Parses compact output, where a stream line looks like index=0|codec_name=ac3|nb_read_packets=90
// and the format line has a duration but no index. If ffprobe fails, the maps stay empty and the
// caller's check on codecs stops the test.
ProbeFacts FfprobeFacts(const QString& path) {
    ProbeFacts f;
    const test::ToolResult r = test::RunTool(
        "ffprobe", {"-v", "error", "-count_packets", "-show_entries",
                    "stream=index,codec_name,nb_read_packets:format=duration", "-of", "compact=p=0:nk=0",
                    path});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    for (const QByteArray& line : r.out.split('\n')) {
        QMap<QString, QString> kv;
        for (const QByteArray& field : line.split('|')) {
            const int eq = field.indexOf('=');
            // Requiring a name before the equals sign skips empty fields and the blank last line.
            if (eq > 0) kv[QString::fromUtf8(field.left(eq))] = QString::fromUtf8(field.mid(eq + 1));
        }
        if (kv.contains("index")) {
            const int i = kv["index"].toInt();
            f.codecs[i] = kv["codec_name"];
            f.packets[i] = kv["nb_read_packets"].toInt();
        } else if (kv.contains("duration")) {
            f.duration = kv["duration"].toDouble();
        }
    }
    return f;
}

TEST(ClusterIo, SplitProgramStreamReadsLikeTheWholeFile) {
    const QString whole = test::FfmpegFixture(
        QStringLiteral("h3_ps.mpg"),
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=3", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=3", "-c:v", "mpeg2video", "-b:v", "300k", "-c:a", "ac3",
         "-b:a", "96k", "-f", "vob"});
    ASSERT_FALSE(whole.isEmpty());

    // clip.mpg, clip.mpg.001, clip.mpg.002: a split set as users make them.
    const QString dir = test::FixtureDir() + QStringLiteral("/h3_split_") +
                        QString::number(QCoreApplication::applicationPid());
    // Pieces left by an earlier run under the same process id could otherwise join the set.
    QDir(dir).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString first = dir + QStringLiteral("/clip.mpg");
    // Cuts by byte count into .000, .001 and .002, without regard to packet borders, so packets
    // may span two files.
    const test::ToolResult s = test::RunTool(
        "split", {"-n", "3", "-d", "-a", "3", whole, first + QStringLiteral(".")});
    ASSERT_TRUE(s.ok()) << s.err.toStdString();
    ASSERT_TRUE(QFile::rename(first + QStringLiteral(".000"), first));
    ASSERT_TRUE(QFileInfo::exists(first + QStringLiteral(".002")));

    const ProbeFacts want = FfprobeFacts(whole);
    ASSERT_FALSE(want.codecs.isEmpty());

    auto cluster = std::make_unique<TFileCluster>();
    // Only the first name is given; the count of 3 proves that the other pieces were found.
    cluster->LoadFromFileName(first);
    ASSERT_EQ(cluster->Count(), 3);
    auto stream = std::make_unique<TFileClusterReadOnlyStream>(std::move(cluster));
    const int64_t size = QFileInfo(whole).size();
    {
        TAvStreamIO io(*stream);
        stream->SetPosition(1000);
        // A size request must give the total of all pieces and leave the position alone.
        EXPECT_EQ(AvStreamSeek(&io, 0, AVSEEK_SIZE), size);
        EXPECT_EQ(stream->Position(), 1000);
        EXPECT_EQ(AvStreamSeek(&io, -10, SEEK_END), size - 10);
        EXPECT_EQ(AvStreamSeek(&io, 0, SEEK_SET), 0);
    }

    test::KeptFFmpegRegistry kept;
    ShutdownFFmpegRegistry();
    AvFormatContextPtr ctx;
    QString error;
    ASSERT_EQ(OpenAvInput(std::move(stream), first, nullptr, ctx, &error), 0) << error.toStdString();
    ASSERT_GE(avformat_find_stream_info(ctx.get(), nullptr), 0);
    ASSERT_EQ(static_cast<int>(ctx->nb_streams), want.codecs.size());
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        EXPECT_EQ(QString::fromLatin1(avcodec_get_name(ctx->streams[i]->codecpar->codec_id)),
                  want.codecs.value(static_cast<int>(i)));
    // FFmpeg counts in microseconds and ffprobe prints six decimals, hence the small tolerance.
    EXPECT_NEAR(static_cast<double>(ctx->duration) / AV_TIME_BASE, want.duration, 1e-5);

    // Counted from the start, as ffprobe does.
    ASSERT_GE(av_seek_frame(ctx.get(), -1, 0, AVSEEK_FLAG_BYTE), 0);
    avformat_flush(ctx.get());
    QMap<int, int> counted;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx.get(), pkt) >= 0) {
        ++counted[pkt->stream_index];
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    EXPECT_EQ(counted, want.packets);
    // Closes the input before its files are deleted.
    ctx.reset();
    QDir(dir).removeRecursively();
}

}  // namespace
}  // namespace kf
