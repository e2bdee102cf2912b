/*
 * Turns type_info names into readable ones and keeps one locator for the whole process, created on
 * first use.
 */
#include "core/locator/ServiceLocator.h"

namespace vu {

QString readableTypeName(const std::type_info &info)
{
    return demangledName(info.name());
}

ServiceLocator &locator()
{
    static ServiceLocator instance;
    return instance;
}

} // namespace vu
