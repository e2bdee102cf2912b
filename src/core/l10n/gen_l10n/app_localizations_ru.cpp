// Texts of one language, one per message key, in key order.
#include "core/l10n/AppLocalizations.h"

namespace vu {

AppLocalizationsRu::AppLocalizationsRu()
    : AppLocalizations(QStringLiteral("ru"))
{
}

QString AppLocalizationsRu::text(L10nEKeys key) const
{
    static const QString texts[kL10nKeyCount] = {
        QStringLiteral("Добро пожаловать в"), // welcomeTo
        QStringLiteral("Для начала работы скопируйте ваш ключ доступа и вставьте его в окошко ниже. Ключ доступа можно получить в личном кабинете или телеграмм-боте"), // vpnEmptyBodyText
        QStringLiteral("Добавить ключ"), // addKey
        QStringLiteral("Добавление ключа доступа"), // addKeyTitle
        QStringLiteral("Чтобы добавить сервер, скопируйте и вставьте ключ доступа"), // addKeyTip
        QStringLiteral("ss:///XXX или vless://XXXX"), // addKeyLabel
        QStringLiteral("Подключить"), // connect
        QStringLiteral("Отключить"), // disconnect
        QStringLiteral("Подключение"), // connecting
        QStringLiteral("VPN"), // vpn
        QStringLiteral("Информация"), // information
        QStringLiteral("Версия"), // version
        QStringLiteral("VOVORURI разработан командой из России.  Приложение использует протоколы VLESS и ShadowSocks, распространенные под лицензией MIT"), // informationBodyText
        QStringLiteral("Поддержка"), // support
        QStringLiteral("Канал"), // channel
        QStringLiteral("Конфиденциальность"), // privacy
        QStringLiteral("Сбор данных"), // dataCollection
        QStringLiteral("Лицензии"), // licences
        QStringLiteral("Правила использования"), // rulesOfUse
        QStringLiteral("Удалить"), // delete
        QStringLiteral("Сохранить"), // save
        QStringLiteral("Управление ключом доступа"), // manageAccessKey
        QStringLiteral("Чтобы изменить название ключа, введите новое название и нажмите кнопку Сохранить"), // manageAccessKeyBody
        QStringLiteral("Название ключа"), // keyTitle
        QStringLiteral("Пожалуйста, введите ключ..."), // pleaseEnterAKey
        QStringLiteral("Пожалуйста, введите название..."), // pleaseEnterATitle
        QStringLiteral("Неверный ключ VPN. Пожалуйста, введите действительный ключ."), // invalidVpnKey
        QStringLiteral("Начнём"), // getStarted
        QStringLiteral("Ошибка авторизации"), // authorizationError
        QStringLiteral("Неверный формат электронной почты"), // invalidEmailFormat
        QStringLiteral("Не удалось отправить код на указанную электронную почту"), // failedToSendEmailCode
        QStringLiteral("Не удалось войти с кодом электронной почты"), // failedToLoginWithEmailCode
        QStringLiteral("Данные Telegram не прошли проверку"), // telegramDataNotValidated
        QStringLiteral("Не удалось аутентифицироваться через Telegram"), // failedToAuthenticateWithTelegram
        QStringLiteral("Не удалось обновить токен доступа"), // failedToRefreshAccessToken
        QStringLiteral("Требуется повторная аутентификация"), // reAuthenticationRequired
        QStringLiteral("Произошла ошибка при попытке отправить новый код подтверждения"), // resendEmailError
        QStringLiteral("Неверно введён код"), // incorrectCode
        QStringLiteral("Запросить повторно"), // requestAgain
        QStringLiteral("Введите свой E-mail"), // enterYourEmail
        QStringLiteral("Подтвердите вход"), // confirmEntry
        QStringLiteral("Введите код"), // enterCode
        QStringLiteral("Получить код"), // getCode
        QStringLiteral("Подтвердить"), // confirm
        QStringLiteral("Ошибка подключения к ВПН"), // vpnError
        QStringLiteral("Упс, произошла ошибка при попытке подключениия к ВПН серверу"), // vpnServerConnectionError
        QStringLiteral("Необходимо предоставить доступ для подключения к ВПН"), // permissionDeniedError
        QStringLiteral("Не получилось получить ключ для подключения к ВПН"), // gettingVpnKeyError
        QStringLiteral("К сожалению, на этом аккаунте отсутствуют активные подписки"), // vpnSubscriptionNotExistsError
        QStringLiteral("Упс, произошла ошибка при попытке отключиться от ВПН сервера"), // vpnDisconnectionError
        QStringLiteral("Регион"), // regionTitle
        QStringLiteral("Профиль"), // profileTitle
        QStringLiteral("Выйти"), // exitAccount
        QStringLiteral("Выйти со всех устройств"), // exitFromAllDevices
        QStringLiteral("Управлять подпиской"), // manageSubscription
        QStringLiteral("Пригласить друга"), // inviteFriend
        QStringLiteral("Зайти с другого устройства"), // loginFromAnotherDevice
        QStringLiteral("Подписка"), // subscriptionActive
        QStringLiteral("Пробная"), // subscriptionTrial
        QStringLiteral("Действует до"), // subscriptionExpires
        QStringLiteral("Выбор региона"), // selectRegion
        QStringLiteral("Самый быстрый"), // fastestServer
        QStringLiteral("VovorUri"), // vovorUriConnected
        QStringLiteral("Неактивна"), // noActiveSubsribtions
        QStringLiteral("Превышено время ожидания получения ключа подключения. Попробуйте использовать другую страну или протокол"), // gettingKeyTimeoutError
        QStringLiteral("Превышено время подключения к ВПН-серверу. Попробуйте использовать другую страну или протокол"), // connectingToVpnTimeoutError
        QStringLiteral("Получение конфигурации VPN"), // vpnConfigRequest
        QStringLiteral("Подключение к VPN"), // vpnServerConnection
        QStringLiteral("Пинг зарубежных сайтов"), // vpnConnectionValidation
        QStringLiteral("Отсутствует подключение к интернету"), // noInternetConnectionError
        QStringLiteral("Ошибка при генерации ключа для подключения к VPN"), // keyGenerationError
        QStringLiteral("Закрыть"), // close
        QStringLiteral("Приобрести подписку"), // purchaseSubscription
        QStringLiteral("Не удалось подключиться к зарубежным ресурсам, используя текущий протокол. Попробуйте поменять протокол или регион и повторите попытку"), // vpnConnectionValidationError
        QStringLiteral("Поддержка"), // supportTitle
        QStringLiteral("Назад"), // backButtonTitle
        QStringLiteral("Пользователя с данным e-mail не существует"), // userNotFoundErrorMessage
        QStringLiteral("Загрузка"), // loadingTitleFirstScreen
        QStringLiteral("Нет подключения к интернету"), // noInternetConnectionTitleFirstScreen
        QStringLiteral("Пожалуйста, проверьте настройки WiFi или мобильной сети на вашем устройстве"), // noInternetConnectionMessageFirstScreen
    };
    return texts[static_cast<int>(key)];
}

} // namespace vu
