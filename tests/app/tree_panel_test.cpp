// The project tree panel in the window: every editor ended every way a
// person ends it, what an open editor covers, the click on a selected
// stream, and each row kind's context menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include "app/F_ReelforgeMain.h"
#include "app/U_VTEditors.h"
#include "app/frames/fr_inaudiostream_prop.h"
#include "app/frames/fr_outstream_prop.h"
#include "app/frames/fr_snaptext_edit.h"
#include "app/frames/fr_text_edit.h"
#include "app/frames/segments_model.h"
#include "app/time_spin_box.h"
#include "app/tree/project_tree_panel.h"
#include "app_test_support.h"
#include "model/chapters.h"
#include "model/titlesets.h"
#include "project_builder.h"
#include "quiet_window.h"
#include "test_home.h"

using namespace kf;

namespace {

// Drives the tree of a shown main window with mouse and key events and checks how its row editors
// and context menus behave. The fixture builds a project on disk, tells the model how many root
// rows it has and unfolds the tree; its helpers turn row paths into indexes and find the editor
// standing in the viewport. EditorCases is a shared table of rows, changes and read-backs that
// three tests loop over, so a new entry there is covered by all three. One window serves a whole
// test body, so a loop has to end its edit before the next turn begins.
class TreePanelWindow : public ::testing::Test {
public:
    test::TestHome home;
    QTemporaryDir dir;
    // Declared last because members are destroyed in reverse order: the window goes before dir
    // removes the folder the project was built in.
    std::unique_ptr<TFrm_ReelforgeMain> w;

