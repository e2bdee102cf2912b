/*
 * Builds crash reports as JSON events, wraps each in an envelope and posts it to the endpoint
 * taken from the configured project address. init runs once: it applies the caller's options, and
 * start parses the address and creates the network manager only when reporting is on. It then
 * reports and deletes the records of fatal errors left by earlier runs. captureException and
 * addBreadcrumb may be called from any thread; they move their work onto the reporter's thread
 * with queued invocations, so the breadcrumb list, the options and the network manager are used
 * from that thread. Each report goes through describe or a record, then buildEvent (assembled,
 * then scrubbed), sendEvent (envelope) and post, which limits how many sends can be in flight and
 * how long each may run.
 */
#include "core/platform/SentryCrashReporter.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <exception>

#if defined(Q_OS_LINUX)
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

#include "core/platform/BuildInfo.h"
#include "core/platform/FatalErrorTrap.h"
#include "core/platform/ReportScrubber.h"

namespace vu {

namespace {

// The client's own diagnostics stay at warning level and above.
Q_LOGGING_CATEGORY(lcCrash, "vovoruri.crash", QtWarningMsg)

using Json = nlohmann::ordered_json;

std::string utf8(const QString &text)
{
    // In Qt 6, toStdString encodes as UTF-8, which the JSON library expects.
    return text.toStdString();
}

QString rfc3339(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Each round appends 64 random bits as 16 zero-padded hex digits: 32 digits take two rounds, 16
// take one, and 20 take two rounds cut to 20.
QString randomHex(int digits)
{
    QString out;
    while (out.size() < digits)
        out += QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    return out.left(digits);
}

quint64 currentThreadNumber()
{
#if defined(Q_OS_LINUX)
    // The kernel's thread id rather than the pthread handle.
    return static_cast<quint64>(::syscall(SYS_gettid));
#elif defined(Q_OS_WIN)
    return ::GetCurrentThreadId();
#else
    return reinterpret_cast<quintptr>(QThread::currentThreadId());
#endif
}

bool onMainThread()
{
    const auto *app = QCoreApplication::instance();
    // False when no application object exists, whether before it is created or after it is
    // destroyed.
    return app && QThread::currentThread() == app->thread();
}

Json toJson(const QVariant &value)
{
    // Signed types widen to 64-bit signed and unsigned types to 64-bit unsigned, so large unsigned
    // values never turn negative. Any other type is sent as its toString text, which can be empty.
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return nullptr;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QVariantMap: {
        Json object = Json::object();
        const QVariantMap map = value.toMap();
        // A QVariantMap iterates in key order, and ordered_json keeps insertion order, so members
        // appear sorted by key.
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object[utf8(it.key())] = toJson(it.value());
        return object;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        Json array = Json::array();
        for (const QVariant &element : value.toList())
            array.push_back(toJson(element));
        return array;
    }
    default:
        return utf8(value.toString());
    }
}

Json breadcrumbJson(const Breadcrumb &breadcrumb)
{
    Json out = Json::object();
    // Type and level are always written, even when empty; category, message and data are left out
    // when empty.
    out["timestamp"] = utf8(rfc3339(breadcrumb.timestamp));
    out["type"] = utf8(breadcrumb.type);
    if (!breadcrumb.category.isEmpty())
        out["category"] = utf8(breadcrumb.category);
    if (!breadcrumb.message.isEmpty())
        out["message"] = utf8(breadcrumb.message);
    out["level"] = utf8(breadcrumb.level);
    if (!breadcrumb.data.isEmpty())
        out["data"] = toJson(QVariant(breadcrumb.data));
    return out;
}

QString formatAddress(quintptr address)
{
    // No padding, lowercase hex: 4096 becomes "0x1000".
    return QStringLiteral("0x%1").arg(static_cast<qulonglong>(address), 0, 16);
}

} // namespace

SentryCrashReporter::SentryCrashReporter(SentryCrashReporterConfig config, QObject *parent)
    : QObject(parent)
    , _config(std::move(config))
{
    // Each empty field falls back to the build's value. The release is composed afterwards from
    // the final fields, as name@version+build.
    if (_config.appName.isEmpty())
        _config.appName = QStringLiteral(VOVORURI_APP_NAME);
    if (_config.appVersion.isEmpty())
        _config.appVersion = QStringLiteral(VOVORURI_VERSION);
    if (_config.buildNumber.isEmpty())
        _config.buildNumber = QStringLiteral(VOVORURI_BUILD_NUMBER);
    if (_config.release.isEmpty())
        _config.release = _config.appName + QLatin1Char('@') + _config.appVersion + QLatin1Char('+')
            + _config.buildNumber;
}

SentryCrashReporter::~SentryCrashReporter()
{
    // Replies still running go with the network manager, without calling back into us.
    if (_network) {
        // Replies are children of the manager. Deleting it here, in the destructor's body, rather
        // than leaving it to the QObject parent, means it goes while this object's members still
        // exist.
        const auto replies = _network->findChildren<QNetworkReply *>();
        for (QNetworkReply *reply : replies)
            reply->disconnect(this);
        delete _network;
    }
}

QString SentryCrashReporter::release() const
{
    // A release given in the options overrides the configured one.
    return _options.release.isEmpty() ? _config.release : _options.release;
}

QCoro::Task<void> SentryCrashReporter::init(OptionsConfiguration configure, AppRunner appRunner)
{
    // A repeated call keeps the first options and skips start and the pending records, but still
    // awaits its own appRunner.
    if (_state.load() == State::NotStarted) {
        CrashReporterOptions options;
        if (configure)
            configure(options);
        // The options must be stored before start, which reads the project address from them.
        _options = std::move(options);
        start();
        // Runs after start so the state is settled; records are deleted even when reporting is
        // disabled.
        sendPendingRecords();
    } else {
        qCWarning(lcCrash) << "Crash reporting was started already; the options stay as they were";
    }
    // Nothing of ours runs after this wait: the reporter may be gone when the application ends.
    if (appRunner)
        co_await appRunner();
}

void SentryCrashReporter::start()
{
    // Made even when reporting is off; one id serves every event of this run.
    _traceId = randomHex(32);
    if (_options.dsn.trimmed().isEmpty()) {
        _state = State::Disabled;
        return;
    }
    _dsn = SentryDsn::parse(_options.dsn);
    if (!_dsn) {
        // Not the address itself: it carries the project key.
        qCWarning(lcCrash) << "Crash reporting is off: the project address is not usable";
        _state = State::Disabled;
        return;
    }
    // Only the Enabled state has a manager and a parsed address; sendEvent and post use both
    // without checking, and they are reached only when the state is Enabled.
    _network = new QNetworkAccessManager(this);
    _state = State::Enabled;
}

void SentryCrashReporter::sendPendingRecords()
{
    const QStringList paths = FatalErrorTrap::pendingRecords(_config.pendingDirectory);
    for (const QString &path : paths) {
        QFile file(path);
        std::optional<FatalRecord> record;
        // A record is a few kilobytes; anything far larger is not one of ours.
        if (file.open(QIODevice::ReadOnly))
            record = FatalErrorTrap::parseRecord(file.read(256 * 1024));
        file.close();
        // Each record is tried once: one that cannot be read or sent would otherwise come back every start.
        if (!QFile::remove(path))
            qCWarning(lcCrash) << "Cannot remove a fatal error record";
        if (!record) {
            qCWarning(lcCrash) << "Dropped an unreadable fatal error record";
            continue;
        }
        if (_state != State::Enabled)
            continue;

        EventInput input;
        input.level = QStringLiteral("fatal");
        input.mechanism = record->kind;
        input.handled = false;
        // A signal record reads like "Fatal signal NAME (N)", and its number also goes into the
        // mechanism metadata.
        if (record->kind == QLatin1String("signal")) {
            input.type = record->signalName;
            input.value = QStringLiteral("Fatal signal %1 (%2)").arg(record->signalName).arg(record->signal);
            input.signal = record->signal;
        } else {
            input.type = record->type.isEmpty() ? QStringLiteral("std::terminate") : record->type;
            input.value = record->type.isEmpty()
                ? QStringLiteral("terminate called without an active exception")
                : record->value;
        }
        input.frames = record->frames;
        // An invalid time in the record falls back to the time of sending.
        input.timestamp = record->time.isValid() ? record->time : QDateTime::currentDateTimeUtc();
        // The record's own release is kept because the crash happened under that build.
        input.release = record->release.isEmpty() ? release() : record->release;
        input.threadId = record->threadId;
        // Events from earlier runs get no breadcrumbs, no trace context and no main-thread flag.
        input.mainThread = false;
        input.currentRun = false;
        sendEvent(input);
    }
}

SentryCrashReporter::EventInput SentryCrashReporter::describe(const CapturedError &error)
{
    EventInput input;
    // Only the terminate and signal mechanisms are fatal; everything else is reported as an error.
    const bool fatal
        = error.mechanism == QLatin1String("terminate") || error.mechanism == QLatin1String("signal");
    input.level = fatal ? QStringLiteral("fatal") : QStringLiteral("error");
    input.type = error.type;
    input.value = error.value;
    input.mechanism = error.mechanism;
    input.handled = error.handled;
    input.frames = error.stackTrace.frames;
    input.timestamp = QDateTime::currentDateTimeUtc();
    // Taken here, on the calling thread, before any hop to the reporter's thread, so the id and
    // the main-thread flag describe where the error arose.
    input.threadId = currentThreadNumber();
    input.mainThread = onMainThread();
    input.currentRun = true;
    return input;
}

QCoro::Task<void> SentryCrashReporter::captureException(CapturedError error)
{
    try {
        switch (_state.load()) {
        case State::NotStarted:
            // Not queued for later either: start-up failures before the client runs stay local.
            qCWarning(lcCrash).noquote() << "Crash reporting has not started; not sent:" << error.type << "("
                                         << error.mechanism << ")";
            break;
        case State::Disabled:
            break;
        case State::Enabled: {
            EventInput input = describe(error);
            if (QThread::currentThread() == thread()) {
                input.release = release();
                sendEvent(input);
            } else {
                // Qt drops a queued functor whose context object has been deleted, so a report
                // queued during teardown is lost instead of running on a destroyed reporter.
                QMetaObject::invokeMethod(
                    this,
                    [this, input]() mutable {
                        input.release = release();
                        sendEvent(input);
                    },
                    Qt::QueuedConnection);
            }
            break;
        }
        }
    } catch (const std::exception &e) {
        qCWarning(lcCrash) << "Could not queue a crash report:" << e.what();
    } catch (...) {
        qCWarning(lcCrash) << "Could not queue a crash report";
    }
    // Needed for the function to be a coroutine at all, since it has no co_await.
    co_return;
}

void SentryCrashReporter::addBreadcrumb(Breadcrumb breadcrumb)
{
    // Hops to the owner thread, where the repeated call reaches the list.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this,
            [this, breadcrumb = std::move(breadcrumb)]() mutable { addBreadcrumb(std::move(breadcrumb)); },
            Qt::QueuedConnection);
        return;
    }
    _breadcrumbs.push_back(std::move(breadcrumb));
    // Keeps at most maxBreadcrumbs entries, dropping the oldest first.
    while (_breadcrumbs.size() > maxBreadcrumbs)
        _breadcrumbs.pop_front();
}

