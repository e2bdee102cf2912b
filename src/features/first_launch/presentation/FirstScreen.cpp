/*
 * Builds the start screen: a decoration layer (logo fading in, illustration rising, a gradient
 * over the bottom) under a stacked content host that holds one layer at a time for loading, no
 * network, the "Get Started" action, or an error with retry. FirstScreen adopts a FirstScreenBloc,
 * maps each state class it receives onto a Content value, and swaps the layer only when that value
 * changes, or on every error. restartFlow adds ForceAuthorizedEvent on the forced variant and
 * CheckAuthStatusEvent otherwise. Every redirect goes through goIfStillShown, so a screen the
 * router has already left never redirects.
 */
#include "features/first_launch/presentation/FirstScreen.h"

#include <QEasingCurve>
#include <QLoggingCategory>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

#include "core/l10n/AppLocalizations.h"
#include "core/locator/ServiceLocator.h"
#include "ui/router/Router.h"
#include "ui/router/Routes.h"
#include "ui/ActionButton.h"
#include "ui/AppTextStyles.h"
#include "ui/AppTheme.h"
#include "ui/DecorativeScaffold.h"
#include "ui/LoadingIndicators.h"
#include "ui/RoundedCard.h"
#include "ui/SvgIcon.h"
#include "ui/UiTimings.h"
#include "features/first_launch/presentation/bloc/FirstScreenBloc.h"

Q_LOGGING_CATEGORY(lcStartScreen, "vovoruri.firstscreen.ui")

