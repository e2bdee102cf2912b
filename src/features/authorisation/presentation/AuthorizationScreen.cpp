/*
 * Builds the sign-in choice screen and the helpers it shares with the Telegram page. A column of
 * fixed width holds a title and two icon buttons, and stretches centre it both ways inside a
 * decorative scaffold. The e-mail button pushes the e-mail route on the router found from this
 * widget. The Telegram button passes the stored link to openTelegramSignIn, which logs it and
 * starts openLink without waiting. signInText chooses between its two literals by the current
 * locale name.
 */
#include "features/authorisation/presentation/AuthorizationScreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "core/async/Launch.h"
#include "core/errors/AppException.h"
#include "core/l10n/AppLocalizations.h"
#include "core/platform/UrlOpener.h"
#include "ui/ActionButton.h"
#include "ui/AppTextStyles.h"
#include "ui/AppTheme.h"
#include "ui/DecorativeScaffold.h"
#include "ui/SvgIcon.h"
#include "ui/router/Router.h"
#include "ui/router/Routes.h"

Q_LOGGING_CATEGORY(lcSignInScreens, "vovoruri.signin.ui")

namespace vu {

namespace {

// Runs as a task that nobody awaits: a false return from openUrl becomes an AppException thrown
// out of the task, instead of being dropped.
QCoro::Task<void> openLink(std::shared_ptr<UrlOpener> opener, QUrl url)
{
    if (!opener->openUrl(url))
        throw AppException(QStringLiteral("Could not launch %1").arg(url.toString()));
    co_return;
}

// A filled button with an icon, 10 of gap and a label.
ActionButton *iconButton(QWidget *icon, const QString &label, std::optional<QColor> background,
                         std::function<void()> action, const char *name, QWidget *parent)
{
    // The icon and the label go into one row widget, which ActionButton::basic takes as the
    // button's content. The label's object name "ButtonLabel" is the same one the Telegram page
    // gives its own label.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    auto *text = new QLabel(label, row);
    text->setObjectName(QStringLiteral("ButtonLabel"));
    AppTextStyles::actionTextMedium().applyTo(text);
    layout->addWidget(text, 0, Qt::AlignVCenter);
    ActionButton *button = ActionButton::basic(row, std::move(action), std::nullopt, background, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

} // namespace

QUrl telegramSignInLink(const QString &botUrl)
{
    QUrl link(botUrl);
    // The query already in botUrl is kept and the new item is appended. A link ending in "?x=1"
    // comes out ending in "?x=1&start=app_login". A "start" item already present is not replaced:
    // addQueryItem adds a second one.
    QUrlQuery query(link);
    query.addQueryItem(QStringLiteral("start"), QStringLiteral("app_login"));
    link.setQuery(query);
    return link;
}

void openTelegramSignIn(const std::shared_ptr<UrlOpener> &opener, const QUrl &link)
{
    qCInfo(lcSignInScreens).noquote() << "Opening the Telegram sign-in bot" << link.toString();
    // launch returns at once, so the caller never sees whether the system opened the link.
    launch(openLink(opener, link));
}

QString signInText(const char *english, const char *russian)
{
    // hasCurrent is checked before of(), so English is used while no localisation is current. Only
    // the exact name "ru" selects Russian, so a name such as "ru_RU" gives English.
    const bool ru = AppLocalizations::hasCurrent() && AppLocalizations::of().localeName() == QLatin1String("ru");
    return QString::fromUtf8(ru ? russian : english);
}

AuthorizationScreen::AuthorizationScreen(QUrl telegramLink, std::shared_ptr<UrlOpener> opener, QWidget *parent)
    : QWidget(parent)
    , _telegramLink(std::move(telegramLink))
    , _opener(std::move(opener))
{
    setObjectName(QStringLiteral("AuthorizationScreen"));

    auto *content = new QWidget;
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch();
    auto *column = new QWidget(content);
    column->setObjectName(QStringLiteral("AuthorizationColumn"));
    // The fixed width of 330 is what makes the title wrap inside the column.
    column->setFixedWidth(kColumnWidth);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *title = new QLabel(signInText("Choose authorization type", "Выберите тип авторизации"), column);
    title->setObjectName(QStringLiteral("AuthorizationTitle"));
    AppTextStyles::inter(25, QFont::DemiBold, Qt::black).applyTo(title);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addSpacing(20);

    _emailButton = iconButton(new SvgIcon(QStringLiteral(":/assets/icons/at_sign.svg"), QSize(18, 18), Qt::white),
                              QStringLiteral("E-mail"), std::nullopt,
                              [this] {
                                  // When no router is found from this widget, the press does
                                  // nothing.
                                  if (Router *router = Router::of(this))
                                      router->push(Routes::authorisationEmail);
                              },
                              "EmailButton", column);
    layout->addWidget(_emailButton);
    layout->addSpacing(10);
    _telegramButton = iconButton(new SvgIcon(QStringLiteral(":/assets/icons/tg_logo.svg"), QSize(18, 15)),
                                 QStringLiteral("Telegram"), AppColors::color(AppColors::telegramBlue),
                                 [this] { openTelegramSignIn(_opener, _telegramLink); }, "TelegramButton", column);
    layout->addWidget(_telegramButton);

    // Centred by stretches, not by alignment: an aligned item gets its plain size hint, and a title that
    // wraps (Russian) would not get the height of its second line.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    row->addWidget(column);
    row->addStretch();
    outer->addLayout(row);
    outer->addStretch();

    // No decoration layout is passed here, whereas the Telegram page passes its own.
    auto *scaffold = new DecorativeScaffold(nullptr, content, false, -1, this);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(scaffold);
}

} // namespace vu
