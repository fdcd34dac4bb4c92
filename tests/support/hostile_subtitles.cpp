#include "support/hostile_subtitles.h"

#include <gtest/gtest.h>

#include <QFile>

#include "support/srt_time_text.h"

namespace kf::test {

namespace {

void AppendSrtEvent(QByteArray& out, int number, int64_t startMs, int64_t endMs,
                    const QByteArray& text)
{
    out += QByteArray::number(number) + '\n' + SrtTimeText(startMs) + " --> " + SrtTimeText(endMs) +
           '\n' + text + "\n\n";
}

QByteArray SsaScript(const QByteArray& colour, const QByteArray& dialogueText)
{
    return "[Script Info]\n"
           "ScriptType: v4.00+\n"
           "PlayResX: 720\n"
           "PlayResY: 576\n"
           "\n"
           "[V4+ Styles]\n"
           "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
           "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
           "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
           "Style: Default,DejaVu Sans,28," +
           colour + "," + colour + "," + colour + "," + colour +
           ",0,0,0,0,100,100,0,0,1,2,0,2,20,20,20,0\n"
           "\n"
           "[Events]\n"
           "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
           "Dialogue: 0,0:00:00.50,0:00:02.50,Default,,0,0,0,," +
           dialogueText + "\n";
}

}  // namespace

QByteArray DeepLinesSsa(int lines)
{
    return SsaScript("&H00FFFFFF", QByteArray("a\\N").repeated(lines));
}

QByteArray TallEventSrt(int lines)
{
    QByteArray text;
    text.reserve(qsizetype(lines) * 2);
    for (int i = 0; i < lines; ++i) {
        if (i)
            text += '\n';
        text += char('a' + i % 26);
    }
    QByteArray out;
    AppendSrtEvent(out, 1, 500, 2500, text);
    return out;
}

QByteArray OverlappingSrt(int events, int spanMs)
{
    // Two lines of words, different for every event so nothing can be shared.
    QByteArray out;
    out.reserve(qsizetype(events) * 260);
    const QByteArray words = "the quick brown fox jumps over the lazy dog while ";
    for (int i = 0; i < events; ++i) {
        const int64_t start = int64_t(i) * spanMs / std::max(events, 1);
        const QByteArray n = QByteArray::number(i);
        const QByteArray text = words + n + ' ' + words + '\n' + n + ' ' + words + words;
        AppendSrtEvent(out, i + 1, start, start + 2000, text);
    }
    return out;
}

QByteArray HeavyEventsSrt(int events, int eventMs)
{
    // Many short words on many lines: every event fills the picture.
    QByteArray line;
    for (int w = 0; w < 40; ++w)
        line += "mw ";
    QByteArray text;
    for (int l = 0; l < 200; ++l) {
        if (l)
            text += '\n';
        text += line;
    }
    QByteArray out;
    for (int i = 0; i < events; ++i) {
        const int64_t start = 200 + int64_t(i) * eventMs;
        AppendSrtEvent(out, i + 1, start, start + eventMs, text);
    }
    return out;
}

QByteArray ColourSsa(const QString& colour)
{
    return SsaScript(colour.toLatin1(), "colour");
}

QString WriteFixture(const QString& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return {};
    }
    return path;
}

}  // namespace kf::test
