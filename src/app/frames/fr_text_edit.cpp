/*
 * Builds a row with a line edit and an apply button. It connects no signals: the host works
 * through the two public widgets.
 */
#include "app/frames/fr_text_edit.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace kf {

Tframe_text_edit::Tframe_text_edit(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frame_text_edit"));
    resize(307, 26);
    auto* grid = new QHBoxLayout(this);
    grid->setObjectName(QStringLiteral("GridPanel1"));
    grid->setContentsMargins(1, 1, 1, 1);
    grid->setSpacing(2);
    Ed_Text = new QLineEdit(this);
    Ed_Text->setObjectName(QStringLiteral("Ed_Text"));
    Ed_Text->setToolTip(QStringLiteral("Type here what will be used as DVD volume name"));
    bt_close = new QToolButton(this);
    bt_close->setObjectName(QStringLiteral("bt_close"));
    bt_close->setFixedSize(22, 22);
    bt_close->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    // The stretch of 1 gives all spare width to the text, while the button keeps its fixed 22
    // pixels.
    grid->addWidget(Ed_Text, 1);
    grid->addWidget(bt_close);
}

}  // namespace kf
