// Damaged files for the replay check: small good files of each format our
// own parsers read, spoiled with a fixed seed (bytes changed, numbers made
// extreme, cut short, parts of a set emptied or swapped for a folder), and
// the reproducers committed under tests/data/repro, in one list.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

namespace kf::test {

struct CorpusFile {
    enum class Role {
        Source,    // a video source (or the first part / IFO of one)
        Subtitle,  // a subtitle file added to a title
        Template,  // a menu template's INI file
        Project,   // a project file
        Audio,     // an audio-only source (no disc of its own)
        // Inputs of the window, which reads them at start-up:
        Language,     // the language file of the user's language (French)
        Preview,      // the style preview's kept background (qel_ts_preview.xml)
        CommandLine,  // the window's arguments, each ended by a NUL byte
    };
    QString parser;  // "avi", "rm", "dvd", "flac", "srt", "ssa", "vobsub", "ini", "xml", "split",
                     // "spk", "preview", "args", "repro"
    QString path;
    Role role = Role::Source;
};

// Makes perParser damaged files per parser in folder (created). project
// writes a project file of a source (the routine has no project writer of
// its own); a parser whose good file cannot be made is left out with a
// failed expectation.
std::vector<CorpusFile> MakeDamagedCorpus(
    const QString& folder, uint32_t seed, int perParser,
    const std::function<bool(const QString& xml, const QString& source)>& project);

// Every reproducer under tests/data/repro, by extension: .srt .ssa .ass .idx
// (with its .sub) subtitles, .ini templates, .xml and .Kfproj projects, .flac audio, any
// other file a source; a sub-folder is a DVD source, handed over as the
// folder (holding VIDEO_TS, or VIDEO_TS itself).
std::vector<CorpusFile> ReproducerFiles();

// The short good clip the subtitle and template replays are put on.
QString ReplayClip();

// The window's arguments as a CommandLine corpus file holds them.
QByteArray JoinArguments(const QStringList& args);
QStringList SplitArguments(const QByteArray& bytes);

}  // namespace kf::test
