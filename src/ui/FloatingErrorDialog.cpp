/*
 * Builds the error dialog as a child of the host's top-level window, covering it with a dark
 * barrier and sliding a card to its centre. The constructor lays out the icon, title, message and
 * close button. It then filters the window, to follow resizes, and the whole application, to hold
 * back keys meant for anything behind. closeDialog removes the application filter, hides the
 * dialog, hands focus on, emits closed and deletes it later. topDialog picks the top open dialog
 * by child order, so stacked dialogs pass the keyboard down in turn.
 */
#include "ui/FloatingErrorDialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "core/async/Wakeup.h"
#include "core/l10n/AppLocalizations.h"
#include "ui/ActionButton.h"
#include "ui/AppTextStyles.h"
#include "ui/AppTheme.h"
#include "ui/SvgIcon.h"
#include "ui/RoundedCard.h"
#include "ui/UiTimings.h"

Q_LOGGING_CATEGORY(lcErrorDialog, "vovoruri.ui.dialog")

namespace vu {

namespace {

// An ARGB colour: black with partial alpha, filled over the whole window by paintEvent.
constexpr QRgb kBarrier = 0x8A000000;

} // namespace

FloatingErrorDialog::FloatingErrorDialog(QWidget *host, const QString &title, const QString &message)
    : QWidget(host->window())
    , _card(new RoundedCard(this))
    , _slide(new QPropertyAnimation(_card, "pos", this))
{
    setObjectName(QStringLiteral("FloatingErrorDialog"));
    // The barrier: a click outside the card closes nothing.
    setAccessibleName(QStringLiteral("Dismiss"));
    // Mouse events the dialog receives stay here and do not travel on to the window beneath.
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);

    _card->setObjectName(QStringLiteral("ErrorCard"));
    _card->setFixedWidth(kCardWidth);
    auto *column = new QVBoxLayout(_card);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(0);
    column->addWidget(new SvgIcon(QStringLiteral(":/assets/icons/info.svg"), QSize(50, 50),
                                  AppColors::color(AppColors::errorRed), _card),
                      0, Qt::AlignHCenter);
    column->addSpacing(20);
    _title = new QLabel(vu::tr(title), _card);
    _title->setObjectName(QStringLiteral("ErrorTitle"));
    AppTextStyles::inter(25, QFont::DemiBold, Qt::black).applyTo(_title);
    _title->setAlignment(Qt::AlignCenter);
    _title->setWordWrap(true);
    column->addWidget(_title);
    column->addSpacing(10);
    _message = new QLabel(vu::tr(message), _card);
    _message->setObjectName(QStringLiteral("ErrorMessage"));
    AppTextStyles::inter(16, QFont::Normal, AppColors::color(AppColors::messageGrey)).applyTo(_message);
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    column->addWidget(_message);
    column->addSpacing(40);
    // The button's action holds a guarded pointer, so a click arriving after the dialog is gone
    // does nothing.
    QPointer<FloatingErrorDialog> self(this);
    _closeButton = ActionButton::text([self] {
        if (self)
            self->closeDialog();
    }, vu::tr(L10nEKeys::close), {}, _card);
    _closeButton->setObjectName(QStringLiteral("ErrorCloseButton"));
    column->addWidget(_closeButton);

    QWidget *window = parentWidget();
    // eventFilter follows the window's resizes, keeping the barrier full-size and the card
    // centred.
    window->installEventFilter(this);
    // Modal for the keyboard too: keys meant for the screen behind are held back while this is on top.
    _focusBefore = window->focusWidget();
    // From here every event in the application passes through eventFilter, until closeDialog
    // removes the filter.
    QCoreApplication::instance()->installEventFilter(this);
    setGeometry(window->rect());
    _card->adjustSize();
    // With word-wrapped labels the height depends on the width. It is fixed from heightForWidth at
    // the card width, falling back to the size hint when that returns 0 or less.
    _card->setFixedHeight(_card->heightForWidth(kCardWidth) > 0 ? _card->heightForWidth(kCardWidth) : _card->sizeHint().height());

    const QPoint rest = restingPosition();
    // The slide starts one card height above the rest position: a 300 px card resting at y = 200
    // starts at y = -100.
    const QPoint start = rest - QPoint(0, _card->height());
    _card->move(start);
    _slide->setDuration(int(UiTimings::current().errorDialogSlide.count()));
    _slide->setStartValue(start);
    _slide->setEndValue(rest);
    _slide->setEasingCurve(QEasingCurve::OutCubic);
    show();
    raise();
    _closeButton->setFocus();
    // A zero duration puts the card at rest at once, with no animation.
    if (_slide->duration() > 0)
        _slide->start();
    else
        _card->move(rest);
    qCInfo(lcErrorDialog) << "Error dialog shown";
}

