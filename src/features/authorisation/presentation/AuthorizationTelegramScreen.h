#pragma once

#include <QUrl>
#include <QWidget>

#include <memory>

namespace vu {

class ActionButton;
class AuthorisationScreenDecorationLayout;
class UrlOpener;

// The Telegram sign-in page ("/login/telegram"). No screen leads here: Telegram sign-in starts from the
// choice screen and ends in the login link. Kept for a Telegram code flow of its own; until then its
// button opens the sign-in bot, as the choice screen does. Its texts exist in Russian only.
class AuthorizationTelegramScreen : public QWidget
{
    Q_OBJECT
public:
    AuthorizationTelegramScreen(QUrl telegramLink, std::shared_ptr<UrlOpener> opener, QWidget *parent = nullptr);

    ActionButton *button() const { return _button; }
    AuthorisationScreenDecorationLayout *decoration() const { return _decoration; }

private:
    QUrl _telegramLink;
    std::shared_ptr<UrlOpener> _opener;
    AuthorisationScreenDecorationLayout *_decoration;
    ActionButton *_button;
};

} // namespace vu
