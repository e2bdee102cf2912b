/*
 * Builds the profile screen and keeps its subscription card in step with ProfileBloc states. The
 * constructor lays out the title, a stretch, the sign-out button and a hidden all-devices button
 * inside a DecorativeScaffold. It then attaches a consumer that hands each state to render and to
 * onState. render turns a state into a SubscriptionCard::Look and swaps in a new card only when
 * that look changes. AccountLabel switches between a plain label and a scrolling marquee as its
 * width moves past the text width. Every button turns a tap into a bloc event, but only while the
 * bloc is still open.
 */
#include "features/profile/presentation/ProfileScreen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "account/VovorUriService.h"
#include "core/l10n/AppLocalizations.h"
#include "core/locator/ServiceLocator.h"
#include "features/profile/presentation/bloc/ProfileBloc.h"
#include "ui/ActionButton.h"
#include "ui/AppFeatureBlocConsumer.h"
#include "ui/AppTextStyles.h"
#include "ui/AppTheme.h"
#include "ui/DecorativeScaffold.h"
#include "ui/LoadingIndicators.h"
#include "ui/SvgIcon.h"
#include "ui/router/Router.h"
#include "ui/router/Routes.h"

Q_LOGGING_CATEGORY(lcProfileScreen, "vovoruri.profile.ui")

namespace vu {

namespace {

constexpr int kScreenMargin = 20;
constexpr int kCardPadding = 20;
constexpr int kCardRadius = 16;
constexpr int kStatusDot = 10;
// This is the tab index given to DecorativeScaffold. It is unrelated to the column index 2 that
// render inserts the card at.
constexpr int kNavIndex = 2;
// lookOf compares formattedEndAt with this value to spot the "nothing known yet" state, so it has
// to match the placeholder that ProfileBloc writes.
const QString kNaN = QStringLiteral("NaN");

TextStyle accountStyle()
{
    return AppTextStyles::inter(20, QFont::DemiBold, Qt::black);
}

TextStyle valueStyle()
{
    return AppTextStyles::inter(16, QFont::DemiBold, Qt::black);
}

TextStyle captionStyle()
{
    return AppTextStyles::inter(16, QFont::Normal, AppColors::color(AppColors::statementGrey));
}

// The label is created as a child of parent, which owns it. The object name makes each piece
// findable by name.
QLabel *label(const QString &text, const TextStyle &style, const char *name, QWidget *parent)
{
    auto *shown = new QLabel(text, parent);
    shown->setObjectName(QString::fromLatin1(name));
    style.applyTo(shown);
    return shown;
}

// The small round mark before the account label: always the accent green.
class StatusDot : public QWidget
{
public:
    explicit StatusDot(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("StatusDot"));
        setFixedSize(kStatusDot, kStatusDot);
    }
    QColor color() const { return AppColors::color(AppColors::brandGreen); }

protected:
    // Fills the fixed 10×10 rectangle with an antialiased ellipse that has no outline.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color());
        painter.drawEllipse(rect());
    }
};

// A caption at the left and, at the right, the value or the loading dots.
QWidget *valueRow(const QString &caption, const char *captionName, const QString &value,
    const char *valueName, bool loading, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(label(caption, captionStyle(), captionName, row));
    // The stretch pushes the value, or the dots, to the card's right edge.
    layout->addStretch();
    if (loading) {
        auto *dots = new LoadingDots(row);
        // The dots take the value's object name, so the same name finds either the dots or the
        // value, depending on the look.
        dots->setObjectName(QString::fromLatin1(valueName));
        // The kit's dots are white, for filled buttons; on this white card they take the values' colour.
        valueStyle().applyTo(dots);
        dots->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(dots);
    } else {
        QLabel *shown = label(value, valueStyle(), valueName, row);
        shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(shown);
    }
    return row;
}

ActionButton *manageSubscriptionButton(std::function<void()> onPressed, QWidget *parent)
{
    // The row is built without a parent and handed to ActionButton::basic as the button's content.
    // The two stretches centre the icon and the label inside it.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addStretch();
    auto *icon = new SvgIcon(QStringLiteral(":/assets/icons/edit.svg"), QSize(18, 18), Qt::white, row);
    icon->setObjectName(QStringLiteral("ManageSubscriptionIcon"));
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    layout->addWidget(
        label(vu::tr(L10nEKeys::manageSubscription), AppTextStyles::actionTextMedium(), "ButtonLabel", row),
        0, Qt::AlignVCenter);
    layout->addStretch();
    ActionButton *button = ActionButton::basic(row, std::move(onPressed), std::nullopt, std::nullopt, parent);
    button->setObjectName(QStringLiteral("ManageSubscriptionButton"));
    return button;
}

