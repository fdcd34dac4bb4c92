/*
 * Keeps stored values in a tree of named nodes and turns that tree into INI or XML bytes and back.
 * The store methods split a backslash path and walk from the root: lookups go through Find, writes
 * through Make, which adds what is missing, and INI section headers through MakeRead, which also
 * enforces the limits on depth and width. INI input is read line by line into a current section,
 * while XML input is fed in pieces to a stream reader, with the open elements on a stack. Both
 * savers build the document in memory, then replace the target through QSaveFile.
 */
#include "platform/property_files.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>

#include "platform/errors.h"
#include "platform/safe_files.h"

namespace kf {

namespace {
// Short child lists are searched in turn; longer ones through the index,
// so reading a list of many items stays linear without an index per node.
constexpr size_t kIndexedFrom = 16;
}  // namespace

// Both branches ignore case and return the first child of a name; the index is filled only from
// kIndexedFrom children on, so a shorter list must be scanned.
PropertyNode* PropertyNode::Child(const QString& name) const
{
    if (m_children.size() >= kIndexedFrom)
        return m_index.value(name.toCaseFolded(), nullptr);
    for (const auto& c : m_children)
        if (c->m_name.compare(name, Qt::CaseInsensitive) == 0)
            return c.get();
    return nullptr;
}

PropertyNode* PropertyNode::ChildOrAdd(const QString& name)
{
    if (PropertyNode* c = Child(name))
        return c;
    return AddChild(name);
}

void PropertyNode::Index(PropertyNode* child)
{
    const QString key = child->m_name.toCaseFolded();
    if (!m_index.contains(key))  // the first child of a name is the one found
        m_index.insert(key, child);
}

// Adds without looking for an equal name, so repeated names stay as separate children and Child
// finds the first. Nodes are held by pointer, so those handed out earlier stay valid when the
// vector grows.
PropertyNode* PropertyNode::AddChild(const QString& name)
{
    m_children.push_back(std::make_unique<PropertyNode>(name));
    PropertyNode* added = m_children.back().get();
    // The 16th child switches lookups to the index, so all children so far go in at once; from the
    // 17th on only the new one does.
    if (m_children.size() == kIndexedFrom) {
        for (const auto& c : m_children)
            Index(c.get());
    } else if (m_children.size() > kIndexedFrom) {
        Index(added);
    }
    return added;
}

void PropertyNode::RemoveChild(const QString& name)
{
    std::erase_if(m_children, [&](const std::unique_ptr<PropertyNode>& c) {
        return c->m_name.compare(name, Qt::CaseInsensitive) == 0;
    });
    // The index holds bare pointers to the freed nodes, so it is rebuilt, or left empty when the
    // list has dropped below the threshold.
    m_index.clear();
    if (m_children.size() >= kIndexedFrom)
        for (const auto& c : m_children)
            Index(c.get());
}

void PropertyNode::Clear()
{
    m_index.clear();
    m_children.clear();
    m_value.reset();
}

namespace {

// Empty parts vanish, so a leading, trailing or doubled backslash makes no difference and an empty
// path names the root.
QStringList SplitPath(const QString& path)
{
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

}  // namespace

PropertyNode* TreePropertyStore::Find(const QString& path) const
{
    const PropertyNode* node = &m_root;
    for (const QString& part : SplitPath(path)) {
        node = node->Child(part);
        if (!node)
            return nullptr;
    }
    return const_cast<PropertyNode*>(node);
}

PropertyNode* TreePropertyStore::Make(const QString& path)
{
    PropertyNode* node = &m_root;
    for (const QString& part : SplitPath(path))
        node = node->ChildOrAdd(part);
    return node;
}

PropertyNode* TreePropertyStore::AddChildRead(PropertyNode& parent, const QString& name,
                                              const QString& parentPath)
{
    // Checked before adding: 4096 children are allowed, the 4097th raises.
    if (parent.Children().size() >= kMaxChildrenRead)
        throw Error(QStringLiteral("more than %1 entries in \"%2\"")
                        .arg(kMaxChildrenRead)
                        .arg(parentPath));
    return parent.AddChild(name);
}

PropertyNode* TreePropertyStore::MakeRead(const QString& path)
{
    const QStringList parts = SplitPath(path);
    // Checked before any node is made; a path of 200 parts passes, one of 201 raises. The message
    // quotes only the first three parts, as the path may be huge.
    if (parts.size() > kMaxDepth)
        throw Error(QStringLiteral("\"%1...\" nests deeper than %2 levels")
                        .arg(QStringList(parts.mid(0, 3)).join(QLatin1Char('\\')))
                        .arg(kMaxDepth));
    PropertyNode* node = &m_root;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        PropertyNode* next = node->Child(parts[i]);
        if (!next)  // the path so far only for the message
            next =
                AddChildRead(*node, parts[i], QStringList(parts.mid(0, i)).join(QLatin1Char('\\')));
        node = next;
    }
    return node;
}

std::optional<QString> TreePropertyStore::ReadValue(const QString& path, const QString& key)
{
    const PropertyNode* node = Find(path);
    if (!node)
        return std::nullopt;
    const PropertyNode* leaf = node->Child(key);
    if (!leaf)
        return std::nullopt;
    // Also empty when the name exists only as a section, without a value of its own.
    return leaf->Value();
}

void TreePropertyStore::WriteValue(const QString& path, const QString& key, const QString& value)
{
    Make(path)->ChildOrAdd(key)->SetValue(value);
}

bool TreePropertyStore::PathExists(const QString& path)
{
    // A name that holds only a value counts too, not just one with children.
    return Find(path) != nullptr;
}

void TreePropertyStore::ErasePath(const QString& path)
{
    QStringList parts = SplitPath(path);
    // An empty path means the root, which has no parent to remove it from, so it is emptied
    // instead.
    if (parts.isEmpty()) {
        m_root.Clear();
        return;
    }
    const QString last = parts.takeLast();
    if (PropertyNode* parent = Find(parts.join(QLatin1Char('\\'))))
        parent->RemoveChild(last);
}

// ---- INI ----

void IniPropertyFile::LoadFromData(const QByteArray& data)
{
    // A limit hit halfway leaves a partly filled tree; it is emptied before the error goes on to
    // the caller.
    try {
        Read(data);
    } catch (const Error&) {
        Clear();
        throw;
    }
}

void IniPropertyFile::Read(const QByteArray& data)
{
    Clear();
    QByteArrayView bytes(data);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    PropertyNode* section = &m_root;
    QString sectionPath;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', pos);
        if (end < 0)
            end = bytes.size();
        QByteArrayView line = bytes.sliced(pos, end - pos);
        pos = end + 1;
        line = line.trimmed();
        if (line.isEmpty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // The last bracket closes the header, so "[a]b]" names the section "a]b". A header
            // with no closing bracket is skipped and the current section stays in force.
            const qsizetype close = line.lastIndexOf(']');
            if (close < 0)
                continue;
            sectionPath = QString::fromUtf8(line.sliced(1, close - 1)).trimmed();
            section = MakeRead(sectionPath);
            continue;
        }
        // Split at the first equals sign: "a=b=c" gives key "a" and value "b=c". A line with no
        // sign, or with nothing before it, is skipped.
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QString key = QString::fromUtf8(line.first(eq)).trimmed();
        if (key.isEmpty())
            continue;
        PropertyNode* leaf = section->Child(key);
        // The node may already exist without a value, made by an earlier header: after "[A\B]", a
        // key B in section A gives that same node its value.
        if (leaf && leaf->Value())
            continue;  // the first of two equal keys wins
        if (!leaf)
            leaf = AddChildRead(*section, key, sectionPath);
        leaf->SetValue(QString::fromUtf8(line.sliced(eq + 1)).trimmed());
    }
}

