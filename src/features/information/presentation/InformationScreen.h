#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include "core/l10n/L10nEKeys.h"

#include <functional>
#include <memory>
#include <optional>

namespace vu {

class ActionButton;
class AppSettings;
class UrlOpener;

// The links the screen opens and the handles it shows, from the settings supplied with the application.
struct InformationLinks
{
    QString channelUrl;
    QString channelHandle;
    QString supportBotUrl;
    QString supportBotHandle;
    QString webSiteUrl;
    QString documentsSiteUrl;
    QString salesBotPageUrl;

    static InformationLinks fromSettings(const AppSettings &settings);
};

// One link button: the kit's basic action button with a row of the icon, 10 of gap and the label.
struct InformationIconButton
{
    std::optional<QColor> backgroundColor;
    QWidget *icon = nullptr;
    QString label;
    std::function<void()> action;

    ActionButton *build(QWidget *parent = nullptr) const;
};

// The information screen: version, channel / support / web-site links, the statement and the four
// documents. No state container, no back button; rebuilt from the current language.
class InformationScreen : public QWidget
{
    Q_OBJECT
public:
    struct Document
    {
        L10nEKeys key;
        const char *path;
    };
    static const QList<Document> &documents();

    InformationScreen(InformationLinks links, std::shared_ptr<UrlOpener> opener, QString version,
                      QWidget *parent = nullptr);

private:
    void open(const QString &url) const;

    InformationLinks _links;
    std::shared_ptr<UrlOpener> _opener;
};

} // namespace vu
