#include "app/dialogs/f_menu_text_overflow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/U_ReelforgeSettings.h"
#include "app/core/event_sounds.h"

namespace kf {

namespace {

QPushButton* Button(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

}  // namespace

Tfrm_menu_text_overflow::Tfrm_menu_text_overflow(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frm_menu_text_overflow"));
    setWindowTitle(QStringLiteral("Menu Text overflow"));
    auto* column = new QVBoxLayout(this);
    LbHeading = new QLabel(QStringLiteral("<b>Found text overflow in menu</b>"), this);
    LbHeading->setObjectName(QStringLiteral("LbHeading"));
    LbText = new QLabel(this);
    LbText->setObjectName(QStringLiteral("LbText"));
    LbText->setWordWrap(true);
    LbText->setTextFormat(Qt::RichText);
    LbText->setText(
        QStringLiteral("Each menu text must fit in its dedicated space.<br><br>"
                       "<b>Reduce</b> lowers the font size until the text fits.<br>"
                       "<b>Crop</b> cuts off the text that does not fit.<br>"
                       "<b>Ignore</b> continues without any change.<br>"
                       "<b>Cancel</b> stops here so that you can edit the menu text."));
    column->addWidget(LbHeading);
    column->addWidget(LbText);
    CkDontAsk = new QCheckBox(QStringLiteral("Do not ask again"), this);
    CkDontAsk->setObjectName(QStringLiteral("CkDontAsk"));
    CkDontAsk->setToolTip(
        QStringLiteral("Check this to use your choice as the default choice. "
                       "This warning will no longer appear."));
    column->addWidget(CkDontAsk);
    auto* row = new QHBoxLayout();
    BtTruncate = Button(this, "BtTruncate", QStringLiteral("Crop"));
    BtReduce = Button(this, "BtReduce", QStringLiteral("Reduce"));
    BtIgnore = Button(this, "BtIgnore", QStringLiteral("Ignore"));
    BtCancel = Button(this, "BtCancel", QStringLiteral("Cancel"));
    BtReduce->setDefault(true);
    const std::pair<QPushButton*, int> choices[] = {{BtTruncate, MTR_CROP},
                                                    {BtReduce, MTR_REDUCE},
                                                    {BtIgnore, MTR_IGNORE},
                                                    {BtCancel, MTR_FAIL}};
    for (const auto& [button, choice] : choices) {
        row->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, c = choice] { Choose(c); });
    }
    column->addLayout(row);
}

void Tfrm_menu_text_overflow::Choose(int choice)
{
    m_choice = choice;
    accept();
}

int Tfrm_menu_text_overflow::Ask(TReelforgeSettings& Settings, TEventSounds* Sounds,
                                 QWidget* parent)
{
    if (Settings.menu_text_reduction != MTR_ASK)
        return Settings.menu_text_reduction;
    if (Sounds)
        Sounds->PlayEventSound(kSoundProblem, false);
    Tfrm_menu_text_overflow dialog(parent);
    dialog.CkDontAsk->setChecked(false);
    dialog.exec();
    const int choice = dialog.Choice();
    // A closed dialog stores nothing: the question stays.
    if (dialog.CkDontAsk->isChecked() && choice != 0) {
        Settings.menu_text_reduction = static_cast<TMenuTextRedux>(choice);
        Settings.SaveToRegistry();
    }
    return choice;
}

}  // namespace kf
