#pragma once

#include <QString>

#include <memory>

#include "core/state/AppFeature.h"
#include "core/state/action_button/ActionButtonBloc.h"

namespace vu {

class ResendEmailCodeUsecase;
class SendAuthorisationCodeUsecase;
class SendEmailCodeUsecase;
class ServiceLocator;
class ValidateEmailUsecase;

// --- events ----------------------------------------------------------------------------------------

class AuthorisationEvent : public AppFeatureEvent
{
};

// The e-mail address exactly as typed.
class SendEmailCodeEvent : public AuthorisationEvent
{
public:
    explicit SendEmailCodeEvent(QString email)
        : email(std::move(email))
    {
    }
    const QString email;
};

// A new code for the address the last one went to.
class ResendEmailCodeEvent : public AuthorisationEvent
{
};

// The code exactly as typed.
class SendAuthorisationCodeEvent : public AuthorisationEvent
{
public:
    explicit SendAuthorisationCodeEvent(QString code)
        : code(std::move(code))
    {
    }
    const QString code;
};

// Accepted, but Telegram sign-in does not go through this container (see its handler).
class SendTelegramCodeEvent : public AuthorisationEvent
{
};

// --- states ----------------------------------------------------------------------------------------

class AuthorisationState : public AppFeatureState
{
};

// The e-mail step.
class AuthorisationInitial : public AuthorisationState
{
};

// The code step.
class EmailCodeSent : public AuthorisationState
{
};

// The code was accepted; NavigateToVpn follows at once.
class AuthorisationCodeVerified : public AuthorisationState
{
};

class NavigateToVpn : public AuthorisationState
{
};

// A failed step: the message (a message-key name, or a ready text) and the state to show under it.
class AuthorisationError : public AuthorisationState
{
public:
    AuthorisationError(QString message, std::shared_ptr<AuthorisationState> state)
        : message(std::move(message))
        , state(std::move(state))
    {
    }
    const QString message;
    const std::shared_ptr<AuthorisationState> state;
};

// The state a screen draws: the one an error carries, else the state itself.
std::shared_ptr<AuthorisationState> shownAuthorisationState(const std::shared_ptr<AuthorisationState> &state);

// The name of a state, for logs and tests ("AuthorisationError(incorrectCode) over EmailCodeSent").
QString authorisationStateName(const std::shared_ptr<AuthorisationState> &state);

// The state container of the e-mail sign-in: the address, then the code, then the VPN screen.
//
// Each step's failure becomes an AuthorisationError carrying the state to fall back to (the e-mail step
// for the address and the resend, the code step for the code); the reason of a failure is never shown.
// It owns the two button containers of the screen's forms and closes them when it is closed: the forms
// live as long as the screen, and a step that ends after the screen has gone resets nothing.
class AuthorisationBloc : public AppFeatureBloc<AuthorisationEvent, AuthorisationState>
{
    Q_OBJECT
public:
    using SendEmailButtonBloc = ActionButtonBloc<SendEmailCodeEvent>;
    using SendCodeButtonBloc = ActionButtonBloc<SendAuthorisationCodeEvent>;

    struct Dependencies
    {
        std::shared_ptr<ResendEmailCodeUsecase> resendEmailCode;
        std::shared_ptr<SendAuthorisationCodeUsecase> sendAuthorisationCode;
        std::shared_ptr<SendEmailCodeUsecase> sendEmailCode;
        std::shared_ptr<ValidateEmailUsecase> validateEmail;

        static Dependencies fromRegistry(ServiceLocator &registry);
    };

    ~AuthorisationBloc() override;

    void initBlocButtons() override;

    const std::shared_ptr<SendEmailButtonBloc> &sendEmailButtonBloc() const { return _sendEmailButtonBloc; }
    const std::shared_ptr<SendCodeButtonBloc> &sendCodeButtonBloc() const { return _sendCodeButtonBloc; }

protected:
    // Made with AppFeatureBloc::create<AuthorisationBloc>(...), which builds the button containers.
    explicit AuthorisationBloc(Dependencies dependencies, QObject *parent = nullptr);

private:
    QCoro::Task<void> _onSendEmailCode(std::shared_ptr<SendEmailCodeEvent> event, Emitter emitter);
    QCoro::Task<void> _onResendEmailCode(std::shared_ptr<ResendEmailCodeEvent> event, Emitter emitter);
    QCoro::Task<void> _onSendAuthorisationCode(std::shared_ptr<SendAuthorisationCodeEvent> event, Emitter emitter);
    QCoro::Task<void> _onSendTelegramCode(std::shared_ptr<SendTelegramCodeEvent> event, Emitter emitter);

    Dependencies _dependencies;
    std::shared_ptr<SendEmailButtonBloc> _sendEmailButtonBloc;
    std::shared_ptr<SendCodeButtonBloc> _sendCodeButtonBloc;
};

} // namespace vu
