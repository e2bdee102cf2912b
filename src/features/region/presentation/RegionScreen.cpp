/*
 * Builds the region screen's widgets and drives them from RegionScreenBloc states. RegionScreen
 * owns the bloc and a RegionScreenContent. It renders the bloc's current state at once, then each
 * new state, and opens a floating dialog for load errors. The content turns a state into the
 * protocol selector's mark, the fastest card and one RegionButton per region, and sends taps back
 * to the bloc as events. RegionButton paints a rounded card whose fill and name style follow its
 * RegionButtonState, and it ignores taps while selected.
 */
#include "features/region/presentation/RegionScreen.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/async/Launch.h"
#include "core/l10n/AppLocalizations.h"
#include "core/locator/ServiceLocator.h"
#include "features/region/presentation/bloc/RegionScreenBloc.h"
#include "ui/AppTextStyles.h"
#include "ui/AppTheme.h"
#include "ui/DecorativeScaffold.h"
#include "ui/EmojiIcon.h"
#include "ui/FloatingErrorDialog.h"

Q_LOGGING_CATEGORY(lcRegionScreen, "vovoruri.region.ui")

namespace vu {

namespace {

constexpr QRgb kAccentGreen = 0xFF55AB8F;
constexpr QRgb kSelectingText = 0xFF47A98E;
constexpr int kMargin = 20;
constexpr int kEmojiSize = 24;
constexpr int kNavIndex = 1;
const QMargins kRegionPadding(16, 13, 16, 13);

// Any state but disabled gets the accent fill; nameStyle alone then tells selected from selecting.
QColor background(RegionButtonState state)
{
    return state == RegionButtonState::disabled ? QColor(Qt::white) : QColor::fromRgba(kAccentGreen);
}

// Disabled breaks out of the switch to the shared negative action style, so any value the switch
// does not name ends there too.
TextStyle nameStyle(RegionButtonState state)
{
    switch (state) {
    case RegionButtonState::selected:
        return AppTextStyles::inter(14, QFont::DemiBold, Qt::white);
    case RegionButtonState::selecting:
        return AppTextStyles::inter(14, QFont::DemiBold, QColor::fromRgba(kSelectingText));
    case RegionButtonState::disabled:
        break;
    }
    return AppTextStyles::actionTextMediumNegative();
}

// The card of the fastest choice: the rocket, mirrored, at the bottom right; the title above it.
class FastestCard : public QWidget
{
public:
    static constexpr int kRocketSize = 65;

    // The title is reparented into the card. The card lets mouse events pass through, so clicks
    // reach the enclosing FastestButton.
    explicit FastestCard(QLabel *title)
        : _rocket(QStringLiteral(":/assets/images/rocket.png"))
    {
        setObjectName(QStringLiteral("FastestCard"));
        setFixedHeight(FastestButton::kHeight);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        title->setParent(this);
        // Inside a button a label would take the button's text colour; it keeps its own.
        title->setForegroundRole(QPalette::WindowText);
        title->setFixedWidth(200);
        title->setAlignment(Qt::AlignCenter);
        title->setWordWrap(true);
        row->addWidget(title, 0, Qt::AlignLeft | Qt::AlignVCenter);
        row->addStretch();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // A missing image leaves the card with only its title.
        if (_rocket.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Anchored to the bottom-right corner: on a 300×120 card the rocket fills x 235–300 and y
        // 55–120.
        const QRectF target(width() - kRocketSize, height() - kRocketSize, kRocketSize, kRocketSize);
        painter.drawImage(target, _rocket.mirrored(true, false));
    }

private:
    QImage _rocket;
};

// One protocol of the selector: its name centred, on the accent pill when it is the chosen one.
class ProtocolOption : public QAbstractButton
{
public:
    ProtocolOption(VpnProtocol protocol, QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("ProtocolOption_") + displayName(protocol));
        setText(displayName(protocol));
        // Not checkable: the mark changes only through setMarked from a rendered state, never from
        // the click itself.
        setCheckable(false);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFont(AppFonts::interFont(14, QFont::DemiBold));
    }
    void setMarked(bool marked)
    {
        _marked = marked;
        update();
    }
    bool isMarked() const { return _marked; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (_marked) {
            QPainterPath pill;
            pill.addRoundedRect(QRectF(rect()), 30, 30);
            painter.fillPath(pill, QColor::fromRgba(AppColors::brandGreen));
        }
        painter.setPen(_marked ? QColor(Qt::white) : QColor(Qt::black));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool _marked = false;
};

// The white pill with fully rounded ends behind the options.
class ProtocolPill : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath pill;
        // A radius of half the height gives fully round ends; for example, a 40-pixel-high pill
        // gets radius 20.
        pill.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.fillPath(pill, Qt::white);
    }
};

// The object name lets the label be found later, as FastestButton does with "FastestTitle".
QLabel *label(const QString &text, const TextStyle &style, const char *name, QWidget *parent)
{
    auto *shown = new QLabel(text, parent);
    shown->setObjectName(QString::fromLatin1(name));
    style.applyTo(shown);
    return shown;
}

} // namespace

