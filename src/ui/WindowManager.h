#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace vu {

// The calls start-up makes on the main window. Each completes when the window has taken it.
class WindowManager
{
public:
    virtual ~WindowManager() = default;

    virtual QCoro::Task<void> ensureInitialized() = 0;
    virtual QCoro::Task<void> waitUntilReadyToShow() = 0;
    virtual QCoro::Task<void> setSize(QSize size) = 0;
    virtual QCoro::Task<void> setMinimumSize(QSize size) = 0;
    virtual QCoro::Task<void> setMaximumSize(QSize size) = 0;
    virtual QCoro::Task<void> setFullScreen(bool fullScreen) = 0;
    virtual QCoro::Task<void> setMaximizable(bool maximizable) = 0;
    virtual QCoro::Task<void> setResizable(bool resizable) = 0;
    virtual QCoro::Task<void> setMinimizable(bool minimizable) = 0;
};

// Drives a top-level QWidget.
class QtWindowManager : public WindowManager
{
public:
    explicit QtWindowManager(QWidget *window);

    QCoro::Task<void> ensureInitialized() override;
    QCoro::Task<void> waitUntilReadyToShow() override;
    QCoro::Task<void> setSize(QSize size) override;
    QCoro::Task<void> setMinimumSize(QSize size) override;
    QCoro::Task<void> setMaximumSize(QSize size) override;
    QCoro::Task<void> setFullScreen(bool fullScreen) override;
    QCoro::Task<void> setMaximizable(bool maximizable) override;
    QCoro::Task<void> setResizable(bool resizable) override;
    QCoro::Task<void> setMinimizable(bool minimizable) override;

private:
    QWidget &window();
    void setFlag(Qt::WindowType flag, bool on);

    QPointer<QWidget> _window;
};

// The window's fixed size in logical pixels.
inline constexpr QSize kWindowSize {420, 730};

// Waits for the window to be ready, then fixes it at one size that can only be minimised and restored.
QCoro::Task<void> setupDesktop(WindowManager &windowManager);

} // namespace vu
