#include "app/core/menu_text_fit.h"

#include <QSize>
#include <algorithm>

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

void Reduce(TTypeSettingList& styles, const std::vector<TMenu_customizer*>& texts,
            const TFitLog& log)
{
    for (TMenu_customizer* c : texts) {
        TTypeSettingEntry work(nullptr);
        TTypeSettingEntry& style = WorkingStyle(styles, *c, work);
        const int before = work.Font().Size();
        if (!ShrinkFontToFit(MenuTextOf(*c), work)) {
            log(EVT_WARNING, QStringLiteral("Menu fit: Text reduction failed (Too much text ?)"),
                {});
            continue;
        }
        if (work.Font().Size() < before) {
            log(EVT_INFO, QStringLiteral("Menu fit: Text size reduced from %d to %d in style \"%s\""),
                {before, work.Font().Size(), style.Name()});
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
            Reduce(styles, texts, log);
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
                            "Menu fit: Text truncation failed, switching to text reduction"),
                        {});
                    Reduce(styles, texts, log);
                    break;
                }
                log(EVT_INFO, QStringLiteral("Menu fit: text truncated from \"%s\" to \"%s\""),
                    {before, text});
                SetMenuText(*c, text);
            }
            break;
        case MTR_IGNORE:
            for (const TMenu_customizer* c : texts)
                log(EVT_WARNING, QStringLiteral("Menu fit: Text \"%s\" may not fit."),
                    {MenuTextOf(*c)});
            break;
        case MTR_FAIL:
            log(EVT_ERROR,
                QStringLiteral("Menu fit: Conversion cancelled because \"%s\" doesn't fit in menu."),
                {MenuTextOf(*texts.front())});
            return false;
        case MTR_ASK:
            break;  // closed without a choice: nothing changes
    }
    return true;
}

}  // namespace kf
