#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/errors/StackTrace.h"

namespace vu {

// What FatalErrorTrap left behind for a process that died.
struct FatalRecord
{
    QString kind; // "terminate" or "signal"
    int signal = 0;
    QString signalName; // "SIGSEGV", ...
    QString type; // terminate: the type of the exception in flight, if any
    QString value;
    QDateTime time;
    QString release;
    quint64 threadId = 0;
    QList<StackFrame> frames; // innermost first
};

// The last word of a dying process: std::terminate and the fatal signals write a record into the
// pending directory (async-signal-safe where it has to be), then the process dies as it would have.
// The crash reporter sends the record on the next start.
class FatalErrorTrap
{
public:
    static constexpr const char *recordSuffix = ".vucrash";

    // Creates the directory and installs the handlers; false when the directory is unusable.
    // Call once, early, on the main thread.
    static bool install(const QString &pendingDirectory, const QString &release);

    // Records waiting in `pendingDirectory`, oldest first.
    static QStringList pendingRecords(const QString &pendingDirectory);

    static std::optional<FatalRecord> parseRecord(const QByteArray &data);
    // One line as backtrace_symbols writes it: "module(symbol+0x1f) [0x7f...]".
    static std::optional<StackFrame> parseBacktraceLine(const QString &line);
    static QString signalName(int signal);
};

} // namespace vu
