#pragma once

#include <QString>

namespace vu {

struct EmailValidator
{
    // The whole text must be an address: nothing is trimmed, so surrounding blanks make it invalid.
    static bool validateEmail(const QString &text);
};

} // namespace vu
