/*
 * Lets the user edit the files of a titleset in a grid whose top rows are lanes and whose columns
 * are playback positions, with the streams of a lane as child rows. Execute copies the titleset
 * into m_working, runs the dialog on that copy and writes it back on OK, so a cancel changes
 * nothing. RebuildGrid derives the model, the file slots in m_rows and the cell table m_cells from
 * the copy; buttons, hints and drops then read the cell table. Clicks, drops and header drags
 * change m_working first and rebuild the grid afterwards, which makes earlier node indexes and
 * cell pointers stale. Grid column 0 is the lane head, so position p sits in column p + 1.
 */
#include "app/dialogs/F_Titleset_content_editor.h"

#include <QApplication>
#include <QCheckBox>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/C_TextStorage.h"
#include "app/F_ReelforgeMain.h"
#include "app/core/U_ReelforgeSettings.h"
#include "app/core/adding_sources.h"
#include "app/dialogs/content_editor_pictures.h"
#include "foundation/U_UnicodeUtils.h"
#include "foundation/log.h"
#include "foundation/shell_drop.h"
#include "foundation/utils.h"
#include "input/av_input_file.h"
#include "input/subtitles/subtitle_file.h"
#include "model/titlesets.h"
#include "platform/errors.h"

namespace kf {

namespace {

// These English texts are also the keys that Text() looks up, so a text added here belongs in
// DialogTexts as well.
const char* const kCaption = "Titleset content editor";
const char* const kOk = "OK";
const char* const kCancel = "Cancel";
const char* const kAutoResize = "Autosize columns";
const char* const kQueueList = "Queue list";
// SafeFormat gets its arguments in the order of the placeholders: here the position counted from
// 1, then the duration.
const char* const kPositionTitle = "#%d - duration %s";
const char* const kNextColumn = "next ...";
const char* const kStatus = "%d file(s), %d position(s), %d queue(s) - Total duration ~ %s";
// ShowLoadError joins these lines in this order into one popup. The idx numbers in the markup are
// places in cell_btn_png, whose order BuildImages sets.
const char* const kLoadError[] = {
    "<IMG src=\"idx:8\" align=\"middle\"><B>Load Error:</B> The file(s) cannot be inserted "
    "here.<br><br>",
    "<U>A compatible file is required</U><br>",
    "<IND x=\"20\">It must be of the same kind (Video, Audio, Subtitle)<br>",
    "<IND x=\"20\">It must have the same number of audio and subtitle streams<br>",
    "<IND x=\"20\">Each audio stream must match exactly<br>",
    "<IND x=\"20\">Stream queues cannot contain empty positions",
};
// Hint heading of an occupied cell by av_file_type.
const char* const kFileHeading[] = {
    "<IMG src=\"idx:16\" align=\"middle\"><IND x=\"120\"><b>Audio / Video file</b><br>",
    "<IMG src=\"idx:16\" align=\"middle\"><IND x=\"120\"><b>Video file</b><br>",
    "<IMG src=\"idx:17\" align=\"middle\"><IND x=\"120\"><b>Audio file</b><br>",
    "<IMG src=\"idx:18\" align=\"middle\"><IND x=\"120\"><b>Subtitle file</b><br>",
};
const char* const kHintFile = "<b>File:</b><IND x=\"120\">%s<br>";
const char* const kHintFormat = "<b>Format:</b><IND x=\"120\">%s<br>";
const char* const kHintDuration = "<b>Duration:</b><IND x=\"120\">%s<br>";
const char* const kHintPosition = "<b>Playback position:</b><IND x=\"120\">%d<br>";
// Ordered video, audio, subtitle like the flags DTCellHint tests. Pictures 5 to 7 are the hot
// versions of those three buttons, after the four normal ones and the hot remove button.
const char* const kHintInsert[] = {
    "<IMG src=\"idx:5\" align=\"middle\"> Insert here a <B>video</B> file (containing one or "
    "more video / audio / subtitles tracks)<br>",
    "<IMG src=\"idx:6\" align=\"middle\"> Insert here a <B>audio</B> file (containing one or "
    "more audio tracks)<br>",
    "<IMG src=\"idx:7\" align=\"middle\"> Insert here a <B>subtitle</B> file (containing one or "
    "more subtitle tracks)<br>",
};

// Gathers the texts for the text storage. The three arrays are walked whole, so a line added to
// one of them is picked up without a change here.
QStringList DialogTexts()
{
    QStringList texts{kCaption,    kOk,     kCancel,   kAutoResize, kQueueList,    kPositionTitle,
                      kNextColumn, kStatus, kHintFile, kHintFormat, kHintDuration, kHintPosition};
    for (const char* t : kLoadError)
        texts << t;
    for (const char* t : kFileHeading)
        texts << t;
    for (const char* t : kHintInsert)
        texts << t;
    return texts;
}

constexpr QSize kClientSize(640, 412);
constexpr QSize kGridSize(624, 347);
constexpr int kRowHeight = 32;
constexpr int kHeaderHeight = 22;
constexpr int kMaxColumnWidth = 1000;
constexpr int kPositionMinWidth = 80;
// The load-error popup's place from the cell's top-left corner.
constexpr QPoint kLoadErrorOffset(16, 2);
// An occupied cell's text ends this far from its right edge (its button), keeping this much.
constexpr int kOccupiedTextReserve = 24;
// Keeps some text in a narrow cell: with a left edge of 0 and a right edge of 29, 29 - 24 = 5
// gives way to 0 + 16.
constexpr int kMinTextWidth = 16;
const QColor kStreamRowColor(220, 220, 220);
// Lane and position numbers come from project files: beyond this many the
// working copy is compacted before a grid is built for it.
constexpr int kMaxGridSpan = 256;

// Roles of the grid's items.
constexpr int kOccupiedRole = Qt::UserRole + 1;

// The hour-glass while it lives.
class TBusyCursor {
public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    // Qt stacks override cursors, so a copy would take two cursors off for the one that was put
    // on.
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// The duration comes in days, so 0.0625 reads as 01:30:00.
QString Hms(double days)
{
    return FormatDateTimeText(QStringLiteral("hh:nn:ss"), days);
}

// The image of a stream row by stream type.
int StreamImage(int type)
{
    // The results are places in streams_png, where BuildImages puts subtitle at 2 and data at 3.
    // For a type not listed the result is -1, and InitLaneRow then sets no icon.
    switch (type) {
        case kStreamKindVideo:
            return 0;
        case kStreamKindAudio:
            return 1;
        case kStreamKindData:
            return 3;
        case kStreamKindSubtitle:
            return 2;
        case 5:
            return 4;
        default:
            return -1;
    }
}

// The image of a lane row by its files' kind.
int LaneImage(EAVFileType type)
{
    // Places in queue_png. The default takes in files with video, whether or not they carry audio
    // too.
    switch (type) {
        case AVF_AUDIO:
            return 1;
        case AVF_SUBTITLE:
            return 2;
        default:
            return 0;
    }
}

// The position columns' text: middle-elided, short of an occupied cell's button.
class TGridDelegate : public QStyledItemDelegate {
public:
    // The view is also the parent, so it deletes the delegate; the pointer is kept for drawing and
    // for finding the current cell.
    TGridDelegate(QTreeView* view) : QStyledItemDelegate(view), m_view(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        // The head column keeps the standard painting because it carries the check boxes and
        // icons.
        if (index.column() == 0) {
            QStyledItemDelegate::paint(painter, option, index);
            GridLines(painter, option);
            return;
        }
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        // The text is taken out of the option so that the style draws only the background and
        // selection; otherwise it would appear twice, once without room for the button.
        const QString text = o.text;
        o.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &o, painter, m_view);
        GridLines(painter, option);
        if (text.isEmpty())
            return;
        QRect area = o.rect.adjusted(2, 0, -2, 0);
        if (index.data(kOccupiedRole).toBool())
            area.setRight(
                std::max(o.rect.right() - kOccupiedTextReserve, o.rect.left() + kMinTextWidth));
        const QModelIndex current = m_view->currentIndex();
        // Selection covers the whole row, but only the current cell gets the highlighted text
        // colour.
        const bool focused = current.isValid() && current.row() == index.row() &&
                             current.parent() == index.parent() &&
                             current.column() == index.column();
        painter->save();
        painter->setPen(
            o.palette.color(focused ? QPalette::HighlightedText : QPalette::WindowText));
        painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                          o.fontMetrics.elidedText(text, Qt::ElideMiddle, area.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Only the height is overridden. The view runs with uniform row heights, so lane rows and
        // stream rows must agree on it.
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(kRowHeight);
        return s;
    }

private:
    // Draws just the right and bottom edges, so neighbouring cells do not double a line. The
    // painter is saved and restored because the view goes on using it for other cells.
    static void GridLines(QPainter* painter, const QStyleOptionViewItem& option)
    {
        painter->save();
        painter->setPen(option.palette.color(QPalette::Midlight));
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }

