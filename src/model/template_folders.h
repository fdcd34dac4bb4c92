// Where the program finds its menu templates, and the template a new
// project starts with.
#pragma once

#include <QString>

namespace kf {

class TMenu_Template;

// The template a first title gives the project (the settings' default of
// menu_template_name): our own, which ships with the program.
QString DefaultMenuTemplateName();
// File of that template inside a templates folder.
QString DefaultMenuTemplateFileName();

// The templates folder of a program whose executable lies in programFolder:
// its "templates" subfolder (a build tree, or a program unpacked in one
// folder), else ../share/kinofold/templates (an installed program). Empty
// when neither exists.
QString FindTemplatesFolder(const QString& programFolder);
// The same for the running program.
QString ProgramTemplatesFolder();

// Path of the default template in a templates folder (empty: the running
// program's); empty when it is not there.
QString DefaultMenuTemplateFile(const QString& templatesFolder = {});
// Loads the default template of that folder fully into tpl (its file name
// set); false when there is none or it does not load.
bool LoadDefaultMenuTemplate(TMenu_Template& tpl, const QString& templatesFolder = {});

}  // namespace kf
