// The project tree's rows over a hand-made project: every row as the tree
// shows it, checks, the editing rule and Qt's model checks.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFile>
#include <QTemporaryDir>

#include "app/frames/segments_model.h"
#include "model/menu_templates.h"
#include "project_builder.h"

using namespace kf;

namespace {

// Tells a row with no check box ("-") from one whose box is empty ("[ ]"), so the golden text
// shows which rows can be checked at all.
QString CheckText(const QVariant& v)
{
    // This test has to come first: an invalid QVariant turns into 0, which is Qt::Unchecked, and a
    // row without a box would print as "[ ]".
    if (!v.isValid())
        return QStringLiteral("-");
    switch (v.toInt()) {
        case Qt::Checked:
            return QStringLiteral("[x]");
        case Qt::PartiallyChecked:
            return QStringLiteral("[~]");
        default:
            return QStringLiteral("[ ]");
    }
}

// One line per row, every row made: depth, text, image, check, enabled, overlay.
QString Dump(const TSegmentsModel& model, const QModelIndex& parent = {}, int depth = 0)
{
    QString out;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex i = model.index(row, 0, parent);
        const QString image = i.data(TSegmentsModel::ImageNameRole).toString();
        const QString overlay = i.data(TSegmentsModel::OverlayRole).toString();
        // A row at depth 1 starts with "1", one blank, two blanks of indent and then its text. A
        // missing image, check or overlay prints as "-", so the columns stay in place.
        out +=
            QStringLiteral("%1 %2%3 | %4 | %5 | %6 | %7\n")
                .arg(depth)
                .arg(QString(depth * 2, u' '))
                .arg(i.data(Qt::DisplayRole).toString())
                .arg(image.isEmpty() ? QStringLiteral("-") : image)
                .arg(CheckText(i.data(Qt::CheckStateRole)))
                .arg(i.data(TSegmentsModel::RowEnabledRole).toBool() ? QStringLiteral("enabled")
                                                                     : QStringLiteral("disabled"))
                .arg(overlay.isEmpty() ? QStringLiteral("-") : overlay);
        // Children follow their parent directly, so the text reads from top to bottom as a fully
        // opened tree does.
        out += Dump(model, i, depth + 1);
    }
    return out;
}

// Members are destroyed in reverse order: the model goes before the project it points to, and the
// folder goes last.
class ProjectTree : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Tinput_titlesets project;
    TSegmentsModel model;

    void SetUp() override
    {
        test::BuildTreeProject(project, dir.path());
        model.SetProject(&project);
        // One root row more than there are titlesets: row 0 holds the menu parameters and titleset
        // n, counted from 0, is at row n + 1. The paths in the tests below build on this.
        model.SetRootCount(project.Count() + 1);
    }
    // The row at a path of row numbers from the root level.
    QModelIndex At(std::initializer_list<int> path) const
    {
        // An invalid index stands for the root. Each step uses the index found so far as the
        // parent, so {1, 4, 1} is child 1 of child 4 of the first titleset's row.
        QModelIndex i;
        for (int row : path)
            i = model.index(row, 0, i);
        return i;
    }
};

}  // namespace

