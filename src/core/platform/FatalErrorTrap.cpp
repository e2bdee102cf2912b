/*
 * Records how the process died, so that a later run can report it. install() prepares everything
 * ahead of time (the record path, the release text, an alternate signal stack), then points the
 * fatal signals and std::terminate at the two extern "C" handlers. The first handler to fire
 * claims g_fired and writes one plain-text record through RecordWriter: a header of key=value
 * lines, a "frames" line, then the stack. Later calls write nothing. On the next start,
 * pendingRecords() lists the files and parseRecord() turns each one back into a FatalRecord,
 * trimming the handlers' own frames.
 */
#include "core/platform/FatalErrorTrap.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#if defined(Q_OS_UNIX)
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#endif

#include "core/errors/AppException.h"
#include "core/platform/ReportScrubber.h"

namespace vu {

namespace {

Q_LOGGING_CATEGORY(lcTrap, "vovoruri.crash", QtWarningMsg)

constexpr const char *kMagic = "VOVORURI-FATAL 1";
// Both handlers capture into a stack array of this size, so a deeper stack keeps only its
// innermost 64 frames.
constexpr int kMaxFrames = 64;

// Everything the handlers need is prepared at install time: they must not allocate.
#if defined(Q_OS_WIN)
wchar_t g_path[4096];
#else
// install() zeroes this buffer and copies in a path shorter than the buffer, so the path always
// ends with a NUL.
char g_path[4096];
#endif
char g_release[256];
// Cleared by install(). The first handler to call test_and_set() sees false and writes. A signal
// raised while or after a record is written, such as the abort that follows terminate, adds no
// second record.
std::atomic_flag g_fired = ATOMIC_FLAG_INIT;

#if defined(Q_OS_UNIX)
const int kFatalSignals[] = { SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL };
// Installed only when no alternate stack is active. It gives the signal handler 64 KiB to run on
// once the normal stack is exhausted.
alignas(16) char g_altStack[64 * 1024];
#else
const int kFatalSignals[] = { SIGSEGV, SIGABRT, SIGFPE, SIGILL };
#endif

// Async-signal-safe output: raw descriptors, no buffering, no allocation.
class RecordWriter
{
public:
    // O_TRUNC replaces whatever the file held, and on Unix 0600 keeps the file to its owner. A
    // failed open leaves _fd at -1, which turns every later write into a no-op.
    RecordWriter()
    {
#if defined(Q_OS_WIN)
        _fd = ::_wopen(g_path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        _fd = ::open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
#endif
    }
    ~RecordWriter()
    {
        if (_fd < 0)
            return;
#if defined(Q_OS_WIN)
        ::_close(_fd);
#else
        ::close(_fd);
#endif
    }
    RecordWriter(const RecordWriter &) = delete;
    RecordWriter &operator=(const RecordWriter &) = delete;

    bool isOpen() const
    {
        return _fd >= 0;
    }
    int fd() const
    {
        return _fd;
    }

    // Loops because a raw write may take fewer bytes than asked. On Unix, EINTR retries. Any other
    // failure, or a write of zero bytes, gives up silently, since there is nowhere to report it.
    void write(const char *data, size_t size)
    {
        while (_fd >= 0 && size > 0) {
#if defined(Q_OS_WIN)
            const int written = ::_write(_fd, data, static_cast<unsigned>(size));
#else
            const ssize_t written = ::write(_fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
#endif
            if (written <= 0)
                return;
            data += written;
            size -= static_cast<size_t>(written);
        }
    }
    void text(const char *s)
    {
        write(s, std::strlen(s));
    }
    // Fills the buffer from its end, so the digits come out most significant first without a
    // reversal: 407 stores '7', '0', '4' right to left and emits "407". The do-while emits "0" for
    // zero, and 24 characters exceed the 20 digits of the largest 64-bit value.
    void number(unsigned long long value)
    {
        char buffer[24];
        size_t at = sizeof buffer;
        do {
            buffer[--at] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        write(buffer + at, sizeof buffer - at);
    }
    // Uses the same backward fill in base 16 and then adds the "0x" prefix, so 255 becomes "0xff".
    // The buffer fits 16 hex digits plus the prefix.
    void hex(unsigned long long value)
    {
        char buffer[2 + 16];
        size_t at = sizeof buffer;
        do {
            buffer[--at] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value != 0);
        buffer[--at] = 'x';
        buffer[--at] = '0';
        write(buffer + at, sizeof buffer - at);
    }
    void field(const char *name, const char *value)
    {
        text(name);
        text("=");
        text(value);
        text("\n");
    }

private:
    int _fd = -1;
};

// Wall-clock seconds since the Unix epoch, obtained without allocating; parseRecord reads the
// value back with fromSecsSinceEpoch.
unsigned long long nowSeconds()
{
#if defined(Q_OS_UNIX)
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long long>(now.tv_sec);
#else
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    const unsigned long long ticks
        = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // FILETIME counts 100-nanosecond ticks since 1601: dividing by ten million gives seconds, and
    // the subtraction moves the count to the Unix epoch.
    return ticks / 10000000ULL - 11644473600ULL;
#endif
}

// The kernel thread id on Linux and Windows; other systems write 0.
unsigned long long threadIdNumber()
{
#if defined(Q_OS_LINUX)
    return static_cast<unsigned long long>(::syscall(SYS_gettid));
#elif defined(Q_OS_WIN)
    return ::GetCurrentThreadId();
#else
    return 0;
#endif
}

// `fields` holds ready-made "type=" and "value=" lines, `frames` the frames of the throw site of our own
// errors (terminate only); without them the frames come from `addresses`.
void writeRecord(
    const char *kind, int signal, const char *fields, const char *frames, void *const *addresses, int count)
{
    // Each record opens its own descriptor, which closes when out leaves scope, including on the
    // early returns below. A path that cannot be opened means no record at all.
    RecordWriter out;
    if (!out.isOpen())
        return;
    // parseRecord rejects a record unless this magic text is its first line exactly.
    out.text(kMagic);
    out.text("\nkind=");
    out.text(kind);
    out.text("\nsignal=");
    out.number(static_cast<unsigned long long>(signal));
    out.text("\ntime=");
    out.number(nowSeconds());
    out.text("\nthread=");
    out.number(threadIdNumber());
    out.text("\n");
    out.field("release", g_release);
    // Signal records pass null here, so they carry no type or value lines.
    if (fields)
        out.text(fields);
    out.text("frames\n");
    // The throw-site frames of an AppException take precedence: when they exist, the captured
    // addresses are not written.
    if (frames && *frames) {
        out.text(frames);
        return;
    }
    if (count <= 0)
        return;
#if defined(Q_OS_UNIX)
    ::backtrace_symbols_fd(addresses, count, out.fd());
#else
    // Each address becomes a tab-separated line with empty function and module fields. This is the
    // same shape describeCurrentException builds and parseRecord reads.
    for (int i = 0; i < count; ++i) {
        out.text("frame\t");
        out.hex(reinterpret_cast<unsigned long long>(addresses[i]));
        out.text("\t\t\n");
    }
#endif
}

// Inlined, so that frame 0 of the capture is the handler itself.
#if defined(_MSC_VER)
__forceinline
#else
[[gnu::always_inline]] inline
#endif
    int
    captureAddresses(void **addresses, int max)
{
#if defined(Q_OS_UNIX)
    return ::backtrace(addresses, max);
#elif defined(Q_OS_WIN)
    return ::CaptureStackBackTrace(0, static_cast<DWORD>(max), addresses, nullptr);
#else
    return 0;
#endif
}

// Replaces carriage returns and newlines with spaces so a value cannot break the line-based
// record: "a\nb" becomes "a b".
std::string oneLine(const QString &text)
{
    QString flat = text;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return flat.toStdString();
}

// Type, message and (for our own errors) the stack of the throw site of the exception in flight.
// Runs in the terminate handler, which is not a signal context: allocation is allowed.
void describeCurrentException(std::string &fields, std::string &frameLines)
{
    // With no exception in flight, for example when std::terminate is called directly, both
    // strings stay empty and the record has no type or value lines.
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return;
    QString type;
    QString value;
    QList<StackFrame> frames;
    // Rethrowing the exception is what lets the catch clauses see its type. AppException is tried
    // first, and only it supplies frames.
    try {
        std::rethrow_exception(current);
    } catch (const AppException &e) {
        type = e.typeName();
        value = e.message();
        frames = e.stackTrace().frames;
    } catch (const std::exception &e) {
        type = demangledName(typeid(e).name());
        value = QString::fromUtf8(e.what());
    } catch (...) {
#if defined(__GNUG__)
        // For an exception not derived from std::exception, the GNU ABI still reports the thrown
        // type; everywhere else the type falls back to UnknownException.
        if (const std::type_info *info = abi::__cxa_current_exception_type())
            type = demangledName(info->name());
#endif
        if (type.isEmpty())
            type = QStringLiteral("UnknownException");
    }
    // The record is a file: credentials must not reach it in the clear.
    value = ReportScrubber::text(value);
    // Builds the two lines that writeRecord copies verbatim after the release line.
    fields = "type=" + oneLine(type) + "\nvalue=" + oneLine(value) + "\n";
    for (const StackFrame &frame : frames) {
        char address[2 + 16 + 1];
        // The buffer fits "0x", 16 hex digits and the NUL, and snprintf truncates rather than
        // writing past it.
        std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(frame.address));
        frameLines += std::string("frame\t") + address + "\t" + oneLine(frame.function) + "\t"
            + oneLine(frame.module) + "\n";
    }
}

} // namespace

// Exported under these names so that readers of a record can drop the handlers' own frames.
extern "C" {

// Allocation is allowed here. If describing the exception throws, the description is dropped but a
// record with the captured stack is still written. The handler ends in std::abort whether or not
// it wrote anything.
[[noreturn]] void vovoruriTerminateHandler()
{
    if (!g_fired.test_and_set()) {
        std::string fields;
        std::string frames;
        try {
            describeCurrentException(fields, frames);
            if (!fields.empty())
                std::fprintf(stderr, "terminate called with an exception in flight:\n%s", fields.c_str());
        } catch (...) {
            fields.clear();
            frames.clear();
        }
        void *addresses[kMaxFrames];
        // The capture is taken inside this function, so the frames begin at the handler, and
        // parseRecord cuts them off.
        const int count = captureAddresses(addresses, kMaxFrames);
        writeRecord("terminate", 0, fields.c_str(), frames.c_str(), addresses, count);
    }
    std::abort();
}

void vovoruriFatalSignalHandler(int signal)
{
    // errno is restored after the record is written, so it holds its earlier value when the signal
    // is raised again.
    const int savedErrno = errno;
    if (!g_fired.test_and_set()) {
        void *addresses[kMaxFrames];
        const int count = captureAddresses(addresses, kMaxFrames);
        writeRecord("signal", signal, nullptr, nullptr, addresses, count);
    }
    errno = savedErrno;
#if defined(Q_OS_WIN)
    // On Windows the default action is put back explicitly before the signal is raised again.
    std::signal(signal, SIG_DFL);
#endif
    // The default action is back in place (SA_RESETHAND): raising again lets the process die the
    // way it would have without us.
    std::raise(signal);
}

} // extern "C"

// Does, before any crash, every step that needs allocation: it encodes the path and the release
// into fixed buffers, warms up the unwinder, and registers the handlers last.
bool FatalErrorTrap::install(const QString &pendingDirectory, const QString &release)
{
    if (pendingDirectory.isEmpty() || !QDir().mkpath(pendingDirectory)) {
        qCWarning(lcTrap) << "Cannot use the directory for fatal error records";
        return false;
    }
    // Joins the process id, the current milliseconds and the suffix. Process 4321, for example,
    // gives "fatal-4321-<ms>.vucrash", so records of different runs get different names.
    const QString name = QStringLiteral("fatal-%1-%2%3")
                             .arg(QCoreApplication::applicationPid())
                             .arg(QDateTime::currentMSecsSinceEpoch())
                             .arg(QLatin1String(recordSuffix));
    const QString path = QDir(pendingDirectory).absoluteFilePath(name);
#if defined(Q_OS_WIN)
    // Requires room for a terminating NUL in g_path. A path that is too long makes install() fail
    // rather than truncate.
    if (path.size() >= qsizetype(std::size(g_path)))
        return false;
    std::memset(g_path, 0, sizeof g_path);
    path.toWCharArray(g_path);
#else
    // encodeName gives the bytes the file system expects, so open() in the handler uses the same
    // name.
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.size() >= qsizetype(sizeof g_path)) {
        qCWarning(lcTrap) << "The directory for fatal error records has too long a path";
        return false;
    }
    std::memset(g_path, 0, sizeof g_path);
    std::memcpy(g_path, encoded.constData(), size_t(encoded.size()));
#endif
    // The release is flattened to one line and cut to 255 bytes, so the zeroed buffer keeps its
    // terminating NUL.
    const QByteArray releaseText
        = QString::fromStdString(oneLine(release)).toUtf8().left(sizeof g_release - 1);
    std::memset(g_release, 0, sizeof g_release);
    std::memcpy(g_release, releaseText.constData(), size_t(releaseText.size()));
    // Re-arms the one-shot guard, so after another install() the next failure writes again.
    g_fired.clear();

#if defined(Q_OS_UNIX)
    // The first backtrace() loads the unwinder, which must not happen inside a signal handler.
    void *warmUp[1];
    ::backtrace(warmUp, 1);

