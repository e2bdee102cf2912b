/*
 * Keeps the Unix protection key in the desktop keyring over D-Bus. createSecretServiceKeySource
 * registers the D-Bus types, checks that a session bus and the secrets service exist, and fetches
 * the key once up front, answering null on any failure so the caller falls back to a key file.
 * key() opens a plain session, searches for an item by fixed attributes, unlocks the matches when
 * only locked ones exist, and reads the 32-byte secret; with no match it creates a new item in the
 * default collection. The key is kept after the first success.
 */
#include "core/platform/DataProtection.h"

#ifndef Q_OS_WIN

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QLoggingCategory>

#include <openssl/rand.h>

// The category is defined beside the AES scheme; this file only logs to it.
Q_DECLARE_LOGGING_CATEGORY(lcProtection)

namespace {

// The Secret Service's secret: session, parameters, value, content type ("(oayays)").
struct SecretServiceSecret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

} // namespace

Q_DECLARE_METATYPE(SecretServiceSecret)

namespace {

QDBusArgument &operator<<(QDBusArgument &argument, const SecretServiceSecret &secret)
{
    // Field order must follow the "(oayays)" signature; the reading operator below keeps the same
    // order.
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SecretServiceSecret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

const QString kService = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kDefaultCollection = QStringLiteral("/org/freedesktop/secrets/aliases/default");
constexpr int kCallTimeoutMs = 3000;
constexpr int kKeySize = 32;

using StringMap = QMap<QString, QString>;

// SearchItems matches on these attributes and CreateItem stamps them on a new item, so both uses
// must stay identical.
StringMap keyAttributes()
{
    return {{QStringLiteral("application"), QStringLiteral("VovorUri")},
            {QStringLiteral("purpose"), QStringLiteral("refresh-token-protection")}};
}

} // namespace

Q_DECLARE_METATYPE(StringMap)

namespace vu {

namespace {

// The key in the user's default keyring, asked for over the session bus. Only "plain" sessions are
// used: the bus is the user's own, as it is for every other client of the service.
class SecretServiceKeySource final : public DataProtectionKeySource
{
public:
    explicit SecretServiceKeySource(QDBusConnection bus)
        : _bus(std::move(bus))
    {
    }

    QByteArray key() override
    {
        if (!_key.isEmpty())
            return _key;
        QDBusInterface service(kService, kServicePath, QStringLiteral("org.freedesktop.Secret.Service"), _bus);
        service.setTimeout(kCallTimeoutMs);

        // The plain algorithm takes an empty variant as input; the session path is the second
        // reply argument and goes into every later secret call.
        QDBusMessage opened = service.call(QStringLiteral("OpenSession"), QStringLiteral("plain"),
                                           QVariant::fromValue(QDBusVariant(QString())));
        if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() < 2)
            throw DataProtectionException(QStringLiteral("The Secret Service opens no session"));
        const QDBusObjectPath session = opened.arguments().at(1).value<QDBusObjectPath>();

        QDBusMessage found = service.call(QStringLiteral("SearchItems"), QVariant::fromValue(keyAttributes()));
        if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() < 2)
            throw DataProtectionException(QStringLiteral("The Secret Service does not search"));
        // SearchItems answers unlocked item paths first and locked ones second.
        QList<QDBusObjectPath> unlocked = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0));
        const QList<QDBusObjectPath> locked = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(1));
        // Unlock is tried only when nothing matching is already unlocked. A prompt path other than
        // "/" means the service wants the user's interaction, which counts as still locked.
        if (unlocked.isEmpty() && !locked.isEmpty()) {
            QDBusMessage opening = service.call(QStringLiteral("Unlock"), QVariant::fromValue(locked));
            if (opening.type() != QDBusMessage::ReplyMessage || opening.arguments().size() < 2
                || opening.arguments().at(1).value<QDBusObjectPath>().path() != QLatin1String("/"))
                throw DataProtectionException(QStringLiteral("The keyring holding the key is locked"));
            unlocked = qdbus_cast<QList<QDBusObjectPath>>(opening.arguments().at(0));
        }

        if (!unlocked.isEmpty()) {
            // With several matches, the first unlocked item is used.
            QDBusInterface item(kService, unlocked.first().path(), QStringLiteral("org.freedesktop.Secret.Item"), _bus);
            item.setTimeout(kCallTimeoutMs);
            QDBusReply<SecretServiceSecret> secret = item.call(QStringLiteral("GetSecret"), QVariant::fromValue(session));
            // A secret of any size other than 32 bytes throws instead of leading to a new key, so
            // an existing keyring item is not silently replaced.
            if (!secret.isValid() || secret.value().value.size() != kKeySize)
                throw DataProtectionException(QStringLiteral("The Secret Service holds no usable key"));
            _key = secret.value().value;
            return _key;
        }

        QByteArray fresh(kKeySize, Qt::Uninitialized);
        if (RAND_bytes(reinterpret_cast<unsigned char *>(fresh.data()), kKeySize) != 1)
            throw DataProtectionException(QStringLiteral("No random bytes for a protection key"));
        QVariantMap properties;
        properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Label"), QStringLiteral("VovorUri session key"));
        properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(keyAttributes()));
        // Parameters stay empty for a plain session; the content type marks raw bytes.
        const SecretServiceSecret secret {session, QByteArray(), fresh, QStringLiteral("application/octet-stream")};
        QDBusInterface collection(kService, kDefaultCollection, QStringLiteral("org.freedesktop.Secret.Collection"), _bus);
        collection.setTimeout(kCallTimeoutMs);
        // The final `true` asks the service to replace an item with the same attributes. As with
        // Unlock, a prompt path other than "/" counts as refusal.
        QDBusMessage created = collection.call(QStringLiteral("CreateItem"), properties, QVariant::fromValue(secret), true);
        if (created.type() != QDBusMessage::ReplyMessage || created.arguments().size() < 2
            || created.arguments().at(1).value<QDBusObjectPath>().path() != QLatin1String("/"))
            throw DataProtectionException(QStringLiteral("The Secret Service did not take the key"));
        qCInfo(lcProtection) << "Created a new protection key in the Secret Service";
        _key = fresh;
        return _key;
    }

    QString describe() const override { return QStringLiteral("Secret Service"); }

private:
    QDBusConnection _bus;
    QByteArray _key;
};

} // namespace

std::shared_ptr<DataProtectionKeySource> createSecretServiceKeySource()
{
    // Registered first, so the custom types marshal in the calls that follow.
    qDBusRegisterMetaType<SecretServiceSecret>();
    qDBusRegisterMetaType<StringMap>();
    // Without a session bus there is nobody to ask; without a reachable bus daemon the connection
    // fails quickly rather than waiting.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return nullptr;
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(kService);
    QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    // Present means either a running service or one the bus can start on demand.
    const bool present = (registered.isValid() && registered.value())
        || (activatable.isValid() && activatable.value().contains(kService));
    if (!present)
        return nullptr;
    auto source = std::make_shared<SecretServiceKeySource>(bus);
    // Any exception from this first key() call, such as a locked keyring, a timeout or an unusable
    // item, turns into null below, and the caller keeps the key in a file.
    try {
        // Settled now, so one run never mixes two keys.
        source->key();
    } catch (const std::exception &e) {
        qCWarning(lcProtection).noquote() << "Secret Service unusable, keeping the key in a file:" << e.what();
        return nullptr;
    }
    return source;
}

} // namespace vu

#endif