    QTreeView* m_view;
};

}  // namespace

// ---- cell table and buttons --------------------------------------------------------------------

void TCellTable::Resize(int columns, int rows)
{
    // Negative sizes count as 0. Using assign resets old cells too, so no record of the previous
    // grid survives a resize.
    m_columns = std::max(columns, 0);
    m_rows = std::max(rows, 0);
    m_cells.assign(size_t(m_columns) * size_t(m_rows), TCellRecord());
}

TCellRecord& TCellTable::At(int column, int row)
{
    // Casting the const away is valid because this object is not const here, and it leaves the
    // range check in one place.
    return const_cast<TCellRecord&>(std::as_const(*this).At(column, row));
}

const TCellRecord& TCellTable::At(int column, int row) const
{
    if (!Contains(column, row))
        throw Error(QStringLiteral("Cell [%1][%2] outside the %3 x %4 cell table")
                        .arg(column)
                        .arg(row)
                        .arg(m_columns)
                        .arg(m_rows));
    // Cells are stored column by column: with 4 rows, column 2, row 1 is at 2 * 4 + 1 = 9.
    return m_cells[size_t(column) * size_t(m_rows) + size_t(row)];
}

// Maps a button's number within its cell to what it does. An occupied cell has the remove button;
// an empty one numbers its accepted kinds in the order video, audio, subtitle, skipping those it
// does not take.
TCellButtonKind CellButtonKind(const TCellRecord& cell, int btn_index)
{
    if (btn_index < 0 || btn_index >= cell.button_count)
        throw Error(QStringLiteral("Cell button %1 asked of a cell with %2 button(s)")
                        .arg(btn_index)
                        .arg(cell.button_count));
    if (cell.occupied)
        return CBK_REMOVE;
    int seen = 0;
    const std::pair<bool, TCellButtonKind> offered[] = {{cell.accepts_video, CBK_VIDEO},
                                                        {cell.accepts_audio, CBK_AUDIO},
                                                        {cell.accepts_subtitle, CBK_SUBTITLE}};
    // The counter moves only past kinds that are on. In a cell taking audio and subtitle, button 1
    // skips video, passes audio at 0 and stops at subtitle.
    for (const auto& [on, kind] : offered)
        if (on && seen++ == btn_index)
            return kind;
    // Reached when button_count is larger than the number of kinds switched on; the two must be
    // set together.
    throw Error(QStringLiteral("Cell button %1 offers no kind").arg(btn_index));
}

QRect CellButtonRect(const TCellRecord& cell, int btn_index, QSize cellSize, int imageWidth)
{
    const int w = imageWidth;
    // The remove button sits at the top right, 2 pixels from the edge; the delegate keeps the file
    // name clear of it.
    if (CellButtonKind(cell, btn_index) == CBK_REMOVE)
        return QRect(cellSize.width() - (w + 2), 0, w, w);
    constexpr int kGap = 4;
    // The row counts a gap for the last button too, and the 2 added below shares that gap between
    // both sides. With w = 24 and three buttons the row is 84, so in a cell 104 wide the buttons
    // start at 12, 40 and 68.
    const int row = cell.button_count * (w + kGap);
    // Halved toward zero: a row wider than the cell starts left of its middle.
    const int left = (cellSize.width() - row) / 2 + 2 + btn_index * (w + kGap);
    // A QRect made from two points includes both corners, hence the - 1 on each axis. In a cell 32
    // high it runs from 4 to 27, which is 24 pixels.
    return QRect(QPoint(left, kGap), QPoint(left + w - 1, cellSize.height() - kGap - 1));
}

int CellButtonImageIndex(const TCellRecord& cell, int btn_index, VTButtonState state)
{
    // Relies on BuildImages adding four kinds for each state, with the enums numbered in the same
    // order: hot audio is 2 + 4 * 1 = 6.
    return int(CellButtonKind(cell, btn_index)) + 4 * int(state);
}

// ---- the form ----------------------------------------------------------------------------------

TFrm_Titleset_content_editor::TFrm_Titleset_content_editor(TFrm_ReelforgeMain* main)
    : QDialog(main), m_main(main), m_working(std::make_unique<Tinput_titleset>())
{
    setObjectName(QStringLiteral("Frm_Titleset_content_editor"));
    // Must exist before the first call of Text(), which is the window title just below.
    ts_tsce = new TTextStorage(QStringLiteral("ts_tsce"), DialogTexts(), this);
    setWindowTitle(Text(kCaption));
    resize(kClientSize);

    // The popup, the grid's icon size and its buttons take these lists further down, so they are
    // built first.
    BuildImages();
    Hint_Pop = new TQelHtmlPopup(this);
    Hint_Pop->setObjectName(QStringLiteral("Hint_Pop"));
    Hint_Pop->SetImages(cell_btn_png);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 0);
    DT = new TQelVirtualButtonTree(this);
    DT->setObjectName(QStringLiteral("DT"));
    DT->setMinimumSize(kGridSize.width() / 2, kGridSize.height() / 2);
    DT->resize(kGridSize);
    m_model = new QStandardItemModel(this);
    DT->setModel(m_model);
    DT->setItemDelegate(new TGridDelegate(DT));
    DT->setSelectionBehavior(QAbstractItemView::SelectRows);
    DT->setSelectionMode(QAbstractItemView::SingleSelection);
    DT->setUniformRowHeights(true);
    DT->setIconSize(queue_png->Size());
    DT->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    DT->verticalScrollBar()->setSingleStep(kRowHeight);
    DT->setTextElideMode(Qt::ElideMiddle);
    // Stops typing into cells. The check boxes of the stream rows still work, as Qt toggles those
    // without opening an editor.
    DT->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* header = DT->header();
    header->setFixedHeight(kHeaderHeight);
    // The last column keeps its fixed width; AutoSizeColumns shares out the rest.
    header->setStretchLastSection(false);
    // Dragging a header is how two positions are exchanged, see DTHeaderDragged.
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setMinimumSectionSize(kPositionMinWidth);
    header->setMaximumSectionSize(kMaxColumnWidth);
    DT->viewport()->setAcceptDrops(true);
    DT->setDragDropMode(QAbstractItemView::DropOnly);
    // Drag, drop and resize events arrive at the viewport rather than the tree, so eventFilter has
    // to watch the viewport, and it sees them before the view does.
    DT->viewport()->installEventFilter(this);
    DT->SetButtonImages(cell_btn_png);
    column->addWidget(DT, 1);

