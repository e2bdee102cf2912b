/*
 * Reads the state's error queue: takes the oldest error, or throws AppException when it is empty.
 */
#include "core/state/AppFeature.h"

namespace vu {

AppFeatureException AppFeatureExceptionStateMixin::exception()
{
    if (_exceptions.isEmpty())
        throw AppException(QStringLiteral("The state carries no exception"));
    return _exceptions.takeFirst();
}

} // namespace vu
