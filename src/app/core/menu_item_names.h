// The English names of menu pages and menu items: the project tree shows
// them (translated), and log lines about a menu text say where it sits.
#pragma once

#include <QString>

namespace kf {

// A page style's name ("title", "chapter", "audio/subtitle settings");
// null for a style out of range.
const char* MenuPageName(int menuStyle);
// An item's name by its location ("Title", "\"Play chapter\" button"); null
// for a location out of range.
const char* MenuItemName(int location);

}  // namespace kf