    // A stack overflow leaves no stack for the handler; give it its own unless one is set up already.
    stack_t current {};
    // SS_DISABLE means no alternate stack is active; only then is g_altStack installed.
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t alternate {};
        alternate.ss_sp = g_altStack;
        alternate.ss_size = sizeof g_altStack;
        ::sigaltstack(&alternate, nullptr);
    }
    struct sigaction action
    {
    };
    action.sa_handler = vovoruriFatalSignalHandler;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action on entry, so the handler's raise() ends the
    // process. SA_ONSTACK runs the handler on the alternate stack. The empty mask blocks no extra
    // signals while it runs.
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int signal : kFatalSignals)
        ::sigaction(signal, &action, nullptr);
#else
    for (int signal : kFatalSignals)
        std::signal(signal, vovoruriFatalSignalHandler);
#endif
    std::set_terminate(vovoruriTerminateHandler);
    return true;
}

// QDir::Time sorts newest first, and Reversed turns that into oldest first. An empty directory
// name gives an empty list.
QStringList FatalErrorTrap::pendingRecords(const QString &pendingDirectory)
{
    QStringList paths;
    if (pendingDirectory.isEmpty())
        return paths;
    const QDir dir(pendingDirectory);
    const auto entries = dir.entryInfoList(
        { QStringLiteral("*") + QLatin1String(recordSuffix) }, QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo &entry : entries)
        paths.append(entry.absoluteFilePath());
    return paths;
}