    void SetUp() override
    {
        w = test::MakeQuietWindow();
        test::BuildTreeProject(*w->FProject, dir.path());
        // One root row more than there are titlesets: row 0 holds the DVD options, so titleset n
        // is root row n + 1.
        Model().SetRootCount(w->FProject->Count() + 1);
        w->resize(1200, 800);
        w->show();
        w->activateWindow();
        // Key relies on QApplication::focusWidget, which is null while no widget of the
        // application has the focus. A failure here is fatal in SetUp, so googletest skips the
        // test body.
        ASSERT_TRUE(test::PumpUntil([&] { return w->isActiveWindow(); }, 2000));
        // Clicks and visualRect need rows that are laid out; QTreeView gives no usable rectangle
        // for a row under a folded parent.
        Tree().expandAll();
    }
    void TearDown() override
    {
        w.reset();
        // Events still queued are delivered while home and dir exist, not during the next test.
        QCoreApplication::processEvents();
    }
    TSegmentsModel& Model() const { return *w->SegmentsModel; }
    TVTEditTree& Tree() const { return *w->TVSegments; }
    // Walks down from the root, one row number per level, in column 0: {1, 4, 1} is child 1 of
    // child 4 of root row 1. The path has to exist at each level, since an invalid index midway
    // makes the next step count from the root again.
    QModelIndex At(std::initializer_list<int> path) const
    {
        QModelIndex i;
        for (int row : path)
            i = Model().index(row, 0, i);
        return i;
    }
    Tinput_titleset& Title() const { return *w->FProject->GetTitleset(0); }
    // The editor widgets standing in the tree's view now.
    QList<QWidget*> ShownEditors() const
    {
        QList<QWidget*> shown;
        // Direct children only, so an editor counts once and its inner controls do not. Hidden
        // widgets are passed over, because an editor frame may stay alive after its edit has
        // ended.
        for (QWidget* c : Tree().viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (c->isVisible())
                shown << c;
        return shown;
    }
    // The one editor widget standing in the view.
    QWidget* Editor() const
    {
        const QList<QWidget*> shown = ShownEditors();
        // Null for no editor and also for more than one, so a test that requires Editor() fails as
        // well when an old editor is left beside the new one.
        return shown.size() == 1 ? shown.front() : nullptr;
    }
    void Click(const QModelIndex& row) const
    {
        // A row outside the viewport cannot be hit, so it is scrolled in first; the rectangle is
        // read only after that, as scrolling moves it.
        Tree().scrollTo(row);
        QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {},
                          Tree().visualRect(row).center() + QPoint(20, 0));
    }
    void Key(Qt::Key key) const
    {
        // The key goes to the focused control, as a real key press would, so the editor gets Enter
        // and Escape first. The tree is the receiver only when nothing has the focus.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &Tree(), key);
    }
};

// One editor of the table: its row, a change made in it, and what the
// project holds for that change.
struct EditorCase {
    const char* name;
    std::vector<int> row;
    // Null for editors that are only opened and closed; the loop tests it before calling.
    std::function<void(TFrm_ReelforgeMain&)> change;
    // Gives text even for numbers, so one comparison serves names, delays and times. Null goes
    // with a null change.
    std::function<QString(TFrm_ReelforgeMain&, const QModelIndex&)> value;
};

TSegmentNodeData& DataOf(TFrm_ReelforgeMain& w, const QModelIndex& row)
{
    // The node data is dereferenced unchecked, so the row must be a valid one of this model.
    return *w.SegmentsModel->NodeData(row);
}

QDoubleSpinBox* SpinOf(TFrm_ReelforgeMain& w)
{
    // Goes through the link of the edit in progress, so the result is null when there is no link
    // or it is of another type. The table's two users dereference it at once and therefore need
    // their editor open.
    auto* link = dynamic_cast<TChapterEntryEditLink*>(w.TVSegments->EditLink());
    return link ? link->Spin() : nullptr;
}

const std::vector<EditorCase>& EditorCases()
{
    // Built once and handed out by reference. The functions capture nothing and take the window as
    // an argument, because each test has a window of its own.
    static const std::vector<EditorCase> cases = {
        {"disc name",
         {0, 6},
         [](TFrm_ReelforgeMain& w) {
             // Appends to the present text instead of setting a fixed one, so the result differs
             // from the old value on repeated turns too.
             QLineEdit* edit = w.TreePanel->Frames().frame_text_edit->Ed_Text;
             edit->setText(edit->text() + " renamed");
         },
         [](TFrm_ReelforgeMain& w, const QModelIndex&) { return w.FProject->Project_Name; }},
        {"chapter text",
         {1, 4, 1, 0},
         [](TFrm_ReelforgeMain& w) {
             // The path {1, 4, 1, 0} lies under chapter row 1 of titleset 0, which is what
             // GetItem(1) reads back; path and index have to change together.
             auto* edit = w.TreePanel->Frames().frame_snaptext_edit->ed_snap_text;
             edit->setText(edit->text() + " arrival");
         },
         [](TFrm_ReelforgeMain& w, const QModelIndex&) {
             return w.FProject->GetTitleset(0)->Chapters().GetItem(1)->text_label();
         }},
        {"output stream",
         {1, 2, 0},
         [](TFrm_ReelforgeMain& w) {
             QLineEdit* edit = w.TreePanel->Frames().frm_outstream_properties->Ed_Thumbnail_text;
             edit->setText(edit->text() + " director");
         },
         [](TFrm_ReelforgeMain& w, const QModelIndex& row) {
             return DataOf(w, row).output_stream->thumb_label;
         }},
        {"source audio stream",
         {1, 6, 0, 7},
         [](TFrm_ReelforgeMain& w) {
             Tframe_inaudiostream_prop* f = w.TreePanel->Frames().frame_inaudiostream_prop;
             // A step from the present value. The test only asks whether the stream's delay
             // changed, so no expected number is needed here.
             f->spin_start_pts->setValue(f->spin_start_pts->value() + 700);
         },
         [](TFrm_ReelforgeMain& w, const QModelIndex& row) {
             return QString::number(DataOf(w, row).input_stream->delay);
         }},
        {"stream offset",
         {1, 6, 0, 6},
         [](TFrm_ReelforgeMain& w) { SpinOf(w)->setValue(SpinOf(w)->value() + 300); },
         [](TFrm_ReelforgeMain& w, const QModelIndex& row) {
             return QString::number(DataOf(w, row).input_stream->delay);
         }},
        {"chapter start",
         {1, 4, 1},
         [](TFrm_ReelforgeMain& w) { SpinOf(w)->setValue(SpinOf(w)->value() + 15); },
         [](TFrm_ReelforgeMain& w, const QModelIndex&) {
             return QString::number(w.FProject->GetTitleset(0)->Chapters().GetItem(1)->start_pts());
         }},
        {"picture format", {1, 5, 0}, nullptr, nullptr},
        {"menu template", {0, 0}, nullptr, nullptr},
    };
    return cases;
}

// How an edit ends; true: its value is written.
struct EndCase {
    const char* name;
    bool writes;
    std::function<void(TreePanelWindow&, const QModelIndex& row)> end;
};

// Runs 8 editors against 7 ways to end, 56 turns, each on freshly made rows.
TEST_F(TreePanelWindow, EveryEditorEndsEveryWayAndNeverOutlivesItsRow)
{
    // The second segment long enough for a chapter moved a little later.
    for (int i = 0; i < Title().FileSet().Count(); ++i)
        static_cast<Tinput_file*>(Title().FileSet().GetItem(i))->duration_from_file =
            500 * test::kSecond;
    const EndCase ends[] = {
        {"Enter", true, [](TreePanelWindow& t, const QModelIndex&) { t.Key(Qt::Key_Return); }},
        {"Escape", false, [](TreePanelWindow& t, const QModelIndex&) { t.Key(Qt::Key_Escape); }},
        // What was typed is kept when the user moves on to another row.
        {"click on another row", true,
         [](TreePanelWindow& t, const QModelIndex& row) {
             // Picks a root row whose branch does not hold the edited row. For {0, 6} the parent
             // is root row 0, so row 1 is clicked; for {1, 4, 1} the parent {1, 4} has a valid
             // parent itself, so row 0 is.
             t.Click(t.At({row.parent().parent().isValid() || row.parent().row() != 0 ? 0 : 1}));
         }},
        {"collapse", false,
         [](TreePanelWindow& t, const QModelIndex& row) { t.Tree().collapse(row.parent()); }},
        {"removal of its row", false,
         [](TreePanelWindow& t, const QModelIndex& row) {
             t.Model().ReinitChildren(row.parent());
         }},
        {"chapter added to another title", false,
         [](TreePanelWindow& t, const QModelIndex&) {
             // Root row 2 is titleset 1 and its child 4 the chapters row. The table's rows lie
             // under root rows 0 and 1, so this end comes from a change in a different branch.
             t.w->FProject->GetTitleset(1)->Chapters().AddChapter(10 * test::kSecond);
             t.Model().ReinitChildren(t.At({2, 4}));
         }},
        {"new project", false, [](TreePanelWindow& t, const QModelIndex&) { t.Model().Clear(); }},
    };
    for (const EditorCase& c : EditorCases()) {
        for (const EndCase& e : ends) {
            SCOPED_TRACE(std::string(c.name) + " / " + e.name);
            // The rows made again and unfolded, as a loaded project shows them.
            Model().Clear();
            // Only the model starts afresh; the project carries its changes from turn to turn,
            // such as a longer disc name or another chapter in titleset 1.
            Model().SetRootCount(w->FProject->Count() + 1);
            Tree().expandAll();
            QModelIndex row;
            for (int r : c.row)
                row = Model().index(r, 0, row);
            ASSERT_TRUE(row.isValid());
            Tree().setCurrentIndex(row);
            ASSERT_TRUE(Tree().EditNode(row));
            // Waits for the focus as well as the editor, since Key would otherwise send Enter or
            // Escape to the tree.
            ASSERT_TRUE(
                test::PumpUntil([&] { return Editor() && QApplication::focusWidget(); }, 2000));
            // Follows the row through model changes and turns invalid when the row is removed,
            // whereas the plain index must not be used after that.
            const QPersistentModelIndex kept(row);
            // Read before the change and anew in each turn, because earlier turns have already
            // altered the project.
            const QString before = c.value ? c.value(*w, row) : QString();
            if (c.change)
                c.change(*w);
            e.end(*this, row);
            // Several rounds, so that events posted while handling earlier ones also run before
            // the state is checked.
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
            EXPECT_FALSE(Tree().IsEditing());
            EXPECT_TRUE(ShownEditors().isEmpty());
            // Whichever way the edit ended, it must not leave Btconvert without its default state.
            EXPECT_TRUE(w->Btconvert->isDefault());
            // Some values are read through the row's own node, so they are compared only if the
            // row survived the end; after Clear, for instance, this is skipped.
            if (c.value && kept.isValid()) {
                if (e.writes) {
                    EXPECT_NE(c.value(*w, kept), before);
                } else {
                    EXPECT_EQ(c.value(*w, kept), before);
                }
            }
        }
    }
}

// A press on no row (the empty space below the rows) leaves the open edit
// as it is.
TEST_F(TreePanelWindow, ClickBelowTheRowsKeepsTheEdit)
{
    // Folding all but root row 0 leaves free space under the last row; the test needs a spot in
    // the viewport that belongs to no row.
    Tree().collapseAll();
    Tree().expand(At({0}));
    const QModelIndex row = At({0, 6});  // the disc name
    Tree().setCurrentIndex(row);
    ASSERT_TRUE(Tree().EditNode(row));
    ASSERT_TRUE(test::PumpUntil([&] { return Editor() && QApplication::focusWidget(); }, 2000));
    QModelIndex last = At({0});
    // indexBelow steps through the rows as displayed, so the loop stops at the lowest one shown.
    while (Tree().indexBelow(last).isValid())
        last = Tree().indexBelow(last);
    const QPoint below(40, Tree().visualRect(last).bottom() + 20);
    // These two checks are on the test's own point: outside the viewport or on a row, the click
    // would prove nothing about empty space.
    ASSERT_LT(below.y(), Tree().viewport()->height());
    ASSERT_FALSE(Tree().indexAt(below).isValid());
    QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, below);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(Tree().IsEditing());
    EXPECT_NE(Editor(), nullptr);
    Tree().CancelEditNode();
}