    auto* buttons = new QHBoxLayout();
    Ck_AutoResize = new QCheckBox(Text(kAutoResize), this);
    Ck_AutoResize->setObjectName(QStringLiteral("Ck_AutoResize"));
    Ck_AutoResize->setChecked(true);
    buttons->addWidget(Ck_AutoResize);
    buttons->addStretch(1);
    BtOk = new QPushButton(Text(kOk), this);
    BtOk->setObjectName(QStringLiteral("BtOk"));
    BtOk->setDefault(true);
    BtCancel = new QPushButton(Text(kCancel), this);
    BtCancel->setObjectName(QStringLiteral("BtCancel"));
    buttons->addWidget(BtOk);
    buttons->addWidget(BtCancel);
    column->addLayout(buttons);
    SB = new QStatusBar(this);
    SB->setObjectName(QStringLiteral("SB"));
    SB->setSizeGripEnabled(false);
    column->addWidget(SB);
    connect(BtOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Ticking the box fits the columns at once; clearing it leaves the widths as they are.
    connect(Ck_AutoResize, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            AutoSizeColumns();
    });

    // The button callbacks look the cell up in m_cells on each call and keep nothing, so a rebuild
    // needs no new connections. Stream rows have no cell and report 0 buttons.
    DT->SetOnGetCellButtonCount([this](auto*, const QModelIndex& node, int column, int& n) {
        const TCellRecord* cell = CellOf(node, column);
        n = cell ? cell->button_count : 0;
    });
    // The rectangle comes in with the size of the cell and goes out as the button's place inside
    // it.
    DT->SetOnGetCellButtonSize(
        [this](auto*, const QModelIndex& node, int column, int btn, QRect& rect) {
            const TCellRecord* cell = CellOf(node, column);
            rect = CellButtonRect(cell ? *cell : TCellRecord(), btn, rect.size(),
                                  cell_btn_png->Size().width());
        });
    DT->SetOnGetCellButtonImage([this](auto*, const QModelIndex& node, int column, int btn,
                                       VTButtonState state, const QRect&, int& image) {
        const TCellRecord* cell = CellOf(node, column);
        image = CellButtonImageIndex(cell ? *cell : TCellRecord(), btn, state);
    });
    DT->SetOnCellButtonClick([this](auto*, const QModelIndex& node, int column, int btn) {
        DTCellButtonClick(node, column, btn);
    });
    DT->SetOnGetCellHint(
        [this](auto*, const QModelIndex& node, int column) { return DTCellHint(node, column); },
        Hint_Pop);
    connect(header, &QHeaderView::sectionMoved, this,
            &TFrm_Titleset_content_editor::DTHeaderDragged);
    // This signal comes for other item changes too. Only column 0 of a row with a parent is a
    // stream's check box, and m_refreshingChecks holds back the changes made by
    // RefreshStreamChecks.
    connect(m_model, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        if (m_refreshingChecks || item->column() != 0 || !item->parent())
            return;
        StreamCheckChanged(item->index(), item->checkState() == Qt::Checked);
    });
}

