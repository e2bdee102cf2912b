/*
 * Defines the two kinds of configuration-builder failure and an exception that carries one. The
 * message depends on the kind alone, so two errors of one kind always read the same.
 * toString(type) names the enumerator, while the exception's toString puts the class name before
 * its message.
 */
#pragma once

#include "core/errors/AppException.h"

namespace vu {

enum class V2rayParserErrorType { invalidUri, tagIsExist };

inline QString toString(V2rayParserErrorType type)
{
    // Any value other than invalidUri reads as tagIsExist; with two enumerators this covers every
    // kind.
    return type == V2rayParserErrorType::invalidUri ? QStringLiteral("V2rayParserErrorType.invalidUri")
                                                    : QStringLiteral("V2rayParserErrorType.tagIsExist");
}

// A failure of the configuration builder, by kind; its text form is fixed per kind.
class V2rayParserError : public AppException
{
public:
    explicit V2rayParserError(V2rayParserErrorType type)
        : AppException(type == V2rayParserErrorType::invalidUri ? QStringLiteral("Error parsing the uri.")
                                                                : QStringLiteral("outbound with entered tag is already exists."))
        , _type(type)
    {
    }
    V2rayParserErrorType type() const { return _type; }
    QString typeName() const override { return QStringLiteral("V2rayParserError"); }
    QString toString() const override { return QStringLiteral("V2rayParserError: ") + message(); }

private:
    V2rayParserErrorType _type;
};

} // namespace vu