namespace vu {

namespace {

constexpr int kMargin = 30;
// Factor from a font's pixel size to its line box height: 230 × 0.8375 = 192.625 for the first
// word, 160 × 0.8375 = 134 for the second.
constexpr double kLineHeight = 0.8375;
constexpr int kFirstWordSize = 230;
constexpr int kSecondWordSize = 160;
constexpr int kWordGap = 8;

int msec(std::chrono::milliseconds duration)
{
    // Qt's animation and timer setters take plain int milliseconds, so the chrono durations from
    // UiTimings are converted here.
    return int(duration.count());
}

// Flutter's standard ease-out curve.
QEasingCurve easeOut()
{
    // A single spline segment; Qt's BezierSpline curve starts at (0, 0), so only the two control
    // points and the end point (1, 1) are given.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QFont logoFont(int pixelSize)
{
    // Pixel size rather than point size, so 230 and 160 are in the same units as logoRect and the
    // painter's scale.
    QFont font(QString::fromLatin1(AppFonts::unbounded));
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Black);
    return font;
}

// A layer whose content sits at the bottom, 30 from the edges.
QVBoxLayout *bottomLayout(QWidget *layer)
{
    auto *layout = new QVBoxLayout(layer);
    layout->setContentsMargins(kMargin, 0, kMargin, kMargin);
    layout->setSpacing(0);
    // Added before the caller's widgets, so this stretch ends up above them and pushes them down;
    // the top margin stays 0.
    layout->addStretch();
    return layout;
}

QLabel *centredLabel(const QString &text, const TextStyle &style, const char *name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    style.applyTo(label);
    // Centred and wrapped, so a long translated text breaks into centred lines within the card's
    // width.
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

// --- decoration --------------------------------------------------------------------------------------

FirstScreenDecorationLayer::FirstScreenDecorationLayer(QWidget *parent)
    : QWidget(parent)
    , _logoFade(new QVariantAnimation(this))
    , _illustrationRise(new QVariantAnimation(this))
    , _illustration(QStringLiteral(":/assets/images/1.png"))
{
    setObjectName(QStringLiteral("FirstScreenDecorationLayer"));
    // The layer only paints and never takes mouse events.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const UiTimings &timings = UiTimings::current();
    _logoFade->setStartValue(0.0);
    _logoFade->setEndValue(1.0);
    // Both animations run 0 → 1. The fade keeps Qt's default linear curve; only the rise gets the
    // ease-out curve.
    _logoFade->setDuration(msec(timings.firstScreenLogoFadeIn));
    _illustrationRise->setStartValue(0.0);
    _illustrationRise->setEndValue(1.0);
    _illustrationRise->setDuration(msec(timings.firstScreenIllustrationRise));
    _illustrationRise->setEasingCurve(easeOut());
    // Each animation step repaints. paintEvent reads the current values back through logoOpacity
    // and illustrationTop.
    connect(_logoFade, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(_illustrationRise, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

qreal FirstScreenDecorationLayer::logoOpacity() const
{
    if (!_shown)
        return 0.0;
    // Before setShown this is 0. While the fade runs it is the animation's value, and once the
    // fade has stopped it is 1.
    return _logoFade->state() == QAbstractAnimation::Running ? _logoFade->currentValue().toReal() : 1.0;
}

qreal FirstScreenDecorationLayer::illustrationTop() const
{
    const qreal hidden = height();
    if (!_shown)
        return hidden;
    const qreal progress
        = _illustrationRise->state() == QAbstractAnimation::Running ? _illustrationRise->currentValue().toReal() : 1.0;
    // Interpolates from height(), just below the bottom edge, to 322. Example: height 800 at
    // progress 0.5 gives 800 + (322 − 800) × 0.5 = 561.
    return hidden + (kIllustrationTop - hidden) * progress;
}

QRectF FirstScreenDecorationLayer::logoRect() const
{
    const QFontMetricsF first(logoFont(kFirstWordSize));
    const QFontMetricsF second(logoFont(kSecondWordSize));
    const qreal naturalWidth = std::max(first.horizontalAdvance(QStringLiteral("VovorUri")),
                                        second.horizontalAdvance(QStringLiteral("VPN")));
    // (230 + 160) × 0.8375 + 8 = 334.625 units tall before scaling.
    const qreal naturalHeight = (kFirstWordSize + kSecondWordSize) * kLineHeight + kWordGap;
    // The wider word is scaled to 370. Example: a natural width of 1000 gives scale 0.37 and a
    // rect about 123.8 high. A zero width keeps scale 1.
    const qreal scale = naturalWidth > 0 ? kLogoWidth / naturalWidth : 1.0;
    return {(width() - kLogoWidth) / 2.0, qreal(kLogoTop), qreal(kLogoWidth), naturalHeight * scale};
}

void FirstScreenDecorationLayer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The zero-delay timer starts the animations on the next event-loop turn, after this show
    // completes. Later shows start nothing, because setShown's guard also covers a timer queued
    // twice.
    if (!_shown)
        QTimer::singleShot(0, this, &FirstScreenDecorationLayer::setShown);
}

void FirstScreenDecorationLayer::setShown()
{
    if (_shown)
        return;
    _shown = true;
    _logoFade->start();
    _illustrationRise->start();
    update();
}

// Paint order is illustration, then logo over it, then the gradient over both.
void FirstScreenDecorationLayer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // The illustration, turned about its centre.
    if (!_illustration.isNull()) {
        // Keeps the image's aspect ratio at 430 wide. A null image is skipped before this division
        // by its width.
        const qreal imageHeight = kIllustrationWidth * qreal(_illustration.height()) / _illustration.width();
        const qreal top = illustrationTop();
        // At top ≥ height the image lies wholly below the widget, for example before setShown, so
        // nothing is drawn.
        if (top < height()) {
            painter.save();
            // The origin is moved to the image's centre before rotating, so the turn happens about
            // that centre. The rect is then drawn around the origin.
            painter.translate(width() / 2.0, top + imageHeight / 2.0);
            painter.rotate(qRadiansToDegrees(kIllustrationTurn));
            painter.drawImage(QRectF(-kIllustrationWidth / 2.0, -imageHeight / 2.0, kIllustrationWidth, imageHeight),
                              _illustration);
            painter.restore();
        }
    }

    // The logo: both words in one column, scaled together to the logo's width.
    const qreal opacity = logoOpacity();
    // Zero before the layer is first shown, which skips all the text work.
    if (opacity > 0.0) {
        const QFont firstFont = logoFont(kFirstWordSize);
        const QFont secondFont = logoFont(kSecondWordSize);
        const QFontMetricsF first(firstFont);
        const QFontMetricsF second(secondFont);
        const QString firstWord = QStringLiteral("VovorUri");
        const QString secondWord = QStringLiteral("VPN");
        // The same natural width as logoRect, so the scale below maps the wider word exactly onto
        // the target width.
        const qreal naturalWidth = std::max(first.horizontalAdvance(firstWord), second.horizontalAdvance(secondWord));
        const QRectF target = logoRect();
        painter.save();
        painter.setOpacity(opacity);
        painter.translate(target.topLeft());
        // Uniform scale: both words keep their proportions and their gap.
        painter.scale(target.width() / naturalWidth, target.width() / naturalWidth);
        painter.setPen(AppColors::color(AppColors::brandGreen));
        // A line box of size × line height, the glyphs placed in it in proportion to ascent and descent.
        const auto drawLine = [&](const QString &word, const QFont &font, const QFontMetricsF &metrics, qreal top, int size) {
            const qreal box = size * kLineHeight;
            // Places the baseline at the ascent's share of the box. Example: a 192.625 box with
            // ascent:descent 3:1 gives a baseline at about 144.5.
            const qreal baseline = top + box * metrics.ascent() / (metrics.ascent() + metrics.descent());
            painter.setFont(font);
            // Each word is centred within the natural width, in unscaled units.
            painter.drawText(QPointF((naturalWidth - metrics.horizontalAdvance(word)) / 2.0, baseline), word);
        };
        drawLine(firstWord, firstFont, first, 0.0, kFirstWordSize);
        // The second box starts below the first box plus the gap: 192.625 + 8 = 200.625.
        drawLine(secondWord, secondFont, second, kFirstWordSize * kLineHeight + kWordGap, kSecondWordSize);
        painter.restore();
    }

    // The background colour over the lower part: opaque at the bottom edge, 85 % at a fifth of the height,
    // gone from 40 % up.
    QLinearGradient fade(QPointF(0, height()), QPointF(0, 0));
    QColor background = AppColors::color(AppColors::lightBackground);
    fade.setColorAt(0.0, background);
    // One QColor is reused; only its alpha changes between stops.
    background.setAlphaF(0.85);
    fade.setColorAt(0.2, background);
    background.setAlphaF(0.0);
    fade.setColorAt(0.4, background);
    fade.setColorAt(1.0, background);
    painter.fillRect(rect(), fade);
}

// --- loading -----------------------------------------------------------------------------------------

FirstScreenLoadingLayer::FirstScreenLoadingLayer(QWidget *parent)
    : QWidget(parent)
    , _card(new RoundedCard(this))
    , _opacity(new QGraphicsOpacityEffect(_card))
    , _fadeIn(new QPropertyAnimation(_opacity, "opacity", this))
    , _delay(new QTimer(this))
{
    setObjectName(QStringLiteral("FirstScreenLoadingLayer"));
    _card->setFixedHeight(kCardHeight);
    auto *column = new QVBoxLayout(_card);
    column->setContentsMargins(kMargin, 0, kMargin, 0);
    column->setSpacing(0);
    column->addStretch();
    auto *indicator = new BallSpinFadeIndicator(AppColors::color(AppColors::brandGreen), QSize(100, 100), _card);
    indicator->setObjectName(QStringLiteral("loadingIndicator"));
    column->addWidget(indicator, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(centredLabel(vu::tr(L10nEKeys::loadingTitleFirstScreen),
                                   AppTextStyles::inter(25, QFont::DemiBold, Qt::black), "loadingTitle", _card));
    column->addStretch();
    bottomLayout(this)->addWidget(_card);

    // The card starts fully transparent and stays so until the delay fires and the fade-in runs.
    _opacity->setOpacity(0.0);
    _card->setGraphicsEffect(_opacity);
    _fadeIn->setStartValue(0.0);
    _fadeIn->setEndValue(1.0);
    _fadeIn->setDuration(msec(UiTimings::current().firstScreenLoadingFadeIn));
    _delay->setSingleShot(true);
    _delay->setInterval(UiTimings::current().firstScreenLoadingDelay);
    // _fadeIn is the connection's context, so the connection goes away with the animation.
    connect(_delay, &QTimer::timeout, _fadeIn, [this] { _fadeIn->start(); });
}

qreal FirstScreenLoadingLayer::cardOpacity() const
{
    return _opacity->opacity();
}

void FirstScreenLoadingLayer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show starts the delay; a later show neither restarts nor repeats the fade.
    if (!_started) {
        _started = true;
        _delay->start();
    }
}

// --- no internet -------------------------------------------------------------------------------------

FirstScreenNoInternetLayer::FirstScreenNoInternetLayer(QWidget *parent)
    : QWidget(parent)
    , _card(new RoundedCard(this))
{
    setObjectName(QStringLiteral("FirstScreenNoInternetLayer"));
    auto *column = new QVBoxLayout(_card);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(0);
    auto *icon = new SvgIcon(QStringLiteral(":/assets/icons/info.svg"), QSize(50, 50),
                             AppColors::color(AppColors::errorRed), _card);
    icon->setObjectName(QStringLiteral("infoIcon"));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(centredLabel(vu::tr(L10nEKeys::noInternetConnectionTitleFirstScreen),
                                   AppTextStyles::inter(25, QFont::DemiBold, Qt::black), "noInternetTitle", _card));
    column->addSpacing(10);
    column->addWidget(centredLabel(vu::tr(L10nEKeys::noInternetConnectionMessageFirstScreen),
                                   AppTextStyles::inter(16, QFont::Normal, AppColors::color(AppColors::messageGrey)),
                                   "noInternetMessage", _card));
    // The card sits at the bottom, 30 from the sides and the bottom edge.
    bottomLayout(this)->addWidget(_card);
}

// --- action ------------------------------------------------------------------------------------------

FirstScreenActionLayer::FirstScreenActionLayer(std::function<void()> action, QWidget *parent)
    : QWidget(parent)
    , _action(std::move(action))
    , _fade(nullptr)
    , _delay(new QTimer(this))
{
    setObjectName(QStringLiteral("FirstScreenActionLayer"));
    TextButtonOptions options;
    options.showArrow = true;
    options.arrowSize = 16;
    options.textStyle = AppTextStyles::actionTextBig();
    _button = ActionButton::text([this] { press(); }, vu::tr(L10nEKeys::getStarted), options, this);
    _button->setObjectName(QStringLiteral("getStartedButton"));
    bottomLayout(this)->addWidget(_button);

    // _visible starts true, meaning the button is meant to be shown, while its actual opacity
    // stays 0 until the delay's fade-in.
    _opacity = new QGraphicsOpacityEffect(_button);
    _opacity->setOpacity(0.0);
    _button->setGraphicsEffect(_opacity);
    _fade = new QPropertyAnimation(_opacity, "opacity", this);
    _fade->setDuration(msec(UiTimings::current().firstScreenActionFade));
    connect(_fade, &QPropertyAnimation::finished, this, [this] {
        // Any fade's end lands here. Only a fade-out after press runs the action.
        if (!_visible && _action) {
            // Runs once: later fades have nothing left to do.
            const std::function<void()> action = std::exchange(_action, nullptr);
            action();
        }
    });
    _delay->setSingleShot(true);
    _delay->setInterval(UiTimings::current().firstScreenActionDelay);
    connect(_delay, &QTimer::timeout, this, [this] {
        // A press before the delay stops the timer. This check also keeps a fade-in from following
        // a fade-out.
        if (_visible)
            fadeTo(1.0);
    });
}

qreal FirstScreenActionLayer::contentOpacity() const
{
    return _opacity->opacity();
}

void FirstScreenActionLayer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_started) {
        _started = true;
        _delay->start();
    }
}

void FirstScreenActionLayer::press()
{
    // Repeated presses are ignored once the fade-out has begun.
    if (!_visible)
        return;
    _visible = false;
    _delay->stop();
    fadeTo(0.0);
}

void FirstScreenActionLayer::fadeTo(qreal opacity)
{
    _fade->stop();
    // Starts from the current opacity, so a reversal continues smoothly. Example: a press at 0.4
    // during the fade-in fades 0.4 → 0 over the full duration.
    _fade->setStartValue(_opacity->opacity());
    _fade->setEndValue(opacity);
    _fade->start();
}

// --- error -------------------------------------------------------------------------------------------

FirstScreenErrorLayer::FirstScreenErrorLayer(const QString &error, std::function<void()> retry, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("FirstScreenErrorLayer"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, 0, kMargin, 0);
    column->setSpacing(0);
    // The stretches above and below centre the message and the button vertically.
    column->addStretch();
    _message = centredLabel(error, AppTextStyles::body(), "errorMessage", this);
    // The error text can be selected with the mouse.
    _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_message);
    column->addSpacing(16);
    _retry = new QPushButton(QStringLiteral("Retry"), this);
    _retry->setObjectName(QStringLiteral("retryButton"));
    _retry->setCursor(Qt::PointingHandCursor);
    _retry->setFont(AppTextStyles::inter(14, QFont::DemiBold, Qt::black).font);
    _retry->setFixedHeight(40);
    _retry->setStyleSheet(QStringLiteral("QPushButton { background: white; color: #47A98E; border: none;"
                                         " border-radius: 20px; padding: 0px 24px; }"
                                         "QPushButton:pressed { background: #E8F3EF; }"));
    auto *shadow = new QGraphicsDropShadowEffect(_retry);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 60));
    _retry->setGraphicsEffect(shadow);
    connect(_retry, &QPushButton::clicked, this, [retry = std::move(retry)] {
        // A null retry makes the click do nothing.
        if (retry)
            retry();
    });
    column->addWidget(_retry, 0, Qt::AlignHCenter);
    column->addStretch();
}