QString FloatingErrorDialog::title() const
{
    return _title->text();
}

QString FloatingErrorDialog::message() const
{
    return _message->text();
}

QPoint FloatingErrorDialog::restingPosition() const
{
    return {(width() - _card->width()) / 2, (height() - _card->height()) / 2};
}

bool FloatingErrorDialog::isSliding() const
{
    return _slide->state() == QAbstractAnimation::Running;
}

void FloatingErrorDialog::closeDialog()
{
    // Guards against a second close. _closing also removes this dialog from topDialog's answers
    // and stops its filter from acting.
    if (_closing)
        return;
    _closing = true;
    QCoreApplication::instance()->removeEventFilter(this);
    // Marked closing and hidden first, so topDialog below finds the next dialog rather than this
    // one.
    hide();
    // The keyboard goes back to the dialog below, or to where it was before this one opened.
    if (FloatingErrorDialog *below = topDialog(parentWidget()))
        below->_closeButton->setFocus(Qt::OtherFocusReason);
    else if (_focusBefore)
        _focusBefore->setFocus(Qt::OtherFocusReason);
    Q_EMIT closed();
    // Deletion is deferred because closeDialog runs from inside the close button's own click
    // handling.
    deleteLater();
}

FloatingErrorDialog *FloatingErrorDialog::topDialog(const QWidget *window)
{
    if (!window)
        return nullptr;
    // Children are kept in stacking order: the last one is on top.
    const QObjectList &children = window->children();
    // The scan runs from the back to find the topmost dialog, skipping any that are closing or
    // hidden.
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        auto *dialog = qobject_cast<FloatingErrorDialog *>(*it);
        if (dialog && !dialog->_closing && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

bool FloatingErrorDialog::focusNextPrevChild(bool next)
{
    // Tab and Backtab go round the dialog's own controls: its close button.
    _closeButton->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool FloatingErrorDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Every dialog handles this, even one covered by another, so all of them keep the window's
    // size.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        // While the card is sliding, its position is left to the animation.
        if (!isSliding())
            _card->move(restingPosition());
    }
    // Only the top open dialog acts, and only on events for widgets behind it. Its own controls
    // and other windows' events pass through untouched.
    if (_closing || !isBehind(watched) || topDialog(parentWidget()) != this)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
        // Returning true consumes the event, so it never reaches its target.
        return true; // held back
    case QEvent::FocusIn:
        // Something behind took the focus (a screen's own timer, say): it goes back to the dialog.
        QTimer::singleShot(0, _closeButton, [button = _closeButton] { button->setFocus(Qt::OtherFocusReason); });
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

bool FloatingErrorDialog::isBehind(QObject *watched) const
{
    // A shortcut belongs to the widget it was made for.
    QObject *owner = watched->isWidgetType() ? watched : watched->parent();
    if (!owner || !owner->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(owner);
    // Behind means in the same window, but neither this dialog nor inside it. Another dialog in
    // the same window counts as behind.
    return widget->window() == window() && widget != this && !isAncestorOf(widget);
}

void FloatingErrorDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(kBarrier));
}

void FloatingErrorDialog::mousePressEvent(QMouseEvent *event)
{
    // Swallowed: the barrier does not dismiss the dialog.
    event->accept();
}

QCoro::Task<void> showFloatingErrorDialog(QWidget *context, QString title, QString message)
{
    // With no context there is no window to cover, so the task completes at once.
    if (!context) {
        qCWarning(lcErrorDialog) << "No screen to show the error dialog over";
        co_return;
    }
    auto wakeup = std::make_shared<Wakeup>();
    auto *dialog = new FloatingErrorDialog(context, title, message);
    // Either this signal or destroyed can wake the waiting caller.
    QObject::connect(dialog, &FloatingErrorDialog::closed, dialog, [wakeup] { wakeup->wake(); });
    // A window that goes takes the dialog with it; the caller is released then too.
    QObject::connect(dialog, &QObject::destroyed, [wakeup] { wakeup->wake(); });
    // The awaiter waits on the shared Wakeup, which the two lambdas keep alive through their
    // copies of the pointer.
    Wakeup::Awaiter awaiter(wakeup.get());
    co_await awaiter;
}

} // namespace vu
