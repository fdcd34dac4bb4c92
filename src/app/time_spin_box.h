// A spin box of milliseconds shown and typed as time ([[h:]m:]s[.fff]);
// text that does not read as a time is refused. The range is the user's.
#pragma once

#include <QSpinBox>

namespace kf {

class TimeSpinBox : public QSpinBox {
    Q_OBJECT

public:
    explicit TimeSpinBox(QWidget* parent = nullptr);

    // The text shown for a value, as the box shows it.
    static QString FormatMs(int ms);

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;
};

}  // namespace kf