// Defined here because the unique_ptr needs the complete type of the working copy to delete it.
TFrm_Titleset_content_editor::~TFrm_Titleset_content_editor() = default;

QString TFrm_Titleset_content_editor::Text(const char* English) const
{
    return ts_tsce->Translate(QString::fromUtf8(English));
}

void TFrm_Titleset_content_editor::BuildImages()
{
    const QPalette pal = palette();
    const QSize square(kImageWidth, kImageWidth);
    cell_btn_png = new TQelImageList(square, this);
    cell_btn_png->setObjectName(QStringLiteral("cell_btn_png"));
    // The order is fixed by CellButtonImageIndex: the state is the outer loop and the glyph the
    // inner one, giving places 0 to 15.
    for (VTButtonState state : {vtbs_normal, vtbs_hot, vtbs_pressed, vtbs_disabled})
        for (TGlyph glyph : {G_REMOVE, G_VIDEO, G_AUDIO, G_SUBTITLE})
            cell_btn_png->Add(CellButtonPicture(square, glyph, state, pal));
    // These land at 16, 17 and 18, the numbers written into the hint headings.
    for (TGlyph glyph : {G_VIDEO, G_AUDIO, G_SUBTITLE})
        cell_btn_png->Add(KindPicture(square, glyph, pal, false));

    streams_png = new TQelImageList(square, this);
    streams_png->setObjectName(QStringLiteral("streams_png"));
    // StreamImage returns places in this order, so a new glyph goes at the end.
    for (TGlyph glyph : {G_VIDEO, G_AUDIO, G_SUBTITLE, G_DATA, G_OTHER})
        streams_png->Add(KindPicture(square, glyph, pal, false));

    const QSize lane(44, kImageWidth);
    queue_png = new TQelImageList(lane, this);
    queue_png->setObjectName(QStringLiteral("queue_png"));
    for (TGlyph glyph : {G_VIDEO, G_AUDIO, G_SUBTITLE})
        queue_png->Add(KindPicture(lane, glyph, pal, true));
}

// ---- Execute -----------------------------------------------------------------------------------

bool TFrm_Titleset_content_editor::Execute(Tinput_titleset& Titleset, TReelforgeSettings& Settings)
{
    // Borrowed for the length of this call and set back to null at the end, which is why the
    // insert methods test it.
    m_settings = &Settings;
    m_videoAdded = false;
    // From here on the edits go to the copy; the caller's titleset is not touched until the dialog
    // is accepted.
    m_working->Assign(Titleset);
    Tinput_files& files = m_working->FileSet();
    if (files.GetSegmentCount() > kMaxGridSpan || files.GetLaneCount() > kMaxGridSpan)
        files.Compact();
    RebuildGrid();
    if (m_main)
        move(m_main->geometry().center() - rect().center());
    // Blocks until the dialog closes. The editing happens inside this call, through the callbacks
    // connected in the constructor.
    const bool confirmed = exec() == QDialog::Accepted;
    Hint_Pop->hide();
    if (confirmed) {
        // Compacted before the assignment, so that the titleset receives the compacted layout.
        files.Compact();
        Titleset.Assign(*m_working);
        // The copy has no project: chapters made for an added video get the
        // template's chapter page now, as they do when a file joins in place.
        if (m_videoAdded && Titleset.Project())
            Titleset.Chapters().ApplyTemplate(Titleset.Project()->MenuTemplate());
        // A titleset left without files is taken out of its project, so after a true result the
        // caller cannot count on it still being there.
        if (Titleset.FileSet().Count() == 0) {
            if (TCollection* project = Titleset.Collection())
                project->Delete(Titleset.Index());
        } else if (m_main && m_main->PreviewedChapters() == &Titleset.Chapters()) {
            // Needed only when the main window is previewing the chapters of this very titleset,
            // as they may have just changed.
            m_main->RefreshChapterMarks();
        }
    }
    // Nothing of the working copy stays on show.
    m_model->clear();
    // The rows hold plain pointers to files of the working copy, so they go together with the
    // model that showed them.
    m_rows.clear();
    m_cells.Clear();
    m_settings = nullptr;
    return confirmed;
}

// ---- the grid ----------------------------------------------------------------------------------

QString TFrm_Titleset_content_editor::ColumnTitle(int Position) const
{
    // Position counts from 0, while the title shown counts from 1.
    return SafeFormat(Text(kPositionTitle),
                      {Position + 1, Hms(m_working->FileSet().GetSegmentDurationDays(Position))});
}