// An open editor hides its row's text and is as tall as its controls, inside the view.
TEST_F(TreePanelWindow, OpenEditorsAreOpaqueWholeAndInsideTheView)
{
    for (const EditorCase& c : EditorCases()) {
        SCOPED_TRACE(c.name);
        QModelIndex row;
        for (int r : c.row)
            row = Model().index(r, 0, row);
        Tree().setCurrentIndex(row);
        ASSERT_TRUE(Tree().EditNode(row));
        // Looked up with no events run in between, so EditNode itself has to show and place the
        // editor before it returns.
        QWidget* editor = Editor();
        ASSERT_NE(editor, nullptr);
        // A child widget without a filled background lets the row's text painted on the viewport
        // show through.
        EXPECT_TRUE(editor->autoFillBackground());
        const QRect cell = Tree().visualRect(row);
        EXPECT_TRUE(editor->geometry().intersects(cell));
        EXPECT_GE(editor->height(), cell.height());
        EXPECT_TRUE(Tree().viewport()->rect().contains(editor->geometry()));
        // Every control of the editor gets the height it asks for.
        // (Parts of a spin or list are the control's own business, and a
        // control given a fixed size keeps it.)
        for (QWidget* control : editor->findChildren<QWidget*>()) {
            QWidget* owner = control->parentWidget();
            // The search is recursive, so nested controls are measured too. An invalid size hint
            // asks for no height, and equal minimum and maximum heights mean a fixed one.
            if (!control->isVisible() || !control->minimumSizeHint().isValid() ||
                qobject_cast<QAbstractSpinBox*>(owner) || qobject_cast<QComboBox*>(owner) ||
                control->minimumHeight() == control->maximumHeight())
                continue;
            EXPECT_GE(control->height(), control->minimumSizeHint().height())
                << control->metaObject()->className();
        }
        Tree().CancelEditNode();
    }
}