bool IniPropertyFile::LoadFromFile(const QString& fileName)
{
    Clear();
    QByteArray data;
    if (!ReadRegularFile(fileName, kMaxFileSize, data))
        return false;
    LoadFromData(data);
    return true;
}

namespace {

// Two passes: a section's own keys must all come out before any subsection, since a header rules
// every line up to the next one. A node with both a value and children appears in both passes, as
// a key here and as a section later. Sections without values of their own get no header.
void WriteIniSection(const PropertyNode& node, const QString& path, QByteArray& out)
{
    bool headerDone = false;
    for (const auto& c : node.Children()) {
        if (!c->Value())
            continue;
        if (!headerDone && !path.isEmpty()) {
            if (!out.isEmpty())
                out += "\r\n";
            out += '[' + path.toUtf8() + "]\r\n";
        }
        headerDone = true;
        // Raw: the form has no escapes, so line breaks inside a value cannot be
        // kept; they become spaces rather than breaking the file apart.
        QString v = *c->Value();
        v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        out += c->Name().toUtf8() + '=' + v.toUtf8() + "\r\n";
    }
    for (const auto& c : node.Children())
        if (!c->Children().empty())
            WriteIniSection(*c, JoinPropertyPath(path, c->Name()), out);
}

}  // namespace

QByteArray IniPropertyFile::SaveToData() const
{
    QByteArray out;
    WriteIniSection(m_root, QString(), out);
    return out;
}

