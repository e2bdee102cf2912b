#pragma once

#include <QDateTime>
#include <QEasingCurve>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QHBoxLayout;
class QLabel;
class QTimer;
class QVariantAnimation;
class QVBoxLayout;

namespace vu {

class ActionButton;
class VpnScreenBloc;
class VpnScreenEvent;
class VpnScreenState;

// An animation value between 0 and 1 that is sent towards one end and stays there, like a page's slide:
// sending it where it already is, or where it is already going, changes nothing. A move that starts
// part-way takes the matching part of the duration. `value()` is the eased position.
class SlideController : public QObject
{
    Q_OBJECT
public:
    SlideController(std::chrono::milliseconds duration, QEasingCurve curve, QObject *parent = nullptr);

    void forward(); // towards 1
    void reverse(); // towards 0
    void reset();   // at 0 at once
    qreal value() const;
    qreal progress() const { return _progress; }
    bool isRunning() const;
    bool isHeadingForward() const { return _target == 1.0; }

Q_SIGNALS:
    void changed();

private:
    void runTo(qreal target);

    std::chrono::milliseconds _duration;
    QEasingCurve _curve;
    QVariantAnimation *_animation;
    qreal _progress = 0.0;
    qreal _target = 0.0;
};

// Behind the controls: the logo, which fades in and answers a tap; the idle illustration, which leaves
// while a connection is being made; the connected illustration, which floats while connected and flies
// off while disconnecting.
class VpnScreenDecorationLayer : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kLogoTop = 80;
    static constexpr int kLogoBoxWidth = 370;
    static constexpr int kLogoBoxHeight = 80;
    static constexpr QSize kIdleSize {262, 184};
    static constexpr double kIdleTurn = -0.5246459731494955; // radians
    static constexpr QSize kConnectedSize {221, 201};
    static constexpr int kFloatRadius = 20;

    explicit VpnScreenDecorationLayer(std::function<void()> onLogoTap, QWidget *parent = nullptr);

    // Draws for `state`; states of the same kind keep every illustration where it is.
    void showState(const std::shared_ptr<VpnScreenState> &state);

    QRectF logoRect() const;
    qreal logoOpacity() const;
    bool isIdlePresent() const { return _idlePresent; }
    bool isConnectedPresent() const { return _connectedPresent; }
    SlideController *idleSlide() const { return _idleSlide; }
    SlideController *connectedSlide() const { return _connectedSlide; }
    SlideController *flyOut() const { return _flyOut; }
    bool isFloating() const;
    // Where the pictures are drawn now (centre, before their turn).
    QPointF idleCentre() const;
    QPointF connectedCentre() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setShown();
    void syncFloat();
    qreal floatAngle() const;

    std::function<void()> _onLogoTap;
    bool _shown = false;
    bool _idlePresent = false;
    bool _connectedPresent = false;
    bool _idleComesIn = true; // the idle picture is wanted at rest for the state shown
    QImage _idleImage;
    QImage _connectedImage;
    QVariantAnimation *_logoFade;
    SlideController *_idleSlide;
    SlideController *_connectedSlide;
    SlideController *_flyOut;
    QVariantAnimation *_float;
};

// The controls at the bottom, by state: connect; the busy button that cancels, with the progress of a
// connection; or, connected, the elapsed time, the region and disconnect. Errors carried by a state open
// the error dialog. While shown and not paused, it asks the container for the status once per poll
// interval; connected and connecting states pause it.
class VpnScreenActionLayer : public QWidget
{
    Q_OBJECT
public:
    enum class Content { Busy, Connect, Connected };
    Q_ENUM(Content)
    using Clock = std::function<QDateTime()>;

    VpnScreenActionLayer(VpnScreenBloc *bloc, Clock clock, QWidget *parent = nullptr);

    Content content() const { return _content; }
    bool isStatusCheckPaused() const { return _statusCheckPaused; }
    bool isPolling() const;
    // The text of the progress ("(2/3) Connecting to VPN"), of the elapsed time ("05:07"), of the region.
    QString progressText() const;
    QString elapsedText() const;
    QString regionText() const;

    // What the elapsed-time row shows without a stored connection time.
    static QString noElapsedTime() { return QStringLiteral("--:--"); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build(const std::shared_ptr<VpnScreenState> &state);
    void showContent(Content content);
    void updateMask();
    void setRegionEmoji(const QString &emoji);
    void send(std::shared_ptr<VpnScreenEvent> event);

    QPointer<VpnScreenBloc> _bloc;
    Clock _clock;
    QVBoxLayout *_layout;
    QPointer<QWidget> _column;
    Content _content = Content::Busy;
    bool _statusCheckPaused = false;
    QTimer *_poll;
    // The parts that change within one content.
    QPointer<QLabel> _progress;
    QPointer<QLabel> _elapsed;
    QPointer<QWidget> _regionEmoji;
    QString _regionEmojiText;
    QPointer<QHBoxLayout> _regionRow;
    QPointer<QLabel> _regionName;
};

// The main screen, the first tab. It owns its state container (sent VpnInitializeEvent at once, closed
// with the screen); the tunnel is not touched when the screen goes.
class VpnScreen : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        // The current moment, for the elapsed time.
        VpnScreenActionLayer::Clock clock = [] { return QDateTime::currentDateTimeUtc(); };
        // False leaves the first event to the caller.
        bool initialize = true;
    };

    // Takes its use cases from the application's registry.
    explicit VpnScreen(QWidget *parent = nullptr);
    // Runs `bloc` (adopted).
    VpnScreen(VpnScreenBloc *bloc, Options options, QWidget *parent = nullptr);
    ~VpnScreen() override;

    VpnScreenBloc *bloc() const { return _bloc; }
    VpnScreenDecorationLayer *decoration() const { return _decoration; }
    VpnScreenActionLayer *actionLayer() const { return _actionLayer; }

private:
    VpnScreenBloc *_bloc;
    VpnScreenDecorationLayer *_decoration;
    VpnScreenActionLayer *_actionLayer;
};

} // namespace vu
