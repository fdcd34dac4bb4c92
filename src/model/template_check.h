// What the menu builder needs of a template before a job relies on it: pages,
// buttons it can place, and the highlight pictures and sounds it names.
#pragma once

#include <QString>
#include <functional>
#include <vector>

namespace kf {

class TMenu_Scene;
class TMenu_Template;

struct TTemplateProblem {
    // A fatal problem ends the job that builds the page (a button the
    // multiplexer cannot place); the others leave a page without its
    // highlight or its sound.
    bool Fatal = false;
    QString Text;  // English, with the page and the file it concerns
};

// The problems of a fully loaded template, page by page; PageUsed (unset:
// every page) limits them to the pages a job builds. Pictures are read,
// sound files looked for.
std::vector<TTemplateProblem> CheckMenuTemplate(
    const TMenu_Template& Template, const std::function<bool(const TMenu_Scene&)>& PageUsed = {});

// Why the template in File cannot be used: read in full and checked as a job
// would check every page of it, the first problem of any kind (English).
// Empty when it can be used. A template is checked so as it is added or
// chosen, before any job relies on it.
QString MenuTemplateFileProblem(const QString& File);

// The first fatal problem, else the first one when AnyProblem; empty when
// there is none of that kind.
QString FirstTemplateProblem(const std::vector<TTemplateProblem>& Problems, bool AnyProblem);

}  // namespace kf
