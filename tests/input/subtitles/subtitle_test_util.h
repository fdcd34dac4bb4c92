// Small helpers shared by the subtitle reader tests.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

#include "input/subtitles/subtitle_file.h"
#include "model/titlesets.h"
#include "support/fixtures.h"
#include "text/srt_tags.h"

namespace kf::test {

// Start-up registers the text tags; tests that render do it here.
inline void EnsureSubtitleTags()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!GSrtTagFactory) {
            RegisterSrtTags();
            RegisterSsaTag();
        }
    });
}

inline QString SubtitleData(const QString& name)
{
    return DataDir() + QStringLiteral("/subtitles/") + name;
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One subtitle stream mapped to a DVD sub-picture stream, so readers collect its events.
inline std::unique_ptr<Tinput_streams> MappedStreams(int count = 1)
{
    auto list = std::make_unique<Tinput_streams>(nullptr);
    for (int i = 0; i < count; ++i) {
        auto* s = static_cast<Tinput_stream*>(list->Add());
        s->stream_index = i;
        s->st_stream_type = 3;
        s->dest_stream_index = uint8_t(0x20 + i);
    }
    return list;
}

// Events of a list as (start, duration, text) for comparisons.
struct EventRow {
    int64_t start = 0;
    int64_t duration = 0;
    QString text;
    bool operator==(const EventRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const EventRow& r)
{
    return os << r.start << "+" << r.duration << " \"" << r.text.toStdString() << "\"";
}

inline std::vector<EventRow> EventRows(const TSubtitleFrameList& list, bool decode = true)
{
    std::vector<EventRow> rows;
    for (int i = 0; i < list.Count(); ++i) {
        auto* f = dynamic_cast<TTextSubtitleFrame*>(list.Item(i));
        if (!f)
            continue;
        if (decode)
            f->DecodeText(f->GetStyle());
        rows.push_back({f->Start, f->Duration, f->Lines.join(QLatin1Char('\n'))});
    }
    return rows;
}

}  // namespace kf::test
