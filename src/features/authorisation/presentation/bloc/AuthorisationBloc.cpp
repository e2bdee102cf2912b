/*
 * Runs the e-mail sign-in flow as a state machine: one handler per event, each awaiting a use case
 * and then emitting a state. A failure is emitted as an AuthorisationError that wraps the state to
 * fall back to; shownAuthorisationState unwraps it for display, and authorisationStateName prints
 * it recursively. initBlocButtons creates the two button containers, whose presses come back as
 * events. The handlers reset these containers whenever a form must take a press again, and both
 * containers are closed when the bloc closes. Each handler copies what it needs before awaiting
 * and checks the emitter's guard after each await.
 */
#include "features/authorisation/presentation/bloc/AuthorisationBloc.h"

#include <QLoggingCategory>

#include "core/errors/AppException.h"
#include "core/l10n/L10nEKeys.h"
#include "core/locator/ServiceLocator.h"
#include "features/authorisation/domain/usecases/ResendEmailCodeUsecase.h"
#include "features/authorisation/domain/usecases/SendAuthorisationCodeUsecase.h"
#include "features/authorisation/domain/usecases/SendEmailCodeUsecase.h"
#include "features/authorisation/domain/usecases/ValidateEmailUsecase.h"

Q_LOGGING_CATEGORY(lcAuthorisation, "vovoruri.signin")

