/*
 * Builds the e-mail sign-in screen. The screen owns an AuthorisationBloc and wraps the content in
 * a DecorativeScaffold, with the sliding illustration behind it. The content holds the address
 * form and the code form in a scroll column anchored to the bottom, and shows one of them for each
 * state the bloc reports. build switches the forms, moves focus and toggles the illustration;
 * onState logs, shows errors in a floating dialog and navigates to the VPN route. The code form
 * owns a TimerButtonData countdown that its resend button redraws from on each changed signal. A
 * resend resets the countdown, and the next build of the code form starts it again.
 */
#include "features/authorisation/presentation/AuthorizationEmailScreen.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/async/Launch.h"
#include "core/l10n/AppLocalizations.h"
#include "core/locator/ServiceLocator.h"
#include "features/authorisation/presentation/AuthorisationScreenDecorationLayout.h"
#include "ui/AppFeatureBlocConsumer.h"
#include "ui/AppTextStyles.h"
#include "ui/AppTheme.h"
#include "ui/DecorativeScaffold.h"
#include "ui/FeatureActionButton.h"
#include "ui/FloatingErrorDialog.h"
#include "ui/SvgIcon.h"
#include "ui/UiKitInputField.h"
#include "ui/UiTimings.h"
#include "ui/router/Router.h"
#include "ui/router/Routes.h"

Q_LOGGING_CATEGORY(lcEmailScreen, "vovoruri.signin.email")

