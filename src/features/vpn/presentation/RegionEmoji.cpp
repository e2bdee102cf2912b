#include "features/vpn/presentation/RegionEmoji.h"

#include <QLabel>

namespace vu {

QWidget *regionEmojiView(const QString &emoji, int pixelSize, QWidget *parent)
{
    auto *label = new QLabel(emoji, parent);
    label->setObjectName(QStringLiteral("regionEmoji"));
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace vu
