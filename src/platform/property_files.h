// File backends of the property tables: an in-memory tree of keys, written
// to and read from the template INI form or XML.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "platform/property_table.h"

namespace kf {

// One name in the tree: a value, sub-nodes, or both (an INI key "Font" and a
// section "...\Font" may coexist). Children keep their order of creation.
class PropertyNode {
public:
    explicit PropertyNode(QString name = {}) : m_name(std::move(name)) {}

    const QString& Name() const { return m_name; }
    const std::optional<QString>& Value() const { return m_value; }
    void SetValue(QString v) { m_value = std::move(v); }
    const std::vector<std::unique_ptr<PropertyNode>>& Children() const { return m_children; }

    // First child of that name, without regard to case; null when none.
    // Looked up through an index, so reading a list of many items stays linear.
    PropertyNode* Child(const QString& name) const;
    PropertyNode* ChildOrAdd(const QString& name);
    PropertyNode* AddChild(const QString& name);
    void RemoveChild(const QString& name);
    void Clear();

private:
    QString m_name;
    std::optional<QString> m_value;
    std::vector<std::unique_ptr<PropertyNode>> m_children;
    void Index(PropertyNode* child);

    // Case-folded name -> first child of that name, for long child lists.
    QHash<QString, PropertyNode*> m_index;
};

class TreePropertyStore : public PropertyStore {
public:
    // Most names one node may hold when a file is read. Every list of our
    // documents is bounded by what a disc holds (99 titles, 99 chapters, 256
    // pictures a block), so a node of thousands is no file of ours: reading
    // stops there with kf::Error, before the rest of the file is built.
    static constexpr size_t kMaxChildrenRead = 4096;
    // Deepest a read file may nest (an INI section's path, XML elements): our
    // documents nest fewer than ten levels, and a path of thousands costs
    // time and stack to build and tear down. Reading stops with kf::Error.
    static constexpr int kMaxDepth = 200;

    std::optional<QString> ReadValue(const QString& path, const QString& key) override;
    void WriteValue(const QString& path, const QString& key, const QString& value) override;
    bool PathExists(const QString& path) override;
    void ErasePath(const QString& path) override;

    PropertyNode& Root() { return m_root; }
    const PropertyNode& Root() const { return m_root; }
    void Clear() { m_root.Clear(); }

protected:
    PropertyNode* Find(const QString& path) const;
    PropertyNode* Make(const QString& path);
    // Make and AddChild for a reader: raise kf::Error when a node would hold
    // more than kMaxChildrenRead names or a path is deeper than kMaxDepth.
    PropertyNode* MakeRead(const QString& path);
    static PropertyNode* AddChildRead(PropertyNode& parent, const QString& name,
                                      const QString& parentPath);

    PropertyNode m_root;
};

// The template INI form: sections named by '\'-joined paths, "key=value"
// lines, values as raw UTF-8 with no escapes or quoting. Booleans are written
// TRUE/FALSE; the reader takes TRUE/YES/Y and FALSE/NO/N in any case.
class IniPropertyFile : public TreePropertyStore {
public:
    // Larger files are refused (a template is a few hundred kilobytes).
    static constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

    // Replaces the content. A byte-order mark is skipped; lines end in LF or
    // CRLF; lines starting with ';' or '#' are comments. The first of two
    // equal keys in a section wins. Raises kf::Error when a section holds
    // more than kMaxChildrenRead names (content emptied).
    void LoadFromData(const QByteArray& data);
    // False when the file cannot be read or is too large (content emptied);
    // raises as LoadFromData.
    bool LoadFromFile(const QString& fileName);
    QByteArray SaveToData() const;
    // Written to a temporary file and renamed over the target.
    bool SaveToFile(const QString& fileName) const;

private:
    void Read(const QByteArray& data);
};

// XML form: a root element, one element per object or key, values as element
// text; Booleans and sets as numbers.
class XmlPropertyFile : public TreePropertyStore {
public:
    static constexpr qint64 kMaxFileSize = 256 * 1024 * 1024;

    explicit XmlPropertyFile(QString rootName) : m_rootName(std::move(rootName)) {}

    // The root element's name (after a load, the name found in the document).
    const QString& RootName() const { return m_rootName; }

    // Replaces the content; raises kf::Error on malformed XML, excessive
    // nesting or an element of more than kMaxChildrenRead children. A root
    // element of another name is read too (see RootName).
    void LoadFromData(const QByteArray& data);
    // Raises kf::Error when the file cannot be read.
    void LoadFromFile(const QString& fileName);
    QByteArray SaveToData() const;
    // Raises kf::Error when the file cannot be written (temporary file, then rename).
    void SaveToFile(const QString& fileName) const;

    ValueForms Forms() const override { return {true, true}; }

private:
    QString m_rootName;
};

}  // namespace kf
