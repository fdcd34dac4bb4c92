/*
 * Edits the text and style of one menu slot. Init binds the slot and its project and fills the
 * fields, and from then on each change of text or style tests the fit again and recolours the
 * light. Nothing is written to the slot before Apply. Chapter slots keep their label and style in
 * members of their own, so Init and Apply both branch on the slot's type and must stay in step.
 */
#include "app/frames/fr_snaptext_edit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include "app/dialogs/F_TypeSettings.h"
#include "model/menu_customizers.h"
#include "model/menu_templates.h"
#include "model/titlesets.h"
#include "text/type_setting.h"

namespace kf {

TLed::TLed(QWidget* parent) : QWidget(parent)
{
    setFixedSize(16, 16);
}

void TLed::SetStatus(bool on)
{
    m_status = on;
    // Only schedules a repaint; the new colour appears when the event loop delivers the paint
    // event.
    update();
}

void TLed::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(m_status ? QColor(0, 200, 0) : QColor(220, 0, 0));
    p.setPen(QColor(64, 64, 64));
    // Drawn one pixel inside the widget, 14 by 14 of its 16 by 16, so that the smoothed outline is
    // not clipped.
    p.drawEllipse(rect().adjusted(1, 1, -1, -1));
}

Tframe_snaptext_edit::Tframe_snaptext_edit(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frame_snaptext_edit"));
    auto* grid = new QGridLayout(this);
    ed_snap_text = new QLineEdit(this);
    ed_snap_text->setObjectName(QStringLiteral("ed_snap_text"));
    ed_snap_text->setToolTip(QStringLiteral("Text that will be rendered in the menu"));
    cb_typesetting_list = new QComboBox(this);
    cb_typesetting_list->setObjectName(QStringLiteral("cb_typesetting_list"));
    cb_typesetting_list->setToolTip(QStringLiteral("Text style"));
    bt_edit_typesettings = new QToolButton(this);
    bt_edit_typesettings->setObjectName(QStringLiteral("bt_edit_typesettings"));
    bt_edit_typesettings->setText(QStringLiteral("..."));
    bt_edit_typesettings->setToolTip(QStringLiteral("Edit text styles settings"));
    bt_close = new QPushButton(QStringLiteral("Apply changes"), this);
    bt_close->setObjectName(QStringLiteral("bt_close"));
    Led = new TLed(this);
    Led->setObjectName(QStringLiteral("Led"));
    Led->setToolTip(QStringLiteral("Text fit: Green if the text fit in the dedicated menu zone"));
    grid->addWidget(ed_snap_text, 0, 0, 1, 3);
    grid->addWidget(Led, 0, 3);
    grid->addWidget(cb_typesetting_list, 1, 0);
    grid->addWidget(bt_edit_typesettings, 1, 1);
    grid->addWidget(bt_close, 1, 2, 1, 2);
    grid->setColumnStretch(0, 1);

    connect(ed_snap_text, &QLineEdit::textChanged, this, &Tframe_snaptext_edit::UpdateLed);
    connect(cb_typesetting_list, &QComboBox::currentIndexChanged, this,
            &Tframe_snaptext_edit::UpdateLed);
    connect(bt_edit_typesettings, &QToolButton::clicked, this,
            &Tframe_snaptext_edit::bt_edit_typesettingsClick);
}

// Null without a project, which callers must test before using the list.
TTypeSettingList* Tframe_snaptext_edit::Styles() const
{
    return FProject ? &FProject->MenuTemplate().TypeSettings : nullptr;
}

void Tframe_snaptext_edit::FillStyles(const QString& selected)
{
    // Without this, clearing and adding lines would run UpdateLed on a half-filled list. The block
    // lasts to the end of the method, so callers refresh the light themselves.
    const QSignalBlocker block(cb_typesetting_list);
    cb_typesetting_list->clear();
    if (TTypeSettingList* styles = Styles())
        for (int i = 0; i < styles->Count(); ++i)
            cb_typesetting_list->addItem(styles->GetItem(i)->Name(),
                                         QVariant::fromValue(quintptr(styles->GetItem(i))));
    // A name that is not in the list gives -1: no line is selected and the current text is empty.
    cb_typesetting_list->setCurrentIndex(cb_typesetting_list->findText(selected));
}

void Tframe_snaptext_edit::Init(TMenu_customizer* slot, Tinput_titlesets* project)
{
    FSlot = slot;
    FProject = project;
    // Cleared here and not in Apply, so after a style edit every Apply checks the whole project
    // until the next Init.
    FStylesEdited = false;
    // Keeps setText from testing the fit in between; the single UpdateLed at the end sees both
    // fields filled.
    const QSignalBlocker block(ed_snap_text);
    // A null slot fails this cast and the next test as well, and ends with empty fields.
    if (auto* chapter = dynamic_cast<TChapter_customizer*>(slot)) {
        FillStyles(chapter->text_style);
        ed_snap_text->setText(chapter->text_label());
    } else if (slot) {
        FillStyles(slot->Style());
        ed_snap_text->setText(slot->value());
    } else {
        FillStyles(QString());
        ed_snap_text->clear();
    }
    UpdateLed();
}

void Tframe_snaptext_edit::UpdateLed()
{
    TTypeSettingList* styles = Styles();
    // The order of the tests guards the call: without a slot or a style list the light is red and
    // TextFits is not reached.
    Led->SetStatus(
        FSlot && styles &&
        FSlot->TextFits(*styles, ed_snap_text->text(), cb_typesetting_list->currentText()));
}

void Tframe_snaptext_edit::bt_edit_typesettingsClick()
{
    TTypeSettingList* styles = Styles();
    if (!styles || !Frm_TypeSettings)
        return;
    QString name = cb_typesetting_list->currentText();
    // A false answer leaves the list, the light and the edited flag as they are.
    if (!Frm_TypeSettings->EditStyles(*styles, name, ed_snap_text->text()))
        return;
    // The list is rebuilt since its lines hold names and pointers taken before the edit.
    FillStyles(name);
    UpdateLed();
    FStylesEdited = true;
}

void Tframe_snaptext_edit::Apply()
{
    if (!FSlot)
        return;
    const QString text = ed_snap_text->text();
    const QString style = cb_typesetting_list->currentText();
    if (auto* chapter = dynamic_cast<TChapter_customizer*>(FSlot)) {
        chapter->SetText_label(text);
        chapter->text_style = style;
        // A chapter marks the replacement on its text alone, through text_action; other slots also
        // have their graphic type switched to text.
        chapter->text_action = SNAPACTION_REPLACE;
    } else {
        FSlot->SetValue(text);
        FSlot->SetStyle(style);
        FSlot->Setgfx_type(GT_TEXT);
        FSlot->Setcust_action(SNAPACTION_REPLACE);
    }
    // An edited style may be used by other menu texts too, so their fit has to be tested again;
    // otherwise only this slot can have changed.
    if (FStylesEdited && FProject)
        FProject->CheckTextOverflow();
    else if (TTypeSettingList* styles = Styles())
        FSlot->CheckTextFit(*styles);
}

}  // namespace kf
