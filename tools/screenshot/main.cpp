// screenshot <route> <en|ru> <output.png> [--error <title> <message>]
// Renders the client's window (420 × 730) showing <route> in the given language, offscreen, to a PNG;
// with --error, the error dialog is open over it (title and message: key names or ready texts).
#include <QApplication>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

#include "app/App.h"
#include "core/platform/UrlOpener.h"
#include "core/router/Router.h"
#include "core/async/Launch.h"
#include "core/ui/FloatingErrorDialog.h"
#include "core/ui/UiTimings.h"

namespace {

// The tool never leaves the window.
class NoUrlOpener : public vu::UrlOpener
{
public:
    bool openUrl(const QUrl &) override { return true; }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    const bool withError = args.size() == 7 && args[4] == QLatin1String("--error");
    if ((args.size() != 4 && !withError) || (args[2] != QLatin1String("en") && args[2] != QLatin1String("ru"))) {
        std::fprintf(stderr, "usage: screenshot <route> <en|ru> <output.png> [--error <title> <message>]\n"
                             "  e.g. screenshot /information ru information-ru.png\n");
        return 2;
    }
    const QString route = args[1];
    const QString language = args[2];
    const QString output = args[3];

    // Pages appear at rest: no transition or slide is in the picture.
    vu::UiTimings timings = vu::UiTimings::production();
    timings.standardTransition = timings.loginFadeIn = timings.loginFadeOut = timings.tabTransition = {};
    timings.errorDialogSlide = {};
    vu::UiTimings::setCurrent(timings);

    vu::MainWindow window;
    window.setFixedSize(420, 730);
    vu::AppOptions options;
    options.urlOpener = std::make_shared<NoUrlOpener>();
    auto *app = new vu::App(options);
    app->applyLanguage({language});
    vu::runApp(window, app);
    app->router().go(route);
    if (withError)
        vu::launch(vu::showFloatingErrorDialog(app, args[5], args[6]));

    int status = 0;
    // Let layouts settle and a first frame be drawn before grabbing.
    QTimer::singleShot(200, &application, [&] {
        app->pageStack()->finishTransitions();
        const QPixmap picture = window.grab();
        if (!picture.save(output, "PNG")) {
            std::fprintf(stderr, "screenshot: cannot write %s\n", qPrintable(output));
            status = 1;
        } else {
            std::printf("%s (%s) -> %s\n", qPrintable(route), qPrintable(language), qPrintable(output));
        }
        // Close what is open so everything waiting on it finishes before the loop ends.
        for (auto *dialog : window.findChildren<vu::FloatingErrorDialog *>())
            dialog->closeDialog();
        QTimer::singleShot(50, &application, &QCoreApplication::quit);
    });
    application.exec();
    return status;
}
