// The editor of one menu text slot: its text, its style (from the project's
// template copy), a light telling whether the text fits its zone, and the
// way into the style editor.
#pragma once

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kf {

class TMenu_customizer;
class TTypeSettingList;
class Tinput_titlesets;

// A round light: green when on, red when off.
class TLed : public QWidget {
    Q_OBJECT
public:
    explicit TLed(QWidget* parent = nullptr);
    bool Status() const { return m_status; }
    void SetStatus(bool on);
    QSize sizeHint() const override { return QSize(16, 16); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    bool m_status = false;
};

class Tframe_snaptext_edit : public QWidget {
    Q_OBJECT

public:
    explicit Tframe_snaptext_edit(QWidget* parent = nullptr);

    QLineEdit* ed_snap_text = nullptr;
    QComboBox* cb_typesetting_list = nullptr;
    QToolButton* bt_edit_typesettings = nullptr;
    QPushButton* bt_close = nullptr;  // the host wires its click
    TLed* Led = nullptr;

    // Shows the slot's text and style from the project's template styles.
    void Init(TMenu_customizer* slot, Tinput_titlesets* project);
    // Writes text and style into the slot as a replacement, then re-checks
    // the fit: of every menu text when the styles were edited.
    void Apply();
    void UpdateLed();
    bool StylesEdited() const { return FStylesEdited; }

    // --- handlers
    void bt_edit_typesettingsClick();

private:
    TTypeSettingList* Styles() const;
    void FillStyles(const QString& selected);

    TMenu_customizer* FSlot = nullptr;     // not owned
    Tinput_titlesets* FProject = nullptr;  // not owned
    bool FStylesEdited = false;
};

}  // namespace kf