// Throws the grid away and builds it again from the working copy; it is the one way a change of
// files reaches the screen. It clears the model, so callers must not use an older node or cell
// pointer after it.
void TFrm_Titleset_content_editor::RebuildGrid()
{
    Hint_Pop->hide();
    m_model->clear();
    m_rows.clear();
    const Tinput_files& files = m_working->FileSet();
    // Both counts are kept until the next rebuild, and the other methods translate rows and
    // columns by them. They describe the grid on show, even while a drop is still adding files to
    // the copy.
    m_positions = files.GetSegmentCount();
    m_lanes = files.GetLaneCount();
    // One column for the lane heads and one for "next": 3 positions make 5 columns, with positions
    // 0 to 2 in columns 1 to 3.
    const int columns = m_positions + 2;
    QStringList titles{Text(kQueueList)};
    for (int p = 0; p < m_positions; ++p)
        titles << ColumnTitle(p);
    titles << Text(kNextColumn);
    m_model->setColumnCount(columns);
    m_model->setHorizontalHeaderLabels(titles);
    QHeaderView* header = DT->header();
    // Clearing the model dropped the header's sections, so modes and fixed widths are set anew,
    // after the column count has made the sections again.
    for (int c = 0; c < columns; ++c) {
        const bool fixed = c == 0 || c == columns - 1;
        header->setSectionResizeMode(c, fixed ? QHeaderView::Fixed : QHeaderView::Interactive);
        if (fixed)
            header->resizeSection(c, kFixedColumnWidth);
    }
    // Every column that holds cells, every lane and the extra row.
    m_cells.Resize(columns, m_lanes + 1);
    // Lanes only: the extra row has cells in m_cells but no entry here, so code indexing m_rows
    // must check the row first.
    m_rows.resize(size_t(m_lanes));
    for (int r = 0; r < m_lanes; ++r)
        InitLaneRow(r);
    InitExtraRow();
    AutoSizeColumns();
    // Comes after the rows are in, because new rows start collapsed and the streams would be
    // hidden.
    DT->expandAll();
    SB->showMessage(SafeFormat(
        Text(kStatus), {files.Count(), m_positions, m_lanes, Hms(files.GetTotalDurationDays())}));
}

// Makes one lane's head row, its cells and one child row per stream. The files are first sorted
// into slots by position; the slots then decide which cells are occupied and what the stream rows
// say.
void TFrm_Titleset_content_editor::InitLaneRow(int Row)
{
    const Tinput_files& files = m_working->FileSet();
    TLaneRow& lane = m_rows[size_t(Row)];
    // An empty position keeps a null slot.
    lane.files.assign(size_t(m_positions), nullptr);
    TAvFileList list;
    files.GetFilesOfLane(Row, &list, true);
    for (TBase_av_file* f : list) {
        if (f->Queue_Pos < m_positions)
            lane.files[f->Queue_Pos] = f;
        // Also counts files beyond the last position, which get no slot. Their streams still get
        // rows, and RowStream has a second search for them.
        lane.stream_count = std::max(lane.stream_count, f->GetStreamCount());
    }
    // What an empty cell of this lane takes, with the fields in the order button count, video,
    // audio, subtitle, occupied. A lane without files takes all three kinds; otherwise the first
    // file's kind settles it, so an audio lane offers one audio button.
    TCellRecord offer;
    if (list.empty()) {
        offer = {3, true, true, true, false};
    } else {
        switch (list.front()->av_file_type) {
            case AVF_AUDIO:
                offer = {1, false, true, false, false};
                break;
            case AVF_SUBTITLE:
                offer = {1, false, false, true, false};
                break;
            default:
                offer = {1, true, false, false, false};
                break;
        }
    }

    QList<QStandardItem*> items;
    auto* head = new QStandardItem();
    head->setBackground(palette().color(QPalette::Button));
    if (!list.empty())
        head->setIcon(queue_png->Image(LaneImage(list.front()->av_file_type)));
    items << head;
    // Runs one past the last position, so the "next" column gets the lane's offer and can extend
    // it.
    for (int c = 1; c <= m_positions + 1; ++c) {
        auto* item = new QStandardItem();
        TBase_av_file* f = c <= m_positions ? lane.files[size_t(c - 1)] : nullptr;
        if (f) {
            m_cells.At(c, Row) = {1, false, false, false, true};
            item->setText(WideExtractFileName(f->file_name));
            // Tells the delegate to end the name short of the remove button.
            item->setData(true, kOccupiedRole);
        } else {
            m_cells.At(c, Row) = offer;
        }
        items << item;
    }
    m_model->appendRow(items);

    // One row per stream of the file with the most: files with 2 and 3 streams give 3 rows, and
    // the third shows "-" under the first file. A position without a file stays blank.
    for (int i = 0; i < lane.stream_count; ++i) {
        TBase_stream* stream = nullptr;
        // The first file that has stream i stands for the whole row: its state sets the check box
        // and its type the icon.
        for (TBase_av_file* f : list)
            if (f->GetStreamCount() > i) {
                stream = f->GetStream(i);
                break;
            }
        QList<QStandardItem*> sub;
        auto* check = new QStandardItem();
        check->setBackground(kStreamRowColor);
        check->setCheckable(true);
        if (stream) {
            check->setCheckState(!stream->Discard && !stream->Unsupported ? Qt::Checked
                                                                          : Qt::Unchecked);
            const int image = StreamImage(stream->st_stream_type);
            if (image >= 0)
                check->setIcon(streams_png->Image(image));
        }
        sub << check;
        for (int c = 1; c <= m_positions + 1; ++c) {
            auto* item = new QStandardItem();
            item->setBackground(kStreamRowColor);
            if (c <= m_positions)
                if (const TBase_av_file* f = lane.files[size_t(c - 1)])
                    item->setText(f->GetStreamCount() > i ? f->GetStream(i)->description
                                                          : QStringLiteral("-"));
            sub << item;
        }
        // An unsupported stream's row is disabled, and cannot be checked.
        if (stream && stream->Unsupported)
            for (QStandardItem* item : sub)
                item->setEnabled(false);
        // Attached once the items are complete. Setting a check state on an item already in the
        // model would raise itemChanged and be taken for a click.
        head->appendRow(sub);
    }
}

