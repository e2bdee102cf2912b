// The account client's readers over any text: the answers of the account API (refresh, code request,
// code sign-in, profile, subscriptions, region catalogue, connection key) and the records kept in the
// preferences store (session, region and protocol choices, subscription cache).
//
// A reader of an answer either reads it or fails with one of the program's errors (AppException and
// its kinds: FormatException for a text of the wrong shape); a reader of a stored record never fails (an
// unreadable record counts as none). Whatever is read must write back to the same record. Anything else
// (another exception, a crash, a hang, a leak) is a finding.
#include <QByteArray>
#include <QLoggingCategory>
#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>

#include "account/AccountAnswers.h"
#include "account/AuthorisationDataStorageService.h"
#include "core/platform/DataProtection.h"
#include "core/platform/PreferencesStore.h"
#include "domain/JsonText.h"
#include "domain/RegionEntity.h"
#include "domain/SelectionRecords.h"
#include "domain/SubscriptionCachedData.h"

namespace vu {
// The desktop keyring is out of reach here; the key comes from the fixed source below.
std::shared_ptr<DataProtectionKeySource> createSecretServiceKeySource()
{
    return nullptr;
}
} // namespace vu

namespace {

using Json = nlohmann::ordered_json;

// The preferences store's in-memory copy, which is all the readers look at.
class MemoryPreferences final : public vu::PreferencesStore
{
public:
    void put(const QString &key, vu::PreferenceValue value) { _values[key] = std::move(value); }

    QCoro::Task<void> load() override { co_return; }
    bool containsKey(const QString &key) const override { return _values.count(key) != 0; }
    QStringList keys() const override
    {
        QStringList list;
        for (const auto &entry : _values)
            list.append(entry.first);
        return list;
    }
    std::optional<vu::PreferenceValue> get(const QString &key) const override
    {
        auto it = _values.find(key);
        return it == _values.end() ? std::nullopt : std::optional<vu::PreferenceValue>(it->second);
    }
    QCoro::Task<void> set(const QString &key, vu::PreferenceValue value) override
    {
        _values[key] = std::move(value);
        co_return;
    }
    QCoro::Task<void> remove(const QString &key) override
    {
        _values.erase(key);
        co_return;
    }
    QCoro::Task<void> clear() override
    {
        _values.clear();
        co_return;
    }

private:
    std::map<QString, vu::PreferenceValue> _values;
};

class FixedKey final : public vu::DataProtectionKeySource
{
public:
    QByteArray key() override { return QByteArray(32, '\x5a'); }
    QString describe() const override { return QStringLiteral("fixed key"); }
};

[[noreturn]] void finding()
{
    __builtin_trap();
}

// An answer's reader: read, or fail with one of the program's errors.
template<typename Read>
void answer(Read &&read)
{
    try {
        read();
    } catch (const vu::AppException &) {
    } catch (...) {
        finding();
    }
}

// A stored record's reader: never fails.
template<typename Read>
void stored(Read &&read)
{
    try {
        read();
    } catch (...) {
        finding();
    }
}

void check(bool holds)
{
    if (!holds)
        finding();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The readers log what they refuse; a fuzz run would only drown in it.
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace vu;
    using namespace vu::answers;
    // As the transport hands a body over: bytes decoded as UTF-8.
    const QString body = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    answer([&] { readRefreshAnswer(body); });
    answer([&] { readSignInAnswer(body); });
    answer([&] { answersUnknownAddress(body); });
    answer([&] {
        const AuthorisationData record = profileRecord(parseObject(body), QStringLiteral("refresh"));
        firstNonEmpty(record);
        // The record that is stored reads back as itself.
        check(AuthorisationData::fromJson(record.toJson()) == record);
    });
    answer([&] {
        const QList<Json> subscriptions = readVpnSubscriptions(body);
        if (subscriptions.isEmpty())
            return;
        subscriptionUserId(subscriptions.first());
        const SubscriptionCachedData record = subscriptionRecord(newestFirst(subscriptions).first());
        const auto again = SubscriptionCachedData::fromJsonText(json::dump(record.toJson()));
        check(again && again->lastSelectedSubscriptionPlanId == record.lastSelectedSubscriptionPlanId
              && again->lastSelectedSubscriptionPlanName == record.lastSelectedSubscriptionPlanName
              && again->lastSelectedSubscriptionExpiryDate == record.lastSelectedSubscriptionExpiryDate);
    });
    answer([&] {
        const QList<Json> countries = readCatalogue(body);
        QSet<QString> ids;
        for (const Json &country : countries)
            ids.insert(RegionEntity::fromJson(country).id);
        check(ids.size() == countries.size());
    });
    answer([&] { keyLink(parseObject(body)); });

    stored([&] {
        auto preferences = std::make_shared<MemoryPreferences>();
        AuthorisationDataStorageService storage(preferences,
                                                std::make_shared<AesGcmDataProtection>(std::make_shared<FixedKey>()));
        // Now and then a value that is not text at all.
        if (size > 0 && data[0] == '#')
            preferences->put(AuthorisationDataStorageService::key, qint64(size));
        else
            preferences->put(AuthorisationDataStorageService::key, body);
        storage.getAuthorisationData();
    });
    stored([&] {
        if (const auto record = CountryCachedData::fromJsonText(body))
            check(CountryCachedData::fromJsonText(json::dump(record->toJson()))->protocolCountries == record->protocolCountries);
    });
    stored([&] {
        if (const auto record = ProtocolRegionData::fromJsonText(body))
            check(ProtocolRegionData::fromJsonText(json::dump(record->toJson()))->protocolRegions == record->protocolRegions);
    });
    stored([&] {
        if (const auto record = SubscriptionCachedData::fromJsonText(body))
            check(SubscriptionCachedData::fromJsonText(json::dump(record->toJson()))->availableCountries.size()
                  == record->availableCountries.size());
    });
    return 0;
}
