// The project tree's in-place editors in the window, offscreen: the edit
// driver (F2, double click, Enter, Escape), the disc name, the menu
// template, menu items, streams, chapter starts, stream delays and the
// video-format rows.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "app/F_ReelforgeMain.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/U_VTEditors.h"
#include "app/core/adding_sources.h"
#include "app/file_dialogs.h"
#include "app/frames/fr_Thumbnail_settings.h"
#include "app/frames/fr_choice_edit.h"
#include "app/frames/fr_inaudiostream_prop.h"
#include "app/frames/fr_list_templates.h"
#include "app/frames/fr_outstream_prop.h"
#include "app/frames/fr_snaptext_edit.h"
#include "app/frames/fr_text_edit.h"
#include "app/frames/segments_model.h"
#include "app/time_spin_box.h"
#include "app/tree/project_tree_panel.h"
#include "app_test_support.h"
#include "input/input_plugins.h"
#include "model/chapters.h"
#include "model/menu_customizers.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "project_builder.h"
#include "quiet_window.h"
#include "screens_support.h"
#include "support/strict_prompt.h"
#include "test_home.h"

using namespace kf;

namespace {

class TreeEditors : public ::testing::Test {
protected:
    test::TestHome home;
    QTemporaryDir dir;
    std::unique_ptr<TFrm_ReelforgeMain> w;

