/*
 * Keeps the root rows and answers the view's questions about structure. Each index carries a
 * pointer to its TSegmentNode, from which the record, the parent and the children are reached.
 * Roots are added and removed between the begin and end calls that Qt's model contract requires,
 * while deeper rows are made when index or rowCount first asks for them. A root keeps the titleset
 * it was bound to when made, but its displayed number comes from its current row.
 */
#include "app/frames/segments_model.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QStyle>
#include <algorithm>

#include "foundation/utils.h"
#include "model/titlesets.h"

namespace kf {

namespace {

const QString kOptionsRootText = QStringLiteral("DVD Options - \"%s\"");
const QString kTitlesetRootText = QStringLiteral("Titleset %d - ~%d min. \"%s\"");
const QString kOptionsImage = QStringLiteral("Menu");
const QString kTitlesetImage = QStringLiteral("TitleSet");

constexpr int64_t kMinuteUs = 60'000'000;
constexpr int64_t kHalfMinuteUs = 30'000'000;

// Whole minutes of a duration rounded to the nearest minute, at least 1.
int RoundedMinutes(int64_t durationUs)
{
    // 89 seconds give 119 / 60 = 1 and 90 seconds give 120 / 60 = 2; zero and negative durations
    // give 1.
    return int(std::max<int64_t>(1, (std::max<int64_t>(durationUs, 0) + kHalfMinuteUs) / kMinuteUs));
}

// The segment that plays first: lane 0 at position 0, else the first file listed.
const TBase_av_file* FirstFile(const Tinput_titleset& titleset)
{
    const Tinput_files& files = titleset.FileSet();
    if (const TBase_av_file* f = files.FindByLaneAndPos(0, 0))
        return f;
    return files.Count() > 0 ? files.GetItem(0) : nullptr;
}

}  // namespace

TSegmentsModel::TSegmentsModel(QObject* parent) : QAbstractItemModel(parent) {}

TSegmentsModel::~TSegmentsModel() = default;

void TSegmentsModel::SetProject(Tinput_titlesets* project)
{
    // The old nodes are freed inside the reset, so views drop their indexes to them. The model
    // stays without rows until SetRootCount is called.
    beginResetModel();
    m_roots.clear();
    m_project = project;
    endResetModel();
}

QString TSegmentsModel::Tr(const QString& text) const
{
    return Translate ? Translate(text) : text;
}

std::unique_ptr<TSegmentNode> TSegmentsModel::MakeRoot(int row) const
{
    auto node = std::make_unique<TSegmentNode>();
    node->Kind = row == 0 ? RK_OPTIONS_ROOT : RK_TITLESET_ROOT;
    node->Data.project = m_project;
    // A row past the project's titlesets gets a null titleset, and RootText then answers an empty
    // text.
    if (row > 0 && m_project && row - 1 < m_project->Count())
        node->Data.titleset = m_project->GetTitleset(row - 1);
    return node;
}

void TSegmentsModel::SetRootCount(int count)
{
    count = std::max(count, 0);
    const int now = RootCount();
    if (count > now) {
        // The range is inclusive and announced before the change: growing from 2 to 5 rows
        // announces 2 to 4.
        beginInsertRows({}, now, count - 1);
        for (int row = now; row < count; ++row)
            m_roots.push_back(MakeRoot(row));
        endInsertRows();
    } else if (count < now) {
        beginRemoveRows({}, count, now - 1);
        m_roots.resize(size_t(count));
        endRemoveRows();
    }
}

QModelIndex TSegmentsModel::InsertRoot(int target, TVTNodeAttachMode mode)
{
    if (target < 0 || target >= RootCount())
        return {};
    // With target 2, amInsertAfter gives row 3; any other mode gives row 2 and pushes the target
    // down.
    const int row = mode == amInsertAfter ? target + 1 : target;
    beginInsertRows({}, row, row);
    m_roots.insert(m_roots.begin() + row, MakeRoot(row));
    endInsertRows();
    // The roots below keep their titlesets and only need their numbers redrawn.
    NumbersChangedFrom(row + 1);
    return RootIndex(row);
}

void TSegmentsModel::DeleteRoot(int row)
{
    if (row < 0 || row >= RootCount())
        return;
    beginRemoveRows({}, row, row);
    m_roots.erase(m_roots.begin() + row);
    endRemoveRows();
    // The root that followed the deleted one now stands at row itself.
    NumbersChangedFrom(row);
}

void TSegmentsModel::NumbersChangedFrom(int row)
{
    // A titleset's text holds its row number.
    if (row < RootCount())
        Q_EMIT dataChanged(RootIndex(row), RootIndex(RootCount() - 1), {Qt::DisplayRole});
}

QModelIndex TSegmentsModel::RootIndex(int row) const
{
    // The nodes are held by unique_ptr, so the pointer in an index stays good when the vector
    // grows or shifts, until that root is deleted.
    return row >= 0 && row < RootCount() ? createIndex(row, 0, m_roots[size_t(row)].get())
                                         : QModelIndex();
}

QModelIndex TSegmentsModel::RootOf(const Tinput_titleset* titleset) const
{
    if (!titleset)
        return {};
    // Row 0 is the options row and has no titleset.
    for (int row = 1; row < RootCount(); ++row)
        if (m_roots[size_t(row)]->Data.titleset == titleset)
            return RootIndex(row);
    return {};
}

TSegmentNode* TSegmentsModel::Node(const QModelIndex& index) const
{
    // An index of another model carries a foreign pointer, which must not be cast to a node.
    return index.isValid() && index.model() == this
               ? static_cast<TSegmentNode*>(index.internalPointer())
               : nullptr;
}

TSegmentNodeData* TSegmentsModel::NodeData(const QModelIndex& index) const
{
    TSegmentNode* node = Node(index);
    return node ? &node->Data : nullptr;
}

QModelIndex TSegmentsModel::RootOfIndex(const QModelIndex& index) const
{
    QModelIndex at = index;
    while (at.isValid() && at.parent().isValid())
        at = at.parent();
    return at;
}

void TSegmentsModel::RefreshRoots()
{
    if (RootCount() > 0)
        Q_EMIT dataChanged(RootIndex(0), RootIndex(RootCount() - 1),
                           {Qt::DisplayRole, Qt::DecorationRole, ImageNameRole});
}

QString TSegmentsModel::RootText(int row) const
{
    if (row < 0 || row >= RootCount() || !m_project)
        return {};
    // The pattern is translated before the values go in, so the lookup sees the fixed text.
    if (row == 0)
        return SafeFormat(Tr(kOptionsRootText), {m_project->Project_Name});
    const Tinput_titleset* ts = m_roots[size_t(row)]->Data.titleset;
    if (!ts)
        return {};
    const TBase_av_file* first = FirstFile(*ts);
    // Only the last suffix goes: "trip.part1.avi" shows as "trip.part1". A titleset without files
    // shows an empty name.
    const QString name = first ? QFileInfo(first->file_name).completeBaseName() : QString();
    return SafeFormat(Tr(kTitlesetRootText),
                      {row, RoundedMinutes(ts->FileSet().GetTotalDuration()), name});
}

QString TSegmentsModel::RootImage(int row) const
{
    if (row < 0 || row >= RootCount())
        return {};
    return row == 0 ? kOptionsImage : kTitlesetImage;
}

// Searches the siblings one by one, since a node does not store its row, which shifts with
// insertions and deletions. Gives -1 for a node not found there.
int TSegmentsModel::RowOf(const TSegmentNode* node) const
{
    const auto& siblings = node->Parent ? node->Parent->Children : m_roots;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == node)
            return int(i);
    return -1;
}

QModelIndex TSegmentsModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return RootIndex(row);
    TSegmentNode* p = Node(parent);
    if (!p)
        return {};
    // Must come before the size test: until the children are made the vector is empty and each row
    // would be refused.
    MakeChildren(p);
    if (row >= int(p->Children.size()))
        return {};
    return createIndex(row, 0, p->Children[size_t(row)].get());
}

QModelIndex TSegmentsModel::parent(const QModelIndex& child) const
{
    const TSegmentNode* node = Node(child);
    if (!node || !node->Parent)
        return {};
    // The index needs the parent's row among its own siblings, not the child's row.
    return createIndex(RowOf(node->Parent), 0, node->Parent);
}

int TSegmentsModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return RootCount();
    TSegmentNode* p = Node(parent);
    if (!p || parent.column() != 0)
        return 0;
    // Counting makes the children too, so the number always matches what index can return.
    MakeChildren(p);
    return int(p->Children.size());
}

int TSegmentsModel::columnCount(const QModelIndex&) const
{
    return 1;
}

}  // namespace kf
