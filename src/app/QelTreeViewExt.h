// A tree view whose cells can hold clickable image buttons with normal, hot,
// pressed and disabled looks; the owner says through events how many buttons
// a cell has, where they sit and which image each shows. Beside it the small
// image list the buttons draw from and the rich-text popup its hints use.
#pragma once

#include <QObject>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QTreeView>
#include <QVector>
#include <QWidget>
#include <functional>

class QTextDocument;

namespace kf {

// Pictures of one size, by index; tells its watchers when it changes.
class TQelImageList : public QObject {
    Q_OBJECT

public:
    explicit TQelImageList(QSize size, QObject* parent = nullptr);

    QSize Size() const { return m_size; }
    int Count() const { return int(m_images.size()); }
    bool HasIndex(int index) const { return index >= 0 && index < Count(); }
    // An empty pixmap outside the list.
    QPixmap Image(int index) const { return HasIndex(index) ? m_images[index] : QPixmap(); }
    int Add(const QPixmap& image);
    void Replace(int index, const QPixmap& image);
    void Clear();

Q_SIGNALS:
    void Changed();

private:
    QSize m_size;
    QVector<QPixmap> m_images;
};

// A borderless popup showing hint markup (html_text.h), sized to its text,
// with a shadow; IMG idx:n takes picture n of its image list.
class TQelHtmlPopup : public QWidget {
    Q_OBJECT

public:
    explicit TQelHtmlPopup(QWidget* parent = nullptr);
    ~TQelHtmlPopup() override;

    void SetImages(TQelImageList* images) { m_images = images; }
    // The markup shown; the popup takes the size its laid-out text needs.
    void SetMarkup(const QString& markup);
    QString Markup() const { return m_markup; }
    // The laid-out text as Qt rich text (what is drawn).
    QString RichText() const;
    // Top-left corner at a screen point.
    void ShowAt(const QPoint& globalPos);
    // The popup's text drawn into painter at its origin.
    void PaintContent(QPainter& painter) const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void Layout();

    QPointer<TQelImageList> m_images;
    QString m_markup;
    QTextDocument* m_document;
};

// Looks of a cell button.
enum VTButtonState { vtbs_normal, vtbs_hot, vtbs_pressed, vtbs_disabled };

// The button machinery; a node is the model index of a row's column 0.
class TQelCustomVirtualButtonTree : public QTreeView {
    Q_OBJECT

public:
    using TGetCellButtonCount = std::function<void(
        TQelCustomVirtualButtonTree* Sender, const QModelIndex& Node, int Column, int& nbuttons)>;
    // btn_rect is in cell coordinates and starts as the whole cell.
    using TGetCellButtonSize =
        std::function<void(TQelCustomVirtualButtonTree* Sender, const QModelIndex& Node, int Column,
                           int btn_index, QRect& btn_rect)>;
    // ImageIndex starts at -1; left so, the state's number is taken.
    using TGetCellButtonImage = std::function<void(
        TQelCustomVirtualButtonTree* Sender, const QModelIndex& Node, int Column, int btn_index,
        VTButtonState buttonState, const QRect& ButtonRect, int& ImageIndex)>;
    using TCellButtonClick = std::function<void(
        TQelCustomVirtualButtonTree* Sender, const QModelIndex& Node, int Column, int btn_index)>;
    // The hint markup of a cell; empty: no hint.
    using TGetCellHint = std::function<QString(TQelCustomVirtualButtonTree* Sender,
                                               const QModelIndex& Node, int Column)>;

    explicit TQelCustomVirtualButtonTree(QWidget* parent = nullptr);

    // The hot button: its row's node (invalid: none), column, index (-1:
    // none) and the point it was found at (viewport coordinates).
    QModelIndex HotNode() const { return m_hotNode; }
    int HotColumn() const { return m_hotColumn; }
    int HotButton() const { return m_hotButton; }
    QPoint HotPoint() const { return m_hotPoint; }
    bool Pressed() const { return m_pressed; }

    // A cell's rectangle in viewport coordinates (empty outside the model).
    QRect CellRect(const QModelIndex& Node, int Column) const;
    // The buttons' rectangles of a cell in viewport coordinates.
    QVector<QRect> CellButtonRects(const QModelIndex& Node, int Column) const;
    // The look a button is drawn with now.
    VTButtonState ButtonStateOf(const QModelIndex& Node, int Column, int btn_index) const;

protected:
    TQelImageList* ButtonImagesList() const { return m_buttonImages; }
    void SetButtonImagesList(TQelImageList* images);

    TGetCellButtonCount m_onGetCellButtonCount;
    TGetCellButtonSize m_onGetCellButtonSize;
    TGetCellButtonImage m_onGetCellButtonImage;
    TCellButtonClick m_onCellButtonClick;
    TGetCellHint m_onGetCellHint;
    QPointer<TQelHtmlPopup> m_hintPopup;

    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void leaveEvent(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    int ButtonCount(const QModelIndex& Node, int Column) const;
    void UpdateHot(const QPoint& viewportPos);
    void ClearHot();
    void RepaintNode(const QModelIndex& Node);

    QPointer<TQelImageList> m_buttonImages;
    QPersistentModelIndex m_hotNode;
    int m_hotColumn = -1;
    int m_hotButton = -1;
    QPoint m_hotPoint;
    bool m_pressed = false;
};

// The published form: the image list and the events under their names.
class TQelVirtualButtonTree : public TQelCustomVirtualButtonTree {
    Q_OBJECT

public:
    using TQelCustomVirtualButtonTree::TQelCustomVirtualButtonTree;

    TQelImageList* ButtonImages() const { return ButtonImagesList(); }
    // Repaints when the list changes; forgets it when it is freed.
    void SetButtonImages(TQelImageList* images) { SetButtonImagesList(images); }
    void SetOnGetCellButtonCount(TGetCellButtonCount f) { m_onGetCellButtonCount = std::move(f); }
    void SetOnGetCellButtonSize(TGetCellButtonSize f) { m_onGetCellButtonSize = std::move(f); }
    void SetOnGetCellButtonImage(TGetCellButtonImage f) { m_onGetCellButtonImage = std::move(f); }
    void SetOnCellButtonClick(TCellButtonClick f) { m_onCellButtonClick = std::move(f); }
    // Cell hints: the markup of a cell shown in popup (not owned).
    void SetOnGetCellHint(TGetCellHint f, TQelHtmlPopup* popup)
    {
        m_onGetCellHint = std::move(f);
        m_hintPopup = popup;
    }
};

}  // namespace kf
