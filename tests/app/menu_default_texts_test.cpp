/*
 * Runs ApplyMenuDefaultTexts over a titleset of buttons and compares each button with its table
 * row. Apply builds the settings, the project and the buttons, makes a single call, then checks by
 * index, so the rows of one table share one titleset. A changed button must carry the new text and
 * SNAPACTION_REPLACE; an untouched one keeps "old" and SNAPACTION_NOCHANGES.
 */
#include <gtest/gtest.h>

#include "app/core/U_ReelforgeSettings.h"
#include "app_test_support.h"
#include "model/menu_customizers.h"
#include "model/titlesets.h"
#include "support/qt_printers.h"

using namespace kf;

namespace {

struct Button {
    EMenuLocation location;
    EMenuStyle style;
    EGraphicType type;
    const char* expected;  // after the default texts; "" keeps "old"
};

TMenu_customizer* AddButton(Tinput_titleset& ts, const Button& b)
{
    TMenu_customizer* c = ts.snaps().AddItem();
    c->SetLocation(b.location);
    c->Setmenu_style(b.style);
    c->Setoriginal_type(b.type);
    c->TLoadable_element::SetValue("old");  // as the template had it, no replacement
    return c;
}

// A null defaults string leaves the setting unwritten, so the texts are those TReelforgeSettings
// supplies by itself; anything else is stored as the list before the texts are applied.
void Apply(const QString& defaults, const std::vector<Button>& buttons)
{
    test::TempAppKeyStores stores;
    TReelforgeSettings s("/opt/kinofold/bin");
    if (!defaults.isNull())
        s.Setmenu_defaults_asString(defaults);
    Tinput_titlesets project;
    Tinput_titleset& ts = *project.AddTitleset();
    ts.title_menu().SetText_label("Summer 2026");
    std::vector<TMenu_customizer*> made;
    for (const Button& b : buttons)
        made.push_back(AddButton(ts, b));

    ApplyMenuDefaultTexts(s, ts);
    for (size_t i = 0; i < buttons.size(); ++i) {
        const bool changed = *buttons[i].expected != 0;
        EXPECT_EQ(made[i]->value(), changed ? buttons[i].expected : "old") << i;
        EXPECT_EQ(made[i]->cust_action(), changed ? SNAPACTION_REPLACE : SNAPACTION_NOCHANGES) << i;
    }
}

TEST(MenuDefaultTextsTest, EveryRowAndItsDecoys)
{
    Apply(QString(), {
        {ML_PAGE_TITLE, MNUS_ROOT, GT_TEXT, "Summer 2026"},
        {ML_PAGE_TITLE, MNUS_SETTINGS, GT_TEXT, "Settings"},
        {ML_PAGE_TITLE, MNUS_CHAPTER, GT_TEXT, "Chapters"},
        {ML_RESUME, MNUS_ROOT, GT_TEXT, "Play"},
        {ML_RESUME, MNUS_CHAPTER, GT_TEXT, "Play"},
        {ML_BACK, MNUS_SETTINGS, GT_TEXT, "Menu"},
        {ML_GO_CHAPTER_MENU, MNUS_ROOT, GT_TEXT, "Chapters"},
        {ML_GO_SETTINGS_MENU, MNUS_ROOT, GT_TEXT, "Settings"},
        {ML_RESET_STT, MNUS_SETTINGS, GT_TEXT, "No subtitle"},
        // Decoys: pictures, and text of the other menu styles.
        {ML_PAGE_TITLE, MNUS_ROOT, GT_BITMAP, ""},
        {ML_BACK, MNUS_SETTINGS, GT_BITMAP, ""},
        {ML_PAGE_TITLE, MNUS_TITLE, GT_TEXT, ""},
        {ML_RESET_STT, MNUS_ROOT, GT_TEXT, ""},
        {ML_PLAY_CHAPTER, MNUS_CHAPTER, GT_TEXT, ""},
    });
}

TEST(MenuDefaultTextsTest, AShortListLeavesTheButtonsItLacks)
{
    // Three entries, split by both \n and \r\n; no \r may reach a button. They serve the play,
    // back and chapter buttons in that order, and the rows past the third entry expect "old". The
    // root page title still changes, because its text is the title menu's label set in Apply and
    // not a list entry.
    Apply("Lecture\nMenu\r\nChapitres", {
        {ML_PAGE_TITLE, MNUS_ROOT, GT_TEXT, "Summer 2026"},
        {ML_RESUME, MNUS_ROOT, GT_TEXT, "Lecture"},
        {ML_BACK, MNUS_ROOT, GT_TEXT, "Menu"},
        {ML_GO_CHAPTER_MENU, MNUS_ROOT, GT_TEXT, "Chapitres"},
        {ML_GO_SETTINGS_MENU, MNUS_ROOT, GT_TEXT, ""},
        {ML_RESET_STT, MNUS_SETTINGS, GT_TEXT, ""},
        {ML_PAGE_TITLE, MNUS_SETTINGS, GT_TEXT, ""},
        {ML_PAGE_TITLE, MNUS_CHAPTER, GT_TEXT, ""},
    });
}

}  // namespace