void TFrm_Titleset_content_editor::InitExtraRow()
{
    // The row after the last lane, where a file starts a new lane; m_cells was sized with one row
    // more for it.
    const int row = m_lanes;
    QList<QStandardItem*> items;
    auto* head = new QStandardItem();
    head->setBackground(palette().color(QPalette::Button));
    items << head;
    // In an empty titleset there are no positions, so column 1 is the "next" column and the one
    // place to begin. Cells passed over here keep their default record.
    for (int c = 1; c <= m_positions + 1; ++c) {
        // The "next" column starts the first lane only.
        if (c <= m_positions || m_lanes == 0)
            m_cells.At(c, row) = {3, true, true, true, false};
        items << new QStandardItem();
    }
    m_model->appendRow(items);
}

void TFrm_Titleset_content_editor::AutoSizeColumns()
{
    // Without positions there is nothing to size, and the division below would be by zero.
    if (m_positions < 1)
        return;
    QHeaderView* header = DT->header();
    const int last = m_positions + 1;
    const int client = DT->viewport()->width();
    // Shares what the two fixed columns leave: with a viewport of 640, fixed columns of 100 each
    // and 4 positions, (640 - 200 - 8) / 4 = 108, and the columns become 104 wide. When there are
    // many positions kMinColumnWidth takes over and the grid scrolls.
    const int width =
        std::max((client - header->sectionSize(0) - header->sectionSize(last) - 8) / m_positions,
                 kMinColumnWidth);
    for (int c = 1; c < last; ++c)
        header->resizeSection(c, width - 4);
}

QModelIndex TFrm_Titleset_content_editor::RowNode(int Row) const
{
    return m_model->index(Row, 0);
}

// Gives null for stream rows, which have a parent, and for places outside the table. The pointer
// leads into m_cells and is good until the next rebuild.
const TCellRecord* TFrm_Titleset_content_editor::CellOf(const QModelIndex& Node, int Column) const
{
    if (!Node.isValid() || Node.parent().isValid() || !m_cells.Contains(Column, Node.row()))
        return nullptr;
    return &m_cells.At(Column, Node.row());
}

TBase_av_file* TFrm_Titleset_content_editor::CellFile(int Row, int Column) const
{
    // The extra row and the "next" column fall outside these bounds and give null, like an empty
    // position does.
    if (Row < 0 || Row >= int(m_rows.size()) || Column < 1 || Column > m_positions)
        return nullptr;
    return m_rows[size_t(Row)].files[size_t(Column - 1)];
}

// Finds the stream a child row stands for: the node's row is the stream number and its parent's
// row the lane. Files in the slots are tried first, in position order.
TBase_stream* TFrm_Titleset_content_editor::RowStream(const QModelIndex& Node) const
{
    const QModelIndex lane = Node.parent();
    if (!lane.isValid() || lane.row() >= int(m_rows.size()))
        return nullptr;
    for (TBase_av_file* f : m_rows[size_t(lane.row())].files)
        if (f && f->GetStreamCount() > Node.row())
            return f->GetStream(Node.row());
    // Files past the last position column are not in the row's slots.
    TAvFileList list;
    m_working->FileSet().GetFilesOfLane(lane.row(), &list, true);
    for (TBase_av_file* f : list)
        if (f->GetStreamCount() > Node.row())
            return f->GetStream(Node.row());
    return nullptr;
}

// ---- streams -----------------------------------------------------------------------------------

void TFrm_Titleset_content_editor::StreamCheckChanged(const QModelIndex& Node, bool Checked)
{
    // If there is no stream to change, the refresh below still puts the box back to what the
    // working copy says.
    if (TBase_stream* stream = RowStream(Node))
        if (!stream->Unsupported)
            m_working->SetStreamEnabled(stream, Checked);
    // The change carries over the other lanes; unsupported streams stay unchecked.
    RefreshStreamChecks();
}

void TFrm_Titleset_content_editor::RefreshStreamChecks()
{
    // setCheckState raises itemChanged at once; without this flag each box set here would come
    // back as a click and start another refresh.
    m_refreshingChecks = true;
    for (int r = 0; r < m_lanes; ++r) {
        QStandardItem* lane = m_model->item(r, 0);
        for (int i = 0; lane && i < lane->rowCount(); ++i) {
            QStandardItem* check = lane->child(i, 0);
            const TBase_stream* stream = RowStream(check->index());
            check->setCheckState(
                stream && !stream->Discard && !stream->Unsupported ? Qt::Checked : Qt::Unchecked);
        }
    }
    m_refreshingChecks = false;
}

// ---- inserting and removing ------------------------------------------------------------------

bool TFrm_Titleset_content_editor::IsSubtitleFile(const QString& FileName) const
{
    // Picks the insert path for chosen and dropped files alike: InsertSubtitleFile on true,
    // InsertFile on false.
    return m_main && m_main->FExtensionFilter.IsSupported(FileName, FileKinds({FK_SUBTITLE}));
}

