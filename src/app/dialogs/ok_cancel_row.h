// The closing row of a small dialog: OK and Cancel at the right, OK the
// default and accepting, Cancel rejecting.
#pragma once

#include <QBoxLayout>
#include <QDialog>
#include <QPushButton>

namespace kf {

inline void AddOkCancelRow(QDialog* dialog, QBoxLayout* column, QPushButton*& ok,
                           QPushButton*& cancel)
{
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setObjectName(QStringLiteral("Bt_Ok"));
    ok->setDefault(true);
    cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("Bt_Cancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    column->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

}  // namespace kf
