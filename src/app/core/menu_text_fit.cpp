#include "app/core/menu_text_fit.h"

#include <QSize>
#include <algorithm>

#include "app/core/menu_item_names.h"
#include "model/chapters.h"
#include "model/menu_customizers.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "text/subtitle_map32.h"
#include "text/type_setting.h"

namespace kf {

namespace {

// A chapter keeps its text and box apart from the customizer's own.
TChapter_customizer* AsChapter(const TMenu_customizer& c)
{
    return dynamic_cast<TChapter_customizer*>(const_cast<TMenu_customizer*>(&c));
}

void SetMenuText(TMenu_customizer& c, const QString& text)
{
    if (auto* chapter = AsChapter(c))
        chapter->SetText_label(text);
    else
        c.SetValue(text);
}

QString StyleNameOf(const TMenu_customizer& c)
{
    if (auto* chapter = AsChapter(c))
        return chapter->text_style;
    return c.Style();
}

QSize BoxOf(const TMenu_customizer& c)
{
    if (auto* chapter = AsChapter(c))
        return {chapter->text_width, chapter->text_height};
    return {c.Width(), c.Height()};
}

// The template style the text names, copied into work with the text's box.
TTypeSettingEntry& WorkingStyle(TTypeSettingList& styles, const TMenu_customizer& c,
                                TTypeSettingEntry& work)
{
    TTypeSettingEntry& style = styles.FindStyle(StyleNameOf(c));
    work.Assign(style);
    const QSize box = BoxOf(c);
    work.SetRenderResX(uint16_t(std::clamp(box.width(), 0, 0xFFFF)));
    work.SetRenderResY(uint16_t(std::clamp(box.height(), 0, 0xFFFF)));
    return style;
}

// Where a text sits, for the log: its item and page, and whose menu.
QString PlaceOf(const Tinput_titlesets& project, const TMenu_customizer& c)
{
    const char* page = MenuPageName(c.menu_style());
    const QString pageName = page ? QString::fromLatin1(page) : QStringLiteral("unknown");
    for (int t = 0; t < project.Count(); ++t) {
        const Tinput_titleset* ts = project.GetTitleset(t);
        const TChapter_collection& chapters = ts->Chapters();
        for (int i = 0; i < chapters.Count(); ++i)
            if (chapters.GetItem(i) == &c)
                return QStringLiteral("chapter %1 on the %2 page of title %3")
                    .arg(i + 1)
                    .arg(pageName)
                    .arg(t + 1);
        bool owned = &ts->title_menu() == &c;
        for (int i = 0; i < ts->snaps().Count() && !owned; ++i)
            owned = ts->snaps().GetItem(i) == &c;
        if (owned)
            return QStringLiteral("%1 on the %2 page of title %3")
                .arg(QString::fromUtf8(MenuItemName(c.Location())), pageName)
                .arg(t + 1);
    }
    return QStringLiteral("%1 on the %2 page of the disc menu")
        .arg(QString::fromUtf8(MenuItemName(c.Location())), pageName);
}

void Reduce(const Tinput_titlesets& project, TTypeSettingList& styles,
            const std::vector<TMenu_customizer*>& texts, const TFitLog& log)
{
    for (TMenu_customizer* c : texts) {
        TTypeSettingEntry work(nullptr);
        TTypeSettingEntry& style = WorkingStyle(styles, *c, work);
        const int before = work.Font().Size();
        const QString place = PlaceOf(project, *c);
        if (!ShrinkFontToFit(MenuTextOf(*c), work)) {
            // No size holds it: the style stays as it is (its other texts
            // keep their size) and this text is cut to what that size holds,
            // its start kept, ended with an ellipsis.
            WorkingStyle(styles, *c, work);
            QString text = MenuTextOf(*c);
            if (!EllipsizeTextToFit(text, work)) {
                log(EVT_WARNING,
                    QStringLiteral("Menu fit: Text reduction failed (Too much text ?) for %s"),
                    {place});
                continue;
            }
            log(EVT_WARNING,
                QStringLiteral("Menu fit: Text reduction failed for %s: cut to \"%s\""),
                {place, text});
            SetMenuText(*c, text);
            continue;
        }
        if (work.Font().Size() < before) {
            log(EVT_INFO,
                QStringLiteral("Menu fit: Text size reduced from %d to %d in style \"%s\" for %s"),
                {before, work.Font().Size(), style.Name(), place});
            // Later texts of the style start from the reduced size.
            const TColor32 color = style.TextColor();
            style.SetFont(work.Font());
            style.SetTextColor(color);
        }
    }
}

}  // namespace

QString MenuTextOf(const TMenu_customizer& c)
{
    if (auto* chapter = AsChapter(c))
        return chapter->text_label();
    return c.value();
}

std::vector<TMenu_customizer*> OverflowingMenuTexts(Tinput_titlesets& project)
{
    project.CheckTextOverflow();
    std::vector<TMenu_customizer*> found;
    auto collect = [&](TMenu_customizer& c) {
        if (c.IsTextTooLarge())
            found.push_back(&c);
    };
    for (int t = 0; t < project.Count(); ++t) {
        Tinput_titleset* ts = project.GetTitleset(t);
        for (int i = 0; i < ts->snaps().Count(); ++i)
            collect(*ts->snaps().GetItem(i));
        for (int i = 0; i < ts->Chapters().Count(); ++i)
            collect(*ts->Chapters().GetItem(i));
        collect(ts->title_menu());
    }
    for (int i = 0; i < project.snaps().Count(); ++i)
        collect(*project.snaps().GetItem(i));
    return found;
}

bool ApplyMenuTextAnswer(Tinput_titlesets& project,
                         const std::vector<TMenu_customizer*>& texts, TMenuTextRedux answer,
                         const TFitLog& log)
{
    if (texts.empty())
        return true;
    TTypeSettingList& styles = project.MenuTemplate().TypeSettings;
    switch (answer) {
        case MTR_REDUCE:
            Reduce(project, styles, texts, log);
            break;
        case MTR_CROP:
            for (TMenu_customizer* c : texts) {
                TTypeSettingEntry work(nullptr);
                WorkingStyle(styles, *c, work);
                const QString before = MenuTextOf(*c);
                QString text = before;
                if (!TruncateTextToFit(text, work)) {
                    log(EVT_WARNING,
                        QStringLiteral(
                            "Menu fit: Text truncation failed for %s, switching to text reduction"),
                        {PlaceOf(project, *c)});
                    Reduce(project, styles, texts, log);
                    break;
                }
                log(EVT_INFO,
                    QStringLiteral("Menu fit: text truncated from \"%s\" to \"%s\" for %s"),
                    {before, text, PlaceOf(project, *c)});
                SetMenuText(*c, text);
            }
            break;
        case MTR_IGNORE:
            for (const TMenu_customizer* c : texts)
                log(EVT_WARNING, QStringLiteral("Menu fit: Text \"%s\" may not fit (%s)."),
                    {MenuTextOf(*c), PlaceOf(project, *c)});
            break;
        case MTR_FAIL:
            log(EVT_ERROR,
                QStringLiteral(
                    "Menu fit: Conversion cancelled because \"%s\" doesn't fit in menu (%s)."),
                {MenuTextOf(*texts.front()), PlaceOf(project, *texts.front())});
            return false;
        case MTR_ASK:
            break;  // closed without a choice: nothing changes
    }
    return true;
}

}  // namespace kf
