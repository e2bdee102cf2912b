#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace vu {

// Name, version and build number of the running application.
struct AppInformation
{
    QString appName;
    QString version;
    QString buildNumber;

    // "VovorUri@1.0.0+1": the release name crash reports carry.
    QString releaseName() const { return appName + QLatin1Char('@') + version + QLatin1Char('+') + buildNumber; }
};

class AppInformationQuery
{
public:
    virtual ~AppInformationQuery() = default;
    virtual QCoro::Task<AppInformation> query() const = 0;
};

// Answers from what the build recorded.
class BuildAppInformationQuery : public AppInformationQuery
{
public:
    QCoro::Task<AppInformation> query() const override;
    static AppInformation current();
};

} // namespace vu
