#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace vu {

// Enough to recognise one process again later, even from another run of the program: a process id alone
// may have been given to another program since.
struct ProcessIdentity
{
    qint64 pid = 0;
    // When the process started, in the system's own units (Linux: clock ticks since boot; Windows: FILETIME).
    quint64 startTime = 0;
    // The file the process runs, as the system reports it.
    QString executable;

    bool operator==(const ProcessIdentity &) const = default;
};

// Looks at, and ends, processes that this run of the program did not start itself.
class ProcessInspector
{
public:
    virtual ~ProcessInspector() = default;

    // The identity of the running process `pid`; none when no such process runs or it cannot be read.
    virtual std::optional<ProcessIdentity> identify(qint64 pid) const = 0;
    // Ends the process at once; false when it could not be ended.
    virtual bool terminate(qint64 pid) const = 0;
};

// This platform's processes: /proc on Linux, the process handle and its image name on Windows.
class SystemProcessInspector final : public ProcessInspector
{
public:
    std::optional<ProcessIdentity> identify(qint64 pid) const override;
    bool terminate(qint64 pid) const override;
};

} // namespace vu
