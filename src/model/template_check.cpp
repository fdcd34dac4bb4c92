/*
 * Checks a loaded menu template for what would stop or spoil a menu built from it, and words each
 * finding as text. CheckMenuTemplate walks the pages and collects findings, marked fatal or not;
 * FirstTemplateProblem reduces such a list to one message. MenuTemplateFileProblem chains both
 * behind a full load of a file, so an empty result from it means that loading and checks found
 * nothing.
 */
#include "model/template_check.h"

#include <QFileInfo>
#include <QImage>

#include "foundation/image_loaders.h"
#include "foundation/utils.h"
#include "model/menu_templates.h"

namespace kf {

namespace {

QString PageName(const TMenu_Scene& page)
{
    // An unnamed page at index 0 is reported as "#1".
    return page.name.isEmpty() ? QStringLiteral("#%1").arg(page.Index() + 1) : page.name;
}

bool PictureOpens(const QString& file)
{
    // The picture is really decoded, so a file that exists but holds no readable image counts as
    // not opening.
    return !file.isEmpty() && !ReadImageFile(file).isNull();
}

bool SoundFileThere(const QString& file)
{
    const QFileInfo info(file);
    return info.isFile() && info.isReadable();
}

}  // namespace

std::vector<TTemplateProblem> CheckMenuTemplate(
    const TMenu_Template& Template, const std::function<bool(const TMenu_Scene&)>& PageUsed)
{
    std::vector<TTemplateProblem> problems;
    const auto add = [&problems](bool fatal, const QString& format,
                                 std::initializer_list<TFormatArg> args) {
        problems.push_back({fatal, SafeFormat(format, args)});
    };
    if (Template.pages.Count() == 0) {
        add(true, QStringLiteral("The template holds no menu page"), {});
        return problems;
    }
    for (int p = 0; p < Template.pages.Count(); ++p) {
        const TMenu_Scene& page = *Template.pages.GetItem(p);
        // An unset PageUsed must be tested first, since calling an empty std::function throws.
        if (PageUsed && !PageUsed(page))
            continue;
        const QString pageName = PageName(page);
        for (int b = 0; b < page.buttons.Count(); ++b) {
            const TMenu_Button& button = *page.buttons.GetItem(b);
            const QString picture = button.GetLocalizedValue();
            // Needed before the size test: a 0 x 40 button passes if its picture opens and is
            // fatal if not, while a 100 x 40 one gets at most a non-fatal entry. The else-if chain
            // keeps it to one problem per button.
            const bool opens = PictureOpens(picture);
            // A box of no size takes its picture's; without one the button
            // has no place a player can highlight.
            if ((button.Width <= 0 || button.Height <= 0) && !opens)
                add(true,
                    QStringLiteral("Button %d of menu page \"%s\" has no size and no highlight "
                                   "picture to take one from"),
                    {b + 1, pageName});
            else if (picture.isEmpty())
                add(false, QStringLiteral("Button %d of menu page \"%s\" has no highlight picture"),
                    {b + 1, pageName});
            else if (!opens)
                add(false,
                    QStringLiteral("Highlight picture \"%s\" of menu page \"%s\" cannot be opened"),
                    {picture, pageName});
        }
        for (int a = 0; a < page.audios.Count(); ++a) {
            const QString sound = page.audios.GetItem(a)->GetLocalizedValue();
            // A sound entry without a file name is no problem, unlike a button without a picture.
            if (!sound.isEmpty() && !SoundFileThere(sound))
                add(false, QStringLiteral("Menu sound \"%s\" of menu page \"%s\" cannot be opened"),
                    {sound, pageName});
        }
    }
    return problems;
}

QString FirstTemplateProblem(const std::vector<TTemplateProblem>& Problems, bool AnyProblem)
{
    // A fatal problem wins over earlier lesser ones.
    for (const TTemplateProblem& p : Problems)
        if (p.Fatal)
            return p.Text;
    return AnyProblem && !Problems.empty() ? Problems.front().Text : QString();
}

QString MenuTemplateFileProblem(const QString& File)
{
    TMenu_Template full;
    full.SetFileName(File);
    // The fallback text keeps a failure from returning an empty string, which callers read as
    // usable.
    if (!full.LoadFromFile(false) || full.IsEmpty())
        return full.LoadError().isEmpty() ? QStringLiteral("The template holds no menu page")
                                          : full.LoadError();
    return FirstTemplateProblem(CheckMenuTemplate(full), true);
}

}  // namespace kf
