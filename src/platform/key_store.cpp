/*
 * Keeps a tree of named values in an INI file through QSettings. A call takes the mutex, has
 * Resolve turn the caller's path into the stored spelling, has ResolveValue do the same for the
 * value name, and then works on the full name they give. The typed reads all go through ReadValue,
 * which takes the lock itself, while Resolve and ResolveValue expect it to be held, since the
 * mutex is not recursive. Whether the store may be written or read at all is settled during
 * construction. KeyStorePropertyStore puts a base key in front of property paths and hands the
 * work on.
 */
#include "platform/key_store.h"

#include <QSettings>
#include <QStandardPaths>

#include <unistd.h>

#include "platform/safe_files.h"

namespace kf {

namespace {

// Empty parts are dropped, so "\A\\B/" gives A and B. A key of nothing but separators gives an
// empty list, which stands for the top of the store.
QStringList SplitKey(const QString& key)
{
    // Keys written on Windows may use either separator.
    QString k = key;
    k.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return k.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

// The answer points into list, so the caller must keep the list alive while using it. When two
// entries differ only in case, the first one wins.
const QString* FindNoCase(const QStringList& list, const QString& name)
{
    for (const QString& s : list)
        if (s.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

// Makes the settings object look at group (and back at the top when it ends).
class GroupScope {
public:
    // The current group is state of the shared QSettings object, so a scope may only live while
    // the store's mutex is held. beginGroup adds to the group already open: callers pass paths
    // counted from the top and must not nest scopes.
    GroupScope(QSettings& s, const QString& group) : m_s(s)
    {
        if (!group.isEmpty())
            m_s.beginGroup(group);
        m_open = !group.isEmpty();
    }
    ~GroupScope()
    {
        if (m_open)
            m_s.endGroup();
    }

private:
    QSettings& m_s;
    bool m_open;
};

}  // namespace

KeyStore::KeyStore(KeyRoot root)
{
    if (root == KeyRoot::CurrentUser) {
        // The same file QSettings' user scope names, opened by path so that
        // it is checked first.
        Open(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
             QStringLiteral("/kinofold/current_user.ini"));
    } else {
        // QSettings picks the system path itself here, so this branch does not go through Open and
        // sets the read-only flag on its own.
        m_settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::SystemScope,
                                                 QStringLiteral("kinofold"),
                                                 QStringLiteral("local_machine"));
        m_readOnly = true;
    }
    // Current-user keys must never appear to come from the system scope.
    m_settings->setFallbacksEnabled(false);
}

KeyStore::KeyStore(const QString& iniFile, bool readOnly) : m_readOnly(readOnly)
{
    Open(iniFile);
}

void KeyStore::Open(const QString& iniFile)
{
    // A pipe or a device in the file's place would hang the read (or take
    // the writes); a link would have its target replaced by the save. Either
    // way the store stays read only, and a file that is not regular is not
    // read at all.
    QString why;
    // Three outcomes follow. A file that may be saved over is opened as asked; one that may not,
    // but opens as a regular file, is read and kept read only; one that does not open either is
    // marked unreadable.
    const bool safe = SafeToSaveOver(iniFile, &why);
    if (!safe) {
        // A reason is recorded only when the caller wanted to write. A store asked for as read
        // only loses nothing, so its Refusal stays empty.
        if (!m_readOnly)
            m_refusal = why;
        m_readOnly = true;
    }
    // The descriptor only answers whether the file can be opened as a regular one. It is closed at
    // once because QSettings opens files by path.
    const int fd = safe ? -1 : OpenRegularFile(iniFile);
    if (fd >= 0)
        ::close(fd);
    m_unreadable = !safe && fd < 0;
    m_fileName = iniFile;
    // An unreadable file's path is not handed to QSettings, so no read is tried on it.
    m_settings = std::make_unique<QSettings>(m_unreadable ? QString() : iniFile, QSettings::IniFormat);
    m_settings->setFallbacksEnabled(false);
}

KeyStore::~KeyStore()
{
    // Writes not yet flushed go out here at the latest. The outcome is not reported, so a caller
    // who needs it must call Flush before.
    if (!m_readOnly)
        m_settings->sync();
}

QString KeyStore::Refusal() const
{
    return m_refusal;
}

QString KeyStore::FileName() const
{
    // The settings object was not given the path of an unreadable file, so the name the caller
    // asked for is kept separately.
    return m_unreadable ? m_fileName : m_settings->fileName();
}

bool KeyStore::Readable() const
{
    if (m_unreadable)
        return false;
    // The unreadable mark is fixed after construction and needs no lock, but the status can change
    // with each sync.
    std::lock_guard lock(m_mutex);
    return m_settings->status() == QSettings::NoError;
}

// Walks down from the top one element at a time, matching each against the groups below the path
// found so far. With Software\Player stored, "software\PLAYER\New" gives "Software/Player/New" and
// exists = false. An empty key gives an empty group and exists = true.
QString KeyStore::Resolve(const QString& key, bool* exists) const
{
    QString group;
    bool found = true;
    for (const QString& part : SplitKey(key)) {
        QString name = part;
        // Nothing can exist below a missing element, so after the first miss the remaining names
        // are taken as given without a lookup.
        if (found) {
            // The scope must close before the next round, because group is a path from the top,
            // not from the previous element.
            GroupScope scope(*m_settings, group);
            const QStringList groups = m_settings->childGroups();
            if (const QString* match = FindNoCase(groups, part))
                name = *match;
            else
                found = false;
        }
        group = group.isEmpty() ? name : group + QLatin1Char('/') + name;
    }
    if (exists)
        *exists = found;
    return group;
}

QString KeyStore::ResolveValue(const QString& group, const QString& name, bool* exists) const
{
    GroupScope scope(*m_settings, group);
    const QStringList keys = m_settings->childKeys();
    const QString* match = FindNoCase(keys, name);
    if (exists)
        *exists = match != nullptr;
    // Reusing the stored spelling makes a write to "VOLUME" replace an existing "Volume" instead
    // of adding a second value beside it.
    const QString stored = match ? *match : name;
    return group.isEmpty() ? stored : group + QLatin1Char('/') + stored;
}

// QSettings knows a group only while something is stored under it, so a key stops existing once
// its last value or sub-key is removed.
bool KeyStore::KeyExists(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    bool exists = false;
    Resolve(key, &exists);
    return exists;
}

bool KeyStore::ValueExists(const QString& key, const QString& name) const
{
    std::lock_guard lock(m_mutex);
    bool keyExists = false;
    const QString group = Resolve(key, &keyExists);
    bool exists = false;
    if (keyExists || SplitKey(key).isEmpty())
        ResolveValue(group, name, &exists);
    return exists;
}

// Lists direct children only, in their stored spelling. A missing key and a key without sub-keys
// both give an empty list.
QStringList KeyStore::SubKeys(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    bool exists = false;
    const QString group = Resolve(key, &exists);
    if (!exists)
        return {};
    GroupScope scope(*m_settings, group);
    return m_settings->childGroups();
}

QStringList KeyStore::ValueNames(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    bool exists = false;
    const QString group = Resolve(key, &exists);
    if (!exists)
        return {};
    GroupScope scope(*m_settings, group);
    return m_settings->childKeys();
}

// Takes the mutex, so it must not be called with the lock held. The exists flag first answers for
// the key and is then reused for the value.
std::optional<QVariant> KeyStore::ReadValue(const QString& key, const QString& name) const
{
    std::lock_guard lock(m_mutex);
    bool exists = false;
    const QString group = Resolve(key, &exists);
    if (!exists && !SplitKey(key).isEmpty())
        return std::nullopt;
    const QString full = ResolveValue(group, name, &exists);
    if (!exists)
        return std::nullopt;
    return m_settings->value(full);
}

std::optional<QString> KeyStore::ReadString(const QString& key, const QString& name) const
{
    const std::optional<QVariant> v = ReadValue(key, name);
    if (!v)
        return std::nullopt;
    // Some writers keep a list for a value with commas in it.
    if (v->typeId() == QMetaType::QStringList)
        return v->toStringList().join(QLatin1Char(','));
    return v->toString();
}

std::optional<int64_t> KeyStore::ReadInteger(const QString& key, const QString& name) const
{
    const std::optional<QString> s = ReadString(key, name);
    if (!s)
        return std::nullopt;
    bool ok = false;
    // Only whole decimal text within 64 bits passes: " 42 " gives 42, while "12px", "0x10" or an
    // empty text gives nothing.
    const qlonglong v = s->trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

std::optional<QByteArray> KeyStore::ReadBinary(const QString& key, const QString& name) const
{
    const std::optional<QVariant> v = ReadValue(key, name);
    if (!v)
        return std::nullopt;
    // A value stored as text is answered as its UTF-8 bytes rather than refused.
    return v->toByteArray();
}

std::optional<KeyValueKind> KeyStore::ValueKind(const QString& key, const QString& name) const
{
    const std::optional<QVariant> v = ReadValue(key, name);
    if (!v)
        return std::nullopt;
    // Whatever is not a byte array counts as a string, including the lists that ReadString joins.
    return v->typeId() == QMetaType::QByteArray ? KeyValueKind::Binary : KeyValueKind::String;
}

bool KeyStore::WriteString(const QString& key, const QString& name, const QString& value)
{
    if (m_readOnly)
        return false;
    std::lock_guard lock(m_mutex);
    // No exists flag is needed: missing elements keep the given spelling, and setting the value
    // creates the groups on the way. True means QSettings took the value; a failure to save it
    // shows up in Flush or Readable.
    const QString full = ResolveValue(Resolve(key, nullptr), name, nullptr);
    m_settings->setValue(full, value);
    return true;
}

bool KeyStore::WriteInteger(const QString& key, const QString& name, int64_t value)
{
    return WriteString(key, name, QString::number(value));
}

bool KeyStore::WriteBinary(const QString& key, const QString& name, const QByteArray& value)
{
    if (m_readOnly)
        return false;
    std::lock_guard lock(m_mutex);
    const QString full = ResolveValue(Resolve(key, nullptr), name, nullptr);
    // Stored as a byte array, not as text, so that ValueKind can tell it apart later.
    m_settings->setValue(full, value);
    return true;
}

// True means the value was there and has been removed; a missing key or value answers false.
bool KeyStore::DeleteValue(const QString& key, const QString& name)
{
    if (m_readOnly)
        return false;
    std::lock_guard lock(m_mutex);
    bool exists = false;
    const QString group = Resolve(key, &exists);
    if (!exists && !SplitKey(key).isEmpty())
        return false;
    const QString full = ResolveValue(group, name, &exists);
    if (!exists)
        return false;
    m_settings->remove(full);
    return true;
}

bool KeyStore::DeleteKey(const QString& key)
{
    if (m_readOnly)
        return false;
    std::lock_guard lock(m_mutex);
    bool exists = false;
    const QString group = Resolve(key, &exists);
    // Never the whole store through an empty key.
    if (!exists || group.isEmpty())
        return false;
    m_settings->remove(group);
    return true;
}

bool KeyStore::Flush()
{
    if (m_readOnly)
        return false;
    std::lock_guard lock(m_mutex);
    // sync works both ways: it writes pending changes and also takes in what other programs have
    // changed in the file.
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

std::optional<QString> KeyStorePropertyStore::ReadValue(const QString& path, const QString& key)
{
    // The names shift here: path selects the key of the store, and key is the name of a value in
    // it.
    return m_store.ReadString(KeyOf(path), key);
}

void KeyStorePropertyStore::WriteValue(const QString& path, const QString& key,
                                       const QString& value)
{
    // The interface returns nothing, so on a read-only store the call simply has no effect.
    m_store.WriteString(KeyOf(path), key, value);
}

bool KeyStorePropertyStore::PathExists(const QString& path)
{
    return m_store.KeyExists(KeyOf(path));
}

void KeyStorePropertyStore::ErasePath(const QString& path)
{
    m_store.DeleteKey(KeyOf(path));
}

}  // namespace kf
