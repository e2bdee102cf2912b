#pragma once

#include <QString>

class QWidget;

namespace vu {

// The region's flag (or the fastest choice's rocket) in a square of `pixelSize`, for the connected region
// button: drawn as a picture from the bundled emoji set, as on the region screen, or as text without one.
QWidget *regionEmojiView(const QString &emoji, int pixelSize, QWidget *parent = nullptr);

} // namespace vu