QString FatalErrorTrap::signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return QStringLiteral("SIGSEGV");
    case SIGABRT:
        return QStringLiteral("SIGABRT");
#if defined(SIGBUS)
    case SIGBUS:
        return QStringLiteral("SIGBUS");
#endif
    case SIGFPE:
        return QStringLiteral("SIGFPE");
    case SIGILL:
        return QStringLiteral("SIGILL");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

// For "libfoo.so(bar+0x1f) [0x7f00]", the module is libfoo.so, the function is bar demangled, and
// the address is 0x7f00; the offset is matched but not kept. A line without a bracketed address
// gives nothing.
std::optional<StackFrame> FatalErrorTrap::parseBacktraceLine(const QString &line)
{
    // module(symbol+0xoffset) [0xaddress]; module, symbol and offset may each be missing.
    static const QRegularExpression pattern(QStringLiteral(
        R"re(^\s*([^(\[]*?)\s*(?:\(([^()+]*)(?:\+(0x[0-9a-fA-F]+))?\))?\s*\[(0x[0-9a-fA-F]+)\]\s*$)re"));
    const auto match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    StackFrame frame;
    frame.module = match.captured(1);
    const QString symbol = match.captured(2);
    if (!symbol.isEmpty())
        frame.function = demangledName(symbol.toUtf8().constData());
    bool ok = false;
    // toULongLong in base 16 accepts the "0x" prefix. A value that does not fit clears ok and
    // drops the frame.
    frame.address = static_cast<quintptr>(match.captured(4).toULongLong(&ok, 16));
    if (!ok)
        return std::nullopt;
    return frame;
}

