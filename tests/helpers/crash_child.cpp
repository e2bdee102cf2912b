// Dies the way its first argument says, with FatalErrorTrap writing into the directory given second.
// The crash-reporter tests read what it leaves behind.

#include <QString>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

#include "core/errors/AppException.h"
#include "core/platform/FatalErrorTrap.h"

// External linkage and no inlining: the tests look for these names in the reported frames.
[[gnu::noinline]] void crashChildDeepFrame(const std::string &mode)
{
    if (mode == "throw")
        throw std::runtime_error("refresh failed for vovoruri://login?accessToken=child-access-secret"
                                 "&refreshToken=child-refresh-secret");
    if (mode == "app-throw")
        throw vu::AppException(QStringLiteral("Failed to connect to server; password=child-password-secret"));
    if (mode == "segv")
        std::raise(SIGSEGV);
    if (mode == "abort")
        std::abort();
}

[[gnu::noinline]] void crashChildOuterFrame(const std::string &mode)
{
    crashChildDeepFrame(mode);
    asm volatile(""); // keeps this frame out of a tail call
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
#if defined(Q_OS_UNIX)
    // No core files in the build tree.
    const rlimit none { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &none);
#endif
    if (!vu::FatalErrorTrap::install(QString::fromLocal8Bit(argv[2]), QStringLiteral("VovorUri@0.9.0+7")))
        return 3;
    crashChildOuterFrame(argv[1]);
    return 0; // the chosen death did not come
}