// An editor taller than its row opens the rows apart: it covers no other
// row, and the rows close up again when it goes.
TEST_F(TreePanelWindow, OpenEditorsCoverNoOtherRow)
{
    std::vector<std::vector<int>> rows;
    for (const EditorCase& c : EditorCases())
        rows.push_back(c.row);
    rows.push_back({1, 4, 1, 1});  // a chapter's thumbnail, two rows of controls
    rows.push_back({0, 5, 1, 1});  // a menu picture
    for (const std::vector<int>& path : rows) {
        QModelIndex row;
        for (int r : path)
            row = Model().index(r, 0, row);
        ASSERT_TRUE(row.isValid());
        SCOPED_TRACE(row.data().toString().toStdString());
        // Taken before the edit, to compare with the height after the cancel.
        const int height = Tree().visualRect(row).height();
        Tree().setCurrentIndex(row);
        ASSERT_TRUE(Tree().EditNode(row));
        QWidget* editor = Editor();
        ASSERT_NE(editor, nullptr);
        // The editor is a child of the viewport, so its geometry and visualRect share one
        // coordinate system.
        const QRect at = editor->geometry();
        // Every shown row but the edited one lies wholly above or below the editor.
        for (QModelIndex other = At({0}); other.isValid(); other = Tree().indexBelow(other)) {
            const QRect r = Tree().visualRect(other);
            if (other == row || r.bottom() < 0 || r.top() >= Tree().viewport()->height())
                continue;
            // QRect::bottom is the last pixel inside, top + height - 1, so a row ending at 99 and
            // an editor starting at 100 touch without overlapping and pass the strict comparison.
            EXPECT_TRUE(r.bottom() < at.top() || r.top() > at.bottom())
                << other.data().toString().toStdString() << " rows " << r.top() << "-"
                << r.bottom() << " under the editor's " << at.top() << "-" << at.bottom();
        }
        Tree().CancelEditNode();
        EXPECT_EQ(Tree().visualRect(row).height(), height);
    }
}

