// The key store (in place of the registry): keys are paths of names joined by
// '\', each key holds named values (strings, integers, binary) and sub-keys.
// Current-user keys live in an INI file under $XDG_CONFIG_HOME; local-machine
// keys are read from the system configuration and never written. Key and
// value names are matched without regard to case.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/property_table.h"

class QSettings;

namespace kf {

enum class KeyRoot { CurrentUser, LocalMachine };

// How a value is stored: integers are kept as decimal text, so they are strings.
enum class KeyValueKind { String, Binary };

class KeyStore {
public:
    // The store of a root key: current user -> $XDG_CONFIG_HOME/kinofold/current_user.ini,
    // local machine -> the system configuration folder (read only).
    explicit KeyStore(KeyRoot root);
    // A store over one INI file (tests, tools).
    KeyStore(const QString& iniFile, bool readOnly);
    ~KeyStore();
    KeyStore(const KeyStore&) = delete;
    KeyStore& operator=(const KeyStore&) = delete;

    bool IsReadOnly() const { return m_readOnly; }
    QString FileName() const;
    // False when the store's file could not be taken: it is no readable file
    // (a folder in its place, no permission) or not in the INI form, or a
    // flush failed.
    bool Readable() const;
    // Why the store's file is kept read only although it may be written (a
    // link or a file that is not regular in its place); empty when it is not.
    QString Refusal() const;

    bool KeyExists(const QString& key) const;
    bool ValueExists(const QString& key, const QString& name) const;
    QStringList SubKeys(const QString& key) const;
    QStringList ValueNames(const QString& key) const;

    std::optional<QString> ReadString(const QString& key, const QString& name) const;
    // Integers are stored as decimal text; a value that is not a number answers nothing.
    std::optional<int64_t> ReadInteger(const QString& key, const QString& name) const;
    std::optional<QByteArray> ReadBinary(const QString& key, const QString& name) const;
    // Nothing when the value is missing.
    std::optional<KeyValueKind> ValueKind(const QString& key, const QString& name) const;

    // Writes create the key when needed. They answer false on a read-only store.
    bool WriteString(const QString& key, const QString& name, const QString& value);
    bool WriteInteger(const QString& key, const QString& name, int64_t value);
    bool WriteBinary(const QString& key, const QString& name, const QByteArray& value);
    bool DeleteValue(const QString& key, const QString& name);
    // Removes the key with all its values and sub-keys.
    bool DeleteKey(const QString& key);

    // Writes pending changes to disk now (for values other programs read).
    // False when the file cannot be written.
    bool Flush();

private:
    // The stored spelling of key (each element matched without case); the
    // given spelling for elements that do not exist yet. *exists tells
    // whether the whole key exists.
    QString Resolve(const QString& key, bool* exists) const;
    QString ResolveValue(const QString& group, const QString& name, bool* exists) const;
    // The raw value of key\name, or nothing when the key or the value is missing.
    std::optional<QVariant> ReadValue(const QString& key, const QString& name) const;

    void Open(const QString& iniFile);

    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    bool m_readOnly = false;
    bool m_unreadable = false;  // no regular file in the file's place: not read at all
    QString m_fileName;
    QString m_refusal;
};

// The property tables over a key of the key store: an object's values are
// values of the key base\path, nested objects and items are sub-keys.
class KeyStorePropertyStore : public PropertyStore {
public:
    KeyStorePropertyStore(KeyStore& store, QString baseKey)
        : m_store(store), m_base(std::move(baseKey))
    {}

    std::optional<QString> ReadValue(const QString& path, const QString& key) override;
    void WriteValue(const QString& path, const QString& key, const QString& value) override;
    bool PathExists(const QString& path) override;
    void ErasePath(const QString& path) override;
    ValueForms Forms() const override { return {true, false}; }

private:
    QString KeyOf(const QString& path) const { return JoinPropertyPath(m_base, path); }

    KeyStore& m_store;
    QString m_base;
};

}  // namespace kf
