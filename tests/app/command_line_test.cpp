// The command line: how arguments become switches and values, and what the
// window does with them at start-up (offscreen, a home of its own per case).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "app/C_LangPack.h"
#include "app/C_NetUpdater.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/U_CommandLine.h"
#include "app/core/unknown_switches.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/core/program_key.h"
#include "app/file_dialogs.h"
#include "app_test_support.h"
#include "input/av_input_file.h"
#include "support/strict_prompt.h"
#include "test_home.h"

using namespace kf;
using kf::test::PumpUntil;

namespace {

bool Touch(const QString& path, const QByteArray& bytes = {})
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace

TEST(CommandLine, ArgumentsBecomeSwitchesAndValues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/data"));
    const QString avi = dir.path() + "/data/a.avi";
    const QString equalsAvi = dir.path() + "/data/a=b.avi";
    ASSERT_TRUE(Touch(avi) && Touch(equalsAvi));
    // Names that read like switches: a file of that name wins.
    ASSERT_TRUE(Touch(dir.path() + "/-clip.avi") && Touch(dir.path() + "/-overwrite") &&
                Touch(dir.path() + "/-menu=x.avi"));
    struct Case {
        QStringList args;
        QStringList entries;
    };
    const Case cases[] = {
        {{"-priority=5"}, {"priority", "5"}},
        {{"/priority", "5"}, {"priority", "5"}},
        {{"priority=5"}, {"priority", "5"}},
        {{"-auto=TRUE", avi}, {"auto", "TRUE", avi}},
        {{"-auto", avi}, {"auto", avi}},
        // A value holding "=" is split at the first one only; a path is not a switch.
        {{"file=/x=y.avi"}, {"file", "/x=y.avi"}},
        {{equalsAvi}, {equalsAvi}},
        {{"/data/x=y.avi"}, {"/data/x=y.avi"}},
        {{"/home/u/a.avi"}, {"/home/u/a.avi"}},
        {{"  ", "", "-close", "\t"}, {"close"}},
        {{"=5"}, {"5"}},
        {{" -Burn = false "}, {"Burn", "false"}},
        // A negative number after a switch is its value; an empty value stays
        // the switch's own instead of taking the next switch.
        {{"-priority", "-1", "-close"}, {"priority", "-1", "close"}},
        {{"-targetsize", "-250"}, {"targetsize", "-250"}},
        {{"-file", "", "-close"}, {"file", "", "close"}},
        {{"-close", "", "-fl", " "}, {"close", "fl", ""}},
        {{"-clip.avi"}, {"-clip.avi"}},
        {{"-overwrite", "-shutdown"}, {"-overwrite", "shutdown"}},
        {{"-menu=x.avi"}, {"-menu=x.avi"}},
        {{"-other.avi"}, {"other.avi"}},
        // An entry written as a switch is no value: the switch before it gets
        // an empty one. A word after "/" is a switch, known or not.
        {{"-auto", "-x"}, {"auto", "", "x"}},
        {{"-auto", "/close", "-menu"}, {"auto", "", "close", "menu"}},
        {{"-targetsize=", "-close"}, {"targetsize", "", "close"}},
        {{"/bogus=1", "/x.avi", "/a/b"}, {"bogus", "1", "/x.avi", "/a/b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(TCmdLine::Create(c.args, dir.path()).Entries(), c.entries);
    }
    // What the line names besides switches and their values, there or not.
    EXPECT_EQ(TCmdLine::Create({"-auto=TRUE", "-close", "gone.mp4", "-menu", "x.ini", avi,
                                "-priority", "3", "-fl=list.txt"},
                               dir.path())
                  .Names(),
              (QStringList{"gone.mp4", avi}));
    // Relative names are tested against the given folder.
    EXPECT_EQ(TCmdLine::Create({"data/a=b.avi"}, dir.path()).Entries(),
              QStringList{"data/a=b.avi"});

    const TCmdLine line = TCmdLine::Create({"-Auto=TRUE", "-priority", "3", "-close"});
    EXPECT_TRUE(line.HasSwitch("auto"));
    EXPECT_TRUE(line.HasSwitch("CLOSE"));
    EXPECT_FALSE(line.HasSwitch("shutdown"));
    EXPECT_EQ(line.ValueOf("AUTO"), "TRUE");
    EXPECT_EQ(line.ValueOf("priority"), "3");
    EXPECT_EQ(line.ValueOf("close"), "") << "the last entry has no value";
    EXPECT_EQ(line.ValueOf("menu"), "");

    // A switch given more than once: every value, in order; a value named
    // like the switch is still a value.
    const TCmdLine files =
        TCmdLine::Create({"-file", "b.avi", "-file=a.avi", "/file", "file", "-close"});
    EXPECT_EQ(files.ValuesOf("FILE"), (QStringList{"b.avi", "a.avi", "file"}));
    EXPECT_EQ(files.ValuesOf("close"), QStringList()) << "the last entry has no value";

    // Switches the program does not know, as written, wherever they stand; a
    // file of that name is a file.
    struct Unknown {
        QStringList args;
        QStringList unknown;
    };
    const Unknown unknownCases[] = {
        {{"-auto=TRUE", "-outputdir=" + dir.path(), "-close", avi}, {"-outputdir"}},
        {{"-X", "-quality", "2", "-Close"}, {"-X"}},
        {{"-auto", "-x", "-priority", "-1"}, {"-x"}},
        {{"-auto", "-x=5"}, {"-x"}},
        {{"-clip.avi", "/no/thing", "/nothing.avi", "=5", "priority=5"}, {}},
        {{"/bogus=1", "--auto", "-aut", "TRUE", "-autoo=TRUE", "/close"},
         {"/bogus", "--auto", "-aut", "-autoo"}},
    };
    for (const Unknown& c : unknownCases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(FindUnknownSwitches(c.args, dir.path()).Names, c.unknown);
    }
    // Switches that wait for a value and get none, as written.
    EXPECT_EQ(TCmdLine::Create({"-targetsize=", "-close", "-auto", "-x", "-file", "", "/quality",
                                "-1", "-overwrite=TRUE", "-menu"})
                  .EmptyValues(),
              (QStringList{"-targetsize", "-auto", "-file", "-menu"}));
    // The joined value's entry: the second of "outputdir", DIR, avi, "menu", "x.ini".
    const QStringList joined = {"-outputdir=" + dir.path(), avi, "-menu=x.ini"};
    EXPECT_EQ(TCmdLine::Create(joined).Entries().value(1), dir.path());
    EXPECT_EQ(FindUnknownSwitches(joined).Values, QList<int>{1});
    EXPECT_TRUE(KnownSwitchList().startsWith("-co, -priority, "));
}

namespace {

// A window whose batch reports the names it was asked to add and adds none.
class ProbeRecordingWindow : public TFrm_ReelforgeMain {
public:
    using TFrm_ReelforgeMain::TFrm_ReelforgeMain;
    std::unique_ptr<TAv_input_file> ProbeSourceFile(const QString& FileName) override
    {
        Probed << FileName;
        return nullptr;
    }
    QStringList Probed;
};

}  // namespace

TEST(CommandLine, AppliedAtStartUp)
{
    QTemporaryDir dir;
    const QString a = QDir::cleanPath(dir.path() + "/a.avi");
    const QString b = QDir::cleanPath(dir.path() + "/b.avi");
    const QString list = dir.path() + "/list.txt";
    const QString menu =
        QStringLiteral(KF_BUILD_TEMPLATES_DIR "/default_simple/default_simple.ini");
    ASSERT_TRUE(Touch(a) && Touch(b) && Touch(list, (b + "\n\n  " + a + "  \n").toUtf8()));
    const QString missing = dir.path() + "/missing.avi";
    const QString defaultTemplate = TReelforgeSettings(QString()).menu_template_name;

    struct Case {
        const char* name;
        QStringList args;
        QStringList probed;  // sorted, as the batch takes them
        bool autoAfter = false;
        int addDialogs = 0;
        QString templateName = {};  // empty: the default
        bool shutdown = false;
        bool close = false;
    };
    const Case cases[] = {
        // A name of nothing is reported as such, not probed.
        {"file missing", {"-file", missing, a}, {}},
        {"fl read", {"-fl", list}, {a, b}},
        // A list left unread leaves the files named beside it in.
        {"fl unreadable", {"-fl", dir.path() + "/nothing.txt", a}, {a}},
        {"fl refused", {"-fl", "/dev/null", a}, {a}},
        {"fl beside a name", {b, "-fl", list}, {a, b, b}},
        {"file before fl", {"-fl", list, "-file", b}, {b}},
        {"every file", {"-file", b, "-file", missing, "-file", a}, {a, b}},
        {"bare paths", {a, missing, b}, {a, b}},
        {"menu is no source",
         {"-menu", menu, a},
         {a},
         false,
         0,
         "Default, simple menu",
         false,
         false},
        {"menu missing", {"-menu", dir.path() + "/none.ini", a}, {a}},
        // Nothing could be added: Convert on the empty project opens the add
        // dialog, and its Cancel leaves no automatic start armed.
        {"auto TRUE", {"-auto=TRUE", a}, {a}, false, 1, {}, false, false},
        {"auto true", {"-auto", "true", a}, {a}, false, 1, {}, false, false},
        {"auto 1", {"-auto", "1", a}, {a}, false, 0, {}, false, false},
        {"auto path", {"-auto", a}, {a}, false, 0, {}, false, false},
        {"auto without files opens the dialog", {"-auto=TRUE"}, {}, false, 1, {}, false, false},
        {"marks", {"-shutdown", "/close"}, {}, false, 0, {}, true, true},
        // An unknown switch is said; its joined value is not a source.
        {"unknown switch", {"-outputdir=" + dir.path(), a}, {a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHome home;
        test::StrictPrompt prompt;
        if (!c.probed.isEmpty() || c.args.contains(missing))
            prompt.Expect({});  // the batch's problem box
        auto dialogs = std::make_shared<TScriptedFileDialogs>();
        TMainWindowOptions o;
        o.TemplatesFolder = QString();
        o.Arguments = c.args;
        o.FileDialogs = dialogs;
        o.Attended = true;  // an unknown switch is then a warning
        ProbeRecordingWindow w(o);
        w.show();
        ASSERT_TRUE(PumpUntil([&] { return w.Started() && !w.AddingFiles(); }));
        QStringList probed = w.Probed;
        probed.sort();
        EXPECT_EQ(probed, c.probed);
        EXPECT_EQ(w.FCmdAuto, c.autoAfter);
        EXPECT_EQ(int(dialogs->Requests().size()), c.addDialogs);
        EXPECT_EQ(w.FSettings->menu_template_name,
                  c.templateName.isEmpty() ? defaultTemplate : c.templateName);
        EXPECT_EQ(w.ActShutDown->isChecked(), c.shutdown);
        EXPECT_EQ(w.ActCloseOnTerminate->isChecked(), c.close);
        EXPECT_FALSE(w.FCmdOverwrite);
        QStringList warned;
        for (int i = 0; i < w.Log.EntryCount(); ++i)
            if (w.Log.Entries(i).Text.contains("Unknown switch"))
                warned << w.Log.Entries(i).Text;
        EXPECT_EQ(warned.size(), c.args.first().startsWith("-outputdir") ? 1 : 0)
            << warned.join('\n').toStdString();
    }
}

// "-auto=TRUE -close" has nobody to choose files or to notice a template left
// out: with nothing to add, or a template that cannot be loaded, the run ends
// at once with status 1 and says why.
TEST(CommandLine, AnUnattendedRunWithNothingToDoEndsFailed)
{
    QTemporaryDir dir;
    const QString a = QDir::cleanPath(dir.path() + "/a.avi");
    const QString missing = dir.path() + "/missing.avi";
    const QString stale = dir.path() + "/stale.txt";
    const QString binary = dir.path() + "/binary.txt";
    const QString badMenu = dir.path() + "/bad.ini";
    ASSERT_TRUE(Touch(a) && Touch(stale, (missing + "\n" + missing + "2\n").toUtf8()) &&
                Touch(binary, QByteArray("\x00\xff\xfe\x01garbage\x00", 13)) &&
                Touch(badMenu, "[KFT\\pages]\nCount=1\n"));
    struct Case {
        const char* name;
        QStringList args;
        QString logged;  // part of the error line
    } cases[] = {
        {"list missing", {"-fl", dir.path() + "/none.txt"}, "names no file that exists"},
        {"list not text", {"-fl", binary}, "names no file that exists"},
        {"list of missing names", {"-fl", stale}, "2 names of the list"},
        {"empty file name", {"-file", ""}, "The value of \"-file\" is empty."},
        {"name of nothing", {missing}, "Command line: File \"" + missing + "\" not found."},
        {"template refused", {"-menu", badMenu, a}, badMenu},
        {"template missing", {"-menu", dir.path() + "/none.ini", a}, "none.ini\" not found"},
        // Nothing is added or converted for a line the program does not understand.
        {"unknown switch",
         {"-outputdir=" + dir.path(), a},
         "Command line: Unknown switch \"-outputdir\". The known switches: -co, -priority,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHome home;
        test::StrictPrompt prompt;
        auto dialogs = std::make_shared<TScriptedFileDialogs>();
        TMainWindowOptions o;
        o.TemplatesFolder = QString();
        o.Arguments = QStringList{"-auto=TRUE", "-close"} + c.args;
        o.FileDialogs = dialogs;
        ProbeRecordingWindow w(o);
        bool closed = false;
        QObject::connect(&w, &TFrm_ReelforgeMain::Closed, [&] { closed = true; });
        w.show();
        ASSERT_TRUE(PumpUntil([&] { return closed; }));
        EXPECT_EQ(w.ExitCode(), 1);
        EXPECT_TRUE(w.Probed.isEmpty());
        EXPECT_TRUE(dialogs->Requests().empty()) << "no file dialog in an unattended run";
        QStringList logged;
        for (int i = 0; i < w.Log.EntryCount(); ++i)
            logged << w.Log.Entries(i).Text;
        EXPECT_TRUE(logged.join('\n').contains(c.logged)) << logged.join('\n').toStdString();
        GMainWindowClosing = false;
    }
}

// A line with a switch the program cannot read (unknown, or given no value)
// ends a run told to close, or one nobody can answer, at once with status 1:
// a misspelt "-auto" would otherwise leave a window nobody closes. Someone
// at the screen gets the warning and the window.
TEST(CommandLine, ARunNobodyCanAnswerEndsOnASwitchItCannotRead)
{
    QTemporaryDir dir;
    const QString a = QDir::cleanPath(dir.path() + "/a.avi");
    ASSERT_TRUE(Touch(a));
    struct Case {
        QStringList args;
        bool attended;
        QStringList logged;  // parts of the lines said
        int exitCode = 1;
    } cases[] = {
        {{"-autoo=TRUE", "-close", a}, true, {"Unknown switch \"-autoo\""}},
        {{"--auto", "TRUE", a}, false, {"Unknown switch \"--auto\""}},
        {{"-aut=TRUE", a}, false, {"Unknown switch \"-aut\""}},
        {{"/bogus=1", "-close", a}, true, {"Unknown switch \"/bogus\""}},
        {{"-auto", "-x", a}, false, {"Unknown switch \"-x\"", "The value of \"-auto\" is empty."}},
        {{"-targetsize=", "-close", a}, true, {"The value of \"-targetsize\" is empty."}},
        // At the screen: said, and the window stays for the person.
        {{"-autoo=TRUE", a}, true, {"Unknown switch \"-autoo\""}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        test::TestHome home;
        test::StrictPrompt prompt;
        if (c.exitCode == 0)
            prompt.Expect({});  // the batch's problem box about the empty a.avi
        auto dialogs = std::make_shared<TScriptedFileDialogs>();
        TMainWindowOptions o;
        o.TemplatesFolder = QString();
        o.Arguments = c.args;
        o.FileDialogs = dialogs;
        o.Attended = c.attended;
        ProbeRecordingWindow w(o);
        bool closed = false;
        QObject::connect(&w, &TFrm_ReelforgeMain::Closed, [&] { closed = true; });
        w.show();
        ASSERT_TRUE(PumpUntil(
            [&] { return closed || (w.Started() && !w.AddingFiles() && !w.Probed.isEmpty()); }));
        QStringList logged;
        for (int i = 0; i < w.Log.EntryCount(); ++i)
            logged << w.Log.Entries(i).Text;
        for (const QString& part : c.logged)
            EXPECT_TRUE(logged.join('\n').contains(part)) << logged.join('\n').toStdString();
        EXPECT_FALSE(logged.join('\n').contains("target size override"))
            << logged.join('\n').toStdString();
        if (c.exitCode == 1) {
            EXPECT_TRUE(closed);
            EXPECT_EQ(w.ExitCode(), 1);
            EXPECT_TRUE(w.Probed.isEmpty()) << "nothing is looked at";
        } else {
            EXPECT_FALSE(closed);
            EXPECT_EQ(w.Probed, QStringList{a});
        }
        EXPECT_TRUE(dialogs->Requests().empty());
        GMainWindowClosing = false;
    }
}

// "-co -auto=TRUE -close" with nothing to convert: the export was the whole
// job, so the run ends by it (0 once the file is written, 1 when it cannot
// be) instead of waiting for a person or calling it "nothing to add".
TEST(CommandLine, AnUnattendedExportEndsByTheExport)
{
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "export blocked" : "export written");
        test::TestHome home;
        test::StrictPrompt prompt;
        const QString program = home.Path() + "/program";
        const QString exported = program + "/lang/KF3_ORIGINAL.SPK";
        ASSERT_TRUE(QDir().mkpath(program + "/lang"));
        if (blocked) {
            ASSERT_TRUE(QDir().mkpath(exported));  // a folder where the file goes
        }
        TMainWindowOptions o;
        o.TemplatesFolder = QString();
        o.Arguments = {"-co", "-auto=TRUE", "-close"};
        o.FileDialogs = std::make_shared<TScriptedFileDialogs>();
        ProbeRecordingWindow w(o);
        w.Lng_LangId->ProgramFolder = program + "/";
        w.NetUpdate->ProgramFolder = program;
        bool closed = false;
        QObject::connect(&w, &TFrm_ReelforgeMain::Closed, [&] { closed = true; });
        w.show();
        ASSERT_TRUE(PumpUntil([&] { return closed; }));
        EXPECT_EQ(w.ExitCode(), blocked ? 1 : 0);
        EXPECT_EQ(QFileInfo(exported).isFile(), !blocked);
        QStringList logged;
        for (int i = 0; i < w.Log.EntryCount(); ++i)
            logged << w.Log.Entries(i).Text;
        EXPECT_FALSE(logged.join('\n').contains("No file to add"))
            << logged.join('\n').toStdString();
        EXPECT_TRUE(
            logged.join('\n').contains(blocked ? "could not be exported" : "texts were exported"))
            << logged.join('\n').toStdString();
        GMainWindowClosing = false;
    }
}

TEST(CommandLine, OverridesOverwriteAndPreview)
{
    struct Case {
        const char* preview;  // null: no switch
        bool stored;
        bool shown;
    };
    const Case cases[] = {
        {nullptr, true, true}, {nullptr, false, false}, {"true", false, true},
        {"1", false, true},    {"0", true, false},      {"FALSE", true, false},
        {"maybe", true, true}, {"maybe", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preview ? c.preview : "(none)") +
                     (c.stored ? " over shown" : " over hidden"));
        test::TestHome home;
        test::StrictPrompt prompt;
        WriteRegBool("Dkp_Preview_Visible", c.stored);
        TMainWindowOptions o;
        o.TemplatesFolder = QString();
        o.Arguments = {"-targetsize=500", "-overwrite", "True", "-burn=false"};
        if (c.preview)
            o.Arguments << "-preview" << c.preview;
        TFrm_ReelforgeMain w(o);
        w.show();
        ASSERT_TRUE(PumpUntil([&] { return w.Started(); }));
        EXPECT_EQ(!w.Dkp_Preview->isHidden(), c.shown);
        EXPECT_EQ(w.FSettings->Enc_target_size, 500);
        EXPECT_FALSE(w.FSettings->Burn_On_Dvd);
        EXPECT_TRUE(w.FCmdOverwrite);
        EXPECT_FALSE(w.FCmdAuto);
    }
}

TEST(CommandLine, AHandedOverLineAddsItsFilesFromItsOwnFolder)
{
    test::TestHome home;
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/sub"));
    const QString a = QDir::cleanPath(dir.path() + "/a.avi");
    const QString b = QDir::cleanPath(dir.path() + "/sub/b.avi");
    ASSERT_TRUE(Touch(a) && Touch(b));
    test::StrictPrompt prompt;
    prompt.Expect({});  // the batch's problem box
    TMainWindowOptions o;
    o.TemplatesFolder = QString();
    ProbeRecordingWindow w(o);
    w.show();
    ASSERT_TRUE(PumpUntil([&] { return w.Started(); }));
    // Switches, names of nothing and names relative to no folder are not sources.
    w.AppInstancesCmdLineReceived({"-auto=TRUE", "a.avi", "sub/b.avi", "missing.avi", "-close"},
                                  dir.path());
    w.AppInstancesCmdLineReceived({"a.avi"}, "relative/folder");
    QStringList probed = w.Probed;
    probed.sort();
    EXPECT_EQ(probed, (QStringList{a, b}));
    EXPECT_FALSE(w.FCmdAuto);
}

TEST(CommandLine, PeersWaitForAModalDialog)
{
    test::TestHome home;
    QTemporaryDir dir;
    const QString a = QDir::cleanPath(dir.path() + "/a.avi");
    const QString b = QDir::cleanPath(dir.path() + "/b.avi");
    ASSERT_TRUE(Touch(a) && Touch(b));
    test::StrictPrompt prompt;
    prompt.Expect({});  // a's problem box, once the dialog is gone
    TMainWindowOptions o;
    o.TemplatesFolder = QString();
    ProbeRecordingWindow w(o);
    w.show();
    ASSERT_TRUE(PumpUntil([&] { return w.Started(); }));
    bool closed = false;
    QObject::connect(&w, &TFrm_ReelforgeMain::Closed, [&] { closed = true; });

    // While a dialog that may hold project objects is up (the content editor
    // is one), a hand-over and a remote close wait, then run in their order.
    QDialog dialog(&w);
    QStringList probedDuring;
    bool closedDuring = true;
    QTimer::singleShot(0, &dialog, [&] {
        w.AppInstancesCmdLineReceived({"a.avi"}, dir.path());
        w.AppEvtMessage(w.FCmdMessage, std::max(w.InstanceIndex(), 0) * 256 + 1, 8);
        w.AppInstancesCmdLineReceived({"b.avi"}, dir.path());
        QCoreApplication::processEvents();
        probedDuring = w.Probed;
        closedDuring = closed;
        EXPECT_EQ(w.DeferredRequests(), 3);
        dialog.accept();
    });
    dialog.exec();
    EXPECT_TRUE(probedDuring.isEmpty());
    EXPECT_FALSE(closedDuring);
    ASSERT_TRUE(PumpUntil([&] { return w.DeferredRequests() == 0 && closed; }));
    EXPECT_EQ(w.Probed, QStringList{a}) << "a closed window takes no more files";
    GMainWindowClosing = false;
}

// A list file is read up to its bounds (a list of gigabytes was once read
// whole on the main thread), and a pipe named on a command line, in its
// list or in a handed-over line never reaches the batch: its problem box
// would hold a remote close up. Each says so in the log.
TEST(CommandLine, ListsEndAtTheirBoundsAndPipesAreLeftOut)
{
    QTemporaryDir dir;
    const QString a = QDir::cleanPath(dir.path() + "/a.avi");
    const QString b = QDir::cleanPath(dir.path() + "/b.avi");
    const QString pipe = QDir::cleanPath(dir.path() + "/pipe.avi");
    ASSERT_TRUE(Touch(a) && Touch(b));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Names of nothing fill a list up to a bound; b stands past it.
    const QByteArray longName = (dir.path() + "/missing-" + QString(200, 'x')).toUtf8();
    QByteArray pastBytes = a.toUtf8() + '\n';
    while (pastBytes.size() <= kMaxListFileBytes)
        pastBytes += longName + '\n';
    pastBytes += b.toUtf8() + '\n';
    QByteArray pastNames = a.toUtf8() + '\n';
    for (int i = 1; i < kMaxListFileNames; ++i)
        pastNames += "m\n";
    pastNames += b.toUtf8() + '\n';
    const QString bytesList = dir.path() + "/bytes.txt";
    const QString namesList = dir.path() + "/names.txt";
    const QString pipeList = dir.path() + "/pipes.txt";
    ASSERT_TRUE(Touch(bytesList, pastBytes) && Touch(namesList, pastNames) &&
                Touch(pipeList, (pipe + "\n" + a + "\n").toUtf8()));
    const QString notRegular =
        QStringLiteral("Command line: \"%1\" is not a regular file; ignored.").arg(pipe);
    struct Case {
        const char* name;
        QStringList args;
        QStringList handedOver;
        QString logged;
    } cases[] = {
        {"past the byte bound", {"-fl", bytesList}, {}, "is longer than 1 MiB"},
        {"past the name bound",
         {"-fl", namesList},
         {},
         QStringLiteral("holds more than %1 names").arg(kMaxListFileNames)},
        {"a pipe in a list", {"-fl", pipeList}, {}, notRegular},
        {"a pipe on the command line", {pipe, a}, {}, notRegular},
        {"a pipe handed over", {}, {pipe, a}, notRegular},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHome home;
        test::StrictPrompt prompt;
        prompt.Expect({});  // a's problem box
        TMainWindowOptions o;
        o.TemplatesFolder = QString();
        o.Arguments = c.args;
        ProbeRecordingWindow w(o);
        w.show();
        ASSERT_TRUE(PumpUntil([&] { return w.Started() && !w.AddingFiles(); }));
        if (!c.handedOver.isEmpty())
            w.AppInstancesCmdLineReceived(c.handedOver, dir.path());
        EXPECT_EQ(w.Probed, QStringList{a});
        QStringList logged;
        for (int i = 0; i < w.Log.EntryCount(); ++i)
            logged << w.Log.Entries(i).Text;
        EXPECT_TRUE(logged.join('\n').contains(c.logged)) << logged.join('\n').toStdString();
    }
}
