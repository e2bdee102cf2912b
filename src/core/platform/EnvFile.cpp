/*
 * Turns the text of an environment file into a key-to-value map. load() reads and checks the file,
 * then hands its whole content to parse(), which works line by line. A key that appears twice
 * keeps its later value, because each insert replaces the earlier one.
 */
#include "core/platform/EnvFile.h"

#include <QFile>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcEnv, "vovoruri.env")

namespace vu {

QMap<QString, QString> EnvFile::parse(const QString &content)
{
    QMap<QString, QString> values;
    const QStringList lines = content.split(QLatin1Char('\n'));
    for (int number = 0; number < lines.size(); ++number) {
        QString line = lines[number].trimmed(); // also drops the '\r' of CRLF files
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The prefix is seven characters long, so mid(7) drops exactly "export ".
        if (line.startsWith(QLatin1String("export ")))
            line = line.mid(7).trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // An eq of 0 means an empty key such as "=x", and -1 means no '=' at all; both lines are
        // skipped.
        if (eq <= 0) {
            // Never print the line itself: it may hold a secret.
            qCWarning(lcEnv) << "Skipping line" << number + 1 << "of the environment file: no key=value";
            continue;
        }
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        // Quotes come off only when both ends carry the same quote, and a quoted value keeps any "
        // #" inside it: "a #b" in double quotes gives a #b, while unquoted a #b gives a.
        if (value.size() >= 2
            && ((value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                || (value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\''))))) {
            value = value.mid(1, value.size() - 2);
        } else if (const qsizetype comment = value.indexOf(QLatin1String(" #")); comment >= 0) {
            value = value.left(comment).trimmed();
        }
        values.insert(key, value);
    }
    return values;
}

QMap<QString, QString> EnvFile::load(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        throw EnvFileException(QStringLiteral("The environment file %1 is missing").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        throw EnvFileException(QStringLiteral("The environment file %1 cannot be read").arg(path));
    const QString content = QString::fromUtf8(file.readAll());
    // Emptiness is judged after trimming, so a file holding only blanks counts as empty and
    // throws.
    if (content.trimmed().isEmpty())
        throw EnvFileException(QStringLiteral("The environment file %1 is empty").arg(path));
    return parse(content);
}

} // namespace vu
