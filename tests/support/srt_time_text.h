// A SubRip time ("hh:mm:ss,mmm") for writing test and benchmark files.
// Header only: the benchmarks build without the test-support library.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace kf::test {

inline QByteArray SrtTimeText(int64_t ms)
{
    return QStringLiteral("%1:%2:%3,%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'))
        .toLatin1();
}

}  // namespace kf::test