// --- screen ------------------------------------------------------------------------------------------

FirstScreen::FirstScreen(bool forced, QWidget *parent)
    : FirstScreen(forced,
                  new FirstScreenBloc(FirstScreenBloc::Dependencies::fromRegistry(locator()),
                                      UiTimings::current().firstScreenNetworkRetry),
                  true, parent)
{
}

FirstScreen::FirstScreen(bool forced, FirstScreenBloc *bloc, bool startFlow, QWidget *parent)
    : QWidget(parent)
    , _forced(forced)
    , _bloc(bloc)
    , _decoration(new FirstScreenDecorationLayer)
    , _contentHost(new QWidget)
    , _contentStack(new QStackedLayout(_contentHost))
{
    setObjectName(QStringLiteral("FirstScreen"));
    // The screen becomes the bloc's QObject parent, so the bloc is deleted with the screen.
    _bloc->setParent(this);
    _contentStack->setContentsMargins(0, 0, 0, 0);
    auto *scaffold = new DecorativeScaffold(_decoration, _contentHost, false, -1, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold);

    // A loading layer, built from the bloc's current state, is in place before any state arrives.
    showContent(Content::Loading, _bloc->state());
    // The listener is attached before restartFlow, so states the flow emits go through onState.
    _bloc->listen(this, [this](const std::shared_ptr<FirstScreenState> &state) { onState(state); });
    if (startFlow)
        restartFlow();
}

