#include "core/platform/AdoptedProcess.h"

namespace vu {

AdoptedProcess::AdoptedProcess(ProcessIdentity identity, std::shared_ptr<ProcessInspector> inspector,
                               std::chrono::milliseconds watchPeriod, QObject *parent)
    : RunningProcess(parent)
    , _identity(std::move(identity))
    , _inspector(std::move(inspector))
{
    connect(&_watch, &QTimer::timeout, this, &AdoptedProcess::check);
    _watch.start(watchPeriod);
}

void AdoptedProcess::kill()
{
    if (_ended)
        return;
    _inspector->terminate(_identity.pid);
    // The end is reported from the event loop, as a child's would be.
    QTimer::singleShot(0, this, &AdoptedProcess::check);
}

void AdoptedProcess::check()
{
    if (_ended)
        return;
    const auto now = _inspector->identify(_identity.pid);
    if (now && *now == _identity)
        return;
    _ended = true;
    _watch.stop();
    Q_EMIT finished(-1, false); // its exit code went to its own parent
}

} // namespace vu
