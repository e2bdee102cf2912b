/*
 * Builds the VPN screen from two stacked layers fed by one VpnScreenBloc: a decoration layer that
 * paints the illustrations and the logo, and an action layer that shows the controls for the
 * current state. Each state reaches the decoration through a bloc listener and the action layer
 * through an AppFeatureBlocConsumer. The decoration maps the state onto three SlideControllers and
 * a looping float animation; the action layer rebuilds its column of buttons only when the kind of
 * content changes. The action layer masks itself to its controls, so clicks elsewhere reach the
 * logo behind it, and it polls for status while shown and not connecting or connected.
 */
#include "features/vpn/presentation/VpnScreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "core/l10n/AppLocalizations.h"
#include "core/locator/ServiceLocator.h"
#include "features/vpn/presentation/ElapsedTime.h"
#include "features/vpn/presentation/RegionEmoji.h"
#include "features/vpn/presentation/bloc/VpnScreenBloc.h"
#include "ui/ActionButton.h"
#include "ui/AppFeatureBlocConsumer.h"
#include "ui/AppTextStyles.h"
#include "ui/AppTheme.h"
#include "ui/DecorativeScaffold.h"
#include "ui/LoadingIndicators.h"
#include "ui/SvgIcon.h"
#include "ui/UiTimings.h"

Q_LOGGING_CATEGORY(lcVpnScreen, "vovoruri.vpn.screen")

namespace vu {

namespace {

constexpr int kMargin = 30;
constexpr int kGap = 10;
// Where the illustrations rest, as the distance of their centres from the bottom edge of the window: in
// the free band between the logo and the controls of the state that shows them, clear of both, and low
// enough that the idle picture, slid down by twice its height, is hidden behind the controls and the tabs.
constexpr qreal kIdleCentreFromBottom = 330;
// The same measure for the connected picture, which rests higher than the idle one.
constexpr qreal kConnectedCentreFromBottom = 410;
// The connected picture's resting tilt in radians, a fifth of a half turn, which is -36 degrees;
// with Qt's y axis pointing down, a negative turn is anticlockwise on screen.
constexpr qreal kConnectedBaseTurn = -M_PI / 5;
// The tilt swings by this times the sine of the float angle, so it peaks at plus or minus 0.1 rad,
// about 5.7 degrees, around the resting tilt.
constexpr qreal kConnectedTurnSwing = 0.1;
constexpr int kLogoPixelSize = 90;

// Control points (0, 0) and (0.58, 1): quick at first and gentle at the end, the common ease-out
// curve.
QEasingCurve easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// Control points (0.42, 0) and (1, 1): slow at first and speeding up, the common ease-in curve.
QEasingCurve easeIn()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(1.0, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// The logo's font at its natural size; paintEvent scales it down when the box is too small.
QFont logoFont()
{
    return AppFonts::font(AppFonts::unbounded, kLogoPixelSize, QFont::Black);
}

QString logoText()
{
    return QStringLiteral("VovorUri");
}

// One line that ends in an ellipsis when it does not fit; text() keeps the whole text.
class ElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;
    // A minimum width of zero lets the layout shrink the label below its text, which paintEvent
    // then cuts with an ellipsis.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        // Elided to the content width at every paint, so a resize needs no extra handling.
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
        // TextSingleLine keeps any line breaks in the text from wrapping it onto more lines.
        painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shown);
    }
};

} // namespace

// --- slide controller --------------------------------------------------------------------------------

SlideController::SlideController(std::chrono::milliseconds duration, QEasingCurve curve, QObject *parent)
    : QObject(parent)
    , _duration(duration)
    , _curve(std::move(curve))
    , _animation(new QVariantAnimation(this))
{
    // The animation carries only the linear progress; value() applies the curve when read, so a
    // slide restarted mid-way from _progress continues without a jump.
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _progress = value.toReal();
        Q_EMIT changed();
    });
}

void SlideController::forward()
{
    runTo(1.0);
}

void SlideController::reverse()
{
    runTo(0.0);
}

void SlideController::reset()
{
    _animation->stop();
    _target = 0.0;
    // changed is emitted only if the progress really moved, so resetting an idle slide causes no
    // repaint.
    if (_progress != 0.0) {
        _progress = 0.0;
        Q_EMIT changed();
    }
}

qreal SlideController::value() const
{
    // The stored progress is linear in time; the easing curve is applied here at each read.
    return _curve.valueForProgress(_progress);
}

bool SlideController::isRunning() const
{
    return _animation->state() == QAbstractAnimation::Running;
}

