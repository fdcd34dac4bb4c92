/*
 * Lays out on disk inputs that are not plain files and returns one corpus entry for each that
 * could be made. Pipes come first, each with a link to it, then links to /dev/zero and a disc
 * folder that contains itself. The second half builds command lines naming those paths and writes
 * each as a small argument file with the CommandLine role. Paths are rebuilt from folder and a
 * name, so the files must exist under exactly these names before the command lines are run.
 */
#include "pipe_inputs.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <QFileInfo>
#include <QRegularExpression>

#include "support/dvd_fixture_disc.h"

namespace kf::test {

std::vector<CorpusFile> PipeAndLinkInputs(const QString& folder, const QString& project)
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
        {"pipe.Kfproj", Role::Project}, {"pipe.SPK", Role::Language},
        {"pipe-preview.xml", Role::Preview},
    };
    std::vector<CorpusFile> files;
    for (const auto& p : pipes) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(p.name);
        // mkfifo fails on a name that exists, so folder must not hold the pipes of an earlier
        // call. A pipe that can't be made loses its link as well, so no entry points at nothing.
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0) {
            ADD_FAILURE() << "no pipe " << path.toStdString();
            continue;
        }
        files.push_back({QStringLiteral("pipe"), path, p.role});
        // The same through a link.
        const QString link = folder + QStringLiteral("/link-to-") + QLatin1String(p.name);
        // The target is stored as given, so folder has to be absolute: a relative one would be
        // looked up from the link's own folder.
        if (QFile::link(path, link))
            files.push_back({QStringLiteral("link"), link, p.role});
    }
    const struct {
        const char* name;
        Role role;
    } devices[] = {
        {"zero.mpg", Role::Source}, {"zero.SPK", Role::Language}, {"zero.xml", Role::Preview}};
    for (const auto& d : devices) {
        const QString device = folder + QLatin1Char('/') + QLatin1String(d.name);
        // /dev/zero opens at once but has no end, so it catches a reader that reads until the end
        // of its input, where a pipe catches one that waits to open.
        if (QFile::link(QStringLiteral("/dev/zero"), device))
            files.push_back({QStringLiteral("link"), device, d.role});
    }
    // A disc's folder whose VIDEO_TS links back to the folder itself (made
    // here: a loop has no place in the source tree).
    const QString looped = folder + QStringLiteral("/video-ts-linked-to-its-folder");
    // The target "." is resolved from the looped folder, so VIDEO_TS/VIDEO_TS and so on can be
    // followed without end by a search that goes into links.
    if (QDir().mkpath(looped) &&
        QFile::link(QStringLiteral("."), looped + QStringLiteral("/VIDEO_TS")))
        files.push_back({QStringLiteral("link"), looped, Role::Source});
    else
        ADD_FAILURE() << "no looped folder " << looped.toStdString();

    // The window's command line naming them: as files, as a list of files,
    // as the list itself and as the menu template.
    const auto in = [&](const char* name) { return folder + QLatin1Char('/') + QLatin1String(name); };
    const QStringList closing = {QStringLiteral("-auto=TRUE"), QStringLiteral("-close")};
    const QByteArray list = (in("pipe.mp4") + QLatin1Char('\n') + in("link-to-pipe.avi") + QLatin1Char('\n'))
                                .toUtf8();
    const QString listFile = in("list-of-pipes.txt");
    if (!WriteBytes(listFile, list))
        ADD_FAILURE() << "no list " << listFile.toStdString();
    const QStringList lines[] = {
        closing + QStringList{in("pipe.mp4"), in("link-to-pipe.avi")},
        closing + QStringList{QStringLiteral("-file"), in("pipe.mp4")},
        closing + QStringList{QStringLiteral("-fl"), in("pipe.srt")},
        closing + QStringList{QStringLiteral("-fl"), in("zero.mpg")},
        closing + QStringList{QStringLiteral("-fl"), listFile},
        closing + QStringList{QStringLiteral("-menu"), in("pipe.ini")},
        closing + QStringList{QStringLiteral("-menu"), in("link-to-pipe.ini")},
    };
    std::vector<QStringList> runs(std::begin(lines), std::end(lines));
    if (!project.isEmpty()) {
        QString xml = QString::fromUtf8(ReadBytes(project));
        const QString clip = QFileInfo(ReplayClip()).absoluteFilePath();
        // Without the clip's path in the XML the replacement below changes nothing, and the run
        // would open the ordinary clip instead of a pipe.
        if (!xml.contains(clip))
            ADD_FAILURE() << "the project names no " << clip.toStdString();
        xml.replace(clip, in("pipe.mp4"));
        xml.replace(QRegularExpression(QStringLiteral("<FileSize>[0-9]+</FileSize>")),
                    QStringLiteral("<FileSize>0</FileSize>"));
        const QString piped = in("pipe-source.Kfproj");
        if (WriteBytes(piped, xml.toUtf8()))
            runs.push_back(closing + QStringList{piped});
    }
    // The number grows even when a write fails, so it stays the position in runs: args-0 to args-6
    // are the fixed lines and args-7 is the project.
    int n = 0;
    for (const QStringList& args : runs) {
        const QString path = folder + QStringLiteral("/args-%1").arg(n++);
        if (WriteBytes(path, JoinArguments(args)))
            files.push_back({QStringLiteral("pipe"), path, Role::CommandLine});
    }
    return files;
}

}  // namespace kf::test
