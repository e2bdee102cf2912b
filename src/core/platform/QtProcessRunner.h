#pragma once

#include "core/platform/ProcessRunner.h"

namespace vu {

// Runs child processes through QProcess on the calling thread's event loop.
//
// Children get an empty standard input (end of file at once), so a program that reads it never waits
// for input nobody will send. A started process delivers its output and its end from the first turn of
// the event loop after something connects to it, so nothing it printed early is lost while the caller
// is still wiring up. Destroying a RunningProcess kills the child; it is reaped in the background.
class QtProcessRunner final : public ProcessRunner
{
public:
    QCoro::Task<ProcessResult> run(
        QString program, QStringList arguments, QString workingDirectory = {}) override;
    QCoro::Task<std::unique_ptr<RunningProcess>> start(
        QString program, QStringList arguments, QString workingDirectory = {}) override;
};

} // namespace vu
