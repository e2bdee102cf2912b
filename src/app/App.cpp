#include "app/App.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QPalette>
#include <QStackedLayout>
#include <QTranslator>

#include "core/l10n/AppLocalizations.h"

Q_LOGGING_CATEGORY(lcApp, "vovoruri.app")

namespace vu {

namespace {
constexpr QRgb kBackground = 0xFFF3F3F3;
}

MainWindow::MainWindow(QWidget *parent)
    : QWidget(parent)
    , _layout(new QStackedLayout(this))
{
    _layout->setContentsMargins(0, 0, 0, 0);
    setWindowTitle(QString::fromLatin1(App::kTitle));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(kBackground));
    setPalette(palette);
    setAutoFillBackground(true);
}

void MainWindow::setRootView(QWidget *view)
{
    if (_rootView) {
        _layout->removeWidget(_rootView);
        _rootView->deleteLater();
    }
    _rootView = view;
    _layout->addWidget(view);
    _layout->setCurrentWidget(view);
}

App::App(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("App"));
    setWindowTitle(QString::fromLatin1(kTitle));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(kBackground));
    setPalette(palette);
    setAutoFillBackground(true);
}

App::~App()
{
    if (_qtTranslator)
        QCoreApplication::removeTranslator(_qtTranslator);
}

void App::applyLanguage(const QStringList &preferredLanguages)
{
    const QString language = resolveLanguage(preferredLanguages);
    AppLocalizations::setCurrent(lookupAppLocalizations(language));
    qCInfo(lcApp) << "Interface language:" << language;

    if (!_qtTranslator)
        _qtTranslator = new QTranslator(this);
    else
        QCoreApplication::removeTranslator(_qtTranslator);
    if (_qtTranslator->load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(_qtTranslator);
}

void runApp(MainWindow &window, App *app)
{
    window.setWindowTitle(QString::fromLatin1(App::kTitle));
    window.setRootView(app);
    window.show();
}

} // namespace vu
