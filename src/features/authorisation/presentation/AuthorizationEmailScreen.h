#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include "features/authorisation/presentation/bloc/AuthorisationBloc.h"

class QLabel;
class QScrollArea;
class QTimer;
class QVariantAnimation;

namespace vu {

class AuthorisationScreenDecorationLayout;
class FeatureActionButtonBase;
class SvgIcon;
class UiKitInputField;
template<typename B>
class AppFeatureBlocConsumer;

// The resend countdown of the code form ("_TimerButtonData"): 60 seconds shown as "m:ss", one tick a second;
// the tick after "0:00" enables the resend, so 61 ticks lead from the start to the enabled button.
class TimerButtonData : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kDuration {60};

    // `stillShown`: whether the form is on screen; the button is enabled only then.
    TimerButtonData(std::chrono::milliseconds tick, std::function<bool()> stillShown, QObject *parent = nullptr);

    std::chrono::seconds duration() const { return kDuration; }
    int secondsLeft() const { return _secondsLeft; }
    bool resendEnabled() const { return _resendEnabled; }
    bool timerRunning() const { return _timerRunning; }
    bool isTicking() const;

    static QString countdownText(int secondsLeft);
    QString countdownText() const { return countdownText(_secondsLeft); }

    // Starts the countdown, unless one has started already or the resend is enabled.
    void start();
    // One tick of the countdown.
    void tick();
    // The resend was asked for: back to 60 seconds, disabled, and no countdown until the form is shown again.
    void restart();

Q_SIGNALS:
    void changed();

private:
    QTimer *_timer;
    std::function<bool()> _stillShown;
    int _secondsLeft = int(kDuration.count());
    bool _resendEnabled = false;
    bool _timerRunning = false;
};

// The outlined resend button: "Request again", and while disabled a clock and the countdown beside it.
class ResendCodeButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int kHeight = 50;

    ResendCodeButton(TimerButtonData *data, QWidget *parent = nullptr);

    QString labelText() const;
    QString countdownText() const;
    bool isCountdownVisible() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void redraw();

    TimerButtonData *_data;
    QLabel *_label;
    SvgIcon *_clock;
    QLabel *_countdown;
};

// The e-mail step ("_EmailSetForm"): title, the address field and "Get code".
class EmailSetForm : public QWidget
{
    Q_OBJECT
public:
    EmailSetForm(AuthorisationBloc *bloc, QWidget *parent = nullptr);

    UiKitInputField *field() const { return _field; }
    FeatureActionButtonBase *button() const { return _button; }

private:
    UiKitInputField *_field;
    FeatureActionButtonBase *_button;
};

// The code step ("_CodeSendForm"): title, the code field, "Confirm" and the resend button with its countdown.
class CodeSendForm : public QWidget
{
    Q_OBJECT
public:
    CodeSendForm(AuthorisationBloc *bloc, QWidget *parent = nullptr);

    UiKitInputField *field() const { return _field; }
    FeatureActionButtonBase *button() const { return _button; }
    ResendCodeButton *resendButton() const { return _resend; }
    TimerButtonData *timer() const { return _timer; }

    // The form is drawn for a state: a countdown starts after the frame unless one runs or the resend is enabled.
    void built();

private:
    void resendTapped();

    QPointer<AuthorisationBloc> _bloc;
    UiKitInputField *_field;
    FeatureActionButtonBase *_button;
    TimerButtonData *_timer;
    ResendCodeButton *_resend;
};

// The interactive layer of the e-mail screen ("_EmailAuthScaffoldContent"). Both forms live for the whole
// visit, the one of the current state shown and the other hidden, so each keeps its text, its focus and its
// button container. An error opens the dialog over the form of the state it carries; NavigateToVpn goes
// to "/vpn".
class EmailAuthScaffoldContent : public QWidget
{
    Q_OBJECT
public:
    EmailAuthScaffoldContent(AuthorisationBloc *bloc, AuthorisationScreenDecorationLayout *decoration,
                             QWidget *parent = nullptr);
    ~EmailAuthScaffoldContent() override;

    EmailSetForm *emailForm() const { return _emailForm; }
    CodeSendForm *codeForm() const { return _codeForm; }
    QScrollArea *scrollArea() const { return _scroll; }

private:
    void onState(const std::shared_ptr<AuthorisationState> &state);
    void build(const std::shared_ptr<AuthorisationState> &state);
    void scrollToEnd();

    QPointer<AuthorisationBloc> _bloc;
    QPointer<AuthorisationScreenDecorationLayout> _decoration;
    QScrollArea *_scroll;
    EmailSetForm *_emailForm;
    CodeSendForm *_codeForm;
    QVariantAnimation *_scrollAnimation;
    AppFeatureBlocConsumer<AuthorisationBloc> *_consumer = nullptr;
};

// The e-mail sign-in screen ("/login/email"): the decorative frame with the back button, the sliding
// illustration behind, and the two forms. It owns its state container; a new screen, with a new
// container and countdown, is built for every visit.
class AuthorizationEmailScreen : public QWidget
{
    Q_OBJECT
public:
    // Takes its use cases from the application's registry.
    explicit AuthorizationEmailScreen(QWidget *parent = nullptr);
    // Runs `bloc` (adopted; made with AppFeatureBloc::create).
    explicit AuthorizationEmailScreen(std::unique_ptr<AuthorisationBloc> bloc, QWidget *parent = nullptr);
    ~AuthorizationEmailScreen() override;

    AuthorisationBloc *bloc() const { return _bloc; }
    EmailAuthScaffoldContent *content() const { return _content; }
    AuthorisationScreenDecorationLayout *decoration() const { return _decoration; }

private:
    AuthorisationBloc *_bloc;
    AuthorisationScreenDecorationLayout *_decoration;
    EmailAuthScaffoldContent *_content;
};

} // namespace vu
