// vovoruri-demo-session sign-in <base URL> <e-mail>   signs in at the substitute account server and stores
//                                                     the session in this user's client preferences
// vovoruri-demo-session sign-out                      removes a stored session
// vovoruri-demo-session hand-over <base URL> <e-mail> signs in at the substitute account server and hands
//                                                     the token pair to the client as a login link, the way
//                                                     the desktop does (the client beside this tool, started
//                                                     with the link; a running client takes it over)
//
// The session is stored as the client stores it (refresh token protected). The e-mail code is read from the
// substitute server's loopback-only test endpoint, so this works only against that server.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "account/AuthorisationDataStorageService.h"
#include "account/CachedSelectionDataStorageService.h"
#include "account/VovorUriService.h"
#include "core/errors/AppException.h"
#include "core/http/HttpService.h"
#include "core/http/PlainHttpPost.h"
#include "core/platform/AppDirectories.h"
#include "core/platform/DataProtection.h"
#include "core/platform/JsonPreferencesStore.h"
#include "core/platform/PlatformServices.h"

namespace {

QCoro::Task<QString> emailCode(QString baseUrl, QString email)
{
    QUrl url(baseUrl + QStringLiteral("/_test/email-code"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("email"), email);
    url.setQuery(query);
    const vu::HttpHeaders headers;
    const vu::HttpResponse response = co_await vu::HttpService::get(url, headers);
    const auto answer = nlohmann::json::parse(response.body.toStdString(), nullptr, false);
    if (response.statusCode != 200 || !answer.is_object() || !answer.contains("code") || !answer["code"].is_string())
        throw vu::AppException(QStringLiteral("the server gave no e-mail code (is it the substitute account server?)"));
    co_return QString::fromStdString(answer["code"].get<std::string>());
}

QCoro::Task<nlohmann::json> postJson(QString url, nlohmann::json body)
{
    const vu::HttpHeaders headers {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    const QUrl target(url);
    const QString payload = QString::fromStdString(body.dump());
    const vu::HttpResponse response = co_await vu::plainPost(target, payload, headers);
    if (response.statusCode != 200)
        throw vu::AppException(QStringLiteral("%1 answered %2").arg(url).arg(response.statusCode));
    co_return nlohmann::json::parse(response.body.toStdString(), nullptr, false);
}

// A fresh token pair for `email`, handed to the client as a login link; the tokens are not printed.
QCoro::Task<void> handOver(QString baseUrl, QString email)
{
    const nlohmann::json address {{"email", email.toStdString()}};
    QCoro::Task<nlohmann::json> requesting = postJson(baseUrl + QStringLiteral("/auth/email-request"), address);
    co_await requesting;
    QCoro::Task<QString> reading = emailCode(baseUrl, email);
    const QString code = co_await reading;
    const nlohmann::json confirmation {{"email", email.toStdString()}, {"code", code.toStdString()}};
    QCoro::Task<nlohmann::json> confirming = postJson(baseUrl + QStringLiteral("/auth/email-login"), confirmation);
    const nlohmann::json tokens = co_await confirming;
    if (!tokens.is_object() || !tokens.value("accessToken", nlohmann::json()).is_string()
        || !tokens.value("refreshToken", nlohmann::json()).is_string())
        throw vu::AppException(QStringLiteral("the server gave no token pair"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("accessToken"), QString::fromStdString(tokens["accessToken"].get<std::string>()));
    query.addQueryItem(QStringLiteral("refreshToken"), QString::fromStdString(tokens["refreshToken"].get<std::string>()));
    QUrl link(QStringLiteral("vovoruri://app/login"));
    link.setQuery(query);
    const QString client = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("VovorUri"));
    if (!QProcess::startDetached(client, {link.toString(QUrl::FullyEncoded)}))
        throw vu::AppException(QStringLiteral("cannot start %1").arg(client));
}

QCoro::Task<int> run(QStringList args)
{
    const bool signIn = args.size() == 4 && args[1] == QLatin1String("sign-in");
    const bool signOut = args.size() == 2 && args[1] == QLatin1String("sign-out");
    const bool handingOver = args.size() == 4 && args[1] == QLatin1String("hand-over");
    if (!signIn && !signOut && !handingOver) {
        std::fprintf(stderr, "usage: vovoruri-demo-session sign-in <base URL> <e-mail> | sign-out"
                             " | hand-over <base URL> <e-mail>\n");
        co_return 2;
    }
    std::exception_ptr failure;
    try {
        if (handingOver) {
            QCoro::Task<void> handing = handOver(args[2], args[3]);
            co_await handing;
            std::printf("demo-session: a login link for %s is handed to the client\n", qPrintable(args[3]));
            co_return 0;
        }
        const QString dataDirectory = vu::StandardAppDirectories().dataDirectory();
        auto preferences = std::make_shared<vu::JsonPreferencesStore>(QDir(dataDirectory).filePath(vu::preferencesFileName()));
        co_await preferences->load();
        auto storage = std::make_shared<vu::AuthorisationDataStorageService>(preferences, vu::createDataProtection(dataDirectory));
        if (signOut) {
            co_await storage->clearAuthorisationData();
            std::printf("demo-session: no session stored\n");
            co_return 0;
        }
        const QString baseUrl = args[2];
        const QString email = args[3];
        auto selection = std::make_shared<vu::CachedSelectionDataStorageService>(preferences);
        vu::VovorUriService account(storage, selection, baseUrl);
        co_await account.requestEmailCode(email);
        QCoro::Task<QString> reading = emailCode(baseUrl, email);
        const QString code = co_await reading;
        co_await account.loginWithCode(code);
        std::printf("demo-session: signed in as %s; the session is stored\n", qPrintable(email));
        co_return 0;
    } catch (...) {
        failure = std::current_exception();
    }
    std::fprintf(stderr, "demo-session: %s\n", qPrintable(vu::errorText(failure)));
    co_return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The client's name: its per-user directories.
    QCoreApplication::setApplicationName(QStringLiteral("VovorUri"));
    QCoreApplication application(argc, argv);
    int status = 1;
    QTimer::singleShot(0, &application, [&] {
        [](QStringList args, int *out) -> QCoro::Task<void> {
            *out = co_await run(args);
            QCoreApplication::exit(0);
        }(application.arguments(), &status);
    });
    application.exec();
    return status;
}
