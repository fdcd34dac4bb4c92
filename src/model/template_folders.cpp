/*
 * Finds the menu templates on disk and loads the default one into a TMenu_Template. A load first
 * asks for the file's path, and with no folder given that falls back to the folder of the running
 * program. An empty string stands for "not found" and is handed up from step to step until the
 * load answers false.
 */
#include "model/template_folders.h"

#include <QDir>
#include <QFileInfo>

#include "foundation/U_UnicodeUtils.h"
#include "foundation/version_info.h"
#include "model/menu_templates.h"

namespace kf {

QString DefaultMenuTemplateName()
{
    return QStringLiteral("Default, simple menu");
}

QString DefaultMenuTemplateFileName()
{
    return QStringLiteral("default_simple/default_simple.ini");
}

QString FindTemplatesFolder(const QString& programFolder)
{
    if (programFolder.isEmpty())
        return {};
    const QDir program(programFolder);
    for (const QString& relative :
         {QStringLiteral("templates"), QStringLiteral("../share/kinofold/templates")}) {
        // Resolves the "..": a program in /usr/bin gets /usr/share/kinofold/templates from the
        // second candidate.
        const QString folder = QDir::cleanPath(program.filePath(relative));
        if (WideDirectoryExists(folder))
            return folder;
    }
    return {};
}

QString ProgramTemplatesFolder()
{
    const QString exe = RunningProgramPath();
    return exe.isEmpty() ? QString() : FindTemplatesFolder(QFileInfo(exe).absolutePath());
}

QString DefaultMenuTemplateFile(const QString& templatesFolder)
{
    const QString folder = templatesFolder.isEmpty() ? ProgramTemplatesFolder() : templatesFolder;
    if (folder.isEmpty())
        return {};
    const QString file = QDir(folder).filePath(DefaultMenuTemplateFileName());
    return WideFileExists(file) ? file : QString();
}

bool LoadDefaultMenuTemplate(TMenu_Template& tpl, const QString& templatesFolder)
{
    const QString file = DefaultMenuTemplateFile(templatesFolder);
    if (file.isEmpty())
        return false;
    // Reached only with an existing file, so the return above leaves tpl as it was.
    tpl.Clear();
    tpl.SetFileName(file);
    return tpl.LoadFromFile(false);
}

}  // namespace kf
