#include "app/min_sec_spin_box.h"

#include <cmath>
#include <limits>

#include <QRegularExpression>

namespace kf {

namespace {

// An integer as typed, or 0 (saturated, so a long digit run cannot wrap).
double ReadInteger(const QString& part)
{
    const QString t = part.trimmed();
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok);
    if (ok)
        return double(v);
    // Too many digits for 64 bits: still a number, just a huge one.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    if (digits.match(t).hasMatch())
        return t.startsWith(u'-') ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    return 0;
}

}  // namespace

MinSecSpinBox::MinSecSpinBox(QWidget* parent) : QDoubleSpinBox(parent)
{
    // Microseconds are the finest time the project keeps.
    setDecimals(6);
    setKeyboardTracking(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
}

QString MinSecSpinBox::FormatMinSec(double seconds)
{
    const double whole = std::trunc(seconds);
    const bool negative = whole < 0;
    const qlonglong total = qlonglong(std::fabs(whole));
    return QStringLiteral("%1%2:%3")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(total / 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

double MinSecSpinBox::ParseMinSec(const QString& text)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0)
        return ReadInteger(text) * 60;
    return ReadInteger(text.left(colon)) * 60 + ReadInteger(text.mid(colon + 1));
}

QString MinSecSpinBox::Typed(const QString& text) const
{
    QString t = text;
    if (!prefix().isEmpty() && t.startsWith(prefix()))
        t.remove(0, prefix().size());
    if (!suffix().isEmpty() && t.endsWith(suffix()))
        t.chop(suffix().size());
    return t;
}

QString MinSecSpinBox::textFromValue(double value) const
{
    return FormatMinSec(value);
}

double MinSecSpinBox::valueFromText(const QString& text) const
{
    const QString typed = Typed(text);
    // The shown text read back is the value itself, fraction included.
    if (typed.trimmed() == FormatMinSec(value()))
        return value();
    return ParseMinSec(typed);
}

QValidator::State MinSecSpinBox::validate(QString& text, int&) const
{
    const double v = valueFromText(text);
    if (FRefuseBelowMinimum && v < minimum())
        return QValidator::Intermediate;
    if (FRefuseBelowMinimum && v > maximum())
        return QValidator::Intermediate;
    return QValidator::Acceptable;
}

void MinSecSpinBox::fixup(QString&) const
{
    // Refused text is never corrected into some other value: the box keeps
    // the one it had.
}

}  // namespace kf