void SlideController::runTo(qreal target)
{
    // Already there, or on its way: a state of the same kind arriving again changes nothing.
    if (_target == target && (isRunning() || _progress == target))
        return;
    _animation->stop();
    _target = target;
    // The duration scales with the distance left: a 600 ms slide at progress 0.25 takes lround(600
    // × 0.75) = 450 ms to go forward.
    const int duration = int(std::lround(double(_duration.count()) * std::abs(target - _progress)));
    // With no distance left, or a configured length of zero, the slide jumps to the target and
    // emits changed without starting the animation.
    if (duration <= 0) {
        _progress = target;
        Q_EMIT changed();
        return;
    }
    // Starts from the current progress, so a reversal in mid-slide goes back from wherever the
    // picture is.
    _animation->setStartValue(_progress);
    _animation->setEndValue(target);
    _animation->setDuration(duration);
    _animation->start();
}

// --- decoration --------------------------------------------------------------------------------------

VpnScreenDecorationLayer::VpnScreenDecorationLayer(std::function<void()> onLogoTap, QWidget *parent)
    : QWidget(parent)
    , _onLogoTap(std::move(onLogoTap))
    , _idleImage(QStringLiteral(":/assets/images/1.png"))
    , _connectedImage(QStringLiteral(":/assets/images/3.png"))
    , _logoFade(new QVariantAnimation(this))
    , _float(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("VpnScreenDecorationLayer"));
    const UiTimings &timings = UiTimings::current();
    // The idle and connected pictures slide in with ease-out; the fly-out that takes the connected
    // picture away uses ease-in.
    _idleSlide = new SlideController(timings.vpnIdleSlide, easeOut(), this);
    _connectedSlide = new SlideController(timings.vpnConnectedSlide, easeOut(), this);
    _flyOut = new SlideController(timings.vpnFlyOut, easeIn(), this);
    // Every step of any slide schedules a repaint, since the painted positions are read from the
    // slides.
    for (SlideController *slide : {_idleSlide, _connectedSlide, _flyOut})
        connect(slide, &SlideController::changed, this, qOverload<>(&QWidget::update));

    _logoFade->setStartValue(0.0);
    _logoFade->setEndValue(1.0);
    // A zero fade length is never started (see setShown), and the logo then shows at full opacity
    // at once.
    _logoFade->setDuration(int(timings.vpnLogoFadeIn.count()));
    _logoFade->setEasingCurve(easeOut());
    connect(_logoFade, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));

    // One turn of the float at constant speed, again and again.
    _float->setStartValue(0.0);
    _float->setEndValue(2 * M_PI);
    // Clamped to at least 1 ms, so the looping turn always has a positive length.
    _float->setDuration(std::max(1, int(timings.vpnFloatTurn.count())));
    // A loop count of -1 repeats until syncFloat stops it.
    _float->setLoopCount(-1);
    connect(_float, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

QRectF VpnScreenDecorationLayer::logoRect() const
{
    // A box centred across the layer at a fixed top; it is both where the logo is drawn and where
    // a tap on it counts.
    return {(width() - kLogoBoxWidth) / 2.0, qreal(kLogoTop), qreal(kLogoBoxWidth), qreal(kLogoBoxHeight)};
}

qreal VpnScreenDecorationLayer::logoOpacity() const
{
    // Nothing until setShown has run; during the fade the animated value; full opacity once the
    // fade has stopped.
    if (!_shown)
        return 0.0;
    return _logoFade->state() == QAbstractAnimation::Running ? _logoFade->currentValue().toReal() : 1.0;
}

bool VpnScreenDecorationLayer::isFloating() const
{
    return _float->state() == QAbstractAnimation::Running;
}

qreal VpnScreenDecorationLayer::floatAngle() const
{
    return isFloating() ? _float->currentValue().toReal() : 0.0;
}

QPointF VpnScreenDecorationLayer::idleCentre() const
{
    // At slide value 1 the picture rests in place; at 0 it sits two picture heights lower, so a
    // picture h tall starts 2h below its resting centre.
    const qreal below = (1.0 - _idleSlide->value()) * 2 * kIdleSize.height();
    return {width() / 2.0, height() - kIdleCentreFromBottom + below};
}

QPointF VpnScreenDecorationLayer::connectedCentre() const
{
    // The picture is centred in a box as wide as the layer; its slides move that box by its width, so
    // the picture starts and ends outside the window.
    const qreal theta = floatAngle();
    // Example with a width of 400: before its slide-in the picture sits 400 px to the right; at
    // rest it is centred; a full fly-out with the slide reversed ends at 400 − 800 = −400, off the
    // left edge. The float adds a circle of radius kFloatRadius.
    const qreal across = (1.0 - _connectedSlide->value()) * width() - _flyOut->value() * 2 * width()
        + kFloatRadius * std::sin(theta);
    const qreal down = kFloatRadius * std::cos(theta);
    return {width() / 2.0 + across, height() - kConnectedCentreFromBottom + down};
}

void VpnScreenDecorationLayer::showState(const std::shared_ptr<VpnScreenState> &state)
{
    const bool connecting = std::dynamic_pointer_cast<VpnConnecting>(state) != nullptr;
    const bool connected = std::dynamic_pointer_cast<VpnConnected>(state) != nullptr;
    const bool disconnecting = std::dynamic_pointer_cast<VpnDisconnecting>(state) != nullptr;
    const bool disconnected = std::dynamic_pointer_cast<VpnDisconnected>(state) != nullptr;

    // The presence flags decide what paintEvent draws; _idleComesIn tells setShown whether the
    // first slide-in should run.
    _idlePresent = disconnected || connecting || state->hasExceptions();
    _connectedPresent = connected || disconnecting;
    _idleComesIn = !connecting && !connected && !disconnecting;

    // The idle picture leaves while a connection is being made and comes back for anything that is not
    // connecting, connected or disconnecting.
    if (connecting)
        _idleSlide->reverse();
    else if (!connected && !disconnecting)
        _idleSlide->forward();
    // The fly-out is reset first, so a connection after a disconnect brings the connected picture
    // in from the right, not from the far left.
    if (connected) {
        _flyOut->reset();
        _connectedSlide->forward();
    }
    // Both run together: the slide moves the box back to the right while the fly-out pulls it
    // twice as far to the left, so the picture leaves to the left.
    if (disconnecting) {
        _connectedSlide->reverse();
        _flyOut->forward();
    }
    // The float starts or stops as the connected picture comes and goes.
    syncFloat();
    update();
}

void VpnScreenDecorationLayer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Deferred to the next turn of the event loop, so the logo fade and the first slide-in start
    // after the layer is on screen; the _shown check makes later shows skip it.
    if (!_shown)
        QTimer::singleShot(0, this, &VpnScreenDecorationLayer::setShown);
    syncFloat();
}