TEST_F(ProjectTree, EveryRowAsTheTablesSay)
{
    // Attached before the walk, so it is there while Dump asks for every row. In Warning mode a
    // broken model rule is logged and does not end the program.
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    QString dump = Dump(model);
    // The temporary folder has a new name on each run, so its path is replaced by a fixed mark
    // before the comparison.
    dump.replace(dir.path(), QStringLiteral("<dir>"));
    QFile golden(QStringLiteral(KF_TEST_DATA_DIR "/golden/project_tree.txt"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    const QString expected = QString::fromUtf8(golden.readAll());
    // On a difference the text really produced is saved beside the golden text's name, to be
    // compared or taken over. Failing to save it changes nothing in the result; the comparison
    // below decides.
    if (dump != expected) {
        QFile actual(QStringLiteral(KF_SCREENS_DIR "/project_tree.actual.txt"));
        if (QDir().mkpath(QStringLiteral(KF_SCREENS_DIR)) && actual.open(QIODevice::WriteOnly))
            actual.write(dump.toUtf8());
    }
    EXPECT_EQ(dump.toStdString(), expected.toStdString());
}

TEST_F(ProjectTree, ChecksChangeTheProjectOrAreRefused)
{
    bool converting = false;
    // The lambda holds the local flag by reference, so setting the flag at the end of the test
    // reaches the model without another assignment.
    model.Converting = [&] { return converting; };
    const QModelIndex loop = At({0, 2});
    const QModelIndex aac = At({1, 6, 0, 7});
    const QModelIndex data = At({1, 6, 0, 8});
    const QModelIndex vp9 = At({1, 6, 1, 8});
    const QModelIndex deinterlace = At({1, 5, 4});
    // Returns what setData answers, that is whether the model took the change. The state shown
    // afterwards is a separate matter, as the data stream case proves.
    auto check = [&](const QModelIndex& i, Qt::CheckState s) {
        return model.setData(i, int(s), Qt::CheckStateRole);
    };
    auto state = [](const QModelIndex& i) {
        return Qt::CheckState(i.data(Qt::CheckStateRole).toInt());
    };

    // The function in expect runs after the change was tried and looks at the project or at other
    // rows. An ASSERT inside it leaves only that function, and the next case still runs.
    struct Case {
        const char* name;
        QModelIndex row;
        Qt::CheckState to;
        bool taken;
        std::function<void()> expect;
    };
    // The order matters, as each case starts from what the one before left. The dropped stream
    // needs the attempt before it, "stream on again" needs the stream turned off, and "one segment
    // off" needs both segments on.
    const Case cases[] = {
        {"option flag", loop, Qt::Checked, true, [&] { EXPECT_TRUE(project.loop_playback); }},
        {"unsupported stream", vp9, Qt::Checked, false,
         [&] { EXPECT_EQ(state(vp9), Qt::Unchecked); }},
        // Turned on, a data stream finds no DVD stream: dropped (255), it stays unchecked...
        {"data stream", data, Qt::Checked, true,
         [&] {
             EXPECT_EQ(state(data), Qt::Unchecked);
             // The stream rows of this file start at row 6 with the video stream, so row 8 is
             // stream 2 of the file.
             EXPECT_EQ(project.GetTitleset(0)
                           ->FileSet()
                           .GetItem(0)
                           ->streams()
                           .GetItem(2)
                           ->dest_stream_index,
                       kDestDropped);
         }},
        // ... and a dropped stream is refused.
        {"dropped stream", data, Qt::Checked, false,
         [&] { EXPECT_EQ(state(data), Qt::Unchecked); }},
        {"stream off", aac, Qt::Unchecked, true,
         [&] {
             // One source stream turned off takes its DVD stream away: the group's text and its
             // child count must both go from two to one. The path is looked up again because the
             // rows below it have changed.
             EXPECT_EQ(At({1, 2}).data().toString(), "Audio (1 stream)");
             EXPECT_EQ(model.rowCount(At({1, 2})), 1);
             EXPECT_EQ(state(aac), Qt::Unchecked);
         }},
        {"stream on again", aac, Qt::Checked, true,
         [&] {
             EXPECT_EQ(model.rowCount(At({1, 2})), 2);
             EXPECT_EQ(At({1, 2, 0}).data().toString(),
                       "English, AC3, 2 ch. - Title in menu: \"English, AC3, 2 ch.\"");
         }},
        {"deinterlace every segment", deinterlace, Qt::Checked, true,
         [&] {
             // Checking the group row passes the value on to both of its segments.
             EXPECT_EQ(state(At({1, 5, 4, 0})), Qt::Checked);
             EXPECT_EQ(state(At({1, 5, 4, 1})), Qt::Checked);
             TImageProcessing* p = nullptr;
             // Queue positions match the child rows here: position 1 is the segment at {1, 5, 4,
             // 1}.
             ASSERT_TRUE(project.GetTitleset(0)->img_processings().FindByQueuePos(1, p));
             EXPECT_EQ(p->deinterleave_method, IDM_FFMPEG);
         }},
        {"one segment off", At({1, 5, 4, 1}), Qt::Unchecked, true,
         [&] {
             // With segment 0 on and segment 1 off the group shows the middle state, and only the
             // setting of segment 1 may have changed.
             EXPECT_EQ(state(deinterlace), Qt::PartiallyChecked);
             TImageProcessing* p = nullptr;
             ASSERT_TRUE(project.GetTitleset(0)->img_processings().FindByQueuePos(0, p));
             EXPECT_EQ(p->deinterleave_method, IDM_FFMPEG);
             ASSERT_TRUE(project.GetTitleset(0)->img_processings().FindByQueuePos(1, p));
             EXPECT_EQ(p->deinterleave_method, IDM_NONE);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.row, c.to), c.taken);
        c.expect();
    }
    SCOPED_TRACE("while converting nothing changes");
    // The cases above left the loop flag on and two audio rows, so a change slipping through would
    // show in either of the last two checks.
    converting = true;
    EXPECT_FALSE(check(loop, Qt::Unchecked));
    EXPECT_FALSE(check(aac, Qt::Unchecked));
    EXPECT_TRUE(project.loop_playback);
    EXPECT_EQ(model.rowCount(At({1, 2})), 2);
}

TEST_F(ProjectTree, EditorOfEachRowOrRefused)
{
    // A file of 51 streams: the 51st takes no editor.
    Tinput_file* many =
        test::AddSourceFile(*project.GetTitleset(1), test::MakeSizedFile(dir.path(), "many.ts", 10),
                            0, 1, 20 * test::kSecond, AVF_AUDIO);
    // One stream more than the 50 that take an editor, to test both sides of the limit.
    for (int i = 0; i < 51; ++i)
        test::AddInputStream(many, kStreamKindAudio, CODEC_ID_AC3, QStringLiteral("a%1").arg(i));
    // The file and its streams went straight into the project, so the model has to build the rows
    // below {2, 6} again before an index into them is taken.
    model.ReinitChildren(At({2, 6}));
    // The streams are the last rows of a file. If it had 57 rows and 51 streams, the first stream
    // would be row 6, the 50th row 6 + 49 and the 51st row 6 + 50.
    const int firstStream = many->GetInfoRowCount() - many->GetStreamCount();
    bool converting = false;
    model.Converting = [&] { return converting; };
    struct Case {
        const char* name;
        QModelIndex row;
        const char* editor;  // empty: refused
    };
    // Neighbouring rows differ on purpose: chapter 0 is refused while chapter 1 is edited, and a
    // resize segment has an editor while the row above it has none. A picture group and its member
    // share one editor.
    const Case cases[] = {
        {"disc name", At({0, 6}), "TVTEdit_Text"},
        {"template", At({0, 0}), "TVTEdit_Template_selector"},
        {"options check row", At({0, 1}), ""},
        {"disc text group", At({0, 5, 0}), "TVTEdit_customizer_TXT"},
        {"disc picture group", At({0, 5, 1}), "TVTEdit_Customizer_AVS"},
        {"disc picture member", At({0, 5, 1, 1}), "TVTEdit_Customizer_AVS"},
        {"title-menu text", At({1, 0, 0}), "TVTEdit_customizer_TXT"},
        {"title-menu thumbnail", At({1, 0, 1}), "TVTEdit_Customizer_AVS"},
        {"titleset video group", At({1, 1, 1}), "TVTEdit_Customizer_AVS"},
        {"audio stream", At({1, 2, 0}), "TVTEdit_out_stream"},
        {"subtitle stream", At({1, 3, 0}), "TVTEdit_out_stream"},
        {"chapter 0", At({1, 4, 0}), ""},
        {"chapter 1", At({1, 4, 1}), "TChapterEntryEditLink"},
        {"chapter text", At({1, 4, 1, 0}), "TVTEdit_customizer_TXT"},
        {"chapter thumbnail", At({1, 4, 1, 1}), "TVTEdit_Customizer_AVS"},
        {"resolution", At({1, 5, 0}), "Tvideo_processing_EditLink"},
        {"resize segment", At({1, 5, 3, 1}), "Tvideo_processing_EditLink"},
        {"resize row", At({1, 5, 3}), ""},
        {"deinterlace segment", At({1, 5, 4, 0}), ""},
        {"video stream", At({1, 6, 0, 6}), "TStreamDelayEditLink"},
        {"audio input stream", At({1, 6, 0, 7}), "TInAudiostreamPropsEdit"},
        {"unsupported stream", At({1, 6, 1, 8}), ""},
        {"stream 50", At({2, 6, 1, firstStream + 49}), "TInAudiostreamPropsEdit"},
        {"stream 51", At({2, 6, 1, firstStream + 50}), ""},
        {"file row", At({1, 6, 0}), ""},
        {"titleset root", At({1}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A wrong path must stop the test here, or an empty answer for it could pass as a refusal.
        ASSERT_TRUE(c.row.isValid());
        EXPECT_EQ(model.EditorClass(c.row), QString::fromLatin1(c.editor));
    }
    converting = true;
    // The disc name had an editor in the table above, so only the running conversion can be the
    // reason for the empty answer.
    EXPECT_EQ(model.EditorClass(At({0, 6})), "");
}

TEST_F(ProjectTree, NodeOfFindsTheRowOfEachObject)
{
    Tinput_titleset* t = project.GetTitleset(0);
    EXPECT_EQ(model.NodeOf(t), At({1}));
    EXPECT_EQ(model.NodeOf(&t->title_menu()), At({1, 0}));
    // This customizer is alone in its group, so the group row itself stands for it and there is no
    // member row to find.
    EXPECT_EQ(model.NodeOf(project.snaps().GetItem(0)), At({0, 5, 0}));
    // A customizer in a group of several: its own member row.
    EXPECT_EQ(model.NodeOf(project.snaps().GetItem(2)), At({0, 5, 1, 1}));
    EXPECT_EQ(model.NodeOf(t->snaps().GetItem(1)), At({1, 1, 1}));
    // The cast settles the pointer type NodeOf is called with, as a chapter can be passed as more
    // than one of its base types.
    EXPECT_EQ(model.NodeOf(static_cast<TMenu_customizer*>(t->Chapters().GetItem(1))),
              At({1, 4, 1}));
    EXPECT_EQ(model.NodeOf(&t->output().subtitle()), At({1, 3}));
    EXPECT_EQ(model.NodeOf(t->output().audio().GetItem(1)), At({1, 2, 1}));
    const Tinput_file* b = t->FileSet().GetItem(1);
    EXPECT_EQ(model.NodeOf(static_cast<const TBase_stream*>(b->streams().GetItem(2))),
              At({1, 6, 1, 8}));
    // The null pointer needs a type for the call. The answer is an invalid index, which callers
    // can test for.
    EXPECT_FALSE(model.NodeOf(static_cast<const Tinput_titleset*>(nullptr)).isValid());
}

TEST_F(ProjectTree, HintsEscapeWhatTheProjectHolds)
{
    // The entry is added here and reached below as item 0, which holds only while the list was
    // empty before.
    project.MenuTemplate().localized_names.AddItem()->Description = QStringLiteral(
        "A <blue> template, with a description long enough to wrap onto a second line here");
    project.MenuTemplate().localized_names.GetItem(0)->template_name =
        QStringLiteral("Blue & white");
    // Both texts are escaped, "&" to "&amp;" and "<blue>" to "&lt;blue&gt;", so the markup in the
    // hint is the hint's own. The wrapped line starts with the same indent of 150 as the first
    // one.
    EXPECT_EQ(At({0}).data(TSegmentsModel::HintRole).toString(),
              "<B>Menu parameters</B><hr><br><b>Template:</b><IND x=\"150\">Blue &amp; white<br>"
              "<b>Description:</b><IND x=\"150\">A &lt;blue&gt; template, with a description long "
              "enough to wrap "
              "<br><IND x=\"150\">onto a second line here<br><br>");
    EXPECT_EQ(At({0, 1}).data(TSegmentsModel::HintRole).toString(),
              "When DVD is inserted, plays immediately <br>the movie instead of going to menu");
    EXPECT_EQ(At({0, 5}).data(TSegmentsModel::HintRole).toString(), "");
    // The counts come from the project built in SetUp: 4 files, 2 chapters, 2 audio streams and 1
    // subtitle. The video line is asked from the titleset, so this test does not fix its wording.
    EXPECT_EQ(
        At({1}).data(TSegmentsModel::HintRole).toString(),
        "<IND x=\"16\"><IMG src=\"idx:0\" align=\"middle\"><B>  Titleset #1</B><br><br>"
        "<b>File(s):</b><IND x=\"120\">4<br><b>Duration:</b><IND x=\"120\">00:01:30<br>"
        "<b>Chapters:</b><IND x=\"120\">2<br><b>Video:</b><IND x=\"120\">" +
            project.GetTitleset(0)->GetOutputSummary() +
            "<br><br><b>Audio(s):</b><IND x=\"120\">2<br><IND x=\"120\">English, AC3, 2 ch.<br>"
            "<IND x=\"120\">Français, AC3, 2 ch.<br><br><b>Subtitle(s):</b><IND x=\"120\">1<br>"
            "<IND x=\"120\">English<br>");
    EXPECT_TRUE(
        At({1, 4, 1, 0}).data(TSegmentsModel::HintRole).toString().contains("Text too long"));
    // The tool tip is built as a table, unlike the plain hint text read through HintRole.
    EXPECT_TRUE(At({1, 4, 1, 0}).data(Qt::ToolTipRole).toString().contains("<table"));
}

TEST_F(ProjectTree, OptionRowsFollowTheTemplatePages)
{
    struct Case {
        const char* file;
        bool autoPlay, skipRoot;
    };
    // The first case has no template loaded and turns both rows off. The other two differ in their
    // pages, so autoplay depends on a title page being there.
    const Case cases[] = {
        {"", false, false},
        {"plain_blue/plain_blue.ini", false, true},  // no title page
        {"two_titles/two_titles.ini", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TMenu_Template& tpl = project.MenuTemplate();
        // The project's template is shared by all the cases, so the pages of the last one have to
        // go first, above all for the case that loads nothing.
        tpl.Clear();
        if (*c.file) {
            tpl.SetFileName(QStringLiteral(KF_TEST_DATA_DIR "/templates/") + c.file);
            ASSERT_TRUE(tpl.LoadFromFile(false));
        }
        // No call here tells the model about the new template, so the enabled state has to be
        // worked out when the role is read.
        EXPECT_EQ(At({0, 1}).data(TSegmentsModel::RowEnabledRole).toBool(), c.autoPlay);
        EXPECT_EQ(At({0, 4}).data(TSegmentsModel::RowEnabledRole).toBool(), c.skipRoot);
    }
}
