// The project tree in the main window: drops, moves, actions, context menus,
// double clicks, focus and the input preview, offscreen.
#include <gtest/gtest.h>

#include <QMenu>

#include <QAction>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QUrl>

#include "app/F_ReelforgeMain.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/core/project_document.h"
#include "app/file_dialogs.h"
#include "app/frames/segments_delegate.h"
#include "app/frames/segments_model.h"
#include "app/tree/project_tree_panel.h"
#include "app_test_support.h"
#include "input/input_plugins.h"
#include "input/preview.h"
#include "platform/property_files.h"
#include "project_builder.h"
#include "quiet_window.h"
#include "support/fixtures.h"
#include "support/strict_prompt.h"
#include "test_home.h"

using namespace kf;
using test::PumpUntil;

namespace {

// The pattern goes in as the name of a lavfi source, so it must be one that takes size, rate and
// duration. One second at 25 frames a second with -g 25 gives a clip of 25 frames, no longer than
// one keyframe interval.
QString Clip(const char* name, const char* pattern)
{
    return test::FfmpegFixture(
        QString::fromLatin1(name),
        {"-f", "lavfi", "-i", QStringLiteral("%1=size=320x240:rate=25:duration=1").arg(pattern),
         "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p"});
}

// Each test gets its own home, scratch directory and window. The home is a member, so it stands
// before SetUp makes the window, and TearDown drops the window while home and directory still
// exist.
class TreeWindow : public ::testing::Test {
protected:
    test::TestHome home;
    QTemporaryDir dir;
    std::unique_ptr<TFrm_ReelforgeMain> w;

    void SetUp() override
    {
        // The projects here have no template picture: the mode machine is what is tested.
        w = test::MakeQuietWindow();
    }
    void TearDown() override
    {
        // The window goes first, then the events still queued are run, so nothing it left behind
        // spills into the next test.
        w.reset();
        QCoreApplication::processEvents();
    }
    TSegmentsModel& Model() const { return *w->SegmentsModel; }
    // Walks down from the invisible root, one row number per level, always in column 0. At({1, 4,
    // 0}) is root row 1, its child 4, then that child's first row; an empty path gives the invalid
    // index.
    QModelIndex At(std::initializer_list<int> path) const
    {
        QModelIndex i;
        for (int row : path)
            i = Model().index(row, 0, i);
        return i;
    }
    // Titles named by their files' base names, made in the model.
    void HandMadeTitles(const QStringList& names)
    {
        // The titles go straight into the project, behind the model's back, so the model does not
        // yet know of any new rows.
        for (const QString& n : names)
            test::AddSimpleTitle(*w->FProject, test::MakeSizedFile(dir.path(), n + ".mpg", 10), 60);
        // One more than the titles, because root row 0 holds the DVD options. Title i of the
        // project is therefore root row i + 1, an offset used throughout these tests.
        Model().SetRootCount(w->FProject->Count() + 1);
    }
    // Reads the names from the project and, on the way, checks that the model's root rows point at
    // the same titlesets. A move that changed one side but not the other fails here, whichever
    // test asked for the order.
    QStringList Order() const
    {
        QStringList names;
        for (int i = 0; i < w->FProject->Count(); ++i)
            names << QFileInfo(w->FProject->GetTitleset(i)->FileSet().GetItem(0)->file_name)
                         .completeBaseName();
        // The rows show the same order.
        for (int row = 1; row < Model().RootCount(); ++row)
            EXPECT_EQ(Model().NodeData(Model().RootIndex(row))->titleset,
                      w->FProject->GetTitleset(row - 1));
        return names;
    }
    // Goes through the rows from top to bottom, so the names come in tree order and not in the
    // order of selecting. Row 0, the DVD options, is left out even when it is selected.
    QStringList SelectedNames() const
    {
        QStringList names;
        for (int row = 1; row < Model().RootCount(); ++row)
            if (w->TVSegments->selectionModel()->isSelected(Model().RootIndex(row)))
                names << QFileInfo(
                             w->FProject->GetTitleset(row - 1)->FileSet().GetItem(0)->file_name)
                             .completeBaseName();
        return names;
    }
    // Sets selection and current row separately: the first index given becomes current, with
    // NoUpdate so that this does not disturb the selection. An empty list clears the selection and
    // leaves the current row where it was.
    void Select(std::initializer_list<QModelIndex> rows)
    {
        w->TVSegments->selectionModel()->clearSelection();
        for (const QModelIndex& r : rows)
            w->TVSegments->selectionModel()->select(r, QItemSelectionModel::Select);
        if (rows.size() > 0)
            w->TVSegments->selectionModel()->setCurrentIndex(*rows.begin(),
                                                             QItemSelectionModel::NoUpdate);
        // Called by hand so that the actions are up to date when Select returns; tests that
        // trigger an action rely on it.
        w->TreePanel->UpdateTreeActions();
    }
    // Packs the paths as file URLs, the form in which a desktop hands over dropped files. The
    // caller owns the data and has to keep it until the drop call returns.
    std::unique_ptr<QMimeData> Files(const QStringList& paths)
    {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        data->setUrls(urls);
        return data;
    }
};

}  // namespace

