#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include "core/errors/AppException.h"

namespace vu {

// A text that is not the JSON it should be. The message says where, never what: answers and stored
// records carry tokens and share links.
class FormatException : public AppException
{
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("FormatException"); }
    QString toString() const override { return QStringLiteral("FormatException: ") + message(); }
};

namespace json {

// Deeper documents than this are refused before parsing: writing them back would recurse that deep.
inline constexpr int kMaxDepth = 256;

// Parses JSON text; throws FormatException for invalid or too deeply nested text.
nlohmann::ordered_json parse(const QString &text);

// Compact JSON text (no whitespace, members in insertion order).
QString dump(const nlohmann::ordered_json &value);

// Reads a member as text: absent or null gives `fallback`; any other non-string type throws.
QString optionalString(const nlohmann::ordered_json &object, const char *name, const QString &fallback = QString());

QString toQString(const nlohmann::ordered_json &value); // FormatException unless a string
nlohmann::ordered_json fromQString(const QString &text);

} // namespace json

} // namespace vu
