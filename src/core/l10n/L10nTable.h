// Every message key with its English and Russian text, in the keys' fixed order: one row per key.
// Rows are VU_L10N(identifier, English, Russian); the key's name is the identifier without a trailing
// underscore ("delete_" is the key "delete", a C++ keyword). Includers define VU_L10N and take the
// columns they need.
VU_L10N(welcomeTo, "Welcome to",
        "Добро пожаловать в")
VU_L10N(vpnEmptyBodyText, "To get started, copy your access key and paste it into the box  below. You can get your access key in personal cabinet or Telegram-bot.",
        "Для начала работы скопируйте ваш ключ доступа и вставьте его в окошко ниже. Ключ доступа можно получить в личном кабинете или телеграмм-боте")
VU_L10N(addKey, "Add Key",
        "Добавить ключ")
VU_L10N(addKeyTitle, "Adding an access key",
        "Добавление ключа доступа")
VU_L10N(addKeyTip, "To add a server, copy and paste the access key",
        "Чтобы добавить сервер, скопируйте и вставьте ключ доступа")
VU_L10N(addKeyLabel, "ss:///XXX or vless://XXXX",
        "ss:///XXX или vless://XXXX")
VU_L10N(connect, "Connect",
        "Подключить")
VU_L10N(disconnect, "Disconnect",
        "Отключить")
VU_L10N(connecting, "Connecting",
        "Подключение")
VU_L10N(vpn, "VPN",
        "VPN")
VU_L10N(information, "Information",
        "Информация")
VU_L10N(version, "Version",
        "Версия")
VU_L10N(informationBodyText, "VOVORURI is developed by a team from Russia.  The application uses VLESS and ShadowSocks protocols distributed under the MIT license",
        "VOVORURI разработан командой из России.  Приложение использует протоколы VLESS и ShadowSocks, распространенные под лицензией MIT")
VU_L10N(support, "Support",
        "Поддержка")
VU_L10N(channel, "Channel",
        "Канал")
VU_L10N(privacy, "Privacy",
        "Конфиденциальность")
VU_L10N(dataCollection, "Data collection",
        "Сбор данных")
VU_L10N(licences, "Licences",
        "Лицензии")
VU_L10N(rulesOfUse, "Rules of use",
        "Правила использования")
VU_L10N(delete_, "Delete",
        "Удалить")
VU_L10N(save, "Save",
        "Сохранить")
VU_L10N(manageAccessKey, "Manage access key",
        "Управление ключом доступа")
VU_L10N(manageAccessKeyBody, "To edit the key title, enter the new title and click the Save button",
        "Чтобы изменить название ключа, введите новое название и нажмите кнопку Сохранить")
VU_L10N(keyTitle, "Key title",
        "Название ключа")
VU_L10N(pleaseEnterAKey, "Please enter a key....",
        "Пожалуйста, введите ключ...")
VU_L10N(pleaseEnterATitle, "Please enter a title...",
        "Пожалуйста, введите название...")
VU_L10N(invalidVpnKey, "Invalid VPN key. Please enter a valid key.",
        "Неверный ключ VPN. Пожалуйста, введите действительный ключ.")
VU_L10N(getStarted, "Get Started",
        "Начнём")
VU_L10N(authorizationError, "Authorization Error",
        "Ошибка авторизации")
VU_L10N(invalidEmailFormat, "Invalid email format",
        "Неверный формат электронной почты")
VU_L10N(failedToSendEmailCode, "Failed to send code to the specified email",
        "Не удалось отправить код на указанную электронную почту")
VU_L10N(failedToLoginWithEmailCode, "Failed to login with email code",
        "Не удалось войти с кодом электронной почты")
VU_L10N(telegramDataNotValidated, "Telegram data not validated",
        "Данные Telegram не прошли проверку")
VU_L10N(failedToAuthenticateWithTelegram, "Failed to authenticate with Telegram",
        "Не удалось аутентифицироваться через Telegram")
VU_L10N(failedToRefreshAccessToken, "Failed to refresh access token",
        "Не удалось обновить токен доступа")
VU_L10N(reAuthenticationRequired, "Re-authentication required",
        "Требуется повторная аутентификация")
VU_L10N(resendEmailError, "An error occurred while trying to send a new confirmation code",
        "Произошла ошибка при попытке отправить новый код подтверждения")
VU_L10N(incorrectCode, "Code is incorrect",
        "Неверно введён код")
VU_L10N(requestAgain, "Request again",
        "Запросить повторно")
