// A one-line text editor lent to the project tree (the disc name).
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace kf {

class Tframe_text_edit : public QWidget {
    Q_OBJECT

public:
    explicit Tframe_text_edit(QWidget* parent = nullptr);

    QLineEdit* Ed_Text = nullptr;
    QToolButton* bt_close = nullptr;  // the host wires its click
};

}  // namespace kf
