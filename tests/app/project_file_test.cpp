// Saving and loading project files through the main window: the document,
// the version rules, the checks after loading and every message.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/C_TextStorage.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/core/project_document.h"
#include "app/file_dialogs.h"
#include "app/frames/segments_model.h"
#include "app_test_support.h"
#include "input/av_input_file.h"
#include "model/menu_templates.h"
#include "platform/errors.h"
#include "platform/property_files.h"
#include "project_builder.h"
#include "support/fixtures.h"
#include "support/strict_prompt.h"
#include "test_home.h"

using namespace kf;
using test::PumpUntil;
using test::StrictPrompt;

namespace {

const QString kCaption = QStringLiteral("Kinofold");
const QString kFilesFailed =
    QStringLiteral("One or more file can't be loaded.\nSee the log for more details.");

// A file that can't be opened reads as empty bytes, so a missing file and an empty one look the
// same here. Callers that care about the difference test QFile::exists themselves.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The assertion ends this helper alone, not the calling test, though it still marks the test as
// failed. The content reaches the disk when the QFile goes out of scope, so the file is ready for
// loading once the call returns.
void WriteAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// The warnings and errors logged since the last call, oldest first.
class LogReader {
public:
    // Starting from the current entry count leaves out whatever the window logged before the
    // reader was made, such as messages from its start.
    explicit LogReader(TLog& log) : m_log(log), m_seen(log.EntryCount()) {}
    QStringList Take()
    {
        QStringList texts;
        // Index 0 is the newest entry, so the new ones sit at the low indexes and are walked
        // downwards to come out oldest first. With 5 entries seen and 8 now present, i runs 2, 1,
        // 0. With nothing new it starts at -1 and the loop doesn't run.
        for (int i = m_log.EntryCount() - m_seen - 1; i >= 0; --i)
            if (m_log.Entries(i).Severity != EVT_INFO)
                texts << m_log.Entries(i).Text;
        // Moved up to the full count, skipped information entries included, so that a second call
        // reports just what came after this one.
        m_seen = m_log.EntryCount();
        return texts;
    }

private:
    // Held by reference, so the reader must not outlive the window whose log it reads.
    TLog& m_log;
    int m_seen;
};

// The fixture gives a test a temporary folder for clips and project files, and one scripted dialog
// object that stands for the user's file choices. Projects reach the disk in two ways: through a
// window's SaveProject, or directly through WriteProject when a test needs a file without
// involving a window. The home member is declared first, so it is set up before the others and
// torn down after them.
class ProjectFile : public ::testing::Test {
protected:
    test::TestHome home;
    QTemporaryDir dir;
    // Shared by all windows a test makes: the queued answers and the recorded requests carry over
    // from one window to the next.
    std::shared_ptr<TScriptedFileDialogs> dialogs = std::make_shared<TScriptedFileDialogs>();

    std::unique_ptr<TFrm_ReelforgeMain> MakeWindow(std::optional<QString> templates = QString(),
                                                   TMainWindowOptions o = {})
    {
        // The folder and the dialogs replace whatever the passed options hold; other options, such
        // as the WriteProjectFile hook, go through untouched. The default argument is an optional
        // that holds a null string, which is not the same as an optional without a value.
        o.TemplatesFolder = templates;
        o.FileDialogs = dialogs;
        auto w = std::make_unique<TFrm_ReelforgeMain>(o);
        w->FSettings->Vp_PlaySoundEvents = false;
        // The templates become ready some time after construction, so events are pumped until
        // then. Loading earlier would make the template lookup depend on timing.
        EXPECT_TRUE(PumpUntil([&] { return w->FTemplatesReady; }));
        return w;
    }

    QString Source(const QString& name, qint64 size = 1000)
    {
        return test::MakeSizedFile(dir.path(), name, size);
    }

    // A saved project of the given titles (file sizes 1000 + i).
    QString SaveTitles(int count, const QString& projectName = QStringLiteral("trip"))
    {
        // Clip i is 1000 + i bytes and gets 60 + i as its last argument, so clip2.mpg has 1002
        // bytes and 62. The differing sizes let a test tell from a message which file was meant.
        // The clips are made anew on each call, under the same names in the same folder, so
        // projects saved by two calls share them.
        Tinput_titlesets project;
        project.Project_Name = projectName;
        for (int i = 0; i < count; ++i)
            test::AddSimpleTitle(project, Source(QStringLiteral("clip%1.mpg").arg(i), 1000 + i),
                                 60 + i);
        return WriteProject(project, projectName);
    }

    QString WriteProject(const Tinput_titlesets& project, const QString& name,
                         const QString& version = QStringLiteral("3.0.0.0"))
    {
        // Writes the document without the window: no dialog, no question about replacing, and the
        // project keeps the name it was given. The version goes in as passed, which lets a test
        // choose what the file claims to come from.
        XmlPropertyFile file(QString::fromLatin1(kProjectRootName));
        WriteProjectDocument(file, project, version);
        const QString path = dir.filePath(name + QStringLiteral(".Kfproj"));
        file.SaveToFile(path);
        return path;
    }

