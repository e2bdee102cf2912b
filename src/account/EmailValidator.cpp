#include "account/EmailValidator.h"

#include <QRegularExpression>

namespace vu {

bool EmailValidator::validateEmail(const QString &text)
{
    // Plain ASCII classes; "$" must not accept a trailing line break, hence the anchored match.
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$"));
    const QRegularExpressionMatch match
        = pattern.match(text, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    return match.hasMatch() && match.capturedLength(0) == text.size();
}

} // namespace vu
