/*
 * Identifies and kills processes by id through the operating system: a limited-rights process
 * handle on Windows, the /proc files elsewhere. identify returns an identity only for a process
 * that is still running and whose start time could be read, and terminate ends it without a grace
 * period.
 */
#include "core/platform/ProcessInspector.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <iterator>

#include <windows.h>
#else
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/types.h>
#endif

namespace vu {

#ifdef Q_OS_WIN

std::optional<ProcessIdentity> SystemProcessInspector::identify(qint64 pid) const
{
    if (pid <= 0)
        return std::nullopt;
    // An id that names no process, or one this user may not open, yields none.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return std::nullopt;
    std::optional<ProcessIdentity> identity;
    DWORD exitCode = 0;
    FILETIME created {}, exited {}, kernel {}, user {};
    wchar_t image[MAX_PATH * 4];
    DWORD length = DWORD(std::size(image));
    // The process must report STILL_ACTIVE and all three queries must succeed. Otherwise identity
    // stays empty, but the handle is still closed below.
    if (GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE
        && GetProcessTimes(process, &created, &exited, &kernel, &user)
        && QueryFullProcessImageNameW(process, 0, image, &length)) {
        ProcessIdentity found;
        found.pid = pid;
        // The creation FILETIME as one 64-bit value: the high half is shifted up 32 bits and the
        // low half is or-ed in.
        found.startTime = (quint64(created.dwHighDateTime) << 32) | created.dwLowDateTime;
        found.executable = QString::fromWCharArray(image, int(length));
        identity = found;
    }
    CloseHandle(process);
    return identity;
}

bool SystemProcessInspector::terminate(qint64 pid) const
{
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!process)
        return false;
    const bool ended = TerminateProcess(process, 1) != 0;
    CloseHandle(process);
    return ended;
}

#else

std::optional<ProcessIdentity> SystemProcessInspector::identify(qint64 pid) const
{
    if (pid <= 0)
        return std::nullopt;
    const QString directory = QStringLiteral("/proc/%1").arg(pid);
    QFile stat(directory + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so fields count from the last ')'.
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    // Skipping ") " makes the state the first field. For example, "7 (a b) S 1 ..." gives fields
    // "S", "1" and so on.
    const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
    // After the name: state is field 3 of the line, starttime field 22.
    constexpr int kStateField = 0;
    // Dropping pid, the name and their separators removes two line fields, and the state, line
    // field 3, becomes index 0. So starttime, line field 22, is index 19.
    constexpr int kStartTimeField = 22 - 3;
    if (fields.size() <= kStartTimeField || fields[kStateField] == "Z" || fields[kStateField] == "X")
        return std::nullopt; // a zombie has ended; only its exit status is left
    bool ok = false;
    const quint64 startTime = fields[kStartTimeField].toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    ProcessIdentity identity;
    identity.pid = pid;
    identity.startTime = startTime;
    // The exe link is not checked: the identity is returned even when this gives no target.
    identity.executable = QFileInfo(directory + QStringLiteral("/exe")).symLinkTarget();
    return identity;
}

bool SystemProcessInspector::terminate(qint64 pid) const
{
    // SIGKILL cannot be caught, so the process runs none of its handlers. Pids of 0 or below are
    // refused before kill, where they would address process groups.
    return pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0;
}

#endif

} // namespace vu