// Adds a subtitle file to the working copy and returns true only if it was attached; the caller
// then rebuilds the grid. Lane may lie beyond the rows on show when several files are dropped, so
// the error popup is placed by ErrorRow, the row the user aimed at.
bool TFrm_Titleset_content_editor::InsertSubtitleFile(const QString& FileName, int Lane, int Column,
                                                      int ErrorRow)
{
    std::unique_ptr<TAbstractSubtitleFile> subtitle;
    try {
        subtitle = CreateSubtitleFile(
            FileName, m_settings ? m_settings->Stt_default_language : QString(), nullptr, nullptr);
    } catch (const std::exception&) {
        return false;  // a file that does not load is ignored
    }
    if (!subtitle || !subtitle->HasContent())
        return false;
    if (!m_main->AttachSubtitleFile(*m_working, *subtitle, Lane, Column - 1)) {
        ShowLoadError(ErrorRow, Column);
        return false;
    }
    // The main window's defaults apply, except that the languages come from the settings given to
    // Execute.
    TSourceDefaults defaults = m_main->SourceDefaults();
    if (m_settings) {
        defaults.Aud_default_language = m_settings->Aud_default_language;
        defaults.Stt_default_language = m_settings->Stt_default_language;
    }
    // Runs after the attachment, so that the new file is among those the output streams are built
    // from.
    RebuildOutputStreams(*m_working, defaults);
    return true;
}

// Probes a media file, compares it with the file just before it in the lane and attaches it to the
// working copy. The result is true only when a file was attached; the caller rebuilds the grid.
bool TFrm_Titleset_content_editor::InsertFile(const QString& FileName, int Row, int Column)
{
    bool added = false;
    bool incompatible = false;
    {
        const TBusyCursor hourglass;
        try {
            const std::unique_ptr<TAv_input_file> probe = m_main->ProbeSourceFile(FileName);
            if (probe) {
                // Column - 2 is the position to the left: for column 3 it is position 1. Column 1
                // has no such neighbour, and if the position is empty there is nothing to compare
                // with, so the file passes.
                const TBase_av_file* before =
                    Column >= 2 ? m_working->FileSet().FindByLaneAndPos(Row, Column - 2) : nullptr;
                bool compatible = true;
                if (before) {
                    // The project's files are the model's; compare through an input file.
                    TAv_input_file previous;
                    previous.Assign(*before);
                    compatible = probe->IsCompatible(&previous);
                }
                if (compatible) {
                    const Tinput_file* f =
                        m_main->AttachInputFile(*m_working, *probe, Row, Column - 1);
                    added = f != nullptr;
                    // Stays set once a video has gone in, whatever is added later; Execute reads
                    // it to decide on the chapter template.
                    m_videoAdded |=
                        f && (f->av_file_type == AVF_AUDIOVIDEO || f->av_file_type == AVF_VIDEO);
                } else {
                    incompatible = true;
                }
            }
        } catch (const std::exception& e) {
            // A file that cannot be opened adds nothing and shows nothing.
            m_main->Log.LogInfo(QStringLiteral("%1: %2").arg(WideExtractFileName(FileName),
                                                             QString::fromLocal8Bit(e.what())));
        }
    }
    // Waits until the block above has ended, so the normal pointer is back before the popup
    // appears.
    if (incompatible)
        ShowLoadError(Row, Column);
    return added;
}

void TFrm_Titleset_content_editor::ShowLoadError(int Row, int Column)
{
    QString markup;
    for (const char* line : kLoadError)
        markup += Text(line);
    // The cell's rectangle is in viewport coordinates, hence the mapping through the viewport.
    const QRect cell = DT->CellRect(RowNode(Row), Column);
    Hint_Pop->SetMarkup(markup);
    Hint_Pop->ShowAt(DT->viewport()->mapToGlobal(cell.topLeft() + kLoadErrorOffset));
}

// Removes the file of an occupied cell, or asks for a file and inserts it into an empty one.
void TFrm_Titleset_content_editor::DTCellButtonClick(const QModelIndex& Node, int Column,
                                                     int btn_index)
{
    // Looked up again and checked here, since a click may name a stream row or a button the cell
    // does not have.
    const TCellRecord* cell = CellOf(Node, Column);
    if (!cell || btn_index < 0 || btn_index >= cell->button_count)
        return;
    const int row = Node.row();
    if (cell->occupied) {
        Tinput_files& files = m_working->FileSet();
        if (TBase_av_file* f = files.FindByLaneAndPos(row, Column - 1)) {
            // The rebuild must follow at once because m_rows still points to the deleted file. It
            // also replaces the cell table, so the cell pointer is not used past this.
            files.Delete(f->Index());
            RebuildGrid();
        }
        return;
    }
    TFileKinds kinds;
    // The file dialog is limited to the kinds the cell offers, so an audio lane asks for audio
    // files.
    kinds.set(FK_VIDEO, cell->accepts_video);
    kinds.set(FK_AUDIO, cell->accepts_audio);
    kinds.set(FK_SUBTITLE, cell->accepts_subtitle);
    QString name;
    if (!m_main->OpenMediaFileDialog(kinds, name, QString()))
        return;
    const bool added = IsSubtitleFile(name) ? InsertSubtitleFile(name, row, Column, row)
                                            : InsertFile(name, row, Column);
    if (added)
        RebuildGrid();
}

// ---- drops -------------------------------------------------------------------------------------

bool TFrm_Titleset_content_editor::DTDragOver(const QModelIndex& Node, int Column) const
{
    // A drop needs an empty cell that offers at least one kind. This is used while dragging and
    // once more at the drop.
    const TCellRecord* cell = CellOf(Node, Column);
    return cell && !cell->occupied &&
           (cell->accepts_video || cell->accepts_audio || cell->accepts_subtitle);
}

