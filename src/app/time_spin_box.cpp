#include "app/time_spin_box.h"

#include "foundation/ffmpeg_io.h"

namespace kf {

bool TimeSpinBox::ReadMs(const QString& text, int64_t& ms)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    // "200 ms", as the tree's rows write an offset.
    if (t.endsWith(QLatin1String("ms"), Qt::CaseInsensitive)) {
        t.chop(2);
        bool ok = false;
        ms = t.trimmed().toLongLong(&ok);
        return ok && ms >= INT32_MIN && ms <= INT32_MAX;
    }
    int64_t us = 0;
    if (!StrToAvTime(t, us))
        return false;
    ms = us / 1000;
    return ms >= INT32_MIN && ms <= INT32_MAX;
}

QValidator::State TimeSpinBox::CheckTyped(const QString& text, int64_t& ms)
{
    for (const QChar c : text) {
        if (!c.isDigit() && !QStringLiteral(":.,-+ msMS").contains(c))
            return QValidator::Invalid;
    }
    // Half-typed times ("1:", "-", "20 m") may still become one: the box
    // keeps its value until they do.
    return ReadMs(text, ms) ? QValidator::Acceptable : QValidator::Intermediate;
}

TimeSpinBox::TimeSpinBox(QWidget* parent) : QSpinBox(parent)
{
    setKeyboardTracking(false);
}

QString TimeSpinBox::FormatMs(int ms)
{
    return AvTimeToStr(int64_t(ms) * 1000);
}

namespace {

// What Qt's hint, measured on the range's ends, leaves out: the milliseconds
// of the values between ends that print without them.
int MillisecondsWidth(const TimeSpinBox& box)
{
    const bool endsHaveMs = TimeSpinBox::FormatMs(box.minimum()).contains(QLatin1Char('.')) ||
                            TimeSpinBox::FormatMs(box.maximum()).contains(QLatin1Char('.'));
    return endsHaveMs ? 0 : box.fontMetrics().horizontalAdvance(QStringLiteral(".000"));
}

}  // namespace

QSize TimeSpinBox::sizeHint() const
{
    return QSpinBox::sizeHint() + QSize(MillisecondsWidth(*this), 0);
}

QSize TimeSpinBox::minimumSizeHint() const
{
    return QSpinBox::minimumSizeHint() + QSize(MillisecondsWidth(*this), 0);
}

QString TimeSpinBox::textFromValue(int value) const
{
    return FormatMs(value);
}

int TimeSpinBox::valueFromText(const QString& text) const
{
    int64_t ms = 0;
    return ReadMs(text, ms) ? int(ms) : value();
}

QValidator::State TimeSpinBox::validate(QString& text, int&) const
{
    int64_t ms = 0;
    const QValidator::State state = CheckTyped(text, ms);
    if (state != QValidator::Acceptable)
        return state;
    return ms >= minimum() && ms <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
}

}  // namespace kf