    // A window holding a project of one title named "kept".
    void HoldOneTitle(TFrm_ReelforgeMain& w)
    {
        w.FProject->Project_Name = QStringLiteral("kept");
        test::AddSimpleTitle(*w.FProject, Source(QStringLiteral("kept.mpg")), 30);
        // The title was put straight into the project, behind the window's back, so the tree has
        // to be told. It shows one root row more than there are titles: 2 for one title.
        w.SegmentsModel->SetRootCount(2);
    }
};

}  // namespace

// Saves through the window, checks the layout with a tool that shares no code with the writer,
// then loads and saves again and compares the two files byte by byte. A field that is written but
// not read back, or changes on the way, shows up as a difference.
TEST_F(ProjectFile, SavedDocumentReadsBackTheSame)
{
    auto w = MakeWindow();
    test::AddSimpleTitle(*w->FProject, Source("a.mpg"), 61, {"eng", "fre"});
    test::AddSimpleTitle(*w->FProject, Source("b.mpg"), 30, {});
    // This name gets as far as the file name suggested in the dialog. The save then renames the
    // project after the chosen file, so the document holds "holiday".
    w->FProject->Project_Name = QStringLiteral("Holiday <2026> & co");
    w->FProject->MenuTemplate().TypeSettings.AddItem()->SetName(QStringLiteral("Menu text"));
    w->SegmentsModel->SetRootCount(3);
    dialogs->Answer({dir.filePath("holiday.Kfproj")});
    ASSERT_TRUE(w->SaveProject());
    const QString path = dir.filePath("holiday.Kfproj");
    EXPECT_EQ(w->FProject->Project_Name, "holiday");
    ASSERT_EQ(dialogs->Requests().size(), 1u);
    const TFileDialogRequest& asked = dialogs->Requests()[0];
    EXPECT_EQ(asked.Caption, "Save Kinofold Project");
    EXPECT_EQ(asked.FileName, "Holiday <2026> & co.Kfproj");
    EXPECT_EQ(asked.Filters, (QStringList{"Kinofold projects (*.Kfproj)", "Any file (*)"}));
    EXPECT_TRUE(asked.Save);

    // An independent reader sees the document's layout.
    auto xpath = [&](const QString& expr) {
        // Needs xmllint on the path; without it the wait fails. The exit code is checked too,
        // since an expression that can't be evaluated would otherwise pass for an empty string.
        QProcess p;
        p.start("xmllint", {"--xpath", expr, path});
        EXPECT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    EXPECT_EQ(xpath("name(/*)"), "Kinofold");
    EXPECT_EQ(xpath("string(/Kinofold/AppName)"), "Kinofold");
    // The same number is the oldest version that VersionsAndNames still finds loadable.
    EXPECT_EQ(xpath("string(/Kinofold/AppMinVersion)"), "2.9.0.296");
    EXPECT_EQ(xpath("string(/Kinofold/AppVersion)"), w->FFileVersion);
    EXPECT_EQ(xpath("string(/Kinofold/segments/Count)"), "2");
    EXPECT_EQ(xpath("string(/Kinofold/segments/Project_Name)"), "holiday");
    EXPECT_EQ(xpath("count(/Kinofold/segments/Item0/FileSet)"), "1");
    EXPECT_EQ(xpath("string(/Kinofold/menu_typesettings/Count)"), "1");

    // Loaded into another window and saved again: the same document.
    auto other = MakeWindow();
    LogReader log(other->Log);
    ASSERT_TRUE(other->LoadProject(path));
    // The pattern matches texts that do not begin with "The menu template", so the filter keeps
    // all other warnings, and there must be none.
    EXPECT_TRUE(log.Take().filter(QRegularExpression("^(?!The menu template)")).isEmpty());
    EXPECT_EQ(other->SegmentsModel->RootCount(), 3);
    dialogs->Answer({dir.filePath("again.Kfproj")});
    ASSERT_TRUE(other->SaveProject());
    QByteArray again = ReadAll(dir.filePath("again.Kfproj"));
    // The second save named the project after its own file, "again". That is the one expected
    // difference, so it is turned back before the comparison.
    again.replace("<Project_Name>again</Project_Name>", "<Project_Name>holiday</Project_Name>");
    EXPECT_EQ(again.toStdString(), ReadAll(path).toStdString());
}

// What the window derives from a source as it is added holds once the
// project is saved and loaded: a phone's portrait clip, stored lying down
// with the turn in its display matrix, opens upright again (as the preview
// and the conversion open it), not sideways.
TEST_F(ProjectFile, ATurnedSourceOpensUprightAfterALoad)
{
    // The stored picture is 128 by 72, lying down. The copy made from it below keeps the coded
    // picture as it is and adds the turn as metadata alone, so an upright result can come from
    // nothing but the turn.
    const QString lying =
        test::FfmpegFixture("project_portrait_lying.mp4",
                            {"-f", "lavfi", "-i", "testsrc2=size=128x72:rate=25:duration=1", "-c:v",
                             "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    const QString phone = test::FfmpegFixture(
        "project_portrait_phone.mp4", {"-i", lying, "-c", "copy", "-metadata:s:v:0", "rotate=270"});
    ASSERT_FALSE(phone.isEmpty());
    // The shown aspect of the file's picture as the file opens for reading.
    auto openedAspect = [](const Tinput_file& source) {
        // A fresh input file is given just what the project's source holds and then opened, so the
        // aspect shows whether the turn is among the data the project keeps.
        TAv_input_file file;
        file.Assign(source);
        EXPECT_TRUE(file.Open(false));
        return file.aspect_ratio;
    };
    auto w = MakeWindow();
    std::unique_ptr<TAv_input_file> probe = w->ProbeSourceFile(phone);
    ASSERT_NE(probe, nullptr);
    Tinput_titleset* title = w->FProject->AddTitleset();
    w->AttachInputFile(*title, *probe, 0, 0);
    w->SegmentsModel->SetRootCount(2);
    const double added = openedAspect(*title->FileSet().GetItem(0));
    // Upright gives 72 / 128 = 0.5625, while the lying picture would give about 1.78, far outside
    // the tolerance.
    EXPECT_NEAR(added, 72.0 / 128.0, 0.01) << "upright as added";

    ASSERT_TRUE(w->LoadProject(WriteProject(*w->FProject, "phone")));
    // Compared with the value measured before saving, not with the ideal one, so the tolerance can
    // be ten times tighter. LoadProject replaced the titles, so the source is fetched from the
    // project again instead of through the earlier title pointer.
    EXPECT_NEAR(openedAspect(*w->FProject->GetTitleset(0)->FileSet().GetItem(0)), added, 0.001);
}

// One saved document is altered in its version or application name for each case. A window that
// already holds a project then loads it, so that a refusal can be told from a load that emptied
// the window.
TEST_F(ProjectFile, VersionsAndNames)
{
    const QString path = SaveTitles(1);
    const QByteArray saved = ReadAll(path);
    const QString earlier = QStringLiteral(
                                "File \"%1\" was created with an earlier version, re-save it "
                                "with this version to update.")
                                .arg(path);
    struct Case {
        const char* version;
        const char* appName;
        bool loads;
        QStringList log;
        QString box;
    };
    const Case cases[] = {
        {"2.9.0.295",
         "Kinofold",
         false,
         {QStringLiteral(
              "File \"%1\" comes from an older version (2.9.0.295) that is no longer supported.")
              .arg(path)},
         "This project file is too old to be loaded. A more recent project file is needed."},
        {"2.9.0.296", "Kinofold", true, {earlier}, {}},
        {"9.0", "Kinofold", true, {}, {}},
        {"3.0.0.0",
         "Other",
         false,
         {QStringLiteral("File \"%1\" is not a valid project file").arg(path)},
         "This Kinofold project file is invalid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version + std::string(" ") + c.appName);
        // Each case starts from the untouched bytes, since the file at this path still holds the
        // edits of the case before.
        QByteArray data = saved;
        // The text must match what WriteProject wrote with its default version. If that default
        // changes, nothing is replaced and the cases no longer test the versions they name.
        data.replace("<AppVersion>3.0.0.0</AppVersion>",
                     QByteArray("<AppVersion>") + c.version + "</AppVersion>");
        data.replace("<AppName>Kinofold</AppName>",
                     QByteArray("<AppName>") + c.appName + "</AppName>");
        WriteAll(path, data);
        auto w = MakeWindow();
        HoldOneTitle(*w);
        LogReader log(*&w->Log);
        StrictPrompt prompt;
        if (!c.box.isEmpty())
            prompt.Expect(c.box, kCaption);
        EXPECT_EQ(w->LoadProject(path), c.loads);
        QStringList logged = log.Take();
        logged.removeIf([](const QString& t) { return t.startsWith("The menu template"); });
        EXPECT_EQ(logged, c.log);
        // A refused file leaves the project as it was.
        EXPECT_EQ(w->FProject->Project_Name, c.loads ? "trip" : "kept");
        EXPECT_EQ(w->FProject->Count(), 1);
        EXPECT_EQ(w->SegmentsModel->RootCount(), 2);
    }
}

// The limit cuts the list but doesn't refuse the file. Of 120 titles 99 stay, with 100 root rows,
// and the source at index 98 is clip98.mpg, which shows that titles were taken off the end and not
// the front.
TEST_F(ProjectFile, MoreThan99TitlesKeepTheFirst99)
{
    const QString path = SaveTitles(120);
    auto w = MakeWindow();
    LogReader log(w->Log);
    ASSERT_TRUE(w->LoadProject(path));
    EXPECT_EQ(w->FProject->Count(), 99);
    EXPECT_EQ(w->SegmentsModel->RootCount(), 100);
    EXPECT_TRUE(
        log.Take().contains("This project contains more titles (120) than the limit (99). Last "
                            "titles will be removed."));
    EXPECT_EQ(w->FProject->GetTitleset(98)->FileSet().GetItem(0)->file_name,
              dir.filePath("clip98.mpg"));
}

// A source whose size differs from the stored one, or that can't be found, takes its title out of
// the project. The load succeeds as long as at least one title is left.
TEST_F(ProjectFile, ChangedAndMissingSourcesDropTheirTitles)
{
    struct Case {
        const char* name;
        std::function<void(ProjectFile&)> change;
        QStringList log;
        int left;
    };
    // A negative amount shortens the file: clip0 goes from 1000 to 1010 bytes, clip1 from 1001 to
    // 991. The assertions inside leave the lambda, not the test.
    auto grow = [](const QString& path, qint64 by) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(f.size() + by));
    };
    const QString clip0 = dir.filePath("clip0.mpg"), clip1 = dir.filePath("clip1.mpg"),
                  clip2 = dir.filePath("clip2.mpg");
    // The number in a message is the title's place at the moment it is removed. Once title 1 is
    // gone the next one moves up, so three bad files in a row all report as title 1, while a bad
    // third file behind two good ones reports as title 3.
    const Case cases[] = {
        {"grown, shrunk, missing",
         [&](ProjectFile&) {
             grow(clip0, 10);
             grow(clip1, -10);
             QFile::remove(clip2);
         },
         {QStringLiteral("Title 1 removed: File \"%1\" is modified. Size expected 1000, actual "
                         "1010, difference 10")
              .arg(clip0),
          QStringLiteral("Title 1 removed: File \"%1\" is modified. Size expected 1001, actual "
                         "991, difference -10")
              .arg(clip1),
          QStringLiteral("Title 1 removed: File \"%1\" not found.").arg(clip2)},
         0},
        {"the first two missing",
         [&](ProjectFile&) {
             QFile::remove(clip0);
             QFile::remove(clip1);
         },
         {QStringLiteral("Title 1 removed: File \"%1\" not found.").arg(clip0),
          QStringLiteral("Title 1 removed: File \"%1\" not found.").arg(clip1)},
         1},
        // A pipe is no file the job can open again: it counts as missing
        // whatever size the project gives (an unattended run once waited on
        // one for good).
        {"a pipe in a source's place",
         [&](ProjectFile&) {
             // The clip has to go first, because mkfifo fails when the name is already taken.
             QFile::remove(clip2);
             ASSERT_EQ(::mkfifo(QFile::encodeName(clip2).constData(), 0600), 0);
         },
         {QStringLiteral("Title 3 removed: File \"%1\" not found.").arg(clip2)},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved before the change, so the document holds the original sizes. Saving again in each
        // case also brings back the clips that the case before altered or deleted.
        const QString path = SaveTitles(3);
        c.change(*this);
        auto w = MakeWindow();
        LogReader log(w->Log);
        StrictPrompt prompt;
        // One box is expected per load, however many titles are dropped; the details are in the
        // log.
        prompt.Expect(kFilesFailed, kCaption);
        EXPECT_EQ(w->LoadProject(path), c.left > 0);
        QStringList logged = log.Take();
        logged.removeIf([](const QString& t) { return t.startsWith("The menu template"); });
        EXPECT_EQ(logged, c.log);
        EXPECT_EQ(w->FProject->Count(), c.left);
        // The extra root row goes away with the last title: two titles give 3 rows, none gives 0
        // and not 1.
        EXPECT_EQ(w->SegmentsModel->RootCount(), c.left ? c.left + 1 : 0);
    }
}

// A template is taken from its stored path if it is there, otherwise looked up by file name in the
// templates folder. If that fails too, the project loads without a menu and a warning is logged.
TEST_F(ProjectFile, TemplateFoundByItsFileNameOrWarned)
{
    const QString templates = QStringLiteral(KF_TEST_DATA_DIR "/templates");
    const QString realIni = templates + "/plain_blue/plain_blue.ini";
    struct Case {
        const char* name;
        QString templateFile;
        QString clipName;  // stored as the title's source
        std::optional<QString> folder;
        QString found;  // the template file loaded, empty: none
        QStringList log;
    };
    const QString clip = dir.filePath("clip0.mpg");
    // The first case has no templates folder, so the stored path alone must do. The last one has
    // backslashes and an upper-case name, so the lookup has to split Windows paths and ignore case
    // to reach plain_blue.ini. The source in its message comes out with forward slashes.
    const Case cases[] = {
        {"in place", realIni, {}, QString(), realIni, {}},
        {"moved", "/gone/elsewhere/plain_blue.ini", {}, templates, realIni, {}},
        {"none",
         "/gone/elsewhere/nowhere.ini",
         {},
         templates,
         {},
         {"The menu template \"/gone/elsewhere/nowhere.ini\" cannot be loaded. No menu will be "
          "generated"}},
        {"made on Windows",
         "C:\\Program Files\\Kinofold\\Templates\\plain_blue\\PLAIN_BLUE.INI",
         "C:\\Videos\\a.avi",
         templates,
         realIni,
         {"Title 1 removed: File \"C:/Videos/a.avi\" not found."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tinput_titlesets project;
        project.Project_Name = "trip";
        project.menu_template_file = c.templateFile;
        test::AddSimpleTitle(project, Source("clip0.mpg"), 60);
        if (!c.clipName.isEmpty()) {
            Tinput_file* f = project.GetTitleset(0)->FileSet().GetItem(0);
            // The source's name is stored twice, in the file itself and in the first atom of its
            // cluster. Both are changed so that the saved project doesn't contradict itself.
            f->file_name = c.clipName;
            f->File_Cluster().Atoms(0).SetFileName(c.clipName);
        }
        const QString path = WriteProject(project, "t");
        auto w = MakeWindow(c.folder);
        LogReader log(w->Log);
        StrictPrompt prompt;
        if (!c.clipName.isEmpty())
            prompt.Expect(kFilesFailed, kCaption);
        // The result is not checked because it differs between the cases: the Windows one loses
        // its single title, and a load that leaves no titles returns false. Its template is
        // expected to be loaded all the same.
        w->LoadProject(path);
        EXPECT_EQ(log.Take(), c.log);
        if (c.found.isEmpty()) {
            EXPECT_TRUE(w->FProject->MenuTemplate().IsEmpty());
        } else {
            // The lookup may spell the path differently from the test, so both are reduced to
            // their canonical form before comparing.
            EXPECT_EQ(QFileInfo(w->FProject->MenuTemplate().FileName()).canonicalFilePath(),
                      QFileInfo(c.found).canonicalFilePath());
            EXPECT_FALSE(w->FProject->MenuTemplate().IsEmpty());
            // The project takes over the path where the template was found, so the next save
            // stores that one and not the outdated path.
            EXPECT_EQ(w->FProject->menu_template_file, w->FProject->MenuTemplate().FileName());
        }
    }
}

// The chosen name always ends up with the project extension, so the file written can be another
// than the one picked in the dialog. The dialog can't have asked about that one, which is why the
// window asks itself.
TEST_F(ProjectFile, SaveNamesTheFileAfterTheChoiceAndAsksBeforeReplacing)
{
    auto w = MakeWindow();
    HoldOneTitle(*w);
    {
        SCOPED_TRACE("another extension");
        dialogs->Answer({dir.filePath("film.txt")});
        ASSERT_TRUE(w->SaveProject());
        EXPECT_EQ(w->FProject->Project_Name, "film");
        EXPECT_TRUE(QFile::exists(dir.filePath("film.Kfproj")));
        EXPECT_FALSE(QFile::exists(dir.filePath("film.txt")));
    }
    const QByteArray first = ReadAll(dir.filePath("film.Kfproj"));
    const QString question =
        QStringLiteral("File \"%1\" already exists. Do you want to replace it?")
            .arg(dir.filePath("film.Kfproj"));
    {
        SCOPED_TRACE("the .Kfproj exists: No");
        // Changed from "film" so that a declined save which still renamed the project after the
        // file would be noticed.
        w->FProject->Project_Name = "renamed";
        StrictPrompt prompt;
        prompt.Expect(question, kCaption, IDNO);
        dialogs->Answer({dir.filePath("film.avi")});
        EXPECT_FALSE(w->SaveProject());
        EXPECT_EQ(w->FProject->Project_Name, "renamed");
        EXPECT_EQ(ReadAll(dir.filePath("film.Kfproj")), first);
    }
    {
        SCOPED_TRACE("the .Kfproj exists: Yes");
        StrictPrompt prompt;
        prompt.Expect(question, kCaption, IDYES);
        dialogs->Answer({dir.filePath("film.avi")});
        EXPECT_TRUE(w->SaveProject());
    }
    {
        SCOPED_TRACE("cancelled");
        dialogs->Cancel();
        EXPECT_FALSE(w->SaveProject());
    }
    {
        SCOPED_TRACE("empty project");
        auto empty = MakeWindow();
        StrictPrompt prompt;
        // No dialog answer is queued here: the message about the empty project is all the user
        // should meet.
        prompt.Expect("Project is empty. Add a file before saving the project.", kCaption);
        EXPECT_FALSE(empty->SaveProject());
    }
}

// Runs one window through a row of failures. The project named "before" with its one title has to
// survive each of them, until the last block loads a file that is damaged but still usable.
TEST_F(ProjectFile, FailuresKeepTheFileAndTheProject)
{
    TMainWindowOptions o;
    bool failWrite = true;
    o.WriteProjectFile = [&](const XmlPropertyFile& file, const QString& path) {
        // The thrown text is the same one the message box is expected to show. The file on disk
        // isn't touched, as a write that fails at once would leave it.
        if (failWrite)
            throw Error(QStringLiteral("Cannot write \"%1\"").arg(path));
        file.SaveToFile(path);
    };
    auto w = MakeWindow(QString(), o);
    HoldOneTitle(*w);
    const QString path = dir.filePath("kept.Kfproj");
    {
        SCOPED_TRACE("failing write");
        WriteAll(path, "old content");
        StrictPrompt prompt;
        prompt.Expect(QStringLiteral("Cannot write \"%1\"").arg(path), kCaption);
        // The path exists already, yet no question about replacing is expected: the dialog's
        // choice has the project extension, so it is the very file to be written.
        dialogs->Answer({path});
        // Differs from the file's base name "kept", so a save that renames the project and then
        // fails to write must put the old name back to pass.
        w->FProject->Project_Name = "before";
        EXPECT_FALSE(w->SaveProject());
        EXPECT_EQ(ReadAll(path), "old content");
        EXPECT_EQ(w->FProject->Project_Name, "before");
    }
    {
        SCOPED_TRACE("malformed XML");
        WriteAll(path, "<Kinofold><AppName>Kinofold</AppName><segments>");
        StrictPrompt prompt;
        prompt.Expect({}, kCaption);
        EXPECT_FALSE(w->LoadProject(path));
        EXPECT_EQ(w->FProject->Project_Name, "before");
        EXPECT_EQ(w->FProject->Count(), 1);
        EXPECT_EQ(w->SegmentsModel->RootCount(), 2);
    }
    // A count of zero, an empty element and no element at all are treated alike: a project without
    // titles is invalid, and the one in the window stays.
    for (const char* segments : {"<segments><Count>0</Count></segments>", "<segments/>", ""}) {
        SCOPED_TRACE(std::string("no titles: ") + segments);
        WriteAll(path, QByteArray("<Kinofold><AppName>Kinofold</AppName><AppVersion>3.0.0.0"
                                  "</AppVersion>") +
                           segments + "</Kinofold>");
        LogReader log(w->Log);
        StrictPrompt prompt;
        prompt.Expect("This Kinofold project file is invalid.", kCaption);
        EXPECT_FALSE(w->LoadProject(path));
        EXPECT_EQ(log.Take(),
                  QStringList{QStringLiteral("File \"%1\" is not a valid project file").arg(path)});
        EXPECT_EQ(w->FProject->Project_Name, "before");
        EXPECT_EQ(w->FProject->Count(), 1);
    }
    {
        SCOPED_TRACE("text in a number field");
        failWrite = false;
        const QString saved = SaveTitles(1);
        QByteArray data = ReadAll(saved);
        // Makes sure the field is there in this exact form; otherwise the replacement below would
        // do nothing and the test would load an intact file.
        ASSERT_TRUE(data.contains("<Queue_ID>0</Queue_ID>"));
        data.replace("<Queue_ID>0</Queue_ID>", "<Queue_ID>lane</Queue_ID>");
        WriteAll(saved, data);
        LogReader log(w->Log);
        // A number that can't be read costs one warning naming the field, not the title or the
        // whole load.
        EXPECT_TRUE(w->LoadProject(saved));
        QStringList logged = log.Take();
        logged.removeIf([](const QString& t) { return t.startsWith("The menu template"); });
        ASSERT_EQ(logged.size(), 1);
        EXPECT_TRUE(logged[0].contains("Queue_ID")) << logged[0].toStdString();
        EXPECT_EQ(w->FProject->Count(), 1);
    }
}

TEST_F(ProjectFile, NewProject)
{
    const QString question =
        QStringLiteral("The current project is not empty. Do you want to save it?");
    struct Case {
        const char* name;
        bool hasTitle;
        int answer;   // 0: no question
        bool saveOk;  // Yes: the save dialog answers a name
        bool emptied;
    };
    // The project is emptied after No or after a save that went through. Cancel keeps it, and so
    // does Yes when the save dialog is then cancelled, since the work would otherwise be lost.
    const Case cases[] = {
        {"empty", false, 0, false, true},
        {"Cancel", true, IDCANCEL, false, false},
        {"No", true, IDNO, false, true},
        {"Yes, saved", true, IDYES, true, true},
        {"Yes, save cancelled", true, IDYES, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = MakeWindow();
        if (c.hasTitle)
            HoldOneTitle(*w);
        StrictPrompt prompt;
        if (c.answer)
            prompt.Expect(question, kCaption, c.answer);
        if (c.answer == IDYES) {
            if (c.saveOk)
                dialogs->Answer({dir.filePath("saved.Kfproj")});
            else
                dialogs->Cancel();
        }
        w->ActNewProjectExecute();
        EXPECT_EQ(w->FProject->Count(), c.emptied ? 0 : 1);
        EXPECT_EQ(w->SegmentsModel->RootCount(), c.emptied ? 0 : 2);
        if (c.saveOk) {
            EXPECT_TRUE(QFile::exists(dir.filePath("saved.Kfproj")));
        }
        // Zero means that the save dialog was really opened where an answer was queued for it. The
        // scripted dialogs outlive the case, so a leftover answer would also be handed to the next
        // one.
        EXPECT_EQ(dialogs->Unanswered(), 0);
    }
}

// Load replaces the project: a changed one is offered for saving as New
// does, and Cancel keeps it.
TEST_F(ProjectFile, LoadOffersToSaveUnsavedWork)
{
    const QString question =
        QStringLiteral("The current project is not empty. Do you want to save it?");
    struct Case {
        const char* name;
        bool loadedFirst;  // else a title added by hand
        bool changed;      // an option changed after the load
        int answer;        // 0: no question
        bool saveOk;       // Yes: the save dialog answers a name
        bool replaced;
    };
    // What counts is whether the project differs from its file, not whether it has titles: one
    // just loaded is replaced without a question, but a single changed option brings the question
    // back.
    const Case cases[] = {
        {"never saved, Cancel", false, false, IDCANCEL, false, false},
        {"never saved, No", false, false, IDNO, false, true},
        {"never saved, Yes, saved", false, false, IDYES, true, true},
        {"never saved, Yes, save cancelled", false, false, IDYES, false, false},
        {"just loaded", true, false, 0, false, true},
        {"loaded, then an option changed, Cancel", true, true, IDCANCEL, false, false},
    };
    const QString other = SaveTitles(2, QStringLiteral("other"));
    // This call makes clip0.mpg again, which the project "other" uses too. It gets the same 1000
    // bytes, so the size stored in "other" still holds.
    const QString first = SaveTitles(1, QStringLiteral("first"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = MakeWindow();
        const QString savedPath = dir.filePath(QStringLiteral("asked.Kfproj"));
        // The file may be left from an earlier case. It would bring up a wrong result in the check
        // on savedPath below.
        QFile::remove(savedPath);
        {
            // Ends with this block, before the prompt that carries the case's answer is set up. No
            // question is expected while the starting state is built.
            StrictPrompt quiet;
            if (c.loadedFirst)
                ASSERT_TRUE(w->LoadProject(first));
            else
                HoldOneTitle(*w);
            if (c.changed)
                w->FProject->loop_playback = !w->FProject->loop_playback;
        }
        const int before = w->FProject->Count();
        StrictPrompt prompt;
        if (c.answer)
            prompt.Expect(question, kCaption, c.answer);
        if (c.answer == IDYES) {
            if (c.saveOk)
                dialogs->Answer({savedPath});
            else
                dialogs->Cancel();
        }
        // The open dialog is shown only when the project may go.
        if (c.replaced)
            dialogs->Answer({other});
        // In the case that saves first, two answers are waiting: the name for the save dialog,
        // then the project to open. They were queued in the order in which the dialogs appear.
        w->ActLoadProjectExecute();
        EXPECT_EQ(w->FProject->Count(), c.replaced ? 2 : before);
        EXPECT_EQ(w->FProject->Project_Name, c.replaced ? "other" : c.loadedFirst ? "first" : "kept");
        EXPECT_EQ(QFile::exists(savedPath), c.saveOk);
        EXPECT_EQ(dialogs->Unanswered(), 0);
    }
}

// Closing follows the same rule as New and Load when a user does it. A run set to close when it
// ends, or a signal, has nobody to answer, so the window closes without asking even with unsaved
// work.
TEST_F(ProjectFile, ClosingOffersToSaveUnsavedWork)
{
    const QString question =
        QStringLiteral("The current project is not empty. Do you want to save it?");
    enum Setup { EMPTY, NEVER_SAVED, SAVED, LOADED, LOADED_THEN_CHANGED, SAVED_THEN_CHANGED };
    enum How { USER, CLOSE_ON_TERMINATE, SIGNAL };
    struct Case {
        const char* name;
        Setup setup;
        How how;
        int answer;  // 0: no question
        bool closes;
    };
    const Case cases[] = {
        {"empty", EMPTY, USER, 0, true},
        {"never saved, Cancel", NEVER_SAVED, USER, IDCANCEL, false},
        {"never saved, No", NEVER_SAVED, USER, IDNO, true},
        {"never saved, Yes", NEVER_SAVED, USER, IDYES, true},
        {"just saved", SAVED, USER, 0, true},
        {"just loaded", LOADED, USER, 0, true},
        {"loaded, then a title added", LOADED_THEN_CHANGED, USER, IDNO, true},
        {"saved, then an option changed", SAVED_THEN_CHANGED, USER, IDCANCEL, false},
        {"a -close run", NEVER_SAVED, CLOSE_ON_TERMINATE, 0, true},
        {"a signal", NEVER_SAVED, SIGNAL, 0, true},
    };
    const QString loadable = SaveTitles(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = MakeWindow();
        w->show();
        // The window has to finish starting before it is closed, so that the case tests the
        // closing of a running window.
        ASSERT_TRUE(PumpUntil([&] { return w->Started(); }));
        bool closed = false;
        QObject::connect(w.get(), &TFrm_ReelforgeMain::Closed, [&] { closed = true; });
        const QString savedPath = dir.filePath(QStringLiteral("closing.Kfproj"));
        QFile::remove(savedPath);
        {
            StrictPrompt quiet;
            switch (c.setup) {
            case EMPTY:
                break;
            case NEVER_SAVED:
                HoldOneTitle(*w);
                break;
            case SAVED:
            case SAVED_THEN_CHANGED:
                HoldOneTitle(*w);
                // The second case that gets here finds first.Kfproj already written. That raises
                // no question, because the dialog's choice has the project extension itself.
                dialogs->Answer({dir.filePath(QStringLiteral("first.Kfproj"))});
                ASSERT_TRUE(w->SaveProject());
                if (c.setup == SAVED_THEN_CHANGED)
                    w->FProject->loop_playback = !w->FProject->loop_playback;
                break;
            case LOADED:
            case LOADED_THEN_CHANGED:
                ASSERT_TRUE(w->LoadProject(loadable));
                if (c.setup == LOADED_THEN_CHANGED)
                    test::AddSimpleTitle(*w->FProject, Source(QStringLiteral("more.mpg")), 20);
                break;
            }
        }
        StrictPrompt prompt;
        if (c.answer)
            prompt.Expect(question, kCaption, c.answer);
        if (c.answer == IDYES)
            dialogs->Answer({savedPath});
        if (c.how == CLOSE_ON_TERMINATE)
            w->ActCloseOnTerminate->setChecked(true);
        if (c.how == SIGNAL)
            w->CloseWithoutQuestion();
        else
            w->close();
        EXPECT_EQ(closed, c.closes);
        // The cases that save during setup use another name, so this file can come from nothing
        // but a Yes to the closing question.
        EXPECT_EQ(QFile::exists(savedPath), c.answer == IDYES);
        EXPECT_EQ(dialogs->Unanswered(), 0);
        // The flag is global and outlives the window, so it is cleared before the next case makes
        // a new one.
        GMainWindowClosing = false;
    }
}

TEST_F(ProjectFile, ActionsRememberTheFolderAndFollowTheState)
{
    const QString path = SaveTitles(2);
    auto w = MakeWindow();
    dialogs->Answer({path});
    w->ActLoadProjectExecute();
    EXPECT_EQ(w->FProject->Count(), 2);
    // Refers into the list of recorded requests, so it is read before another dialog can add to
    // that list.
    const TFileDialogRequest& asked = dialogs->Requests().back();
    EXPECT_EQ(asked.Caption, "Open Kinofold project");
    EXPECT_FALSE(asked.Save);
    EXPECT_EQ(w->FSettings->Gen_MRU_Pathes().FindOrAdd("projects")->GetPath(), dir.path());

    // The update methods are called by hand after each change of state, so the checks don't depend
    // on when the event loop would get to them.
    w->ActSaveProjectUpdate();
    EXPECT_TRUE(w->ActSaveProject->isEnabled());
    // Load and New would replace the project a running conversion works on, so both are disabled
    // until the window is idle again.
    w->SetOperation(TFrm_ReelforgeMain::OP_CONVERTING);
    w->ActLoadProjectUpdate();
    w->ActNewProjectUpdate();
    EXPECT_FALSE(w->ActLoadProject->isEnabled());
    EXPECT_FALSE(w->ActNewProject->isEnabled());
    w->SetOperation(TFrm_ReelforgeMain::OP_IDLE);
    w->ActNewProjectUpdate();
    EXPECT_TRUE(w->ActNewProject->isEnabled());
    StrictPrompt prompt;
    // The loaded project has lost no work, yet a prompt is set up with No as its answer, so the
    // project may go either way. With no titles left, saving must be disabled.
    prompt.Expect({}, kCaption, IDNO);
    w->ActNewProjectExecute();
    w->ActSaveProjectUpdate();
    EXPECT_FALSE(w->ActSaveProject->isEnabled());
}