VU_L10N(enterYourEmail, "Enter your E-mail",
        "Введите свой E-mail")
VU_L10N(confirmEntry, "Confirm entry",
        "Подтвердите вход")
VU_L10N(enterCode, "Enter code",
        "Введите код")
VU_L10N(getCode, "Get code",
        "Получить код")
VU_L10N(confirm, "Confirm",
        "Подтвердить")
VU_L10N(vpnError, "VPN connection error",
        "Ошибка подключения к ВПН")
VU_L10N(vpnServerConnectionError, "Oops, there was an error trying to connect to the VPN server",
        "Упс, произошла ошибка при попытке подключениия к ВПН серверу")
VU_L10N(permissionDeniedError, "Permission access is required to connect to VPN",
        "Необходимо предоставить доступ для подключения к ВПН")
VU_L10N(gettingVpnKeyError, "Failed to get key for VPN connection",
        "Не получилось получить ключ для подключения к ВПН")
VU_L10N(vpnSubscriptionNotExistsError, "Unfortunately, there are no active subscriptions on this account",
        "К сожалению, на этом аккаунте отсутствуют активные подписки")
VU_L10N(vpnDisconnectionError, "Oops, there was an error trying to disconnect from the VPN server",
        "Упс, произошла ошибка при попытке отключиться от ВПН сервера")
VU_L10N(regionTitle, "Region",
        "Регион")
VU_L10N(profileTitle, "Profile",
        "Профиль")
VU_L10N(exitAccount, "Exit Account",
        "Выйти")
VU_L10N(exitFromAllDevices, "Exit from all devices",
        "Выйти со всех устройств")
VU_L10N(manageSubscription, "Manage subscription",
        "Управлять подпиской")
VU_L10N(inviteFriend, "Invite friend",
        "Пригласить друга")
VU_L10N(loginFromAnotherDevice, "Login from another device",
        "Зайти с другого устройства")
VU_L10N(subscriptionActive, "Subscription",
        "Подписка")
VU_L10N(subscriptionTrial, "Trial",
        "Пробная")
VU_L10N(subscriptionExpires, "Expires on",
        "Действует до")
VU_L10N(selectRegion, "Select region",
        "Выбор региона")
VU_L10N(fastestServer, "Fastest server",
        "Самый быстрый")
VU_L10N(vovorUriConnected, "VovorUri",
        "VovorUri")
VU_L10N(noActiveSubsribtions, "Not active",
        "Неактивна")
VU_L10N(gettingKeyTimeoutError, "Connection key retrieval timeout. Try using a different country or protocol",
        "Превышено время ожидания получения ключа подключения. Попробуйте использовать другую страну или протокол")
VU_L10N(connectingToVpnTimeoutError, "VPN server connection timeout. Try using a different country or protocol",
        "Превышено время подключения к ВПН-серверу. Попробуйте использовать другую страну или протокол")
VU_L10N(vpnConfigRequest, "Getting VPN configuration",
        "Получение конфигурации VPN")
VU_L10N(vpnServerConnection, "Connecting to VPN",
        "Подключение к VPN")
VU_L10N(vpnConnectionValidation, "Pinging international resources",
        "Пинг зарубежных сайтов")
VU_L10N(noInternetConnectionError, "No internet connection",
        "Отсутствует подключение к интернету")
VU_L10N(keyGenerationError, "Error generating VPN connection key",
        "Ошибка при генерации ключа для подключения к VPN")
VU_L10N(close, "Close",
        "Закрыть")
VU_L10N(purchaseSubscription, "Purchase Subscription",
        "Приобрести подписку")
VU_L10N(vpnConnectionValidationError, "Failed to connect to foreign resources using the current protocol. Try changing the protocol or region and try again",
        "Не удалось подключиться к зарубежным ресурсам, используя текущий протокол. Попробуйте поменять протокол или регион и повторите попытку")
VU_L10N(supportTitle, "Support",
        "Поддержка")
VU_L10N(backButtonTitle, "Back",
        "Назад")
VU_L10N(userNotFoundErrorMessage, "User with this e-mail does not exist",
        "Пользователя с данным e-mail не существует")
VU_L10N(loadingTitleFirstScreen, "Loading",
        "Загрузка")
VU_L10N(noInternetConnectionTitleFirstScreen, "No internet connection",
        "Нет подключения к интернету")
VU_L10N(noInternetConnectionMessageFirstScreen, "Please check your WiFi or mobile network settings on your device",
        "Пожалуйста, проверьте настройки WiFi или мобильной сети на вашем устройстве")
