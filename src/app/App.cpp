/*
 * Builds the top-level window and the application's root view. MainWindow is a stacked layout
 * holding one root view, which setRootView replaces. App takes its router, URL opener and settings
 * from AppOptions, or from the locator and the application defaults, and installScreens registers
 * a page builder for each route. runApp puts the App into the window, shows it and calls start,
 * which attaches the router to the page stack and installs an application-wide event filter; that
 * filter emits firstFramePainted on this window's first paint and then removes itself.
 * applyLanguage and setCrashReporter undo their previous translator or observer before installing
 * a new one.
 */
#include "app/App.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QPalette>
#include <QStackedLayout>
#include <QTranslator>

#include "core/l10n/AppLocalizations.h"
#include "core/locator/ServiceLocator.h"
#include "core/platform/AppInformation.h"
#include "core/platform/UrlOpener.h"
#include "ui/router/AppRouter.h"
#include "features/first_launch/presentation/AuthenticationGuard.h"
#include "ui/router/NavigationObserver.h"
#include "ui/router/PageStack.h"
#include "ui/router/Routes.h"
#include "ui/AppTheme.h"
#include "features/authorisation/presentation/AuthorizationEmailScreen.h"
#include "features/authorisation/presentation/AuthorizationScreen.h"
#include "features/authorisation/presentation/AuthorizationTelegramScreen.h"
#include "features/first_launch/presentation/FirstScreen.h"
#include "features/information/presentation/InformationScreen.h"
#include "features/profile/presentation/ProfileScreen.h"
#include "features/region/presentation/RegionScreen.h"
#include "features/vpn/presentation/VpnScreen.h"

Q_LOGGING_CATEGORY(lcApp, "vovoruri.app")

namespace vu {

namespace {
// Window background colour in ARGB form, shared by MainWindow and App.
constexpr QRgb kBackground = 0xFFF3F3F3;
}

MainWindow::MainWindow(QWidget *parent)
    : QWidget(parent)
    , _layout(new QStackedLayout(this))
{
    _layout->setContentsMargins(0, 0, 0, 0);
    setWindowTitle(QString::fromLatin1(App::kTitle));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(kBackground));
    setPalette(palette);
    // Without auto-fill the palette's Window colour would not be painted behind the children.
    setAutoFillBackground(true);
}

void MainWindow::setRootView(QWidget *view)
{
    // _rootView is a QPointer, so a view already destroyed elsewhere reads as null and is skipped.
    // A live one is deleted later, not at once, so it is not destroyed while one of its own events
    // may still be running.
    if (_rootView) {
        _layout->removeWidget(_rootView);
        _rootView->deleteLater();
    }
    _rootView = view;
    _layout->addWidget(view);
    // A stacked layout shows only its current widget, so the new view must be made current
    // explicitly.
    _layout->setCurrentWidget(view);
}

namespace {

std::shared_ptr<UrlOpener> defaultUrlOpener()
{
    // A registered opener wins; otherwise a new DesktopUrlOpener is made, and it is not
    // registered.
    if (locator().isRegistered<UrlOpener>())
        return locator().get<UrlOpener>();
    return std::make_shared<DesktopUrlOpener>();
}

AppInformation runningAppInformation()
{
    // Returns a copy of the registered information, or the build-time values when none is
    // registered yet.
    if (locator().isRegistered<AppInformation>())
        return *locator().get<AppInformation>();
    return BuildAppInformationQuery::current();
}

} // namespace

App::App(QWidget *parent)
    : App(AppOptions {}, parent)
{
}

// Each empty option falls back: the router to appRouter(), the opener to defaultUrlOpener(), and
// the settings to the ones loaded for the application.
App::App(AppOptions options, QWidget *parent)
    : QWidget(parent)
    , _router(options.router ? options.router : &appRouter())
    , _pageStack(new PageStack(this))
    , _urlOpener(options.urlOpener ? options.urlOpener : defaultUrlOpener())
    , _settings(options.settings ? *options.settings : AppSettings::loadForApplication())
{
    // The theme is applied only when the running application is a QApplication. Under a plain
    // QCoreApplication the cast yields null and the theme is skipped.
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance()))
        AppTheme::applyLightTheme(*application);
    auto *layout = new QStackedLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_pageStack);
    // The page builders are registered here, so they exist before start attaches the router to the
    // page stack.
    installScreens();
    // A null reporter, the default, only clears the observer, so no breadcrumbs are left.
    setCrashReporter(options.crashReporter);

    setObjectName(QStringLiteral("App"));
    setWindowTitle(QString::fromLatin1(kTitle));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(kBackground));
    setPalette(palette);
    setAutoFillBackground(true);
}

