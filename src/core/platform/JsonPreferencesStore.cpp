/*
 * Keeps preferences in memory, in insertion order, and mirrors them to a JSON file. load() reads
 * and parses the file on a worker thread. set(), remove() and clear() change the in-memory copy at
 * once and return a task that completes once a write covering that change has been attempted. Each
 * change bumps a generation. One writeLoop at a time writes the current entries atomically on a
 * worker thread until the settled generation catches up, waking the waiters it covered. The state
 * lives in Shared, held by shared pointer, so a write in flight outlives the store.
 */
#include "core/platform/JsonPreferencesStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <limits>
#include <list>
#include <utility>
#include <vector>

#include "core/async/Launch.h"
#include "core/errors/AppException.h"
#include "core/platform/DamagedFile.h"

Q_LOGGING_CATEGORY(lcPreferences, "vovoruri.preferences")

#include "core/async/Wakeup.h"

namespace vu {

namespace {

using Json = nlohmann::ordered_json;
using Entries = std::vector<std::pair<QString, PreferenceValue>>;

// Lives in the frame of waitForWrite. Shared::waiting points at it until settle() fills in failure
// and wakes it.
struct WriteWaiter
{
    quint64 generation = 0;
    QString failure;
    Wakeup wakeup;
};

// qint64 becomes a signed JSON integer and a QStringList becomes an array of strings; fromJson
// maps each of these shapes back to the same kind.
Json toJson(const PreferenceValue &value)
{
    return std::visit(
        [](const auto &v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>) {
                return v.toStdString();
            } else if constexpr (std::is_same_v<T, QStringList>) {
                Json array = Json::array();
                for (const QString &item : v)
                    array.push_back(item.toStdString());
                return array;
            } else if constexpr (std::is_same_v<T, qint64>) {
                return static_cast<std::int64_t>(v);
            } else {
                return v; // bool, double
            }
        },
        value);
}

std::optional<PreferenceValue> fromJson(const Json &json)
{
    switch (json.type()) {
    case Json::value_t::string:
        return QString::fromStdString(json.get_ref<const std::string &>());
    case Json::value_t::boolean:
        return json.get<bool>();
    case Json::value_t::number_integer:
        return qint64(json.get<std::int64_t>());
    // An integer above the qint64 maximum cannot be represented, so readFile skips that key.
    case Json::value_t::number_unsigned: {
        const auto value = json.get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(value);
    }
    case Json::value_t::number_float:
        return json.get<double>();
    // An array is accepted only when every item is a string; [1, 2] or a mixed array makes the
    // whole key unsupported.
    case Json::value_t::array: {
        QStringList list;
        for (const Json &item : json) {
            if (!item.is_string())
                return std::nullopt;
            list.append(QString::fromStdString(item.get_ref<const std::string &>()));
        }
        return list;
    }
    // null and nested objects have no PreferenceValue kind.
    default:
        return std::nullopt;
    }
}

QByteArray serialise(const Entries &entries)
{
    // ordered_json keeps the entries' order in the file. The dump indents by two spaces, and a
    // newline closes the text.
    Json document = Json::object();
    for (const auto &[key, value] : entries)
        document[key.toStdString()] = toJson(value);
    // Replacement keeps a stray invalid byte from failing the whole write.
    const std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace) + '\n';
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Runs on a worker thread. Answers the error text, empty on success.
QString writeAtomically(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failed
    // write leaves the previous file whole.
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("cannot create the directory %1").arg(info.absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // The session lives here: keep the file to its user.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write counts as a failure. cancelWriting() discards the temporary file, so the
    // target is never replaced.
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

// Empty entries with an empty unreadable mean there was no file, or a damaged file was moved
// aside; either way loadInto starts empty.
struct LoadOutcome
{
    Entries entries;
    QString unreadable; // set: the file exists but could not be read
};

// Runs on a worker thread.
LoadOutcome readFile(const QString &path)
{
    LoadOutcome outcome;
    const QFileInfo info(path);
    // A missing file is not an error: a first run simply starts with no preferences.
    if (!info.exists())
        return outcome;
    if (info.isDir()) {
        outcome.unreadable
            = QStringLiteral("Cannot read the preferences file %1: it is a directory").arg(path);
        return outcome;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        outcome.unreadable
            = QStringLiteral("Cannot read the preferences file %1: %2").arg(path, file.errorString());
        return outcome;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        outcome.unreadable
            = QStringLiteral("Cannot read the preferences file %1: %2").arg(path, file.errorString());
        return outcome;
    }
    file.close();

    // Parses without exceptions, so a syntax error yields a discarded value. Valid JSON that is
    // not an object, such as [1], is treated as damaged too.
    const Json document = Json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        const QString aside = moveDamagedFileAside(path);
        if (aside.isEmpty()) {
            // Starting empty would overwrite the only copy with the next write.
            outcome.unreadable
                = QStringLiteral("The preferences file %1 is damaged and cannot be moved aside").arg(path);
            return outcome;
        }
        qCWarning(lcPreferences).noquote() << "The preferences file is damaged (" << bytes.size()
                                           << "bytes); moved it to" << aside << "and starting empty";
        return outcome;
    }

    // A key of an unsupported type is dropped with a warning instead of failing the load. The next
    // write serialises only the kept entries.
    for (auto it = document.begin(); it != document.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        if (auto value = fromJson(it.value()))
            outcome.entries.emplace_back(key, std::move(*value));
        else
            qCWarning(lcPreferences).noquote()
                << "Skipping" << key << "of an unsupported type" << it->type_name();
    }
    return outcome;
}

} // namespace

// changeGeneration never falls below settledGeneration, and waiting holds only waiters whose
// generation is above settledGeneration.
struct JsonPreferencesStore::Shared
{
    QString path;
    Entries entries;
    quint64 changeGeneration = 0; // bumped by every change of the in-memory copy
    quint64 settledGeneration = 0; // every change up to here has had its write attempt
    bool writerRunning = false;
    int completedWrites = 0;
    std::list<WriteWaiter *> waiting;

