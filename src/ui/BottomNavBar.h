#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace vu {

class Router;
class SvgIcon;

// One tab: icon above the label. Selected: brand-green rounded background and white icon; otherwise
// no background and a brand-green icon.
class NavItem : public QAbstractButton
{
    Q_OBJECT
public:
    NavItem(const QString &iconPath, const QString &label, bool selected, std::function<void()> onTap,
            QWidget *parent = nullptr);
    bool isSelected() const { return _selected; }
    QString label() const { return text(); }
    SvgIcon *icon() const { return _icon; }
    QSize sizeHint() const override { return {80, 56}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _selected;
    SvgIcon *_icon;
};

// The dark strip of the four tabs at the bottom of the window.
class BottomNavBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 76;

    explicit BottomNavBar(int selectedIndex, QWidget *parent = nullptr);
    int selectedIndex() const { return _selectedIndex; }
    NavItem *item(int index) const;

    // The tab rules: tab 0 pops back to the VPN screen; another tab is pushed over the VPN screen or
    // replaces the tab page shown.
    static void navigate(Router &router, int selectedIndex, int tappedIndex);
    static QString routeOf(int index);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _selectedIndex;
    QList<NavItem *> _items;
};

} // namespace vu
