// The button tree and the titleset content editor: button layout and
// images, hot tracking and clicks, and the editor scripted through its modal
// run (inserting, refusing, removing, compacting, drops, header drags,
// stream checks, hints, Cancel), plus the main window's merge action.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include "adding_sources_support.h"
#include "app/F_ReelforgeMain.h"
#include "app/QelTreeViewExt.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/dialogs/F_Titleset_content_editor.h"
#include "app/file_dialogs.h"
#include "app/frames/segments_model.h"
#include "app/tree/project_tree_panel.h"
#include "app_test_support.h"
#include "input/input_plugins.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "platform/errors.h"
#include "platform/property_files.h"
#include "quiet_window.h"
#include "screens_support.h"
#include "test_home.h"

using namespace kf;
using test::PumpUntil;

namespace {

// ---- button tree -------------------------------------------------------------------------------

TEST(ButtonTree, LayoutAndImagesOfCellButtons)
{
    // The expected rectangles follow from these sizes. An occupied cell puts its one button at the
    // top right with 2 pixels to spare: 80 - 24 - 2 = 54. Insert buttons are centred, 4 pixels
    // apart: two of them span 52, which leaves (80 - 52) / 2 = 14 on the left and (32 - 24) / 2 =
    // 4 above.
    const QSize cell(80, 32);
    constexpr int w = 24;
    struct Case {
        const char* name;
        TCellRecord record;
        std::vector<QRect> rects;
        std::vector<TCellButtonKind> kinds;
    } cases[] = {
        {"occupied", {1, false, false, false, true}, {QRect(54, 0, 24, 24)}, {CBK_REMOVE}},
        {"one insert", {1, false, true, false, false}, {QRect(28, 4, 24, 24)}, {CBK_AUDIO}},
        {"two inserts",
         {2, true, false, true, false},
         {QRect(14, 4, 24, 24), QRect(42, 4, 24, 24)},
         {CBK_VIDEO, CBK_SUBTITLE}},
        // 84 pixels in 80: the row starts at the left edge.
        {"three inserts",
         {3, true, true, true, false},
         {QRect(0, 4, 24, 24), QRect(28, 4, 24, 24), QRect(56, 4, 24, 24)},
         {CBK_VIDEO, CBK_AUDIO, CBK_SUBTITLE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.rects.size(); ++i) {
            EXPECT_EQ(CellButtonRect(c.record, int(i), cell, w), c.rects[i]) << i;
            EXPECT_EQ(CellButtonKind(c.record, int(i)), c.kinds[i]);
        }
    }
    // Kind plus four times the state.
    const TCellRecord three{3, true, true, true, false};
    const TCellRecord occupied{1, false, false, false, true};
    // Worked through: the kinds count remove 0, video 1, audio 2, subtitle 3, and the states
    // normal 0, hot 1, pressed 2, disabled 3. A hot audio button is 2 + 4 * 1 = 6, a disabled
    // subtitle button 3 + 4 * 3 = 15, the highest index there is.
    struct ImageCase {
        const TCellRecord* record;
        int button;
        VTButtonState state;
        int image;
    } images[] = {
        {&occupied, 0, vtbs_normal, 0}, {&occupied, 0, vtbs_pressed, 8},
        {&three, 0, vtbs_hot, 5},       {&three, 1, vtbs_hot, 6},
        {&three, 2, vtbs_disabled, 15}, {&three, 2, vtbs_normal, 3},
    };
    for (const ImageCase& c : images)
        EXPECT_EQ(CellButtonImageIndex(*c.record, c.button, c.state), c.image)
            << c.button << " " << c.state;

    // A cell without buttons, or a button past the cell's, is a programming error.
    const TCellRecord none;
    EXPECT_THROW(CellButtonRect(none, 0, cell, w), Error);
    EXPECT_THROW(CellButtonImageIndex(none, 0, vtbs_normal), Error);
    // Buttons count from 0, so 3 is the first index past a cell with three of them.
    EXPECT_THROW(CellButtonRect(three, 3, cell, w), Error);

    // The cell table covers what it was sized for and no more.
    TCellTable table;
    // Columns come first here and in At(), rows second. ClickCell() and CellFile() take the row
    // first, so the two orders are easily mixed up.
    table.Resize(4, 2);
    table.At(3, 1).occupied = true;
    EXPECT_TRUE(table.At(3, 1).occupied);
    EXPECT_THROW(table.At(4, 0), Error);
    EXPECT_THROW(table.At(0, 2), Error);
    EXPECT_THROW(table.At(-1, 0), Error);
}

// A 2 x 2 grid whose cell (row 1, column 1) has two insert buttons.
class ButtonTreeFixture : public ::testing::Test {
protected:
    // The model and the images are declared ahead of the tree, so the tree that points at them is
    // destroyed before they are.
    QStandardItemModel model{2, 2};
    TQelImageList images{QSize(24, 24)};
    TQelVirtualButtonTree tree;
    const TCellRecord cell{2, true, true, false, false};
    struct Click {
        int row, column, button;
    };
    std::vector<Click> clicks;

    void SetUp() override
    {
        // Four kinds in four states need indices 0 to 15, each with a colour of its own.
        for (int i = 0; i < 16; ++i) {
            QPixmap p(24, 24);
            p.fill(QColor::fromHsv(i * 20, 200, 200));
            images.Add(p);
        }
        // A QStandardItemModel made with a size holds no items yet, and item() would return null
        // when a test disables a row.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                model.setItem(r, c, new QStandardItem());
        tree.setModel(&model);
        tree.SetButtonImages(&images);
        tree.header()->resizeSection(0, 80);
        tree.header()->resizeSection(1, 80);
        tree.resize(240, 160);
        tree.SetOnGetCellButtonCount([this](auto*, const QModelIndex& n, int c, int& count) {
            count = n.row() == 1 && c == 1 ? cell.button_count : 0;
        });
        // The rectangle arrives carrying the cell's size and leaves as the button's place within
        // that cell. The width of 24 matches the pictures in the image list.
        tree.SetOnGetCellButtonSize([this](auto*, const QModelIndex&, int, int b, QRect& r) {
            r = CellButtonRect(cell, b, r.size(), 24);
        });
        tree.SetOnCellButtonClick([this](auto*, const QModelIndex& n, int c, int b) {
            clicks.push_back({n.row(), c, b});
        });
        // The tree has to be shown and laid out before its button rectangles can serve as mouse
        // positions.
        tree.show();
        QCoreApplication::processEvents();
    }
    // The point is in viewport coordinates, ready for simulated mouse events. The button must
    // exist, since at() does not accept an index out of range.
    QPoint ButtonCentre(int b) const
    {
        return tree.CellButtonRects(model.index(1, 0), 1).at(b).center();
    }
};

TEST_F(ButtonTreeFixture, HotTrackingPressAndReleaseClickOnce)
{
    // Fatal on purpose: ButtonCentre(1) below would read past the list if the cell had fewer
    // buttons.
    ASSERT_EQ(tree.CellButtonRects(model.index(1, 0), 1).size(), 2);
    QWidget* vp = tree.viewport();
    QTest::mouseMove(vp, ButtonCentre(1));
    // The hot node is the row's index in column 0; the column under the mouse is kept separately.
    EXPECT_EQ(tree.HotNode(), model.index(1, 0));
    EXPECT_EQ(tree.HotColumn(), 1);
    EXPECT_EQ(tree.HotButton(), 1);
    EXPECT_EQ(tree.ButtonStateOf(model.index(1, 0), 1, 1), vtbs_hot);
    EXPECT_EQ(tree.ButtonStateOf(model.index(1, 0), 1, 0), vtbs_normal);

    QTest::mousePress(vp, Qt::LeftButton, {}, ButtonCentre(1));
    EXPECT_TRUE(tree.Pressed());
    EXPECT_EQ(tree.ButtonStateOf(model.index(1, 0), 1, 1), vtbs_pressed);
    // Pressing only arms the button. The click is reported on release, so exactly one entry
    // appears after the whole gesture.
    EXPECT_TRUE(clicks.empty());
    QTest::mouseRelease(vp, Qt::LeftButton, {}, ButtonCentre(1));
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].row, 1);
    EXPECT_EQ(clicks[0].column, 1);
    EXPECT_EQ(clicks[0].button, 1);
    EXPECT_FALSE(tree.Pressed());

