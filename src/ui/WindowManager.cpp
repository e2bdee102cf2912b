/*
 * Applies start-up settings to one top-level QWidget held through a QPointer, so every call goes
 * through window(), which throws AppException once the widget has been destroyed. Every setter
 * acts at once and completes without suspending; only waitUntilReadyToShow yields to the event
 * loop. setupDesktop calls them in a fixed order, and that order matters: setResizable(false)
 * comes last and pins the window at whatever size it has then.
 */
#include "ui/WindowManager.h"

#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "core/errors/AppException.h"

namespace vu {

QtWindowManager::QtWindowManager(QWidget *window)
    : _window(window)
{
}

QWidget &QtWindowManager::window()
{
    // QPointer turns null when the widget is destroyed, so a stale manager fails with an error
    // rather than using a dead widget.
    if (!_window)
        throw AppException(QStringLiteral("The main window is gone"));
    return *_window;
}

void QtWindowManager::setFlag(Qt::WindowType flag, bool on)
{
    QWidget &w = window();
    // Decorations are chosen by us, not by the window system's defaults.
    Qt::WindowFlags flags = w.windowFlags() | Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
        | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    flags.setFlag(flag, on);
    const bool wasVisible = w.isVisible();
    w.setWindowFlags(flags);
    if (wasVisible)
        w.show(); // changing flags hides a shown window
}

QCoro::Task<void> QtWindowManager::ensureInitialized()
{
    window().setAttribute(Qt::WA_DontShowOnScreen, false);
    co_return;
}

QCoro::Task<void> QtWindowManager::waitUntilReadyToShow()
{
    QPointer<QWidget> guard = _window;
    // The native window exists once it has been created; give the event loop one turn for it.
    window().winId();
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // Checked after the zero-length sleep resumes, because the widget can be destroyed while the
    // coroutine waits.
    if (!guard)
        throw AppException(QStringLiteral("The main window is gone"));
}

QCoro::Task<void> QtWindowManager::setSize(QSize size)
{
    window().resize(size);
    co_return;
}

QCoro::Task<void> QtWindowManager::setMinimumSize(QSize size)
{
    window().setMinimumSize(size);
    co_return;
}

QCoro::Task<void> QtWindowManager::setMaximumSize(QSize size)
{
    window().setMaximumSize(size);
    co_return;
}

QCoro::Task<void> QtWindowManager::setFullScreen(bool fullScreen)
{
    QWidget &w = window();
    // Only the full-screen bit is set or cleared; other state bits, such as minimized, are kept.
    w.setWindowState(fullScreen ? (w.windowState() | Qt::WindowFullScreen) : (w.windowState() & ~Qt::WindowFullScreen));
    co_return;
}

QCoro::Task<void> QtWindowManager::setMaximizable(bool maximizable)
{
    setFlag(Qt::WindowMaximizeButtonHint, maximizable);
    // Removing the button alone would leave an already maximized window maximized, so that state
    // bit is cleared too.
    if (!maximizable)
        window().setWindowState(window().windowState() & ~Qt::WindowMaximized);
    co_return;
}

QCoro::Task<void> QtWindowManager::setResizable(bool resizable)
{
    QWidget &w = window();
    if (resizable) {
        // Resetting the limits to 0 and QWIDGETSIZE_MAX also undoes any earlier setMinimumSize or
        // setMaximumSize.
        w.setMinimumSize(0, 0);
        w.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        // setFixedSize sets both limits to the current size; in setupDesktop that is 420x730, from
        // the earlier setSize.
        w.setFixedSize(w.size());
    }
    setFlag(Qt::MSWindowsFixedSizeDialogHint, !resizable);
    co_return;
}

QCoro::Task<void> QtWindowManager::setMinimizable(bool minimizable)
{
    setFlag(Qt::WindowMinimizeButtonHint, minimizable);
    co_return;
}

QCoro::Task<void> setupDesktop(WindowManager &windowManager)
{
    co_await windowManager.ensureInitialized();
    co_await windowManager.waitUntilReadyToShow();
    co_await windowManager.setSize(kWindowSize);
    co_await windowManager.setMinimumSize(kWindowSize);
    co_await windowManager.setMaximumSize(kWindowSize);
    co_await windowManager.setFullScreen(false);
    co_await windowManager.setMaximizable(false);
    co_await windowManager.setResizable(false);
    co_await windowManager.setMinimizable(true);
}

} // namespace vu
