// The project tree's rows: every row carries a node record binding it to
// objects of the project; texts and images are derived from those objects
// whenever the view asks. Row 0 of the root level is the DVD options, row
// i the titleset i - 1; with an empty project there are no rows at all.
#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <memory>
#include <vector>

namespace kf {

class TBase_av_file;
class TBase_stream;
class Tbase_output_stream;
class Tbase_output_streams;
class Tchapter;
class TMenu_customizer;
class Tinput_stream;
class Tinput_titleset;
class Tinput_titlesets;
class TTextStorage;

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

// What a row shows; with the row's place under its parent this picks its
// text, image, check box, editor and children.
enum TSegmentRowKind : uint8_t {
    RK_OPTIONS_ROOT,
    RK_TITLESET_ROOT,
    // DVD options children, in order.
    RK_OPT_TEMPLATE,
    RK_OPT_AUTO_PLAY,
    RK_OPT_LOOP,
    RK_OPT_SEQUENTIAL,
    RK_OPT_DIRECT_PLAY,
    RK_OPT_MENU_TEXTS,
    RK_OPT_DISC_NAME,
    RK_OPT_TEXT_STYLES,
    // Titleset children, in order.
    RK_TS_TITLE_MENU,
    RK_TS_MENU_TEXTS,
    RK_TS_AUDIO,
    RK_TS_SUBTITLE,
    RK_TS_CHAPTERS,
    RK_TS_VIDEO,
    RK_TS_FILES,
    // Further down.
    RK_OPT_GROUP,         // a menu-text group under DVD options row 5
    RK_OPT_GROUP_MEMBER,
    RK_TS_GROUP,          // a menu-text group under titleset row 1
    RK_TS_GROUP_MEMBER,
    RK_TITLE_MENU_TEXT,
    RK_TITLE_MENU_THUMB,
    RK_AUDIO_STREAM,
    RK_SUBTITLE_STREAM,
    RK_CHAPTER,
    RK_CHAPTER_TEXT,
    RK_CHAPTER_THUMB,
    RK_PIC_RESOLUTION,
    RK_PIC_STANDARD,
    RK_PIC_SCREEN,
    RK_PIC_RESIZE,
    RK_PIC_DEINTERLACE,
    RK_PIC_RESIZE_SEGMENT,
    RK_PIC_DEINTERLACE_SEGMENT,
    RK_FILE,
    RK_FILE_INFO,
};

// One row: its record, its parent and its children (owned, made when first
// asked for).
struct TSegmentNode {
    TSegmentNodeData Data;
    TSegmentNode* Parent = nullptr;
    std::vector<std::unique_ptr<TSegmentNode>> Children;
    TSegmentRowKind Kind = RK_OPTIONS_ROOT;
    // The row's number in what it lists: group, group member, chapter,
    // stream, file, segment position; for file info rows the info kind.
    int Param = 0;
    bool ChildrenMade = false;
};

class TSegmentsModel : public QAbstractItemModel {
    Q_OBJECT

public:
    // The image a row shows, by name ("Menu", "TitleSet"...).
    static constexpr int ImageNameRole = Qt::UserRole + 1;
    // False for a row drawn disabled (it stays selectable).
    static constexpr int RowEnabledRole = Qt::UserRole + 2;
    // The overlay drawn over the image ("text_warning"), or empty.
    static constexpr int OverlayRole = Qt::UserRole + 3;
    // True for a row drawn as a button.
    static constexpr int ButtonRole = Qt::UserRole + 4;
    // The row's hint in the program's hint markup (ToolTipRole: as Qt rich text).
    static constexpr int HintRole = Qt::UserRole + 5;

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

    // --- rows below the roots (segments_rows.cpp)
    // The window's state the rows show: a conversion running (nothing may
    // change then), the title being converted (1-based; 0 none), whether the
    // template list holds any template.
    std::function<bool()> Converting;
    std::function<int()> ConvertingTitle;
    std::function<bool()> TemplatesAvailable;
    // Tables of the hint texts and of the menu texts (may be null: English).
    const TTextStorage* HtmlTexts = nullptr;
    const TTextStorage* MenuTexts = nullptr;
    // Image sources for the hints' IMG idx:n (the tree's images).
    QStringList HintImages;

    TSegmentRowKind Kind(const QModelIndex& index) const;
    QString RowText(const QModelIndex& index) const;
    QString RowImage(const QModelIndex& index) const;
    bool RowEnabled(const QModelIndex& index) const;
    QString RowOverlay(const QModelIndex& index) const;
    QString RowHint(const QModelIndex& index) const;
    bool HasCheckBox(const QModelIndex& index) const;
    bool IsButtonRow(const QModelIndex& index) const;
    // The in-place editor's class a row would get; empty when editing is refused.
    QString EditorClass(const QModelIndex& index) const;
    // Drops a row's children; they are made again from the project.
    void ReinitChildren(const QModelIndex& index);
    // The made rows under a row bound again to the objects at their places
    // (after the project re-sorted a list); their children likewise.
    void RelinkChildren(const QModelIndex& index);
    // The rows of a titleset's audio and subtitle lists made again, and its
    // stream check boxes redrawn.
    void RefreshStreamNodes(const Tinput_titleset* titleset);
    // Check boxes and enabled states of every made row redrawn.
    void RefreshStates();
    // Roots first..last bound again to the titlesets at their places (after a
    // move in the project); their children are made again.
    void RebindRoots(int first, int last);

    // --- drag and drop: the model decodes, the window acts.
    // Our own rows being dragged (root row numbers).
    static constexpr const char* kRowsMimeType = "application/x-kinofold-titleset-rows";
    // Local files dropped; the drop row (invalid: none) and whether above it.
    std::function<void(const QStringList& names, const QModelIndex& dropRow, bool above)> OnDropFiles;
    // Titleset roots of this tree dropped.
    std::function<void(const std::vector<int>& rows, const QModelIndex& dropRow, bool above)> OnDropRows;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;

    // The row showing an object of the project (rows made on the way); for a
    // customizer its row without children (a group member, or its group when
    // alone), a chapter's own row; invalid when no row shows it.
    QModelIndex NodeOf(const Tinput_titleset* titleset) const;
    QModelIndex NodeOf(const TMenu_customizer* customizer) const;
    QModelIndex NodeOf(const Tbase_output_streams* list) const;
    QModelIndex NodeOf(const Tbase_output_stream* stream) const;
    QModelIndex NodeOf(const TBase_stream* stream) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Check boxes: refused while converting, for unsupported and dropped
    // streams; anything else changes the project.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    std::unique_ptr<TSegmentNode> MakeRoot(int row) const;
    // Children are made from the project the first time they are asked for.
    void MakeChildren(TSegmentNode* node) const;
    int ChildCount(const TSegmentNode* node) const;
    std::unique_ptr<TSegmentNode> MakeChild(TSegmentNode* parent, int row) const;
    QModelIndex IndexOf(const TSegmentNode* node) const;
    std::optional<Qt::CheckState> CheckState(const QModelIndex& index) const;
    QModelIndex Child(const QModelIndex& parent, int row) const { return index(row, 0, parent); }
    bool SetCheck(const QModelIndex& index, bool on);
    bool IsConverting() const { return Converting && Converting(); }
    QString Tr(const QString& text) const;
    int RowOf(const TSegmentNode* node) const;
    void NumbersChangedFrom(int row);

    Tinput_titlesets* m_project = nullptr;
    std::vector<std::unique_ptr<TSegmentNode>> m_roots;
};

}  // namespace kf