App::~App()
{
    // The filter is still installed only if start ran and no paint was seen, so it is removed here
    // to keep the application from calling into this destroyed object.
    if (!_painted)
        QCoreApplication::instance()->removeEventFilter(this);
    if (_navigationObserver)
        _router->removeObserver(_navigationObserver);
    if (_qtTranslator)
        QCoreApplication::removeTranslator(_qtTranslator);
}

void App::applyLanguage(const QStringList &preferredLanguages)
{
    const QString language = resolveLanguage(preferredLanguages);
    AppLocalizations::setCurrent(lookupAppLocalizations(language));
    qCInfo(lcApp) << "Interface language:" << language;

    // The first call creates a translator owned by App. Later calls uninstall it before reloading,
    // and it is installed again only if a qtbase file loads for the new language, so a missing
    // file leaves Qt's untranslated texts.
    if (!_qtTranslator)
        _qtTranslator = new QTranslator(this);
    else
        QCoreApplication::removeTranslator(_qtTranslator);
    // For a language such as "de", this searches Qt's translations directory for qtbase_de and its
    // more specific variants.
    if (_qtTranslator->load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(_qtTranslator);
}

void App::setCrashReporter(CrashReporter *reporter)
{
    if (_navigationObserver)
        _router->removeObserver(std::exchange(_navigationObserver, nullptr));
    if (!reporter)
        return;
    _navigationObserver = std::make_shared<CrashReportingNavigationObserver>(reporter);
    _router->addObserver(_navigationObserver);
}

bool App::eventFilter(QObject *watched, QEvent *event)
{
    // Watches the whole application only until the first widget of this window paints.
    if (!_painted && event->type() == QEvent::Paint && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->window() == window()) {
        // The flag is set before the signal is emitted, so a paint caused by a slot is not handled
        // a second time, and the destructor knows the filter is already gone.
        _painted = true;
        QCoreApplication::instance()->removeEventFilter(this);
        qCInfo(lcApp) << "First frame painted";
        Q_EMIT firstFramePainted();
    }
    // The event always continues to its target; the filter only observes it.
    return QWidget::eventFilter(watched, event);
}

void App::start()
{
    // Once the window has painted, a second start installs no filter again.
    if (!_painted)
        QCoreApplication::instance()->installEventFilter(this);
    _router->attach(_pageStack);
}

void App::installScreens()
{
    // Every route of the table gets its screen here; a route without one would show the error page.
    // "/" asks for the stored session each time it is resolved.
    auto guard = std::make_shared<AuthenticationGuard>(locator());
    _router->setRedirect(Routes::root, [guard](QString) { return guard->handle(); });
    _router->setPageBuilder(Routes::root, [](const RouteMatch &) -> QWidget * { return new FirstScreen(false); });
    _router->setPageBuilder(Routes::authLoading, [](const RouteMatch &) -> QWidget * { return new FirstScreen(true); });
    // Sign-in: the choice, the e-mail screen (a new one, with its own flow, for every visit) and the Telegram page.
    const QUrl telegramLink = telegramSignInLink(_settings.text(AppSettings::Keys::telegramBotUrl));
    _router->setPageBuilder(Routes::login, [telegramLink, opener = _urlOpener](const RouteMatch &) -> QWidget * {
        return new AuthorizationScreen(telegramLink, opener);
    });
    _router->setPageBuilder(Routes::authorisationEmail,
                            [](const RouteMatch &) -> QWidget * { return new AuthorizationEmailScreen; });
    _router->setPageBuilder(Routes::authorisationTelegram, [telegramLink, opener = _urlOpener](const RouteMatch &) -> QWidget * {
        return new AuthorizationTelegramScreen(telegramLink, opener);
    });
    _router->setPageBuilder(Routes::vpn, [](const RouteMatch &) -> QWidget * { return new VpnScreen; });
    const InformationLinks links = InformationLinks::fromSettings(_settings);
    _router->setPageBuilder(Routes::information, [links, opener = _urlOpener](const RouteMatch &) -> QWidget * {
        // The version is read each time the page is built, so an AppInformation registered after
        // the constructor ran is still picked up.
        return new InformationScreen(links, opener, runningAppInformation().version);
    });
    _router->setPageBuilder(Routes::region, [](const RouteMatch &) -> QWidget * { return new RegionScreen; });
    _router->setPageBuilder(Routes::profile, [](const RouteMatch &) -> QWidget * { return new ProfileScreen; });
}

void runApp(MainWindow &window, App *app)
{
    window.setWindowTitle(QString::fromLatin1(App::kTitle));
    window.setRootView(app);
    window.show();
    // start comes after show. The first paint is delivered later by the event loop, so the filter
    // installed here still sees it.
    app->start();
}

} // namespace vu