    // Off the buttons nothing is hot, and a release there clicks nothing.
    QTest::mouseMove(vp, tree.CellRect(model.index(0, 0), 0).center());
    EXPECT_FALSE(tree.HotNode().isValid());
    EXPECT_EQ(tree.HotButton(), -1);
    QTest::mouseClick(vp, Qt::LeftButton, {}, tree.CellRect(model.index(0, 0), 0).center());
    EXPECT_EQ(clicks.size(), 1u);

    // A freed image list is let go of; painting goes on without pictures.
    auto* gone = new TQelImageList(QSize(24, 24));
    tree.SetButtonImages(gone);
    delete gone;
    EXPECT_EQ(tree.ButtonImages(), nullptr);
    tree.viewport()->repaint();

    // A disabled row draws its buttons disabled.
    model.item(1, 0)->setEnabled(false);
    EXPECT_EQ(tree.ButtonStateOf(model.index(1, 0), 1, 0), vtbs_disabled);
}

TEST_F(ButtonTreeFixture, FocusLossClearsHotAndPressed)
{
    QWidget* vp = tree.viewport();
    QTest::mouseMove(vp, ButtonCentre(0));
    QTest::mousePress(vp, Qt::LeftButton, {}, ButtonCentre(0));
    ASSERT_TRUE(tree.Pressed());
    ASSERT_TRUE(tree.HotNode().isValid());
    // The event is sent by hand, so the test does not depend on the desktop really moving the
    // focus.
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(&tree, &out);
    EXPECT_FALSE(tree.Pressed());
    EXPECT_FALSE(tree.HotNode().isValid());
    // The release lands on the very button that was pressed, yet must not click it, because losing
    // the focus ended the press.
    QTest::mouseRelease(vp, Qt::LeftButton, {}, ButtonCentre(0));
    EXPECT_TRUE(clicks.empty());
}

