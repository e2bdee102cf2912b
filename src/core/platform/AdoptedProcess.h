#pragma once

#include <QTimer>

#include <chrono>
#include <memory>

#include "core/platform/ProcessInspector.h"
#include "core/platform/ProcessRunner.h"

namespace vu {

// A process that an earlier run of the program started, held by its identity: no output reaches us, and
// its end is noticed by looking every `watchPeriod` (or right after kill()). It counts as ended once no
// process with the same id, start time and executable runs any more.
class AdoptedProcess final : public RunningProcess
{
    Q_OBJECT
public:
    AdoptedProcess(ProcessIdentity identity, std::shared_ptr<ProcessInspector> inspector,
                   std::chrono::milliseconds watchPeriod, QObject *parent = nullptr);

    qint64 processId() const override { return _identity.pid; }
    bool isRunning() const override { return !_ended; }
    void kill() override;

private:
    void check();

    ProcessIdentity _identity;
    std::shared_ptr<ProcessInspector> _inspector;
    QTimer _watch;
    bool _ended = false;
};

} // namespace vu
