// The conversion run without a window: every question of the run answered
// each way by a scripted answerer, and the disc folder rule (the new disc is
// written beside the earlier one and replaces it only when complete; nothing
// else in the folder is touched).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <optional>

#include "../engine/job/job_fakes.h"
#include "app/core/conversion_run.h"
#include "app/core/menu_item_names.h"
#include "convert_session.h"
#include "engine/U_av_convert_50.h"
#include "engine/engine_log.h"
#include "input/av_titlesets.h"
#include "model/menu_customizers.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "support/fixtures.h"
#include "text/subtitle_map32.h"
#include "text/type_setting.h"

using namespace kf;

namespace {

// Builds the one-second source that the tests convert: a 320x240 test picture at 25 frames per
// second in H.264 and a 440 Hz tone in AAC. The tests check the returned path for being empty
// before they load it, so a clip that could not be made ends a test at that point and not in a
// confusing refusal.
QString Clip()
{
    return test::FfmpegFixture(
        "window_clip.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
         "yuv420p", "-c:a", "aac", "-shortest"});
}

// Answers from a script; records what was asked.
class ScriptedAnswers : public TConversionQuestions {
public:
    // The defaults decline: no replacing, no poor quality. The tests that loop assign a fresh
    // ScriptedAnswers over this object instead of making another, because the run holds a
    // reference to the fixture's own member and has to see the new script.
    bool replace = false;
    // MTR_ASK given back as the answer means no decision: MenuTextAnswers expects the text kept,
    // nothing logged and the run prepared.
    TMenuTextRedux fit = MTR_ASK;
    bool quality = false;

    // One entry per call in the order asked, starting with its kind: "refuse: ", "replace ", "fit
    // " or "quality ". Comparing the whole list therefore also proves that no further question was
    // put. ShowText leaves no entry here.
    QStringList asked;
    // Stays empty until a refusal arrives, so the tests assert has_value() before they read it.
    std::optional<TRunRefusal> refused;
    // Points at an item inside the project and is not owned. It is compared by address and means
    // nothing once the project has been loaded again.
    TMenu_customizer* shown = nullptr;

    void Refuse(TRunRefusal why, const QString& text) override
    {
        asked << "refuse: " + text;
        refused = why;
    }
    bool ReplaceDisc(const QString& folder) override
    {
        asked << "replace " + folder;
        return replace;
    }
    TMenuTextRedux MenuTextOverflow(const QString& first) override
    {
        asked << "fit " + first;
        return fit;
    }
    bool AcceptPoorQuality(int64_t rate) override
    {
        // The rate is written as plain digits after the eight characters of "quality ", so that
        // PoorQualityAnswers can read the number back with mid(8).
        asked << QStringLiteral("quality %1").arg(rate);
        return quality;
    }
    void ShowText(TMenu_customizer& c) override { shown = &c; }
};

