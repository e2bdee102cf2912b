/*
 * Reports name, version and build number from values fixed at build time; query() only wraps
 * current() in a coroutine that finishes at once.
 */
#include "core/platform/AppInformation.h"

#include "core/platform/BuildInfo.h"

namespace vu {

AppInformation BuildAppInformationQuery::current()
{
    return AppInformation {QStringLiteral(VOVORURI_APP_NAME), QStringLiteral(VOVORURI_VERSION),
                           QStringLiteral(VOVORURI_BUILD_NUMBER)};
}

QCoro::Task<AppInformation> BuildAppInformationQuery::query() const
{
    co_return current();
}

} // namespace vu
