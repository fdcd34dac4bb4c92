/*
 * Edits one output stream through three fields: language, menu label and default mark. Load copies
 * the stream into the widgets and keeps the label without its language name as a base. While the
 * label is untouched, a newly chosen language rebuilds it from that base; once the user has typed,
 * it is left alone. The stream changes only when Store writes the fields back, so a host that
 * drops the editor without calling Store leaves the stream as it was.
 */
#include "app/frames/fr_outstream_prop.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>
#include <vector>

#include "foundation/language_tables.h"
#include "model/base_streams.h"

namespace kf {

namespace {

// Pointer arithmetic gives the index, so entry must be a reference into Iso639Table itself; a copy
// would give a meaningless number. The third entry of the table gives 2.
int EntryIndex(const TISO639_Entry& entry)
{
    return int(&entry - Iso639Table.data());
}

}  // namespace

Tfrm_outstream_properties::Tfrm_outstream_properties(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frm_outstream_properties"));
    resize(585, 26);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(1, 1, 1, 1);
    Cb_language = new QComboBox(this);
    Cb_language->setObjectName(QStringLiteral("Cb_language"));
    Cb_language->setToolTip(QStringLiteral("Select here the language of the stream"));
    Ed_Thumbnail_text = new QLineEdit(this);
    Ed_Thumbnail_text->setObjectName(QStringLiteral("Ed_Thumbnail_text"));
    Ed_Thumbnail_text->setToolTip(QStringLiteral(
        "Type here the text that will be used as label for selecting this stream in the menu"));
    ck_default_stream = new QCheckBox(QStringLiteral("Set as default"), this);
    ck_default_stream->setObjectName(QStringLiteral("ck_default_stream"));
    ck_default_stream->setToolTip(
        QStringLiteral("Check this if you want this stream selected by default on the DVD player"));
    bt_close = new QToolButton(this);
    bt_close->setObjectName(QStringLiteral("bt_close"));
    bt_close->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    row->addWidget(Cb_language);
    row->addWidget(Ed_Thumbnail_text, 1);
    row->addWidget(ck_default_stream);
    row->addWidget(bt_close);

    // Only the user's choices and typing run the label rules.
    connect(Cb_language, &QComboBox::activated, this,
            &Tfrm_outstream_properties::Cb_languageChange);
    connect(Ed_Thumbnail_text, &QLineEdit::textEdited, this,
            &Tfrm_outstream_properties::Ed_Thumbnail_textChange);
}

void Tfrm_outstream_properties::FillLanguages()
{
    std::vector<Iso639ListItem> list;
    Iso639FillList(list, true, false);
    // Clearing and refilling moves the current line, which would otherwise reach listeners of
    // currentIndexChanged.
    const QSignalBlocker block(Cb_language);
    Cb_language->clear();
    for (const Iso639ListItem& item : list)
        Cb_language->addItem(item.text, EntryIndex(*item.entry));
}

void Tfrm_outstream_properties::Load(Tbase_output_stream* stream)
{
    // Set even when null, because Store tests this pointer; the widgets then keep what they showed
    // before.
    FStream = stream;
    FLabelEdited = false;
    if (!stream)
        return;
    FillLanguages();
    ck_default_stream->setChecked(stream->default_stream);
    FLanguage = &Iso639FindByCode(stream->language);
    // The list holds one line per two-letter code: a sibling entry of the
    // same code stands for the stream's.
    int line = Cb_language->findData(EntryIndex(*FLanguage));
    // Runs only when the exact entry is not listed. An entry with an empty two-letter code is not
    // searched for, as it would match the first line that also lacks one.
    for (int i = 0; line < 0 && FLanguage->code2[0] && i < Cb_language->count(); ++i)
        if (Iso639Table[size_t(Cb_language->itemData(i).toInt())].Code2() == FLanguage->Code2())
            line = i;
    Cb_language->setCurrentIndex(line);
    FBaseLabel = stream->thumb_label;
    const QString name = FLanguage->WideName();
    // Only the first occurrence of the name is cut, and blanks around it stay in the base.
    if (const qsizetype at = FBaseLabel.indexOf(name); !name.isEmpty() && at >= 0)
        FBaseLabel.remove(at, name.size());
    // setText does not emit textEdited, so filling the field does not count as the user's typing.
    Ed_Thumbnail_text->setText(stream->thumb_label);
}

void Tfrm_outstream_properties::Cb_languageChange()
{
    const int line = Cb_language->currentIndex();
    if (line < 0)
        return;
    FLanguage = &Iso639Table[size_t(Cb_language->itemData(line).toInt())];
    // The chosen language is remembered even when the typed label stays.
    if (FLabelEdited)
        return;
    // An entry with locale 0 adds no name: the label is then the bare base.
    Ed_Thumbnail_text->setText(FLanguage->locale == 0 ? FBaseLabel
                                                      : FBaseLabel + u' ' + FLanguage->WideName());
}

void Tfrm_outstream_properties::Ed_Thumbnail_textChange()
{
    // Stays set until the next Load.
    FLabelEdited = true;
}

void Tfrm_outstream_properties::Store()
{
    if (!FStream)
        return;
    // The code is looked up from the text shown in the list, not from the line's stored index.
    const QString code = Iso639FindByName(Cb_language->currentText()).Code3();
    FStream->language = code;
    for (TBase_stream* input : FStream->Inputs())
        if (input)
            input->language = code;
    FStream->SetDefault_stream(ck_default_stream->isChecked());
    FStream->thumb_label = Ed_Thumbnail_text->text();
}

}  // namespace kf