    void SetUp() override
    {
        w = test::MakeQuietWindow();
        test::BuildTreeProject(*w->FProject, dir.path());
        Model().SetRootCount(w->FProject->Count() + 1);
    }
    void TearDown() override
    {
        w.reset();
        QCoreApplication::processEvents();
    }
    TSegmentsModel& Model() const { return *w->SegmentsModel; }
    TVTEditTree& Tree() const { return *w->TVSegments; }
    QModelIndex At(std::initializer_list<int> path) const
    {
        QModelIndex i;
        for (int row : path)
            i = Model().index(row, 0, i);
        return i;
    }
    Tinput_titleset& Title(int i) const { return *w->FProject->GetTitleset(i); }
    // The events queued by an editor run (a re-opened editor, deferred deletes).
    static void Settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
};

// ---- the driver and the disc name --------------------------------------------------------

TEST_F(TreeEditors, DiscNameEndsOnEnterCancelsOnEscapeAndGivesBackTheConvertDefault)
{
    Tframe_text_edit* frame = w->TreePanel->Frames().frame_text_edit;
    ASSERT_TRUE(w->Btconvert->isDefault());

    // F2 opens the current row's editor.
    Tree().setCurrentIndex(At({0, 6}));
    QTest::keyClick(&Tree(), Qt::Key_F2);
    ASSERT_TRUE(Tree().IsEditing());
    EXPECT_EQ(frame->parentWidget(), Tree().viewport());
    EXPECT_FALSE(frame->isHidden());
    EXPECT_FALSE(w->Btconvert->isDefault());
    EXPECT_EQ(frame->Ed_Text->text(), "Golden");
    EXPECT_EQ(frame->height(), 24);
    frame->Ed_Text->setText(QStringLiteral("  My disc "));
    QTest::keyClick(frame->Ed_Text, Qt::Key_Return);
    EXPECT_FALSE(Tree().IsEditing());
    EXPECT_EQ(w->FProject->Project_Name, "  My disc ");  // as typed
    EXPECT_TRUE(frame->isHidden());
    EXPECT_NE(frame->parentWidget(), Tree().viewport());
    EXPECT_TRUE(w->Btconvert->isDefault());

    // A double click opens it too; Escape writes nothing.
    w->TreePanel->DblClick(At({0, 6}));
    ASSERT_TRUE(Tree().IsEditing());
    frame->Ed_Text->setText(QString());
    QTest::keyClick(frame->Ed_Text, Qt::Key_Escape);
    EXPECT_FALSE(Tree().IsEditing());
    EXPECT_EQ(w->FProject->Project_Name, "  My disc ");
    EXPECT_TRUE(w->Btconvert->isDefault());

    // The close button ends the edit, an empty name included.
    ASSERT_TRUE(Tree().EditNode(At({0, 6})));
    frame->Ed_Text->setText(QString());
    frame->bt_close->click();
    EXPECT_FALSE(Tree().IsEditing());
    EXPECT_EQ(w->FProject->Project_Name, "");

    // Rows without an editor, and every row while converting, are refused.
    EXPECT_FALSE(Tree().EditNode(At({0, 1})));
    w->SetOperation(TFrm_ReelforgeMain::OP_CONVERTING);
    EXPECT_FALSE(Tree().EditNode(At({0, 6})));
    w->SetOperation(TFrm_ReelforgeMain::OP_IDLE);
}

TEST_F(TreeEditors, KeysAnEditorLeavesDoNotMoveTheTree)
{
    w->show();
    w->activateWindow();
    Tree().setCurrentIndex(At({0, 6}));
    ASSERT_TRUE(Tree().EditNode(At({0, 6})));
    ASSERT_TRUE(test::PumpUntil(
        [&] { return w->TreePanel->Frames().frame_text_edit->Ed_Text->hasFocus(); }, 2000));
    // The line edit leaves Down to its parents.
    QTest::keyClick(w->TreePanel->Frames().frame_text_edit->Ed_Text, Qt::Key_Down);
    EXPECT_TRUE(Tree().IsEditing());
    EXPECT_EQ(Tree().currentIndex(), At({0, 6}));
    Tree().CancelEditNode();
    EXPECT_TRUE(Tree().hasFocus());
    QTest::keyClick(&Tree(), Qt::Key_Down);
    EXPECT_EQ(Tree().currentIndex(), At({0, 7}));
}

TEST_F(TreeEditors, RowsGoingAwayTakeTheOpenEditWithThem)
{
    ASSERT_TRUE(Tree().EditNode(At({1, 5, 0})));
    Model().ReinitChildren(At({1, 5}));
    EXPECT_FALSE(Tree().IsEditing());
    EXPECT_TRUE(w->TreePanel->Frames().frame_choice_edit->isHidden());
    EXPECT_TRUE(w->Btconvert->isDefault());
    ASSERT_TRUE(Tree().EditNode(At({0, 6})));
    Model().Clear();
    EXPECT_FALSE(Tree().IsEditing());
}

TEST_F(TreeEditors, MenuTextOfAChapterEntry)
{
    Tchapter* chapter = Title(0).Chapters().GetItem(1);
    ASSERT_TRUE(Tree().EditNode(At({1, 4, 1, 0})));
    Tframe_snaptext_edit* frame = w->TreePanel->Frames().frame_snaptext_edit;
    EXPECT_EQ(frame->parentWidget(), Tree().viewport());
    EXPECT_EQ(frame->ed_snap_text->text(), chapter->text_label());
    frame->ed_snap_text->setText(QStringLiteral("Arrival"));
    QTest::keyClick(frame->ed_snap_text, Qt::Key_Enter);
    EXPECT_FALSE(Tree().IsEditing());
    EXPECT_EQ(chapter->text_label(), "Arrival");
    EXPECT_EQ(chapter->text_action, SNAPACTION_REPLACE);
    EXPECT_TRUE(w->Btconvert->isDefault());
}

// ---- menu template ------------------------------------------------------------------------

TEST_F(TreeEditors, TemplateRowSwitchesOnlyToAnotherTemplate)
{
    ASSERT_NE(w->FTemplates, nullptr);
    const QString kOther = QStringLiteral("Default, simple menu");
    const QString folder = QStringLiteral(KF_TEST_DATA_DIR "/templates/");
    ASSERT_NE(w->FTemplates->AddTemplateFile(folder + "plain_blue/plain_blue.ini", true), nullptr);
    // The program's own template: one the menu builder can use.
    const QString other = QStringLiteral(KF_BUILD_TEMPLATES_DIR "/default_simple/default_simple.ini");
    ASSERT_NE(w->FTemplates->AddTemplateFile(other, true), nullptr);
    Tinput_titlesets& project = *w->FProject;
    ASSERT_TRUE(
        w->FTemplates->FindByName(QStringLiteral("Plain Blue"), &project.MenuTemplate(), true));
    SetupProjectMenus(project, 0x0409);
    for (int i = 0; i < project.Count(); ++i)
        SetupTitlesetMenus(*project.GetTitleset(i), DefaultMenuButtonTexts());
    Model().SetRootCount(0);
    Model().SetRootCount(project.Count() + 1);
    Tframe_list_template* frame = w->TreePanel->Frames().frame_list_template;

    // The project's template preselected; choosing it again changes nothing.
    ASSERT_TRUE(Tree().EditNode(At({0, 0})));
    EXPECT_EQ(frame->parentWidget(), Tree().viewport());
    // Over its own row: the rows below stay readable (the thumbnails show
    // in the open list only).
    EXPECT_LT(frame->geometry().bottom(), Tree().visualRect(At({0, 2})).top());
    EXPECT_EQ(frame->cb_templates->view()->iconSize(),
              QSize(TMenu_Templates::kThumbWidth, TMenu_Templates::kThumbHeight));
    EXPECT_EQ(frame->cb_templates->currentText(), "Plain Blue");
    EXPECT_EQ(frame->cb_templates->width(), Tree().EditRect(At({0, 0}), 0).width() - 71);
    EXPECT_FALSE(w->Btconvert->isDefault());
    TMenu_customizer* kept = project.GetTitleset(0)->snaps().GetItem(0);
    frame->bt_template_list_ok->click();
    EXPECT_FALSE(Tree().IsEditing());
    EXPECT_EQ(project.GetTitleset(0)->snaps().GetItem(0), kept);  // not collected again
    EXPECT_NE(frame->parentWidget(), Tree().viewport());
    EXPECT_TRUE(frame->isHidden());
    EXPECT_TRUE(w->Btconvert->isDefault());

    // Escape keeps the template.
    ASSERT_TRUE(Tree().EditNode(At({0, 0})));
    frame->cb_templates->setCurrentIndex(frame->cb_templates->findText(kOther));
    QTest::keyClick(frame->cb_templates, Qt::Key_Escape);
    EXPECT_FALSE(Tree().IsEditing());
    EXPECT_EQ(project.menu_template_file, folder + "plain_blue/plain_blue.ini");
    EXPECT_NE(frame->parentWidget(), Tree().viewport());

    // Another template: switched, and the rows show its items.
    ASSERT_TRUE(Tree().EditNode(At({0, 0})));
    frame->cb_templates->setCurrentIndex(frame->cb_templates->findText(kOther));
    QTest::keyClick(frame->cb_templates, Qt::Key_Return);
    EXPECT_FALSE(Tree().IsEditing());
    EXPECT_EQ(project.menu_template_file, other);
    EXPECT_EQ(project.MenuTemplate().GetLocalizedName(), kOther);
    EXPECT_EQ(Model().rowCount(At({0, 5})), project.snaps().GetGroupCount());
    EXPECT_EQ(Model().rowCount(At({1, 1})), project.GetTitleset(0)->snaps().GetGroupCount());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(w->FPreviewMode, PM_TEMPLATE);
}

// A template the menu builder cannot use (a copy of one without its
// pictures) is refused as it is chosen, with its reason; the project keeps
// its template.
TEST_F(TreeEditors, ATemplateTheBuilderCannotUseIsRefusedWhenChosen)
{
    ASSERT_NE(w->FTemplates, nullptr);
    QTemporaryDir folder;
    const QString copy = folder.filePath("plain_blue.ini");
    ASSERT_TRUE(QFile::copy(KF_TEST_DATA_DIR "/templates/plain_blue/plain_blue.ini", copy));
    const QString kept = QStringLiteral(KF_BUILD_TEMPLATES_DIR "/default_simple/default_simple.ini");
    ASSERT_NE(w->FTemplates->AddTemplateFile(copy, true), nullptr);
    ASSERT_NE(w->FTemplates->AddTemplateFile(kept, true), nullptr);
    Tinput_titlesets& project = *w->FProject;
    ASSERT_TRUE(w->FTemplates->FindByName(QStringLiteral("Default, simple menu"),
                                          &project.MenuTemplate(), true));
    SetupProjectMenus(project, 0x0409);
    Tframe_list_template* frame = w->TreePanel->Frames().frame_list_template;

    test::StrictPrompt prompt;
    prompt.Expect("The menu template \"Plain Blue\" cannot be used: Button 1 of menu page "
                  "\"Chapters\" has no size and no highlight picture to take one from",
                  w->Title);
    ASSERT_TRUE(Tree().EditNode(At({0, 0})));
    frame->cb_templates->setCurrentIndex(frame->cb_templates->findText("Plain Blue"));
    QTest::keyClick(frame->cb_templates, Qt::Key_Return);
    EXPECT_FALSE(prompt.Pending());
    EXPECT_FALSE(Tree().IsEditing());
    EXPECT_EQ(project.menu_template_file, kept);
    EXPECT_EQ(project.MenuTemplate().GetLocalizedName(), "Default, simple menu");
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(w->grab().save(test::ScreenFile("tree_unusable_template_refused")));
}

// ---- menu items and streams --------------------------------------------------------------

TEST_F(TreeEditors, PictureItemsEditedAloneOrWithTheirLikes)
{
    Tframe_Thumbnail_settings* frame = w->TreePanel->Frames().frame_Thumbnail_settings;
    // A chapter's thumbnail: the frame two rows high, from under the row's image.
    const QModelIndex thumb = At({1, 4, 1, 1});
    ASSERT_TRUE(Tree().EditNode(thumb));
    const QRect cell = Tree().EditRect(thumb, 0);
    // Near the view's bottom it rises to stay whole in the view.
    const int top = std::min(cell.top() - 1, Tree().viewport()->height() - 48);
    EXPECT_EQ(frame->geometry(), QRect(cell.left() - 24, top, cell.width() + 24, 48));
    Tchapter* chapter = Title(0).Chapters().GetItem(1);
    frame->SetAction(SNAPACTION_NOCHANGES);
    QTest::keyClick(frame->cb_thumbnail_kind, Qt::Key_Enter);
    EXPECT_FALSE(Tree().IsEditing());
    EXPECT_EQ(chapter->cust_action(), SNAPACTION_NOCHANGES);
    EXPECT_TRUE(w->Btconvert->isDefault());

    // The disc's backgrounds: one row for both pages, one edit for both.
    const QModelIndex group = At({0, 5, 1});
    ASSERT_GT(Model().rowCount(group), 1);
    ASSERT_TRUE(Tree().EditNode(group));
    frame->SetAction(SNAPACTION_DELETE);
    ASSERT_TRUE(Tree().EndEditNode());
    int removed = 0;
    for (int i = 0; i < w->FProject->snaps().Count(); ++i) {
        const TMenu_customizer* c = w->FProject->snaps().GetItem(i);
        if (c->Location() == ML_PAGE_BACKGROUND && c->original_type() == GT_BITMAP) {
            EXPECT_EQ(c->cust_action(), SNAPACTION_DELETE);
            ++removed;
        }
    }
    EXPECT_EQ(removed, 2);

    // A member row alone changes its own item only.
    ASSERT_TRUE(Tree().EditNode(At({0, 5, 1, 1})));
    frame->SetAction(SNAPACTION_NOCHANGES);
    ASSERT_TRUE(Tree().EndEditNode());
    EXPECT_EQ(Model().NodeData(At({0, 5, 1, 1}))->customizer->cust_action(), SNAPACTION_NOCHANGES);
    EXPECT_EQ(Model().NodeData(At({0, 5, 1, 0}))->customizer->cust_action(), SNAPACTION_DELETE);

    // Cancel takes the frame off the tree and writes nothing.
    ASSERT_TRUE(Tree().EditNode(thumb));
    frame->SetAction(SNAPACTION_DELETE);
    QTest::keyClick(frame->ed_file, Qt::Key_Escape);
    EXPECT_EQ(chapter->cust_action(), SNAPACTION_NOCHANGES);
    EXPECT_NE(frame->parentWidget(), Tree().viewport());
}

TEST_F(TreeEditors, OutputAndInputStreams)
{
    // An output stream: its label typed, Enter writes it.
    Tfrm_outstream_properties* out = w->TreePanel->Frames().frm_outstream_properties;
    const QModelIndex audio = At({1, 2, 0});
    Tbase_output_stream* stream = Model().NodeData(audio)->output_stream;
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(Tree().EditNode(audio));
    EXPECT_EQ(out->height(), Tree().EditRect(audio, 0).height() + 4);
    EXPECT_FALSE(w->Btconvert->isDefault());
    out->Ed_Thumbnail_text->setText(QStringLiteral("Director"));
    QTest::keyClick(out->Ed_Thumbnail_text, Qt::Key_Return);
    EXPECT_FALSE(Tree().IsEditing());
    EXPECT_EQ(stream->thumb_label, "Director");
    EXPECT_TRUE(w->Btconvert->isDefault());

    // A source audio stream: Escape on any of its controls drops the change,
    // its close button writes back.
    Tframe_inaudiostream_prop* in = w->TreePanel->Frames().frame_inaudiostream_prop;
    const QModelIndex source = At({1, 6, 0, 7});
    Tinput_stream* s = Model().NodeData(source)->input_stream;
    ASSERT_NE(s, nullptr);
    const bool was = s->compress_audio;
    ASSERT_TRUE(Tree().EditNode(source));
    EXPECT_FALSE(w->Btconvert->isDefault());
    in->CkLoudness->setChecked(!was);
    QTest::keyClick(in->CkLoudness, Qt::Key_Escape);
    EXPECT_FALSE(Tree().IsEditing());
    EXPECT_EQ(s->compress_audio, was);
    ASSERT_TRUE(Tree().EditNode(source));
    in->CkLoudness->setChecked(!was);
    in->bt_close->click();
    EXPECT_FALSE(Tree().IsEditing());
    EXPECT_EQ(s->compress_audio, !was);
    EXPECT_TRUE(w->Btconvert->isDefault());
}

// ---- chapter starts ----------------------------------------------------------------------

class ChapterEditor : public TreeEditors {
protected:
    void SetUp() override
    {
        TreeEditors::SetUp();
        // The second segment made long enough to hold every chapter below:
        // the editor refuses a start past the title's end.
        for (int i = 0; i < Title(0).FileSet().Count(); ++i) {
            auto* f = static_cast<Tinput_file*>(Title(0).FileSet().GetItem(i));
            if (f->Queue_Pos == 1)
                f->duration_from_file = 500 * test::kSecond;
        }
        TChapter_collection& c = Chapters();
        c.GetItem(1)->Setstart_pts(100'700'000);  // 100.7 s
        c.AddChapter(200 * test::kSecond);
        c.AddChapter(300 * test::kSecond);
        Model().ReinitChildren(At({1, 4}));
        // The chapters' own rows made, so their records can be checked.
        for (int i = 0; i < c.Count(); ++i)
            Model().rowCount(At({1, 4, i}));
    }
    TChapter_collection& Chapters() const { return Title(0).Chapters(); }
    TChapterEntryEditLink* Link() const
    {
        return dynamic_cast<TChapterEntryEditLink*>(Tree().EditLink());
    }
    QDoubleSpinBox* Spin() const { return Link()->Spin(); }
    // Types over the spin's text and presses a key on it.
    void Type(const QString& text, Qt::Key key = Qt::Key_Return) const
    {
        QLineEdit* edit = Spin()->findChild<QLineEdit*>();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, key);
    }
    int64_t Start(int i) const { return Chapters().GetItem(i)->start_pts(); }
};

