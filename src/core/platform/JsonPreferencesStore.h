#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "core/platform/PreferencesStore.h"

namespace vu {

// The preferences store kept as one JSON object in a file. Values keep their JSON type (string, bool,
// integer, float, array of strings) and members keep their insertion order.
//
// Writes are coalesced: changes made before a write starts go out together, at most one write is in
// flight, and every write replaces the file atomically, so a killed process leaves either the old or the
// new file, never a damaged one. The store may be destroyed while a write is in flight; the pending
// changes still reach the file and the callers awaiting them still complete.
//
// A file that is not a JSON object is moved aside to "<name>.corrupt-<yyyyMMdd-HHmmss>[-N]" and the
// store starts empty. An empty (0-byte) file counts as damaged too: the store never writes one.
class JsonPreferencesStore final : public PreferencesStore
{
public:
    explicit JsonPreferencesStore(QString filePath);
    ~JsonPreferencesStore() override;

    JsonPreferencesStore(const JsonPreferencesStore &) = delete;
    JsonPreferencesStore &operator=(const JsonPreferencesStore &) = delete;

    // Replaces the in-memory copy with the file's contents; meant to run once, before any write.
    QCoro::Task<void> load() override;

    bool containsKey(const QString &key) const override;
    QStringList keys() const override;
    std::optional<PreferenceValue> get(const QString &key) const override;

    // Setting a value the key already holds, or removing an absent key, writes nothing; the task
    // still waits for any earlier change still on its way to the file. A double that JSON cannot
    // hold (NaN, infinity) is refused: the task throws and the store stays as it was.
    QCoro::Task<void> set(const QString &key, PreferenceValue value) override;
    QCoro::Task<void> remove(const QString &key) override;
    QCoro::Task<void> clear() override;

    QString filePath() const;
    // How many times the file has been replaced so far (failed attempts not counted).
    int completedWrites() const;

    struct Shared;

private:
    std::shared_ptr<Shared> _shared;
};

} // namespace vu