// The blocks build on one another: the project grows from 2 to 4 to 6 titles, and each block
// counts on the order left by the one before.
TEST_F(TreeWindow, DroppedFilesGoBeforeOrAfterTheTitleAndSubtitlesJoinIt)
{
    const QString a = Clip("tree_drop_a.mkv", "testsrc2"), b = Clip("tree_drop_b.mkv", "testsrc"),
                  c = Clip("tree_drop_c.mkv", "smptebars"),
                  d = Clip("tree_drop_d.mkv", "rgbtestsrc");
    // Compares whole paths, so a title is recognised by the clip it was made from.
    auto title = [&](int i) {
        return w->FProject->GetTitleset(i)->FileSet().GetItem(0)->file_name;
    };
    {
        SCOPED_TRACE("where there is no row: appended");
        // Row -1 with an invalid parent is how Qt reports a drop on the empty part of a view.
        ASSERT_TRUE(Model().dropMimeData(Files({a, d}).get(), Qt::CopyAction, -1, -1, {}));
        ASSERT_EQ(w->FProject->Count(), 2);
        EXPECT_EQ(title(0), a);
        EXPECT_EQ(title(1), d);
        // A title as added: its menu entry as the template has it, its first chapter from the
        // title.
        EXPECT_EQ(At({1, 0, 1}).data().toString(), "thumbnail: As defined in the template");
        EXPECT_EQ(At({1, 4, 0, 1}).data().toString(), "thumbnail: Will be taken from 00:00");
    }
    {
        SCOPED_TRACE("above row 2: before it, in reverse order");
        // Row 2 with an invalid parent means between root rows 1 and 2. The expected order is that
        // of putting each file in at the same index: b at 1 gives a, b, d, then c at 1 gives a, c,
        // b, d.
        ASSERT_TRUE(Model().dropMimeData(Files({b, c}).get(), Qt::CopyAction, 2, 0, {}));
        ASSERT_EQ(w->FProject->Count(), 4);
        EXPECT_EQ((QStringList{title(0), title(1), title(2), title(3)}), (QStringList{a, c, b, d}));
    }
    {
        SCOPED_TRACE("on row 2: after it, in order");
        // Here the parent is the row itself, which Qt uses for a drop on an item. Root row 2 is
        // title 1, c, so a and d take places 2 and 3: a, c, a, d, b, d.
        ASSERT_TRUE(Model().dropMimeData(Files({a, d}).get(), Qt::CopyAction, -1, -1,
                                         Model().RootIndex(2)));
        ASSERT_EQ(w->FProject->Count(), 6);
        EXPECT_EQ((QStringList{title(1), title(2), title(3)}), (QStringList{c, a, d}));
        // Six titles and the DVD options.
        EXPECT_EQ(Model().RootCount(), 7);
    }
    {
        SCOPED_TRACE("a subtitle joins the title it is dropped on");
        const QString srt = dir.filePath("words.srt");
        QFile f(srt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A single cue from 0.1 to 0.9 seconds, inside the one-second clip it is going to join.
        f.write("1\n00:00:00,100 --> 00:00:00,900\nHello\n\n");
        // Closed before the drop, so that the text is on disk when the file is read.
        f.close();
        w->TVSegments->expand(Model().RootIndex(1));
        ASSERT_TRUE(
            Model().dropMimeData(Files({srt}).get(), Qt::CopyAction, -1, -1, Model().RootIndex(1)));
        // Still six: the subtitle file makes no title of its own. It shows up twice under the
        // first title instead, as a stream in row 3 and as a second file in row 6.
        EXPECT_EQ(w->FProject->Count(), 6);
        EXPECT_EQ(w->FProject->GetTitleset(0)->output().subtitle().Count(), 1);
        EXPECT_EQ(At({1, 3}).data().toString(), "Subtitle (1 stream)");
        EXPECT_EQ(Model().rowCount(At({1, 3})), 1);
        EXPECT_EQ(At({1, 6}).data().toString(), "File set (2 files)");
    }
    {
        SCOPED_TRACE("refused: the DVD options, a conversion");
        EXPECT_FALSE(Model().canDropMimeData(Files({b}).get(), Qt::CopyAction, -1, -1,
                                             Model().RootIndex(0)));
        // Row 2 under a title is its audio list; a video file is not taken there, though it is
        // taken on the title's own row.
        EXPECT_FALSE(Model().canDropMimeData(Files({b}).get(), Qt::CopyAction, -1, -1, At({1, 2})));
        w->SetOperation(TFrm_ReelforgeMain::OP_CONVERTING);
        // The same drop with no row beneath it was accepted at the start of this test, so it is
        // the running conversion that turns it down. The titles cannot be dragged in that state
        // either.
        EXPECT_FALSE(Model().dropMimeData(Files({b}).get(), Qt::CopyAction, -1, -1, {}));
        EXPECT_FALSE(Model().flags(Model().RootIndex(1)) & Qt::ItemIsDragEnabled);
        w->SetOperation(TFrm_ReelforgeMain::OP_IDLE);
        EXPECT_EQ(w->FProject->Count(), 6);
    }
}

// Several dragged titles end up next to each other in their old relative order, wherever they came
// from, and are selected afterwards.
TEST_F(TreeWindow, DraggedTitlesetsLandAsOneBlock)
{
    // Rows are root rows and so start at 1 for the first title; 0 would be the DVD options.
    struct Case {
        const char* name;
        std::vector<int> rows;  // root rows dragged
        int dropRow;            // -1: no row there
        bool onRow;             // dropped on it, else above it
        QStringList order;
    };
    // On a row means after it, above a row means before it. In "apart, between them" A and C are
    // dragged onto B: taking them out leaves B, D, and the block goes in behind B, giving B, A, C,
    // D.
    const Case cases[] = {
        {"down, on a row", {1}, 3, true, {"B", "C", "A", "D"}},
        {"up, above a row", {3}, 2, false, {"A", "C", "B", "D"}},
        {"two up", {3, 4}, 1, false, {"C", "D", "A", "B"}},
        {"two down", {1, 2}, 4, true, {"C", "D", "A", "B"}},
        {"apart, between them", {1, 3}, 2, true, {"B", "A", "C", "D"}},
        {"to the front", {3}, 1, false, {"C", "A", "B", "D"}},
        {"to the end (no row)", {2}, -1, true, {"A", "C", "D", "B"}},
        {"onto itself", {2}, 2, true, {"A", "B", "C", "D"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty project; otherwise the four titles would be added to
        // those of the case before.
        w->ActNewProjectExecute();
        HandMadeTitles({"A", "B", "C", "D"});
        QModelIndexList dragged;
        QStringList names;
        for (int r : c.rows) {
            dragged << Model().RootIndex(r);
            // The names are noted before the move, while the row numbers still mean the old order.
            names << Order()[r - 1];
        }
        // mimeData returns a new object that belongs to the caller, so the pointer is taken over
        // here.
        std::unique_ptr<QMimeData> data(Model().mimeData(dragged));
        ASSERT_TRUE(data);
        // The two ways of dropping differ in which argument carries the row: on a row it is the
        // parent, above a row it is the row number with an invalid parent. With dropRow -1 neither
        // is set, which is the drop on empty space.
        const QModelIndex parent =
            c.dropRow >= 0 && c.onRow ? Model().RootIndex(c.dropRow) : QModelIndex();
        // Nothing lands on the DVD options.
        EXPECT_FALSE(
            Model().canDropMimeData(data.get(), Qt::MoveAction, -1, 0, Model().RootIndex(0)));
        const int row = c.dropRow >= 0 && !c.onRow ? c.dropRow : -1;
        Model().dropMimeData(data.get(), Qt::MoveAction, row, 0, parent);
        EXPECT_EQ(Order(), c.order);
        // Selected names come in tree order and the dragged ones in the order of the case, so the
        // two match just because each case lists its rows in ascending order. A drop onto itself
        // is checked for its order alone.
        if (std::string(c.name) != "onto itself") {
            EXPECT_EQ(SelectedNames(), names);
        }
    }
}

// First the enabled state for different selections, then the operations themselves. From "up and
// down" onwards each block works on the order and selection that the previous one left.
TEST_F(TreeWindow, ActionsFollowTheSelection)
{
    HandMadeTitles({"A", "B", "C"});
    struct Case {
        const char* name;
        std::vector<QModelIndex> rows;
        bool remove, up, down;
    };
    // With three titles, rows 1 and 3 are the two ends, where one direction is closed. Adding the
    // DVD options to a middle title closes Remove and Up, while Down stays open.
    const Case cases[] = {
        {"first title", {Model().RootIndex(1)}, true, false, true},
        {"last title", {Model().RootIndex(3)}, true, true, false},
        {"middle title", {Model().RootIndex(2)}, true, true, true},
        {"DVD options", {Model().RootIndex(0)}, false, false, false},
        {"DVD options and a title",
         {Model().RootIndex(0), Model().RootIndex(2)},
         false,
         false,
         true},
        {"a row under a title", {At({2, 1})}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w->TVSegments->selectionModel()->clearSelection();
        // The current row is left alone here, so the results must come from the selection.
        for (const QModelIndex& r : c.rows)
            w->TVSegments->selectionModel()->select(r, QItemSelectionModel::Select);
        w->TreePanel->UpdateTreeActions();
        EXPECT_EQ(w->findChild<QAction*>(QStringLiteral("ActRemoveSegment"))->isEnabled(),
                  c.remove);
        EXPECT_EQ(w->findChild<QAction*>(QStringLiteral("ActUp"))->isEnabled(), c.up);
        EXPECT_EQ(w->findChild<QAction*>(QStringLiteral("ActDown"))->isEnabled(), c.down);
    }
    {
        SCOPED_TRACE("Delete with the DVD options selected removes nothing");
        Select({Model().RootIndex(0), Model().RootIndex(2)});
        // Called directly, past the disabled action, so the method itself has to turn the request
        // down.
        w->TreePanel->RemoveSegmentExecute();
        EXPECT_EQ(Order(), (QStringList{"A", "B", "C"}));
    }
    {
        SCOPED_TRACE("up and down");
        // A is already at the top and cannot go further; C, at row 3, changes places with B.
        Select({Model().RootIndex(1), Model().RootIndex(3)});
        w->TreePanel->MoveSelectedTitlesets(-1);  // A stays, unselected; C goes up
        EXPECT_EQ(Order(), (QStringList{"A", "C", "B"}));
        EXPECT_EQ(SelectedNames(), (QStringList{"C"}));
        // The order is now A, C, B, so these rows are C and B. C passes B, and both are selected
        // at their new rows 2 and 3.
        Select({Model().RootIndex(2), Model().RootIndex(3)});
        w->TreePanel->MoveSelectedTitlesets(1);  // B stays (last), C goes down
        EXPECT_EQ(Order(), (QStringList{"A", "B", "C"}));
        EXPECT_EQ(SelectedNames(), (QStringList{"B", "C"}));
    }
    {
        SCOPED_TRACE("expand and collapse");
        // Nothing is selected anew: the call works on what the move above left selected, and row 3
        // is among it. The first call opens the row and the second closes it again.
        w->TreePanel->ToggleExpandExecute();
        EXPECT_TRUE(w->TVSegments->isExpanded(Model().RootIndex(3)));
        w->TreePanel->ToggleExpandExecute();
        EXPECT_FALSE(w->TVSegments->isExpanded(Model().RootIndex(3)));
    }
    {
        SCOPED_TRACE("removing every title empties the tree");
        // A and B go together, which leaves C as the first title at root row 1.
        Select({Model().RootIndex(1), Model().RootIndex(2)});
        w->TreePanel->RemoveSegmentExecute();
        EXPECT_EQ(Order(), (QStringList{"C"}));
        Select({Model().RootIndex(1)});
        w->TreePanel->RemoveSegmentExecute();
        // Zero and not one: the row of the DVD options goes away along with the last title.
        EXPECT_EQ(Model().RootCount(), 0);
        EXPECT_EQ(w->FProject->Count(), 0);
        w->TreePanel->UpdateTreeActions();
        EXPECT_FALSE(w->findChild<QAction*>(QStringLiteral("ActToggleExpand"))->isEnabled());
    }
}

// The keyboard's row goes with the title moved (Ctrl+Down, Ctrl+Up, a drop),
// so the arrow keys and Delete act on the title shown selected.
TEST_F(TreeWindow, TheCurrentRowMovesWithTheTitle)
{
    HandMadeTitles({"A", "B", "C"});
    QTreeView* tree = w->TVSegments;
    // Gives an empty string when there is no current row, when it lies under a title, or when it
    // is the DVD options. A current row lost in a move therefore fails the comparison instead of
    // reading a wrong title.
    const auto currentTitle = [&] {
        const QModelIndex current = tree->currentIndex();
        if (!current.isValid() || current.parent().isValid() || current.row() < 1)
            return QString();
        return QFileInfo(w->FProject->GetTitleset(current.row() - 1)->FileSet().GetItem(0)->file_name)
            .completeBaseName();
    };
    Select({Model().RootIndex(1)});
    // Goes through the action and not the panel's method. A disabled action ignores trigger, so
    // this also needs the enabled state that Select has just brought up to date.
    w->findChild<QAction*>(QStringLiteral("ActDown"))->trigger();
    EXPECT_EQ(Order(), (QStringList{"B", "A", "C"}));
    EXPECT_EQ(SelectedNames(), (QStringList{"A"}));
    EXPECT_EQ(currentTitle(), "A");
    // Works without another Select: after the first move A is the middle title, and Down must
    // still be enabled for it.
    w->findChild<QAction*>(QStringLiteral("ActDown"))->trigger();
    EXPECT_EQ(Order(), (QStringList{"B", "C", "A"}));
    EXPECT_EQ(currentTitle(), "A");
    w->findChild<QAction*>(QStringLiteral("ActUp"))->trigger();
    EXPECT_EQ(currentTitle(), "A");
    // A row under a title keeps its place under the title.
    Select({Model().RootIndex(2)});
    // The current row is now a child of A, at root row 2, while A itself stays the selected one.
    tree->selectionModel()->setCurrentIndex(At({2, 1}), QItemSelectionModel::NoUpdate);
    w->TreePanel->MoveSelectedTitlesets(-1);
    EXPECT_EQ(Order(), (QStringList{"A", "B", "C"}));
    // A went from root row 2 to 1, and the current row went with it, still as child 1 of A.
    EXPECT_EQ(tree->currentIndex(), At({1, 1}));
    // A dragged title takes the row along too.
    Select({Model().RootIndex(1)});
    // The drop handler is a callback that has to be set; calling an empty one would end the test
    // with an exception.
    ASSERT_TRUE(Model().OnDropRows);
    // A is dropped at the row of C, the last title, and has to land behind it.
    Model().OnDropRows({1}, Model().RootIndex(3), false);
    EXPECT_EQ(Order(), (QStringList{"B", "C", "A"}));
    EXPECT_EQ(currentTitle(), "A");
}

// The batch greys the tree's actions; once it ends they follow the title
// still shown selected, with no click needed.
TEST_F(TreeWindow, ActionsFollowTheSelectionAgainOnceFilesAreAdded)
{
    HandMadeTitles({"A", "B"});
    Select({Model().RootIndex(1)});
    // A real clip this time, since the drop goes through the adding of files and not through the
    // hand-made titles.
    const QString clip = Clip("tree_drop_a.mkv", "testsrc2");
    for (const char* how : {"appended", "dropped after the title"}) {
        SCOPED_TRACE(how);
        // In both ways the new title lands below A, so A keeps root row 1 and the expected states
        // are the same in both rounds.
        const bool after = std::string(how) != "appended";
        ASSERT_TRUE(Model().dropMimeData(Files({clip}).get(), Qt::CopyAction, -1, -1,
                                         after ? Model().RootIndex(1) : QModelIndex()));
        // The batch is over when dropMimeData returns, so the checks below need no waiting for
        // events.
        ASSERT_FALSE(w->AddingFiles());
        // A has to be selected still, or the action states below would say nothing about following
        // the selection.
        ASSERT_EQ(SelectedNames(), (QStringList{"A"}));
        // A is the first title with others after it: it can be removed and moved down, but not up.
        EXPECT_TRUE(w->findChild<QAction*>(QStringLiteral("ActRemoveSegment"))->isEnabled());
        EXPECT_FALSE(w->findChild<QAction*>(QStringLiteral("ActUp"))->isEnabled());
        EXPECT_TRUE(w->findChild<QAction*>(QStringLiteral("ActDown"))->isEnabled());
    }
}

TEST_F(TreeWindow, StreamRemovalMenusAndDoubleClicks)
{
    test::BuildTreeProject(*w->FProject, dir.path());
    // The project was filled directly, so the model is told its root rows by hand: the DVD options
    // and two titles.
    Model().SetRootCount(3);
    {
        SCOPED_TRACE("remove an audio stream");
        // Setting PopupNode stands in for a right click; the stream action takes its row, its text
        // and its enabled state from there.
        w->TreePanel->Targets.PopupNode = At({1, 2, 0});
        w->TreePanel->UpdateTreeActions();
        EXPECT_TRUE(w->findChild<QAction*>(QStringLiteral("ActRemoveStream"))->isEnabled());
        EXPECT_EQ(w->findChild<QAction*>(QStringLiteral("ActRemoveStream"))->text(),
                  "Remove audio stream");
        EXPECT_EQ(w->findChild<QAction*>(QStringLiteral("ActRemoveStream"))->toolTip(),
                  "Remove this audio stream (all the matching input will be disabled)");
        w->TreePanel->RemoveStreamExecute();
        // The row is gone with its stream, so the target must not go on pointing to it. A second
        // call would otherwise hit whatever moved into its place.
        EXPECT_FALSE(w->TreePanel->Targets.PopupNode.isValid());
        EXPECT_EQ(At({1, 2}).data().toString(), "Audio (1 stream)");
        w->TreePanel->Targets.PopupNode = At({1, 3, 0});
        w->TreePanel->UpdateTreeActions();
        EXPECT_EQ(w->findChild<QAction*>(QStringLiteral("ActRemoveStream"))->text(),
                  "Remove subtitle stream");
        // The list row above the streams is no stream itself, so there is nothing to remove.
        w->TreePanel->Targets.PopupNode = At({1, 3});
        w->TreePanel->UpdateTreeActions();
        EXPECT_FALSE(w->findChild<QAction*>(QStringLiteral("ActRemoveStream"))->isEnabled());
    }
    struct MenuCase {
        const char* name;
        QModelIndex row;
        QMenu* menu;
    };
    // A null menu means that a right click on the row shows none. Under a file, the kind of stream
    // decides: the audio input stream has a menu and the video stream next to it has not.
    const MenuCase menus[] = {
        {"titleset", At({1}), w->findChild<QMenu*>(QStringLiteral("Popm_segments"))},
        {"DVD options", At({0}), nullptr},
        {"DVD options child", At({0, 5}), nullptr},
        {"audio list", At({1, 2}), w->findChild<QMenu*>(QStringLiteral("Popm_Stream_actions"))},
        {"subtitle stream", At({1, 3, 0}),
         w->findChild<QMenu*>(QStringLiteral("Popm_Stream_actions"))},
        {"chapters", At({1, 4}), w->findChild<QMenu*>(QStringLiteral("popm_chapter_actions"))},
        {"a chapter", At({1, 4, 1}), w->findChild<QMenu*>(QStringLiteral("popm_chapter_actions"))},
        {"picture", At({1, 5}), w->findChild<QMenu*>(QStringLiteral("popm_video_settings"))},
        {"audio input stream", At({1, 6, 1, 7}),
         w->findChild<QMenu*>(QStringLiteral("popm_input_audio_actions"))},
        {"video input stream", At({1, 6, 1, 6}), nullptr},
        {"file row", At({1, 6, 0}), nullptr},
        {"nothing", QModelIndex(), nullptr},
    };
    for (const MenuCase& c : menus) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(w->TreePanel->RowMenu(c.row), c.menu);
        // RowMenu also notes the row as the target for the actions, and does so when there is no
        // menu or no row. An older target is thereby replaced and cannot be acted on by mistake.
        EXPECT_EQ(QModelIndex(w->TreePanel->Targets.PopupNode), c.row);
    }
    // While converting, the same title row offers the priority menu in place of its usual one. The
    // state is set back afterwards because the double clicks below are checked when idle.
    w->SetOperation(TFrm_ReelforgeMain::OP_CONVERTING);
    EXPECT_EQ(w->TreePanel->RowMenu(At({1})),
              w->findChild<QMenu*>(QStringLiteral("popm_convpriority")));
    w->SetOperation(TFrm_ReelforgeMain::OP_IDLE);

    using A = ProjectTreePanel::TDblClickAction;
    struct ClickCase {
        const char* name;
        QModelIndex row;
        A action;
    };
    // Rows that look alike differ: of the disc's menu texts the group is edited and its member is
    // not, while under a title the member is edited.
    const ClickCase clicks[] = {
        {"template", At({0, 0}), A::DBL_EDIT},
        {"auto play", At({0, 1}), A::DBL_OPTION_OFF},
        {"disc menu texts group", At({0, 5, 1}), A::DBL_EDIT},
        {"disc menu texts member", At({0, 5, 1, 0}), A::DBL_NONE},
        {"disc name", At({0, 6}), A::DBL_EDIT},
        {"text styles", At({0, 7}), A::DBL_STYLE_EDITOR},
        {"title-menu text", At({1, 0, 0}), A::DBL_EDIT},
        {"audio stream", At({1, 2, 0}), A::DBL_EDIT},
        {"subtitle stream", At({1, 3, 0}), A::DBL_NONE},
        {"chapter", At({1, 4, 1}), A::DBL_EDIT},
        {"chapter text", At({1, 4, 1, 0}), A::DBL_EDIT},
        {"menu texts member", At({1, 1, 0}), A::DBL_EDIT},
        {"picture row", At({1, 5, 2}), A::DBL_EDIT},
        {"resize segment", At({1, 5, 3, 0}), A::DBL_NONE},
        {"file", At({1, 6, 0}), A::DBL_NONE},
        {"titleset child", At({1, 2}), A::DBL_NONE},
    };
    for (const ClickCase& c : clicks) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(w->TreePanel->DblClickAction(c.row), c.action);
    }
    // The template row, which gave DBL_EDIT above, gives nothing as long as the preview is
    // disabled.
    w->FPreviewDisabled = true;
    EXPECT_EQ(w->TreePanel->DblClickAction(At({0, 0})), A::DBL_NONE);
    w->FPreviewDisabled = false;
    // Has to be on at first, or the check after the clicks would hold without the clicks doing
    // anything. Two clicks are made because a plain toggle would have turned it on again.
    ASSERT_TRUE(w->FProject->auto_play);
    w->TreePanel->DblClick(At({0, 1}));
    w->TreePanel->DblClick(At({0, 1}));
    EXPECT_FALSE(w->FProject->auto_play);  // a double click always leaves it off

    // An open editor holds Delete.
    w->TreePanel->EditorOpened();
    // Without its shortcut the action no longer catches the key, so Delete can work on the text
    // being typed. Edited gives the shortcut back.
    EXPECT_TRUE(w->TreePanel->DeleteKey()->shortcut().isEmpty());
    w->TreePanel->Edited(At({0, 6}));
    EXPECT_EQ(w->TreePanel->DeleteKey()->shortcut(), QKeySequence(Qt::Key_Delete));

    // A text that does not fit: its row is shown.
    w->TreePanel->ShowCustomizerNode(w->FProject->GetTitleset(0)->Chapters().GetItem(1));
    // Chapter 1 of the first title is At({1, 4, 1}), and its text is the first row below. The
    // chapter has to be expanded too, or the current row would be out of sight.
    EXPECT_EQ(w->TVSegments->currentIndex(), At({1, 4, 1, 0}));
    EXPECT_TRUE(w->TVSegments->isExpanded(At({1, 4, 1})));
}

// A title being previewed is in use by the preview, so whatever takes it out of the project must
// first detach the preview and stop its thread. Remove, new and load are each tried with a preview
// running.
TEST_F(TreeWindow, FocusPreviewsTheTitleAndEmptyingStopsIt)
{
    const QString clip = Clip("tree_preview_1s.mkv", "testsrc2");
    // Atomic, so that the count holds whichever thread delivers the pictures.
    std::atomic<int> pictures{0};
    w->FPreviewStack->OnPicture = [&](const QImage&) { ++pictures; };
    // Adds the clip, focuses the first title and waits until a picture has really arrived. Without
    // that wait the checks afterwards could pass on a preview that never ran.
    auto startPreview = [&] {
        w->FPendingFiles << clip;
        w->AddFiles();
        ASSERT_GE(Model().RootCount(), 2);
        // Set back before the focus changes, so that pictures of an earlier block do not satisfy
        // the wait below.
        pictures = 0;
        Select({Model().RootIndex(1)});
        w->TreePanel->FocusChanged();
        EXPECT_EQ(w->FPreviewMode, PM_INPUT);
        EXPECT_EQ(w->FPreviewStack->titleset, w->FProject->GetTitleset(0));
        ASSERT_TRUE(PumpUntil([&] { return pictures > 0; }));
    };
    {
        SCOPED_TRACE("remove");
        startPreview();
        Select({Model().RootIndex(1)});
        w->TreePanel->RemoveSegmentExecute();
        EXPECT_EQ(w->FProject->Count(), 0);
        // The titleset was removed along with its row, so the preview must not keep a pointer to
        // it.
        EXPECT_EQ(w->FPreviewStack->titleset, nullptr);
        EXPECT_FALSE(w->FPreviewStack->ThreadRunning());
    }
    {
        SCOPED_TRACE("new");
        startPreview();
        test::StrictPrompt prompt;
        // Emptying the project brings up a question, and the answer here is No. The project is
        // emptied all the same.
        prompt.Expect({}, {}, IDNO);
        w->ActNewProjectExecute();
        EXPECT_EQ(w->FProject->Count(), 0);
        EXPECT_FALSE(w->FPreviewStack->ThreadRunning());
    }
    {
        SCOPED_TRACE("load");
        // The file to load is written from a separate project, so the one in the window stays as
        // it is until LoadProject replaces it.
        Tinput_titlesets other;
        test::AddSimpleTitle(other, test::MakeSizedFile(dir.path(), "other.mpg", 10), 30);
        XmlPropertyFile file(QStringLiteral("Kinofold"));
        WriteProjectDocument(file, other, QStringLiteral("3.0.0.0"));
        file.SaveToFile(dir.filePath("other.Kfproj"));
        startPreview();
        EXPECT_TRUE(w->LoadProject(dir.filePath("other.Kfproj")));
        EXPECT_EQ(w->FPreviewStack->titleset, nullptr);
        EXPECT_FALSE(w->FPreviewStack->ThreadRunning());
    }
    {
        SCOPED_TRACE("focus elsewhere");
        // The project loaded above is still there, with the DVD options at row 0 and its title at
        // row 1.
        Select({Model().RootIndex(0)});
        w->TreePanel->FocusChanged();
        EXPECT_EQ(w->FPreviewMode, PM_TEMPLATE);
        // With the DVD options and a title selected together, no single title is meant: the logo
        // is shown and the title target is cleared.
        Select({Model().RootIndex(0), Model().RootIndex(1)});
        w->TreePanel->FocusChanged();
        EXPECT_EQ(w->FPreviewMode, PM_LOGO);
        EXPECT_FALSE(w->TreePanel->Targets.SelectedTitleNode.isValid());
    }
}

TEST(TreePanel, LayoutKeepsTheTreeAtLeast140)
{
    // The present geometry supplies sizes and gaps for the new layout. Here the button bar begins
    // 6 to the right of the tree, and both results keep that gap.
    TSegmentsPanelLayout now;
    now.Tree = QRect(4, 4, 300, 300);
    now.ButtonBar = QRect(310, 4, 30, 200);
    now.Progress = QRect(4, 320, 100, 16);
    now.Convert = QRect(200, 316, 90, 30);
    now.Quality = QRect(100, 316, 20, 20);
    struct Case {
        QSize panel;
        QRect tree, bar, convert, progress, quality;
    };
    // At 500 wide the bar goes to 460 and the tree gets 450, again ending 6 before the bar. At 100
    // by 100 the tree is held at 140 by 140 and the others are placed from it: the bar at 150,
    // past the panel's edge, and Convert ending at 144 like the tree.
    const Case cases[] = {
        {{500, 400},
         {4, 4, 450, 337},
         {460, 4, 30, 200},
         {364, 355, 90, 30},
         {4, 359, 352, 16},
         {100, 360, 20, 20}},
        {{100, 100},
         {4, 4, 140, 140},
         {150, 4, 30, 200},
         {54, 158, 90, 30},
         {4, 162, 42, 16},
         {100, 163, 20, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel.width());
        const TSegmentsPanelLayout l = LayoutSegmentsPanel(c.panel, now);
        EXPECT_EQ(l.Tree, c.tree);
        EXPECT_EQ(l.ButtonBar, c.bar);
        EXPECT_EQ(l.Convert, c.convert);
        // Progress takes the width left of Convert, stopping 8 short of it: 4 + 352 + 8 = 364, and
        // in the small panel 4 + 42 + 8 = 54.
        EXPECT_EQ(l.Progress, c.progress);
        // Quality moves down with the row of Convert but keeps its x of 100 and its size.
        EXPECT_EQ(l.Quality, c.quality);
    }
}
