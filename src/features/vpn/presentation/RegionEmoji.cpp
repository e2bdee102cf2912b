/*
 * Builds the region flag as an EmojiIcon held to a pixelSize square and named "regionEmoji".
 */
#include "features/vpn/presentation/RegionEmoji.h"

#include "ui/EmojiIcon.h"

namespace vu {

QWidget *regionEmojiView(const QString &emoji, int pixelSize, QWidget *parent)
{
    auto *icon = new EmojiIcon(emoji, pixelSize, parent);
    icon->setObjectName(QStringLiteral("regionEmoji"));
    icon->setFixedSize(pixelSize, pixelSize);
    return icon;
}

} // namespace vu
