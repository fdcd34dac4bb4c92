// A spin box of milliseconds shown and typed as time ([[h:]m:]s[.fff], or
// whole milliseconds with "ms" after them); text that does not read as a
// time is refused. The range is the user's.
#pragma once

#include <QSpinBox>
#include <cstdint>

namespace kf {

class TimeSpinBox : public QSpinBox {
    Q_OBJECT

public:
    explicit TimeSpinBox(QWidget* parent = nullptr);

    // The text shown for a value, as the box shows it.
    static QString FormatMs(int ms);
    // Milliseconds of a typed time; false when it does not read as one or
    // does not fit an int.
    static bool ReadMs(const QString& text, int64_t& ms);
    // Whether typed text may be, or may become, a time: Invalid for a
    // character no time has, Intermediate for what does not read yet.
    static QValidator::State CheckTyped(const QString& text, int64_t& ms);

    // Room for the range's ends with milliseconds: whole seconds print
    // without them, so the box's own hint would cut "-00:00.040".
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;
};

}  // namespace kf
