#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QStackedLayout;
class QTimer;
class QVariantAnimation;

namespace vu {

class ActionButton;
class DecorativeScaffold;
class FirstScreenBloc;
class FirstScreenState;

// What lies behind every state of the start screen: the two-word logo fading in, the illustration rising
// from the bottom edge, and the background colour's gradient over the lower part. Both animations start
// once, after the first frame, and run on whatever content is shown above.
class FirstScreenDecorationLayer : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kLogoWidth = 370;
    static constexpr int kLogoTop = 61;
    static constexpr int kIllustrationWidth = 430;
    static constexpr int kIllustrationTop = 322;
    static constexpr double kIllustrationTurn = 0.0627; // radians

    explicit FirstScreenDecorationLayer(QWidget *parent = nullptr);

    bool isShown() const { return _shown; }
    qreal logoOpacity() const;
    // Top edge of the illustration (before its turn), in this widget's coordinates.
    qreal illustrationTop() const;
    // Where the logo is drawn: 370 wide, 61 from the top, centred.
    QRectF logoRect() const;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setShown();

    bool _shown = false;
    QVariantAnimation *_logoFade;
    QVariantAnimation *_illustrationRise;
    QImage _illustration;
};

// The card shown while the flow works: the spinning indicator and "Loading"; fades in a moment after it appears.
class FirstScreenLoadingLayer : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCardHeight = 257;

    explicit FirstScreenLoadingLayer(QWidget *parent = nullptr);
    QWidget *card() const { return _card; }
    qreal cardOpacity() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *_card;
    QGraphicsOpacityEffect *_opacity;
    QPropertyAnimation *_fadeIn;
    QTimer *_delay;
    bool _started = false;
};

// The card shown while there is no network. It has no control: the flow tries again by itself.
class FirstScreenNoInternetLayer : public QWidget
{
    Q_OBJECT
public:
    explicit FirstScreenNoInternetLayer(QWidget *parent = nullptr);
    QWidget *card() const { return _card; }

private:
    QWidget *_card;
};

// "Get Started": invisible for a moment, then fading in. A press fades the button out and then runs the
// action, once.
class FirstScreenActionLayer : public QWidget
{
    Q_OBJECT
public:
    explicit FirstScreenActionLayer(std::function<void()> action, QWidget *parent = nullptr);

    bool isContentVisible() const { return _visible; }
    qreal contentOpacity() const;
    ActionButton *button() const { return _button; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void press();
    void fadeTo(qreal opacity);

    std::function<void()> _action;
    bool _visible = true;
    bool _started = false;
    ActionButton *_button;
    QGraphicsOpacityEffect *_opacity;
    QPropertyAnimation *_fade;
    QTimer *_delay;
};

// A failed check: its text, and a raised "Retry" button.
class FirstScreenErrorLayer : public QWidget
{
    Q_OBJECT
public:
    FirstScreenErrorLayer(const QString &error, std::function<void()> retry, QWidget *parent = nullptr);
    QLabel *message() const { return _message; }
    QPushButton *retryButton() const { return _retry; }

private:
    QLabel *_message;
    QPushButton *_retry;
};

// The name of a start screen state, for logs.
QString firstScreenStateName(const std::shared_ptr<FirstScreenState> &state);

// The start screen, at "/" (plain) and at "/auth-loading" (forced). It owns its state container, starts
// the flow at once and shows the content layer of each state over the decoration layer. Authorised: after
// a moment, the VPN screen, if this screen is still shown. Without a session on the forced variant: "/".
class FirstScreen : public QWidget
{
    Q_OBJECT
public:
    enum class Content { Loading, NoInternet, Action, Error };

    // Takes its services from the application's registry.
    explicit FirstScreen(bool forced, QWidget *parent = nullptr);
    // Runs `bloc` (adopted); `startFlow` false leaves it to the caller to add the first event.
    FirstScreen(bool forced, FirstScreenBloc *bloc, bool startFlow, QWidget *parent = nullptr);
    ~FirstScreen() override;

    bool isForced() const { return _forced; }
    FirstScreenBloc *bloc() const { return _bloc; }
    FirstScreenDecorationLayer *decoration() const { return _decoration; }
    Content content() const { return _content; }
    QWidget *contentLayer() const { return _layer; }

private:
    void onState(const std::shared_ptr<FirstScreenState> &state);
    void showContent(Content content, const std::shared_ptr<FirstScreenState> &state);
    void restartFlow();
    void goIfStillShown(const QString &location);

    bool _forced;
    FirstScreenBloc *_bloc;
    FirstScreenDecorationLayer *_decoration;
    QWidget *_contentHost;
    QStackedLayout *_contentStack;
    QPointer<QWidget> _layer;
    Content _content = Content::Loading;
};

} // namespace vu