void VpnScreenDecorationLayer::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // isVisible() is now false, so the float stops while the layer is hidden.
    syncFloat();
}

void VpnScreenDecorationLayer::setShown()
{
    if (_shown)
        return;
    _shown = true;
    // logoOpacity reads 1.0 whenever the fade is not running, so a zero-length fade shows the logo
    // at full opacity at once.
    if (_logoFade->duration() > 0)
        _logoFade->start();
    // The first slide-in, unless a connection is already being made (or is up) by then.
    if (_idleComesIn)
        _idleSlide->forward();
    update();
}

void VpnScreenDecorationLayer::syncFloat()
{
    // The float runs only while its picture can be seen.
    const bool wanted = _connectedPresent && isVisible();
    if (wanted && !isFloating())
        _float->start();
    else if (!wanted && isFloating())
        _float->stop();
}

void VpnScreenDecorationLayer::mouseReleaseEvent(QMouseEvent *event)
{
    // A tap counts on the release of the left button inside the logo box; the event still goes on
    // to QWidget.
    if (event->button() == Qt::LeftButton && logoRect().contains(event->position()) && _onLogoTap)
        _onLogoTap();
    QWidget::mouseReleaseEvent(event);
}

void VpnScreenDecorationLayer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const auto drawTurned = [&painter](const QImage &image, QSize size, QPointF centre, qreal turn) {
        // A picture that failed to load is skipped.
        if (image.isNull())
            return;
        painter.save();
        painter.translate(centre);
        painter.rotate(qRadiansToDegrees(turn));
        // Drawn centred on the origin after the translate and the rotate, so the picture turns
        // about its own centre.
        painter.drawImage(QRectF(-size.width() / 2.0, -size.height() / 2.0, size.width(), size.height()), image);
        painter.restore();
    };
    // The idle picture first, then the connected picture, then the logo on top of both.
    if (_idlePresent)
        drawTurned(_idleImage, kIdleSize, idleCentre(), kIdleTurn);
    if (_connectedPresent)
        drawTurned(_connectedImage, kConnectedSize, connectedCentre(),
                   kConnectedBaseTurn + kConnectedTurnSwing * std::sin(floatAngle()));

    // The logo, scaled down (never up) to fit its box, centred in it.
    const qreal opacity = logoOpacity();
    if (opacity > 0.0) {
        const QFont font = logoFont();
        const QFontMetricsF metrics(font);
        const qreal naturalWidth = metrics.horizontalAdvance(logoText());
        const qreal naturalHeight = metrics.ascent() + metrics.descent();
        const QRectF box = logoRect();
        // Example: text 500 wide in a box 400 wide gives a scale of 0.8; text narrower and shorter
        // than its box keeps 1.0.
        const qreal scale = std::min({1.0, box.width() / naturalWidth, box.height() / naturalHeight});
        painter.save();
        painter.setOpacity(opacity);
        painter.translate(box.center());
        painter.scale(scale, scale);
        painter.setFont(font);
        painter.setPen(AppColors::color(AppColors::brandGreen));
        // The baseline sits at the ascent below the top of a box of ascent plus descent centred on
        // the origin, so the text is centred on the box centre.
        painter.drawText(QPointF(-naturalWidth / 2.0, -naturalHeight / 2.0 + metrics.ascent()), logoText());
        painter.restore();
    }
}

