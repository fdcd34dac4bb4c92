/*
 * Offers the menu templates in a drop-down with thumbnails on a small tool bar. Fill rebuilds the
 * list from a template collection and stores each template's pointer in its entry, and
 * SelectedTemplate reads the pointer back from the current one. The list does not own the
 * templates, so it must be filled again before any of them goes away.
 */
#include "app/frames/fr_list_templates.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>
#include <utility>
#include <vector>

namespace kf {

namespace {

constexpr int kEditWidth = 300;
constexpr int kListMinWidth = 120;
constexpr int kVisibleEntries = 4;

}  // namespace

Tframe_list_template::Tframe_list_template(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frame_list_template"));
    resize(343, 28);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    tb_menu_templates = new QToolBar(this);
    tb_menu_templates->setObjectName(QStringLiteral("tb_menu_templates"));
    row->addWidget(tb_menu_templates);

    cb_templates = new QComboBox(tb_menu_templates);
    cb_templates->setObjectName(QStringLiteral("cb_templates"));
    cb_templates->setFixedWidth(kEditWidth);
    cb_templates->setMaxVisibleItems(kVisibleEntries);
    cb_templates->view()->setMinimumWidth(kListMinWidth);
    // In its row the box is as tall as a text line: the thumbnails show in
    // the open list, whose own delegate draws them at their size.
    const QSize thumb(TMenu_Templates::kThumbWidth, TMenu_Templates::kThumbHeight);
    const int line = cb_templates->fontMetrics().height();
    cb_templates->setIconSize(thumb.scaled(QSize(line * 2, line), Qt::KeepAspectRatio));
    cb_templates->setItemDelegate(new QStyledItemDelegate(cb_templates));
    // Must follow the box's own setIconSize, which passes its small size on to the view as well.
    cb_templates->view()->setIconSize(thumb);
    tb_menu_templates->addWidget(cb_templates);
    tb_menu_templates->addSeparator();
    bt_browse_template = new QToolButton(tb_menu_templates);
    bt_browse_template->setObjectName(QStringLiteral("bt_browse_template"));
    bt_browse_template->setText(QStringLiteral("..."));
    // A widget on a tool bar is hidden through its action.
    tb_menu_templates->addWidget(bt_browse_template)->setVisible(false);
    tb_menu_templates->addSeparator();
    bt_template_list_ok = new QToolButton(tb_menu_templates);
    bt_template_list_ok->setObjectName(QStringLiteral("bt_template_list_ok"));
    bt_template_list_ok->setText(QStringLiteral("Ok"));
    tb_menu_templates->addWidget(bt_template_list_ok);
}

void Tframe_list_template::Fill(TMenu_Templates* templates, const QString& name, int32_t lcid)
{
    FTemplates = templates;
    // Refilling and preselecting emit no signals from the box, so a host reads the outcome through
    // SelectedTemplate.
    const QSignalBlocker block(cb_templates);
    cb_templates->clear();
    if (templates) {
        templates->SetLocale(lcid);
        std::vector<std::pair<QString, TMenu_Template*>> names;
        templates->GetNames(names);
        // The scan drew a thumbnail for each template it added, in list
        // order; one added later gets its own here, so no icon moves up.
        const std::vector<Bitmap32>& thumbs = templates->Thumbnails();
        for (size_t i = 0; i < names.size(); ++i) {
            // With 4 stored thumbnails and 5 names, indexes 0 to 3 use the stored ones and index 4
            // is drawn here. As a named object it outlives the reference below.
            const Bitmap32 made =
                i < thumbs.size() ? Bitmap32() : templates->MakeThumbnail(*names[i].second);
            const Bitmap32& thumb = i < thumbs.size() ? thumbs[i] : made;
            const QIcon icon =
                thumb.Empty() ? QIcon() : QIcon(QPixmap::fromImage(thumb.ConstImage().copy()));
            cb_templates->addItem(icon, names[i].first,
                                  QVariant::fromValue(static_cast<void*>(names[i].second)));
        }
    }
    // An empty name selects nothing, a known one its entry, and an unknown one the first: findText
    // returns -1 and max lifts it to 0.
    int line = -1;
    if (!name.isEmpty() && cb_templates->count() > 0)
        line = std::max(cb_templates->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive), 0);
    // Needed for -1 too, because a drop-down selects its first entry by itself when filled from
    // empty.
    cb_templates->setCurrentIndex(line);
    cb_templates->setEnabled(cb_templates->count() > 0);
}

// Null when nothing is selected, as after Fill with an empty name or no templates.
TMenu_Template* Tframe_list_template::SelectedTemplate() const
{
    const int line = cb_templates->currentIndex();
    return line < 0 ? nullptr
                    : static_cast<TMenu_Template*>(cb_templates->itemData(line).value<void*>());
}

}  // namespace kf