// ---- content editor ----------------------------------------------------------------------------

QString StereoClip()
{
    // Two seconds of small test video with stereo sound. The sine source has one channel, and "-ac
    // 2" makes it two.
    return test::FfmpegFixture(
        "tsce_stereo.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i", "sine=r=48000",
         "-t", "2", "-ac", "2", "-c:v", "mpeg4", "-c:a", "mp2"});
}

QString SurroundClip()
{
    // The same picture and length as the stereo clip but six AC-3 channels, so it is the sound
    // that keeps the two from sharing a queue.
    return test::FfmpegFixture(
        "tsce_51.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
                        "sine=r=48000", "-t", "2", "-ac", "6", "-c:v", "mpeg4", "-c:a", "ac3"});
}

QString WriteSrt(const QString& folder, const QString& name, const QString& text)
{
    const QString path = QDir(folder).filePath(name);
    // The single cue ends at 1.5 s, inside the two seconds of the clips. A fatal ASSERT cannot be
    // used here, because it needs a function that returns void.
    EXPECT_TRUE(
        test::WriteFile(path, ("1\n00:00:00,200 --> 00:00:01,500\n" + text + "\n\n").toUtf8()));
    return path;
}

// Runs the editor against a real main window, with file dialogs that give prepared answers.
// SetUp() builds the window, waits for the templates and then creates the editor; TearDown()
// destroys the window while the temporary folders still exist. Grid columns are one ahead of
// positions: column 0 is fixed, position 0 is column 1, and the column after the last position is
// "next ...". Rows are lanes, followed by one extra row.
class ContentEditor : public ::testing::Test {
protected:
    test::TestHome home;
    QTemporaryDir dir;
    std::shared_ptr<TScriptedFileDialogs> dialogs = std::make_shared<TScriptedFileDialogs>();
    std::unique_ptr<TFrm_ReelforgeMain> w;
    // Built on the main window and not deleted by the fixture, so it must not be used once w has
    // been reset.
    TFrm_Titleset_content_editor* ed = nullptr;
    // The program's built templates are scanned; else none.
    bool withTemplates = false;