TEST_F(ChapterEditor, ShowsMinutesAndSecondsAndKeepsAnUnchangedStartExact)
{
    ASSERT_TRUE(Tree().EditNode(At({1, 4, 1})));
    ASSERT_NE(Link(), nullptr);
    EXPECT_EQ(Link()->ToolBar()->windowTitle(), "Chapter duration");
    // As tall as its spin needs, so the digits are whole.
    EXPECT_EQ(Link()->ToolBar()->width(), 120);
    EXPECT_GE(Link()->ToolBar()->height(), std::max(22, Spin()->minimumSizeHint().height()));
    EXPECT_EQ(Spin()->width(), 100);
    EXPECT_EQ(Spin()->singleStep(), 15);
    EXPECT_EQ(Spin()->text(), "01:40");
    QTest::keyClick(Spin()->findChild<QLineEdit*>(), Qt::Key_Return);
    EXPECT_FALSE(Tree().IsEditing());
    EXPECT_EQ(Start(1), 100'700'000);

    // The same text typed again is the same value.
    ASSERT_TRUE(Tree().EditNode(At({1, 4, 1})));
    Type(QStringLiteral("01:40"));
    EXPECT_EQ(Start(1), 100'700'000);

    // Refused texts keep the old value; Escape writes nothing.
    for (const char* refused : {"x", "0:00"}) {
        ASSERT_TRUE(Tree().EditNode(At({1, 4, 1})));
        Type(QString::fromLatin1(refused));
        EXPECT_EQ(Start(1), 100'700'000) << refused;
    }
    ASSERT_TRUE(Tree().EditNode(At({1, 4, 1})));
    Type(QStringLiteral("2"), Qt::Key_Escape);
    EXPECT_FALSE(Tree().IsEditing());
    EXPECT_EQ(Start(1), 100'700'000);

    // Minutes and m:s.
    ASSERT_TRUE(Tree().EditNode(At({1, 4, 1})));
    Type(QStringLiteral("1:5"));
    EXPECT_EQ(Start(1), 65 * test::kSecond);
    Settle();
    EXPECT_TRUE(w->Btconvert->isDefault());  // never taken by this editor
}