bool IniPropertyFile::SaveToFile(const QString& fileName) const
{
    if (!SafeToSaveOver(fileName))
        return false;
    QSaveFile f(fileName);
    // Unbuffered: a write cut short (a full disc) must say so here; a buffer
    // flushed by commit() would lose the rest silently and commit the stub.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray data = SaveToData();
    // Returning without commit() discards the temporary file, so the target stays as it was.
    if (f.write(data) != data.size())
        return false;
    return f.commit();
}

// ---- XML ----

namespace {

// The XML reader is given a document this much at a time.
constexpr qsizetype kXmlFeedBytes = 64 * 1024;

// XML 1.0 cannot carry most control characters nor U+FFFE/U+FFFF, and a
// reader turns a CR into LF. A value holding any of them is written with
// escaped="1": those characters as \uXXXX and the backslash doubled, so
// every legal file name comes back exactly.
const QString kEscapedAttribute = QStringLiteral("escaped");

bool XmlCannotCarry(QChar c)
{
    const ushort u = c.unicode();
    return (u < 0x20 && u != 0x09 && u != 0x0A) || u == 0xFFFE || u == 0xFFFF;
}

QString EscapeForXml(const QString& s)
{
    QString out;
    out.reserve(s.size() + 8);
    for (QChar c : s) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (XmlCannotCarry(c))
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// Reverses EscapeForXml; a backslash that starts neither form is kept as it stands.
QString UnescapeFromXml(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('\\') && i + 1 < s.size()) {
            if (s[i + 1] == QLatin1Char('\\')) {
                out += QLatin1Char('\\');
                ++i;
                continue;
            }
            bool ok = false;
            const ushort u = s.mid(i + 2, 4).toUShort(&ok, 16);
            // A full escape is six characters, so the last digit at i + 5 must exist; adding 5 and
            // the loop's own step then moves past it.
            if (s[i + 1] == QLatin1Char('u') && i + 5 < s.size() && ok) {
                out += QChar(u);
                i += 5;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

}  // namespace

void XmlPropertyFile::LoadFromData(const QByteArray& data)
{
    Clear();
    // Fed in pieces: given the whole document at once, the reader decodes
    // all of it before the first element, so a file refused at its first
    // long list would still cost its whole size.
    QXmlStreamReader xml;
    qsizetype fed = 0;
    const auto feed = [&] {
        if (fed >= data.size())
            return false;
        const qsizetype n = std::min(kXmlFeedBytes, data.size() - fed);
        xml.addData(data.mid(fed, n));
        fed += n;
        return true;
    };
    feed();
    // One entry per open element in each of the four vectors, pushed and popped together; the last
    // entries belong to the innermost element.
    std::vector<PropertyNode*> stack;
    std::vector<QString> text;
    std::vector<bool> hasChildElements;
    std::vector<bool> escaped;
    bool rootSeen = false;
    for (;;) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // Running out of input is not an error yet: with more data fed, the reader resumes where
        // it stopped. Once all is fed, the error stands and is raised after the loop; empty data
        // ends the same way.
        if (token == QXmlStreamReader::Invalid &&
            xml.error() == QXmlStreamReader::PrematureEndOfDocumentError && feed())
            continue;
        if (token == QXmlStreamReader::Invalid || token == QXmlStreamReader::EndDocument)
            break;
        switch (token) {
        case QXmlStreamReader::StartElement: {
            if (stack.empty()) {
                if (rootSeen)
                    break;
                rootSeen = true;
                m_rootName = xml.name().toString();
                stack.push_back(&m_root);
            } else {
                // The root counts as one on the stack, so up to 200 levels may lie beneath it.
                if (stack.size() > static_cast<size_t>(kMaxDepth))
                    throw Error(QStringLiteral("XML nesting too deep"));
                hasChildElements.back() = true;
                PropertyNode& parent = *stack.back();
                if (parent.Children().size() >= kMaxChildrenRead)
                    throw Error(QStringLiteral("XML error at line %1: more than %2 elements in <%3>")
                                    .arg(xml.lineNumber())
                                    .arg(kMaxChildrenRead)
                                    .arg(stack.size() > 1 ? parent.Name() : m_rootName));
                stack.push_back(parent.AddChild(xml.name().toString()));
            }
            text.emplace_back();
            hasChildElements.push_back(false);
            escaped.push_back(xml.attributes().value(kEscapedAttribute) == QLatin1String("1"));
            break;
        }
        case QXmlStreamReader::Characters:
            // The text of one element can arrive as several tokens, so it is gathered and stored
            // only at the end tag.
            if (!text.empty())
                text.back() += xml.text();
            break;
        case QXmlStreamReader::EndElement:
            if (stack.empty())
                break;
            // Text in an element with child elements, such as the line breaks and indents of a
            // formatted file, is dropped, and the root never gets a value. An empty leaf gets an
            // empty string, not a missing value.
            if (!hasChildElements.back() && stack.size() > 1)
                stack.back()->SetValue(escaped.back() ? UnescapeFromXml(text.back())
                                                      : text.back());
            stack.pop_back();
            text.pop_back();
            hasChildElements.pop_back();
            escaped.pop_back();
            break;
        default:
            break;
        }
    }
    if (xml.hasError())
        throw Error(QStringLiteral("XML error at line %1: %2")
                        .arg(xml.lineNumber())
                        .arg(xml.errorString()));
    if (!rootSeen)
        throw Error(QStringLiteral("XML document without a root element"));
}

void XmlPropertyFile::LoadFromFile(const QString& fileName)
{
    QFile f;
    QString why;
    if (!OpenRegularFile(f, fileName, &why))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, why));
    // One byte more than allowed is asked for, so a file over the limit shows without reading all
    // of it.
    const QByteArray data = f.read(kMaxFileSize + 1);
    if (data.size() > kMaxFileSize)
        throw EReadError(QStringLiteral("File \"%1\" is too large").arg(fileName));
    try {
        LoadFromData(data);
    } catch (const Error& e) {
        throw Error(QStringLiteral("File \"%1\": %2").arg(fileName, e.message()));
    }
}