ActionButton *purchaseSubscriptionButton(std::function<void()> onPressed, QWidget *parent)
{
    // A plain text button showing the localised purchase label.
    ActionButton *button
        = ActionButton::text(std::move(onPressed), vu::tr(L10nEKeys::purchaseSubscription), {}, parent);
    button->setObjectName(QStringLiteral("PurchaseSubscriptionButton"));
    return button;
}

} // namespace

// --- account label -----------------------------------------------------------------------------------

AccountLabel::AccountLabel(QString text, QWidget *parent)
    : QWidget(parent)
    , _text(std::move(text))
    , _textWidth(QFontMetrics(accountStyle().font).horizontalAdvance(_text))
{
    // _textWidth is measured once, in the constructor, with the account font. _text never changes
    // afterwards, so that width stays valid.
    setObjectName(QStringLiteral("AccountLabel"));
    // Expands sideways but has a fixed height of one text line. The available width therefore
    // decides between plain and marquee, never the height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(QFontMetrics(accountStyle().font).height());
    // Starts out plain. The first resize event decides whether the marquee is needed.
    showPlain();
}

QSize AccountLabel::sizeHint() const
{
    // Asks for the full text width, so a layout with enough room shows the text without scrolling.
    return { _textWidth, QFontMetrics(accountStyle().font).height() };
}

QSize AccountLabel::minimumSizeHint() const
{
    // A long label never widens the card: it runs as a marquee instead.
    return { 0, QFontMetrics(accountStyle().font).height() };
}

void AccountLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Example: a text 240 wide in a 200-wide label becomes a marquee; if the label later grows to
    // 260 it turns plain again. This check runs on every resize, and the helpers reuse whatever
    // already exists.
    if (_textWidth > width())
        showMarquee();
    else
        showPlain();
}

void AccountLabel::showPlain()
{
    if (_marquee) {
        // Deleting the scroll area also deletes its row, and with it the wipe and the follower, so
        // the other two pointers only need clearing.
        delete _marquee;
        _marquee = nullptr;
        _wipe = nullptr;
        _follower = nullptr;
    }
    // The plain label is created only once. Later calls just resize it to fill the widget.
    if (!_plain) {
        _plain = label(_text, accountStyle(), "AccountLabelText", this);
        _plain->setGeometry(rect());
        _plain->show();
    }
    _plain->resize(size());
}

void AccountLabel::showMarquee()
{
    // Only one of plain and marquee exists at any time.
    if (_plain) {
        delete _plain;
        _plain = nullptr;
    }
    if (!_marquee) {
        _marquee = new QScrollArea(this);
        _marquee->setObjectName(QStringLiteral("AccountLabelMarquee"));
        _marquee->setFrameShape(QFrame::NoFrame);
        _marquee->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _marquee->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The row keeps its fixed width, which is wider than the viewport, so the scroll area
        // clips it instead of shrinking it.
        _marquee->setWidgetResizable(false);
        _marquee->viewport()->setAutoFillBackground(false);
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("AccountLabelRow"));
        const int height = this->height();
        // The wipe's box is the label and 50 of gap, narrowing to nothing; the copy rides on its right edge.
        row->setFixedSize(_textWidth + ScrollingTextAnimation::kTrailingSpace + _textWidth, height);
        _wipe = new ScrollingTextAnimation(_text, _textWidth, row);
        _wipe->setObjectName(QStringLiteral("AccountLabelWipe"));
        _follower = label(_text, accountStyle(), "AccountLabelFollower", row);
        _follower->resize(_textWidth, height);
        // Each step of the animation places the follower again, so the copy tracks the wipe's
        // shrinking edge.
        connect(_wipe, &ScrollingTextAnimation::valueChanged, this, &AccountLabel::placeFollower);
        _marquee->setWidget(row);
        // The scroll area fills what it is given; the marquee lies on the card.
        row->setAutoFillBackground(false);
        _marquee->show();
        // Places the copy once before the first animation step, so it does not start out at 0,0.
        placeFollower();
    }
    // Runs on every call, so a resize while the marquee is already running still refits the scroll
    // area.
    _marquee->setGeometry(rect());
}