// The editor's range is the title's: after the chapter before, before the
// next one and the title's end. A chapter in the first seconds (the add
// dialog accepts one there) shows as it is and can be set there.
TEST_F(ChapterEditor, RangeLiesBetweenTheNeighboursAndTheTitlesEnd)
{
    Chapters().GetItem(1)->Setstart_pts(5 * test::kSecond);
    Chapters().AddChapter(10 * test::kSecond);  // 0, 5, 10, 200, 300 s
    Model().ReinitChildren(At({1, 4}));
    for (int i = 0; i < Chapters().Count(); ++i)
        Model().rowCount(At({1, 4, i}));
    const int64_t length = Title(0).FileSet().GetTotalDuration();
    ASSERT_GT(length, 300 * test::kSecond);
    struct Row {
        int chapter;
        const char* shown;
        double first, last;
    };
    const Row rows[] = {
        {1, "00:05", 1, 9},
        {2, "00:10", 6, 199},
        {4, "05:00", 201, double((length + test::kSecond - 1) / test::kSecond - 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.chapter);
        ASSERT_TRUE(Tree().EditNode(At({1, 4, row.chapter})));
        EXPECT_EQ(Spin()->text(), row.shown);
        EXPECT_EQ(Spin()->minimum(), row.first);
        EXPECT_EQ(Spin()->maximum(), row.last);
        EXPECT_LT(Spin()->minimum(), Spin()->value()) << "room to go down";
        Tree().CancelEditNode();
    }

    // Typed inside the range, taken; at or past a neighbour, refused.
    ASSERT_TRUE(Tree().EditNode(At({1, 4, 1})));
    Type(QStringLiteral("00:07"));
    EXPECT_EQ(Start(1), 7 * test::kSecond);
    for (const char* refused : {"00:10", "00:00", "3:20"}) {
        ASSERT_TRUE(Tree().EditNode(At({1, 4, 1})));
        Type(QString::fromLatin1(refused));
        EXPECT_EQ(Start(1), 7 * test::kSecond) << refused;
    }
    EXPECT_EQ(Start(2), 10 * test::kSecond);
}

TEST_F(ChapterEditor, ArrowsEndTheEditAndOpenTheNeighbour)
{
    // Up from the third chapter: it is written, the second one opens.
    ASSERT_TRUE(Tree().EditNode(At({1, 4, 2})));
    Type(QStringLiteral("3:30"), Qt::Key_Up);
    EXPECT_EQ(Start(2), 210 * test::kSecond);
    Settle();
    ASSERT_TRUE(Tree().IsEditing());
    EXPECT_EQ(Tree().EditedNode(), At({1, 4, 1}));
    EXPECT_EQ(Start(1), 100'700'000);  // the arrow never stepped a value
    // Down on the last chapter just ends.
    Tree().CancelEditNode();
    ASSERT_TRUE(Tree().EditNode(At({1, 4, 3})));
    QTest::keyClick(Spin()->findChild<QLineEdit*>(), Qt::Key_Down);
    EXPECT_FALSE(Tree().IsEditing());
    Settle();
    EXPECT_FALSE(Tree().IsEditing());
    EXPECT_EQ(Start(3), 300 * test::kSecond);
    // Up on the first editable chapter ends too: the first one is not edited.
    ASSERT_TRUE(Tree().EditNode(At({1, 4, 1})));
    QTest::keyClick(Spin()->findChild<QLineEdit*>(), Qt::Key_Up);
    Settle();
    EXPECT_FALSE(Tree().IsEditing());
    EXPECT_EQ(Tree().currentIndex(), At({1, 4, 0}));
}

// ---- stream delays -----------------------------------------------------------------------

TEST_F(TreeEditors, StreamDelayShowsTheTotalOffsetAndStoresItPastPtsOffset)
{
    const QModelIndex row = At({1, 6, 0, 6});
    ASSERT_EQ(Model().EditorClass(row), "TStreamDelayEditLink");
    Tinput_stream* s = Model().NodeData(row)->input_stream;
    ASSERT_NE(s, nullptr);
    s->Pts_Offset = 1'500'000;
    s->delay = 500'000;
    ASSERT_TRUE(Tree().EditNode(row));
    auto* link = dynamic_cast<TStreamDelayEditLink*>(Tree().EditLink());
    ASSERT_NE(link, nullptr);
    QDoubleSpinBox* spin = link->Spin();
    EXPECT_EQ(spin->text(), "00:02");
    EXPECT_EQ(spin->minimum(), -30000);
    EXPECT_EQ(spin->singleStep(), 100);
    QLineEdit* edit = spin->findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClicks(edit, "45000 ms");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(s->delay, 30'000'000 - 1'500'000);

    ASSERT_TRUE(Tree().EditNode(row));
    dynamic_cast<TStreamDelayEditLink*>(Tree().EditLink())->Spin()->setValue(0);
    ASSERT_TRUE(Tree().EndEditNode());
    EXPECT_EQ(s->delay, -1'500'000);

    // A stored offset beyond the range shows clamped.
    s->delay = 90'000'000;
    ASSERT_TRUE(Tree().EditNode(row));
    EXPECT_EQ(dynamic_cast<TStreamDelayEditLink*>(Tree().EditLink())->Spin()->value(), 30000);
    Tree().CancelEditNode();
    EXPECT_EQ(s->delay, 90'000'000);
}

// The video row and an audio row read a typed delay alike (the audio rows'
// time format, or milliseconds with "ms"); what neither reads is refused and
// the delay stays.
TEST_F(TreeEditors, EveryStreamDelayReadsOneFormat)
{
    const QModelIndex video = At({1, 6, 0, 6}), audio = At({1, 6, 0, 7});
    ASSERT_EQ(Model().EditorClass(video), "TStreamDelayEditLink");
    ASSERT_EQ(Model().EditorClass(audio), "TInAudiostreamPropsEdit");
    struct Case {
        const char* typed;
        int64_t ms;  // the whole offset stored; 1234: refused, as it was
    } cases[] = {
        {"00:00.2", 200}, {"0.2", 200},         {"200 ms", 200},
        {"-1.5", -1500},  {"00:12.340", 12340}, {"abc", 1234},
    };
    for (const QModelIndex& row : {video, audio}) {
        Tinput_stream* s = Model().NodeData(row)->input_stream;
        ASSERT_NE(s, nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(row == video ? "video: " : "audio: ") + c.typed);
            s->Pts_Offset = 0;
            s->delay = 1'234'000;
            ASSERT_TRUE(Tree().EditNode(row));
            auto* link = dynamic_cast<TStreamDelayEditLink*>(Tree().EditLink());
            QAbstractSpinBox* field = nullptr;
            if (row == video)
                field = link ? link->Spin() : nullptr;
            else
                field = w->TreePanel->Frames().frame_inaudiostream_prop->spin_start_pts;
            ASSERT_NE(field, nullptr);
            // The value shown is selected: typing replaces it.
            QTest::keyClicks(field, c.typed);
            QTest::keyClick(field, Qt::Key_Return);
            EXPECT_FALSE(Tree().IsEditing());
            EXPECT_EQ(s->delay, c.ms * 1000);
        }
    }
}

