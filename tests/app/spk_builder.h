// Language files built byte by byte for the tests, apart from the program's
// own writer: little-endian integers through QDataStream, 8-bit strings as
// given (iconv makes the code-page ones).
#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QIODevice>
#include <QProcess>
#include <QString>

#include "app/Lang_Storageobj.h"

namespace kf::test {

// Assembles a language file in memory as a signature, a record count and the records in the order
// they were added. Head, Group and Int all end in Data, which appends one record to the body and
// counts it. Bytes puts the signature and the count in front only when asked, so records can be
// added up to that point, and Save writes the result to disk. The free functions below open such a
// file through TStorefile and supply text in a code page.
class SpkBuilder {
public:
    static QByteArray Signature() { return QByteArrayLiteral("QEL LANGUAGE FILE"); }

    void Data(uint32_t tag, const QByteArray& payload)
    {
        QDataStream d(&m_body, QIODevice::Append);
        d.setByteOrder(QDataStream::LittleEndian);
        // The leading size covers itself, the tag and the payload; the trailing one covers the
        // whole record. The 5 bytes of "notes" give 13, the tag, the text and then 17.
        d << qint32(payload.size() + 8) << quint32(tag);
        // Raw, because streaming a QByteArray with << would put a length of its own in front.
        d.writeRawData(payload.constData(), int(payload.size()));
        d << qint32(payload.size() + 12);
        ++m_count;
    }
    void Int(uint32_t tag, int32_t value)
    {
        QByteArray b;
        QDataStream d(&b, QIODevice::WriteOnly);
        d.setByteOrder(QDataStream::LittleEndian);
        d << qint32(value);
        Data(tag, b);
    }

    struct Header {
        uint16_t langId = 0x040C;
        uint16_t revision = 4;
        QByteArray title = "Francais";
        QByteArray comment = "Traduction de test";
        QByteArray details = "Equipe";
        // Packed with 3 from bit 24, 41 from bit 10 and 3 in the lowest bits, 50373635 in all.
        uint32_t version = (3u << 24) | (41u << 10) | 3u;
        QByteArray fontName;
        int32_t charset = 0;
        int32_t minFontSize = 8;
        QByteArray flag;
    };
    void Head(const Header& h)
    {
        // The revision sits in the upper 16 bits and the language in the lower: revision 4 with
        // 0x040C gives 0x0004040C.
        Int(0, int32_t(uint32_t(h.revision) << 16 | h.langId));
        Data(1, h.title);
        Data(2, h.comment);
        Data(3, h.details);
        Data(4, "notes");
        Data(5, h.flag);
        // Revision 0 and those from 5 up end after these six records. Revision 1 comes to 10
        // records, 2 and 3 to 13, and 4 to 14.
        if (h.revision == 0 || h.revision >= 5)
            return;
        Int(0x200, int32_t(h.version));
        if (h.revision >= 2) {
            Int(0x204, 7);
            Data(0x205, "two");
            Data(0x206, "one");
        }
        Data(0x201, "fr_FR");
        Data(0x202, h.fontName);
        Int(0x203, h.charset);
        // Revision 4 thus holds tag 0x204 twice, first with 7 and here with the font size.
        if (h.revision >= 4)
            Int(0x204, h.minFontSize);
    }
    // A component group of a revision 3-4 file; tag 0 leaves a text out.
    void Group(const QByteArray& key, uint32_t captionTag, const QByteArray& caption, uint32_t hintTag = 0,
               const QByteArray& hint = {}, uint32_t listTag = 0, const QByteArray& list = {},
               int32_t presentation = 0)
    {
        // A text left out still writes its record, tag 0 with its payload, so a group is always
        // five records.
        Data(0x213, key);
        Int(0x300, presentation);
        Data(captionTag, caption);
        Data(hintTag, hint);
        Data(listTag, list);
    }

    int Count() const { return m_count; }
    QByteArray Bytes(int count = -1) const
    {
        QByteArray all = Signature();
        QDataStream d(&all, QIODevice::Append);
        d.setByteOrder(QDataStream::LittleEndian);
        // A count given by the caller replaces only this number; the body stays whole, so a test
        // can make the two disagree.
        d << qint32(count < 0 ? m_count : count);
        return all + m_body;
    }
    bool Save(const QString& path, int count = -1) const
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Bytes(count)) == Bytes(count).size();
    }

private:
    QByteArray m_body;
    int m_count = 0;
};

// Opens a language file of path for reading only.
inline void OpenForReading(TStorefile& store, const QString& path)
{
    store.Signature = SpkBuilder::Signature();
    store.Filename = path;
    store.SetReadOnly(true);
    // Comes last, so that signature, name and read-only mode are set by the time the file is
    // opened.
    store.SetActive(true);
}

// text in a code page, converted by the iconv program.
inline QByteArray Iconv(const QString& text, const char* codePage)
{
    QProcess p;
    p.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                                      QString::fromLatin1(codePage)});
    p.write(text.toUtf8());
    // iconv reads its input to the end, so without this it would keep waiting for more.
    p.closeWriteChannel();
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

}  // namespace kf::test