    void SetUp() override
    {
        RegisterInputPlugins();
        TMainWindowOptions o;
        // Read once, here, so a derived fixture has to set withTemplates in its constructor; a
        // test body would be too late.
        o.TemplatesFolder = withTemplates ? QStringLiteral(KF_BUILD_TEMPLATES_DIR) : QString();
        o.FileDialogs = dialogs;
        w = std::make_unique<TFrm_ReelforgeMain>(o);
        w->FSettings->Vp_PlaySoundEvents = false;
        // Stands in for the template preview and answers at once, so nothing waits for a person.
        w->PreviewPlaces.ShowTemplatePreview = [] { return true; };
        w->AppEvtActivate();
        // If the templates are not ready within 30 seconds the assertion leaves SetUp(), the test
        // body is skipped and ed stays null.
        ASSERT_TRUE(PumpUntil([&] { return w->FTemplatesReady; }, 30000));
        ed = new TFrm_Titleset_content_editor(w.get());
    }
    void TearDown() override
    {
        w.reset();
        QCoreApplication::processEvents();
    }
    // Runs the editor on t; script acts while it is shown, then OK or Cancel.
    bool Run(Tinput_titleset& t, const std::function<void()>& script, bool ok = true)
    {
        // Execute() blocks in its own event loop, so the script is queued first and fires inside
        // that loop. Capturing by reference is sound because Execute() does not return before the
        // button is clicked. A failing ASSERT in a script leaves only the script; the click still
        // follows and ends the modal run.
        QTimer::singleShot(0, ed, [&] {
            script();
            (ok ? ed->BtOk : ed->BtCancel)->click();
        });
        return ed->Execute(t, *w->FSettings);
    }
    // A stereo clip attached to t at lane and position, as the window adds it.
    Tinput_file* Attach(Tinput_titleset& t, const QString& clip, int lane, int pos)
    {
        return w->AttachInputFile(t, *test::Probe(clip), lane, pos);
    }
    Tinput_titleset& NewTitle() { return *w->FProject->AddTitleset(); }
    void ClickCell(int row, int column, int button)
    {
        // Calls the click handler directly, without mouse events. The button index counts only the
        // buttons the cell shows: in an occupied cell 0 is remove, in an empty one it is the first
        // kind on offer.
        ed->DTCellButtonClick(ed->RowNode(row), column, button);
    }
    // The content is the same clip each time; the distinct names let a test tell which file ended
    // up where.
    QString Named(const QString& name) { return test::Place(StereoClip(), dir.path(), name); }
    // Runs script once the window's editor is on show (the preview may pump events before).
    void WhenEditorShown(std::function<void(TFrm_Titleset_content_editor&)> script)
    {
        // This must be called before the action that opens the editor, since that action returns
        // only after the editor has closed. The script is therefore copied into the timer's
        // handler. It acts on the window's own editor, not on ed.
        auto* poll = new QTimer(w.get());
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, script] {
            TFrm_Titleset_content_editor* e = w->Frm_Titleset_content_editor;
            if (!e || !e->isVisible())
                return;
            poll->deleteLater();
            // Stopped before the script runs, so that events pumped by the script cannot start it
            // a second time. The deletion is deferred because the handler being executed belongs
            // to this timer.
            poll->stop();
            script(*e);
        });
        poll->start(10);
    }
};

