#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "core/settings/AppSettings.h"

class QStackedLayout;
class QTranslator;

namespace vu {

class CrashReporter;
class NavigationObserver;
class PageStack;
class Router;
class UrlOpener;

// The top-level window. It exists from the start so that it can be fixed in size before anything is
// shown; the root view is put into it when the user interface starts.
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    void setRootView(QWidget *view);
    QWidget *rootView() const { return _rootView; }

private:
    QStackedLayout *_layout;
    QPointer<QWidget> _rootView;
};

// What the screens get from the composition root; anything left empty takes the application's own.
struct AppOptions
{
    Router *router = nullptr;                 // the application router
    std::shared_ptr<UrlOpener> urlOpener;     // the desktop's URL opener
    std::optional<AppSettings> settings;      // the settings beside the executable
    CrashReporter *crashReporter = nullptr;   // navigation breadcrumbs
};

// The root view of the application: title, theme, language, and the router's page stack.
class App : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char *kTitle = "VovorUri";

    explicit App(QWidget *parent = nullptr);
    explicit App(AppOptions options, QWidget *parent = nullptr);
    ~App() override;

    // Chooses the language from the operating system's preferred languages and installs it, together
    // with Qt's own texts for that language where they are installed.
    void applyLanguage(const QStringList &preferredLanguages);

    // Every push, pop and replacement of the router leaves a breadcrumb with `reporter`.
    void setCrashReporter(CrashReporter *reporter);

    // Shows the router's initial location; runApp does this once the language is set.
    void start();

    Router &router() const { return *_router; }
    PageStack *pageStack() const { return _pageStack; }
    bool hasPainted() const { return _painted; }

Q_SIGNALS:
    // The first frame of the window has been painted (logged too: the start-up benchmark waits for it).
    void firstFramePainted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void installScreens();

    QTranslator *_qtTranslator = nullptr;
    Router *_router;
    PageStack *_pageStack;
    std::shared_ptr<UrlOpener> _urlOpener;
    AppSettings _settings;
    std::shared_ptr<NavigationObserver> _navigationObserver;
    bool _painted = false;
};

// Shows `app` as the content of `window` and starts its router.
void runApp(MainWindow &window, App *app);

} // namespace vu