// Holds all a run needs without a window. Load fills project, MakeRun ties driver, project and
// answers into a run, Prepare takes it through its checks, and RunJob executes the scripted job
// and finishes it. Members are destroyed in reverse order, so the driver goes before the script
// its stages were built on, and the scratch folder goes last.
class ConversionRun : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    test::JobScript script;
    // The middle argument is the menu stage. None is given, because the job bodies of these tests
    // write their few files themselves.
    AvConverter driver{std::make_unique<test::ScriptedTitleStage>(script), nullptr,
                       std::make_unique<test::ScriptedIfoStage>(script)};
    Tinput_titlesets project;
    ScriptedAnswers answers;
    // Filled by the hook that MakeRun installs. It grows over several runs in one test, so a loop
    // that asks Logged for the absence of a line clears it before each run.
    QStringList log;
    // What the job writes into VIDEO_TS, and its result.
    bool jobResult = true;

    // Has no slash at its end, unlike the driver's output folder, to which "VIDEO_TS/..." is
    // appended directly. The folder is not made here: each test decides whether it exists
    // beforehand.
    QString Disc() const { return scratch.path() + "/disc"; }

    // Builds the project through a ConvertSession and assigns the result, replacing what project
    // held. The session's folder is a sibling of Disc(), so preparing the project puts nothing
    // where the tests look for the disc. The ASSERT ends only this helper: the failure is
    // recorded, but the calling test goes on.
    void Load(const QStringList& sources, const QString& templateFile = {})
    {
        ConvertSession session;
        ConvertRequest r;
        // Each source becomes a title of its own with one file and no subtitles, so Load({clip,
        // clip}) gives two titlesets, at index 0 and 1.
        for (const QString& s : sources)
            r.titles.push_back({{s}, {}});
        r.outFolder = scratch.path() + "/session";
        r.noMenu = templateFile.isEmpty();
        r.templateName = templateFile;
        ASSERT_TRUE(session.Prepare(r)) << session.Error().toStdString();
        project.Assign(session.Project());
    }
    // The hooks refer to this fixture, so a run has to be gone before the fixture is. Free space
    // is fixed at 1 << 40 bytes (1 TiB), which keeps the space check from depending on the
    // machine; a test that wants another figure replaces FreeSpace afterwards.
    std::unique_ptr<TConversionRun> MakeRun()
    {
        auto run = std::make_unique<TConversionRun>(driver, project, answers);
        run->OnLog = [this](TSeverity, const QString& text) { log << text; };
        run->FreeSpace = [](const QString&) { return int64_t(1) << 40; };
        return run;
    }
    TConversionOptions Options(int64_t targetMiB = 500) const
    {
        TConversionOptions o;
        o.discFolder = Disc();
        o.targetMiB = targetMiB;
        return o;
    }
    // The order matters: CheckProject comes first, and && leaves the second step out when it
    // refuses, so a refused project never reaches the step that hands titlesets to the driver.
    bool Prepare(TConversionRun& run, const TConversionOptions& o)
    {
        return run.CheckProject(o) && run.Prepare(o);
    }
    // The job on this thread: a new VIDEO_TS.IFO where the driver writes.
    bool RunJob(TConversionRun& run)
    {
        // Read after the run is prepared, because preparing decides where the driver writes: a
        // folder beside the earlier disc when staging, the disc folder itself otherwise.
        const QString out = driver.OutputFolder();
        // The file is written before jobResult is looked at, so a job scripted to fail has still
        // left a new VIDEO_TS.IFO behind. That is what makes the checks on the earlier disc and
        // the clean-up worth something.
        driver.JobBody = [this, out] {
            QFile f(out + "VIDEO_TS/VIDEO_TS.IFO");
            return f.open(QIODevice::WriteOnly) && f.write("new") == 3 && jobResult;
        };
        // Run returns when the body has ended, so Finish, which settles what becomes of the new
        // files, sees a finished job. Its result is passed on to the test.
        driver.Run();
        return run.Finish();
    }
    // A file that cannot be opened reads as "<missing>", so a table can expect its absence and an
    // empty file is not mistaken for it.
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Makes the parent folders first, since QFile makes none. Opening with WriteOnly empties a
    // file that is already there.
    static void Write(const QString& path, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    bool Logged(const QString& prefix) const
    {
        for (const QString& l : log)
            if (l.startsWith(prefix))
                return true;
        return false;
    }
};

