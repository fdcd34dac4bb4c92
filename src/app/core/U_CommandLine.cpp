#include "app/core/U_CommandLine.h"
#include "app/core/unknown_switches.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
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

// "/name" or "/name=value" with a name a switch could have ("close",
// "bogus"): a switch, known or not. A missing path has a "/" or "." in it.
bool StartsWithSlashedSwitch(const QString& Entry)
{
    if (!Entry.startsWith(QLatin1Char('/')))
        return false;
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
    return shape.match(SlashedName(Entry)).hasMatch();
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

// An entry written as a switch: it is never taken as the value of the switch
// before it ("-auto -x" gives auto no value and names -x).
bool LooksLikeSwitch(const QString& Entry)
{
    return (Entry.startsWith(QLatin1Char('-')) && Entry.size() > 1) ||
           StartsWithSlashedSwitch(Entry) || SplitsAtEquals(Entry);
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

TUnknownSwitches FindUnknownSwitches(const QStringList& Arguments, const QString& Folder)
{
    return TCmdLine::Create(Arguments, Folder).UnknownSwitches();
}

TCmdLine TCmdLine::Create()
{
    return Create(QCoreApplication::arguments().mid(1));
}

TCmdLine TCmdLine::Create(const QStringList& Arguments, const QString& Folder)
{
    TCmdLine line;
    QString waiting;  // the switch, as written, whose value is due
    // The switch waiting gets an empty value, not the entry that follows.
    const auto noValue = [&] {
        if (waiting.isEmpty())
            return;
        line.m_entries << QString();
        line.m_valueless << std::exchange(waiting, QString());
    };
    for (const QString& argument : Arguments) {
        const QString entry = argument.trimmed();
        if (entry.isEmpty()) {
            noValue();
            continue;
        }
        const bool due = !waiting.isEmpty();
        if (NamesExistingPath(entry, Folder) ||
            (due && (IsNegativeNumber(entry) || !LooksLikeSwitch(entry)))) {
            line.m_entries << entry;
            if (!due)
                line.m_names << entry;
            waiting.clear();
            continue;
        }
        noValue();
        if (SplitsAtEquals(entry)) {
            const int at = entry.indexOf(QLatin1Char('='));
            const QString written = entry.left(at).trimmed();
            const QString name = WithoutSwitchCharacter(written);
            line.m_entries << name;
            const bool unknown = written != name && !IsKnownSwitch(name);
            if (unknown)
                line.m_unknown.Names << written;
            // The value is taken as it stands: it may be a path holding "=" or "/".
            const QString value = entry.mid(at + 1).trimmed();
            if (value.isEmpty() && !unknown && !TakesNoValue(name))
                line.m_valueless << written;
            else if (unknown && !value.isEmpty())
                line.m_unknown.Values << int(line.m_entries.size());
            line.m_entries << value;
            continue;
        }
        const QString name = WithoutSwitchCharacter(entry).trimmed();
        if (name.isEmpty())
            continue;
        line.m_entries << name;
        if (name == entry) {
            if (!IsKnownSwitch(name))
                line.m_names << entry;
        } else if (!IsKnownSwitch(name)) {
            // "=5" stands for its value alone.
            if (entry.startsWith(QLatin1Char('-')) || StartsWithSlashedSwitch(entry))
                line.m_unknown.Names << entry;
        } else if (!TakesNoValue(name)) {
            waiting = entry;
        }
    }
    if (!waiting.isEmpty())
        line.m_valueless << waiting;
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
