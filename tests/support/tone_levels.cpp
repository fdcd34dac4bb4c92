#include "support/tone_levels.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/fixtures.h"

namespace kf::test {

namespace {

// The speakers of a layout ffmpeg names ("5.1(side)" -> FL FR FC LFE SL SR),
// read from its own list; empty when it does not name them.
QStringList SpeakersOf(const QString& layout)
{
    const ToolResult r = RunTool(QStringLiteral("ffmpeg"), {"-hide_banner", "-layouts"});
    const QString all = QString::fromUtf8(r.out + r.err);
    bool standard = false;
    for (const QString& line : all.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Standard channel layouts")))
            standard = true;
        const QStringList f = line.simplified().split(QLatin1Char(' '));
        if (standard && f.size() == 2 && f[0] == layout)
            return f[1].split(QLatin1Char('+'));
    }
    return {};
}

double Goertzel(const std::vector<float>& pcm, int channels, int channel, double hertz, double rate)
{
    const size_t n = pcm.size() / size_t(channels);
    if (n < 2)
        return -1000;
    const double w = 2 * M_PI * hertz / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0, windowSum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
        windowSum += hann;
        const double s = hann * pcm[i * size_t(channels) + size_t(channel)] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    const double amplitude = 2 * std::sqrt(std::max(power, 0.0)) / windowSum;
    return amplitude > 0 ? 20 * std::log10(amplitude) : -1000;
}

}  // namespace

double ToneLevels::Loudest(size_t tone, bool withLfe) const
{
    double loudest = -1000;
    for (size_t c = 0; c < db.size(); ++c)
        if ((withLfe || int(c) != lfe) && tone < db[c].size())
            loudest = std::max(loudest, db[c][tone]);
    return loudest;
}

ToneLevels MeasureTones(const QString& input, int stream, const std::vector<double>& hertz,
                        double from, double seconds)
{
    ToneLevels levels;
    const ToolResult probe = RunTool(
        QStringLiteral("ffprobe"),
        {"-v", "error", "-select_streams", QStringLiteral("a:%1").arg(stream), "-show_entries",
         "stream=channels,channel_layout,sample_rate", "-of", "default=nw=1", input});
    int channels = 0;
    double rate = 0;
    QString layout;
    for (const QByteArray& line : probe.out.split('\n')) {
        const QString l = QString::fromUtf8(line).trimmed();
        if (l.startsWith(QLatin1String("channels=")))
            channels = l.mid(9).toInt();
        else if (l.startsWith(QLatin1String("sample_rate=")))
            rate = l.mid(12).toDouble();
        else if (l.startsWith(QLatin1String("channel_layout=")))
            layout = l.mid(15);
    }
    if (channels <= 0 || rate <= 0)
        return levels;
    levels.lfe = int(SpeakersOf(layout).indexOf(QStringLiteral("LFE")));
    const ToolResult r = RunTool(
        QStringLiteral("ffmpeg"),
        {"-nostdin", "-v", "error", "-i", input, "-map", QStringLiteral("0:a:%1").arg(stream),
         "-ss", QString::number(from), "-t", QString::number(seconds), "-c:a", "pcm_f32le", "-f",
         "f32le", "-"});
    std::vector<float> pcm(size_t(r.out.size()) / sizeof(float));
    if (pcm.empty())
        return levels;
    std::memcpy(pcm.data(), r.out.constData(), pcm.size() * sizeof(float));
    levels.db.assign(size_t(channels), std::vector<double>(hertz.size(), -1000));
    for (int c = 0; c < channels; ++c)
        for (size_t t = 0; t < hertz.size(); ++t)
            levels.db[size_t(c)][t] = Goertzel(pcm, channels, c, hertz[t], rate);
    return levels;
}

}  // namespace kf::test