// Each row spoils a good project of two titles in one way. The run has to stop with exactly one
// refusal, no other question, and nothing in the driver.
TEST_F(ConversionRun, RefusalsStopBeforeTheJob)
{
    const QString clip = Clip();
    ASSERT_FALSE(clip.isEmpty());
    struct Row {
        const char* name;
        // Runs after Load, so it can alter the fresh project or load another in its place. Looking
        // up the titleset inside the lambda matters, as the table is built before any project is
        // loaded.
        std::function<void()> arrange;
        TRunRefusal why;
        const char* text;
    };
    // Titlesets are counted from 0 in the code and from 1 in the messages: clearing the video of
    // GetTitleset(1) is reported as titleset 2.
    const Row rows[] = {
        {"titleset without video", [this] { project.GetTitleset(1)->output().video().Clear(); },
         TRunRefusal::NoVideo, "refuse: The titleset 2 doesn't have an enabled video stream."},
        {"incomplete titleset",
         [this] {
             // Adds a second audio stream to the title's output, copied from the first, for which
             // the title's only file supplies no source.
             TTitleset_output& out = project.GetTitleset(0)->output();
             out.audio().AddLimited()->Assign(*out.audio().GetItem(0));
         },
         TRunRefusal::Incomplete, "refuse: The titleset 1 is incomplete."},
        {"a source inside the earlier disc",
         [this, clip] {
             // Puts a copy of the clip in the VIDEO_TS of the disc folder and loads that copy as
             // the first title. The single entry expected in asked shows that the refusal comes
             // without a question about replacing.
             const QString inside = Disc() + "/VIDEO_TS/film.mp4";
             QDir().mkpath(QFileInfo(inside).path());
             ASSERT_TRUE(QFile::copy(clip, inside));
             Load({inside, clip});
         },
         TRunRefusal::SourcesInDisc, "refuse: The folder \""},
        {"a source declared longer than any disc plays",
         [this] {
             // The value is in microseconds: 100000000000 seconds and a fifth. Whole hours take
             // 27777777 * 3600 = 99999997200 seconds, and the remaining 2800 are 46 minutes 40
             // seconds, hence the 27777777:46:40 expected below; the fifth is not shown. The
             // product, about 10^17, still fits in 64 bits.
             project.GetTitleset(1)->FileSet().GetItem(0)->duration_from_user =
                 int64_t(100000000000) * 1000000 + 200000;
         },
         TRunRefusal::TooLong, "refuse: The source \""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the row before left, above all the source copied into the disc folder.
        QDir(Disc()).removeRecursively();
        answers = ScriptedAnswers();
        // Replacing is agreed to in advance, so a run that stops here cannot have stopped because
        // of a declined replacement.
        answers.replace = true;
        Load({clip, clip});
        row.arrange();
        auto run = MakeRun();
        EXPECT_FALSE(Prepare(*run, Options()));
        ASSERT_TRUE(answers.refused.has_value());
        EXPECT_EQ(*answers.refused, row.why);
        ASSERT_EQ(answers.asked.size(), 1) << answers.asked.join("\n").toStdString();
        // Only the start is compared, because two of the messages go on with a path that differs
        // from run to run. The end of the too-long message is checked separately.
        EXPECT_TRUE(answers.asked[0].startsWith(row.text)) << answers.asked[0].toStdString();
        if (row.why == TRunRefusal::TooLong) {
            EXPECT_TRUE(answers.asked[0].endsWith(
                QFileInfo(clip).fileName() +
                QStringLiteral("\" lasts 27777777:46:40: no disc can hold it.")))
                << answers.asked[0].toStdString();
        }
        EXPECT_EQ(driver.Titlesets().Count(), 0);  // nothing handed to the driver
    }
    {
        SCOPED_TRACE("no free space: the nearest folder that exists is asked");
        QDir(Disc()).removeRecursively();
        Load({clip});
        auto run = MakeRun();
        QString askedAt;
        // Replaces the ample space of MakeRun with 1000 bytes, against a target of 500 MiB, and
        // notes the folder asked about. With the disc folder removed, the nearest one that exists
        // is the scratch folder.
        run->FreeSpace = [&](const QString& f) {
            askedAt = f;
            return int64_t(1000);
        };
        answers = ScriptedAnswers();
        // CheckProject alone is called: the space has to be refused in this step, before Prepare.
        EXPECT_FALSE(run->CheckProject(Options()));
        EXPECT_EQ(askedAt, scratch.path());
        ASSERT_TRUE(answers.refused.has_value());
        EXPECT_EQ(*answers.refused, TRunRefusal::NoFreeSpace);
    }
}

// The earlier disc, a file of the user's beside it and one inside VIDEO_TS:
// No leaves everything; Yes writes beside it and swaps only a complete disc.
TEST_F(ConversionRun, ReplacingAnEarlierDisc)
{
    const QString clip = Clip();
    ASSERT_FALSE(clip.isEmpty());
    struct Row {
        const char* name;
        // Doubles as the expected result of Prepare: declining the replacement ends the run there,
        // and jobOk then plays no part.
        bool replace;
        bool jobOk;
        QByteArray ifoAfter;
    };
    const Row rows[] = {
        {"No", false, true, "old"},
        {"Yes, job fails", true, false, "old"},
        {"Yes, job completes", true, true, "new"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(Disc()).removeRecursively();
        // Three files stand for three kinds of content: the IFO belongs to the disc and is
        // replaced, notes.txt lies inside VIDEO_TS without being part of the disc, and cover.jpg
        // lies beside it. The last two have to outlive every row.
        Write(Disc() + "/VIDEO_TS/VIDEO_TS.IFO", "old");
        Write(Disc() + "/VIDEO_TS/notes.txt", "mine");
        Write(Disc() + "/cover.jpg", "mine");
        Load({clip});
        answers = ScriptedAnswers();
        answers.replace = row.replace;
        jobResult = row.jobOk;
        auto run = MakeRun();
        const bool prepared = Prepare(*run, Options());
        EXPECT_EQ(answers.asked, QStringList{"replace " + Disc()});
        EXPECT_EQ(prepared, row.replace);
        if (prepared) {
            EXPECT_TRUE(run->Staging());
            // The earlier disc is whole while the job runs.
            EXPECT_EQ(Read(Disc() + "/VIDEO_TS/VIDEO_TS.IFO"), "old");
            EXPECT_EQ(RunJob(*run), row.jobOk);
        }
        EXPECT_EQ(Read(Disc() + "/VIDEO_TS/VIDEO_TS.IFO"), row.ifoAfter);
        EXPECT_EQ(Read(Disc() + "/VIDEO_TS/notes.txt"), "mine");
        EXPECT_EQ(Read(Disc() + "/cover.jpg"), "mine");
        // Holds for all three rows: after a swap, after a failed job and after a No the staging
        // folder must be gone.
        EXPECT_FALSE(QDir(Disc() + "/" + kStagingFolderName).exists());
    }
    {
        SCOPED_TRACE("no earlier disc: no question, written in place");
        QDir(Disc()).removeRecursively();
        // A folder with only a picture in it is no earlier disc, so nothing is asked. The project
        // is still the one loaded by the last row above.
        Write(Disc() + "/cover.jpg", "mine");
        answers = ScriptedAnswers();
        jobResult = true;
        auto run = MakeRun();
        ASSERT_TRUE(Prepare(*run, Options()));
        EXPECT_TRUE(answers.asked.isEmpty());
        EXPECT_FALSE(run->Staging());
        EXPECT_TRUE(RunJob(*run));
        EXPECT_EQ(Read(Disc() + "/VIDEO_TS/VIDEO_TS.IFO"), "new");
        EXPECT_EQ(Read(Disc() + "/cover.jpg"), "mine");
    }
}

// The engine log beside a disc is the log of the job that made it: a second
// job over the first one's disc leaves its own log there, or none.
TEST_F(ConversionRun, TheEngineLogBesideADiscIsItsJobs)
{
    const QString clip = Clip();
    ASSERT_FALSE(clip.isEmpty());
    struct Row {
        const char* name;
        bool earlierDisc;
        bool engineLog;
        bool jobOk;
        // What Read returns for engine.log at the end, "<missing>" standing for no file.
        QByteArray logAfter;
    };
    const Row rows[] = {
        {"replaced, logging on", true, true, true, "second job\n"},
        {"replaced, logging off", true, false, true, "<missing>"},
        {"replacement failed: the earlier disc keeps its log", true, true, false, "first job\n"},
        {"written in place, logging off", false, false, true, "<missing>"},
        {"written in place, logging on", false, true, true, "second job\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(Disc()).removeRecursively();
        if (row.earlierDisc)
            Write(Disc() + "/VIDEO_TS/VIDEO_TS.IFO", "old");
        // Written in every row, with or without an earlier disc, so that the rows with logging off
        // show a stale log being removed and not merely none being made.
        Write(Disc() + "/engine.log", "first job\n");
        Load({clip});
        answers = ScriptedAnswers();
        answers.replace = true;
        jobResult = row.jobOk;
        auto run = MakeRun();
        TConversionOptions o = Options();
        o.engineLog = row.engineLog;
        ASSERT_TRUE(Prepare(*run, o));
        EXPECT_EQ(run->Staging(), row.earlierDisc);
        const QString out = driver.OutputFolder();
        // Appends to the engine log from inside the job, as the engine would. With logging off the
        // same call must leave no file behind.
        driver.JobBody = [this, out] {
            EngineLogAppend("second job\n");
            QFile f(out + "VIDEO_TS/VIDEO_TS.IFO");
            return f.open(QIODevice::WriteOnly) && f.write("new") == 3 && jobResult;
        };
        driver.Run();
        EXPECT_EQ(run->Finish(), row.jobOk);
        EXPECT_EQ(Read(Disc() + "/engine.log"), row.logAfter);
        EXPECT_FALSE(QFileInfo::exists(Disc() + "/VIDEO_TS/engine.log"));
        // The driver is shared by the rows and outlives each run, so its log is switched off
        // before the next row writes its own "first job" log.
        driver.SetEngineLog(false);
    }
}

// Puts one overlong menu text before the run and answers the question in four ways. Cropping alone
// changes the text, and failing alone stops the run and has the item shown.
TEST_F(ConversionRun, MenuTextAnswers)
{
    const QString clip = Clip();
    ASSERT_FALSE(clip.isEmpty());
    const QString longText = "A title far too long for its place on the page, far too long";
    struct Row {
        TMenuTextRedux answer;
        bool prepared;
        bool textKept;
        // Null means that no line starting with "Menu fit:" may appear at all.
        const char* logged;
    };
    const Row rows[] = {
        {MTR_ASK, true, true, nullptr},
        {MTR_CROP, true, false, "Menu fit: text truncated from"},
        {MTR_IGNORE, true, true, "Menu fit: Text \"A title far"},
        {MTR_FAIL, false, true, "Menu fit: Conversion cancelled because"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.answer));
        QDir(Disc()).removeRecursively();
        Load({clip}, QString(KF_TEST_DATA_DIR) + "/templates/plain_blue/plain_blue.ini");
        TMenu_customizer* text = nullptr;
        TMenu_Customizers& snaps = project.GetTitleset(0)->snaps();
        // Stops at the first text item. Its box is then set to 400 x 120 and filled with the long
        // text, which makes it the one item that overflows: the list expected below holds a single
        // question.
        for (int i = 0; i < snaps.Count() && !text; ++i)
            if (snaps.GetItem(i)->gfx_type() == GT_TEXT)
                text = snaps.GetItem(i);
        ASSERT_NE(text, nullptr);
        text->SetWidth(400);
        text->SetHeight(120);
        text->SetValue(longText);
        answers = ScriptedAnswers();
        answers.fit = row.answer;
        log.clear();
        auto run = MakeRun();
        EXPECT_EQ(Prepare(*run, Options()), row.prepared);
        EXPECT_EQ(answers.asked, QStringList{"fit " + longText});
        EXPECT_EQ(text->value() == longText, row.textKept) << text->value().toStdString();
        if (row.logged)
            EXPECT_TRUE(Logged(row.logged)) << log.join("\n").toStdString();
        else
            EXPECT_FALSE(Logged("Menu fit:"));
        // Compares addresses, so the item shown has to be the project's own and not a copy of it.
        EXPECT_EQ(answers.shown, row.answer == MTR_FAIL ? text : nullptr);
    }
}

// Reduce on texts that do not fit even at the smallest size (a file name
// has no space to wrap at): each keeps its start and ends with an ellipsis
// inside its box, one line naming its page and item, and its style keeps
// its size for the other texts that use it.
TEST_F(ConversionRun, ReductionBeyondTheSmallestSizeKeepsTheStartWithAnEllipsis)
{
    const QString clip = Clip();
    ASSERT_FALSE(clip.isEmpty());
    Load({clip}, QString(KF_TEST_DATA_DIR) + "/templates/plain_blue/plain_blue.ini");
    // 15 characters repeated 15 times give 225 without a space, so wrapping cannot help and even
    // the smallest size is too wide for the boxes below.
    const QString name = QString("Very_long_name_").repeated(15);
    Tinput_titleset& title = *project.GetTitleset(0);
    TMenu_customizer* snap = nullptr;
    for (int i = 0; i < title.snaps().Count() && !snap; ++i)
        if (title.snaps().GetItem(i)->gfx_type() == GT_TEXT)
            snap = title.snaps().GetItem(i);
    ASSERT_NE(snap, nullptr);
    snap->SetWidth(250);
    snap->SetHeight(120);
    snap->SetValue(name);
    // A button's label is the second case. It is kept in a chapter entry and not in a menu item,
    // and needs have_text and a box of its own.
    TChapter_customizer& entry = title.title_menu();
    entry.have_text = true;
    entry.text_width = 300;
    entry.text_height = 100;
    entry.SetText_label(name);

    answers.fit = MTR_REDUCE;
    TTypeSettingList& styles = project.MenuTemplate().TypeSettings;
    // Taken before the run, to show afterwards that cutting the text left the shared style's size
    // alone.
    const int sizeBefore = styles.FindStyle(snap->Style()).Font().Size();
    auto run = MakeRun();
    ASSERT_TRUE(Prepare(*run, Options()));
    struct Row {
        QString text, style, place;
        int width, height;
    };
    // Built after Prepare, so text holds what the run made of each name, while width and height
    // repeat the boxes set above.
    const Row rows[] = {
        {snap->value(), snap->Style(),
         QString("Menu fit: Text reduction failed for %1 on the %2 page of title 1: cut to ")
             .arg(MenuItemName(snap->Location()), MenuPageName(snap->menu_style())),
         250, 120},
        {entry.text_label(), entry.text_style,
         "Menu fit: Text reduction failed for \"Play title\" button on the title page of title 1: "
         "cut to ",
         300, 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.place.toStdString());
        EXPECT_TRUE(row.text.endsWith(QChar(0x2026))) << row.text.toStdString();
        EXPECT_GT(row.text.size(), 1);
        // Without its last character, the ellipsis, the text has to be an unaltered beginning of
        // the name. The check before it makes sure that something is left besides the ellipsis.
        EXPECT_TRUE(name.startsWith(row.text.chopped(1))) << row.text.toStdString();
        // A scratch copy of the style: the box size is set on it for the fit check, and the
        // project's style must not change through the test itself.
        TTypeSettingEntry style(nullptr);
        style.Assign(styles.FindStyle(row.style));
        if (row.style == snap->Style()) {
            EXPECT_EQ(style.Font().Size(), sizeBefore);
        }
        style.SetRenderResX(uint16_t(row.width));
        style.SetRenderResY(uint16_t(row.height));
        EXPECT_TRUE(TextFitsStyle(row.text, style)) << row.text.toStdString();
        // The logged line ends with the cut text in quotes, so log and menu have to agree to the
        // character.
        EXPECT_TRUE(Logged(row.place + "\"" + row.text + "\"")) << log.join("\n").toStdString();
    }
}

// Five hours on 2000 MiB leave the video well under 1 Mbit/s.
TEST_F(ConversionRun, PoorQualityAnswers)
{
    const QString clip = Clip();
    ASSERT_FALSE(clip.isEmpty());
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        QDir(Disc()).removeRecursively();
        Load({clip});
        // Five hours are 18000 seconds. 2000 MiB are 16777216000 bits, which is about 932000 bits
        // per second for the whole disc, before the audio takes its share.
        project.GetTitleset(0)->FileSet().GetItem(0)->duration_from_user = 5LL * 3600 * 1000000;
        answers = ScriptedAnswers();
        answers.quality = accept;
        log.clear();
        auto run = MakeRun();
        EXPECT_EQ(Prepare(*run, Options(2000)), accept);
        ASSERT_EQ(answers.asked.size(), 1);
        EXPECT_TRUE(answers.asked[0].startsWith("quality ")) << answers.asked[0].toStdString();
        // Skips the eight characters of "quality " and compares the number that the question
        // carried with the limit itself.
        EXPECT_LT(answers.asked[0].mid(8).toLongLong(), kPoorQualityRate);
        EXPECT_EQ(Logged("User cancelled conversion after quality warning."), !accept);
        EXPECT_EQ(Logged("QUALITY WARNING: User has accepted heavy compression."), accept);
        // The driver gets the titleset only after a Yes, so a declined run leaves it empty.
        EXPECT_EQ(driver.Titlesets().Count(), accept ? 1 : 0);
    }
}

// A title plays for 100 hours at most: a source of exactly that length is
// taken, one a microsecond longer refused.
TEST_F(ConversionRun, ASourceOfOneHundredHoursIsTheLongestTaken)
{
    const QString clip = Clip();
    ASSERT_FALSE(clip.isEmpty());
    Load({clip});
    // The project is loaded once; each pass sets the duration anew, first 360000000000
    // microseconds and then one more. The second is refused although the message, which shows
    // whole seconds, still reads 100:00:00.
    for (const int64_t over : {0, 1}) {
        SCOPED_TRACE(over);
        project.GetTitleset(0)->FileSet().GetItem(0)->duration_from_user =
            int64_t(100) * 3600 * 1000000 + over;
        answers = ScriptedAnswers();
        auto run = MakeRun();
        EXPECT_EQ(run->CheckProject(Options()), over == 0);
        if (over == 0) {
            EXPECT_TRUE(answers.asked.isEmpty()) << answers.asked.join("\n").toStdString();
        } else {
            ASSERT_TRUE(answers.refused.has_value());
            EXPECT_EQ(*answers.refused, TRunRefusal::TooLong);
            ASSERT_EQ(answers.asked.size(), 1);
            EXPECT_TRUE(answers.asked[0].endsWith("\" lasts 100:00:00: no disc can hold it."))
                << answers.asked[0].toStdString();
        }
    }
}

// Without an earlier disc the job writes in place: one that fails or is
// aborted (the driver's result either way), or a run stopped at its last
// question, leaves nothing of its disc, neither files, snapshots nor the
// folders it made; what was there before stays. A complete disc stays.
// A file where the disc's folder must go (VIDEO_TS, or the disc folder
// itself) is the user's: the refusal names it and it stays as it was, with
// nothing of the job beside it.
TEST_F(ConversionRun, AFileWhereTheDiscGoesIsNamedAndKept)
{
    const QString clip = Clip();
    ASSERT_FALSE(clip.isEmpty());
    Load({clip});
    for (const char* obstacle : {"disc/VIDEO_TS", "disc"}) {
        SCOPED_TRACE(obstacle);
        // Both calls are needed, because the pass before may have left a folder or a plain file
        // under this name.
        QDir(Disc()).removeRecursively();
        QFile::remove(Disc());
        const QString file = scratch.path() + "/" + obstacle;
        Write(file, "mine");
        // Lists hidden entries too, so a folder whose name starts with a dot would be noticed if
        // the run left one.
        const QStringList before =
            QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        answers = ScriptedAnswers();
        auto run = MakeRun();
        EXPECT_FALSE(Prepare(*run, Options()));
        ASSERT_TRUE(answers.refused.has_value());
        EXPECT_EQ(*answers.refused, TRunRefusal::FolderUnwritable);
        // The folder named is VIDEO_TS in both passes, while the file named is the one actually in
        // the way, which may be the disc folder's own path.
        EXPECT_EQ(
            answers.asked,
            QStringList{QStringLiteral("refuse: Cannot create the folder \"%1/VIDEO_TS\": the "
                                       "file \"%2\" is in its way.")
                            .arg(Disc(), file)});
        // Destroys the run first, so that the checks after it also cover whatever it does at its
        // end.
        run.reset();
        EXPECT_EQ(Read(file), "mine");
        EXPECT_EQ(
            QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            before);
        if (QFileInfo(Disc()).isDir()) {
            EXPECT_EQ(
                QDir(Disc()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList{"VIDEO_TS"});
        }
    }
    {
        // A link to nothing stands in the way as a file does; what it names
        // is not made.
        SCOPED_TRACE("dangling link as the disc folder");
        // The last pass above left a plain file here, and a link can be made only where the name
        // is free.
        QFile::remove(Disc());
        const QString target = scratch.path() + "/nowhere";
        ASSERT_TRUE(QFile::link(target, Disc()));
        answers = ScriptedAnswers();
        auto run = MakeRun();
        EXPECT_FALSE(Prepare(*run, Options()));
        ASSERT_TRUE(answers.refused.has_value());
        EXPECT_EQ(*answers.refused, TRunRefusal::FolderUnwritable);
        EXPECT_EQ(
            answers.asked,
            QStringList{QStringLiteral("refuse: Cannot create the folder \"%1/VIDEO_TS\": the "
                                       "file \"%1\" is in its way.")
                            .arg(Disc())});
        run.reset();
        EXPECT_TRUE(QFileInfo(Disc()).isSymLink());
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}

// A prepared run that is given up before its job starts (kf_convert asked
// to stop while it read the sources) leaves nothing of the new disc: an
// earlier disc stays as it was.
TEST_F(ConversionRun, ARunGivenUpBeforeItsJobLeavesNothing)
{
    const QString clip = Clip();
    ASSERT_FALSE(clip.isEmpty());
    Load({clip});
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "replacing an earlier disc" : "written in place");
        QDir(scratch.path() + "/made").removeRecursively();
        // Lies two levels below the scratch folder, and neither level exists when writing in
        // place. The run makes both, and both have to be gone at the end.
        const QString folder = scratch.path() + "/made/disc";
        if (earlier)
            Write(folder + "/VIDEO_TS/VIDEO_TS.IFO", "old");
        answers = ScriptedAnswers();
        answers.replace = true;
        auto run = MakeRun();
        TConversionOptions o = Options();
        o.discFolder = folder;
        ASSERT_TRUE(Prepare(*run, o));
        // Gives the prepared run up without driver.Run() having been called. The driver's
        // titlesets must be gone at once, not just when the run is destroyed.
        run->Abandon();
        EXPECT_EQ(driver.Titlesets().Count(), 0);
        run.reset();
        if (earlier) {
            EXPECT_EQ(Read(folder + "/VIDEO_TS/VIDEO_TS.IFO"), "old");
            EXPECT_EQ(
                QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList{"VIDEO_TS"});
        } else {
            EXPECT_FALSE(QFileInfo::exists(scratch.path() + "/made"));
        }
    }
}

TEST_F(ConversionRun, AnUnfinishedDiscWrittenInPlaceIsRemoved)
{
    const QString clip = Clip();
    ASSERT_FALSE(clip.isEmpty());
    struct Row {
        const char* name;
        const char* folder;  // under the scratch folder
        bool userFolder;     // holds a file of the user's and an empty AUDIO_TS before
        bool poorQuality;    // the quality question is answered No
        bool jobOk;
    };
    const Row rows[] = {
        {"failed, folders made by the job", "made/disc", false, false, false},
        {"failed, the user's folder", "disc", true, false, false},
        {"stopped at the quality question", "made/disc", false, true, false},
        {"completed", "made/disc", false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(scratch.path() + "/made").removeRecursively();
        QDir(Disc()).removeRecursively();
        const QString folder = scratch.path() + "/" + row.folder;
        // The user's folder holds a file and an empty AUDIO_TS beforehand. The empty one matters:
        // cleaning up must not take it for a folder the job made.
        if (row.userFolder) {
            Write(folder + "/cover.jpg", "mine");
            ASSERT_TRUE(QDir().mkpath(folder + "/AUDIO_TS"));
        }
        Load({clip});
        if (row.poorQuality)
            project.GetTitleset(0)->FileSet().GetItem(0)->duration_from_user = 5LL * 3600 * 1000000;
        answers = ScriptedAnswers();
        auto run = MakeRun();
        // 2000 MiB and five hours bring up the quality question, which the fresh script declines.
        // With 500 MiB and the one-second clip nothing is asked.
        TConversionOptions o = Options(row.poorQuality ? 2000 : 500);
        o.discFolder = folder;
        const bool prepared = Prepare(*run, o);
        EXPECT_EQ(prepared, !row.poorQuality);
        EXPECT_TRUE(answers.asked.isEmpty() || row.poorQuality)
            << answers.asked.join('\n').toStdString();
        if (prepared) {
            EXPECT_FALSE(run->Staging());
            const QString out = driver.OutputFolder();
            // Leaves parts of a title and a menu snapshot as an interrupted job would. QFile makes
            // no folders, so VIDEO_TS and MENU_SNAPS have to exist under the output folder by the
            // time the body runs.
            driver.JobBody = [this, out] {
                for (const char* name :
                     {"VIDEO_TS/VTS_01_1.VOB", "VIDEO_TS/VTS_01_0.VOB", "MENU_SNAPS/vsnap_1.yuv"}) {
                    QFile f(out + name);
                    if (!f.open(QIODevice::WriteOnly) || f.write("part") != 4)
                        return false;
                }
                return jobResult;
            };
            jobResult = row.jobOk;
            driver.Run();
            EXPECT_EQ(run->Finish(), row.jobOk);
        }
        run.reset();
        if (row.jobOk) {
            EXPECT_EQ(Read(folder + "/VIDEO_TS/VTS_01_1.VOB"), "part");
            // A complete disc stays, so the checks for a clean folder below do not apply to it.
            continue;
        }
        if (row.userFolder) {
            EXPECT_EQ(Read(folder + "/cover.jpg"), "mine");
            EXPECT_EQ(
                QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList({"AUDIO_TS", "cover.jpg"}));
        } else {
            EXPECT_FALSE(QFileInfo::exists(scratch.path() + "/made"));
        }
    }
}

}  // namespace
