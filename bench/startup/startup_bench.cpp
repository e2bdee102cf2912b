// Starts the client and a bare Qt Widgets window of the same size several times each, and reports the time
// from process start to the first painted frame and the resident memory once idle, plus the two ratios
// client / bare. Goal: both ratios at most 1.3.
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise (e.g. xcb under Xvfb).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// The resident set is read this long after the first frame, with the child left idle.
constexpr int kIdleMilliseconds = 1500;
// The wait for the first-frame line gives up after this, and the child is killed.
constexpr int kFirstFrameLimitMilliseconds = 30000;

// Figures of one start; a field stays 0 until that start gets that far.
struct Sample
{
    double firstFrameMs = 0;
    double idleRssKiB = 0;
};

// Function-local static shared by both benchmarks and main, keyed "bare" and "client"; the samples
// of every iteration add up here.
std::map<std::string, std::vector<Sample>> &samples()
{
    static std::map<std::string, std::vector<Sample>> all;
    return all;
}

// Reads the VmRSS line of /proc/<pid>/status, e.g. "VmRSS:   51234 kB" gives 51234 after dropping
// the prefix, trimming and taking the first word; 0 when the file cannot be opened or has no such
// line.
double residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

// One start: spawn, wait for the first-frame line, stay idle, read the resident set, stop.
bool runOnce(const QString &program, Sample &sample, std::string &error)
{
    // Each start gets empty XDG cache, data and config directories, so nothing from an earlier
    // start is read; they are removed when home goes out of scope, after the child is stopped.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false;vovoruri.app.info=true"));
    for (const char *name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        env.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
    QProcess process;
    process.setProcessEnvironment(env);
    // Merged channels put the child's standard error, where the bare window prints its marker,
    // into the same output read below.
    process.setProcessChannelMode(QProcess::MergedChannels);

    QElapsedTimer clock;
    clock.start();
    // The clock started before start(), so the figure includes creating the process.
    process.start(program, {});
    if (!process.waitForStarted()) {
        error = "cannot start " + program.toStdString();
        return false;
    }
    QByteArray output;
    // The marker is searched in all output so far, as it may arrive split over reads of at most 5
    // ms; a child that exits or passes the limit fails the start, with the last 400 bytes of its
    // output in the error.
    while (!output.contains("First frame painted")) {
        if (clock.elapsed() > kFirstFrameLimitMilliseconds || process.state() != QProcess::Running) {
            error = "no first frame from " + program.toStdString() + ": " + output.right(400).toStdString();
            process.kill();
            process.waitForFinished();
            return false;
        }
        process.waitForReadyRead(5);
        output += process.readAll();
    }
    // The figure can trail the real paint by up to one 5 ms read.
    sample.firstFrameMs = double(clock.nsecsElapsed()) / 1e6;
    QThread::msleep(kIdleMilliseconds);
    sample.idleRssKiB = residentKiB(process.processId());
    // Killed and reaped before the next start, so two children never overlap.
    process.kill();
    process.waitForFinished();
    return true;
}

void startUp(benchmark::State &state, const char *name, const char *executable)
{
    const QString program = QDir(QStringLiteral(VOVORURI_BIN_DIR)).filePath(QString::fromLatin1(executable));
    for (auto _ : state) {
        Sample sample;
        std::string error;
        if (!runOnce(program, sample, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        // Manual time reports only the first-frame time, not the idle wait or the memory read.
        state.SetIterationTime(sample.firstFrameMs / 1000.0);
        samples()[name].push_back(sample);
    }
    const auto &taken = samples()[name];
    double rss = 0;
    for (const Sample &s : taken)
        rss += s.idleRssKiB;
    // The counter is the mean resident set over all samples under this name, while main prints
    // medians.
    state.counters["idle_rss_KiB"] = taken.empty() ? 0 : rss / double(taken.size());
}

// For an even count the upper middle is taken, e.g. index 2 of 4 sorted values; 0 when empty.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The member pointer picks which figure of each sample is collected.
double medianOf(const std::string &name, double Sample::*field)
{
    std::vector<double> values;
    for (const Sample &s : samples()[name])
        values.push_back(s.*field);
    return median(values);
}

} // namespace

BENCHMARK_CAPTURE(startUp, bare_window, "bare", "bare_window")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(startUp, client, "client", "VovorUri")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double bareFrame = medianOf("bare", &Sample::firstFrameMs);
    const double clientFrame = medianOf("client", &Sample::firstFrameMs);
    const double bareRss = medianOf("bare", &Sample::idleRssKiB);
    const double clientRss = medianOf("client", &Sample::idleRssKiB);
    // A median of 0 means no sample or an unreadable resident set, so no ratio is printed and the
    // exit code is 1.
    if (bareFrame <= 0 || bareRss <= 0 || clientFrame <= 0) {
        std::printf("start-up ratios: not available (a run failed)\n");
        return 1;
    }
    // The run count is taken from the client's samples only.
    std::printf("\nmedians over %zu runs each\n", samples()["client"].size());
    std::printf("first frame: client %.1f ms, bare %.1f ms -> ratio %.2f (goal <= 1.3)\n", clientFrame, bareFrame,
                clientFrame / bareFrame);
    std::printf("idle RSS:    client %.0f KiB, bare %.0f KiB -> ratio %.2f (goal <= 1.3)\n", clientRss, bareRss,
                clientRss / bareRss);
    return 0;
}
