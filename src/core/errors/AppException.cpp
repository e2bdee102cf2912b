/*
 * Builds the base exception with its throw-site stack and renders any exception pointer as text.
 */
#include "core/errors/AppException.h"


namespace vu {

AppException::AppException(QString message)
    : _message(std::move(message))
    , _stackTrace(StackTrace::capture(1))
{
}

const char *AppException::what() const noexcept
{
    try {
        // Cached in the mutable buffer on first call, so the returned pointer stays valid for the
        // exception's lifetime.
        if (_what.isEmpty())
            _what = toString().toUtf8();
        return _what.constData();
    } catch (...) {
        return "Exception";
    }
}

QString errorText(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace vu