TEST_F(ContentEditor, InsertRefuseAndAddWithTheLoadError)
{
    Tinput_titleset& t = NewTitle();
    const QString first = Named("first.mkv");
    const QString second = Named("second.mkv");
    // Answers are used up in order, one for each insert click. The refused 5.1 clip takes the
    // second, which is why the last insert gets the third.
    dialogs->Answer({first});
    dialogs->Answer({SurroundClip()});
    dialogs->Answer({second});
    const bool ok = Run(t, [&] {
        // An empty titleset: one row, whose "next ..." cell offers the three kinds.
        EXPECT_EQ(ed->DT->model()->rowCount(), 1);
        EXPECT_EQ(ed->DT->model()->columnCount(), 2);
        EXPECT_EQ(ed->DT->model()->headerData(1, Qt::Horizontal).toString(), "next ...");
        const TCellRecord& next = ed->Cells().At(1, 0);
        EXPECT_EQ(next.button_count, 3);
        EXPECT_TRUE(next.accepts_video && next.accepts_audio && next.accepts_subtitle);
        // One hint line for each kind the cell accepts.
        EXPECT_EQ(ed->DTCellHint(ed->RowNode(0), 1).count("Insert here"), 3);

        // The first clip through a real click on the cell's video button.
        QCoreApplication::processEvents();
        const QPoint at = ed->DT->CellButtonRects(ed->RowNode(0), 1).at(0).center();
        QTest::mouseMove(ed->DT->viewport(), at);
        QTest::mouseClick(ed->DT->viewport(), Qt::LeftButton, {}, at);
        ASSERT_EQ(ed->Working().FileSet().Count(), 1);
        // The dialog offers subtitle files too, although the video button opened it.
        EXPECT_TRUE(dialogs->Requests().back().Filters.join(' ').contains("*.srt"));
        EXPECT_EQ(ed->PositionCount(), 1);
        EXPECT_EQ(ed->LaneCount(), 1);
        EXPECT_TRUE(ed->Cells().At(1, 0).occupied);
        // A video lane's next cell takes video only.
        EXPECT_EQ(ed->Cells().At(2, 0).button_count, 1);
        EXPECT_TRUE(ed->Cells().At(2, 0).accepts_video);
        EXPECT_TRUE(ed->SB->currentMessage().startsWith("1 file(s), 1 position(s), 1 queue(s)"));
        EXPECT_TRUE(ed->DT->model()
                        ->headerData(1, Qt::Horizontal)
                        .toString()
                        .startsWith("#1 - duration 00:00:0"));

        // 5.1 after stereo: refused with the popup.
        ClickCell(0, 2, 0);
        // The refused file leaves the working copy as it was, with the first clip alone.
        EXPECT_EQ(ed->Working().FileSet().Count(), 1);
        EXPECT_TRUE(ed->Hint_Pop->isVisible());
        EXPECT_TRUE(ed->Hint_Pop->Markup().contains("Load Error:"));
        EXPECT_TRUE(
            ed->Hint_Pop->Markup().contains("Stream queues cannot contain empty positions"));
        const QPoint cell =
            ed->DT->viewport()->mapToGlobal(ed->DT->CellRect(ed->RowNode(0), 2).topLeft());
        // The popup sits 16 pixels right of and 2 below the cell's top left corner, in screen
        // coordinates.
        EXPECT_EQ(ed->Hint_Pop->pos(), cell + QPoint(16, 2));

        // A second stereo clip goes on.
        ClickCell(0, 2, 0);
        EXPECT_EQ(ed->Working().FileSet().Count(), 2);
        EXPECT_EQ(ed->PositionCount(), 2);
        EXPECT_EQ(ed->CellFile(0, 2)->file_name, second);
        // Position columns share the width the fixed columns leave.
        const int client = ed->DT->viewport()->width();
        // Column 0 and "next ..." take 88 each and 8 more are held back; the rest is divided by
        // the two positions, with a floor of 82, and 4 come off at the end. A client width of 800
        // gives (800 - 184) / 2 - 4 = 304, while 300 gives 58, raised to 82, so 78.
        EXPECT_EQ(ed->DT->columnWidth(1), std::max((client - 2 * 88 - 8) / 2, 82) - 4);
        EXPECT_EQ(ed->DT->columnWidth(2), ed->DT->columnWidth(1));
        EXPECT_EQ(ed->DT->columnWidth(0), 88);
        EXPECT_EQ(ed->DT->columnWidth(3), 88);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(dialogs->Unanswered(), 0);
    // The script changed only the copy returned by Working(); OK is what brings the result into t.
    ASSERT_EQ(t.FileSet().Count(), 2);
    EXPECT_EQ(t.FileSet().FindByLaneAndPos(0, 1)->file_name, second);
    // The editor keeps nothing of the copy once closed.
    EXPECT_EQ(ed->Cells().Columns(), 0);
}

TEST_F(ContentEditor, RemovingTheLastFileFreesTheTitlesetAndGapsClose)
{
    Tinput_titleset& gone = NewTitle();
    Attach(gone, Named("only.mkv"), 0, 0);
    EXPECT_TRUE(Run(gone, [&] {
        ASSERT_TRUE(ed->Cells().At(1, 0).occupied);
        ClickCell(0, 1, 0);
        EXPECT_EQ(ed->Working().FileSet().Count(), 0);
        EXPECT_EQ(ed->DT->model()->rowCount(), 1);
    }));
    // An empty titleset leaves the project on OK, so the reference gone must not be used from here
    // on.
    EXPECT_EQ(w->FProject->Count(), 0);

    Tinput_titleset& t = NewTitle();
    for (int pos = 0; pos < 3; ++pos)
        Attach(t, Named(QStringLiteral("part%1.mkv").arg(pos)), 0, pos);
    EXPECT_TRUE(Run(t, [&] {
        // Column 2 is position 1, the middle of the three parts.
        ClickCell(0, 2, 0);
        // The gap stays on show until OK.
        EXPECT_EQ(ed->PositionCount(), 3);
        EXPECT_EQ(ed->CellFile(0, 2), nullptr);
        EXPECT_EQ(ed->Cells().At(2, 0).button_count, 1);
        EXPECT_FALSE(ed->Cells().At(2, 0).occupied);
    }));
    // Closing the gap keeps the order: part0 stays at position 0, and part2 moves from position 2
    // to 1.
    ASSERT_EQ(t.FileSet().Count(), 2);
    EXPECT_EQ(t.FileSet().GetSegmentCount(), 2);
    EXPECT_TRUE(t.FileSet().FindByLaneAndPos(0, 1)->file_name.endsWith("part2.mkv"));
}

TEST_F(ContentEditor, DroppedSubtitlesFillLanesAndHeaderDragsSwap)
{
    Tinput_titleset& t = NewTitle();
    Attach(t, Named("a.mkv"), 0, 0);
    Attach(t, Named("b.mkv"), 0, 1);
    QMimeData drop;
    QList<QUrl> urls;
    for (const char* name : {"one.srt", "two.srt", "three.srt"})
        urls << QUrl::fromLocalFile(WriteSrt(dir.path(), name, name));
    drop.setUrls(urls);
    EXPECT_TRUE(Run(t, [&] {
        // The extra row's cell under position 1.
        const QModelIndex extra = ed->RowNode(ed->LaneCount());
        ASSERT_TRUE(ed->DTDragOver(extra, 1));
        EXPECT_FALSE(ed->DTDragOver(ed->RowNode(0), 1));  // occupied
        EXPECT_FALSE(ed->DTDragOver(ed->RowNode(0), 0));
        // All three files go to position 0, each to a new lane in the order of the list, giving
        // one video lane and three subtitle lanes.
        ed->DTDragDrop(drop, extra, 1);
        EXPECT_EQ(ed->LaneCount(), 4);
        for (int lane = 1; lane <= 3; ++lane) {
            const TBase_av_file* f = ed->CellFile(lane, 1);
            ASSERT_NE(f, nullptr) << lane;
            EXPECT_EQ(f->av_file_type, AVF_SUBTITLE);
            EXPECT_EQ(QFileInfo(f->file_name).fileName(),
                      QFileInfo(urls[lane - 1].toLocalFile()).fileName());
        }
        EXPECT_EQ(ed->Working().output().subtitle().Count(), 3);

        QHeaderView* header = ed->DT->header();
        // Onto column 0 or onto "next ...": back, nothing exchanged.
        for (int target : {0, 3}) {
            // Moves the section as a user's drag would. The columns are 0, two positions and "next
            // ..." at 3, so the loop tries both fixed ends.
            header->moveSection(1, target);
            QCoreApplication::processEvents();
            EXPECT_EQ(header->visualIndex(1), 1) << target;
            EXPECT_EQ(QFileInfo(ed->CellFile(0, 1)->file_name).fileName(), "a.mkv") << target;
        }
        // Position 1 onto position 2: the two segments exchanged.
        header->moveSection(1, 2);
        QCoreApplication::processEvents();
        // The header goes back to its own order and the files change places instead, so column n
        // keeps showing position n - 1.
        EXPECT_EQ(header->visualIndex(1), 1);
        EXPECT_EQ(QFileInfo(ed->CellFile(0, 1)->file_name).fileName(), "b.mkv");
        EXPECT_EQ(QFileInfo(ed->CellFile(0, 2)->file_name).fileName(), "a.mkv");
        // The exchange covers every lane of the segment: the subtitle moves along with its video,
        // from column 1 to column 2.
        EXPECT_EQ(QFileInfo(ed->CellFile(1, 2)->file_name).fileName(), "one.srt");
    }));
    EXPECT_TRUE(t.FileSet().FindByLaneAndPos(0, 0)->file_name.endsWith("b.mkv"));
}

TEST_F(ContentEditor, StreamChecksCarryOverAndRefuseUnsupported)
{
    Tinput_titleset& t = NewTitle();
    Attach(t, Named("a.mkv"), 0, 0);
    Attach(t, Named("b.mkv"), 0, 1);
    EXPECT_FALSE(Run(
        t,
        [&] {
            QAbstractItemModel* m = ed->DT->model();
            const QModelIndex lane = ed->RowNode(0);
            // The children of a lane's row are its streams, with the same columns for positions as
            // the lane itself.
            ASSERT_EQ(m->rowCount(lane), 2);  // video and audio
            const QModelIndex audioRow = m->index(1, 0, lane);
            ASSERT_EQ(ed->RowStream(audioRow)->st_stream_type, kStreamKindAudio);
            EXPECT_EQ(audioRow.data(Qt::CheckStateRole).toInt(), Qt::Checked);
            EXPECT_EQ(m->index(1, 2, lane).data().toString(),
                      ed->CellFile(0, 2)->GetStream(1)->description);
            // One check box stands for the whole lane, so clearing it must discard the audio
            // stream at both positions and empty the audio output.
            m->setData(audioRow, Qt::Unchecked, Qt::CheckStateRole);
            for (int pos = 0; pos < 2; ++pos)
                EXPECT_TRUE(ed->CellFile(0, pos + 1)->GetStream(1)->Discard) << pos;
            EXPECT_EQ(ed->Working().output().audio().Count(), 0);
            EXPECT_EQ(audioRow.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);

            // An unsupported stream's row is disabled and stays unchecked.
            ed->CellFile(0, 1)->GetStream(1)->Unsupported = true;
            // The flag was set behind the grid's back, so the rows have to be built again to show
            // it. Model indexes from before the rebuild are not reused.
            ed->RebuildGrid();
            const QModelIndex row = m->index(1, 0, ed->RowNode(0));
            EXPECT_FALSE(row.flags() & Qt::ItemIsEnabled);
            m->setData(row, Qt::Checked, Qt::CheckStateRole);
            EXPECT_EQ(row.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
            // The stream was discarded by the earlier uncheck, and the refused check must leave it
            // that way.
            EXPECT_TRUE(ed->CellFile(0, 1)->GetStream(1)->Discard);
        },
        false));
}

TEST_F(ContentEditor, HintsShowOddNamesAndCancelChangesNothing)
{
    Tinput_titleset& t = NewTitle();
    Attach(t, Named("<a&b>.mkv"), 0, 0);
    // Saving the project before and after compares everything that is written out, not just the
    // file list.
    XmlPropertyFile before(QStringLiteral("project"));
    SaveProjectTree(before, *w->FProject);
    dialogs->Answer({Named("more.mkv")});
    EXPECT_FALSE(Run(
        t,
        [&] {
            const QString hint = ed->DTCellHint(ed->RowNode(0), 1);
            ed->Hint_Pop->SetMarkup(hint);
            QTextDocument shown;
            // Laying the hint out as rich text proves the escaping: an unescaped "<a&b>" would be
            // taken for a tag and vanish from the plain text.
            shown.setHtml(ed->Hint_Pop->RichText());
            const QString text = shown.toPlainText();
            EXPECT_TRUE(text.contains("<a&b>.mkv")) << text.toStdString();
            EXPECT_TRUE(text.contains("Audio / Video file"));
            EXPECT_TRUE(text.contains("Playback position:"));
            // The grid's own hint event shows the same markup in the popup.
            ed->Hint_Pop->hide();
            const QPoint at = ed->DT->CellRect(ed->RowNode(0), 1).center();
            QHelpEvent help(QEvent::ToolTip, at, ed->DT->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(ed->DT->viewport(), &help);
            EXPECT_TRUE(ed->Hint_Pop->isVisible());
            EXPECT_EQ(ed->Hint_Pop->Markup(), hint);
            // Changes that Cancel drops.
            ClickCell(0, 2, 0);
            ClickCell(0, 1, 0);
            // One file added and one removed leaves the count at 1, but it is a different file, so
            // the copy really differs from the project when Cancel is clicked.
            EXPECT_EQ(ed->Working().FileSet().Count(), 1);
        },
        false));
    XmlPropertyFile after(QStringLiteral("project"));
    SaveProjectTree(after, *w->FProject);
    EXPECT_EQ(after.SaveToData(), before.SaveToData());
}

TEST_F(ContentEditor, MergeActionOfTheMainWindow)
{
    Tinput_titleset& t = NewTitle();
    Attach(t, Named("a.mkv"), 0, 0);
    // The clip was attached directly to the titleset, so the tree's model is told its size by
    // hand. Titlesets start at root row 1, behind a first row that is not one; hence the extra 1.
    w->SegmentsModel->SetRootCount(w->FProject->Count() + 1);
    TSegmentsModel& model = *w->SegmentsModel;
    auto select = [&](const QModelIndex& row) {
        w->TVSegments->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
        // Called explicitly so that the action's state is current for the check that follows.
        w->UpdateSourceActions();
    };
    select(model.RootIndex(0));
    // Row 0 is no titleset, so there is nothing to merge into.
    EXPECT_FALSE(w->ActAppendSegment->isEnabled());
    select(model.RootIndex(1));
    ASSERT_TRUE(w->ActAppendSegment->isEnabled());
    EXPECT_TRUE(w->findChild<QMenu*>(QStringLiteral("Popm_segments"))
                    ->actions()
                    .contains(w->ActAppendSegment));
    // The same selection as before, so only the running conversion can disable the action.
    w->SetOperation(TFrm_ReelforgeMain::OP_CONVERTING);
    w->UpdateSourceActions();
    EXPECT_FALSE(w->ActAppendSegment->isEnabled());
    w->SetOperation(TFrm_ReelforgeMain::OP_IDLE);
    w->UpdateSourceActions();

    // A second file: the row's children follow.
    dialogs->Answer({Named("b.mkv")});
    // Set up ahead of trigger(), which returns only when the editor has been closed.
    WhenEditorShown([](TFrm_Titleset_content_editor& e) {
        e.DTCellButtonClick(e.RowNode(0), 2, 0);
        e.BtOk->click();
    });
    w->ActAppendSegment->trigger();
    EXPECT_EQ(t.FileSet().Count(), 2);
    EXPECT_EQ(w->FPreviewMode, PM_LOGO);
    ASSERT_EQ(model.RootCount(), 2);

    // Every file removed: the row goes and the tree is emptied.
    select(model.RootIndex(1));
    WhenEditorShown([](TFrm_Titleset_content_editor& e) {
        e.DTCellButtonClick(e.RowNode(0), 2, 0);
        e.DTCellButtonClick(e.RowNode(0), 1, 0);
        e.BtOk->click();
    });
    w->ActAppendSegment->trigger();
    EXPECT_EQ(w->FProject->Count(), 0);
    // With the last titleset gone the leading row goes as well, so the count is 0 and not 1.
    EXPECT_EQ(model.RootCount(), 0);
    // The remembered selection must be cleared too, or it would still point at the row that was
    // removed.
    EXPECT_FALSE(w->TreePanel->Targets.SelectedTitleNode.isValid());
    EXPECT_FALSE(w->ActAppendSegment->isEnabled());
}

}  // namespace

class ContentEditorWithTemplate : public ContentEditor {
protected:
    // Set in the constructor because SetUp(), which runs after it, reads the flag.
    ContentEditorWithTemplate() { withTemplates = true; }
};

TEST_F(ContentEditorWithTemplate, ChaptersOfAMergedVideoTakeTheTemplate)
{
    // The first file goes in through the window's own adding path, so that the new titleset gets
    // its template and chapter text that way.
    w->FPendingFiles = {Named("a.mkv")};
    w->AddFiles();
    ASSERT_EQ(w->FProject->Count(), 1);
    ASSERT_FALSE(w->FProject->MenuTemplate().IsEmpty());
    Tinput_titleset& t = *w->FProject->GetTitleset(0);
    // Makes sure the first chapter has its text before the merge; otherwise the check on the
    // second would say little about the template.
    ASSERT_TRUE(t.Chapters().GetItem(0)->have_text);
    dialogs->Answer({Named("b.mkv")});
    EXPECT_TRUE(Run(t, [&] { ClickCell(0, 2, 0); }));
    // The second file starts a chapter, with the template's text like the first.
    ASSERT_EQ(t.Chapters().Count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(t.Chapters().GetItem(i)->have_text) << i;
        // Chapter parameters count from 1, the items from 0.
        EXPECT_EQ(t.Chapters().GetItem(i)->param(), i + 1);
    }
}

// Two lanes (a video lane of three parts, a subtitle lane) and the load-error popup.

TEST(Screens, TitlesetContentEditorWithLoadError)
{
    // The picture is grabbed from the screen itself, which takes a real display.
    KF_REQUIRE_X_SERVER();
    test::TestHome home;
    QTemporaryDir dir;
    const auto window = test::MakeQuietWindow();
    TFrm_ReelforgeMain& w = *window;
    Tinput_titleset& t = *w.FProject->AddTitleset();
    for (int pos = 0; pos < 3; ++pos)
        w.AttachInputFile(
            t,
            *test::Probe(test::Place(StereoClip(), dir.path(),
                                     QStringLiteral("Holiday part %1.mkv").arg(pos + 1))),
            0, pos);
    QMimeData subtitles;
    subtitles.setUrls({QUrl::fromLocalFile(WriteSrt(dir.path(), "Holiday.srt", "Hello"))});
    // Declared after the window, so it is destroyed first.
    TFrm_Titleset_content_editor ed(&w);
    QImage shot;
    QTimer::singleShot(0, &ed, [&] {
        // With a single lane, row 1 is the extra row, so the subtitle opens a second lane under
        // position 0.
        ed.DTDragDrop(subtitles, ed.RowNode(1), 1);
        test::Settle(ed);
        // The error is shown directly, with no file being refused. Three positions fill columns 1
        // to 3, so column 4 is "next ...".
        ed.ShowLoadError(0, 4);
        test::Settle(*ed.Hint_Pop);
        // The popup has a geometry of its own and may reach beyond the editor, so the grab covers
        // the rectangle around both.
        const QRect area = ed.frameGeometry().united(ed.Hint_Pop->geometry());
        shot =
            ed.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        // Ends the modal run; without it Execute() below would not return.
        ed.BtCancel->click();
    });
    ed.Execute(t, *w.FSettings);
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(test::ScreenFile("titleset_content_editor")));
}
