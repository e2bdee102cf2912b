#pragma once

#include <QAbstractButton>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "domain/RegionEntity.h"
#include "domain/VpnProtocol.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace vu {

class EmojiIcon;
class RegionScreenBloc;
class RegionScreenState;

// The look of one choice: `selected` (green, taps ignored), `selecting` (green, tappable) and `disabled`
// (white, tappable), the ordinary look of a choice not made.
enum class RegionButtonState { selected, selecting, disabled };

// Which look the choice `regionId` has in `state`: marked when it is the stored choice, or the one being
// stored; nothing is marked in an error state.
RegionButtonState regionButtonStateFor(const std::shared_ptr<RegionScreenState> &state, const QString &regionId);

// One choice of the list: a rounded box in the colour of its state around `child`; a tap anywhere on it
// calls the action unless the choice is already the selected one.
class RegionButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int kRadius = 10;

    RegionButton(RegionButtonState buttonState, std::function<void()> action, QWidget *child,
                 std::optional<QMargins> padding = std::nullopt, QWidget *parent = nullptr);
    // The emoji at 24 in a 24 × 24 box, 10 of gap, and the name.
    static RegionButton *textOnly(const QString &emoji, std::function<void()> action, RegionButtonState buttonState,
                                  const QString &name, QWidget *parent = nullptr);

    RegionButtonState buttonState() const { return _buttonState; }
    void setButtonState(RegionButtonState buttonState);
    QWidget *child() const { return _child; }
    // The name label and the emoji of a textOnly button (null otherwise).
    QLabel *nameLabel() const { return _name; }
    EmojiIcon *emojiIcon() const { return _emoji; }

Q_SIGNALS:
    void buttonStateChanged(RegionButtonState buttonState);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyNameStyle();

    RegionButtonState _buttonState;
    std::function<void()> _action;
    QWidget *_child;
    QLabel *_name = nullptr;
    EmojiIcon *_emoji = nullptr;
};

// The fastest choice: a card 100 high with the rocket at the bottom right and "Fastest server".
class FastestButton : public RegionButton
{
    Q_OBJECT
public:
    static constexpr int kHeight = 100;

    FastestButton(RegionButtonState buttonState, std::function<void()> action, QWidget *parent = nullptr);
    QLabel *title() const { return _title; }

private:
    QLabel *_title;
};

// The heading "Протокол" and the pill of the three protocols; the marked one is the state's protocol.
class VpnProtocolSelector : public QWidget
{
    Q_OBJECT
public:
    explicit VpnProtocolSelector(std::function<void(VpnProtocol)> onTap, QWidget *parent = nullptr);

    void setProtocol(VpnProtocol protocol);
    VpnProtocol protocol() const { return _protocol; }
    QAbstractButton *option(VpnProtocol protocol) const;

private:
    VpnProtocol _protocol = VpnProtocol::vless;
    QList<QAbstractButton *> _options;
};

// Everything the screen shows above the tab bar, redrawn from each state: the protocol selector, the title,
// the fastest choice and the list of regions.
class RegionScreenContent : public QWidget
{
    Q_OBJECT
public:
    explicit RegionScreenContent(RegionScreenBloc *bloc, QWidget *parent = nullptr);

    void render(const std::shared_ptr<RegionScreenState> &state);

    VpnProtocolSelector *protocolSelector() const { return _selector; }
    FastestButton *fastestButton() const { return _fastest; }
    QList<RegionButton *> regionButtons() const { return _regionButtons; }
    RegionButton *regionButton(const QString &regionId) const;
    QScrollArea *list() const { return _scroll; }

private:
    void select(const QString &regionId);

    QPointer<RegionScreenBloc> _bloc;
    VpnProtocolSelector *_selector;
    FastestButton *_fastest;
    QScrollArea *_scroll;
    QWidget *_listColumn;
    QVBoxLayout *_listLayout;
    QList<RegionEntity> _shownRegions;
    QList<RegionButton *> _regionButtons;
};

// The region screen at "/region": tab 1 of the bottom bar, no back button. It owns its state container,
// loads the catalogue at once and shows the error dialog for every error state.
class RegionScreen : public QWidget
{
    Q_OBJECT
public:
    // Takes the use cases from the application's registry.
    explicit RegionScreen(QWidget *parent = nullptr);
    // Runs `bloc` (adopted); `load` false leaves the first event to the caller.
    RegionScreen(RegionScreenBloc *bloc, bool load, QWidget *parent = nullptr);
    ~RegionScreen() override;

    RegionScreenBloc *bloc() const { return _bloc; }
    RegionScreenContent *content() const { return _content; }

private:
    void onState(const std::shared_ptr<RegionScreenState> &state);

    RegionScreenBloc *_bloc;
    RegionScreenContent *_content;
};

} // namespace vu