nlohmann::ordered_json SentryCrashReporter::buildEvent(const EventInput &input, const QString &eventId) const
{
    Json event = Json::object();
    event["event_id"] = utf8(eventId);
    event["timestamp"] = utf8(rfc3339(input.timestamp));
    event["platform"] = "native";
    event["level"] = utf8(input.level);
    event["release"] = utf8(input.release);
    if (!_options.dist.isEmpty())
        event["dist"] = utf8(_options.dist);
    if (!_options.environment.isEmpty())
        event["environment"] = utf8(_options.environment);
    event["sdk"] = { { "name", sdkName }, { "version", VOVORURI_VERSION } };

    Json contexts = Json::object();
    contexts["os"]
        = { { "name", utf8(QSysInfo::productType()) }, { "version", utf8(QSysInfo::productVersion()) },
              { "kernel_version", utf8(QSysInfo::kernelVersion()) } };
    contexts["app"] = { { "app_name", utf8(_config.appName) }, { "app_version", utf8(_config.appVersion) },
        { "app_build", utf8(_config.buildNumber) } };
    // A fresh span id for each event; the trace id is shared across the run.
    if (input.currentRun && _options.enableTracing && _options.tracesSampleRate > 0.0)
        contexts["trace"] = { { "trace_id", utf8(_traceId) }, { "span_id", utf8(randomHex(16)) } };
    event["contexts"] = std::move(contexts);

    Json mechanism
        = { { "type", utf8(input.mechanism.isEmpty() ? QStringLiteral("generic") : input.mechanism) },
              { "handled", input.handled } };
    if (input.signal != 0)
        mechanism["meta"] = { { "signal",
            { { "number", input.signal }, { "name", utf8(FatalErrorTrap::signalName(input.signal)) } } } };

    // E.g. frames [inner, middle, outer] are written as outer, middle, inner.
    Json frames = Json::array();
    // The service wants the outermost call first; our traces start with the innermost.
    for (auto it = input.frames.crbegin(); it != input.frames.crend(); ++it) {
        Json frame = Json::object();
        if (!it->function.isEmpty())
            frame["function"] = utf8(it->function);
        if (!it->module.isEmpty())
            frame["package"] = utf8(it->module);
        // The address is always written, even for a frame with no function or module.
        frame["instruction_addr"] = utf8(formatAddress(it->address));
        frames.push_back(std::move(frame));
    }
    Json exception = Json::object();
    exception["type"] = utf8(input.type.isEmpty() ? QStringLiteral("Error") : input.type);
    exception["value"] = utf8(input.value);
    exception["mechanism"] = std::move(mechanism);
    if (!frames.empty())
        exception["stacktrace"] = { { "frames", std::move(frames) } };
    // A thread id of 0 is treated as unknown and leaves out both the id and the threads list.
    if (_options.attachThreads && input.threadId != 0)
        exception["thread_id"] = input.threadId;
    event["exception"] = { { "values", Json::array({ std::move(exception) }) } };

    // This run's breadcrumbs do not belong to a crash from an earlier run.
    if (input.currentRun && !_breadcrumbs.empty()) {
        Json values = Json::array();
        for (const Breadcrumb &breadcrumb : _breadcrumbs)
            values.push_back(breadcrumbJson(breadcrumb));
        event["breadcrumbs"] = { { "values", std::move(values) } };
    }

    if (_options.attachThreads && input.threadId != 0) {
        Json thread = { { "id", input.threadId }, { "crashed", true }, { "current", true } };
        if (input.currentRun)
            thread["main"] = input.mainThread;
        event["threads"] = { { "values", Json::array({ std::move(thread) }) } };
    }

    // Done last, so breadcrumbs, messages and frame names are all scrubbed.
    ReportScrubber::json(event);
    return event;
}

