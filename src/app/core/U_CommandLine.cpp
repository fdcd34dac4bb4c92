#include "app/core/U_CommandLine.h"
#include "app/core/unknown_switches.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <utility>

namespace kf {

namespace {

bool NamesExistingPath(const QString& Entry, const QString& Folder)
{
    if (Entry.isEmpty())
        return false;
    const QDir base(Folder.isEmpty() ? QDir::currentPath() : Folder);
    return QFileInfo::exists(base.filePath(Entry));
}

// The part of an entry before its first "=", without a leading "/".
QString SlashedName(const QString& Entry)
{
    return Entry.mid(1).section(QLatin1Char('='), 0, 0);
}

bool StartsWithSlashedSwitch(const QString& Entry)
{
    return Entry.startsWith(QLatin1Char('/')) && TCmdLine::IsKnownSwitch(SlashedName(Entry));
}

// Whether the entry is a switch with its value joined by "=".
bool SplitsAtEquals(const QString& Entry)
{
    const int at = Entry.indexOf(QLatin1Char('='));
    if (at < 1)
        return false;
    return Entry.startsWith(QLatin1Char('-')) || StartsWithSlashedSwitch(Entry) ||
           TCmdLine::IsKnownSwitch(Entry.left(at));
}

QString WithoutSwitchCharacter(const QString& Entry)
{
    if (Entry.startsWith(QLatin1Char('-')) || Entry.startsWith(QLatin1Char('=')) ||
        StartsWithSlashedSwitch(Entry))
        return Entry.mid(1);
    return Entry;
}

// "-1", "-250": a negative number given as a value, not a switch.
bool IsNegativeNumber(const QString& Entry)
{
    bool ok = false;
    return Entry.startsWith(QLatin1Char('-')) && (Entry.toLongLong(&ok), ok);
}

// Switches that stand alone; every other switch takes the entry after it.
bool TakesNoValue(const QString& Name)
{
    for (const char* s : {"co", "close", "shutdown"})
        if (Name.compare(QLatin1String(s), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

}  // namespace

const QStringList& TCmdLine::KnownSwitches()
{
    static const QStringList names = {
        QStringLiteral("co"),         QStringLiteral("priority"),  QStringLiteral("quality"),
        QStringLiteral("targetsize"), QStringLiteral("burn"),      QStringLiteral("text_resize"),
        QStringLiteral("menu"),       QStringLiteral("file"),      QStringLiteral("fl"),
        QStringLiteral("auto"),       QStringLiteral("overwrite"), QStringLiteral("shutdown"),
        QStringLiteral("close"),      QStringLiteral("preview"),
    };
    return names;
}

bool TCmdLine::IsKnownSwitch(const QString& Name)
{
    return KnownSwitches().contains(Name, Qt::CaseInsensitive);
}

QString KnownSwitchList()
{
    QStringList named;
    for (const QString& name : TCmdLine::KnownSwitches())
        named << QLatin1Char('-') + name;
    return named.join(QStringLiteral(", "));
}

// The same walk as TCmdLine::Create, noting the switches it does not know.
TUnknownSwitches FindUnknownSwitches(const QStringList& Arguments, const QString& Folder)
{
    TUnknownSwitches found;
    int entries = 0;  // entries of the parsed line so far
    bool valueDue = false;
    for (const QString& argument : Arguments) {
        const QString entry = argument.trimmed();
        const bool wasDue = std::exchange(valueDue, false);
        if (entry.isEmpty()) {
            if (wasDue)
                ++entries;
            continue;
        }
        if (NamesExistingPath(entry, Folder) || (wasDue && IsNegativeNumber(entry))) {
            ++entries;
            continue;
        }
        if (SplitsAtEquals(entry)) {
            const int at = entry.indexOf(QLatin1Char('='));
            const QString name = WithoutSwitchCharacter(entry.left(at).trimmed());
            const bool unknown =
                !wasDue && entry.startsWith(QLatin1Char('-')) && !TCmdLine::IsKnownSwitch(name);
            if (unknown)
                found.Names << entry.left(at).trimmed();
            ++entries;
            if (!entry.mid(at + 1).trimmed().isEmpty()) {
                if (unknown)
                    found.Values << entries;
                ++entries;
            }
            continue;
        }
        const QString name = WithoutSwitchCharacter(entry).trimmed();
        if (!name.isEmpty())
            ++entries;
        // A value due takes the entry whatever it is ("-auto -x" gives auto the value x).
        if (!wasDue && !name.isEmpty() && entry.startsWith(QLatin1Char('-')) &&
            !TCmdLine::IsKnownSwitch(name))
            found.Names << entry;
        valueDue = name != entry && TCmdLine::IsKnownSwitch(name) && !TakesNoValue(name);
    }
    return found;
}

TCmdLine TCmdLine::Create()
{
    return Create(QCoreApplication::arguments().mid(1));
}

TCmdLine TCmdLine::Create(const QStringList& Arguments, const QString& Folder)
{
    TCmdLine line;
    bool valueDue = false;  // the last entry is a switch waiting for its value
    for (const QString& argument : Arguments) {
        const QString entry = argument.trimmed();
        const bool wasDue = std::exchange(valueDue, false);
        if (entry.isEmpty()) {
            // "-file \"\"": the switch's value is empty, not the next switch.
            if (wasDue)
                line.m_entries << QString();
            continue;
        }
        if (NamesExistingPath(entry, Folder) || (wasDue && IsNegativeNumber(entry))) {
            line.m_entries << entry;
            if (!wasDue)
                line.m_names << entry;
            continue;
        }
        if (SplitsAtEquals(entry)) {
            const int at = entry.indexOf(QLatin1Char('='));
            line.m_entries << WithoutSwitchCharacter(entry.left(at).trimmed());
            // The value is taken as it stands: it may be a path holding "=" or "/".
            const QString value = entry.mid(at + 1).trimmed();
            if (!value.isEmpty())
                line.m_entries << value;
            continue;
        }
        const QString name = WithoutSwitchCharacter(entry).trimmed();
        if (!name.isEmpty())
            line.m_entries << name;
        if (name == entry && !wasDue && !IsKnownSwitch(name))
            line.m_names << entry;
        valueDue = name != entry && IsKnownSwitch(name) && !TakesNoValue(name);
    }
    return line;
}

bool TCmdLine::HasSwitch(const QString& Name) const
{
    return m_entries.contains(Name, Qt::CaseInsensitive);
}

QString TCmdLine::ValueOf(const QString& Name) const
{
    for (int i = 0; i + 1 < m_entries.size(); ++i)
        if (m_entries[i].compare(Name, Qt::CaseInsensitive) == 0)
            return m_entries[i + 1];
    return {};
}

QStringList TCmdLine::ValuesOf(const QString& Name) const
{
    QStringList values;
    for (int i = 0; i + 1 < m_entries.size(); ++i)
        if (m_entries[i].compare(Name, Qt::CaseInsensitive) == 0)
            values << m_entries[++i];
    return values;
}

}  // namespace kf
