/*
 * Asks a yes/no question before the program goes online. Yes and No end the dialog through accept
 * and reject, so the answer is the dialog's result, while the state of CkDontAsk is left for the
 * caller to read. The text comes from Question(), which is called once during construction for the
 * size and again at each show, so a translation changed in between is picked up.
 */
#include "app/dialogs/F_AskForUpdatecheck.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/C_TextStorage.h"
#include "foundation/utils.h"
#include "kf_version.h"

namespace kf {

namespace {

// Wide enough for the texts to wrap into a few lines.
constexpr int kTextWidth = 360;
const char* const kQuestion = "Do you allow %s to connect to the internet to search for an update?";

}  // namespace

TFrm_SearchUpdate::TFrm_SearchUpdate(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Frm_SearchUpdate"));
    // Must exist before the label is filled at the end of the constructor, because Question() goes
    // through it. The constant given here is the same one that Question() passes to Translate.
    TsUpdate = new TTextStorage(QStringLiteral("TsUpdate"), {QString::fromUtf8(kQuestion)}, this);
    setWindowTitle(QStringLiteral("Check for update"));

    auto* column = new QVBoxLayout(this);
    Tw_SearchUpdate = new QGroupBox(QStringLiteral("Search for update"), this);
    Tw_SearchUpdate->setObjectName(QStringLiteral("Tw_SearchUpdate"));
    auto* inside = new QVBoxLayout(Tw_SearchUpdate);
    lb_searchupdatetitle = new QLabel(Tw_SearchUpdate);
    lb_searchupdatetitle->setObjectName(QStringLiteral("lb_searchupdatetitle"));
    lb_searchupdatetitle->setWordWrap(true);
    lb_searchupdatetitle->setMinimumWidth(kTextWidth);
    inside->addWidget(lb_searchupdatetitle);
    CkDontAsk = new QCheckBox(QStringLiteral("Do not ask again"), Tw_SearchUpdate);
    CkDontAsk->setObjectName(QStringLiteral("CkDontAsk"));
    inside->addWidget(CkDontAsk);
    column->addWidget(Tw_SearchUpdate);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    BtYes = new QPushButton(QStringLiteral("Yes"), this);
    BtYes->setObjectName(QStringLiteral("BtYes"));
    BtYes->setDefault(true);
    BtNo = new QPushButton(QStringLiteral("No"), this);
    BtNo->setObjectName(QStringLiteral("BtNo"));
    buttons->addWidget(BtYes);
    buttons->addWidget(BtNo);
    column->addLayout(buttons);
    // Set now as well: the dialog takes its size before it is shown.
    lb_searchupdatetitle->setText(Question());
    connect(BtYes, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtNo, &QPushButton::clicked, this, &QDialog::reject);
}

QString TFrm_SearchUpdate::Question() const
{
    // The translation is looked up with %s still in the text and the name is filled in afterwards,
    // so a translated question needs its own %s.
    return SafeFormat(TsUpdate->Translate(QString::fromUtf8(kQuestion)),
                      {QStringLiteral(KF_PRODUCT_NAME)});
}

void TFrm_SearchUpdate::showEvent(QShowEvent* e)
{
    lb_searchupdatetitle->setText(Question());
    QDialog::showEvent(e);
}

}  // namespace kf
