#pragma once

#include <QPointer>
#include <QWidget>

class QStackedLayout;
class QTranslator;

namespace vu {

// The top-level window. It exists from the start so that it can be fixed in size before anything is
// shown; the root view is put into it when the user interface starts.
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    void setRootView(QWidget *view);
    QWidget *rootView() const { return _rootView; }

private:
    QStackedLayout *_layout;
    QPointer<QWidget> _rootView;
};

// The root view of the application: title, language and (later) the router live here.
class App : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char *kTitle = "VovorUri";

    explicit App(QWidget *parent = nullptr);
    ~App() override;

    // Chooses the language from the operating system's preferred languages and installs it, together
    // with Qt's own texts for that language where they are installed.
    void applyLanguage(const QStringList &preferredLanguages);

private:
    QTranslator *_qtTranslator = nullptr;
};

// Shows `app` as the content of `window`.
void runApp(MainWindow &window, App *app);

} // namespace vu
