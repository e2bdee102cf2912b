/*
 * Builds the dark four-tab bar and its tab buttons, and turns a tap into a router call. The
 * constructor creates one NavItem per kTabs entry and marks only the one at selectedIndex as
 * selected. Each item's tap finds the router from the bar and passes the bar's selected index and
 * the tapped index to navigate. navigate and routeOf are static, so the tab rules depend only on
 * the two indexes and the router.
 */
#include "ui/BottomNavBar.h"

#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>

#include "core/l10n/AppLocalizations.h"
#include "ui/router/Router.h"
#include "ui/router/Routes.h"
#include "ui/AppTheme.h"
#include "ui/SvgIcon.h"

Q_LOGGING_CATEGORY(lcNavBar, "vovoruri.ui.navbar")

namespace vu {

namespace {
constexpr int kIconSize = 24;
constexpr int kBarRadius = 20;
constexpr int kItemRadius = 12;

struct Tab
{
    const char *icon;
    const char *labelKey; // null: the same text in every language
};
// The order must match routeOf: 0 VPN, 1 region, 2 profile, 3 information.
constexpr Tab kTabs[] = {
    {":/assets/icons/globe.svg", nullptr},
    {":/assets/icons/location_pin.svg", "regionTitle"},
    {":/assets/icons/account_circle.svg", "profileTitle"},
    {":/assets/icons/information.svg", "information"},
};
} // namespace

NavItem::NavItem(const QString &iconPath, const QString &label, bool selected, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent)
    , _selected(selected)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFont(AppFonts::interFont(12, QFont::DemiBold));
    _icon = new SvgIcon(iconPath, QSize(kIconSize, kIconSize),
                        selected ? QColor(Qt::white) : AppColors::color(AppColors::brandGreen), this);
    // The callback is moved into the lambda; an empty function makes a tap do nothing.
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap)
            onTap();
    });
}

void NavItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (_selected) {
        QPainterPath shape;
        // The inset of 4 px on each side leaves a gap between the selected background and the
        // item's edges.
        shape.addRoundedRect(QRectF(rect()).adjusted(4, 0, -4, 0), kItemRadius, kItemRadius);
        painter.fillPath(shape, AppColors::color(AppColors::brandGreen));
    }
    const int textHeight = fontMetrics().height();
    // The icon, a 4 px gap and one text line are centred as a block. For example, height 56, icon
    // 24 and text height 15 give top = (56 − 43) / 2 = 6, so the text starts at y 34.
    const int top = (height() - kIconSize - 4 - textHeight) / 2;
    // The icon is a child widget, so it is placed here on each paint instead of by a layout.
    _icon->move((width() - kIconSize) / 2, top);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(QRect(0, top + kIconSize + 4, width(), textHeight), Qt::AlignHCenter | Qt::AlignTop, text());
}

BottomNavBar::BottomNavBar(int selectedIndex, QWidget *parent)
    : QWidget(parent)
    , _selectedIndex(selectedIndex)
{
    setObjectName(QStringLiteral("BottomNavBar"));
    setFixedHeight(kHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(0);
    // The loop bound of 4 must equal the number of kTabs entries.
    for (int index = 0; index < 4; ++index) {
        const Tab &tab = kTabs[index];
        const QString label = tab.labelKey ? vu::tr(QString::fromLatin1(tab.labelKey)) : QStringLiteral("VPN");
        auto *item = new NavItem(QString::fromLatin1(tab.icon), label, index == selectedIndex, [this, index] {
            // The router is looked up at each tap; a tap on a bar outside any router is logged and
            // ignored.
            Router *router = Router::of(this);
            if (!router) {
                qCWarning(lcNavBar) << "Tab tapped outside a router";
                return;
            }
            navigate(*router, _selectedIndex, index);
        }, this);
        row->addWidget(item, 1);
        _items.append(item);
    }
}

NavItem *BottomNavBar::item(int index) const
{
    // QList::value returns nullptr for an index out of range.
    return _items.value(index);
}

QString BottomNavBar::routeOf(int index)
{
    switch (index) {
    case 0:
        return Routes::vpn;
    case 1:
        return Routes::region;
    case 2:
        return Routes::profile;
    case 3:
        return Routes::information;
    }
    // An index outside 0..3 gives an empty route.
    return {};
}

void BottomNavBar::navigate(Router &router, int selectedIndex, int tappedIndex)
{
    // Tab 0 pops only when another tab is shown and the router can pop; tapping it on the VPN
    // screen does nothing.
    if (tappedIndex == 0) {
        if (selectedIndex != 0 && router.canPop())
            router.pop();
        return;
    }
    if (tappedIndex == selectedIndex)
        return;
    // For example, selected 0 and tapped 2 pushes the profile route, while selected 1 and tapped 3
    // replaces it with information. Either way, one tab page at most sits over the VPN screen.
    if (selectedIndex == 0)
        router.push(routeOf(tappedIndex));
    else
        router.replace(routeOf(tappedIndex));
}

void BottomNavBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const QRectF area(rect());
    // Rounded top corners only.
    shape.addRoundedRect(area.adjusted(0, 0, 0, kBarRadius), kBarRadius, kBarRadius);
    // The rounded rect reaches kBarRadius below the widget, and clipping to rect() cuts off its
    // lower rounded corners.
    painter.setClipRect(rect());
    painter.fillPath(shape, AppColors::color(AppColors::darkBar));
}

} // namespace vu
