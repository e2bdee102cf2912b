/*
 * Strips credentials from text and from JSON trees. text runs fixed passes in order: URLs, JSON
 * Web Tokens, Authorization values with the scheme kept, bare bearer credentials, JSON members,
 * key=value pairs and "name: value" text. The last three replace a value only when isSensitiveKey
 * accepts its name, and every pass leaves values that are already the filtered marker as they are.
 * json walks a tree: it filters whole values under sensitive keys and sends every other string
 * through text.
 */
#include "core/platform/ReportScrubber.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace vu {

// The marker each pass writes in place of a removed value; later passes compare against it so they
// leave earlier replacements alone.
const QString ReportScrubber::filtered = QStringLiteral("[Filtered]");

namespace {

// Links that carry a proxy server's credentials in full.
const QSet<QString> &shareLinkSchemes()
{
    static const QSet<QString> schemes {
        QStringLiteral("vless"),
        QStringLiteral("vmess"),
        QStringLiteral("ss"),
        QStringLiteral("ssr"),
        QStringLiteral("trojan"),
        QStringLiteral("hysteria"),
        QStringLiteral("hysteria2"),
        QStringLiteral("hy2"),
        QStringLiteral("tuic"),
        QStringLiteral("wireguard"),
        QStringLiteral("wg"),
        QStringLiteral("socks"),
        QStringLiteral("socks4"),
        QStringLiteral("socks5"),
        QStringLiteral("naive+https"),
        QStringLiteral("juicity"),
        QStringLiteral("shadowtls"),
        QStringLiteral("anytls"),
        QStringLiteral("sing-box"),
        QStringLiteral("clash"),
        QStringLiteral("outline"),
    };
    return schemes;
}

// Splits a name into lower-case words at each non-alphanumeric character and at case changes. For
// example, "client_secretKey" gives client, secret, key.
QStringList wordsOf(QStringView name)
{
    QStringList words;
    QString current;
    auto flush = [&] {
        if (!current.isEmpty())
            words.append(current.toLower());
        current.clear();
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (!c.isLetterOrNumber()) {
            flush();
            continue;
        }
        // A capital after a digit also starts a word: "v2Token" gives v2 and token.
        if (c.isUpper() && !current.isEmpty()) {
            const QChar previous = name[i - 1];
            const bool nextIsLower = i + 1 < name.size() && name[i + 1].isLower();
            // accessToken -> access|Token, HTTPStatus -> HTTP|Status
            if (previous.isLower() || previous.isDigit() || (previous.isUpper() && nextIsLower))
                flush();
        }
        current.append(c);
    }
    flush();
    return words;
}

// A run of URL characters; quotes, brackets and whitespace end it.
const QRegularExpression &urlPattern()
{
    // Group 1 is the scheme, starting with a letter; group 2 is everything after "://" up to
    // whitespace, a quote, an angle bracket, a backtick or a backslash.
    static const QRegularExpression re(
        QStringLiteral(R"re(\b([A-Za-z][A-Za-z0-9+.\-]*)://([^\s"'<>`\\]*))re"));
    return re;
}

QString scrubUrl(const QString &scheme, const QString &rest)
{
    if (shareLinkSchemes().contains(scheme.toLower()))
        return ReportScrubber::filtered;
    // The authority ends at the first '/', '?' or '#', or at the end. In "u:p@host/x", it ends at
    // index 8, and "u:p@host" holds '@', so the whole link is replaced.
    const qsizetype authorityEnd = [&] {
        qsizetype end = rest.size();
        for (QChar stop : { QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#') }) {
            const qsizetype at = rest.indexOf(stop);
            if (at >= 0)
                end = qMin(end, at);
        }
        return end;
    }();
    // user:password@host
    if (rest.left(authorityEnd).contains(QLatin1Char('@')))
        return ReportScrubber::filtered;
    // Whichever of query and fragment comes first is cut with everything after it. "host/p?a=1#f"
    // keeps "host/p?[Filtered]", and "host/p#f?x" keeps "host/p#[Filtered]".
    const qsizetype query = rest.indexOf(QLatin1Char('?'));
    const qsizetype fragment = rest.indexOf(QLatin1Char('#'));
    QString kept = scheme + QLatin1String("://");
    if (query >= 0 && (fragment < 0 || query < fragment))
        return kept + rest.left(query) + QLatin1String("?") + ReportScrubber::filtered;
    if (fragment >= 0)
        return kept + rest.left(fragment) + QLatin1String("#") + ReportScrubber::filtered;
    return kept + rest;
}

QString scrubUrls(const QString &input)
{
    static const QString trailing = QStringLiteral(".,;:!)]}");
    QString out;
    qsizetype last = 0;
    auto it = urlPattern().globalMatch(input);
    while (it.hasNext()) {
        const auto m = it.next();
        QString rest = m.captured(2);
        // Sentence punctuation after a link is not part of it; a closing bracket opened inside the link is.
        qsizetype keep = rest.size();
        // Closers and punctuation drop off the end one at a time, but a bracket stays while the
        // text before it holds more of its opener than of itself. "x/a_(b))." drops '.' and the
        // second ')', keeps "x/a_(b)", and the tail is ")."
        while (keep > 0 && trailing.contains(rest[keep - 1])) {
            const QChar last = rest[keep - 1];
            const QChar opener = last == QLatin1Char(')') ? QLatin1Char('(')
                : last == QLatin1Char(']')                ? QLatin1Char('[')
                : last == QLatin1Char('}')                ? QLatin1Char('{')
                                                          : QChar();
            if (!opener.isNull()
                && QStringView(rest).left(keep - 1).count(opener)
                    > QStringView(rest).left(keep - 1).count(last))
                break;
            --keep;
        }
        const QString tail = rest.mid(keep);
        rest.truncate(keep);
        // Text between links is copied unchanged, and each stripped tail is put back after its
        // scrubbed link.
        out += QStringView(input).mid(last, m.capturedStart() - last);
        out += scrubUrl(m.captured(1), rest) + tail;
        last = m.capturedEnd();
    }
    out += QStringView(input).mid(last);
    return out;
}

// Replaces `group` of every match of `re` whose `nameGroup` is a sensitive name.
QString replaceSensitive(const QString &input, const QRegularExpression &re, int nameGroup, int valueGroup,
    const QString &replacement)
{
    // Copies the input, replacing only the value group's span of each qualifying match.
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(input);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString name = m.captured(nameGroup);
        // Authorization values were scrubbed with their scheme kept; the scheme word is no secret.
        if (!ReportScrubber::isSensitiveKey(name)
            || name.endsWith(QLatin1String("authorization"), Qt::CaseInsensitive)
            || m.captured(valueGroup) == replacement)
            continue;
        out += QStringView(input).mid(last, m.capturedStart(valueGroup) - last);
        out += replacement;
        last = m.capturedEnd(valueGroup);
    }
    out += QStringView(input).mid(last);
    return out;
}

} // namespace

// A name is sensitive when any of its words is in the list, or when its words joined end in a
// listed suffix. For example, "statusCode" is not sensitive, "authCode" is, and "clientsecret" is
// caught by the suffix check.
bool ReportScrubber::isSensitiveKey(QStringView name)
{
    static const QSet<QString> sensitiveWords {
        QStringLiteral("token"),
        QStringLiteral("tokens"),
        QStringLiteral("password"),
        QStringLiteral("passwd"),
        QStringLiteral("pwd"),
        QStringLiteral("secret"),
        QStringLiteral("key"),
        QStringLiteral("keys"),
        QStringLiteral("code"),
        QStringLiteral("authorization"),
        QStringLiteral("cookie"),
        QStringLiteral("link"),
        QStringLiteral("links"),
        QStringLiteral("credential"),
        QStringLiteral("credentials"),
        QStringLiteral("otp"),
        QStringLiteral("apikey"),
        QStringLiteral("accesstoken"),
        QStringLiteral("refreshtoken"),
    };
    // Codes that describe an outcome, not a credential; crash reports need them.
    static const QSet<QString> harmlessCodes {
        QStringLiteral("status"),
        QStringLiteral("error"),
        QStringLiteral("exit"),
        QStringLiteral("response"),
        QStringLiteral("return"),
        QStringLiteral("country"),
        QStringLiteral("language"),
    };
    const QStringList words = wordsOf(name);
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (!sensitiveWords.contains(words[i]))
            continue;
        // Only the word just before "code" is looked at: "exitCode" passes, but "exitStatusCode"
        // does not count as harmless, since its previous word is "status"... which is harmless
        // too, so only a different word in that place makes "code" sensitive.
        if (words[i] == QLatin1String("code") && i > 0 && harmlessCodes.contains(words[i - 1]))
            continue;
        return true;
    }
    // Names written in one lower-case run: "accesstoken", "clientsecret".
    const QString joined = words.join(QString());
    for (const char *suffix : { "token", "password", "secret", "apikey", "authorization" }) {
        if (joined.endsWith(QLatin1String(suffix)))
            return true;
    }
    return false;
}

QString ReportScrubber::text(const QString &input)
{
    if (input.isEmpty())
        return input;
    // URLs go first, so secrets in query strings are already gone before the name-based passes
    // run.
    QString out = scrubUrls(input);

    // JSON Web Tokens wherever they stand.
    static const QRegularExpression jwt(
        QStringLiteral(R"re(\beyJ[A-Za-z0-9_\-]{4,}\.[A-Za-z0-9_\-]{4,}\.[A-Za-z0-9_\-]*)re"));
    // Matches a run that starts with "eyJ", followed by two more dot-separated parts of base64url
    // characters.
    out.replace(jwt, filtered);

    // Authorization: Bearer abc / "Authorization": "Basic abc" -> the scheme stays, the credential goes.
    static const QRegularExpression authorization(
        QStringLiteral(
            R"re(\b((?:proxy-)?authorization["']?\s*[:=]\s*["']?)(?:(bearer|basic|digest|token|negotiate)\s+)?([^\s"',;&\[]+))re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QSet<QString> authSchemes { QStringLiteral("bearer"), QStringLiteral("basic"),
        QStringLiteral("digest"), QStringLiteral("token"), QStringLiteral("negotiate") };
    {
        QString next;
        qsizetype last = 0;
        auto it = authorization.globalMatch(out);
        while (it.hasNext()) {
            const auto m = it.next();
            // "Authorization: Bearer [Filtered]" again: the scheme word is not a credential.
            if (m.captured(2).isEmpty() && authSchemes.contains(m.captured(3).toLower()))
                continue;
            // Only group 3 is replaced; the name, the separator and any scheme are copied, so
            // "Authorization: Basic abc123" becomes "Authorization: Basic [Filtered]".
            next += QStringView(out).mid(last, m.capturedStart(3) - last);
            next += filtered;
            last = m.capturedEnd(3);
        }
        next += QStringView(out).mid(last);
        out = next;
    }
    static const QRegularExpression bearer(QStringLiteral(R"re(\b(bearer)\s+([A-Za-z0-9\-._~+/]+=*))re"),
        QRegularExpression::CaseInsensitiveOption);
    // "[" cannot start the credential here, so a "Bearer [Filtered]" left by the pass above is not
    // matched again.
    out.replace(bearer, QStringLiteral("\\1 ") + filtered);

    // "accessToken": "abc" / "code": 123456
    static const QRegularExpression jsonMember(
        QStringLiteral(R"re("([^"\\]{1,64})"\s*:\s*("(?:[^"\\]|\\.)*"|-?[0-9][^,}\]\s]*))re"));
    // Numbers are caught too, and come out as a string: "code": 123456 becomes "code":
    // "[Filtered]".
    out = replaceSensitive(out, jsonMember, 1, 2, QLatin1Char('"') + filtered + QLatin1Char('"'));

    // refreshToken=abc&code=123 (queries, forms, logged parameters)
    static const QRegularExpression pair(QStringLiteral(
        R"re((?:^|(?<=[?&;\s,(\[{]))([A-Za-z_][A-Za-z0-9_.\-]{0,63})=(\[Filtered\]|[^&\s"',;)\]}#]+))re"));
    // The name must start the text or follow ?, &, ;, whitespace, a comma or an opening bracket.
    // For example, "?code=42&x=1" becomes "?code=[Filtered]&x=1". Letting group 2 match
    // "[Filtered]" whole lets it be skipped instead of being matched in part.
    out = replaceSensitive(out, pair, 1, 2, filtered);

    // password: hunter2 (free text); Authorization was handled above with its scheme.
    static const QRegularExpression colon(
        QStringLiteral(R"re(\b([A-Za-z_][A-Za-z0-9_\-]{0,63}):[ \t]+(\[Filtered\]|[^\s"',;]+))re"));
    {
        QString next;
        qsizetype last = 0;
        auto it = colon.globalMatch(out);
        while (it.hasNext()) {
            const auto m = it.next();
            const QString name = m.captured(1);
            const QString value = m.captured(2);
            // The same skip rules as replaceSensitive: names ending in authorization, and values
            // already filtered.
            if (!isSensitiveKey(name) || name.endsWith(QLatin1String("authorization"), Qt::CaseInsensitive)
                || value == filtered)
                continue;
            next += QStringView(out).mid(last, m.capturedStart(2) - last);
            next += filtered;
            last = m.capturedEnd(2);
        }
        next += QStringView(out).mid(last);
        out = next;
    }
    return out;
}

void ReportScrubber::json(nlohmann::ordered_json &value)
{
    if (value.is_string()) {
        const auto &raw = value.get_ref<const std::string &>();
        const QString before = QString::fromStdString(raw);
        const QString after = text(before);
        // The string is reassigned only when text changed it.
        if (after != before)
            value = after.toStdString();
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // A null under a sensitive key stays null. Any other value under such a key, objects
            // and arrays included, becomes the marker string without being walked. For example,
            // "refresh_token" is sensitive because its words are refresh and token.
            if (!it.value().is_null() && isSensitiveKey(QString::fromStdString(it.key())))
                it.value() = filtered.toStdString();
            else
                json(it.value());
        }
    } else if (value.is_array()) {
        // Array elements carry no key, so each is scrubbed by its own type.
        for (auto &element : value)
            json(element);
    }
}

} // namespace vu