namespace vu {

namespace {

std::shared_ptr<AuthorisationError> errorOver(L10nEKeys message, std::shared_ptr<AuthorisationState> state)
{
    // The error carries keyName(message), a key name, not localised text.
    return std::make_shared<AuthorisationError>(keyName(message), std::move(state));
}

} // namespace

std::shared_ptr<AuthorisationState> shownAuthorisationState(const std::shared_ptr<AuthorisationState> &state)
{
    // Only one level is unwrapped: an error over EmailCodeSent is shown as the code form.
    if (auto error = std::dynamic_pointer_cast<AuthorisationError>(state))
        return error->state;
    return state;
}

QString authorisationStateName(const std::shared_ptr<AuthorisationState> &state)
{
    if (auto error = std::dynamic_pointer_cast<AuthorisationError>(state))
        return QStringLiteral("AuthorisationError(%1) over %2").arg(error->message, authorisationStateName(error->state));
    if (std::dynamic_pointer_cast<EmailCodeSent>(state))
        return QStringLiteral("EmailCodeSent");
    if (std::dynamic_pointer_cast<AuthorisationCodeVerified>(state))
        return QStringLiteral("AuthorisationCodeVerified");
    if (std::dynamic_pointer_cast<NavigateToVpn>(state))
        return QStringLiteral("NavigateToVpn");
    if (std::dynamic_pointer_cast<AuthorisationInitial>(state))
        return QStringLiteral("AuthorisationInitial");
    return QStringLiteral("?");
}

AuthorisationBloc::Dependencies AuthorisationBloc::Dependencies::fromRegistry(ServiceLocator &registry)
{
    Dependencies dependencies;
    dependencies.resendEmailCode = registry.get<ResendEmailCodeUsecase>();
    dependencies.sendAuthorisationCode = registry.get<SendAuthorisationCodeUsecase>();
    dependencies.sendEmailCode = registry.get<SendEmailCodeUsecase>();
    dependencies.validateEmail = registry.get<ValidateEmailUsecase>();
    return dependencies;
}

AuthorisationBloc::AuthorisationBloc(Dependencies dependencies, QObject *parent)
    : AppFeatureBloc(std::make_shared<AuthorisationInitial>(), parent)
    , _dependencies(std::move(dependencies))
{
    on<SendEmailCodeEvent>(&AuthorisationBloc::_onSendEmailCode);
    on<ResendEmailCodeEvent>(&AuthorisationBloc::_onResendEmailCode);
    on<SendAuthorisationCodeEvent>(&AuthorisationBloc::_onSendAuthorisationCode);
    on<SendTelegramCodeEvent>(&AuthorisationBloc::_onSendTelegramCode);
    // The button containers end with the flow they serve.
    connect(this, &BlocBase::closed, this, [this] {
        if (_sendEmailButtonBloc)
            _sendEmailButtonBloc->close();
        if (_sendCodeButtonBloc)
            _sendCodeButtonBloc->close();
    });
}

AuthorisationBloc::~AuthorisationBloc()
{
    // Closes the button containers while this object is still whole.
    close();
}

void AuthorisationBloc::initBlocButtons()
{
    // This must run before any send, resend or confirm event, because those handlers call reset on
    // these containers.
    _sendEmailButtonBloc = std::make_shared<SendEmailButtonBloc>(dispatchTo<SendEmailCodeEvent>(this));
    _sendCodeButtonBloc = std::make_shared<SendCodeButtonBloc>(dispatchTo<SendAuthorisationCodeEvent>(this));
}

QCoro::Task<void> AuthorisationBloc::_onSendEmailCode(std::shared_ptr<SendEmailCodeEvent> event, Emitter emitter)
{
    const LifetimeGuard open = emitter.guard();
    // The dependencies, the button and the address are copied before the first await, so they
    // outlive a bloc that closes mid-call.
    const Dependencies dependencies = _dependencies;
    const std::shared_ptr<SendEmailButtonBloc> button = _sendEmailButtonBloc;
    const QString email = event->email;

    // An empty address fails at once, with the same message as a malformed one, and the use case
    // is never called.
    if (email.isEmpty()) {
        emitter(errorOver(L10nEKeys::invalidEmailFormat, std::make_shared<AuthorisationInitial>()));
        button->reset();
        co_return;
    }

    bool valid = true;
    try {
        // validateEmail reports a bad address by throwing; the exception's text is discarded.
        QCoro::Task<void> validating = dependencies.validateEmail->call(email);
        co_await validating;
    } catch (...) {
        valid = false;
    }
    // If the bloc closed during the await, nothing is emitted and the button is left busy.
    if (!open)
        co_return;
    if (!valid) {
        emitter(errorOver(L10nEKeys::invalidEmailFormat, std::make_shared<AuthorisationInitial>()));
        button->reset();
        co_return;
    }

    std::optional<QString> failure;
    try {
        QCoro::Task<void> sending = dependencies.sendEmailCode->call(email);
        co_await sending;
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!open)
        co_return;
    if (failure) {
        // Why it failed (no account, the server, the network) is not shown; the log keeps it.
        qCInfo(lcAuthorisation).noquote() << "E-mail code not sent:" << *failure;
        emitter(errorOver(L10nEKeys::failedToSendEmailCode, std::make_shared<AuthorisationInitial>()));
        button->reset();
        co_return;
    }
    // The e-mail button stays busy: its form is left for the code form.
    emitter(std::make_shared<EmailCodeSent>());
}

QCoro::Task<void> AuthorisationBloc::_onResendEmailCode(std::shared_ptr<ResendEmailCodeEvent>, Emitter emitter)
{
    const LifetimeGuard open = emitter.guard();
    const Dependencies dependencies = _dependencies;
    const std::shared_ptr<SendEmailButtonBloc> button = _sendEmailButtonBloc;

    std::optional<QString> failure;
    try {
        // A resend takes no address: the use case is called with no argument.
        QCoro::Task<void> resending = dependencies.resendEmailCode->call();
        co_await resending;
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!open)
        co_return;
    if (failure) {
        qCInfo(lcAuthorisation).noquote() << "E-mail code not sent again:" << *failure;
        emitter(errorOver(L10nEKeys::resendEmailError, std::make_shared<AuthorisationInitial>()));
        // The e-mail form comes back; its button, busy since the first code, must take a press again.
        button->reset();
        co_return;
    }
    // Success emits a fresh EmailCodeSent, the state the code form is built for.
    emitter(std::make_shared<EmailCodeSent>());
}

QCoro::Task<void> AuthorisationBloc::_onSendAuthorisationCode(std::shared_ptr<SendAuthorisationCodeEvent> event,
                                                              Emitter emitter)
{
    const LifetimeGuard open = emitter.guard();
    const Dependencies dependencies = _dependencies;
    const std::shared_ptr<SendCodeButtonBloc> button = _sendCodeButtonBloc;
    const QString code = event->code;

    std::optional<QString> failure;
    try {
        QCoro::Task<void> confirming = dependencies.sendAuthorisationCode->call(code);
        co_await confirming;
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!open)
        co_return;
    if (failure) {
        qCInfo(lcAuthorisation).noquote() << "Code not accepted:" << *failure;
        // The fallback is EmailCodeSent, so a wrong code keeps the user on the code form.
        emitter(errorOver(L10nEKeys::incorrectCode, std::make_shared<EmailCodeSent>()));
        button->reset();
        co_return;
    }
    // Two states are emitted in a row: AuthorisationCodeVerified, then NavigateToVpn. The button
    // is reset only after both.
    emitter(std::make_shared<AuthorisationCodeVerified>());
    emitter(std::make_shared<NavigateToVpn>());
    button->reset();
}

QCoro::Task<void> AuthorisationBloc::_onSendTelegramCode(std::shared_ptr<SendTelegramCodeEvent>, Emitter emitter)
{
    // No Telegram code use case exists: Telegram sign-in opens the bot, and its tokens come back through
    // the login link. The event is accepted and always ends in the failure of that absent step.
    const AppException absent(QStringLiteral("No Telegram code use case is registered"));
    // Unlike every other error here, the message is the exception's text rather than a key name.
    // The fallback is the e-mail form.
    emitter(std::make_shared<AuthorisationError>(absent.toString(), std::make_shared<AuthorisationInitial>()));
    co_return;
}

} // namespace vu
