// Shared helpers for tests: fixture files generated once per build tree,
// running outside tools with an argument vector, temporary folders.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace kf::test {

// Folder in the build tree where generated fixtures are kept between runs.
QString FixtureDir();
// Folder of small committed test files (tests/data).
QString DataDir();

struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool ok() const { return exitCode == 0; }
};

// Runs a program with arguments (never through a shell).
ToolResult RunTool(const QString& program, const QStringList& args, int timeoutMs = 120000);

// Returns the fixture's path in FixtureDir(), generating it first with
// `ffmpeg -y -v error <args> <tmp>` when it is missing. The file name is name
// with a hash of args before the extension ("clip.mpg" -> "clip-<hash>.mpg"), so
// two definitions of one name with different arguments never share a file;
// FixtureDir()/name links to the one made last. With no args, answers the
// fixture that link names (made earlier by a call with arguments).
// Generation writes to a temporary name and renames it, so parallel test
// processes never see half a file. Fails the calling test (ADD_FAILURE) and
// returns an empty string on error.
QString FfmpegFixture(const QString& name, const QStringList& args);
// The file name FfmpegFixture uses for name and args.
QString FixtureFileName(const QString& name, const QStringList& args);

// A fixture made from another by changing its bytes: FixtureDir()/<source's
// base name>-<tag>.<its extension>, written once (to a temporary name, then
// renamed) from what change makes of the source's bytes. The tag names the
// change, and the source's name its own making. Empty (and the test failed)
// when the source cannot be read or change answers nothing.
QString DerivedFixture(const QString& source, const QString& tag,
                       const std::function<QByteArray(const QByteArray&)>& change);

// sha256 of a whole file, hex; empty on error.
QString FileSha256(const QString& path);

}  // namespace kf::test
