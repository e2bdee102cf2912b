// CPU time of one run of the statistics reader against one run of /bin/true: the client starts the reader
// once a second for as long as it is connected. Both run many times, in turns, against a real core (v2ray
// with its statistics API on free loopback ports, so the stand-in's fixed ports stay free for the tests).
// The figure is the child's user + system time as wait4() reports it, which includes every process the
// child waited for (the helpers of a reader that starts any).
//
//   build/bench/bin/bench_stats_reader [--before=<another reader>] [benchmark flags]
//
// --before adds a third program to the turns, e.g. an older build of the reader, for a before/after figure.
// Goal: reader / true at most 2.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

struct Program
{
    std::string label;
    std::vector<std::string> arguments; // the first one an absolute path
};

std::vector<Program> &programs()
{
    static std::vector<Program> all;
    return all;
}

std::map<std::string, std::vector<double>> &samples()
{
    static std::map<std::string, std::vector<double>> all;
    return all;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Starts a program with its output going to `output`; the process id, or -1.
pid_t spawn(const std::vector<std::string> &arguments, const char *output, bool searchPath = false)
{
    std::vector<char *> argv;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int error = searchPath ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                                 : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// One run to its end; the child's CPU time in milliseconds, or -1 when it did not run or exit with 0.
double cpuMilliseconds(const Program &program)
{
    const pid_t pid = spawn(program.arguments, "/dev/null");
    if (pid < 0)
        return -1;
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    auto ms = [](const timeval &t) {
        return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int freePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port;
}

bool accepts(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(s);
    return ok;
}

// v2ray with the statistics API and a SOCKS inbound beside it, configured as the core stand-in does.
class Core
{
public:
    ~Core()
    {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
        }
        if (!_directory.empty())
            fs::remove_all(_directory);
    }

    bool start(std::string &error)
    {
        char pattern[] = "/tmp/bench_stats_reader.XXXXXX";
        if (!mkdtemp(pattern)) {
            error = "cannot make a temporary directory";
            return false;
        }
        _directory = pattern;
        _apiPort = freePort();
        const nlohmann::json config = {
            { "log", { { "loglevel", "warning" } } },
            { "stats", nlohmann::json::object() },
            { "api", { { "tag", "api" }, { "services", { "StatsService" } } } },
            { "policy",
                { { "system", { { "statsInboundUplink", true }, { "statsInboundDownlink", true } } } } },
            { "inbounds",
                { { { "tag", "api" }, { "listen", "127.0.0.1" }, { "port", _apiPort },
                      { "protocol", "dokodemo-door" }, { "settings", { { "address", "127.0.0.1" } } } },
                    { { "tag", "mixed-in" }, { "listen", "127.0.0.1" }, { "port", freePort() },
                        { "protocol", "socks" }, { "settings", { { "udp", false } } } } } },
            { "outbounds", { { { "tag", "direct" }, { "protocol", "freedom" } } } },
            { "routing",
                { { "rules",
                    { { { "type", "field" }, { "inboundTag", { "api" } }, { "outboundTag", "api" } } } } } },
        };
        const std::string path = (_directory / "config.json").string();
        std::ofstream(path) << config.dump(2);
        _pid = spawn({ "v2ray", "-config", path }, (_directory / "v2ray.log").c_str(), true);
        for (int i = 0; i < 200 && _pid > 0 && !accepts(_apiPort); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (_pid <= 0 || !accepts(_apiPort)) {
            error = "v2ray did not start (bash scripts/setup.sh installs it); see "
                + (_directory / "v2ray.log").string();
            _directory.clear(); // keep the log
            return false;
        }
        return true;
    }

    std::string endpoint() const { return "127.0.0.1:" + std::to_string(_apiPort); }

private:
    pid_t _pid = -1;
    int _apiPort = 0;
    fs::path _directory;
};

// What one program says once, outside the measurement, so that a run that measures an error shows.
std::string outputOf(const Program &program, int &exitCode)
{
    char path[] = "/tmp/bench_stats_reader_output.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    close(fd);
    const pid_t pid = spawn(program.arguments, path);
    int status = 0;
    exitCode = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    return text;
}

void BM_CpuPerRun(benchmark::State &state)
{
    std::size_t turn = 0;
    for (auto _ : state) {
        // Each turn starts with another program, so none always runs right after the same one.
        const std::size_t count = programs().size();
        bool failed = false;
        for (std::size_t i = 0; i < count && !failed; ++i) {
            const Program &program = programs()[(turn + i) % count];
            const double ms = cpuMilliseconds(program);
            if (ms < 0) {
                state.SkipWithError((program.label + " did not run to a clean exit").c_str());
                failed = true;
            } else {
                samples()[program.label].push_back(ms);
            }
        }
        if (failed)
            break;
        ++turn;
        state.SetIterationTime(samples()["reader"].back() / 1e3);
    }
    for (const Program &program : programs())
        state.counters[program.label + "_cpu_ms"] = median(samples()[program.label]);
}
BENCHMARK(BM_CpuPerRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char **argv)
{
    std::string before;
    std::vector<char *> rest { argv[0] };
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--before=", 9) == 0)
            before = fs::absolute(argv[i] + 9).string();
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    rest.push_back(nullptr);

    Core core;
    std::string error;
    if (!core.start(error)) {
        std::fprintf(stderr, "bench_stats_reader: %s\n", error.c_str());
        return 1;
    }
    const std::vector<std::string> readerArguments { "-e", core.endpoint(), "-t", "3" };
    auto readerAt = [&readerArguments](const std::string &path) {
        std::vector<std::string> arguments { path };
        arguments.insert(arguments.end(), readerArguments.begin(), readerArguments.end());
        return arguments;
    };
    programs().push_back({ "true", { "/bin/true" } });
    programs().push_back({ "reader", readerAt(VOVORURI_BIN_DIR "/v2ray-stats-reader") });
    if (!before.empty())
        programs().push_back({ "before", readerAt(before) });
    for (const Program &program : programs()) {
        if (program.label == "true")
            continue;
        int exitCode = -1;
        const std::string output = outputOf(program, exitCode);
        std::printf("%s (%s) said, exit code %d:\n%s", program.label.c_str(), program.arguments[0].c_str(),
            exitCode, output.c_str());
        if (exitCode != 0 || output.find("duration seconds: ") == std::string::npos) {
            std::fprintf(stderr, "bench_stats_reader: %s gives no figures\n", program.label.c_str());
            return 1;
        }
    }
    std::fflush(stdout);

    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double trueMs = median(samples()["true"]);
    if (trueMs <= 0 || samples()["reader"].empty()) {
        std::printf("CPU ratio: not available (a run failed)\n");
        return 1;
    }
    std::printf(
        "\nCPU time per run (user + system), median of %zu runs each, in turns:\n", samples()["true"].size());
    std::printf("  /bin/true                 %8.3f ms\n", trueMs);
    for (const Program &program : programs()) {
        if (program.label == "true")
            continue;
        const double ms = median(samples()[program.label]);
        std::printf("  %-25s %8.3f ms -> %.2f x /bin/true%s\n", program.label.c_str(), ms, ms / trueMs,
            program.label == "reader" ? " (goal <= 2)" : "");
    }
    return 0;
}