// --- action layer ------------------------------------------------------------------------------------

VpnScreenActionLayer::VpnScreenActionLayer(VpnScreenBloc *bloc, Clock clock, QWidget *parent)
    : QWidget(parent)
    , _bloc(bloc)
    , _clock(std::move(clock))
    , _layout(new QVBoxLayout(this))
    , _poll(new QTimer(this))
{
    setObjectName(QStringLiteral("VpnScreenActionLayer"));
    // No top margin; the stretch added next pushes the column of controls to the bottom.
    _layout->setContentsMargins(kMargin, 0, kMargin, kMargin);
    _layout->setSpacing(0);
    _layout->addStretch();
    _poll->setInterval(UiTimings::current().vpnStatusPoll);
    connect(_poll, &QTimer::timeout, this, [this] {
        // The timer keeps ticking while the poll is paused; its ticks just send nothing.
        if (!_statusCheckPaused)
            send(std::make_shared<VpnConnectionStatusCheckEvent>());
    });
    // Last: the consumer builds at once from the current state.
    new AppFeatureBlocConsumer<VpnScreenBloc>(this, bloc, [this](const std::shared_ptr<VpnScreenState> &state) { build(state); });
}

bool VpnScreenActionLayer::isPolling() const
{
    return _poll->isActive();
}

QString VpnScreenActionLayer::progressText() const
{
    // These getters read the widgets of the current content and give empty text when their content
    // is not shown.
    return _content == Content::Busy && _progress ? _progress->text() : QString();
}

QString VpnScreenActionLayer::elapsedText() const
{
    return _content == Content::Connected && _elapsed ? _elapsed->text() : QString();
}

QString VpnScreenActionLayer::regionText() const
{
    if (_content != Content::Connected || !_regionName)
        return {};
    return _regionEmojiText + u' ' + _regionName->text();
}

void VpnScreenActionLayer::setRegionEmoji(const QString &emoji)
{
    QWidget *previous = _regionEmoji.data();
    // Nothing is done without the placeholder and its row, or when this emoji is already shown;
    // the property check keeps a fresh placeholder, which has no "emoji" property, from passing as
    // the same emoji.
    if (!previous || !_regionRow || (emoji == _regionEmojiText && previous->property("emoji").toString() == emoji))
        return;
    QWidget *view = regionEmojiView(emoji, 20, previous->parentWidget());
    view->setProperty("emoji", emoji);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    delete _regionRow->replaceWidget(previous, view); // the layout hands back the replaced item
    // Taken out of its parent now, so it leaves the screen at once; it is deleted later by the
    // event loop.
    previous->setParent(nullptr);
    previous->deleteLater();
    _regionEmoji = view;
    _regionEmojiText = emoji;
}

void VpnScreenActionLayer::send(std::shared_ptr<VpnScreenEvent> event)
{
    // Events sent after the bloc has closed are dropped.
    if (_bloc && !_bloc->isClosed())
        _bloc->add(std::move(event));
}

