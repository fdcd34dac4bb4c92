/*
 * Checks how DecodeShellIdList turns the URLs of a drop into list items with a local path and
 * attribute flags. Both tests hand in a list that already holds an entry, which shows that items
 * are appended and nothing is cleared. The first drops real files, a folder and a link, because
 * the flags depend on what is on the disk.
 */
#include "foundation/shell_drop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

namespace kf {
namespace {

TEST(ShellDrop, DroppedItemsKeepOrderAndAttributes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("clip.mpg");
    const QString readOnly = dir.filePath("locked.vob");
    const QString folder = dir.filePath("VIDEO_TS");
    const QString link = dir.filePath("link.mpg");
    for (const QString& f : {file, readOnly}) {
        QFile out(f);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
    }
    // The permissions change only after the content is written, since a read-only file could not
    // be opened for writing.
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_TRUE(QFile::link(file, link));

    QMimeData data;
    // The remote URL is skipped without leaving a gap: one kept entry plus four local items make
    // five. The folder's trailing slash is expected to be gone from its name.
    data.setUrls({QUrl::fromLocalFile(file), QUrl("https://example.org/clip.mpg"),
                  QUrl::fromLocalFile(folder + "/"), QUrl::fromLocalFile(link),
                  QUrl::fromLocalFile(readOnly)});
    std::vector<TShellDropItem> list{{"kept", 0}};
    EXPECT_EQ(DecodeShellIdList(data, list), 0);

    struct Expected {
        QString name;
        uint32_t attributes;
    };
    const Expected expected[] = {
        {"kept", 0},
        {file, SFGAO_FILESYSTEM},
        {folder, SFGAO_FILESYSTEM | SFGAO_FOLDER | SFGAO_FILESYSANCESTOR},
        {link, SFGAO_FILESYSTEM | SFGAO_LINK},
        {readOnly, SFGAO_FILESYSTEM | SFGAO_READONLY},
    };
    ASSERT_EQ(list.size(), std::size(expected));
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].Name, expected[i].name) << i;
        EXPECT_EQ(list[i].Attributes, expected[i].attributes) << i;
    }
}

TEST(ShellDrop, DropWithoutUrlsLeavesTheListAlone)
{
    QMimeData data;
    // A path given as plain text does not count as a dropped file.
    data.setText("/tmp/clip.mpg");
    std::vector<TShellDropItem> list{{"kept", 7}};
    EXPECT_EQ(DecodeShellIdList(data, list), DV_E_FORMATETC);
    EXPECT_EQ(DV_E_FORMATETC, int32_t(0x80040064));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Name, "kept");

    // Only remote URLs: an item list that names nothing local.
    data.setUrls({QUrl("https://example.org/a.mpg")});
    // Success with nothing added, unlike the error for data that has no URLs at all.
    EXPECT_EQ(DecodeShellIdList(data, list), 0);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_FALSE(RegisterAppIdRunAsInteractiveUser("{6A1F2C3D-0000-4000-8000-000000000001}"));
}

}  // namespace
}  // namespace kf
