// The program's exception hierarchy. Every failure raised as an exception
// carries a message text (already formatted, user-visible where it says so).
#pragma once

#include <QString>
#include <stdexcept>

namespace kf {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

class EStreamError : public Error { using Error::Error; };
class EReadError : public EStreamError { using EStreamError::EStreamError; };
class EWriteError : public EStreamError { using EStreamError::EStreamError; };
class EFOpenError : public EStreamError { using EStreamError::EStreamError; };
class EFCreateError : public EStreamError { using EStreamError::EStreamError; };
class EAssertionFailed : public Error { using Error::Error; };

}  // namespace kf
