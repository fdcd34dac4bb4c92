// A spin box of seconds shown as total minutes and seconds ("62:05": hours
// count as 60 minutes each, nothing wraps) and typed as minutes ("7") or
// minutes and seconds ("1:5"). Parts that do not read as integers count as
// 0. The value is a double, so a time with a fraction (a chapter start, a
// scanned duration) survives when its shown text is read back unchanged.
#pragma once

#include <QDoubleSpinBox>

namespace kf {

class MinSecSpinBox : public QDoubleSpinBox {
    Q_OBJECT

public:
    explicit MinSecSpinBox(QWidget* parent = nullptr);

    // Whole minutes and seconds, two digits each at least, joined by ':'.
    static QString FormatMinSec(double seconds);
    // Seconds of a typed text: "m:s" or minutes alone; unreadable parts are 0.
    static double ParseMinSec(const QString& text);

    // Refusing: a typed value below the minimum is refused and the box keeps
    // its value. Otherwise every text is taken (and bounded to the range).
    void SetRefuseBelowMinimum(bool refuse) { FRefuseBelowMinimum = refuse; }
    bool RefuseBelowMinimum() const { return FRefuseBelowMinimum; }

    QString textFromValue(double value) const override;
    double valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& text) const override;

private:
    // The typed part of a text, without prefix and suffix.
    QString Typed(const QString& text) const;

    bool FRefuseBelowMinimum = true;
};

}  // namespace kf