// Reads header lines up to the "frames" marker, then reads every later line as a frame. Unknown
// keys and lines without '=' are ignored.
std::optional<FatalRecord> FatalErrorTrap::parseRecord(const QByteArray &data)
{
    const QList<QByteArray> lines = data.split('\n');
    // Trimming lets a first line ending in "\r" still match the magic text.
    if (lines.isEmpty() || lines.first().trimmed() != kMagic)
        return std::nullopt;
    FatalRecord record;
    qsizetype index = 1;
    for (; index < lines.size(); ++index) {
        const QString line = QString::fromUtf8(lines[index]);
        // index steps past the marker, so the frame loop starts at the first frame line. A record
        // cut before the marker ends with index at lines.size() and gets no frames.
        if (line == QLatin1String("frames")) {
            ++index;
            break;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (key == QLatin1String("kind"))
            record.kind = value;
        else if (key == QLatin1String("signal"))
            record.signal = value.toInt();
        else if (key == QLatin1String("time"))
            record.time = QDateTime::fromSecsSinceEpoch(value.toLongLong(), Qt::UTC);
        else if (key == QLatin1String("thread"))
            record.threadId = value.toULongLong();
        else if (key == QLatin1String("release"))
            record.release = value;
        else if (key == QLatin1String("type"))
            record.type = value;
        else if (key == QLatin1String("value"))
            record.value = value;
    }
    // A record whose header lacks a known kind, such as one cut short, is rejected.
    if (record.kind != QLatin1String("terminate") && record.kind != QLatin1String("signal"))
        return std::nullopt;
    if (record.kind == QLatin1String("signal"))
        record.signalName = signalName(record.signal);

    for (; index < lines.size(); ++index) {
        const QString line = QString::fromUtf8(lines[index]);
        if (line.startsWith(QLatin1String("frame\t"))) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            StackFrame frame;
            bool ok = false;
            // Tab-separated frames carry a hex address, a function and a module. parts.value gives
            // an empty string for a missing field, and a line whose address does not parse is
            // dropped. Any other line is tried as backtrace_symbols output.
            frame.address = static_cast<quintptr>(parts.value(1).toULongLong(&ok, 16));
            frame.function = parts.value(2);
            frame.module = parts.value(3);
            if (ok)
                record.frames.append(frame);
        } else if (const auto frame = parseBacktraceLine(line)) {
            record.frames.append(*frame);
        }
    }
    // The capture starts inside the handler; the report starts where the program failed.
    for (qsizetype i = record.frames.size() - 1; i >= 0; --i) {
        const QString &function = record.frames[i].function;
        if (function == QLatin1String("vovoruriFatalSignalHandler")
            || function == QLatin1String("vovoruriTerminateHandler")) {
            record.frames.remove(0, i + 1);
            break;
        }
    }
    return record;
}

} // namespace vu