namespace vu {

namespace {

// Left, right and bottom padding of the form column, in pixels.
constexpr int kMargin = 30;
constexpr int kTitleGap = 20;
constexpr int kGap = 10;
// Space between the resend label and its clock icon.
constexpr int kCountdownGap = 8;
// What the address field shows until something is typed.
const QString kSampleAddress = QStringLiteral("name@example.com");

// The standard ease-in-out curve.
QEasingCurve easeInOut()
{
    // The segment starts at (0,0) implicitly. Control points (0.42,0) and (0.58,1) give a slow
    // start and a slow end, symmetric about the middle.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QLabel *formTitle(const QString &text, Qt::Alignment alignment, const char *name, QWidget *parent)
{
    auto *title = new QLabel(text, parent);
    title->setObjectName(QString::fromLatin1(name));
    AppTextStyles::inter(25, QFont::DemiBold, Qt::black).applyTo(title);
    title->setAlignment(alignment);
    // Word wrap lets a long title break onto several lines instead of widening the column.
    title->setWordWrap(true);
    return title;
}

QColor withAlpha(QColor color, int alpha)
{
    // The colour is taken by value, so the caller's colour is unchanged; 125 of 255 is about half
    // opacity.
    color.setAlpha(alpha);
    return color;
}

} // namespace

// --- countdown ---------------------------------------------------------------------------------------

TimerButtonData::TimerButtonData(std::chrono::milliseconds tick, std::function<bool()> stillShown, QObject *parent)
    : QObject(parent)
    , _timer(new QTimer(this))
    , _stillShown(std::move(stillShown))
{
    // The interval is the tick length from UiTimings, and each tick takes one from the seconds
    // left.
    _timer->setInterval(tick);
    connect(_timer, &QTimer::timeout, this, &TimerButtonData::tick);
}

bool TimerButtonData::isTicking() const
{
    return _timer->isActive();
}

QString TimerButtonData::countdownText(int secondsLeft)
{
    // 75 seconds give "1:15" and 5 give "0:05": seconds are padded to two digits, minutes are not.
    return QStringLiteral("%1:%2").arg(secondsLeft / 60).arg(secondsLeft % 60, 2, 10, QLatin1Char('0'));
}

void TimerButtonData::start()
{
    // Once the countdown is running or has reached resend, further calls do nothing, so repeated
    // builds of the code form never start it twice.
    if (_resendEnabled || _timerRunning)
        return;
    _timerRunning = true;
    _timer->start();
    Q_EMIT changed();
}

void TimerButtonData::tick()
{
    // While at least one second is left, each tick counts down and signals a redraw.
    if (_secondsLeft >= 1) {
        --_secondsLeft;
        Q_EMIT changed();
        return;
    }
    // At 0:00 the button waits for its form to be on screen.
    if (_stillShown && !_stillShown())
        return;
    // The only place the countdown ends: the timer stops and resend becomes available.
    _timer->stop();
    _resendEnabled = true;
    Q_EMIT changed();
}

void TimerButtonData::restart()
{
    // Resets the countdown to its full length with resend disabled; the timer stays stopped until
    // start is called again.
    _timer->stop();
    _resendEnabled = false;
    _timerRunning = false;
    _secondsLeft = int(kDuration.count());
    Q_EMIT changed();
}

// --- resend button -----------------------------------------------------------------------------------

ResendCodeButton::ResendCodeButton(TimerButtonData *data, QWidget *parent)
    : QAbstractButton(parent)
    , _data(data)
{
    setObjectName(QStringLiteral("ResendButton"));
    // Its texts are drawn in their own colours: a button's labels otherwise take the theme's white button text.
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    // 16 pixels of side padding; the stretches on both sides centre the label, clock and countdown
    // as one group.
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(0);
    row->addStretch();
    _label = new QLabel(vu::tr(L10nEKeys::requestAgain), this);
    _label->setObjectName(QStringLiteral("ResendLabel"));
    row->addWidget(_label, 0, Qt::AlignVCenter);
    row->addSpacing(kCountdownGap);
    _clock = new SvgIcon(QStringLiteral(":/assets/icons/clock.svg"), QSize(16, 16), QColor(Qt::black), this);
    _clock->setObjectName(QStringLiteral("ResendClock"));
    row->addWidget(_clock, 0, Qt::AlignVCenter);
    row->addSpacing(4);
    _countdown = new QLabel(this);
    _countdown->setObjectName(QStringLiteral("ResendCountdown"));
    row->addWidget(_countdown, 0, Qt::AlignVCenter);
    row->addStretch();
    // The children ignore the mouse so that every press inside lands on the button itself.
    for (QWidget *child : {static_cast<QWidget *>(_label), static_cast<QWidget *>(_clock), static_cast<QWidget *>(_countdown)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Each change in the countdown data redraws the button; the direct call sets the first texts
    // before any signal arrives.
    connect(_data, &TimerButtonData::changed, this, &ResendCodeButton::redraw);
    redraw();
}

QString ResendCodeButton::labelText() const
{
    return _label->text();
}

QString ResendCodeButton::countdownText() const
{
    return _countdown->text();
}

bool ResendCodeButton::isCountdownVisible() const
{
    return !_countdown->isHidden();
}

QSize ResendCodeButton::sizeHint() const
{
    return {QAbstractButton::sizeHint().width(), kHeight};
}

void ResendCodeButton::redraw()
{
    // While counting, the label is dimmed and the clock and countdown are shown. Once resend is
    // enabled they hide and the label takes full colour.
    const bool enabled = _data->resendEnabled();
    (enabled ? AppTextStyles::actionTextMediumNegative() : AppTextStyles::actionTextMediumNegativeOpacity()).applyTo(_label);
    AppTextStyles::actionTextMediumNegativeOpacity().applyTo(_countdown);
    _countdown->setText(_data->countdownText());
    _clock->setTint(withAlpha(Qt::black, 125));
    _clock->setVisible(!enabled);
    _countdown->setVisible(!enabled);
    update();
}

void ResendCodeButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor green = AppColors::color(AppColors::brandGreen);
    // The green border follows the same half-opacity rule as the label.
    painter.setPen(QPen(_data->resendEnabled() ? green : withAlpha(green, 125), 1));
    painter.setBrush(Qt::NoBrush);
    // Inset by half a pixel so the 1-pixel pen falls inside the widget instead of being cut at its
    // edges.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// --- forms -------------------------------------------------------------------------------------------

EmailSetForm::EmailSetForm(AuthorisationBloc *bloc, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("_EmailSetForm"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(formTitle(vu::tr(L10nEKeys::enterYourEmail), Qt::AlignLeft, "EmailTitle", this));
    column->addSpacing(kTitleGap);
    _field = new UiKitInputField(kSampleAddress, this);
    _field->setObjectName(QStringLiteral("EmailField"));
    column->addWidget(_field);
    column->addSpacing(kGap);
    UiKitInputField *field = _field;
    // The event is made when the button is pressed, from whatever the field holds at that moment.
    auto *button = FeatureActionButton<SendEmailCodeEvent>::text(
        bloc->sendEmailButtonBloc(), [field] { return std::make_shared<SendEmailCodeEvent>(field->text()); },
        vu::tr(L10nEKeys::getCode), this);
    button->setObjectName(QStringLiteral("GetCodeButton"));
    _button = button;
    column->addWidget(button);
    // Enter in the field is a press of the button.
    connect(_field, &QLineEdit::returnPressed, button, &QAbstractButton::click);
}

CodeSendForm::CodeSendForm(AuthorisationBloc *bloc, QWidget *parent)
    : QWidget(parent)
    , _bloc(bloc)
{
    setObjectName(QStringLiteral("_CodeSendForm"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(formTitle(vu::tr(L10nEKeys::confirmEntry), Qt::AlignCenter, "CodeTitle", this));
    column->addSpacing(kTitleGap);
    _field = new UiKitInputField(vu::tr(L10nEKeys::enterCode), this);
    _field->setObjectName(QStringLiteral("CodeField"));
    column->addWidget(_field);
    column->addSpacing(kGap);
    UiKitInputField *field = _field;
    auto *button = FeatureActionButton<SendAuthorisationCodeEvent>::text(
        bloc->sendCodeButtonBloc(), [field] { return std::make_shared<SendAuthorisationCodeEvent>(field->text()); },
        vu::tr(L10nEKeys::confirm), this);
    button->setObjectName(QStringLiteral("ConfirmButton"));
    _button = button;
    column->addWidget(button);
    // As in the address form, Enter in the field confirms the code.
    connect(_field, &QLineEdit::returnPressed, button, &QAbstractButton::click);
    column->addSpacing(kGap);
    // This visibility test is what holds the countdown at 0:00 while the form is hidden.
    _timer = new TimerButtonData(UiTimings::current().resendCountdownTick, [this] { return isVisible(); }, this);
    _timer->setObjectName(QStringLiteral("_TimerButtonData"));
    _resend = new ResendCodeButton(_timer, this);
    connect(_resend, &QAbstractButton::clicked, this, &CodeSendForm::resendTapped);
    column->addWidget(_resend);
}

void CodeSendForm::built()
{
    if (_timer->resendEnabled() || _timer->timerRunning())
        return;
    // The start is deferred to the next turn of the event loop; the check above and the one in
    // start keep it to once per countdown.
    QTimer::singleShot(0, _timer, [timer = _timer] { timer->start(); });
}

void CodeSendForm::resendTapped()
{
    // A press is ignored while the countdown runs, or when the bloc is missing or closed.
    if (!_timer->resendEnabled() || !_bloc || _bloc->isClosed())
        return;
    // Asks the bloc for a new code, then resets the countdown with resend turned off.
    _bloc->addNew<ResendEmailCodeEvent>();
    // The countdown starts again when the container answers with the code form.
    _timer->restart();
}

// --- content -----------------------------------------------------------------------------------------

EmailAuthScaffoldContent::EmailAuthScaffoldContent(AuthorisationBloc *bloc, AuthorisationScreenDecorationLayout *decoration,
                                                   QWidget *parent)
    : QWidget(parent)
    , _bloc(bloc)
    , _decoration(decoration)
    , _scroll(new QScrollArea(this))
    , _scrollAnimation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("_EmailAuthScaffoldContent"));
    // Created without a parent; setWidget below reparents it into the scroll area.
    auto *inner = new QWidget;
    inner->setObjectName(QStringLiteral("EmailAuthColumn"));
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(kMargin, 0, kMargin, kMargin);
    column->setSpacing(0);
    // The forms sit at the bottom, under the illustration.
    column->addStretch();
    // Both forms are built up front, and build decides which one is visible.
    _emailForm = new EmailSetForm(bloc, inner);
    _codeForm = new CodeSendForm(bloc, inner);
    column->addWidget(_emailForm);
    column->addWidget(_codeForm);

    _scroll->setObjectName(QStringLiteral("EmailAuthScroll"));
    // widgetResizable lets the column fill the viewport, so the stretch pushes the forms down when
    // there is room; when there is not, the column scrolls.
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    // Both scroll bars are hidden; the code below moves the view.
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidget(inner);
    // The illustration behind shows through (setWidget gives the column a background of its own).
    _scroll->viewport()->setAutoFillBackground(false);
    inner->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_scroll);

    // The view starts at its end, and typing keeps it there.
    _scrollAnimation->setDuration(int(UiTimings::current().signInFormScroll.count()));
    _scrollAnimation->setEasingCurve(easeInOut());
    connect(_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { _scroll->verticalScrollBar()->setValue(value.toInt()); });
    // When the content height changes, the view jumps to the new end, unless an animated scroll is
    // running, which the jump would cut off.
    connect(_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (_scrollAnimation->state() != QAbstractAnimation::Running)
            _scroll->verticalScrollBar()->setValue(maximum);
    });
    // Each keystroke in either field animates the view back to its end.
    connect(_emailForm->field(), &QLineEdit::textChanged, this, &EmailAuthScaffoldContent::scrollToEnd);
    connect(_codeForm->field(), &QLineEdit::textChanged, this, &EmailAuthScaffoldContent::scrollToEnd);

    _consumer = new AppFeatureBlocConsumer<AuthorisationBloc>(
        this, bloc, [this](const std::shared_ptr<AuthorisationState> &state) { build(state); },
        [this](const std::shared_ptr<AuthorisationState> &state) { onState(state); });
    // Focus starts in the address field.
    _emailForm->field()->setFocus();
}

EmailAuthScaffoldContent::~EmailAuthScaffoldContent() = default;

void EmailAuthScaffoldContent::scrollToEnd()
{
    QScrollBar *bar = _scroll->verticalScrollBar();
    // Stopping first lets a new keystroke restart the animation from the current position, for
    // example from 40 to a maximum of 120.
    _scrollAnimation->stop();
    _scrollAnimation->setStartValue(bar->value());
    _scrollAnimation->setEndValue(bar->maximum());
    _scrollAnimation->start();
}

void EmailAuthScaffoldContent::onState(const std::shared_ptr<AuthorisationState> &state)
{
    // Every state is logged by its name before it is handled.
    qCInfo(lcEmailScreen).noquote() << "E-mail sign-in:" << authorisationStateName(state);
    if (auto error = std::dynamic_pointer_cast<AuthorisationError>(state)) {
        // Once the form under it is drawn.
        const QString message = error->message;
        // The message is copied into the lambda, so the dialog does not depend on the state
        // object; it is also passed through vu::tr.
        QTimer::singleShot(0, this, [this, message] {
            launch(showFloatingErrorDialog(this, vu::tr(L10nEKeys::authorizationError), vu::tr(message)));
        });
        return;
    }
    if (std::dynamic_pointer_cast<NavigateToVpn>(state)) {
        // Without a router above this widget, the navigation state is ignored.
        if (Router *router = Router::of(this))
            router->go(Routes::vpn);
    }
}

void EmailAuthScaffoldContent::build(const std::shared_ptr<AuthorisationState> &state)
{
    // The forms follow the state returned by shownAuthorisationState, not necessarily the state
    // received.
    const std::shared_ptr<AuthorisationState> shown = shownAuthorisationState(state);
    // Only EmailCodeSent shows the code form; every other state shows the address form.
    const bool codeStep = std::dynamic_pointer_cast<EmailCodeSent>(shown) != nullptr;
    // Read before the visibility changes below, so it records which step was on screen before this
    // build.
    const bool wasCodeStep = _codeForm->isVisibleTo(this);
    _emailForm->setVisible(!codeStep);
    _codeForm->setVisible(codeStep);
    if (codeStep) {
        // Called on every code-step build; its own checks keep the countdown from restarting.
        _codeForm->built();
        // Focus moves only when the step changes, so a rebuild within the same step leaves the
        // cursor where it is.
        if (!wasCodeStep)
            _codeForm->field()->setFocus();
    } else if (wasCodeStep) {
        _emailForm->field()->setFocus();
    }
    // The illustration shows only for AuthorisationInitial, and only when a decoration was given.
    if (_decoration)
        _decoration->setIllustrationShown(std::dynamic_pointer_cast<AuthorisationInitial>(shown) != nullptr);
}

// --- screen ------------------------------------------------------------------------------------------

AuthorizationEmailScreen::AuthorizationEmailScreen(QWidget *parent)
    : AuthorizationEmailScreen(AuthorisationBloc::create<AuthorisationBloc>(
                                   AuthorisationBloc::Dependencies::fromRegistry(locator())),
                               parent)
{
}

// The bloc leaves the unique_ptr and is parented to the screen below, so Qt deletes it together
// with the screen.
AuthorizationEmailScreen::AuthorizationEmailScreen(std::unique_ptr<AuthorisationBloc> bloc, QWidget *parent)
    : QWidget(parent)
    , _bloc(bloc.release())
    , _decoration(new AuthorisationScreenDecorationLayout)
{
    setObjectName(QStringLiteral("AuthorizationEmailScreen"));
    _bloc->setParent(this);
    _content = new EmailAuthScaffoldContent(_bloc, _decoration);
    auto *scaffold = new DecorativeScaffold(_decoration, _content, true, -1, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold);
}

// Runs before QWidget's destructor deletes the children, so the bloc is still alive when it is
// closed here.
AuthorizationEmailScreen::~AuthorizationEmailScreen()
{
    // The flow ends with the screen: a step still running emits nothing and resets nothing.
    _bloc->close();
}

} // namespace vu
