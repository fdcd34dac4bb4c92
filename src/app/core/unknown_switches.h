// Switches of a command line that the program does not know: a typing
// error, or a switch of some other program.
#pragma once

#include <QString>
#include <QStringList>

namespace kf {

struct TUnknownSwitches {
    // As written ("-outputdir"), in order.
    QStringList Names;
    // Indexes into the parsed line's entries of values joined by "=" to an
    // unknown switch ("-outputdir=DIR"): they belong to it, not to the sources.
    QList<int> Values;
};

// An entry written as a switch ("-name", "/name", "-name=value") that names
// no existing path and no switch the program knows. Arguments and
// Folder as given to TCmdLine::Create.
TUnknownSwitches FindUnknownSwitches(const QStringList& Arguments, const QString& Folder = {});

// "-co, -priority, ...": the known switches, for a message.
QString KnownSwitchList();

}  // namespace kf