// F2 on a source audio stream: the delay field has the keys at once, and a
// typed fraction is a decimal fraction of a second.
TEST_F(TreePanelWindow, AudioDelayEditorTakesTheKeysAndReadsDecimalSeconds)
{
    const QModelIndex audio = At({1, 6, 0, 7});
    Tinput_stream* stream = Model().NodeData(audio)->input_stream;
    ASSERT_NE(stream, nullptr);
    const struct {
        const char* typed;
        // Shows how the fraction reads: .05 is five hundredths, so "00:01.05" is 1050, not 1005 or
        // 1500. In "-00:00.5" the sign has to survive minutes and seconds of zero, giving -500.
        int64_t ms;
    } cases[] = {{"00:01.3", 1300}, {"00:01.30", 1300}, {"00:01.300", 1300}, {"00:01.05", 1050},
                 {"-00:00.5", -500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Tree().setCurrentIndex(audio);
        Tree().setFocus();
        QTest::keyClick(&Tree(), Qt::Key_F2);
        ASSERT_TRUE(Tree().IsEditing());
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(w->TreePanel->Frames().frame_inaudiostream_prop->isAncestorOf(focus));
        // Nothing is cleared first, so the typed keys have to replace the value the field opened
        // with.
        QTest::keyClicks(focus, QString::fromLatin1(c.typed));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_FALSE(Tree().IsEditing());
        // The typed time is the sum of both fields, not delay alone. Divided by 1000 it is in
        // milliseconds: 1300000 becomes 1300.
        EXPECT_EQ((stream->delay + stream->Pts_Offset) / 1000, c.ms);
    }
}

// The stream count row's hint says a click on a selected stream edits its
// offset: once the time for a double click has passed.
TEST_F(TreePanelWindow, ClickOnTheSelectedStreamOpensItsOffsetEditor)
{
    const QModelIndex video = At({1, 6, 0, 6});
    const QModelIndex audio = At({1, 6, 0, 7});
    Click(video);  // selects it
    // The condition is never true, so this just runs events until a double click is no longer
    // possible, with 100 ms to spare.
    test::PumpUntil([] { return false; }, QApplication::doubleClickInterval() + 100);
    EXPECT_FALSE(Tree().IsEditing());
    ASSERT_EQ(Tree().currentIndex(), video);
    Click(video);
    EXPECT_FALSE(Tree().IsEditing()) << "opened before a second click could come";
    ASSERT_TRUE(test::PumpUntil([&] { return Tree().IsEditing(); }));
    EXPECT_EQ(Tree().EditedNode(), video);
    Tree().CancelEditNode();
    // The audio row is not current yet: the first click selects it and the second is the one that
    // asks for the editor.
    Click(audio);
    Click(audio);
    ASSERT_TRUE(test::PumpUntil([&] { return Tree().IsEditing(); }));
    EXPECT_EQ(Tree().EditedNode(), audio);
    Tree().CancelEditNode();
    // Another row chosen meanwhile: the pending editor does not open.
    Click(video);
    Click(video);
    // Comes while the video row's editor is still pending and makes another row current; the wait
    // below is long enough for the editor to have opened.
    Click(audio);
    test::PumpUntil([] { return false; }, QApplication::doubleClickInterval() + 100);
    EXPECT_FALSE(Tree().IsEditing());
    // Other rows keep their double click.
    const QModelIndex disc = At({0, 6});
    Click(disc);
    Click(disc);
    test::PumpUntil([] { return false; }, QApplication::doubleClickInterval() + 100);
    EXPECT_FALSE(Tree().IsEditing());
}

TEST_F(TreePanelWindow, EachRowKindsMenuHoldsItsOwnActions)
{
    // Looks an action up by object name and gives null if there is none, which the loop below
    // reports through its null check.
    auto action = [&](const char* name) {
        return w->findChild<QAction*>(QString::fromLatin1(name));
    };
    const struct {
        const char* name;
        std::vector<int> row;
        const char* menu;  // null: no menu
        std::vector<QAction*> holds;
        // Null where the text of ActRemoveStream is not checked.
        const char* removeStreamText;
    } cases[] = {
        {"DVD options", {0}, nullptr, {}, nullptr},
        {"disc name", {0, 6}, nullptr, {}, nullptr},
        {"title",
         {1},
         "Popm_segments",
         {w->ActAppendSegment, action("ActRemoveSegment"), action("ActUp"), action("ActDown"),
          w->toggle_preview},
         nullptr},
        {"audio",
         {1, 2},
         "Popm_Stream_actions",
         {w->ActAddStream, action("ActRemoveStream")},
         "Remove audio stream"},
        {"audio stream",
         {1, 2, 0},
         "Popm_Stream_actions",
         {w->ActAddStream, action("ActRemoveStream")},
         "Remove audio stream"},
        {"subtitles",
         {1, 3},
         "Popm_Stream_actions",
         {w->ActAddStream, action("ActRemoveStream")},
         "Remove subtitle stream"},
        {"chapters",
         {1, 4},
         "popm_chapter_actions",
         {w->ActAddChapter, w->ActRemoveChapter},
         nullptr},
        {"chapter",
         {1, 4, 1},
         "popm_chapter_actions",
         {w->ActAddChapter, w->ActRemoveChapter},
         nullptr},
        {"picture", {1, 5}, "popm_video_settings", {w->ActSetVideoParameters}, nullptr},
        {"source audio stream",
         {1, 6, 0, 7},
         "popm_input_audio_actions",
         {w->ActPlayAudio},
         nullptr},
        {"source video stream", {1, 6, 0, 6}, nullptr, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QModelIndex row;
        for (int r : c.row)
            row = Model().index(r, 0, row);
        ASSERT_TRUE(row.isValid());
        // Asks for the menu without popping it up, so no open menu holds up the test.
        QMenu* menu = w->TreePanel->RowMenu(row);
        if (!c.menu) {
            EXPECT_EQ(menu, nullptr);
            continue;
        }
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->objectName(), c.menu);
        for (QAction* a : c.holds) {
            ASSERT_NE(a, nullptr);
            EXPECT_TRUE(menu->actions().contains(a)) << a->objectName().toStdString();
        }
        const QList<QAction*> actions = menu->actions();
        // A menu with nothing but separators would offer nothing to choose.
        EXPECT_TRUE(std::any_of(actions.begin(), actions.end(),
                                [](QAction* a) { return !a->isSeparator(); }));
        // Audio and subtitle rows share one ActRemoveStream whose text depends on the row. This
        // call takes no row, so the text has to follow the one just given to RowMenu.
        w->TreePanel->UpdateTreeActions();
        if (c.removeStreamText) {
            EXPECT_EQ(action("ActRemoveStream")->text(), c.removeStreamText);
        }
    }
    // While converting every row offers the priorities.
    w->SetOperation(TFrm_ReelforgeMain::OP_CONVERTING);
    EXPECT_EQ(w->TreePanel->RowMenu(At({1, 4}))->objectName(), "popm_convpriority");
    // The same row has no menu in the table above, so this shows that converting overrides the row
    // kind.
    EXPECT_TRUE(w->TreePanel->RowMenu(At({0}))->actions().contains(w->ActNormal));
    w->SetOperation(TFrm_ReelforgeMain::OP_IDLE);
}

}  // namespace
