// Items dropped from a file manager, and the COM identity the old program
// registered (nothing to do on Linux).
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

class QMimeData;

namespace kf {

// Shell attribute bits as the drop handlers test them.
constexpr uint32_t SFGAO_LINK = 0x00010000;
constexpr uint32_t SFGAO_SHARE = 0x00020000;
constexpr uint32_t SFGAO_READONLY = 0x00040000;
constexpr uint32_t SFGAO_REMOVABLE = 0x02000000;
constexpr uint32_t SFGAO_FILESYSANCESTOR = 0x10000000;
constexpr uint32_t SFGAO_FOLDER = 0x20000000;
constexpr uint32_t SFGAO_FILESYSTEM = 0x40000000;

// The answer of a drop that carries no item list.
constexpr int32_t DV_E_FORMATETC = static_cast<int32_t>(0x80040064);

struct TShellDropItem {
    QString Name;         // full local path
    uint32_t Attributes;  // SFGAO_ bits
};

// Appends every local file or folder the drop names, in order, with its
// attributes; other URLs are skipped. Answers 0, or DV_E_FORMATETC with the
// list untouched when the drop has no URL at all.
int32_t DecodeShellIdList(const QMimeData& data, std::vector<TShellDropItem>& list);

// There is no COM identity to register here: answers false, changes nothing.
bool RegisterAppIdRunAsInteractiveUser(const QString& AppID);

}  // namespace kf
