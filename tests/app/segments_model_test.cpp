// The project tree's root level: one DVD-options row, one row per titleset,
// rows inserted before or after a root, texts from the bound titlesets.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/frames/segments_model.h"
#include "model/titlesets.h"

using namespace kf;

namespace {

Tinput_titleset* AddTitle(Tinput_titlesets& project, const QString& file, int64_t durationUs)
{
    Tinput_titleset* ts = project.AddTitleset();
    auto* f = static_cast<Tinput_file*>(ts->FileSet().AddItem());
    f->file_name = file;
    f->duration_from_file = durationUs;
    return ts;
}

QStringList Texts(const TSegmentsModel& model)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.data(model.index(r, 0), Qt::DisplayRole).toString();
    return out;
}

}  // namespace

TEST(SegmentsModel, RootRowsFollowTheProject)
{
    Tinput_titlesets project;
    project.Project_Name = "My DVD";
    TSegmentsModel model;
    model.SetProject(&project);
    EXPECT_EQ(model.rowCount(), 0);

    // Minutes round to the nearest, at least one.
    AddTitle(project, "/m/a.mkv", 29'000'000);
    AddTitle(project, "/m/b.clip.mp4", 90'000'000);
    model.SetRootCount(project.Count() + 1);
    EXPECT_EQ(Texts(model), QStringList({"DVD Options - \"My DVD\"", "Titleset 1 - ~1 min. \"a\"",
                                         "Titleset 2 - ~2 min. \"b.clip\""}));
    EXPECT_EQ(model.data(model.index(0, 0), TSegmentsModel::ImageNameRole).toString(), "Menu");
    EXPECT_EQ(model.data(model.index(2, 0), TSegmentsModel::ImageNameRole).toString(), "TitleSet");
    EXPECT_EQ(model.NodeData(model.index(0, 0))->titleset, nullptr);
    EXPECT_EQ(model.NodeData(model.index(2, 0))->titleset, project.GetTitleset(1));
    EXPECT_EQ(model.NodeData(model.index(2, 0))->project, &project);
    EXPECT_EQ(model.RootOf(project.GetTitleset(0)).row(), 1);

    // A titleset put first in the project gets a root before the old first one.
    Tinput_titleset* c = AddTitle(project, "/m/c.avi", 600'000'000);
    c->SetIndex(0);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const QModelIndex row = model.InsertRoot(1, amInsertBefore);
    EXPECT_EQ(row.row(), 1);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(changed.count(), 1);  // the rows below are renumbered
    EXPECT_EQ(model.NodeData(row)->titleset, c);
    EXPECT_EQ(Texts(model).mid(1),
              QStringList({"Titleset 1 - ~10 min. \"c\"", "Titleset 2 - ~1 min. \"a\"",
                           "Titleset 3 - ~2 min. \"b.clip\""}));
    // After the last root.
    Tinput_titleset* d = AddTitle(project, "/m/d.ts", 60'000'000);
    EXPECT_EQ(model.NodeData(model.InsertRoot(3, amInsertAfter))->titleset, d);
    EXPECT_FALSE(model.InsertRoot(5, amInsertAfter).isValid());
    EXPECT_EQ(model.rowCount(), 5);

    model.SetRootCount(2);
    EXPECT_EQ(model.rowCount(), 2);
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
    model.SetRootCount(1);
    model.SetProject(nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}
