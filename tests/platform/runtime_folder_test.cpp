// The folder of the instances' locks and sockets: made private when it is a
// folder of the user's own, refused (and never changed) when it is a link,
// something else than a folder, or another user's folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/app_instances.h"

using namespace kf;

namespace {

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

}  // namespace

TEST(RuntimeFolder, AFolderOfOurOwnIsMadePrivate)
{
    QTemporaryDir dir;
    const QString fresh = dir.filePath("runtime/kinofold");
    AppInstances made(fresh);
    EXPECT_EQ(made.Acquire(), 0);
    EXPECT_TRUE(made.FolderRefusal().isEmpty()) << made.FolderRefusal().toStdString();
    EXPECT_EQ(ModeOf(fresh), 0700u);

    const QString open = dir.filePath("open");
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
    AppInstances narrowed(open);
    EXPECT_EQ(narrowed.Acquire(), 0);
    EXPECT_EQ(ModeOf(open), 0700u);
}

// Through a link, the mode change, the locks and the sockets would land in a
// folder of someone else's choosing: the start runs without remote control.
TEST(RuntimeFolder, ALinkOrAFileIsRefusedAndLeftAsItIs)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("target");
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    const QString link = dir.filePath("link");
    ASSERT_TRUE(QFile::link(target, link));
    const QString dangling = dir.filePath("dangling");
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dangling));
    const QString file = dir.filePath("file");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const struct {
        QString folder;
        const char* said;
    } cases[] = {
        {link, "is a symbolic link"},
        {dangling, "is a symbolic link"},
        {file, "is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        AppInstances instances(c.folder);
        EXPECT_EQ(instances.Acquire(), -1);
        EXPECT_TRUE(instances.FolderRefusal().contains(c.folder) &&
                    instances.FolderRefusal().contains(c.said))
            << instances.FolderRefusal().toStdString();
        EXPECT_FALSE(instances.Listen());
    }
    EXPECT_EQ(ModeOf(target), 0755u);
    EXPECT_TRUE(QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_FALSE(QFile::exists(dir.filePath("nowhere")));
}

TEST(RuntimeFolder, AnotherUsersFolderIsRefusedAndLeftAsItIs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    QTemporaryDir dir;
    const QString theirs = dir.filePath("theirs");
    ASSERT_TRUE(QDir().mkpath(theirs));
    ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0777), 0);
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    AppInstances instances(theirs);
    EXPECT_EQ(instances.Acquire(), -1);
    EXPECT_TRUE(instances.FolderRefusal().contains("belongs to another user"))
        << instances.FolderRefusal().toStdString();
    EXPECT_EQ(ModeOf(theirs), 0777u);
    EXPECT_TRUE(QDir(theirs).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}
