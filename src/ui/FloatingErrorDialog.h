#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QPropertyAnimation;

namespace vu {

class ActionButton;

// The one error dialog: a barrier over the whole window that a click does not dismiss, and a white card
// that slides down from one card height above its place to the centre. Only its close button closes it.
// It is modal for the keyboard as well: while it is the top dialog of its window, Tab stays on its own
// button and no key or shortcut reaches the screen behind (nor a dialog below it).
class FloatingErrorDialog : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCardWidth = 360;

    // Shown at once over `host`'s window; title and message are translated when they are key names.
    FloatingErrorDialog(QWidget *host, const QString &title, const QString &message);

    QString title() const;
    QString message() const;
    QWidget *card() const { return _card; }
    ActionButton *closeButton() const { return _closeButton; }
    // Where the card rests (centred in the window).
    QPoint restingPosition() const;
    bool isSliding() const;

    void closeDialog();

    // The open dialog on top of `window`, if any.
    static FloatingErrorDialog *topDialog(const QWidget *window);

Q_SIGNALS:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    // Whether `watched` (a widget, or a shortcut of one) belongs to what lies behind this dialog.
    bool isBehind(QObject *watched) const;

    // First: other dialogs' event filters read it while this one is still building its children.
    bool _closing = false;
    QWidget *_card;
    QLabel *_title;
    QLabel *_message;
    ActionButton *_closeButton;
    QPropertyAnimation *_slide;
    QPointer<QWidget> _focusBefore;
};

// Shows the error dialog over the screen `context` belongs to and completes when the user has closed
// it (or the window has gone).
QCoro::Task<void> showFloatingErrorDialog(QWidget *context, QString title, QString message);

} // namespace vu
