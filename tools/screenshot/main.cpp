// screenshot <route> <en|ru> <output.png> [--error <title> <message> | --state <state>]
// Renders the client's window (420 × 730) showing <route> in the given language, offscreen, to a PNG;
// with --error, the error dialog is open over it (title and message: key names or ready texts); with
// --state, the start screen ("/" or "/auth-loading") shows the layer of that state (loading, no-internet,
// action, error) with its animations at rest, and the e-mail sign-in screen ("/login/email") the step of
// that state (email, code, code-error: the "incorrectCode" dialog over the code form).
#include <QApplication>
#include <QPointer>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

#include "app/App.h"
#include "core/platform/UrlOpener.h"
#include "ui/router/Router.h"
#include "ui/router/Routes.h"
#include "core/async/Launch.h"
#include "ui/FloatingErrorDialog.h"
#include "ui/UiTimings.h"
#include "features/authorisation/presentation/AuthorizationEmailScreen.h"
#include "features/authorisation/presentation/bloc/AuthorisationBloc.h"
#include "features/first_launch/presentation/FirstScreen.h"
#include "features/first_launch/presentation/bloc/FirstScreenBloc.h"

namespace {

// The tool never leaves the window.
class NoUrlOpener : public vu::UrlOpener
{
public:
    bool openUrl(const QUrl &) override { return true; }
};

// A start screen container that only shows the state it is given.
class PreviewBloc : public vu::FirstScreenBloc
{
public:
    PreviewBloc()
        : FirstScreenBloc(Dependencies {}, std::chrono::hours(1))
    {
    }
    using Bloc<vu::FirstScreenEvent, vu::FirstScreenState>::emitState;
};

// An e-mail sign-in container without use cases: it only shows the state it is given.
class PreviewAuthorisationBloc : public vu::AuthorisationBloc
{
public:
    PreviewAuthorisationBloc()
        : AuthorisationBloc(Dependencies {})
    {
    }
    using Bloc<vu::AuthorisationEvent, vu::AuthorisationState>::emitState;
};

std::shared_ptr<vu::AuthorisationState> previewSignInState(const QString &name)
{
    if (name == QLatin1String("email"))
        return std::make_shared<vu::AuthorisationInitial>();
    if (name == QLatin1String("code"))
        return std::make_shared<vu::EmailCodeSent>();
    if (name == QLatin1String("code-error"))
        return std::make_shared<vu::AuthorisationError>(QStringLiteral("incorrectCode"), std::make_shared<vu::EmailCodeSent>());
    return nullptr;
}

std::shared_ptr<vu::FirstScreenState> previewState(const QString &name)
{
    if (name == QLatin1String("loading"))
        return std::make_shared<vu::FirstScreenLoadingState>();
    if (name == QLatin1String("no-internet"))
        return std::make_shared<vu::NoInternetConnectionState>();
    if (name == QLatin1String("action"))
        return std::make_shared<vu::FirstScreenUnauthorizedState>();
    if (name == QLatin1String("error"))
        return std::make_shared<vu::FirstScreenErrorState>(QStringLiteral("Exception: The stored session is not text"));
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    const bool withError = args.size() == 7 && args[4] == QLatin1String("--error");
    const bool stateOption = args.size() == 6 && args[4] == QLatin1String("--state");
    const bool withState = stateOption && previewState(args[5])
        && (args[1] == QLatin1String("/") || args[1] == QLatin1String("/auth-loading"));
    const bool withSignInState = stateOption && previewSignInState(args[5]) && args[1] == vu::Routes::authorisationEmail;
    if ((args.size() != 4 && !withError && !withState && !withSignInState)
        || (args[2] != QLatin1String("en") && args[2] != QLatin1String("ru"))) {
        std::fprintf(stderr, "usage: screenshot <route> <en|ru> <output.png> [--error <title> <message>]\n"
                             "       screenshot </|/auth-loading> <en|ru> <output.png> --state <loading|no-internet|action|error>\n"
                             "       screenshot /login/email <en|ru> <output.png> --state <email|code|code-error>\n"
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
    timings.firstScreenLogoFadeIn = timings.firstScreenIllustrationRise = {};
    timings.firstScreenLoadingDelay = timings.firstScreenLoadingFadeIn = {};
    timings.firstScreenActionDelay = timings.firstScreenActionFade = {};
    timings.signInIllustrationSlide = timings.signInFormScroll = {};
    vu::UiTimings::setCurrent(timings);

    vu::MainWindow window;
    window.setFixedSize(420, 730);
    vu::AppOptions options;
    options.urlOpener = std::make_shared<NoUrlOpener>();
    auto *app = new vu::App(options);
    app->applyLanguage({language});
    QPointer<PreviewBloc> preview;
    if (withState) {
        // The start screen without its flow: no session lookup, no probes, just the state asked for.
        vu::Router &router = app->router();
        router.setRedirect(vu::Routes::root, {});
        for (const QString &path : {vu::Routes::root, vu::Routes::authLoading}) {
            router.setPageBuilder(path, [&preview, path](const vu::RouteMatch &) -> QWidget * {
                auto *bloc = new PreviewBloc;
                preview = bloc;
                return new vu::FirstScreen(path == vu::Routes::authLoading, bloc, false);
            });
        }
    }
    QPointer<PreviewAuthorisationBloc> signIn;
    if (withSignInState) {
        // The e-mail screen without its use cases: just the step asked for.
        app->router().setPageBuilder(vu::Routes::authorisationEmail, [&signIn](const vu::RouteMatch &) -> QWidget * {
            auto bloc = PreviewAuthorisationBloc::create<PreviewAuthorisationBloc>();
            signIn = bloc.get();
            return new vu::AuthorizationEmailScreen(std::move(bloc));
        });
    }
    vu::runApp(window, app);
    app->router().go(route);
    if (withState && preview)
        preview->emitState(previewState(args[5]));
    if (withSignInState && signIn)
        signIn->emitState(previewSignInState(args[5]));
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