void TFrm_Titleset_content_editor::DTDragDrop(const QMimeData& Data, const QModelIndex& Node,
                                              int Column)
{
    if (!DTDragOver(Node, Column))
        return;
    std::vector<TShellDropItem> items;
    // Any result but 0 means that no list could be read, and the drop then adds nothing.
    if (DecodeShellIdList(Data, items) != 0)
        return;
    const int row = Node.row();
    // Read once before the loop. The inserts change the working copy but not the grid, so row and
    // cell stay valid until the single rebuild at the end.
    const bool takesSubtitles = m_cells.At(Column, row).accepts_subtitle;
    // Moves on after each file added: three subtitle files dropped on row 2 go to lanes 2, 3 and
    // 4. Media files are aimed at the original row, yet they move the lane on for subtitles that
    // follow.
    int lane = row;
    bool added = false;
    for (const TShellDropItem& item : items) {
        if (item.Attributes & SFGAO_FOLDER)
            continue;
        bool now = false;
        if (IsSubtitleFile(item.Name)) {
            if (takesSubtitles)
                now = InsertSubtitleFile(item.Name, lane, Column, row);
        } else {
            now = InsertFile(item.Name, row, Column);
        }
        if (now) {
            ++lane;  // several subtitle files fill successive lanes
            added = true;
        }
    }
    if (added)
        RebuildGrid();
}

bool TFrm_Titleset_content_editor::eventFilter(QObject* watched, QEvent* e)
{
    if (watched != DT->viewport())
        return QDialog::eventFilter(watched, e);
    switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Drag enter and drag move events both derive from QDropEvent, so one cast serves the
            // two cases.
            auto* drag = static_cast<QDropEvent*>(e);
            const QModelIndex at = DT->indexAt(drag->position().toPoint());
            if (drag->mimeData()->hasUrls() && at.isValid() &&
                DTDragOver(at.siblingAtColumn(0), at.column())) {
                // Copying is the action reported to the source, so it does not take the drop for a
                // move and remove its own files.
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            // Keeps the event from the view, whose own drag handling would judge the cell by the
            // model instead.
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(e);
            const QModelIndex at = DT->indexAt(drop->position().toPoint());
            // The node is taken from column 0 because the lookups expect a row node with the
            // column passed beside it.
            if (at.isValid())
                DTDragDrop(*drop->mimeData(), at.siblingAtColumn(0), at.column());
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            return true;
        }
        case QEvent::Resize:
            if (Ck_AutoResize->isChecked())
                AutoSizeColumns();
            // Falls through to the base class, so the view still handles its own resize.
            break;
        default:
            break;
    }
    return QDialog::eventFilter(watched, e);
}

// ---- header drag -------------------------------------------------------------------------------

void TFrm_Titleset_content_editor::DTHeaderDragged(int Logical, int OldVisual, int NewVisual)
{
    // Called after the header has already moved the section. Two position columns exchange their
    // files in the working copy; a drag that involves the lane heads or the "next" column is only
    // put back.
    QHeaderView* header = DT->header();
    const auto isPosition = [this](int column) { return column >= 1 && column <= m_positions; };
    // Columns are put back after each drag, so the old visual place still equals the column
    // number. Dragging column 1 to place 3 swaps positions 0 and 2 and leaves position 1 alone.
    if (isPosition(Logical) && isPosition(NewVisual) && NewVisual != OldVisual)
        m_working->FileSet().SwapQueuePositions(OldVisual - 1, NewVisual - 1);
    else
        NewVisual = -1;
    // The columns stay in position order: a swap shows as the two files exchanged.
    {
        // Moving the section back would raise sectionMoved again and re-enter this method.
        const QSignalBlocker quiet(header);
        header->moveSection(header->visualIndex(Logical), OldVisual);
    }
    // Queued, because the header is still busy with its own move here and a rebuild clears the
    // model beneath it.
    if (NewVisual >= 0)
        QMetaObject::invokeMethod(this, &TFrm_Titleset_content_editor::RebuildGrid,
                                  Qt::QueuedConnection);
}

// ---- hints -------------------------------------------------------------------------------------

QString TFrm_Titleset_content_editor::DTCellHint(const QModelIndex& Node, int Column) const
{
    // Describes the file of an occupied cell, or lists what an empty cell takes. Places without a
    // cell, such as stream rows, get an empty text.
    const TCellRecord* cell = CellOf(Node, Column);
    if (!cell)
        return {};
    QString markup;
    if (cell->occupied) {
        const TBase_av_file* f = CellFile(Node.row(), Column);
        if (!f)
            return {};
        // Holds the index within the four headings, whatever type value the file carries.
        const int type = std::clamp(int(f->av_file_type), 0, 3);
        markup += Text(kFileHeading[type]);
        // Names and formats are the file's own: "<" or "&" in them is text.
        markup += SafeFormat(Text(kHintFile), {f->file_name.toHtmlEscaped()});
        markup += SafeFormat(Text(kHintFormat), {f->file_type.toHtmlEscaped()});
        // Durations are in microseconds and a day has 86400e6 of them: 5400e6 / 86400e6 = 0.0625
        // days, shown as 01:30:00.
        markup += SafeFormat(Text(kHintDuration), {Hms(f->GetDuration() / 86400e6)});
        // The column number is already the position counted from 1, so it matches the header's
        // title.
        markup += SafeFormat(Text(kHintPosition), {Column});
        return markup;
    }
    // Must keep the order of kHintInsert, since one index serves both. An empty cell in a subtitle
    // lane yields the subtitle line alone.
    const bool offered[] = {cell->accepts_video, cell->accepts_audio, cell->accepts_subtitle};
    for (int k = 0; k < 3; ++k)
        if (offered[k])
            markup += Text(kHintInsert[k]);
    return markup;
}

}  // namespace kf
