#include "app/core/template_switch.h"

#include "app/core/adding_sources.h"
#include "model/menu_customizers.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"

namespace kf {

QString FirstTemplateName(const TMenu_Template& tpl)
{
    return tpl.localized_names.Count() > 0 ? tpl.localized_names.GetItem(0)->template_name
                                           : QString();
}

bool SwitchMenuTemplate(Tinput_titlesets& project, const TMenu_Template& chosen,
                        const QStringList& menuDefaults, int32_t lcid)
{
    TMenu_Template& copy = project.MenuTemplate();
    if (FirstTemplateName(chosen) == FirstTemplateName(copy))
        return false;
    copy.Assign(chosen);
    copy.LoadFromFile(false);

    TMenu_Customizers earlier;
    earlier.Assign(project.snaps());
    SetupProjectMenus(project, lcid);
    project.snaps().CopyCustomizationsFrom(earlier);
    for (int i = 0; i < project.Count(); ++i) {
        Tinput_titleset& titleset = *project.GetTitleset(i);
        earlier.Assign(titleset.snaps());
        SetupTitlesetMenus(titleset, menuDefaults);
        titleset.snaps().CopyCustomizationsFrom(earlier);
        titleset.snaps().Sort();
    }
    project.CheckTextOverflow();
    return true;
}

}  // namespace kf