void VpnScreenActionLayer::build(const std::shared_ptr<VpnScreenState> &state)
{
    const auto connecting = std::dynamic_pointer_cast<VpnConnecting>(state);
    const auto connected = std::dynamic_pointer_cast<VpnConnected>(state);
    // Connected and connecting states have their own source of news: the poll waits.
    _statusCheckPaused = connecting || connected;

    if (connected) {
        showContent(Content::Connected);
        // The elapsed text is worked out afresh from the clock for each connected state, so the
        // repeated status states make it tick.
        _elapsed->setText(connected->connectionTime ? vpnElapsedTimeText(*connected->connectionTime, _clock())
                                                    : noElapsedTime());
        setRegionEmoji(connected->emoji);
        _regionName->setText(vu::tr(connected->regionName));
    } else if (connecting || std::dynamic_pointer_cast<VpnDisconnecting>(state) || std::dynamic_pointer_cast<VpnInitial>(state)) {
        showContent(Content::Busy);
        QString text;
        // Example: attempt 2 of 3 reads "(2/3) " followed by the translated stage; a
        // synchronization state, though it is connecting, shows only the indicator.
        if (connecting && !std::dynamic_pointer_cast<VpnConnectionSynchronization>(state))
            text = QStringLiteral("(%1/%2) ").arg(connecting->attempt).arg(connecting->maxAttempts) + vu::tr(connecting->stageKey);
        _progress->setText(text);
        // Hidden when empty, so the two stretches centre the indicator alone.
        _progress->setVisible(!text.isEmpty());
    } else {
        showContent(Content::Connect);
    }
}

void VpnScreenActionLayer::showContent(Content content)
{
    // A column is rebuilt only when the kind of content changes; a new state of the same kind only
    // updates the existing widgets.
    if (_column && content == _content)
        return;
    auto *column = new QWidget(this);
    column->setObjectName(QStringLiteral("vpnControls"));
    auto *rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(kGap);
    switch (content) {
    case Content::Busy: {
        auto *inside = new QWidget;
        auto *row = new QHBoxLayout(inside);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addStretch();
        auto *indicatorBox = new QWidget(inside);
        indicatorBox->setFixedSize(24, 24);
        indicatorBox->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *indicator = new ThreeBounceIndicator(Qt::white, indicatorBox);
        indicator->setObjectName(QStringLiteral("busyIndicator"));
        // Centred vertically inside its 24 px box.
        indicator->move(0, (24 - indicator->height()) / 2);
        row->addWidget(indicatorBox);
        auto *progress = new ElidedLabel(inside);
        progress->setObjectName(QStringLiteral("progressText"));
        AppTextStyles::actionTextMedium().applyTo(progress);
        progress->setAttribute(Qt::WA_TransparentForMouseEvents);
        progress->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The text takes what room there is (cut with an ellipsis); without text the indicator is centred.
        row->addWidget(progress);
        row->addStretch();
        _progress = progress;
        // The busy button cancels the connection under way.
        ActionButton *busy = ActionButton::basic(inside, [this] { send(std::make_shared<CancelConnectionEvent>()); });
        busy->setObjectName(QStringLiteral("busyButton"));
        rows->addWidget(busy);
        break;
    }
    case Content::Connect: {
        ActionButton *connectButton = ActionButton::text([this] {
            // The connect event carries a translated string to the bloc along with the request.
            send(std::make_shared<ConnectVpnEvent>(vu::tr(L10nEKeys::vovorUriConnected)));
        }, vu::tr(L10nEKeys::connect));
        connectButton->setObjectName(QStringLiteral("connectButton"));
        rows->addWidget(connectButton);
        break;
    }
    case Content::Connected: {
        auto *timeRow = new QWidget(column);
        timeRow->setObjectName(QStringLiteral("elapsedTimeRow"));
        auto *timeLayout = new QHBoxLayout(timeRow);
        timeLayout->setContentsMargins(0, 0, 0, 0);
        timeLayout->setSpacing(8);
        timeLayout->addStretch();
        timeLayout->addWidget(new SvgIcon(QStringLiteral(":/assets/icons/clock.svg"), QSize(20, 20), Qt::black, timeRow));
        auto *elapsed = new QLabel(timeRow);
        elapsed->setObjectName(QStringLiteral("elapsedTime"));
        AppTextStyles::inter(20, QFont::DemiBold, Qt::black).applyTo(elapsed);
        timeLayout->addWidget(elapsed);
        timeLayout->addStretch();
        _elapsed = elapsed;
        rows->addWidget(timeRow);

        auto *inside = new QWidget;
        auto *row = new QHBoxLayout(inside);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        row->addStretch();
        // A placeholder until the state's emoji is set.
        auto *emoji = new QWidget(inside);
        row->addWidget(emoji);
        _regionRow = row;
        // Cleared so that setRegionEmoji replaces this new placeholder even when the emoji is the
        // same as in the previous Connected content.
        _regionEmojiText.clear();
        auto *name = new QLabel(inside);
        name->setObjectName(QStringLiteral("regionName"));
        AppTextStyles::actionTextMediumNegative().applyTo(name);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(name);
        row->addStretch();
        _regionEmoji = emoji;
        _regionName = name;
        // Shows the region in use; it has no action of its own.
        ActionButton *region = ActionButton::basic(inside, {}, std::nullopt, QColor(Qt::white));
        region->setObjectName(QStringLiteral("regionButton"));
        rows->addWidget(region);

        ActionButton *disconnectButton = ActionButton::negativeText([this] { send(std::make_shared<DisconnectVpnEvent>()); }, vu::tr(L10nEKeys::disconnect));
        disconnectButton->setObjectName(QStringLiteral("disconnectButton"));
        rows->addWidget(disconnectButton);
        break;
    }
    }
    if (QWidget *previous = _column.data()) {
        // The old column leaves the layout before the new one is added, so the layout never places
        // both.
        _layout->removeWidget(previous);
        previous->hide();
        // Out of the tree at once, so only the controls of this state can be found and pressed.
        previous->setParent(nullptr);
        previous->deleteLater();
    }
    _content = content;
    _column = column;
    _layout->addWidget(column);
    // Watching the column's moves and resizes keeps the mask on it as the layout places it.
    column->installEventFilter(this);
    column->show();
    // The column may have no geometry yet, which clears the mask; the event filter sets it once
    // the column is laid out.
    updateMask();
}