FirstScreen::~FirstScreen()
{
    // The flow ends with the screen: no retry ticks, no more states.
    _bloc->close();
}

void FirstScreen::restartFlow()
{
    // Also reached from the error layer's Retry, which does nothing once the bloc is closed.
    if (_bloc->isClosed())
        return;
    if (_forced)
        _bloc->addNew<ForceAuthorizedEvent>();
    else
        _bloc->addNew<CheckAuthStatusEvent>();
}

QString firstScreenStateName(const std::shared_ptr<FirstScreenState> &state)
{
    if (std::dynamic_pointer_cast<FirstScreenAuthorizedState>(state))
        return QStringLiteral("Authorized");
    if (std::dynamic_pointer_cast<FirstScreenUnauthorizedState>(state))
        return QStringLiteral("Unauthorized");
    if (std::dynamic_pointer_cast<NoInternetConnectionState>(state))
        return QStringLiteral("NoInternetConnection");
    if (std::dynamic_pointer_cast<FirstScreenErrorState>(state))
        return QStringLiteral("Error");
    // Any state none of the casts above match, a null pointer included, is logged as Loading.
    return QStringLiteral("Loading");
}

void FirstScreen::onState(const std::shared_ptr<FirstScreenState> &state)
{
    qCInfo(lcStartScreen).noquote() << (_forced ? "Start screen (forced):" : "Start screen:") << firstScreenStateName(state);
    if (std::dynamic_pointer_cast<FirstScreenAuthorizedState>(state)) {
        showContent(Content::Loading, state);
        // The loading card stays during the hold. The timer's context is the screen, so a
        // destroyed screen never fires it, and goIfStillShown skips it if the router has moved on.
        QTimer::singleShot(UiTimings::current().firstScreenAuthorisedHold, this, [this] { goIfStillShown(Routes::vpn); });
    } else if (std::dynamic_pointer_cast<FirstScreenUnauthorizedState>(state)) {
        // Both variants show the choice; the forced one also goes to "/", which may take a moment (its
        // guard asks for the stored session first) or not happen at all (the screen is no longer shown).
        showContent(Content::Action, state);
        // Only the forced variant redirects to "/".
        if (_forced)
            goIfStillShown(Routes::root);
    } else if (std::dynamic_pointer_cast<NoInternetConnectionState>(state)) {
        showContent(Content::NoInternet, state);
    } else if (std::dynamic_pointer_cast<FirstScreenErrorState>(state)) {
        showContent(Content::Error, state);
    } else {
        showContent(Content::Loading, state);
    }
}

