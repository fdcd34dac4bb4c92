// Asks for a chapter's time in minutes and seconds; the caller sets the
// label and the value and reads the value on OK.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QWidget;

namespace kf {

class MinSecSpinBox;

class TFrm_TimeEdit : public QDialog {
    Q_OBJECT

public:
    static constexpr int kStepSeconds = 15;
    // The largest time offered: the longest a title may run.
    static constexpr int kMaxSeconds = 100 * 3600;

    explicit TFrm_TimeEdit(QWidget* owner = nullptr);

    QLabel* Lb_TimeEditLabel = nullptr;
    QWidget* tb_chap_position = nullptr;
    MinSecSpinBox* sp_chap_position = nullptr;  // whole seconds
    QLabel* Lb_minutes1 = nullptr;
    QPushButton* Bt_Ok = nullptr;
    QPushButton* Bt_Cancel = nullptr;
};

}  // namespace kf
