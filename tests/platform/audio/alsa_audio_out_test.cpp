// The ALSA output against ALSA's file plugin over its null device: no sound
// card is needed, and the file shows exactly what the device received.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include "platform/audio/alsa_audio_out.h"

namespace kf {
namespace {

QString FileDevice(const QString& path) { return QStringLiteral("file:'%1',raw").arg(path); }

TEST(AlsaAudioOut, WritesWholeFramesThroughTheFilePlugin)
{
    QTemporaryDir dir;
    const QString raw = dir.path() + QStringLiteral("/out.raw");
    AlsaAudioOut out(FileDevice(raw));
    AudioOutFormat fmt;
    fmt.rate = 48000;
    fmt.channels = 2;
    fmt.bits = 16;
    fmt.map = {AudioChannel::FL, AudioChannel::FR};
    QString error, warning;
    ASSERT_TRUE(out.Open(fmt, 4, 1024, &error, &warning)) << error.toStdString();
    EXPECT_TRUE(out.IsOpen());
    std::vector<int16_t> pcm(3000 * 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(i * 7);
    EXPECT_EQ(out.Write(pcm.data(), 3000, nullptr), 3000);
    out.Drain(nullptr);
    EXPECT_EQ(out.Delay(), 0);
    out.Close();
    EXPECT_FALSE(out.IsOpen());
    QFile f(raw);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(reinterpret_cast<const char*>(pcm.data()), 3000 * 4));
}

TEST(AlsaAudioOut, StopFlagAndDropEndWaits)
{
    QTemporaryDir dir;
    AlsaAudioOut out(FileDevice(dir.path() + QStringLiteral("/out.raw")));
    AudioOutFormat fmt;
    QString error, warning;
    ASSERT_TRUE(out.Open(fmt, 4, 512, &error, &warning)) << error.toStdString();
    std::atomic<bool> stop{true};
    std::vector<int16_t> pcm(1000 * 2, 1);
    EXPECT_EQ(out.Write(pcm.data(), 1000, &stop), 0);  // nothing queued once stopped
    out.Drop();
    stop = false;
    EXPECT_EQ(out.Write(pcm.data(), 1000, &stop), 1000);  // ready again after a drop
    out.Close();
}

TEST(AlsaAudioOut, UnknownDeviceFailsWithAText)
{
    AlsaAudioOut out(QStringLiteral("kf_no_such_device"));
    QString error, warning;
    EXPECT_FALSE(out.Open(AudioOutFormat(), 4, 512, &error, &warning));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(out.IsOpen());
    EXPECT_LT(out.Write("\0\0\0\0", 1, nullptr), 0);
}

}  // namespace
}  // namespace kf
