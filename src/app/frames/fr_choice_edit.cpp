/*
 * Lays out one row, an apply button, a stretching drop-down and a resize button, and leaves
 * filling the list, reading the choice and connecting the buttons to the host.
 */
#include "app/frames/fr_choice_edit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

namespace kf {

Tframe_choice_edit::Tframe_choice_edit(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frame_choice_edit"));
    resize(306, 26);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(2);
    bt_close = new QToolButton(this);
    bt_close->setObjectName(QStringLiteral("bt_close"));
    bt_close->setFixedSize(22, 22);
    bt_close->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    cb_choice = new QComboBox(this);
    cb_choice->setObjectName(QStringLiteral("cb_choice"));
    cb_choice->setEditable(false);
    bt_resize_edit = new QToolButton(this);
    bt_resize_edit->setObjectName(QStringLiteral("bt_resize_edit"));
    bt_resize_edit->setText(QStringLiteral("..."));
    bt_resize_edit->setFixedSize(22, 22);
    // An explicit hide keeps the button hidden when the frame itself is shown; until then the
    // drop-down takes its space in the row.
    bt_resize_edit->hide();
    row->addWidget(bt_close);
    row->addWidget(cb_choice, 1);
    row->addWidget(bt_resize_edit);
}

}  // namespace kf
