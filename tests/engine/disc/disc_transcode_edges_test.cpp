// The transcoding loop's edge paths on a real source whose first audio
// stream is SMV, which FFmpeg 5.1 demuxes but cannot decode: a decoder of
// ours reads it (the samples are plain 16-bit PCM under the SMV label), and
// the registry takes it away again or plants a broken packet in it.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "convert_session.h"
#include "disc_support.h"
#include "foundation/U_FFMPEG_DLL_Loader.h"
#include "foundation/ffmpeg_binding.h"
#include "input/input_plugins.h"
#include "support/fixtures.h"
#include "support/kept_ffmpeg_registry.h"

namespace kf::test {
namespace {

// Video, 16-bit PCM relabelled SMV (the sample entry's four bytes), AAC.
QString SmvSource()
{
    const QString mov = FfmpegFixture(
        QStringLiteral("disc_pcm_aac.mov"),
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=2", "-f", "lavfi", "-i",
         "sine=frequency=880:sample_rate=48000:duration=2", "-map", "0:v", "-map", "1:a", "-map",
         "2:a", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a:0",
         "pcm_s16le", "-c:a:1", "aac"});
    if (mov.isEmpty())
        return {};
    const QString path = mov.chopped(4) + QStringLiteral("-smv.mov");
    if (QFile::exists(path))
        return path;
    QFile in(mov);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = in.readAll();
    // The sample description's format sits 16 bytes after its box name.
    qsizetype at = bytes.indexOf("sowt");
    while (at >= 0 && (at < 16 || bytes.mid(at - 16, 4) != "stsd"))
        at = bytes.indexOf("sowt", at + 1);
    if (at < 0) {
        ADD_FAILURE() << "no PCM sample description in " << mov.toStdString();
        return {};
    }
    bytes.replace(at, 4, "ssmv");
    QFile out(path + QStringLiteral(".tmp"));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return {};
    out.close();
    QFile::rename(out.fileName(), path);
    return path;
}

// Our SMV decoder: copies the PCM through, and throws on the packet that
// starts with the poisoned bytes, each time it is offered.
std::atomic<int> g_decodes{0};
std::atomic<int> g_poisonAt{-1};  // the call whose packet becomes the poisoned one
std::mutex g_poisonLock;
QByteArray g_poison;  // under g_poisonLock

int SmvInit(AVCodecContext* ctx)
{
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    return 0;
}

int SmvDecode(AVCodecContext*, void* out, int* outSize, const uint8_t* buf, int size)
{
    if (!buf || size <= 0) {
        *outSize = 0;
        return 0;
    }
    const int call = g_decodes++;
    const QByteArray head(reinterpret_cast<const char*>(buf), std::min(size, 32));
    {
        std::lock_guard lock(g_poisonLock);
        if (call == g_poisonAt.load())
            g_poison = head;
        if (!g_poison.isEmpty() && head == g_poison)
            throw std::runtime_error("planted decoder fault");
    }
    const int n = std::min(size & ~1, *outSize);
    std::memcpy(out, buf, size_t(n));
    *outSize = n;
    return size;
}

const TOwnCodec& SmvRecord()
{
    static const TOwnCodec record = {"smv as pcm", "SMV read as PCM", AVMEDIA_TYPE_AUDIO,
                                     FromAVCodecID(AV_CODEC_ID_SMV), 0, SmvInit, SmvDecode,
                                     nullptr, 0};
    return record;
}

// The registry as start-up leaves it, with our SMV decoder or without.
void RegisterPlugins(bool withSmv)
{
    ShutdownFFmpegRegistry();
    if (withSmv)
        RegisterCodec(&SmvRecord(), true);
    RegisterInputPlugins();
}

class TranscodeEdges : public ::testing::Test {
protected:
    KeptFFmpegRegistry kept;
    void SetUp() override
    {
        g_decodes = 0;
        g_poisonAt = -1;
        std::lock_guard lock(g_poisonLock);
        g_poison.clear();
    }

    // Converts the source; before: as ConvertDisc's, after the analysis.
    DiscRun Convert(const QString& folder, const std::function<void()>& before = {})
    {
        const QString source = SmvSource();
        EXPECT_FALSE(source.isEmpty());
        return ConvertDisc({"--no-menu", source}, folder, [this, before](ConvertSession& s) {
            s.OnLogLine = [this](const ConvertSession::LogLine& l) {
                std::lock_guard lock(m_lock);
                m_lines << l.text;
            };
            if (before)
                before();
        });
    }
    QStringList Lines()
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;
    QStringList m_lines;  // the job's log, from the worker thread
};

ExpectedTitle TwoSeconds(QStringList audio)
{
    ExpectedTitle t;
    t.seconds = 2.0;
    t.audioFormats = std::move(audio);
    return t;
}

// A stream whose decoder is gone by the time the title is transcoded is
// dropped with its warning; the title is made of the rest.
TEST_F(TranscodeEdges, AudioWithoutDecoderIsDroppedAndTheTitleMadeWithoutIt)
{
    RegisterPlugins(true);
    QTemporaryDir dir;
    const DiscRun run = Convert(dir.path() + QStringLiteral("/disc"), [] {
        RegisterPlugins(false);
        g_decodes = 0;  // the analysis decoded some
    });
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    const QString dropped = QStringLiteral(
                                "Unsupported decoder (id=%1) for input stream #2, discarding stream")
                                .arg(int(FromAVCodecID(AV_CODEC_ID_SMV)));
    EXPECT_TRUE(Lines().contains(dropped)) << Lines().join('\n').toStdString();
    EXPECT_EQ(g_decodes.load(), 0);
    ExpectDiscPlays(run.folder, {TwoSeconds({"ac3"})});
}

// A packet that makes a decoder throw is skipped with the exception's
// message; the packets after it are decoded and the title is complete.
TEST_F(TranscodeEdges, PacketThatThrowsIsSkippedAndTheLoopGoesOn)
{
    RegisterPlugins(true);
    QTemporaryDir dir;
    const DiscRun run = Convert(dir.path() + QStringLiteral("/disc"), [] {
        g_decodes = 0;  // the analysis decoded some already
        g_poisonAt = 5;
    });
    ASSERT_TRUE(run.prepared) << run.prepareError.toStdString();
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    const QStringList faults =
        Lines().filter(QRegularExpression(QStringLiteral(
            "^Exception \\[planted decoder fault\\] while reading packet #\\d+ - Skipped$")));
    EXPECT_EQ(faults.size(), 1) << Lines().join('\n').toStdString();
    EXPECT_GT(g_decodes.load(), 20) << "decoding went on after the fault";
    ExpectDiscPlays(run.folder, {TwoSeconds({"ac3", "ac3"})});
}

}  // namespace
}  // namespace kf::test
