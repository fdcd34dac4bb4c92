// Lists in project files and templates past what a disc (or a menu page)
// can hold: cut or refused before anything is built, whatever the file says.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "model/disc_limits.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "platform/errors.h"
#include "platform/property_files.h"
#include "text/type_setting.h"

namespace kf {
namespace {

// A project document of titles empty titles, the first holding chapters
// chapters.
QByteArray ProjectXml(int titles, int chapters)
{
    QByteArray x = "<?xml version=\"1.0\"?>\n<Kinofold><segments><Count>" +
                   QByteArray::number(titles) + "</Count>";
    for (int i = 0; i < titles; ++i) {
        const QByteArray item = "Item" + QByteArray::number(i);
        x += "<" + item + "><Chapters>";
        const int n = i == 0 ? chapters : 0;
        x += "<Count>" + QByteArray::number(n) + "</Count>";
        for (int c = 0; c < n; ++c)
            x += "<Item" + QByteArray::number(c) + "><start_pts>" + QByteArray::number(c * 1000) +
                 "</start_pts></Item" + QByteArray::number(c) + ">";
        x += "</Chapters></" + item + ">";
    }
    return x + "</segments></Kinofold>\n";
}

// A template of one page whose one block holds pictures graphics, and blocks
// blocks in all.
QByteArray TemplateIni(int blocks, int pictures)
{
    QByteArray s = "[KFT\\localized_names]\nCount=1\n[KFT\\localized_names\\Item0]\n"
                   "locale=1033\ntemplate_name=Big\n[KFT\\pages]\nCount=1\n"
                   "[KFT\\pages\\Item0]\nname=main\n[KFT\\pages\\Item0\\blocks]\nCount=" +
                   QByteArray::number(blocks) + "\n";
    for (int b = 0; b < blocks; ++b) {
        const QByteArray block = "[KFT\\pages\\Item0\\blocks\\Item" + QByteArray::number(b);
        s += block + "]\nname=b\n";
        const int n = b == 0 ? pictures : 0;
        s += block + "\\Gfx]\nCount=" + QByteArray::number(n) + "\n";
        for (int g = 0; g < n; ++g)
            s += block + "\\Gfx\\Item" + QByteArray::number(g) + "]\nvalue=text\n";
    }
    return s;
}

struct ProjectLoad {
    int stated = 0;
    int titles = 0;
    int chapters = 0;
    QString error;
};

ProjectLoad LoadProject(const QByteArray& xml)
{
    ProjectLoad r;
    XmlPropertyFile in(QStringLiteral("Kinofold"));
    Tinput_titlesets project;
    try {
        in.LoadFromData(xml);
        r.stated = LoadProjectTree(in, project);
    } catch (const Error& e) {
        r.error = e.message();
    }
    r.titles = project.Count();
    r.chapters = r.titles > 0 ? project.GetTitleset(0)->Chapters().Count() : 0;
    return r;
}

TEST(LoadLimits, ProjectListsPastADisc)
{
    const int readBound = int(TreePropertyStore::kMaxChildrenRead);
    struct Case {
        int titles, chapters;
        int builtTitles, builtChapters;
        const char* refusal;  // what the refusal names; null: read
    } cases[] = {
        {kMaxTitlesets, kMaxTitleChapters, kMaxTitlesets, kMaxTitleChapters, nullptr},
        // Titles past the limit are left unread; the caller reports the cut.
        {kMaxTitlesets + 21, 3, kMaxTitlesets, 3, nullptr},
        {readBound - 1, 0, kMaxTitlesets, 0, nullptr},
        // Lists no project of ours holds stop the reading where they pass the bound.
        {readBound, 0, 0, 0, "<segments>"},
        {100000, 0, 0, 0, "<segments>"},
        // A title holding more chapters than a disc can is not a project.
        {1, kMaxTitleChapters + 1, 0, 0, "Chapters"},
        {1, 100000, 0, 0, "<Chapters>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.titles << " titles, " << c.chapters << " chapters");
        const ProjectLoad r = LoadProject(ProjectXml(c.titles, c.chapters));
        EXPECT_EQ(!r.error.isEmpty(), c.refusal != nullptr) << r.error.toStdString();
        if (c.refusal) {
            EXPECT_TRUE(r.error.contains(QLatin1String(c.refusal))) << r.error.toStdString();
            continue;
        }
        EXPECT_EQ(r.stated, c.titles);
        EXPECT_EQ(r.titles, c.builtTitles);
        EXPECT_EQ(r.chapters, c.builtChapters);
    }
}

TEST(LoadLimits, TemplatePagesPastAMenu)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        int blocks, pictures;
        bool loads;
    } cases[] = {
        {kMaxPageBlocks, kMaxBlockPictures, true},
        {kMaxPageBlocks + 1, 1, false},
        {1, kMaxBlockPictures + 1, false},
        {1, 100000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blocks << " blocks, " << c.pictures << " pictures");
        const QString path = dir.filePath(QStringLiteral("t%1_%2.ini").arg(c.blocks).arg(c.pictures));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(TemplateIni(c.blocks, c.pictures));
        f.close();
        TMenu_Template tpl;
        tpl.SetFileName(path);
        EXPECT_EQ(tpl.LoadFromFile(false), c.loads);
        if (!c.loads) {
            EXPECT_EQ(tpl.pages.Count(), 0);
            EXPECT_TRUE(tpl.LoadError().contains(path)) << tpl.LoadError().toStdString();
            EXPECT_TRUE(tpl.LoadError().contains("more than")) << tpl.LoadError().toStdString();
        }
    }
}

// Numbers a later sum or product would overflow on are refused where they
// are read: the field keeps its default and one line names it.
TEST(StoredRanges, HugeNumbersOfAProjectKeepTheirDefaults)
{
    QFile f(QString::fromUtf8(KF_TEST_DATA_DIR) + "/repro/huge-numbers.Kfproj");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    XmlPropertyFile in(QStringLiteral("Kinofold"));
    in.LoadFromData(f.readAll());
    QStringList messages;
    PropertyIOOptions options;
    options.OnLog = [&](const QString& m) { messages << m; };
    Tinput_titlesets project;
    LoadProjectTree(in, project, options);
    ASSERT_EQ(project.Count(), 1);
    Tinput_files& files = project.GetTitleset(0)->FileSet();
    ASSERT_EQ(files.Count(), 1);
    const Tinput_file* file = files.GetItem(0);
    ASSERT_EQ(file->File_Cluster().Count(), 1);
    EXPECT_EQ(static_cast<const TFileAtom*>(file->File_Cluster().Item(0))->Cluster_offset(), 0);
    ASSERT_EQ(file->streams().Count(), 1);
    const Tinput_stream* s = file->streams().GetItem(0);
    EXPECT_EQ(s->delay, 0);
    EXPECT_EQ(s->Pts_Offset, 0);
    EXPECT_EQ(s->Width, 0);
    EXPECT_EQ(s->Height, 0);
    const char* fields[] = {"Cluster_offset", "FileSize", "delay", "Pts_Offset", "Width", "Height"};
    ASSERT_EQ(messages.size(), int(std::size(fields))) << messages.join('\n').toStdString();
    for (int i = 0; i < messages.size(); ++i) {
        EXPECT_TRUE(messages[i].contains(QLatin1String(fields[i]) + " ignored: out of range"))
            << messages[i].toStdString();
    }
}

TEST(StoredRanges, HugeNumbersOfATemplateKeepTheirDefaults)
{
    TMenu_Template tpl;
    tpl.SetFileName(QString::fromUtf8(KF_TEST_DATA_DIR) + "/repro/huge-numbers.ini");
    ASSERT_TRUE(tpl.LoadFromFile(false)) << tpl.LoadError().toStdString();
    const TMenu_Scene* page = tpl.pages.GetItem(0);
    // A page of no size failed the job late: it keeps the standard size.
    EXPECT_EQ(page->Width, TMenu_Scene::kStandardWidth);
    EXPECT_EQ(page->Height, 576);
    EXPECT_EQ(page->main_duration, 0);
    EXPECT_EQ(page->intro_duration, 0);
    EXPECT_EQ(page->outro_duration, 0);
    EXPECT_EQ(page->GetTotalDuration(), 0);
    ASSERT_EQ(page->blocks.Count(), 1);
    const TMenu_Block* b = page->blocks.GetItem(0);
    EXPECT_EQ(b->Top, 0);
    EXPECT_EQ(b->Left, 0);
    EXPECT_EQ(b->Width, 720);
    EXPECT_EQ(b->Height, 0);
    // A font of 2^31 - 1 points overflowed the text engine's sizes.
    ASSERT_EQ(tpl.TypeSettings.Count(), 1);
    EXPECT_EQ(tpl.TypeSettings.GetItem(0)->Font().Size(), 18) << "the style's default";

    // Each value left out is named, with its key, for the job's log.
    const QStringList ignored = tpl.IgnoredValues();
    const char* keys[] = {"TypeSettings\\Item0\\Font\\Height",
                          "TypeSettings\\Item0\\Font\\Size",
                          "pages\\Item0\\Width",
                          "pages\\Item0\\main_duration",
                          "pages\\Item0\\intro_duration",
                          "pages\\Item0\\outro_duration",
                          "blocks\\Item0\\Top",
                          "blocks\\Item0\\Left",
                          "blocks\\Item0\\Height"};
    EXPECT_EQ(ignored.size(), qsizetype(std::size(keys))) << ignored.join('\n').toStdString();
    for (const char* key : keys)
        EXPECT_EQ(ignored.filter(QLatin1String(key) + " ignored: out of range").size(), 1)
            << key << "\n"
            << ignored.join('\n').toStdString();
    EXPECT_EQ(ignored.filter("\"9223372036854775807\"").size(), 1);
}

// A page of the smallest size taken, 72 x 72, whose buttons stand where a
// 720 x 576 page has them: each lies wholly outside the page and is left
// out, named with its key; the page is kept. A button reaching past the
// page's edge is kept (the frame clips it).
TEST(StoredRanges, ButtonsOutsideTheirPageAreLeftOutAndNamed)
{
    TMenu_Template tpl;
    tpl.SetFileName(QString::fromUtf8(KF_TEST_DATA_DIR) + "/repro/page-72-by-72.ini");
    ASSERT_TRUE(tpl.LoadFromFile(false)) << tpl.LoadError().toStdString();
    ASSERT_EQ(tpl.pages.Count(), 1);
    const TMenu_Scene* page = tpl.pages.GetItem(0);
    EXPECT_EQ(page->Width, 72);
    EXPECT_EQ(page->Height, 72);
    EXPECT_EQ(page->buttons.Count(), 0);
    const QStringList ignored = tpl.IgnoredValues();
    ASSERT_EQ(ignored.size(), 3) << ignored.join('\n').toStdString();
    EXPECT_EQ(ignored[0],
              "KFT\\pages\\Item0\\buttons\\Item0 (200x33 at 100,101) lies outside "
              "its 72x72 page: the button is left out");
    EXPECT_TRUE(ignored[2].startsWith("KFT\\pages\\Item0\\buttons\\Item2 ("));

    // On a page of the standard size the same buttons stay; one moved past
    // the right edge goes, one reaching over it stays.
    QTemporaryDir dir;
    QFile in(tpl.FileName());
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray ini = in.readAll();
    ini.replace("Width=72\n", "Width=720\n").replace("Height=72\n", "Height=576\n");
    ASSERT_EQ(ini.count("Left=100\n"), 3);
    ini.replace(ini.indexOf("Left=100\n"), 9, "Left=720\n");  // the first wholly right of it
    ini.replace(ini.indexOf("Left=100\n"), 9, "Left=650\n");  // the second over its edge
    const QString moved = dir.filePath("page-720.ini");
    QFile out(moved);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(ini);
    out.close();
    TMenu_Template standard;
    standard.SetFileName(moved);
    ASSERT_TRUE(standard.LoadFromFile(false)) << standard.LoadError().toStdString();
    ASSERT_EQ(standard.pages.GetItem(0)->buttons.Count(), 2);
    EXPECT_EQ(standard.pages.GetItem(0)->buttons.GetItem(0)->Left, 650);
    EXPECT_EQ(standard.IgnoredValues(),
              QStringList{"KFT\\pages\\Item0\\buttons\\Item0 (200x33 at 720,101) lies outside its "
                          "720x576 page: the button is left out"});
}

// Loading time of long lists, printed (run by hand: bench/load-lists.sh).
TEST(LoadLimitsBench, DISABLED_LongLists)
{
    const int n = qEnvironmentVariableIntValue("KF_BENCH_ENTRIES");
    const int entries = n > 0 ? n : 100000;
    QElapsedTimer t;
    const QByteArray titles = ProjectXml(entries, 0);
    t.start();
    LoadProject(titles);
    std::printf("titles %d: %lld ms\n", entries, t.elapsed());
    const QByteArray chapters = ProjectXml(1, entries);
    t.start();
    LoadProject(chapters);
    std::printf("chapters %d: %lld ms\n", entries, t.elapsed());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.ini"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(TemplateIni(1, entries));
    f.close();
    TMenu_Template tpl;
    tpl.SetFileName(path);
    t.start();
    tpl.LoadFromFile(false);
    std::printf("graphics %d: %lld ms\n", entries, t.elapsed());
}

}  // namespace
}  // namespace kf
