/*
 * Builds a small dialog with a caption label, a field for a time and an OK/Cancel row. The
 * constructor does the whole job, and the finished widgets stay reachable through the public
 * members.
 */
#include "app/dialogs/F_TimeEdit.h"
#include "app/dialogs/ok_cancel_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/min_sec_spin_box.h"

namespace kf {

TFrm_TimeEdit::TFrm_TimeEdit(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Frm_TimeEdit"));
    setWindowTitle(QStringLiteral("Chapter time"));
    auto* column = new QVBoxLayout(this);
    Lb_TimeEditLabel = new QLabel(this);
    Lb_TimeEditLabel->setObjectName(QStringLiteral("Lb_TimeEditLabel"));
    Lb_TimeEditLabel->setWordWrap(true);
    column->addWidget(Lb_TimeEditLabel);

    // The panel owns the field and its unit label, and the dialog owns the panel, so Qt deletes
    // them together and the pointers die with the dialog.
    tb_chap_position = new QWidget(this);
    tb_chap_position->setObjectName(QStringLiteral("tb_chap_position"));
    auto* row = new QHBoxLayout(tb_chap_position);
    row->setContentsMargins(0, 0, 0, 0);
    sp_chap_position = new MinSecSpinBox(tb_chap_position);
    sp_chap_position->setObjectName(QStringLiteral("sp_chap_position"));
    // Without decimals the value counts whole seconds, from 0 to 100 * 3600 = 360000.
    sp_chap_position->setDecimals(0);
    sp_chap_position->setRange(0, kMaxSeconds);
    sp_chap_position->setSingleStep(kStepSeconds);
    // Every text is taken: what does not read as a time counts as 0.
    sp_chap_position->SetRefuseBelowMinimum(false);
    Lb_minutes1 = new QLabel(QStringLiteral("M:S"), tb_chap_position);
    Lb_minutes1->setObjectName(QStringLiteral("Lb_minutes1"));
    row->addWidget(sp_chap_position, 1);
    row->addWidget(Lb_minutes1);
    column->addWidget(tb_chap_position);

    AddOkCancelRow(this, column, Bt_Ok, Bt_Cancel);
}

}  // namespace kf
