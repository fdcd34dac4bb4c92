// The titleset content editor: the files of one titleset as a grid, one row
// per lane, one column per segment position. Files are inserted into empty
// cells (by button or by a drop), removed, two positions exchanged by
// dragging a column header, and streams turned on or off. It works on a copy
// and writes it back on OK.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <vector>

#include "app/QelTreeViewExt.h"

class QCheckBox;
class QMimeData;
class QPushButton;
class QStandardItemModel;
class QStatusBar;

namespace kf {

class TBase_av_file;
class TBase_stream;
class TFrm_ReelforgeMain;
class TReelforgeSettings;
class TTextStorage;
class Tinput_titleset;

// One cell of the grid.
struct TCellRecord {
    int button_count = 0;  // 0-3
    bool accepts_video = false;
    bool accepts_audio = false;
    bool accepts_subtitle = false;
    bool occupied = false;  // holds a file; its one button removes it
};

// The cells by [column][row]. It covers column 0 to the "next ..." column
// and every lane row plus the extra row; a cell outside raises kf::Error.
class TCellTable {
public:
    void Resize(int columns, int rows);
    void Clear() { Resize(0, 0); }
    int Columns() const { return m_columns; }
    int Rows() const { return m_rows; }
    bool Contains(int column, int row) const
    {
        return column >= 0 && column < m_columns && row >= 0 && row < m_rows;
    }
    TCellRecord& At(int column, int row);
    const TCellRecord& At(int column, int row) const;

private:
    int m_columns = 0;
    int m_rows = 0;
    std::vector<TCellRecord> m_cells;
};

// Button kinds; insert buttons come in this order.
enum TCellButtonKind { CBK_REMOVE = 0, CBK_VIDEO = 1, CBK_AUDIO = 2, CBK_SUBTITLE = 3 };

// The kind of a cell's button btn_index. Raises kf::Error for a button the
// cell does not have.
TCellButtonKind CellButtonKind(const TCellRecord& cell, int btn_index);
// Where button btn_index sits in a cell of cellSize (cell coordinates),
// buttons imageWidth wide. Raises kf::Error for a button the cell lacks.
QRect CellButtonRect(const TCellRecord& cell, int btn_index, QSize cellSize, int imageWidth);
// The image of a button: its kind plus 4 x its state.
int CellButtonImageIndex(const TCellRecord& cell, int btn_index, VTButtonState state);

class TFrm_Titleset_content_editor : public QDialog {
    Q_OBJECT

public:
    static constexpr int kImageWidth = 24;
    static constexpr int kFixedColumnWidth = 88;
    static constexpr int kMinColumnWidth = 82;
    // cell_btn_png: the four kinds in four states, then the file kinds.
    static constexpr int kImageLoadError = 8;
    static constexpr int kImageInsertVideo = 5;
    static constexpr int kImageVideoFile = 16;
    static constexpr int kImageAudioFile = 17;
    static constexpr int kImageSubtitleFile = 18;

    explicit TFrm_Titleset_content_editor(TFrm_ReelforgeMain* main);
    ~TFrm_Titleset_content_editor() override;

    QPushButton* BtOk = nullptr;
    QPushButton* BtCancel = nullptr;
    TQelVirtualButtonTree* DT = nullptr;
    QStatusBar* SB = nullptr;
    QCheckBox* Ck_AutoResize = nullptr;
    TQelImageList* cell_btn_png = nullptr;
    TQelImageList* streams_png = nullptr;
    TQelImageList* queue_png = nullptr;
    TQelHtmlPopup* Hint_Pop = nullptr;
    TTextStorage* ts_tsce = nullptr;

    // Edits a copy of Titleset modally. On OK the copy is compacted and
    // written back, and a titleset left without files is freed (it leaves
    // its project). True on OK.
    bool Execute(Tinput_titleset& Titleset, TReelforgeSettings& Settings);

    // The grid made again from the working titleset.
    void RebuildGrid();
    // Probes a file and adds it at lane Row, position Column - 1 when it
    // fits the file before it in the lane; shows the load error when not.
    bool InsertFile(const QString& FileName, int Row, int Column);
    // The load-error popup beside a cell.
    void ShowLoadError(int Row, int Column);

    // What the grid's events do (also called by tests).
    void DTCellButtonClick(const QModelIndex& Node, int Column, int btn_index);
    bool DTDragOver(const QModelIndex& Node, int Column) const;
    void DTDragDrop(const QMimeData& Data, const QModelIndex& Node, int Column);
    QString DTCellHint(const QModelIndex& Node, int Column) const;
    void DTHeaderDragged(int Logical, int OldVisual, int NewVisual);
    void AutoSizeColumns();

    Tinput_titleset& Working() const { return *m_working; }
    const TCellTable& Cells() const { return m_cells; }
    int PositionCount() const { return m_positions; }
    int LaneCount() const { return m_lanes; }
    // The grid row of a lane (the extra row at LaneCount()).
    QModelIndex RowNode(int Row) const;
    // The file a lane row shows at a position column; null: none.
    TBase_av_file* CellFile(int Row, int Column) const;
    // The stream a stream row stands for.
    TBase_stream* RowStream(const QModelIndex& Node) const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    struct TLaneRow {
        std::vector<TBase_av_file*> files;  // by segment position; null where the lane has none
        int stream_count = 0;               // the child rows
    };

    void BuildImages();
    void InitLaneRow(int Row);
    void InitExtraRow();
    void RefreshStreamChecks();
    void StreamCheckChanged(const QModelIndex& Node, bool Checked);
    // A subtitle file into lane Lane at position Column - 1; false when it
    // did not load or was refused (then the load error shows).
    bool InsertSubtitleFile(const QString& FileName, int Lane, int Column, int ErrorRow);
    bool IsSubtitleFile(const QString& FileName) const;
    QString ColumnTitle(int Position) const;
    QString Text(const char* English) const;
    const TCellRecord* CellOf(const QModelIndex& Node, int Column) const;

    TFrm_ReelforgeMain* m_main;
    std::unique_ptr<Tinput_titleset> m_working;
    TReelforgeSettings* m_settings = nullptr;  // during Execute
    QStandardItemModel* m_model = nullptr;
    int m_positions = 0;
    int m_lanes = 0;
    TCellTable m_cells;
    std::vector<TLaneRow> m_rows;
    bool m_refreshingChecks = false;
    // A video file joined the copy during this run (its chapters then need the template).
    bool m_videoAdded = false;
};

}  // namespace kf
