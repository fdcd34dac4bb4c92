#include "foundation/shell_drop.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace kf {

namespace {

uint32_t AttributesOf(const QFileInfo& info)
{
    uint32_t a = 0;
    if (info.isSymLink())
        a |= SFGAO_LINK;
    if (!info.exists())
        return a;  // a dangling link: only what it is
    a |= SFGAO_FILESYSTEM;
    if (info.isDir())
        a |= SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
    // The read-only attribute of a file, not the caller's rights (root may write anyway).
    if (!(info.permissions() & QFileDevice::WriteOwner))
        a |= SFGAO_READONLY;
    return a;
}

}  // namespace

int32_t DecodeShellIdList(const QMimeData& data, std::vector<TShellDropItem>& list)
{
    const QList<QUrl> urls = data.urls();
    if (urls.isEmpty())
        return DV_E_FORMATETC;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        QString path = url.toLocalFile();
        if (path.isEmpty())
            continue;
        // A folder dropped as "file:///a/b/" keeps no trailing slash, like a shell path.
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        list.push_back({path, AttributesOf(QFileInfo(path))});
    }
    return 0;
}

bool RegisterAppIdRunAsInteractiveUser(const QString&)
{
    return false;
}

}  // namespace kf