    Entries::iterator find(const QString &key)
    {
        return std::find_if(
            entries.begin(), entries.end(), [&](const auto &entry) { return entry.first == key; });
    }

    // Wakes every waiter at or below the generation just written, each with the same failure text
    // (empty on success). Later waiters stay for the next pass.
    void settle(quint64 generation, const QString &failure)
    {
        settledGeneration = generation;
        for (auto it = waiting.begin(); it != waiting.end();) {
            if ((*it)->generation <= generation) {
                (*it)->failure = failure;
                (*it)->wakeup.wake();
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
    }
};

namespace {

using Shared = JsonPreferencesStore::Shared;

// Each pass snapshots changeGeneration before serialising, so a change made during the write
// raises changeGeneration past the snapshot and causes another pass. Changes 1 to 3 in one turn
// and change 4 during the write give two writes, waking 1 to 3 and then 4. A failed write still
// settles, so its waiters get the error instead of a retry.
QCoro::Task<void> writeLoop(std::shared_ptr<Shared> s)
{
    // Let the changes made in the same turn of the event loop go out together.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    while (s->settledGeneration < s->changeGeneration) {
        const quint64 generation = s->changeGeneration;
        QByteArray bytes = serialise(s->entries);
        // The bytes are built on this thread from the current entries, so the worker thread never
        // touches Shared.
        auto writing = QtConcurrent::run(writeAtomically, s->path, std::move(bytes));
        const QString failure = co_await writing;
        if (failure.isEmpty())
            ++s->completedWrites;
        else
            qCWarning(lcPreferences).noquote()
                << "Cannot write the preferences file" << s->path << ":" << failure;
        s->settle(generation, failure);
    }
    // No change can slip in between the failed loop condition and this line on the same thread, so
    // any later change starts a new loop.
    s->writerRunning = false;
}

// Completes once the file holds everything up to `generation`.
QCoro::Task<void> waitForWrite(std::shared_ptr<Shared> s, quint64 generation)
{
    if (generation <= s->settledGeneration)
        co_return;
    WriteWaiter waiter;
    waiter.generation = generation;
    s->waiting.push_back(&waiter);
    Wakeup::Awaiter untilWritten(&waiter.wakeup);
    co_await untilWritten;
    if (!waiter.failure.isEmpty())
        throw AppException(QStringLiteral("Cannot save preferences: ") + waiter.failure);
}

// Being a coroutine, it raises the error when the caller awaits the task rather than when set() is
// called; the co_return only makes the function a coroutine.
QCoro::Task<void> refuse(QString message)
{
    throw AppException(std::move(message));
    co_return;
}

// Replaces all in-memory entries on success. An unreadable file throws and leaves the entries
// untouched.
QCoro::Task<void> loadInto(std::shared_ptr<Shared> s)
{
    auto reading = QtConcurrent::run(readFile, s->path);
    LoadOutcome outcome = co_await reading;
    if (!outcome.unreadable.isEmpty())
        throw AppException(outcome.unreadable);
    s->entries = std::move(outcome.entries);
    qCDebug(lcPreferences) << "Loaded" << s->entries.size() << "preferences";
}

// Bumps the generation for a change already applied, starts the writer if none is running, and
// returns a wait for this generation.
QCoro::Task<void> changed(const std::shared_ptr<Shared> &s)
{
    const quint64 generation = ++s->changeGeneration;
    if (!s->writerRunning) {
        s->writerRunning = true;
        launch(writeLoop(s));
    }
    return waitForWrite(s, generation);
}

} // namespace

JsonPreferencesStore::JsonPreferencesStore(QString filePath)
    : _shared(std::make_shared<Shared>())
{
    _shared->path = std::move(filePath);
}

// A write in flight holds the shared state and finishes on its own.
JsonPreferencesStore::~JsonPreferencesStore() = default;

QCoro::Task<void> JsonPreferencesStore::load()
{
    return loadInto(_shared);
}

bool JsonPreferencesStore::containsKey(const QString &key) const
{
    return _shared->find(key) != _shared->entries.end();
}

QStringList JsonPreferencesStore::keys() const
{
    QStringList result;
    result.reserve(qsizetype(_shared->entries.size()));
    for (const auto &entry : _shared->entries)
        result.append(entry.first);
    return result;
}

std::optional<PreferenceValue> JsonPreferencesStore::get(const QString &key) const
{
    const auto it = _shared->find(key);
    if (it == _shared->entries.end())
        return std::nullopt;
    return it->second;
}

QCoro::Task<void> JsonPreferencesStore::set(const QString &key, PreferenceValue value)
{
    // NaN and the infinities are refused, because JSON has no form for them.
    if (const auto *number = std::get_if<double>(&value); number && !std::isfinite(*number))
        return refuse(QStringLiteral("Cannot save preference %1: not a finite number").arg(key));
    const auto it = _shared->find(key);
    if (it == _shared->entries.end()) {
        _shared->entries.emplace_back(key, std::move(value));
    } else {
        // An unchanged value starts no write, but the caller still waits until every change made
        // so far has had its write attempt.
        if (it->second == value)
            return waitForWrite(_shared, _shared->changeGeneration);
        it->second = std::move(value);
    }
    return changed(_shared);
}

QCoro::Task<void> JsonPreferencesStore::remove(const QString &key)
{
    const auto it = _shared->find(key);
    // Removing an absent key starts no write and, as in set(), waits for the writes already
    // pending.
    if (it == _shared->entries.end())
        return waitForWrite(_shared, _shared->changeGeneration);
    _shared->entries.erase(it);
    return changed(_shared);
}

QCoro::Task<void> JsonPreferencesStore::clear()
{
    if (_shared->entries.empty())
        return waitForWrite(_shared, _shared->changeGeneration);
    _shared->entries.clear();
    return changed(_shared);
}

QString JsonPreferencesStore::filePath() const
{
    return _shared->path;
}

// Counts only successful writes; a failed write is logged and settles its waiters with an error.
int JsonPreferencesStore::completedWrites() const
{
    return _shared->completedWrites;
}

} // namespace vu
