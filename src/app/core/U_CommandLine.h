// The program's command line: arguments split into switch names and values.
// A switch stands as its name (no "-", "/" or "="), its value as the entry
// right after it. Paths stay whole: an entry that names an existing file or
// folder is never split or cut, and "/" is taken as a switch character only
// in front of a word ("/close", "/bogus=1"), never in a path ("/tmp/a.avi").
// An entry written as a switch is never a value: the switch before it gets
// an empty one.
#pragma once

#include <QString>
#include <QStringList>

#include "app/core/U_ReelforgeSettings.h"
#include "app/core/unknown_switches.h"

namespace kf {

// A "-fl" list file is read up to the first of these bounds; what lies past
// it is left unread, with a line in the log.
constexpr qint64 kMaxListFileBytes = 1024 * 1024;
constexpr int kMaxListFileNames = 10000;

class TCmdLine : public ICmdLineValues {
public:
    TCmdLine() = default;
    // The process's arguments after the program's name.
    static TCmdLine Create();
    // Arguments given as a list; relative paths are tested against Folder
    // (empty: the current folder).
    static TCmdLine Create(const QStringList& Arguments, const QString& Folder = {});

    // The switch names the program reads.
    static const QStringList& KnownSwitches();
    static bool IsKnownSwitch(const QString& Name);

    // An entry equal to Name, without case.
    bool HasSwitch(const QString& Name) const;
    // The entry after the first entry equal to Name; empty when Name is
    // absent or the last entry.
    QString ValueOf(const QString& Name) const override;
    // The value of every entry equal to Name, in order, for a switch that may
    // be given more than once ("file"); a value is not read as a switch.
    QStringList ValuesOf(const QString& Name) const;
    const QStringList& Entries() const { return m_entries; }
    // The entries given as neither a switch nor a switch's value: the files
    // and folders the line names, whether they exist or not.
    const QStringList& Names() const { return m_names; }
    // Switches of the line the program does not know.
    const TUnknownSwitches& UnknownSwitches() const { return m_unknown; }
    // Switches, as written ("-targetsize"), that wait for a value and were
    // given none or an empty one.
    const QStringList& EmptyValues() const { return m_valueless; }

private:
    QStringList m_entries;
    QStringList m_names;
    TUnknownSwitches m_unknown;
    QStringList m_valueless;
};

}  // namespace kf
