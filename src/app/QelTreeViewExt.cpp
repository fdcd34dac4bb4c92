/*
 * Puts clickable image buttons on the cells of a QTreeView and shows rich-text hints in a popup.
 * Button counts, rectangles and images are not stored: callbacks supply them anew for painting and
 * for hit tests. Mouse events feed UpdateHot, which records the node, column and button under the
 * pointer; ButtonStateOf combines that record with the pressed flag into the look drawRow paints,
 * and the left button's release reports the click. A change in the image list repaints the tree,
 * while the popup reads its list when markup is set.
 */
#include "app/QelTreeViewExt.h"

#include <QAbstractTextDocumentLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>
#include <QUrl>
#include <cmath>

#include "app/html_text.h"
#include "app/window_stacking.h"

namespace kf {

// ---- image list ------------------------------------------------------------------------------

TQelImageList::TQelImageList(QSize size, QObject* parent) : QObject(parent), m_size(size) {}

// Appends, so indexes handed out earlier stay valid. Watchers of Changed run before the caller has
// received the new index.
int TQelImageList::Add(const QPixmap& image)
{
    m_images.push_back(image);
    Q_EMIT Changed();
    return Count() - 1;
}

void TQelImageList::Replace(int index, const QPixmap& image)
{
    if (!HasIndex(index))
        return;
    m_images[index] = image;
    Q_EMIT Changed();
}

void TQelImageList::Clear()
{
    // Afterwards HasIndex fails for every index, so buttons draw no picture until new ones are
    // added.
    m_images.clear();
    Q_EMIT Changed();
}

// ---- popup -----------------------------------------------------------------------------------

namespace {

constexpr int kPopupMargin = 4;
constexpr int kPopupShadow = 3;

// The document's name of picture n of a popup's list.
QString PopupImageName(int n)
{
    // Layout registers the pictures under these names and RichText refers to them, so both must
    // build the name here.
    return QStringLiteral("qel-image-%1").arg(n);
}

}  // namespace

TQelHtmlPopup::TQelHtmlPopup(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint), m_document(new QTextDocument(this))
{
    // Lets the half-transparent shadow strip blend with whatever lies behind the popup.
    setAttribute(Qt::WA_TranslucentBackground);
    // Showing a hint must not take activation from the tree's window: the tree would lose focus,
    // and focusOutEvent clears the hot button.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The margin around the text comes from kPopupMargin in Layout and PaintContent; a document
    // margin would be added on top of it.
    m_document->setDocumentMargin(0);
}

TQelHtmlPopup::~TQelHtmlPopup() = default;

QString TQelHtmlPopup::RichText() const
{
    QStringList names;
    // The list is held by a QPointer, so one that has been freed counts as having no pictures.
    const int count = m_images ? m_images->Count() : 0;
    for (int i = 0; i < count; ++i)
        names << PopupImageName(i);
    return TmsToRichText(m_markup, names);
}

void TQelHtmlPopup::SetMarkup(const QString& markup)
{
    m_markup = markup;
    Layout();
    update();
}

void TQelHtmlPopup::Layout()
{
    // clear also drops the registered pictures, so they are added again below, before setHtml
    // needs them.
    m_document->clear();
    m_document->setDefaultFont(font());
    if (m_images)
        for (int i = 0; i < m_images->Count(); ++i)
            m_document->addResource(QTextDocument::ImageResource, QUrl(PopupImageName(i)),
                                    m_images->Image(i));
    m_document->setHtml(RichText());
    // Drops the wrap width left from the previous hint before adjustSize picks a new one.
    m_document->setTextWidth(-1);
    m_document->adjustSize();
    const QSizeF text = m_document->size();
    // Rounded up so that no part of the text is cut off. A text of 100.2 by 15 gives 101 + 8 + 3 =
    // 112 by 15 + 8 + 3 = 26.
    resize(int(std::ceil(text.width())) + 2 * kPopupMargin + kPopupShadow,
           int(std::ceil(text.height())) + 2 * kPopupMargin + kPopupShadow);
}

void TQelHtmlPopup::ShowAt(const QPoint& globalPos)
{
    move(globalPos);
    show();
    RaiseWindow(this);
}

void TQelHtmlPopup::PaintContent(QPainter& painter) const
{
    // The box leaves a strip free at the right and bottom. The shadow is painted first, shifted
    // into that strip, and the box then covers the rest of it.
    const QRect box(0, 0, width() - kPopupShadow, height() - kPopupShadow);
    painter.fillRect(box.translated(kPopupShadow, kPopupShadow), QColor(0, 0, 0, 70));
    painter.fillRect(box, palette().color(QPalette::ToolTipBase));
    painter.setPen(palette().color(QPalette::Dark));
    // A one-pixel pen draws on the far edges of the rectangle, so it is made one smaller to keep
    // the frame inside the box.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.save();
    painter.translate(kPopupMargin, kPopupMargin);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, palette().color(QPalette::ToolTipText));
    m_document->documentLayout()->draw(&painter, context);
    painter.restore();
}

