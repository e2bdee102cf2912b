/*
 * Wraps nlohmann JSON for the app. Parsing rejects over-deep nesting before the library recurses,
 * and errors become FormatException carrying positions only. Text members convert to and from
 * QString.
 */
#include "domain/JsonText.h"

namespace vu::json {

namespace {

// Counts brackets outside string literals and tracks backslash escapes, so an escaped quote does
// not end a string; closers only decrement, which leaves unbalanced text for the parser to reject.
void checkDepth(const std::string &text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Depth 256 passes; the 257th nested opener throws.
            if (++depth > kMaxDepth)
                throw FormatException(QStringLiteral("JSON nested deeper than %1 levels").arg(kMaxDepth));
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

} // namespace

nlohmann::ordered_json parse(const QString &text)
{
    const std::string utf8 = text.toStdString();
    checkDepth(utf8);
    try {
        return nlohmann::ordered_json::parse(utf8);
    } catch (const nlohmann::json::parse_error &e) {
        // The library's own message quotes the text it choked on.
        if (utf8.empty())
            throw FormatException(QStringLiteral("Unexpected end of input"));
        // Reports only the byte offset the library gives, which keeps the text itself out of the
        // message.
        throw FormatException(QStringLiteral("Invalid JSON at byte %1").arg(qulonglong(e.byte)));
    }
}

QString dump(const nlohmann::ordered_json &value)
{
    // An indent of -1 gives compact output; invalid UTF-8 is replaced instead of making dump
    // throw.
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

QString toQString(const nlohmann::ordered_json &value)
{
    // A value of another type is a text that is not what it should be, not a fault of the program.
    if (!value.is_string())
        throw FormatException(QStringLiteral("Expected a JSON text, found %1").arg(QLatin1String(value.type_name())));
    return QString::fromStdString(value.get_ref<const std::string &>());
}

nlohmann::ordered_json fromQString(const QString &text)
{
    return text.toStdString();
}

QString optionalString(const nlohmann::ordered_json &object, const char *name, const QString &fallback)
{
    if (!object.is_object())
        throw FormatException(QStringLiteral("Expected a JSON object"));
    auto it = object.find(name);
    // A null member counts as absent.
    if (it == object.end() || it->is_null())
        return fallback;
    return toQString(*it);
}

} // namespace vu::json