void AccountLabel::placeFollower()
{
    // Without a marquee there is nothing to place.
    if (!_wipe)
        return;
    // Example: a clipWidth of 120 gives the wipe the box 0..120 and starts the copy at x = 120.
    const int edge = _wipe->clipWidth();
    _wipe->setGeometry(0, 0, edge, height());
    _follower->move(edge, 0);
}

// --- subscription card -------------------------------------------------------------------------------

SubscriptionCard::Look SubscriptionCard::lookOf(const std::shared_ptr<ProfileState> &state)
{
    // One unwrap is enough, because ProfileError's constructor never stores another error as
    // previousState.
    std::shared_ptr<ProfileState> shown = state;
    if (auto error = std::dynamic_pointer_cast<ProfileError>(state))
        shown = error->previousState;
    const SubscriptionInfo &info = shown->subscriptionInfo;
    Look look;
    look.accountLabel = info.email;
    // The active flag picks which button the card gets.
    look.active = shown->isActive;
    // Nothing known yet: the loading marks stand in for both values.
    if (std::dynamic_pointer_cast<ProfileLoading>(shown) && info.formattedEndAt == kNaN) {
        look.loading = true;
        return look;
    }
    look.planName = info.name;
    look.expiryText = info.formattedEndAt;
    return look;
}

