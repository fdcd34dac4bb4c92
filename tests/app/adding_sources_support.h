// Sources for the adding tests: 1-second 320x240 clips made by ffmpeg once
// per build tree, copied under the names a test needs, and the probe the
// window's batch makes.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

#include "foundation/U_FileCluster.h"
#include "input/av_input_file.h"
#include "input/input_plugins.h"
#include "support/fixtures.h"
#include "support/qt_printers.h"

namespace kf::test {

// A clip at rate (ffmpeg's form, "30000/1001"), MPEG-4 video with MP2 audio,
// plus any further arguments before the output.
inline QString Clip(const QString& name, const QString& rate, const QString& size = "320x240",
                    const QStringList& extra = {})
{
    return FfmpegFixture(
        name,
        QStringList{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + rate, "-f", "lavfi",
                    "-i", "sine=r=48000", "-t", "1", "-c:v", "mpeg4", "-c:a", "mp2"} +
            extra);
}

// The fixture as folder/name.
inline QString Place(const QString& fixture, const QString& folder, const QString& name)
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(fixture, path))
        << fixture.toStdString() << " -> " << path.toStdString();
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

inline bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline std::unique_ptr<TAv_input_file> Probe(const QString& path)
{
    RegisterInputPlugins();  // as start-up does; a second call adds nothing
    auto f = std::make_unique<TAv_input_file>();
    TFileCluster cluster;
    cluster.LoadFromFileName(path);
    f->SetFile_Cluster(cluster);
    EXPECT_TRUE(f->Analyze()) << path.toStdString();
    return f;
}

}  // namespace kf::test
