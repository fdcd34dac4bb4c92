// The notice shown while a titleset is finalized: on top of the main window,
// not modal, with a wait cursor for as long as it is shown.
#pragma once

#include <QDialog>

class QLabel;

namespace kf {

class Tfrm_titleset_finalization : public QDialog {
    Q_OBJECT

public:
    explicit Tfrm_titleset_finalization(QWidget* owner);
    ~Tfrm_titleset_finalization() override;

    QLabel* LbText = nullptr;
    // Centred on the owner, shown; hidden. Either may be called any number of times.
    void ShowNotice();
    void HideNotice();
    bool CursorHeld() const { return m_cursorHeld; }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void ReleaseCursor();
    bool m_cursorHeld = false;  // this notice's override cursor is set
};

}  // namespace kf
