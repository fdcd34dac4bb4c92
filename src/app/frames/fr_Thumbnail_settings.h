// The editor of a menu item's picture, video or sound in the project tree:
// what the item shows (a sequence of the conversion, a file of the user's,
// nothing, or the template's own), the file, where in it to start and how
// opaque it is. A page background may bring its sound along: the page's
// sound item (the companion) then takes the same file when the user agrees.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

#include "model/menu_elements.h"

class QComboBox;
class QLineEdit;
class QSpinBox;
class QToolButton;

namespace kf {

class TMenu_customizer;
class TTextStorage;
class TimeSpinBox;

class Tframe_Thumbnail_settings : public QWidget {
    Q_OBJECT

public:
    explicit Tframe_Thumbnail_settings(QWidget* parent = nullptr);

    // Row 1.
    QComboBox* cb_thumbnail_kind = nullptr;
    TimeSpinBox* spin_start_pts = nullptr;  // milliseconds
    QToolButton* bt_close = nullptr;        // the host wires its click
    // Row 2.
    QLineEdit* ed_file = nullptr;
    QSpinBox* SpAlpha = nullptr;  // percent
    QToolButton* bt_open_av_file = nullptr;
    TTextStorage* fts = nullptr;

    // Shows the item and remembers its companion (both not owned, companion
    // may be null; a null item shows nothing and stores nothing).
    void Load(TMenu_customizer* item, TMenu_customizer* companion);
    // Writes the chosen action; a replacement also its file, start and
    // opacity, and the companion's file when its sound was accepted.
    void Store();
    void SetAction(Esnap_action action);
    Esnap_action GetAction() const;

    // Items of the project's title pages have no sequence of the conversion.
    bool CustomFileOnly() const { return FCustomFileOnly; }
    bool CompanionAccepted() const { return FCompanionAccepted; }

    // Opacity percent (clamped to 0..100) as 8-bit alpha, halves to even.
    static uint8_t PercentToAlpha(int percent);
    static int AlphaToPercent(uint8_t alpha);

    // --- handlers
    void cb_thumbnail_kindSelect(int index);  // the user's choice only
    void ed_fileChange();                     // the user's typing only
    void bt_open_av_fileClick();

private:
    void FillKinds();
    void UpdateEnabling();
    // The entry a file of the user's is chosen by.
    int CustomFileEntry() const { return FCustomFileOnly ? 0 : 1; }
    bool SequenceChosen() const;
    bool IsAudioItem() const;
    // The entry shown while typing or after browsing (the rule for a name).
    void FollowFileName();

    TMenu_customizer* FItem = nullptr;
    TMenu_customizer* FCompanion = nullptr;
    bool FCompanionAccepted = false;
    QString FAcceptedFile;  // the file whose sound the user accepted
    bool FCustomFileOnly = false;
};

}  // namespace kf