void FirstScreen::showContent(Content content, const std::shared_ptr<FirstScreenState> &state)
{
    // The same layer stays, with its animations; only an error shows its new text.
    if (_layer && content == _content && content != Content::Error)
        return;
    QWidget *layer = nullptr;
    switch (content) {
    case Content::Loading:
        layer = new FirstScreenLoadingLayer;
        break;
    case Content::NoInternet:
        layer = new FirstScreenNoInternetLayer;
        break;
    case Content::Action:
        layer = new FirstScreenActionLayer([this] {
            // Without a router above the screen, the press fades the button out and goes nowhere.
            if (Router *router = Router::of(this))
                router->go(Routes::login);
        });
        break;
    case Content::Error: {
        const auto error = std::dynamic_pointer_cast<FirstScreenErrorState>(state);
        // An error content without an FirstScreenErrorState shows an empty message.
        layer = new FirstScreenErrorLayer(error ? error->error : QString(), [this] { restartFlow(); });
        break;
    }
    }
    if (QWidget *previous = _layer.data()) {
        _contentStack->removeWidget(previous);
        previous->hide();
        // Deleted later rather than at once, since this call may come from inside a handler of the
        // old layer, such as its Retry click.
        previous->deleteLater();
    }
    _content = content;
    _layer = layer;
    _contentStack->addWidget(layer);
    _contentStack->setCurrentWidget(layer);
}

void FirstScreen::goIfStillShown(const QString &location)
{
    Router *router = Router::of(this);
    // Only navigates while this screen is the router's current page, so a late timer or state on a
    // screen already left does not redirect.
    if (router && router->currentPage() == this)
        router->go(location);
}

} // namespace vu
