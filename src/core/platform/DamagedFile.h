#pragma once

#include <QString>

namespace vu {

// Moves a damaged file out of the way, bytes kept, to "<path>.corrupt-<yyyyMMdd-HHmmss>[-N]" beside it,
// so that a new one can take its place and nothing in the old one is lost. Answers the new path, or an
// empty text when the file could not be moved.
QString moveDamagedFileAside(const QString &path);

} // namespace vu
