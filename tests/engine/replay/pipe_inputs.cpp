#include "pipe_inputs.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace kf::test {

std::vector<CorpusFile> PipeAndLinkInputs(const QString& folder)
{
    using Role = CorpusFile::Role;
    QDir().mkpath(folder);
    const struct {
        const char* name;
        Role role;
    } pipes[] = {
        {"pipe.mp4", Role::Source},   {"pipe.avi", Role::Source},   {"pipe.srt", Role::Subtitle},
        {"pipe.ssa", Role::Subtitle}, {"pipe.idx", Role::Subtitle}, {"pipe.ini", Role::Template},
        {"pipe.xml", Role::Project},  {"pipe.flac", Role::Audio},
    };
    std::vector<CorpusFile> files;
    for (const auto& p : pipes) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(p.name);
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0) {
            ADD_FAILURE() << "no pipe " << path.toStdString();
            continue;
        }
        files.push_back({QStringLiteral("pipe"), path, p.role});
        // The same through a link.
        const QString link = folder + QStringLiteral("/link-to-") + QLatin1String(p.name);
        if (QFile::link(path, link))
            files.push_back({QStringLiteral("link"), link, p.role});
    }
    const QString device = folder + QStringLiteral("/zero.mpg");
    if (QFile::link(QStringLiteral("/dev/zero"), device))
        files.push_back({QStringLiteral("link"), device, Role::Source});
    return files;
}

}  // namespace kf::test
