// The project tree's rows: every row carries a node record binding it to
// objects of the project; texts and images are derived from those objects
// whenever the view asks. Row 0 of the root level is the DVD options, row
// i the titleset i - 1; with an empty project there are no rows at all.
#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace kf {

class TBase_av_file;
class Tbase_output_stream;
class Tbase_output_streams;
class Tchapter;
class TMenu_customizer;
class Tinput_stream;
class Tinput_titleset;
class Tinput_titlesets;

// What a row stands for; unset references are null.
struct TSegmentNodeData {
    Tinput_titlesets* project = nullptr;
    Tinput_titleset* titleset = nullptr;
    TBase_av_file* file = nullptr;
    Tinput_stream* input_stream = nullptr;
    Tbase_output_streams* stream_list = nullptr;  // audio, subtitle or (file set) video list
    Tbase_output_stream* output_stream = nullptr;
    Tchapter* chapter = nullptr;
    TMenu_customizer* customizer = nullptr;
};

// Where a new root goes relative to an existing one.
enum TVTNodeAttachMode : int { amInsertBefore = 1, amInsertAfter = 2 };

// One row: its record, its parent and its children (owned).
struct TSegmentNode {
    TSegmentNodeData Data;
    TSegmentNode* Parent = nullptr;
    std::vector<std::unique_ptr<TSegmentNode>> Children;
};

class TSegmentsModel : public QAbstractItemModel {
    Q_OBJECT

public:
    // The image a row shows, by name ("Menu", "TitleSet"...).
    static constexpr int ImageNameRole = Qt::UserRole + 1;

    explicit TSegmentsModel(QObject* parent = nullptr);
    ~TSegmentsModel() override;

    // The project the rows are bound to (not owned); clears the rows.
    void SetProject(Tinput_titlesets* project);
    Tinput_titlesets* Project() const { return m_project; }
    // Turns the row texts into the user's language; unset: as they stand.
    std::function<QString(const QString&)> Translate;

    int RootCount() const { return int(m_roots.size()); }
    // Roots appended are bound by their row (row 0 the DVD options, row i
    // titleset i - 1); roots beyond count are deleted from the end.
    void SetRootCount(int count);
    // A new root before or after root row target, bound by the row it gets
    // (the caller has put its titleset at that place of the project).
    // Answers the new row's index; invalid when target is not a root.
    QModelIndex InsertRoot(int target, TVTNodeAttachMode mode);
    void DeleteRoot(int row);
    void Clear() { SetRootCount(0); }

    QModelIndex RootIndex(int row) const;
    // The root row showing titleset, or invalid.
    QModelIndex RootOf(const Tinput_titleset* titleset) const;
    // The row's record; null for an invalid index.
    TSegmentNodeData* NodeData(const QModelIndex& index) const;
    TSegmentNode* Node(const QModelIndex& index) const;
    // The root above index (index itself for a root).
    QModelIndex RootOfIndex(const QModelIndex& index) const;
    // Tells views that the texts of every root changed (durations, names).
    void RefreshRoots();

    QString RootText(int row) const;
    QString RootImage(int row) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::unique_ptr<TSegmentNode> MakeRoot(int row) const;
    QString Tr(const QString& text) const;
    int RowOf(const TSegmentNode* node) const;
    void NumbersChangedFrom(int row);

    Tinput_titlesets* m_project = nullptr;
    std::vector<std::unique_ptr<TSegmentNode>> m_roots;
};

}  // namespace kf
