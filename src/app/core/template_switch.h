// Switching a project to another menu template: the project's template copy
// takes the chosen one over, and the menu items are collected from it again
// with the user's earlier changes carried over.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace kf {

class TMenu_Template;
class Tinput_titlesets;

// The first localized name a template carries (empty without names): two
// templates of the same first name are the same template.
QString FirstTemplateName(const TMenu_Template& tpl);

// Switches project to chosen (an entry of a template list, read names only or
// in full) unless both have the same first name; answers whether it did.
// The project's copy is read in full from chosen's file; the disc's and each
// titleset's items are collected again (their titles', chapters' and default
// texts as adding a title gives them), an earlier change kept wherever the
// new template has an item of the same location, page style, parameter and
// type; then every menu text's fit is checked again.
bool SwitchMenuTemplate(Tinput_titlesets& project, const TMenu_Template& chosen,
                        const QStringList& menuDefaults, int32_t lcid);

}  // namespace kf
