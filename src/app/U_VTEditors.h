// The project tree's texts for menu items and chapters: the HTML help shown
// as a row's hint, the one-line text of a menu-item row and the thumbnail
// description. The in-place editors of the tree's rows join this unit.
#pragma once

#include <QString>
#include <cstdint>

#include "model/menu_elements.h"

namespace kf {

class TChapter_customizer;
class TMenu_customizer;
class TTextStorage;

// Microseconds as "hh:nn:ss".
QString DurationToHms(int64_t microseconds);

// Every text below goes through the given table for translation.
QString MenuStyleName(int menuStyle, const TTextStorage& ts);
QString TextItemHeader(int location, const TTextStorage& ts);
QString GraphicItemHeader(int location, const TTextStorage& ts);
// The help of a chapter's (or title-menu entry's) text row (isText) or thumbnail row.
QString ChapterItemHelp(const TChapter_customizer& item, bool isText, const TTextStorage& ts);
// The help of a menu-item row; several: the row stands for items on several pages.
QString MenuItemHelp(const TMenu_customizer& item, bool several, const TTextStorage& ts);
// The row text of a menu item (plain text); null gives "unavailable customizer".
QString MenuItemNodeText(const TMenu_customizer* item, bool several, const TTextStorage& ts);
// What the thumbnail of a chapter or title-menu entry will show (plain text).
QString DescribeThumbnail(const TChapter_customizer& item, const TTextStorage& ts);

}  // namespace kf
