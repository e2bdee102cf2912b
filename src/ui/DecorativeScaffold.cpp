/*
 * Lays out a full-screen frame: a background widget sized by hand to the whole scaffold and kept
 * lowest, and over it a vertical layout of an optional back bar, the stretching content and an
 * optional tab bar. The background stays out of the layout, so resizeEvent must size it. BackBar
 * is a private helper whose tap area pops the router when a left click is released over it.
 */
#include "ui/DecorativeScaffold.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "core/l10n/AppLocalizations.h"
#include "ui/router/Router.h"
#include "ui/AppTextStyles.h"
#include "ui/AppTheme.h"
#include "ui/BottomNavBar.h"
#include "ui/SvgIcon.h"

namespace vu {

namespace {

// The back chevron and its label; a tap on either pops the current route.
class BackBar : public QWidget
{
public:
    explicit BackBar(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("BackBar"));
        setFixedHeight(44);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 0, 16, 0);
        row->setSpacing(4);
        // The chevron and the label share one plain widget, so they form a single target; the
        // stretch after it keeps the rest of the bar untappable.
        auto *tapArea = new QWidget(this);
        tapArea->setObjectName(QStringLiteral("BackButton"));
        tapArea->setCursor(Qt::PointingHandCursor);
        auto *inner = new QHBoxLayout(tapArea);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(4);
        inner->addWidget(new SvgIcon(QStringLiteral(":/assets/icons/back_chevron.svg"), QSize(20, 20), Qt::black, tapArea));
        auto *label = new QLabel(vu::tr(L10nEKeys::backButtonTitle), tapArea);
        label->setObjectName(QStringLiteral("BackLabel"));
        AppTextStyles::inter(14, QFont::DemiBold, Qt::black).applyTo(label);
        // The label ignores the mouse, so presses over it land on the tap area, whose release the
        // filter sees.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        inner->addWidget(label);
        row->addWidget(tapArea);
        row->addStretch();
        tapArea->installEventFilter(this);
        _tapArea = tapArea;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only a left release still inside the tap area counts, so dragging off before release
        // cancels. The event is consumed even when no router is found.
        if (watched == _tapArea && event->type() == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton && _tapArea->rect().contains(mouse->position().toPoint())) {
                if (Router *router = Router::of(this))
                    router->pop();
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    QWidget *_tapArea;
};

} // namespace

DecorativeScaffold::DecorativeScaffold(QWidget *background, QWidget *content, bool showBackButton, int navIndex, QWidget *parent)
    : QWidget(parent)
    , _background(background ? background : new QWidget)
    , _content(content ? content : new QWidget)
{
    setObjectName(QStringLiteral("DecorativeScaffold"));
    // The scaffold paints a solid light fill itself, under the background layer.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, AppColors::color(AppColors::lightBackground));
    setPalette(palette);

    // The background is a child but not in the layout; lower() puts it beneath the bars and the
    // content.
    _background->setParent(this);
    _background->lower();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (showBackButton) {
        _backBar = new BackBar(this);
        column->addWidget(_backBar);
    }
    column->addWidget(_content, 1);
    // Any index outside 0..3, not only −1, gives no tab bar.
    if (navIndex >= 0 && navIndex <= 3) {
        _navBar = new BottomNavBar(navIndex, this);
        column->addWidget(_navBar);
    }
}

void DecorativeScaffold::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The background covers the whole scaffold, including the back bar and tab bar areas. It is
    // lowered again after each resize in case a sibling was raised since.
    _background->setGeometry(rect());
    _background->lower();
}

} // namespace vu