void VpnScreenActionLayer::updateMask()
{
    // Only the controls take input: a press anywhere else reaches the decoration behind (the logo).
    if (_column && !_column->geometry().isEmpty())
        setMask(QRegion(_column->geometry()));
    else
        clearMask();
}

bool VpnScreenActionLayer::eventFilter(QObject *watched, QEvent *event)
{
    // Only the current column's moves and resizes matter; the event is passed on either way.
    if (watched == _column.data() && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        updateMask();
    return QWidget::eventFilter(watched, event);
}

void VpnScreenActionLayer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateMask();
}

void VpnScreenActionLayer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Polling runs only while the layer is shown; hideEvent stops it.
    _poll->start();
}

void VpnScreenActionLayer::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _poll->stop();
}

// --- screen ------------------------------------------------------------------------------------------

VpnScreen::VpnScreen(QWidget *parent)
    : VpnScreen(VpnScreenBloc::create<VpnScreenBloc>(VpnScreenBloc::Dependencies::fromRegistry(locator())).release(),
                Options {}, parent)
{
}

VpnScreen::VpnScreen(VpnScreenBloc *bloc, Options options, QWidget *parent)
    : QWidget(parent)
    , _bloc(bloc)
{
    setObjectName(QStringLiteral("VpnScreen"));
    // The screen takes the bloc as a QObject child, so the bloc is deleted with the screen.
    _bloc->setParent(this);
    _decoration = new VpnScreenDecorationLayer([this] {
        // A tap on the logo asks for a status check, unless the bloc has closed.
        if (!_bloc->isClosed())
            _bloc->addNew<VpnConnectionStatusCheckEvent>();
    });
    // The decoration listens first: it sees whether a state carries an error before the action layer's
    // consumer takes the error off the state to show it.
    _decoration->showState(_bloc->state());
    // shown is the lambda's own copy of the last logged state name, so a state repeated with the
    // same name is not logged again.
    _bloc->listen(_decoration, [this, shown = QString()](const std::shared_ptr<VpnScreenState> &state) mutable {
        // One line per change of state, not one per second for the status updates.
        const QString name = vpnScreenStateName(state);
        if (name != shown)
            qCInfo(lcVpnScreen).noquote() << "VPN screen:" << name;
        shown = name;
        _decoration->showState(state);
    });
    // Created after the decoration's listener is registered, so the action layer's consumer sees
    // each state after the decoration.
    _actionLayer = new VpnScreenActionLayer(_bloc, std::move(options.clock));
    auto *scaffold = new DecorativeScaffold(_decoration, _actionLayer, false, 0, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold);
    // Initialization is sent only after both layers listen, so both see the states it brings.
    if (options.initialize)
        _bloc->addNew<VpnInitializeEvent>();
}

VpnScreen::~VpnScreen()
{
    // The flow ends with the screen; the tunnel stays with the connection service.
    _bloc->close();
}

} // namespace vu
