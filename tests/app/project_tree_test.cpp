// The project tree's rows over a hand-made project: every row as the tree
// shows it, checks, the editing rule and Qt's model checks.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFile>
#include <QTemporaryDir>

#include "app/frames/segments_model.h"
#include "project_builder.h"

using namespace kf;

namespace {

QString CheckText(const QVariant& v)
{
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
        out += QStringLiteral("%1 %2%3 | %4 | %5 | %6 | %7\n")
                   .arg(depth)
                   .arg(QString(depth * 2, u' '))
                   .arg(i.data(Qt::DisplayRole).toString())
                   .arg(image.isEmpty() ? QStringLiteral("-") : image)
                   .arg(CheckText(i.data(Qt::CheckStateRole)))
                   .arg(i.data(TSegmentsModel::RowEnabledRole).toBool() ? QStringLiteral("enabled")
                                                                         : QStringLiteral("disabled"))
                   .arg(overlay.isEmpty() ? QStringLiteral("-") : overlay);
        out += Dump(model, i, depth + 1);
    }
    return out;
}

class ProjectTree : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Tinput_titlesets project;
    TSegmentsModel model;

    void SetUp() override
    {
        test::BuildTreeProject(project, dir.path());
        model.SetProject(&project);
        model.SetRootCount(project.Count() + 1);
    }
    // The row at a path of row numbers from the root level.
    QModelIndex At(std::initializer_list<int> path) const
    {
        QModelIndex i;
        for (int row : path)
            i = model.index(row, 0, i);
        return i;
    }
};

}  // namespace

TEST_F(ProjectTree, EveryRowAsTheTablesSay)
{
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QString dump = Dump(model);
    dump.replace(dir.path(), QStringLiteral("<dir>"));
    QFile golden(QStringLiteral(KF_TEST_DATA_DIR "/golden/project_tree.txt"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    const QString expected = QString::fromUtf8(golden.readAll());
    if (dump != expected) {
        QFile actual(QStringLiteral(KF_SCREENS_DIR "/project_tree.actual.txt"));
        if (QDir().mkpath(QStringLiteral(KF_SCREENS_DIR)) && actual.open(QIODevice::WriteOnly))
            actual.write(dump.toUtf8());
    }
    EXPECT_EQ(dump.toStdString(), expected.toStdString());
}
