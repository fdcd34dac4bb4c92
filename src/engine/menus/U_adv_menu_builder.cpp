// The menu encoder's pages and settings.
#include "engine/menus/U_adv_menu_builder.h"

namespace kf {

TAdvanced_menu_encoder::TAdvanced_menu_encoder() : TMenu_Scenes(nullptr) {}

TAdvanced_menu_encoder::~TAdvanced_menu_encoder()
{
    // Pages go first: their graphics reach back into the styles and the log.
    TMenu_Scenes::Clear();
}

void TAdvanced_menu_encoder::Clear()
{
    TMenu_Scenes::Clear();
    TypeSettings.Clear();
    counters = {0, 0};
    pgc_counter = 0;
    encoded_duration = 0;
}

TCollectionItem* TAdvanced_menu_encoder::CreateItem()
{
    return new TVideo_Scene_Renderer(this);
}

}  // namespace kf
