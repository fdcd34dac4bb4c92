#include "app/dialogs/f_titleset_finalization.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "app/window_stacking.h"

namespace kf {

Tfrm_titleset_finalization::Tfrm_titleset_finalization(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint |
                         Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("frm_titleset_finalization"));
    setWindowTitle(QStringLiteral("Titleset operation"));
    setModal(false);
    auto* column = new QVBoxLayout(this);
    LbText = new QLabel(this);
    LbText->setObjectName(QStringLiteral("LbText"));
    LbText->setTextFormat(Qt::RichText);
    LbText->setText(QStringLiteral(
        "<p style=\"font-size:large\"><b>Please wait...</b></p>"
        "<p>The program is building the current title.<br>"
        "This may take an extended period of time depending on the drive speed.</p>"));
    column->addWidget(LbText);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

Tfrm_titleset_finalization::~Tfrm_titleset_finalization()
{
    ReleaseCursor();
}

void Tfrm_titleset_finalization::ShowNotice()
{
    adjustSize();
    if (QWidget* owner = parentWidget()) {
        QRect r(QPoint(0, 0), size());
        r.moveCenter(owner->frameGeometry().center());
        move(r.topLeft());
    }
    show();
    RaiseWindow(this);
}

void Tfrm_titleset_finalization::HideNotice()
{
    hide();
}

void Tfrm_titleset_finalization::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (!m_cursorHeld) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_cursorHeld = true;
    }
}

void Tfrm_titleset_finalization::hideEvent(QHideEvent* e)
{
    QDialog::hideEvent(e);
    ReleaseCursor();
}

void Tfrm_titleset_finalization::ReleaseCursor()
{
    if (!m_cursorHeld)
        return;
    m_cursorHeld = false;
    QApplication::restoreOverrideCursor();
}

}  // namespace kf