void TQelHtmlPopup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintContent(painter);
}

void TQelHtmlPopup::mousePressEvent(QMouseEvent*)
{
    hide();
}

// ---- button tree -----------------------------------------------------------------------------

TQelCustomVirtualButtonTree::TQelCustomVirtualButtonTree(QWidget* parent) : QTreeView(parent)
{
    // Without tracking, move events arrive only while a button is held, and hovering would not be
    // noticed.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
}

void TQelCustomVirtualButtonTree::SetButtonImagesList(TQelImageList* images)
{
    // The old list must stop repainting this tree. It also keeps the connections from doubling
    // when the same list is set again.
    if (m_buttonImages)
        disconnect(m_buttonImages, nullptr, this, nullptr);
    m_buttonImages = images;
    if (images) {
        connect(images, &TQelImageList::Changed, this, [this] { viewport()->update(); });
        // QPointer forgets a freed list by itself; the tree only repaints.
        connect(images, &QObject::destroyed, this, [this] { viewport()->update(); });
    }
    viewport()->update();
}

QRect TQelCustomVirtualButtonTree::CellRect(const QModelIndex& Node, int Column) const
{
    if (!Node.isValid() || !model() || Column < 0 || Column >= model()->columnCount(Node.parent()))
        return {};
    return visualRect(Node.siblingAtColumn(Column));
}

int TQelCustomVirtualButtonTree::ButtonCount(const QModelIndex& Node, int Column) const
{
    // A handler that leaves the count alone gives the cell no buttons. The const_cast is needed
    // because painting is const while handlers take a mutable sender.
    int n = 0;
    if (m_onGetCellButtonCount && Node.isValid())
        m_onGetCellButtonCount(const_cast<TQelCustomVirtualButtonTree*>(this), Node, Column, n);
    return n;
}

QVector<QRect> TQelCustomVirtualButtonTree::CellButtonRects(const QModelIndex& Node,
                                                            int Column) const
{
    QVector<QRect> rects;
    const int n = ButtonCount(Node, Column);
    const QRect cell = CellRect(Node, Column);
    if (n <= 0 || cell.isEmpty())
        return rects;
    for (int i = 0; i < n; ++i) {
        // Without a size handler each button fills the cell, and UpdateHot then finds the first of
        // them.
        QRect r(QPoint(0, 0), cell.size());
        if (m_onGetCellButtonSize)
            m_onGetCellButtonSize(const_cast<TQelCustomVirtualButtonTree*>(this), Node, Column, i,
                                  r);
        // From cell to viewport coordinates: a button at (2, 2) in a cell at (50, 40) lands at
        // (52, 42).
        rects << r.translated(cell.topLeft());
    }
    return rects;
}

VTButtonState TQelCustomVirtualButtonTree::ButtonStateOf(const QModelIndex& Node, int Column,
                                                         int btn_index) const
{
    // Tested first, so a disabled row keeps its look even under the mouse.
    if (!(Node.flags() & Qt::ItemIsEnabled))
        return vtbs_disabled;
    if (m_hotNode.isValid() && Node.siblingAtColumn(0) == QModelIndex(m_hotNode) &&
        Column == m_hotColumn && (m_hotButton == btn_index || m_hotButton < 0))
        return m_pressed ? vtbs_pressed : vtbs_hot;
    return vtbs_normal;
}

void TQelCustomVirtualButtonTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const
{
    // The normal row goes first; the buttons are painted over the cell contents.
    QTreeView::drawRow(painter, option, index);
    if (!m_onGetCellButtonCount || !model())
        return;
    const QModelIndex node = index.siblingAtColumn(0);
    const int columns = model()->columnCount(node.parent());
    for (int c = 0; c < columns; ++c) {
        const QVector<QRect> rects = CellButtonRects(node, c);
        for (int i = 0; i < rects.size(); ++i) {
            const VTButtonState state = ButtonStateOf(node, c, i);
            int image = -1;
            if (m_onGetCellButtonImage)
                m_onGetCellButtonImage(const_cast<TQelCustomVirtualButtonTree*>(this), node, c, i,
                                       state, rects[i], image);
            // The state's number picks the picture: 0 normal, 1 hot, 2 pressed, 3 disabled.
            // Another index outside the list, such as -2, draws nothing.
            if (image == -1)
                image = int(state);
            if (m_buttonImages && m_buttonImages->HasIndex(image))
                painter->drawPixmap(rects[i].topLeft(), m_buttonImages->Image(image));
        }
    }
}

