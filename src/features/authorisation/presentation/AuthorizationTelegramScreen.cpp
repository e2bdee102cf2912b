/*
 * Builds the stand-alone Telegram sign-in page: a column pinned to the bottom with a title and one
 * Telegram-blue button. The page sits inside a DecorativeScaffold that carries its own decoration
 * layout. The button's icon-and-label row is assembled the same way as the choice screen's
 * iconButton. A press calls the shared openTelegramSignIn with the link and opener the page was
 * given.
 */
#include "features/authorisation/presentation/AuthorizationTelegramScreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "features/authorisation/presentation/AuthorisationScreenDecorationLayout.h"
#include "features/authorisation/presentation/AuthorizationScreen.h"
#include "ui/ActionButton.h"
#include "ui/AppTextStyles.h"
#include "ui/AppTheme.h"
#include "ui/DecorativeScaffold.h"
#include "ui/SvgIcon.h"

namespace vu {

AuthorizationTelegramScreen::AuthorizationTelegramScreen(QUrl telegramLink, std::shared_ptr<UrlOpener> opener,
                                                         QWidget *parent)
    : QWidget(parent)
    , _telegramLink(std::move(telegramLink))
    , _opener(std::move(opener))
    , _decoration(new AuthorisationScreenDecorationLayout)
{
    setObjectName(QStringLiteral("AuthorizationTelegramScreen"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    // The margins are 30 left, right and bottom, with none at the top.
    column->setContentsMargins(30, 0, 30, 30);
    column->setSpacing(0);
    // A stretch before the title and none after the button pushes both to the bottom of the page.
    column->addStretch();
    auto *title = new QLabel(QStringLiteral("Авторизация через Telegram"), content);
    title->setObjectName(QStringLiteral("TelegramTitle"));
    AppTextStyles::inter(25, QFont::DemiBold, Qt::black).applyTo(title);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    column->addWidget(title);
    column->addSpacing(20);

    auto *row = new QWidget;
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(10);
    rowLayout->addWidget(new SvgIcon(QStringLiteral(":/assets/icons/tg_logo.svg"), QSize(18, 15)), 0, Qt::AlignVCenter);
    auto *label = new QLabel(QStringLiteral("Войти через Telegram"), row);
    label->setObjectName(QStringLiteral("ButtonLabel"));
    AppTextStyles::actionTextMedium().applyTo(label);
    rowLayout->addWidget(label, 0, Qt::AlignVCenter);
    // The button is assembled here by hand, because iconButton sits in the choice screen's
    // anonymous namespace and cannot be reached from this file.
    _button = ActionButton::basic(
        row, [this] { openTelegramSignIn(_opener, _telegramLink); }, std::nullopt,
        AppColors::color(AppColors::telegramBlue), content);
    _button->setObjectName(QStringLiteral("TelegramSignInButton"));
    column->addWidget(_button);

    // This scaffold receives the page's own decoration, unlike the choice screen, which passes
    // none.
    auto *scaffold = new DecorativeScaffold(_decoration, content, false, -1, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold);
}

} // namespace vu
