/*
 * Captures the call stack as raw addresses. On Unix each frame is resolved through dladdr to a
 * demangled function and module name; on Windows only addresses are kept, and elsewhere the trace
 * stays empty. toString prints one numbered line per frame.
 */
#include "core/errors/StackTrace.h"

#include <QtGlobal>

#include <cstdlib>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif
#if defined(Q_OS_UNIX)
#include <dlfcn.h>
#include <execinfo.h>
#include <cstdlib>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace vu {

namespace {

// Frames deeper than this are cut off, and skipped frames count against the same limit.
constexpr int kMaxFrames = 64;

} // namespace

QString demangledName(const char *symbol)
{
    if (!symbol)
        return {};
#if defined(__GNUG__)
    int status = 0;
    // __cxa_demangle allocates with malloc, hence the free. A nonzero status, as for a plain C
    // name, returns the symbol as given.
    char *demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    if (status == 0 && demangled) {
        QString result = QString::fromUtf8(demangled);
        std::free(demangled);
        return result;
    }
#endif
    return QString::fromUtf8(symbol);
}

StackTrace StackTrace::capture(int skip)
{
    StackTrace trace;
    void *addresses[kMaxFrames];
#if defined(Q_OS_UNIX)
    const int count = ::backtrace(addresses, kMaxFrames);
#elif defined(Q_OS_WIN)
    const int count = CaptureStackBackTrace(0, kMaxFrames, addresses, nullptr);
#else
    const int count = 0;
#endif
    // Frame 0 is this function.
    for (int i = 1 + qMax(0, skip); i < count; ++i) {
        StackFrame frame;
        frame.address = reinterpret_cast<quintptr>(addresses[i]);
#if defined(Q_OS_UNIX)
        Dl_info info {};
        if (::dladdr(addresses[i], &info)) {
            frame.function = demangledName(info.dli_sname);
            frame.module = QString::fromUtf8(info.dli_fname ? info.dli_fname : "");
        }
#endif
        trace.frames.append(frame);
    }
    return trace;
}

QString StackTrace::toString() const
{
    QString out;
    int index = 0;
    for (const StackFrame &frame : frames) {
        out += QStringLiteral("#%1 0x%2 %3 (%4)\n")
                   .arg(index++)
                   .arg(frame.address, 0, 16)
                   .arg(frame.function.isEmpty() ? QStringLiteral("??") : frame.function,
                        frame.module.isEmpty() ? QStringLiteral("??") : frame.module);
    }
    return out;
}

} // namespace vu
