/*
 * Maps an emoji to an SVG resource named by its code points and paints that picture, or else the
 * emoji as text. emojiPicturePath builds and checks the name, and paintEmoji draws through the
 * cached renderer from rendererFor or falls back to scaled text. EmojiIcon stores the path in
 * setEmoji only for hasPicture; painting resolves the path again each time.
 */
#include "ui/EmojiIcon.h"

#include <QFile>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QStringList>
#include <QSvgRenderer>

#include <memory>

namespace vu {

namespace {

constexpr char32_t kVariationSelector = 0xFE0F;
constexpr char32_t kZeroWidthJoiner = 0x200D;

QString pathOf(const QList<uint> &codePoints)
{
    // Code points are written in lowercase hex and joined by hyphens; for example, [0xABC, 0x12]
    // becomes ":/assets/emoji/abc-12.svg".
    QStringList parts;
    for (uint codePoint : codePoints)
        parts.append(QString::number(codePoint, 16));
    return QStringLiteral(":/assets/emoji/") + parts.join(QLatin1Char('-')) + QStringLiteral(".svg");
}

// Parsed pictures, kept for the process: a list redraws its flags on every state.
QSvgRenderer *rendererFor(const QString &path)
{
    // Invalid renderers stay cached too, so a bad file is parsed once and returns nullptr from
    // then on.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto it = renderers.find(path);
    if (it == renderers.end())
        it = renderers.insert(path, std::make_shared<QSvgRenderer>(path));
    return it.value()->isValid() ? it.value().get() : nullptr;
}

} // namespace

QString emojiPicturePath(const QString &emoji)
{
    // Trimming keeps surrounding whitespace out of the name, and toUcs4 joins surrogate pairs into
    // single code points.
    const QList<uint> codePoints = emoji.trimmed().toUcs4();
    if (codePoints.isEmpty())
        return {};
    const QString exact = pathOf(codePoints);
    if (QFile::exists(exact))
        return exact;
    // The set names a picture without its variation selectors unless the emoji is a joined sequence.
    if (!codePoints.contains(kZeroWidthJoiner) && codePoints.contains(kVariationSelector)) {
        QList<uint> bare = codePoints;
        bare.removeAll(kVariationSelector);
        const QString plain = pathOf(bare);
        // An emoji made only of variation selectors leaves an empty list and gets no path.
        if (!bare.isEmpty() && QFile::exists(plain))
            return plain;
    }
    return {};
}

void paintEmoji(QPainter &painter, const QRectF &box, const QString &emoji, const QFont &font)
{
    const QString path = emojiPicturePath(emoji);
    if (QSvgRenderer *renderer = path.isEmpty() ? nullptr : rendererFor(path)) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        renderer->render(&painter, box);
        painter.restore();
        return;
    }
    QFont text = font;
    // The text starts at the box height, at least 1 px. If it is too wide, the size shrinks in
    // proportion: a 24×24 box with a width of 48 gives 24 × 24 / 48 = 12 px.
    text.setPixelSize(qMax(1, int(box.height())));
    const qreal width = QFontMetricsF(text).horizontalAdvance(emoji);
    if (width > box.width() && width > 0)
        text.setPixelSize(qMax(1, int(box.height() * box.width() / width)));
    painter.save();
    painter.setFont(text);
    // TextDontClip lets glyph overhang draw outside the box instead of being cut.
    painter.drawText(box, Qt::AlignCenter | Qt::TextDontClip, emoji);
    painter.restore();
}

EmojiIcon::EmojiIcon(const QString &emoji, int size, QWidget *parent)
    : QWidget(parent)
    , _size(size)
{
    setFixedSize(size, size);
    // The icon ignores the mouse, so clicks reach the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setEmoji(emoji);
}

void EmojiIcon::setEmoji(const QString &emoji)
{
    _emoji = emoji;
    _picturePath = emojiPicturePath(emoji);
    update();
}

void EmojiIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The text fallback takes the widget's WindowText colour.
    painter.setPen(palette().color(QPalette::WindowText));
    paintEmoji(painter, QRectF(rect()), _emoji, font());
}

} // namespace vu