// ---- video format ------------------------------------------------------------------------

TEST_F(TreeEditors, VideoFormatRowsWriteOneOrEveryTitleset)
{
    Tframe_choice_edit* frame = w->TreePanel->Frames().frame_choice_edit;
    QComboBox* list = frame->cb_choice;
    // Chooses entry (-1: none) on a row of the first titleset's video rows.
    const auto choose = [&](std::initializer_list<int> path, int entry) {
        EXPECT_TRUE(Tree().EditNode(At(path)));
        list->setCurrentIndex(entry);
        EXPECT_TRUE(Tree().EndEditNode());
    };
    for (int i = 0; i < 2; ++i) {
        Title(i).SetPal(true);
        Title(i).SetWide(false);
    }

    // Standard: the list without "Automatic", the titleset's own preselected.
    ASSERT_TRUE(Tree().EditNode(At({1, 5, 1})));
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0), "PAL (Europe)");
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_TRUE(frame->bt_resize_edit->isHidden());
    EXPECT_EQ(frame->height(), 24);
    Tree().CancelEditNode();

    struct Case {
        const char* name;
        bool standardForAll;
        bool screenForAll;
    } cases[] = {{"per titleset", false, false}, {"for the disc", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w->FSettings->TvFmt_Constant_video_Standard = c.standardForAll;
        w->FSettings->TvFmt_Constant_TV_Screen = c.screenForAll;
        choose({1, 5, 1}, 1);  // NTSC
        EXPECT_FALSE(Title(0).IsPal());
        EXPECT_EQ(Title(1).IsPal(), !c.standardForAll);
        choose({1, 5, 2}, 1);  // 16:9
        EXPECT_TRUE(Title(0).IsWide());
        EXPECT_EQ(Title(1).IsWide(), c.screenForAll);
        // Back as they were for the next case.
        for (int i = 0; i < 2; ++i) {
            Title(i).SetPal(true);
            Title(i).SetWide(false);
        }
    }

    choose({1, 5, 0}, int(ORM_HALF_D1));
    EXPECT_EQ(Title(0).GetOutputResolution(), ORM_HALF_D1);
    EXPECT_EQ(Title(1).GetOutputResolution(), ORM_FULL_D1);

    // A segment's method; the resize button is offered there.
    TImageProcessing* p = nullptr;
    ASSERT_TRUE(Title(0).img_processings().FindByQueuePos(1, p));
    ASSERT_TRUE(Tree().EditNode(At({1, 5, 3, 1})));
    EXPECT_EQ(list->currentIndex(), int(IPM_USER));
    EXPECT_FALSE(frame->bt_resize_edit->isHidden());
    list->setCurrentIndex(int(IPM_LETTERBOX));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(Tree().IsEditing());
    EXPECT_EQ(p->padding_method, IPM_LETTERBOX);

    // Nothing chosen: nothing written.
    choose({1, 5, 3, 1}, -1);
    EXPECT_EQ(p->padding_method, IPM_LETTERBOX);
    choose({1, 5, 0}, -1);
    EXPECT_EQ(Title(0).GetOutputResolution(), ORM_HALF_D1);

    // The resize button: the preview off, the dialog over the row's titleset.
    Tinput_titleset* resized = nullptr;
    w->OpenVideoParametersDialog = [&](Tinput_titleset& t) { resized = &t; };
    ASSERT_TRUE(Tree().EditNode(At({1, 5, 3, 0})));
    frame->bt_resize_edit->click();
    EXPECT_EQ(w->FPreviewMode, PM_NONE);
    EXPECT_EQ(resized, &Title(0));
    Tree().CancelEditNode();
}

}  // namespace
