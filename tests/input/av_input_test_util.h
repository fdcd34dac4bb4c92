// Helpers shared by the input-file and picture-chain tests: fixtures made by
// the ffmpeg command-line tool, ffprobe read as JSON, and a log catcher.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/log.h"
#include "platform/main_thread_dispatcher.h"
#include "support/fixtures.h"

namespace kf::avtest {

using namespace kf::test;

inline QStringList Lavfi(const QString& graph)
{
    return {"-f", "lavfi", "-i", graph};
}

inline QStringList VideoSource(const QString& size = QStringLiteral("320x240"),
                               const QString& rate = QStringLiteral("25"), double seconds = 2)
{
    return Lavfi(
        QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3").arg(size, rate).arg(seconds));
}

inline QStringList ToneSource(int rate = 48000, double seconds = 2)
{
    return Lavfi(
        QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2").arg(rate).arg(seconds));
}

// ffprobe's answer as JSON (empty object on failure, with the test failed).
inline QJsonObject Probe(const QString& path, const QStringList& what)
{
    QStringList args{"-v", "error", "-of", "json"};
    args << what << path;
    const ToolResult r = RunTool(QStringLiteral("ffprobe"), args);
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

// Writes bytes to a file in the fixture folder (replacing it). Written under
// a temporary name and renamed, so a test running in parallel never reads
// half a file.
inline QString WriteFixtureBytes(const QString& name, const QByteArray& bytes)
{
    const QString path = FixtureDir() + QLatin1Char('/') + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString tmp = path + QStringLiteral(".tmp-") + QUuid::createUuid().toString(QUuid::Id128);
    QFile f(tmp);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    EXPECT_EQ(f.write(bytes), bytes.size());
    f.close();
    EXPECT_EQ(::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()), 0);
    return path;
}

inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Collects what reaches the program's log while it lives. Its own inline
// namespace keeps it apart from the other test helper of this name in the
// same executable (one definition per name and program).
inline namespace program_log {
class LogCatcher {
public:
    struct Line {
        TSeverity severity;
        QString text;
    };
    LogCatcher() : m_log(std::make_unique<TLog>(std::make_shared<ManualDispatcher>()))
    {
        m_log->SetAutosave(false);
        m_log->OnLogEntryAdded = [this](TSender, TSeverity severity, const QString& text) {
            lines.push_back({severity, text});
        };
        lines.clear();
    }
    bool Has(const QString& text, TSeverity severity) const
    {
        for (const Line& l : lines)
            if (l.text == text && l.severity == severity)
                return true;
        return false;
    }
    QStringList Texts() const
    {
        QStringList out;
        for (const Line& l : lines)
            out << l.text;
        return out;
    }
    std::vector<Line> lines;

private:
    std::unique_ptr<TLog> m_log;
};
}  // namespace program_log

}  // namespace kf::avtest
