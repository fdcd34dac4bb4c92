#include "app/core/menu_item_names.h"

#include <array>

namespace kf {

namespace {

// By style, MNUS_UNSPECIFIED (0) to MNUS_BONUS (8).
constexpr std::array<const char*, 9> kPageNames = {
    "Unspecified", "DVD language choice", "title",      "root",  "audio/subtitle settings",
    "chapter",     "DVD introduction",    "transition", "bonus",
};

// By location, ML_UNSPECIFIED (0) to ML_AUDIO_BULLET (19).
constexpr std::array<const char*, 20> kItemNames = {
    "Unspecified",
    "Title",
    "Background",
    "Page index",
    "\"Play title\" button",
    "\"Play chapter\" button",
    "\"Audio setting\" button",
    "\"Subtitle setting\" button",
    "\"Play without subtitles\" button",
    "\"play\" button",
    "\"Resume play\" button",
    "\"Back (go up)\" button",
    "\"Next menu page\" button",
    "\"Previous menu page\" button",
    "\"Chapter menu\" button",
    "\"Audio and subtitle menu\" button",
    "\"Play bonus\" button",
    "\"Play all\" button",
    "\"Loop play\" button",
    "Background",
};

}  // namespace

const char* MenuPageName(int menuStyle)
{
    return menuStyle >= 0 && menuStyle < int(kPageNames.size()) ? kPageNames[size_t(menuStyle)]
                                                                : nullptr;
}

const char* MenuItemName(int location)
{
    return location >= 0 && location < int(kItemNames.size()) ? kItemNames[size_t(location)]
                                                              : nullptr;
}

}  // namespace kf