void SentryCrashReporter::sendEvent(const EventInput &input)
{
    // Id128 gives 32 hex digits with no braces or dashes.
    const QString eventId = QUuid::createUuid().toString(QUuid::Id128);
    const Json event = buildEvent(input, eventId);
    // With error_handler_t::replace, invalid UTF-8 becomes U+FFFD instead of making dump throw.
    const std::string payload = event.dump(-1, ' ', false, Json::error_handler_t::replace);
    const Json header = { { "event_id", utf8(eventId) },
        { "sent_at", utf8(rfc3339(QDateTime::currentDateTimeUtc())) }, { "dsn", utf8(_dsn->toString()) } };
    // The length is the payload's byte count, so it must come from the same string that is
    // appended below.
    const Json itemHeader = { { "type", "event" }, { "length", payload.size() } };

    // The envelope is three newline-terminated lines: the header, the item header and the event.
    QByteArray envelope;
    envelope += QByteArray::fromStdString(header.dump(-1, ' ', false, Json::error_handler_t::replace));
    envelope += '\n';
    envelope += QByteArray::fromStdString(itemHeader.dump());
    envelope += '\n';
    envelope += QByteArray::fromStdString(payload);
    envelope += '\n';
    post(envelope);
}

void SentryCrashReporter::post(const QByteArray &envelope)
{
    // A full limit drops the report instead of queuing it.
    if (_outstanding >= _config.maxOutstandingSends) {
        qCWarning(lcCrash) << "Dropped a crash report:" << _outstanding << "reports are still being sent";
        return;
    }
    QNetworkRequest request(_dsn->envelopeUrl());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
    request.setRawHeader("X-Sentry-Auth",
        QByteArrayLiteral("Sentry sentry_version=7, sentry_client=vovoruri/") + VOVORURI_VERSION
            + ", sentry_key=" + _dsn->publicKey.toUtf8());
    // A report goes where the address says or nowhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply *reply = _network->post(request, envelope);
    // Balanced by the decrement in the finished handler, which runs for success, failure and abort
    // alike.
    ++_outstanding;
    // The timer is a child of the reply, so it is deleted with it; its abort yields
    // OperationCanceledError, which tells a timeout apart from other failures.
    auto *limit = new QTimer(reply);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, reply, [reply] {
        if (reply->isRunning())
            reply->abort();
    });
    limit->start(_config.sendTimeout);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        --_outstanding;
        // The status is 0 when no HTTP response arrived; with redirects not followed, a 3xx status
        // counts as refused.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::OperationCanceledError)
            qCWarning(lcCrash) << "A crash report was not delivered in time; dropped";
        else if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300)
            qCWarning(lcCrash) << "A crash report was refused or lost; status" << status << reply->error();
        // deleteLater because the reply is still emitting the signal that is being handled.
        reply->deleteLater();
    });
}

} // namespace vu
