/*
 * Edits one menu item through two rows of controls. Load copies the item into them and Store
 * writes them back; in between the item is untouched, so edits are lost unless Store runs. The
 * position in the kind list stands for the action, and FCustomFileOnly selects which of two
 * layouts the positions follow. Browsing may record an agreement to use a file's sound, which
 * Store passes to the companion only while the item still takes that file.
 */
#include "app/frames/fr_Thumbnail_settings.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <exception>

#include "app/C_TextStorage.h"
#include "app/F_ReelforgeMain.h"
#include "app/U_ExtensionFilter.h"
#include "app/time_spin_box.h"
#include "foundation/U_UnicodeUtils.h"
#include "input/av_input_file.h"
#include "model/menu_customizers.h"

namespace kf {

namespace {

const char* const kSequence = "Use a sequence from the conversion";
const char* const kCustomPicture = "Use a custom file (Video or Still image)";
const char* const kCustomAudio = "Use a custom file (Audio)";
const char* const kCustomAny = "Use a custom file";
const char* const kRemove = "Remove (will not appear)";
const char* const kNoChange = "Do not change";
const char* const kUseSound =
    "This file also contains audio track. Do you want to use the audio track in the menu ?";
const char* const kUseSoundCaption = "Video/Audio file loaded";

// The start box ends at 2 h 46 min 40 s; Load clamps to this before narrowing the 64-bit start to
// int.
constexpr int kStartLimitMs = 10000000;

// A title-menu entry of a titleset: its frame is taken only when it is active.
TChapter_customizer* TitleMenuEntry(TMenu_customizer* item)
{
    auto* entry = dynamic_cast<TChapter_customizer*>(item);
    return entry && entry->menu_style() == MNUS_TITLE ? entry : nullptr;
}

}  // namespace

Tframe_Thumbnail_settings::Tframe_Thumbnail_settings(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frame_Thumbnail_settings"));
    resize(517, 48);
    fts = new TTextStorage(QStringLiteral("fts"),
                           {kSequence, kCustomPicture, kCustomAudio, kCustomAny, kRemove, kNoChange,
                            kUseSound, kUseSoundCaption},
                           this);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(1, 0, 1, 0);
    grid->setVerticalSpacing(0);
    cb_thumbnail_kind = new QComboBox(this);
    cb_thumbnail_kind->setObjectName(QStringLiteral("cb_thumbnail_kind"));
    cb_thumbnail_kind->setToolTip(QStringLiteral("Select to customize thumbnail template"));
    spin_start_pts = new TimeSpinBox(this);
    spin_start_pts->setObjectName(QStringLiteral("spin_start_pts"));
    spin_start_pts->setToolTip(
        QStringLiteral("Select the starting position (min:sec.millisecond)"));
    spin_start_pts->setRange(0, kStartLimitMs);
    spin_start_pts->setSingleStep(5000);
    bt_close = new QToolButton(this);
    bt_close->setObjectName(QStringLiteral("bt_close"));
    bt_close->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    ed_file = new QLineEdit(this);
    ed_file->setObjectName(QStringLiteral("ed_file"));
    ed_file->setToolTip(QStringLiteral("Path to the file to use, if any"));
    SpAlpha = new QSpinBox(this);
    SpAlpha->setObjectName(QStringLiteral("SpAlpha"));
    SpAlpha->setToolTip(QStringLiteral("Select the opacity (0=Transparent, 100 = Opaque)"));
    SpAlpha->setRange(0, 100);
    bt_open_av_file = new QToolButton(this);
    bt_open_av_file->setObjectName(QStringLiteral("bt_open_av_file"));
    bt_open_av_file->setText(QStringLiteral("..."));
    bt_open_av_file->setToolTip(QStringLiteral("Browse for a multimedia file"));
    grid->addWidget(cb_thumbnail_kind, 0, 0);
    grid->addWidget(spin_start_pts, 0, 1);
    grid->addWidget(bt_close, 0, 2);
    grid->addWidget(ed_file, 1, 0);
    grid->addWidget(SpAlpha, 1, 1);
    grid->addWidget(bt_open_av_file, 1, 2);
    grid->setColumnStretch(0, 1);

    // The enabling follows every entry change; browsing and the entry rules
    // of typing only the user's own acts.
    connect(cb_thumbnail_kind, &QComboBox::currentIndexChanged, this,
            &Tframe_Thumbnail_settings::UpdateEnabling);
    // activated also fires when the entry already shown is picked, so choosing the custom file
    // again reopens the dialog. setCurrentIndex does not fire it, so FollowFileName cannot open
    // the dialog.
    connect(cb_thumbnail_kind, &QComboBox::activated, this,
            &Tframe_Thumbnail_settings::cb_thumbnail_kindSelect);
    connect(ed_file, &QLineEdit::textEdited, this, &Tframe_Thumbnail_settings::ed_fileChange);
    connect(bt_open_av_file, &QToolButton::clicked, this,
            &Tframe_Thumbnail_settings::bt_open_av_fileClick);
}

uint8_t Tframe_Thumbnail_settings::PercentToAlpha(int percent)
{
    // A typed "999" or "-50" would wrap the 8-bit alpha.
    const int scaled = std::clamp(percent, 0, 100) * 255;
    // Rounds in integers, the rest counting hundredths. 50 percent gives 12750, so 127 and rest
    // 50; 127 is odd and becomes 128. 30 percent gives 7650, so 76 and rest 50; 76 is even and
    // stays.
    int alpha = scaled / 100;
    const int rest = scaled % 100;
    if (rest > 50 || (rest == 50 && alpha % 2 == 1))
        ++alpha;
    return uint8_t(alpha);
}

// Adding 127 rounds to the nearest percent: 128 gives 12927 / 255 = 50. A percentage turned into
// alpha comes back unchanged, but not the reverse: 127 shows as 50, which converts to 128.
int Tframe_Thumbnail_settings::AlphaToPercent(uint8_t alpha)
{
    // alpha x 100 / 255 never ends in a half.
    return (int(alpha) * 100 + 127) / 255;
}

bool Tframe_Thumbnail_settings::IsAudioItem() const
{
    return FItem && FItem->original_type() == GT_AUDIO;
}

// SetAction, GetAction, SequenceChosen and CustomFileEntry rely on this order: sequence 0, custom
// file 1, remove 2, no change 3, the last three one lower when the sequence is left out. FItem and
// FCustomFileOnly must be set first.
void Tframe_Thumbnail_settings::FillKinds()
{
    const char* custom = kCustomAny;
    if (FItem && (FItem->original_type() == GT_BITMAP || FItem->original_type() == GT_VIDEO))
        custom = kCustomPicture;
    else if (IsAudioItem())
        custom = kCustomAudio;
    QStringList entries;
    if (!FCustomFileOnly)
        entries << fts->Translate(QString::fromUtf8(kSequence));
    entries << fts->Translate(QString::fromUtf8(custom))
            << fts->Translate(QString::fromUtf8(kRemove))
            << fts->Translate(QString::fromUtf8(kNoChange));
    // Unblocked, clear() would report index -1 and UpdateEnabling would disable the fields midway.
    // The caller must therefore refresh the enabling afterwards, as Load does through SetAction.
    const QSignalBlocker block(cb_thumbnail_kind);
    cb_thumbnail_kind->clear();
    cb_thumbnail_kind->addItems(entries);
}

void Tframe_Thumbnail_settings::Load(TMenu_customizer* item, TMenu_customizer* companion)
{
    FItem = item;
    FCompanion = companion;
    // An agreement given for the former item must not reach the new companion.
    FCompanionAccepted = false;
    FAcceptedFile.clear();
    // Only the project's title-page items lack a sequence; a titleset's
    // title-menu entry has one (its title).
    FCustomFileOnly = item && item->menu_style() == MNUS_TITLE && !TitleMenuEntry(item);
    FillKinds();
    if (!item)
        return;
    // The name goes in before SetAction, which checks it to tell a custom file from the sequence.
    ed_file->setText(item->value());
    SetAction(item->cust_action());
    // The item counts in microseconds, the box in milliseconds: 65500000 becomes 65500, or 1 min
    // 5.5 s.
    spin_start_pts->setValue(
        int(std::clamp<int64_t>(item->src_start_pts() / 1000, 0, kStartLimitMs)));
    SpAlpha->setValue(AlphaToPercent(item->Alpha()));
}

void Tframe_Thumbnail_settings::SetAction(Esnap_action action)
{
    int entry = 0;
    if (FCustomFileOnly) {
        entry = action == SNAPACTION_NOCHANGES ? 2 : action == SNAPACTION_DELETE ? 1 : 0;
    } else if (action == SNAPACTION_NOCHANGES) {
        entry = 3;
    } else if (action == SNAPACTION_DELETE) {
        entry = 2;
    } else {
        // Both kinds of replacement share one action, so the file decides: a name that exists on
        // disk selects entry 1, an empty or missing one entry 0.
        entry = WideFileExists(ed_file->text()) ? 1 : 0;
    }
    cb_thumbnail_kind->setCurrentIndex(entry);
    // Called directly because setCurrentIndex emits nothing when the index stays the same, as when
    // FillKinds has left entry 0 current.
    UpdateEnabling();
}

Esnap_action Tframe_Thumbnail_settings::GetAction() const
{
    // With no current entry the index is -1, which ends as no change in both layouts.
    const int entry = cb_thumbnail_kind->currentIndex();
    if (FCustomFileOnly)
        return entry == 0   ? SNAPACTION_REPLACE
               : entry == 1 ? SNAPACTION_DELETE
                            : SNAPACTION_NOCHANGES;
    return entry == 0 || entry == 1 ? SNAPACTION_REPLACE
           : entry == 2             ? SNAPACTION_DELETE
                                    : SNAPACTION_NOCHANGES;
}

bool Tframe_Thumbnail_settings::SequenceChosen() const
{
    return !FCustomFileOnly && cb_thumbnail_kind->currentIndex() == 0;
}

void Tframe_Thumbnail_settings::UpdateEnabling()
{
    const bool replace = GetAction() == SNAPACTION_REPLACE;
    // The casts give the braced list one element type; mixed widget classes would not compile.
    for (QWidget* w : {static_cast<QWidget*>(ed_file), static_cast<QWidget*>(bt_open_av_file),
                       static_cast<QWidget*>(spin_start_pts), static_cast<QWidget*>(SpAlpha)})
        w->setEnabled(replace);
}

void Tframe_Thumbnail_settings::cb_thumbnail_kindSelect(int index)
{
    if (index == CustomFileEntry())
        bt_open_av_fileClick();
}

void Tframe_Thumbnail_settings::FollowFileName()
{
    // Where a sequence is offered, an existing file picks the custom-file
    // entry and anything else the sequence. Where only files are, the entry
    // stays: a half-typed name is no wish to remove the item.
    if (FCustomFileOnly)
        return;
    // Remove and no change, entries 2 and 3, are not overridden by a file name.
    const int entry = cb_thumbnail_kind->currentIndex();
    if (entry == 0 || entry == 1)
        cb_thumbnail_kind->setCurrentIndex(WideFileExists(ed_file->text()) ? 1 : 0);
}

// Once dropped, the agreement does not return when the old name is typed back; only browsing can
// renew it.
void Tframe_Thumbnail_settings::ed_fileChange()
{
    // The user accepted the sound of the file browsed, not of a typed one.
    if (ed_file->text() != FAcceptedFile)
        FCompanionAccepted = false;
    FollowFileName();
}

void Tframe_Thumbnail_settings::bt_open_av_fileClick()
{
    TFrm_ReelforgeMain* window = Frm_ReelforgeMain;
    if (!window || !FItem)
        return;
    const TFileKinds kinds =
        IsAudioItem() ? FileKinds({FK_AUDIO}) : FileKinds({FK_PICTURE, FK_VIDEO});
    QString name;
    if (!window->OpenMediaFileDialog(kinds, name, QString()))
        return;
    // setText does not emit textEdited, so ed_fileChange does not run and its work is done here.
    ed_file->setText(name);
    FCompanionAccepted = false;
    FAcceptedFile.clear();
    FollowFileName();
    if (!FCompanion || IsAudioItem() ||
        !window->FExtensionFilter.IsSupported(name, FileKinds({FK_VIDEO})))
        return;
    bool withSound = false;
    try {
        // The probe is destroyed at the end of the try block, before the question opens. A null
        // probe counts as no sound.
        const std::unique_ptr<TAv_input_file> probe = window->ProbeSourceFile(name);
        withSound = probe && probe->HasAudio();
    } catch (const std::exception&) {
        // A file that does not open brings no sound along.
    }
    if (withSound && WideMessageBox(fts->Translate(QString::fromUtf8(kUseSound)),
                                    fts->Translate(QString::fromUtf8(kUseSoundCaption)),
                                    MB_YESNO | MB_ICONQUESTION) == IDYES) {
        FCompanionAccepted = true;
        FAcceptedFile = name;
    }
}

void Tframe_Thumbnail_settings::Store()
{
    if (!FItem)
        return;
    const Esnap_action action = GetAction();
    FItem->Setcust_action(action);
    // A titleset's title-menu entry takes a frame of its title only when active.
    if (TChapter_customizer* entry = TitleMenuEntry(FItem))
        entry->Active = action == SNAPACTION_REPLACE && SequenceChosen();
    // Remove and no change leave the item's file, start and opacity as they were.
    if (action != SNAPACTION_REPLACE)
        return;
    // Text the start box refused leaves its value as it was.
    spin_start_pts->interpretText();
    // Widened before multiplying: the largest start gives 10000000000, too big for a 32-bit int.
    const int64_t start = int64_t(spin_start_pts->value()) * 1000;
    bool ok = false;
    // Read as text so that an emptied box, where ok is false, keeps the item's opacity.
    const int percent = SpAlpha->text().trimmed().toInt(&ok);
    // A sequence names no file: the picture Load showed is the template's
    // stand-in, and a file would keep the frame from being taken.
    FItem->SetValue(SequenceChosen() ? QString() : ed_file->text());
    FItem->SetSrc_start_pts(start);
    if (ok)
        FItem->SetAlpha(PercentToAlpha(percent));
    // Compared with what the item now holds, so choosing the sequence after browsing, which stores
    // an empty name, sends nothing to the companion.
    if (FCompanion && FCompanionAccepted && !FItem->value().isEmpty() &&
        FItem->value() == FAcceptedFile) {
        FCompanion->SetValue(FItem->value());
        FCompanion->Setcust_action(SNAPACTION_REPLACE);
        FCompanion->SetSrc_start_pts(FItem->src_start_pts());
    }
}

}  // namespace kf
