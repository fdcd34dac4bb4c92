// Switching a project's menu template: nothing for the same template; for
// another, the items collected again with the user's changes carried over.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <tuple>

#include "app/core/adding_sources.h"
#include "app/core/template_switch.h"
#include "model/chapters.h"
#include "model/menu_customizers.h"
#include "model/menu_templates.h"
#include "project_builder.h"

namespace kf {
namespace {

using Key = std::tuple<int, int, int, int>;  // location, style, param, type

Key KeyOf(const TMenu_customizer& c)
{
    return {int(c.Location()), int(c.menu_style()), c.param(), int(c.original_type())};
}

class TemplateSwitch : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TMenu_Templates list;
    Tinput_titlesets project;
    TMenu_Template* blue = nullptr;
    TMenu_Template* two = nullptr;

    void SetUp() override
    {
        // Read names only, as the window's scan leaves them.
        blue = list.AddTemplateFile(
            QStringLiteral(KF_TEST_DATA_DIR "/templates/plain_blue/plain_blue.ini"), true);
        two = list.AddTemplateFile(
            QStringLiteral(KF_TEST_DATA_DIR "/templates/two_titles/two_titles.ini"), true);
        ASSERT_TRUE(blue && two);
        project.Project_Name = QStringLiteral("Trip");
        project.MenuTemplate().Assign(*blue);
        ASSERT_TRUE(project.MenuTemplate().LoadFromFile(false));
        SetupProjectMenus(project, kEnglishLcid);
        test::AddSimpleTitle(project, test::MakeSizedFile(dir.path(), "a.mpg", 10), 60);
        test::AddSimpleTitle(project, test::MakeSizedFile(dir.path(), "b.mpg", 10), 60);
        for (int i = 0; i < project.Count(); ++i)
            SetupTitlesetMenus(*project.GetTitleset(i), DefaultMenuButtonTexts());
    }
    static constexpr int32_t kEnglishLcid = 0x0409;
};

TEST_F(TemplateSwitch, SameFirstNameChangesNothing)
{
    Tinput_titleset& t = *project.GetTitleset(0);
    t.snaps().GetItem(0)->SetValue(QStringLiteral("mine"));
    const int count = t.snaps().Count();
    EXPECT_FALSE(SwitchMenuTemplate(project, *blue, DefaultMenuButtonTexts(), kEnglishLcid));
    EXPECT_EQ(t.snaps().Count(), count);
    EXPECT_EQ(t.snaps().GetItem(0)->value(), "mine");
    EXPECT_EQ(FirstTemplateName(project.MenuTemplate()), "Plain Blue");
}

TEST_F(TemplateSwitch, AnotherKeepsChangesWhereTheNewTemplateHasTheItem)
{
    // "Plain Green": the blue template under another name, so every item
    // matches; its page titles have a box, the blue ones have none.
    const QString greenFolder = dir.filePath(QStringLiteral("plain_green"));
    ASSERT_TRUE(QDir().mkpath(greenFolder + QStringLiteral("/images")));
    const QString source = QStringLiteral(KF_TEST_DATA_DIR "/templates/plain_blue/");
    ASSERT_TRUE(QFile::copy(source + QStringLiteral("images/bg.png"),
                            greenFolder + QStringLiteral("/images/bg.png")));
    QFile ini(source + QStringLiteral("plain_blue.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    QByteArray text = ini.readAll();
    text.replace("template_name=Plain Blue", "template_name=Plain Green");
    text.replace("Location=ML_PAGE_TITLE\r\n",
                 "Location=ML_PAGE_TITLE\r\nWidth=60\r\nHeight=12\r\n");
    QFile out(greenFolder + QStringLiteral("/plain_green.ini"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text);
    out.close();
    TMenu_Template* green = list.AddTemplateFile(out.fileName(), true);
    ASSERT_NE(green, nullptr);

    Tinput_titleset& t = *project.GetTitleset(0);
    const int count = t.snaps().Count();
    ASSERT_GT(count, 0);
    // Every item of the first titleset changed, text items to a text too
    // long for any box.
    const QString longText = QString(400, u'W');
    std::map<Key, QString> changed;
    for (int i = 0; i < t.snaps().Count(); ++i) {
        TMenu_customizer* c = t.snaps().GetItem(i);
        const QString v = c->original_type() == GT_TEXT
                              ? longText
                              : QStringLiteral("pic%1.png").arg(int(c->Location()));
        c->SetValue(v);
        c->Setcust_action(SNAPACTION_REPLACE);
        changed[KeyOf(*c)] = v;
    }
    project.CheckTextOverflow();
    for (int i = 0; i < count; ++i)
        ASSERT_FALSE(t.snaps().GetItem(i)->IsTextTooLarge());
    // A title-menu entry and a chapter taking a frame of the conversion.
    t.title_menu().SetValue(QString());
    t.title_menu().Active = true;
    Tchapter* chapter = t.Chapters().AddChapter(30 * test::kSecond);
    ASSERT_NE(chapter, nullptr);
    chapter->SetValue(QString());

    ASSERT_TRUE(SwitchMenuTemplate(project, *green, DefaultMenuButtonTexts(), kEnglishLcid));
    EXPECT_EQ(FirstTemplateName(project.MenuTemplate()), "Plain Green");
    EXPECT_EQ(project.menu_template_file, green->FileName());
    EXPECT_TRUE(project.MenuTemplate().IsLoaded());
    ASSERT_EQ(t.snaps().Count(), count);
    for (int i = 0; i < t.snaps().Count(); ++i) {
        const TMenu_customizer* c = t.snaps().GetItem(i);
        SCOPED_TRACE(i);
        ASSERT_EQ(changed.count(KeyOf(*c)), 1u);
        EXPECT_EQ(c->value(), changed[KeyOf(*c)]);
        EXPECT_EQ(c->cust_action(), SNAPACTION_REPLACE);
        // The fit was checked again after the carry-over.
        if (c->original_type() == GT_TEXT) {
            EXPECT_TRUE(c->IsTextTooLarge());
        }
    }
    // Nothing of the first titleset leaked into the second.
    for (int i = 0; i < project.GetTitleset(1)->snaps().Count(); ++i)
        EXPECT_NE(project.GetTitleset(1)->snaps().GetItem(i)->value(), longText);
    EXPECT_TRUE(t.title_menu().value().isEmpty());
    EXPECT_TRUE(t.title_menu().Active);
    EXPECT_TRUE(chapter->value().isEmpty());

    // A template without those items: they go, and its own come unchanged.
    ASSERT_TRUE(SwitchMenuTemplate(project, *two, DefaultMenuButtonTexts(), kEnglishLcid));
    EXPECT_EQ(project.menu_template_file, two->FileName());
    for (int i = 0; i < t.snaps().Count(); ++i) {
        EXPECT_EQ(changed.count(KeyOf(*t.snaps().GetItem(i))), 0u);
        EXPECT_NE(t.snaps().GetItem(i)->value(), longText);
    }
    EXPECT_TRUE(chapter->value().isEmpty());
}

}  // namespace
}  // namespace kf