namespace {

void WriteXmlNode(QXmlStreamWriter& w, const PropertyNode& node)
{
    if (node.Children().empty()) {
        const QString value = node.Value().value_or(QString());
        if (std::none_of(value.begin(), value.end(), XmlCannotCarry)) {
            w.writeTextElement(node.Name(), value);
            return;
        }
        w.writeStartElement(node.Name());
        w.writeAttribute(kEscapedAttribute, QStringLiteral("1"));
        w.writeCharacters(EscapeForXml(value));
        w.writeEndElement();
        return;
    }
    w.writeStartElement(node.Name());
    for (const auto& c : node.Children())
        WriteXmlNode(w, *c);
    w.writeEndElement();
}

}  // namespace

QByteArray XmlPropertyFile::SaveToData() const
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(2);
    w.writeStartDocument();
    w.writeStartElement(m_rootName);
    // The root element carries m_rootName rather than a node's name, so its children are written
    // here instead of passing m_root to WriteXmlNode.
    for (const auto& c : m_root.Children())
        WriteXmlNode(w, *c);
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

void XmlPropertyFile::SaveToFile(const QString& fileName) const
{
    QString why;
    if (!SafeToSaveOver(fileName, &why))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, why));
    QSaveFile f(fileName);
    // Unbuffered, as above: a short write fails before anything is replaced.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()));
    const QByteArray data = SaveToData();
    if (f.write(data) != data.size() || !f.commit())
        throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, f.errorString()));
}

}  // namespace kf
