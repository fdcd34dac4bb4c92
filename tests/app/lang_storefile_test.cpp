// The record file under the language files: its bytes, its walks both ways,
// partial reads, and what it refuses.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/Lang_Storageobj.h"
#include "platform/errors.h"
#include "spk_builder.h"

namespace kf {
namespace {

QByteArray Le(int32_t v)
{
    QByteArray b;
    QDataStream d(&b, QIODevice::WriteOnly);
    d.setByteOrder(QDataStream::LittleEndian);
    d << qint32(v);
    return b;
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Store {
    explicit Store(const QString& path, bool readOnly = false)
    {
        s.Signature = test::SpkBuilder::Signature();
        s.Filename = path;
        s.SetReadOnly(readOnly);
        s.SetActive(true);
    }
    TStorefile s;
};

TEST(Storefile, NewStoreAndAppendedStringBytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/new.spk");
    {
        Store st(path);
        ASSERT_TRUE(st.s.Active());
    }
    EXPECT_EQ(FileBytes(path), test::SpkBuilder::Signature() + Le(0));
    EXPECT_EQ(FileBytes(path).size(), 21);

    {
        Store st(path);
        ASSERT_TRUE(st.s.Last());
        EXPECT_EQ(st.s.AppendString(1, "abcde"), 1);
    }
    EXPECT_EQ(FileBytes(path), test::SpkBuilder::Signature() + Le(1) + Le(13) + Le(1) + "abcde" + Le(17));
    Store back(path, true);
    EXPECT_EQ(back.s.RecordCount(), 1);
    QByteArray s;
    EXPECT_EQ(back.s.ReadString(s, true), 1u);
    EXPECT_EQ(s, "abcde");
    EXPECT_TRUE(back.s.Eof());
}

TEST(Storefile, WalksBothWaysAndReadsPartly)
{
    QTemporaryDir dir;
    test::SpkBuilder b;
    for (int i = 0; i < 5; ++i)
        b.Data(10 + i, QByteArray(i, char('a' + i)));
    b.Int(20, 0x01020304);
    ASSERT_TRUE(b.Save(dir.filePath("walk.spk")));
    Store st(dir.filePath("walk.spk"), true);
    ASSERT_EQ(st.s.RecordCount(), 6);

    // Last, then Prior down to record 0 and no further.
    ASSERT_TRUE(st.s.Last());
    std::vector<uint32_t> tags;
    do {
        int32_t size = 0;
        tags.push_back(st.s.ReadData(nullptr, size, false));
    } while (st.s.Prior());
    EXPECT_EQ(tags, (std::vector<uint32_t>{20, 14, 13, 12, 11, 10}));
    EXPECT_EQ(st.s.RecNo(), 0);

    // A wanted size beyond the payload reads the payload; without Advance
    // the record stays current.
    st.s.GoTo(4);
    char buffer[16] = {};
    int32_t size = 100;
    EXPECT_EQ(st.s.ReadData(buffer, size, false), 14u);
    EXPECT_EQ(size, 4);
    size = 2;
    EXPECT_EQ(st.s.ReadData(buffer, size, true), 14u);
    EXPECT_EQ(QByteArray(buffer, size), "ee");
    int32_t value = 0;
    EXPECT_EQ(st.s.ReadInteger(value, true), 20u);
    EXPECT_EQ(value, 0x01020304);
    EXPECT_TRUE(st.s.Eof());
    size = 8;
    EXPECT_EQ(st.s.ReadData(buffer, size, true), 0u);
    EXPECT_EQ(size, 0);

    // The shortest walks land where asked, from either end or from here.
    for (int target : {5, 1, 3, 0, 4, 2}) {
        st.s.GoTo(target);
        EXPECT_EQ(st.s.RecNo(), target);
        int32_t n = 0;
        EXPECT_EQ(st.s.ReadData(nullptr, n, false), uint32_t(target == 5 ? 20 : 10 + target));
    }
    // A short payload fills only its first bytes of the integer.
    st.s.GoTo(1);
    value = 0x7F7F7F7F;
    st.s.ReadInteger(value, false);
    EXPECT_EQ(value, 0x7F7F7F62);
}

TEST(Storefile, RefusesWhatItCannotTake)
{
    QTemporaryDir dir;
    // Another signature: closed, no count.
    QFile other(dir.filePath("other.spk"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("QEL LANGUAGE FILX" + Le(3));
    other.close();
    EXPECT_FALSE(Store(other.fileName()).s.Active());
    EXPECT_EQ(Store(other.fileName()).s.RecordCount(), 0);

    // A reader of a missing file makes none.
    EXPECT_FALSE(Store(dir.filePath("missing.spk"), true).s.Active());
    EXPECT_FALSE(QFile::exists(dir.filePath("missing.spk")));

    // Asked read-only, writes raise.
    const QString path = dir.filePath("ro.spk");
    { Store make(path); }
    Store ro(path, true);
    ASSERT_TRUE(ro.s.Active());
    ro.s.Last();
    EXPECT_THROW(ro.s.AppendInteger(1, 2), Error);
    try {
        ro.s.AppendString(1, "x");
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Attempt to write a data while in ReadOnly mode");
    }
    EXPECT_THROW(ro.s.Erase(), Error);

    // Appends away from the end write nothing.
    {
        Store w(path);
        w.s.AppendInteger(1, 1);
        w.s.AppendInteger(2, 2);
        w.s.First();
        EXPECT_EQ(w.s.AppendInteger(3, 3), 0);
    }
    EXPECT_EQ(Store(path, true).s.RecordCount(), 2);
}

// Root writes any file, read-only or not. Run as root, the files are given
// to another user and this thread's file accesses go as that user's (the
// file system user id is the calling thread's alone) until the end of scope.
class FilesOfAnotherUser {
public:
    static constexpr uid_t kNobody = 65534;

    explicit FilesOfAnotherUser(const QStringList& paths)
    {
        if (::geteuid() != 0)
            return;
        m_switched = true;
        for (const QString& path : paths)
            m_ok = m_ok && ::chown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0;
        ::setfsuid(kNobody);
        m_ok = m_ok && ::setfsuid(kNobody) == int(kNobody);  // answers the id in force
    }
    ~FilesOfAnotherUser()
    {
        if (m_switched)
            ::setfsuid(0);
    }
    FilesOfAnotherUser(const FilesOfAnotherUser&) = delete;
    FilesOfAnotherUser& operator=(const FilesOfAnotherUser&) = delete;
    bool Ok() const { return m_ok; }

private:
    bool m_switched = false;
    bool m_ok = true;
};

TEST(Storefile, ReadOnlyAttributeOpensForReading)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("attr.spk");
    { Store make(path); }
    QFile::setPermissions(path, QFile::ReadOwner);
    FilesOfAnotherUser owner({dir.path(), path});
    ASSERT_TRUE(owner.Ok());
    ASSERT_FALSE(QFile(path).open(QIODevice::ReadWrite)) << "the file is writable after all";
    Store st(path);
    ASSERT_TRUE(st.s.Active());
    EXPECT_TRUE(st.s.ReadOnly());
    st.s.Last();
    EXPECT_THROW(st.s.AppendInteger(1, 1), Error);
}

}  // namespace
}  // namespace kf