// Maps a screen state to one row's look. A selected state marks its own id. A selecting state
// marks both the id being selected and the last one, so two rows can show as selected while a
// change is under way. Any state that is neither leaves every row disabled.
RegionButtonState regionButtonStateFor(const std::shared_ptr<RegionScreenState> &state, const QString &regionId)
{
    if (auto selected = std::dynamic_pointer_cast<RegionSelectedState>(state))
        return selected->selectedCountryId == regionId ? RegionButtonState::selected : RegionButtonState::disabled;
    if (auto selecting = std::dynamic_pointer_cast<RegionSellectingState>(state))
        return selecting->selectingCountryId == regionId || selecting->lastSelectedCountryId == regionId
            ? RegionButtonState::selected
            : RegionButtonState::disabled;
    return RegionButtonState::disabled;
}

// --- RegionButton ------------------------------------------------------------------------------------

RegionButton::RegionButton(RegionButtonState buttonState, std::function<void()> action, QWidget *child,
                           std::optional<QMargins> padding, QWidget *parent)
    : QAbstractButton(parent)
    , _buttonState(buttonState)
    , _action(std::move(action))
    , _child(child ? child : new QWidget)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(padding.value_or(kRegionPadding));
    layout->setSpacing(0);
    // A null child was replaced by an empty widget in the initializer, so _child is never null
    // here; reparenting gives the button ownership of it.
    _child->setParent(this);
    layout->addWidget(_child);
    // Taps on a selected button do nothing, and a button built without an action ignores every
    // tap.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_buttonState != RegionButtonState::selected && _action)
            _action();
    });
}

// Builds a catalogue row: emoji and name sit in a mouse-transparent row so clicks fall through to
// the button, which keeps pointers to both for later restyling.
RegionButton *RegionButton::textOnly(const QString &emoji, std::function<void()> action, RegionButtonState buttonState,
                                     const QString &name, QWidget *parent)
{
    auto *row = new QWidget;
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto *icon = new EmojiIcon(emoji, kEmojiSize, row);
    icon->setObjectName(QStringLiteral("RegionEmoji"));
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    auto *text = new QLabel(name, row);
    text->setObjectName(QStringLiteral("RegionName"));
    // Inside a button a label would take the button's text colour; it keeps the colour of its style.
    text->setForegroundRole(QPalette::WindowText);
    layout->addWidget(text, 1, Qt::AlignVCenter);

    auto *button = new RegionButton(buttonState, std::move(action), row, std::nullopt, parent);
    button->_name = text;
    button->_emoji = icon;
    // Needed here because setButtonState returns early when the state does not change, so it would
    // never style the initial state.
    button->applyNameStyle();
    return button;
}

void RegionButton::setButtonState(RegionButtonState buttonState)
{
    // Unchanged states return before the signal, so listeners such as FastestButton's restyle run
    // only on real changes.
    if (_buttonState == buttonState)
        return;
    _buttonState = buttonState;
    applyNameStyle();
    update();
    Q_EMIT buttonStateChanged(buttonState);
}