SubscriptionCard::SubscriptionCard(
    Look look, std::function<void()> onManage, std::function<void()> onPurchase, QWidget *parent)
    : QWidget(parent)
    , _look(std::move(look))
{
    setObjectName(QStringLiteral("SubscriptionCard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    column->setSpacing(16);

    auto *account = new QWidget(this);
    auto *accountRow = new QHBoxLayout(account);
    accountRow->setContentsMargins(0, 0, 0, 0);
    accountRow->setSpacing(10);
    accountRow->addWidget(new StatusDot(account), 0, Qt::AlignVCenter);
    // Stretch factor 1 gives the account label all the spare width, so the label's resize decides
    // between plain and marquee.
    accountRow->addWidget(new AccountLabel(_look.accountLabel, account), 1);
    column->addWidget(account);

    column->addWidget(valueRow(vu::tr(L10nEKeys::subscriptionActive), "SubscriptionCaption",
        vu::tr(_look.planName), "PlanName", _look.loading, this));
    column->addWidget(valueRow(vu::tr(L10nEKeys::subscriptionExpires), "ExpiresCaption", _look.expiryText,
        "ExpiryText", _look.loading, this));

    auto *divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("CardDivider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    // The colour is set through the Window role because autoFillBackground paints the frame with
    // it.
    palette.setColor(QPalette::Window, QColor::fromRgba(AppColors::divider));
    divider->setPalette(palette);
    column->addWidget(divider);

    // The card holds just one of the two buttons; the other callback is dropped.
    if (_look.active)
        column->addWidget(manageSubscriptionButton(std::move(onManage), this));
    else
        column->addWidget(purchaseSubscriptionButton(std::move(onPurchase), this));
}

void SubscriptionCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The card fills nothing itself apart from this white rounded rectangle, which has no border.
    path.addRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
    painter.fillPath(path, Qt::white);
}

// --- screen ------------------------------------------------------------------------------------------

ProfileScreen::ProfileScreen(QWidget *parent)
    : ProfileScreen(
        AppFeatureBloc<ProfileEvent, ProfileState>::create<ProfileBloc>(
            locator().get<VovorUriService>()->email(), ProfileBloc::Dependencies::fromRegistry(locator()))
            .release(),
        true, parent)
{ }

ProfileScreen::ProfileScreen(ProfileBloc *bloc, bool startLoad, QWidget *parent)
    : QWidget(parent)
    , _bloc(bloc)
{
    setObjectName(QStringLiteral("ProfileScreen"));
    // The bloc becomes a QObject child and is deleted after the destructor body has closed it.
    _bloc->setParent(this);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("ProfileScreenContent"));
    _column = new QVBoxLayout(content);
    _column->setContentsMargins(kScreenMargin, kScreenMargin, kScreenMargin, kScreenMargin);
    _column->setSpacing(0);
    QLabel *title = label(vu::tr(L10nEKeys::profileTitle),
        AppTextStyles::inter(25, QFont::DemiBold, Qt::black), "ProfileTitle", content);
    title->setAlignment(Qt::AlignCenter);
    _column->addWidget(title);
    // The title is item 0 and this spacing is item 1. That is why render inserts the first card at
    // 2, ahead of the stretch, which keeps sign-out at the bottom.
    _column->addSpacing(20);
    // The card goes here (index 2) and is replaced when what it shows changes.
    _column->addStretch();

    auto *signOut = new QWidget;
    auto *signOutRow = new QHBoxLayout(signOut);
    signOutRow->setContentsMargins(0, 0, 0, 0);
    signOutRow->setSpacing(10);
    signOutRow->addStretch();
    auto *logoutIcon = new SvgIcon(QStringLiteral(":/assets/icons/Logout.svg"), QSize(20, 20), {}, signOut);
    logoutIcon->setObjectName(QStringLiteral("ExitAccountIcon"));
    signOutRow->addWidget(logoutIcon, 0, Qt::AlignVCenter);
    signOutRow->addWidget(
        label(vu::tr(L10nEKeys::exitAccount), AppTextStyles::actionTextBigNegative(), "ButtonLabel", signOut),
        0, Qt::AlignVCenter);
    signOutRow->addStretch();
    _exitAccount = ActionButton::negative(
        signOut,
        [this] {
            // A tap after the bloc has closed adds no event.
            if (!_bloc->isClosed())
                _bloc->addNew<ProfileLogoutEvent>();
        },
        content);
    _exitAccount->setObjectName(QStringLiteral("ExitAccountButton"));
    _column->addWidget(_exitAccount);

    // Part of the layout, but never shown, never tapped and taking no room.
    _exitFromAllDevices = new QPushButton(vu::tr(L10nEKeys::exitFromAllDevices), content);
    _exitFromAllDevices->setObjectName(QStringLiteral("ExitFromAllDevicesButton"));
    _exitFromAllDevices->setFlat(true);
    _exitFromAllDevices->setStyleSheet(QStringLiteral("text-align: left;"));
    // Connected even though the button stays hidden and disabled; enabling it would send the
    // all-devices event.
    connect(_exitFromAllDevices, &QPushButton::clicked, this, [this] {
        if (!_bloc->isClosed())
            _bloc->addNew<ProfileLogoutFromAllDevicesEvent>();
    });
    _exitFromAllDevices->setVisible(false);
    _exitFromAllDevices->setEnabled(false);
    _column->addWidget(_exitFromAllDevices);

    _scaffold = new DecorativeScaffold(nullptr, content, false, kNavIndex, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_scaffold);

    new AppFeatureBlocConsumer<ProfileBloc>(
        this, _bloc, [this](const std::shared_ptr<ProfileState> &state) { render(state); },
        [this](const std::shared_ptr<ProfileState> &state) { onState(state); });
    // With startLoad false, the caller decides when the first event is sent.
    if (startLoad)
        _bloc->addNew<ProfileLoadSubscriptionEvent>();
}

ProfileScreen::~ProfileScreen()
{
    // The flow ends with the screen: a load that answers later changes nothing.
    _bloc->close();
}

void ProfileScreen::render(const std::shared_ptr<ProfileState> &state)
{
    // Looks are compared across all five fields, so any change in the label, the values, loading
    // or active rebuilds the card.
    const SubscriptionCard::Look look = SubscriptionCard::lookOf(state);
    // The same card stays, with its marquee and dots running on.
    if (_card && _card->look() == look)
        return;
    auto *card = new SubscriptionCard(
        look,
        [this] {
            if (!_bloc->isClosed())
                _bloc->addNew<ProfileManageSubscriptionEvent>();
        },
        [this] {
            if (!_bloc->isClosed())
                _bloc->addNew<ProfilePurchaseSubscriptionEvent>();
        });
    // _card is a QPointer, so it reads null if the card was deleted elsewhere, and a fresh card is
    // then inserted.
    if (SubscriptionCard *previous = _card.data()) {
        // The layout hands back the old card's item, which is ours to delete.
        delete _column->replaceWidget(previous, card);
        // The old card is hidden at once, and deleteLater leaves the actual deletion to the event
        // loop.
        previous->hide();
        previous->deleteLater();
    } else {
        // The layout reparents the new card to the content widget.
        _column->insertWidget(2, card);
    }
    _card = card;
}

void ProfileScreen::onState(const std::shared_ptr<ProfileState> &state)
{
    qCInfo(lcProfileScreen).noquote() << "Profile:" << profileStateName(state);
    // Every state is logged. Only the first LoggedOut navigates; _leaving blocks any repeat.
    if (!std::dynamic_pointer_cast<ProfileLoggedOut>(state) || _leaving)
        return;
    _leaving = true;
    // When no router is found nothing happens, and _leaving still stays true.
    if (Router *router = Router::of(this))
        router->go(Routes::login);
}

} // namespace vu
