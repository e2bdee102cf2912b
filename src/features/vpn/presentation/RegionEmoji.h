#pragma once

#include <QString>

class QWidget;

namespace vu {

// The region's flag (or the fastest choice's rocket) at `pixelSize`, for the connected region button.
// Drawn as text for now; the one place to switch to the UI kit's emoji drawing.
QWidget *regionEmojiView(const QString &emoji, int pixelSize, QWidget *parent = nullptr);

} // namespace vu