void TQelCustomVirtualButtonTree::RepaintNode(const QModelIndex& Node)
{
    if (!Node.isValid())
        return;
    // The node's own rectangle covers column 0 alone; it is widened to the viewport because the
    // button may be in another column.
    QRect row = visualRect(Node);
    row.setLeft(0);
    row.setRight(viewport()->width());
    viewport()->update(row);
}

void TQelCustomVirtualButtonTree::UpdateHot(const QPoint& viewportPos)
{
    const QModelIndex at = indexAt(viewportPos);
    if (at.isValid()) {
        const QModelIndex node = at.siblingAtColumn(0);
        const QVector<QRect> rects = CellButtonRects(node, at.column());
        for (int i = 0; i < rects.size(); ++i) {
            // One pixel wider: the gap between two buttons finds the left one.
            if (!rects[i].adjusted(0, 0, 1, 0).contains(viewportPos))
                continue;
            // Must be worked out before the fields are overwritten. Moves within one button then
            // cause no repaint and update just the hot point.
            const bool changed =
                QModelIndex(m_hotNode) != node || m_hotColumn != at.column() || m_hotButton != i;
            const QModelIndex old = m_hotNode;
            m_hotNode = node;
            m_hotColumn = at.column();
            m_hotButton = i;
            m_hotPoint = viewportPos;
            if (changed) {
                RepaintNode(old);
                RepaintNode(node);
            }
            return;
        }
    }
    // Off every button the pressed flag goes too, so dragging away from a button cancels its
    // click, and coming back does not arm it again.
    ClearHot();
}

void TQelCustomVirtualButtonTree::ClearHot()
{
    // Copied before the reset, since the row is still needed for the repaint. If nothing was hot
    // the copy is invalid and RepaintNode returns at once.
    const QModelIndex old = m_hotNode;
    m_hotNode = QPersistentModelIndex();
    m_hotColumn = -1;
    m_hotButton = -1;
    m_pressed = false;
    RepaintNode(old);
}

void TQelCustomVirtualButtonTree::mouseMoveEvent(QMouseEvent* e)
{
    UpdateHot(e->position().toPoint());
    QTreeView::mouseMoveEvent(e);
}

void TQelCustomVirtualButtonTree::mousePressEvent(QMouseEvent* e)
{
    if (m_hintPopup)
        m_hintPopup->hide();
    if (e->button() == Qt::LeftButton) {
        // The cells may have scrolled under a still mouse, so the hot button is looked up again
        // before the press counts.
        UpdateHot(e->position().toPoint());
        // Set after UpdateHot, which clears the flag on a miss. A press beside the buttons sets it
        // too; release then stops at the invalid hot node.
        m_pressed = true;
        RepaintNode(m_hotNode);
    }
    QTreeView::mousePressEvent(e);
}

void TQelCustomVirtualButtonTree::mouseReleaseEvent(QMouseEvent* e)
{
    // The base class may run slots that change the model. The hot node is persistent, so if its
    // row is removed it turns invalid and the check below stops the click.
    QTreeView::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton || !m_hotNode.isValid() || !m_pressed)
        return;
    // Cleared and copied before the handler runs, because the handler may open a dialog, and the
    // resulting focus loss resets the hot fields.
    m_pressed = false;
    const QModelIndex node = m_hotNode;
    const int column = m_hotColumn;
    const int button = m_hotButton;
    RepaintNode(node);
    if (m_onCellButtonClick)
        m_onCellButtonClick(this, node, column, button);
}

void TQelCustomVirtualButtonTree::focusOutEvent(QFocusEvent* e)
{
    m_pressed = false;
    ClearHot();
    QTreeView::focusOutEvent(e);
}

void TQelCustomVirtualButtonTree::leaveEvent(QEvent* e)
{
    // Nothing under the mouse is hot once it has left.
    if (!m_pressed)
        ClearHot();
    if (m_hintPopup)
        m_hintPopup->hide();
    QTreeView::leaveEvent(e);
}

bool TQelCustomVirtualButtonTree::viewportEvent(QEvent* e)
{
    // Without both a hint handler and a popup, the event goes on to the usual item tooltips.
    if (e->type() == QEvent::ToolTip && m_onGetCellHint && m_hintPopup) {
        const auto* help = static_cast<QHelpEvent*>(e);
        const QModelIndex at = indexAt(help->pos());
        const QString markup =
            at.isValid() ? m_onGetCellHint(this, at.siblingAtColumn(0), at.column()) : QString();
        if (markup.isEmpty()) {
            m_hintPopup->hide();
        } else {
            // The markup is set first so that the popup has its final size when it appears. The
            // offset keeps it clear of the pointer.
            m_hintPopup->SetMarkup(markup);
            m_hintPopup->ShowAt(help->globalPos() + QPoint(12, 18));
        }
        // Handled even when there is no hint, so that the view's own tooltip does not appear
        // instead.
        return true;
    }
    return QTreeView::viewportEvent(e);
}

}  // namespace kf
