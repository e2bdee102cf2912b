#pragma once

#include <QWidget>

namespace vu {

class BottomNavBar;

// The frame of every full screen: a decorative layer behind everything that fills the window and never
// scrolls, and over it the content, with an optional back bar on top and the tab bar at the bottom.
class DecorativeScaffold : public QWidget
{
    Q_OBJECT
public:
    // navIndex -1: no tab bar. The scaffold takes ownership of both widgets (either may be null).
    DecorativeScaffold(QWidget *background, QWidget *content, bool showBackButton, int navIndex, QWidget *parent = nullptr);

    QWidget *background() const { return _background; }
    QWidget *content() const { return _content; }
    QWidget *backBar() const { return _backBar; }
    BottomNavBar *navBar() const { return _navBar; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *_background;
    QWidget *_content;
    QWidget *_backBar = nullptr;
    BottomNavBar *_navBar = nullptr;
};

} // namespace vu
