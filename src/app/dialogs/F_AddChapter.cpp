/*
 * Builds the dialog that takes a chapter's start time and keeps the label beside the spin box in
 * step with it. When the program shows the dialog, the label's text is saved in m_hint; value
 * changes while it is visible replace that text with the formatted time, and the matching hide
 * puts the hint back. A label text set while the dialog is closed therefore becomes the next hint.
 */
#include "app/dialogs/F_AddChapter.h"
#include "app/dialogs/ok_cancel_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/time_spin_box.h"

namespace kf {

TFrm_AddChapter::TFrm_AddChapter(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Frm_AddChapter"));
    setWindowTitle(QStringLiteral("Add a chapter"));
    auto* column = new QVBoxLayout(this);
    Lb_AddChapterTitle = new QLabel(QStringLiteral("Chapter start time"), this);
    Lb_AddChapterTitle->setObjectName(QStringLiteral("Lb_AddChapterTitle"));
    column->addWidget(Lb_AddChapterTitle);

    auto* row = new QHBoxLayout();
    spin_chapter_start = new TimeSpinBox(this);
    spin_chapter_start->setObjectName(QStringLiteral("spin_chapter_start"));
    spin_chapter_start->setRange(0, kMaxStartMs);
    spin_chapter_start->setSingleStep(kStepMs);
    spin_chapter_start->setToolTip(QStringLiteral(
        "Enter the start position of the chapter ([hours:][minutes:]seconds[.millisecond])"));
    Lb_minutes1 = new QLabel(QStringLiteral("[H:][M:]S"), this);
    Lb_minutes1->setObjectName(QStringLiteral("Lb_minutes1"));
    row->addWidget(spin_chapter_start, 1);
    row->addWidget(Lb_minutes1);
    column->addLayout(row);

    AddOkCancelRow(this, column, Bt_Ok, Bt_Cancel);

    // While shown, the label spells out the time entered.
    connect(spin_chapter_start, &QSpinBox::valueChanged, this, [this](int ms) {
        if (isVisible())
            Lb_minutes1->setText(TimeSpinBox::FormatMs(ms));
    });
}

void TFrm_AddChapter::showEvent(QShowEvent* Event)
{
    // Each opening starts from the hint: the last time typed was another chapter's.
    // (A window manager's minimise and restore are no opening.)
    if (!Event->spontaneous())
        m_hint = Lb_minutes1->text();
    QDialog::showEvent(Event);
}

void TFrm_AddChapter::hideEvent(QHideEvent* Event)
{
    // The test matches the one in showEvent, so each restore pairs with a save. Without it,
    // minimising the window would replace the time on display with the hint while the dialog is
    // still open.
    if (!Event->spontaneous())
        Lb_minutes1->setText(m_hint);
    QDialog::hideEvent(Event);
}

}  // namespace kf
