#pragma once

#include <QUrl>
#include <QWidget>

#include <memory>

namespace vu {

class ActionButton;
class UrlOpener;

// The Telegram sign-in bot's link: the bot's address with the query "start=app_login". The bot signs the
// user in and hands the tokens back through the login link.
QUrl telegramSignInLink(const QString &botUrl);

// Hands the Telegram sign-in link to the operating system; the answer is not waited for, a refusal
// reaches the error sink.
void openTelegramSignIn(const std::shared_ptr<UrlOpener> &opener, const QUrl &link);

// A text this screen gives in both languages (not a message key): the Russian one when the interface is in Russian.
QString signInText(const char *english, const char *russian);

// The sign-in choice ("/login"): e-mail, which opens the e-mail screen on top of this one, or Telegram,
// which opens the bot outside the program and stays here.
class AuthorizationScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 330;

    AuthorizationScreen(QUrl telegramLink, std::shared_ptr<UrlOpener> opener, QWidget *parent = nullptr);

    ActionButton *emailButton() const { return _emailButton; }
    ActionButton *telegramButton() const { return _telegramButton; }

private:
    QUrl _telegramLink;
    std::shared_ptr<UrlOpener> _opener;
    ActionButton *_emailButton;
    ActionButton *_telegramButton;
};

} // namespace vu
