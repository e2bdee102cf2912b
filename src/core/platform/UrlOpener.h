#pragma once

#include <QUrl>

namespace vu {

// Hands web links and Telegram links to the operating system.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // False when the system could not open it.
    virtual bool openUrl(const QUrl &url) = 0;
};

class DesktopUrlOpener : public UrlOpener
{
public:
    bool openUrl(const QUrl &url) override;
};

} // namespace vu