void RegionButton::applyNameStyle()
{
    if (_name)
        nameStyle(_buttonState).applyTo(_name);
    // The arrow cursor on the selected button matches the fact that its clicks are ignored.
    setCursor(_buttonState == RegionButtonState::selected ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void RegionButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.fillPath(shape, background(_buttonState));
}

// --- FastestButton -----------------------------------------------------------------------------------

FastestButton::FastestButton(RegionButtonState buttonState, std::function<void()> action, QWidget *parent)
    : RegionButton(buttonState, std::move(action),
                   new FastestCard(label(vu::tr(L10nEKeys::fastestServer),
                                         AppTextStyles::inter(20, QFont::DemiBold, Qt::black), "FastestTitle", nullptr)),
                   QMargins(), parent)
{
    setObjectName(QStringLiteral("FastestButton"));
    // Found by the object name that label() set; FastestCard reparented the label, so findChild on
    // the card reaches it.
    _title = child()->findChild<QLabel *>(QStringLiteral("FastestTitle"));
    const auto restyle = [this](RegionButtonState state) {
        AppTextStyles::inter(20, QFont::DemiBold, state == RegionButtonState::disabled ? Qt::black : Qt::white).applyTo(_title);
    };
    // The title is black on the white disabled card and white on the accent card. It is styled now
    // and again on every state change.
    restyle(buttonState);
    connect(this, &RegionButton::buttonStateChanged, this, restyle);
}

// --- VpnProtocolSelector ------------------------------------------------------------------------------

VpnProtocolSelector::VpnProtocolSelector(std::function<void(VpnProtocol)> onTap, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("VpnProtocolSelector"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // The same Russian word in every language.
    column->addWidget(label(QStringLiteral("Протокол"), AppTextStyles::inter(20, QFont::DemiBold, Qt::black),
                            "ProtocolHeading", this));
    auto *pill = new ProtocolPill(this);
    pill->setObjectName(QStringLiteral("ProtocolPill"));
    auto *row = new QHBoxLayout(pill);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // One option per entry of kVpnProtocols, appended in the same order, so setProtocol and
    // option() can map an index in _options back to its protocol.
    for (VpnProtocol protocol : kVpnProtocols) {
        auto *option = new ProtocolOption(protocol, pill);
        // A tap only asks the bloc for a change; the mark follows the next setProtocol.
        connect(option, &QAbstractButton::clicked, this, [onTap, protocol] {
            if (onTap)
                onTap(protocol);
        });
        row->addWidget(option, 1);
        _options.append(option);
    }
    column->addWidget(pill);
    setProtocol(_protocol);
}

void VpnProtocolSelector::setProtocol(VpnProtocol protocol)
{
    _protocol = protocol;
    for (qsizetype i = 0; i < _options.size(); ++i)
        static_cast<ProtocolOption *>(_options[i])->setMarked(kVpnProtocols[size_t(i)] == protocol);
}

QAbstractButton *VpnProtocolSelector::option(VpnProtocol protocol) const
{
    for (qsizetype i = 0; i < _options.size(); ++i) {
        if (kVpnProtocols[size_t(i)] == protocol)
            return _options[i];
    }
    return nullptr;
}

// --- RegionScreenContent ------------------------------------------------------------------------------

RegionScreenContent::RegionScreenContent(RegionScreenBloc *bloc, QWidget *parent)
    : QWidget(parent)
    , _bloc(bloc)
{
    setObjectName(QStringLiteral("RegionScreenContent"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, 0);
    column->setSpacing(0);

    // Taps with no bloc, or after it is closed, are dropped, as in select().
    _selector = new VpnProtocolSelector([this](VpnProtocol protocol) {
        if (_bloc && !_bloc->isClosed())
            _bloc->addNew<SelectVpnProtocolEvent>(protocol);
    }, this);
    column->addWidget(_selector);
    column->addSpacing(20);
    column->addWidget(label(vu::tr(L10nEKeys::regionTitle), AppTextStyles::inter(25, QFont::DemiBold, Qt::black),
                            "RegionTitle", this));
    column->addSpacing(10);
    // The fastest card sits outside the scroll list, so it stays in view. It starts disabled until
    // the first render.
    _fastest = new FastestButton(RegionButtonState::disabled, [this] { select(fastestRegionId()); }, this);
    column->addWidget(_fastest);
    column->addSpacing(10);

    _listColumn = new QWidget;
    _listColumn->setObjectName(QStringLiteral("RegionListColumn"));
    _listLayout = new QVBoxLayout(_listColumn);
    _listLayout->setContentsMargins(0, 0, 0, kMargin);
    _listLayout->setSpacing(10);
    // The trailing stretch keeps the rows packed at the top; render inserts rows before it by
    // index.
    _listLayout->addStretch();
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("RegionList"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both scroll bars are hidden, but the list still scrolls by wheel.
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidget(_listColumn);
    _scroll->viewport()->setAutoFillBackground(false);
    _listColumn->setAutoFillBackground(false);
    column->addWidget(_scroll, 1);
}

void RegionScreenContent::select(const QString &regionId)
{
    if (_bloc && !_bloc->isClosed())
        _bloc->addNew<SelectCountryEvent>(regionId);
}

RegionButton *RegionScreenContent::regionButton(const QString &regionId) const
{
    // Rows and _shownRegions share an index, and the bound on both sizes keeps the lookup in
    // range. Returns null for an id that is not shown.
    for (qsizetype i = 0; i < _regionButtons.size() && i < _shownRegions.size(); ++i) {
        if (_shownRegions[i].id == regionId)
            return _regionButtons[i];
    }
    return nullptr;
}

void RegionScreenContent::render(const std::shared_ptr<RegionScreenState> &state)
{
    _selector->setProtocol(state->protocol);
    _fastest->setButtonState(regionButtonStateFor(state, fastestRegionId()));

    // The rows are made anew only when the catalogue changed; otherwise only their marks change, so the list
    // keeps its place and the row under the pointer stays.
    if (state->regions != _shownRegions) {
        // Old rows leave the layout and are hidden at once but deleted later, since the row whose
        // click led here may still be on the call stack.
        for (RegionButton *button : std::as_const(_regionButtons)) {
            _listLayout->removeWidget(button);
            button->hide();
            button->deleteLater();
        }
        _regionButtons.clear();
        _shownRegions = state->regions;
        // Rows are inserted at their index, ahead of the stretch, in catalogue order. Each starts
        // disabled and gets its real state in the loop below.
        for (qsizetype i = 0; i < _shownRegions.size(); ++i) {
            const RegionEntity &region = _shownRegions[i];
            const QString id = region.id;
            // The id is captured by value, so each row keeps its own region after _shownRegions is
            // replaced. The name goes through vu::tr, so catalogue names are looked up as
            // translation keys.
            RegionButton *button = RegionButton::textOnly(region.emoji, [this, id] { select(id); },
                                                          RegionButtonState::disabled, vu::tr(region.name), _listColumn);
            button->setObjectName(QStringLiteral("RegionButton_") + id);
            _listLayout->insertWidget(int(i), button);
            _regionButtons.append(button);
        }
    }
    // Runs for every state, rebuilt or not, so the marks always follow the latest state.
    for (qsizetype i = 0; i < _regionButtons.size(); ++i)
        _regionButtons[i]->setButtonState(regionButtonStateFor(state, _shownRegions[i].id));
}

// --- RegionScreen -------------------------------------------------------------------------------------

RegionScreen::RegionScreen(QWidget *parent)
    : RegionScreen(new RegionScreenBloc(RegionScreenBloc::Dependencies::fromRegistry(locator())), true, parent)
{
}

RegionScreen::RegionScreen(RegionScreenBloc *bloc, bool load, QWidget *parent)
    : QWidget(parent)
    , _bloc(bloc)
    , _content(new RegionScreenContent(bloc))
{
    setObjectName(QStringLiteral("RegionScreen"));
    // Reparenting makes the screen own the bloc. `load` decides whether a
    // LoadAvailableCountriesEvent is sent; the registry constructor always passes true.
    _bloc->setParent(this);
    auto *scaffold = new DecorativeScaffold(nullptr, _content, false, kNavIndex, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold);

    // Rendering before listening makes the first frame show the bloc's current state without
    // waiting for an emission.
    _content->render(_bloc->state());
    _bloc->listen(this, [this](const std::shared_ptr<RegionScreenState> &state) { onState(state); });
    // The load is requested after listen, so its states reach onState.
    if (load)
        _bloc->addNew<LoadAvailableCountriesEvent>();
}

RegionScreen::~RegionScreen()
{
    // The bloc is closed here, before Qt deletes it with the screen's children; the content's
    // isClosed checks then drop any later taps.
    _bloc->close();
}

void RegionScreen::onState(const std::shared_ptr<RegionScreenState> &state)
{
    qCInfo(lcRegionScreen).noquote() << "Region screen:" << describeRegionState(state);
    _content->render(state);
    // Only RegionLoadingErrorState opens a dialog, after the content is rendered; the error's
    // message is itself a translation key.
    if (auto error = std::dynamic_pointer_cast<RegionLoadingErrorState>(state))
        launch(showFloatingErrorDialog(this, vu::tr(L10nEKeys::authorizationError), vu::tr(error->message)));
}

} // namespace vu
