#pragma once

#include <QString>

#include <exception>

#include "core/errors/StackTrace.h"

namespace vu {

// The general error of the program: a message, and where it was raised.
// Its text form is "Exception: " followed by the message.
class AppException : public std::exception
{
public:
    explicit AppException(QString message);
    ~AppException() override = default;

    const QString &message() const { return _message; }
    const StackTrace &stackTrace() const { return _stackTrace; }

    // Short kind name used in crash reports ("Exception", "TimeoutException", ...).
    virtual QString typeName() const { return QStringLiteral("Exception"); }
    virtual QString toString() const { return QStringLiteral("Exception: ") + _message; }

    const char *what() const noexcept override;

private:
    QString _message;
    StackTrace _stackTrace;
    mutable QByteArray _what;
};

// A time limit passed before an answer came.
class TimeoutException : public AppException
{
public:
    explicit TimeoutException(QString message = QStringLiteral("Timeout"))
        : AppException(std::move(message))
    {
    }
    QString typeName() const override { return QStringLiteral("TimeoutException"); }
    QString toString() const override { return QStringLiteral("TimeoutException: ") + message(); }
};

// The text form of any error as the program shows and logs it.
QString errorText(std::exception_ptr error);

} // namespace vu
