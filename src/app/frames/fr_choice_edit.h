// A drop-down choice lent to the project tree (the video format rows), with
// a button into the resize dialog that the host shows when it applies.
#pragma once

#include <QWidget>

class QComboBox;
class QToolButton;

namespace kf {

class Tframe_choice_edit : public QWidget {
    Q_OBJECT

public:
    explicit Tframe_choice_edit(QWidget* parent = nullptr);

    QToolButton* bt_close = nullptr;  // the host wires its click
    QComboBox* cb_choice = nullptr;
    QToolButton* bt_resize_edit = nullptr;  // hidden unless the host shows it
};

}  // namespace kf
