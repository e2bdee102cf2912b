#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vu {

class ActionButton;
class DecorativeScaffold;
class ProfileBloc;
class ProfileState;
class ScrollingTextAnimation;

// The account label of the card, 20 semibold black on one line. A label wider than its place runs as a
// marquee: the kit's wipe of the label with the label once more right behind it, so that the second copy
// takes the first one's place at the end of each cycle.
class AccountLabel : public QWidget
{
    Q_OBJECT
public:
    explicit AccountLabel(QString text, QWidget *parent = nullptr);

    const QString &text() const { return _text; }
    bool isMarquee() const { return _marquee != nullptr; }
    // The wipe and the copy behind it while the marquee runs.
    ScrollingTextAnimation *wipe() const { return _wipe; }
    QLabel *follower() const { return _follower; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showPlain();
    void showMarquee();
    void placeFollower();

    QString _text;
    int _textWidth;
    QLabel *_plain = nullptr;
    QScrollArea *_marquee = nullptr;
    ScrollingTextAnimation *_wipe = nullptr;
    QLabel *_follower = nullptr;
};

// The white card of the subscription: the account, the plan, the expiry, and the button that manages or
// buys the subscription.
class SubscriptionCard : public QWidget
{
    Q_OBJECT
public:
    struct Look
    {
        QString accountLabel;
        QString planName; // a message-key name shows its text; anything else as received
        QString expiryText; // shown as received
        bool loading = false;
        bool active = false;
        bool operator==(const Look &) const = default;
    };

    // What the card shows for a state (an error shows the state it replaced).
    static Look lookOf(const std::shared_ptr<ProfileState> &state);

    SubscriptionCard(Look look, std::function<void()> onManage, std::function<void()> onPurchase,
        QWidget *parent = nullptr);

    const Look &look() const { return _look; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look _look;
};

// The profile at "/profile": the title, the subscription card, and sign-out at the bottom, over the tab
// bar with "Profile" selected. It owns its state container, closes it when it goes, and leaves for the
// sign-in choice once signed out.
class ProfileScreen : public QWidget
{
    Q_OBJECT
public:
    // Takes its use cases and the account label from the application's registry and loads at once.
    explicit ProfileScreen(QWidget *parent = nullptr);
    // Runs `bloc` (adopted); `startLoad` false leaves the first event to the caller.
    ProfileScreen(ProfileBloc *bloc, bool startLoad, QWidget *parent = nullptr);
    ~ProfileScreen() override;

    ProfileBloc *bloc() const { return _bloc; }
    SubscriptionCard *card() const { return _card; }
    DecorativeScaffold *scaffold() const { return _scaffold; }
    ActionButton *exitAccountButton() const { return _exitAccount; }
    QPushButton *exitFromAllDevicesButton() const { return _exitFromAllDevices; }

private:
    void render(const std::shared_ptr<ProfileState> &state);
    void onState(const std::shared_ptr<ProfileState> &state);

    ProfileBloc *_bloc;
    DecorativeScaffold *_scaffold = nullptr;
    QVBoxLayout *_column = nullptr;
    QPointer<SubscriptionCard> _card;
    ActionButton *_exitAccount = nullptr;
    QPushButton *_exitFromAllDevices = nullptr;
    bool _leaving = false;
};

} // namespace vu
