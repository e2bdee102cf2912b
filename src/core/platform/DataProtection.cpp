/*
 * Seals stored secrets with AES-256-GCM under a 32-byte per-user key on Unix and with DPAPI on
 * Windows, each stored form starting with its scheme's marker. createDataProtection picks the
 * scheme; on Unix the key comes from the Secret Service when it answers, otherwise from a key
 * file. KeyFileKeySource reads an exact 32-byte file or, failing that, writes fresh random bytes
 * through placeKeyFile, which stages the file and links or renames it into place so two first
 * starts at once end up with one key. protect and unprotect ask the key source on every call; the
 * source keeps the key after its first success.
 */
#include "core/platform/DataProtection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

#include <openssl/evp.h>
#include <openssl/rand.h>

#ifdef Q_OS_WIN
#include <windows.h>
#include <dpapi.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcProtection, "vovoruri.protection")

namespace vu {

namespace {

const QString kAesMarker = QStringLiteral("vu-aesgcm1:");
const QString kDpapiMarker = QStringLiteral("vu-dpapi1:");
// Sizes in bytes: the AES-256 key, the 96-bit GCM nonce set through EVP_CTRL_GCM_SET_IVLEN, and
// the full 128-bit tag.
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The context is freed on every path out of protect and unprotect, including each throw.
CipherContext newContext()
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        throw DataProtectionException(QStringLiteral("Cannot set up the cipher"));
    return context;
}

// OpenSSL takes unsigned bytes; these views reinterpret the QByteArray's own storage without
// copying.
const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

} // namespace

const QString AesGcmDataProtection::marker = kAesMarker;

bool DataProtection::isProtected(const QString &stored)
{
    // Both markers are tested on every platform, so a value sealed by the other scheme counts as
    // protected and is rejected by unprotect rather than passed through as clear text.
    return stored.startsWith(kAesMarker) || stored.startsWith(kDpapiMarker);
}

KeyFileKeySource::KeyFileKeySource(QString path)
    : _path(std::move(path))
{
}

namespace {

// Puts `key` at `path` in one step, so the file is never seen half-written: the bytes go to a new file
// beside it (the user's alone from its creation), reach the disk, and only then take the name. A file
// already there is replaced when `replace` is set; otherwise the one that got there first stays.
// Answers false when another process put a key there meanwhile.
bool placeKeyFile(const QString &path, const QByteArray &key, bool replace)
{
    const QString folder = QFileInfo(path).absolutePath();
    // The result is not checked here; a folder that cannot be made shows up as the open or write
    // below failing and throwing.
    QDir().mkpath(folder);
#ifdef Q_OS_WIN
    // The per-user profile folder is already closed to other users; QSaveFile commits by renaming.
    Q_UNUSED(replace);
    // QSaveFile writes to a temporary file and commit() renames it over `path`, so `replace`
    // changes nothing and this branch answers true or throws.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(key) != key.size() || !file.commit())
        throw DataProtectionException(QStringLiteral("Cannot write the protection key file"));
    return true;
#else
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // A random suffix, "<path>.new-" plus 16 hex digits from 8 bytes, keeps two processes from
    // staging under the same name.
    QByteArray nonce(8, Qt::Uninitialized);
    RAND_bytes(bytes(nonce), int(nonce.size()));
    const QByteArray staged = QFile::encodeName(path) + ".new-" + nonce.toHex();
    const QByteArray target = QFile::encodeName(path);
    // O_EXCL fails on an existing name instead of reusing it, and mode 0600 is set at creation
    // rather than afterwards.
    const int fd = ::open(staged.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw DataProtectionException(QStringLiteral("Cannot create the protection key file"));
    // A short write counts as failure; fsync before rename or link keeps the final name from
    // pointing at bytes that are still only in memory.
    const bool written = ::write(fd, key.constData(), size_t(key.size())) == key.size() && ::fsync(fd) == 0;
    ::close(fd);
    bool placed = false;
    bool lostRace = false;
    if (written) {
        if (replace) {
            placed = ::rename(staged.constData(), target.constData()) == 0;
        } else {
            // link() never replaces: of two first starts at once, one key wins and both use it.
            placed = ::link(staged.constData(), target.constData()) == 0;
            lostRace = !placed && errno == EEXIST;
        }
    }
    ::unlink(staged.constData());
    // Losing the race is not an error; the caller goes round again and reads the file the other
    // process placed.
    if (lostRace)
        return false;
    if (!placed)
        throw DataProtectionException(QStringLiteral("Cannot write the protection key file"));
    const int directory = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory); // the new name reaches the disk too
        ::close(directory);
    }
    return true;
#endif
}

} // namespace

QByteArray KeyFileKeySource::key()
{
    // Cached after the first success, so one object answers the same key for its whole life.
    if (!_key.isEmpty())
        return _key;
    // Two rounds allow one lost race: the second round reads the winner's file. If the second
    // round also ends without a key, the call throws.
    for (int round = 0; round < 2; ++round) {
        QFile file(_path);
        const bool present = file.exists();
        if (present) {
            QByteArray stored;
            if (file.open(QIODevice::ReadOnly))
                stored = file.read(kKeySize + 1);
            if (stored.size() == kKeySize) {
                _key = stored;
                return _key;
            }
            // Empty after a crash, damaged or unreadable: as good as absent. Tokens sealed with the lost key
            // do not open any more, and their sessions count as none.
            qCWarning(lcProtection) << "The protection key file is unusable; making a new key";
        }

        QByteArray fresh(kKeySize, Qt::Uninitialized);
        if (RAND_bytes(bytes(fresh), kKeySize) != 1)
            throw DataProtectionException(QStringLiteral("No random bytes for a protection key"));
        // `present` chooses the mode: an unusable existing file is replaced by rename, while a
        // missing one is placed by link so a key another process just created is kept.
        if (placeKeyFile(_path, fresh, present)) {
            qCInfo(lcProtection) << "Created a new protection key file";
            _key = fresh;
            return _key;
        }
        // Another start placed its key first: read that one.
    }
    throw DataProtectionException(QStringLiteral("Cannot settle on a protection key"));
}

AesGcmDataProtection::AesGcmDataProtection(std::shared_ptr<DataProtectionKeySource> keys)
    : _keys(std::move(keys))
{
}

QString AesGcmDataProtection::protect(const QString &plain)
{
    const QByteArray key = _keys->key();
    const QByteArray clear = plain.toUtf8();
    // A fresh random nonce per call, so the same text protected twice gives two different stored
    // forms that both open with the same key.
    QByteArray nonce(kNonceSize, Qt::Uninitialized);
    if (RAND_bytes(bytes(nonce), kNonceSize) != 1)
        throw DataProtectionException(QStringLiteral("No random bytes for a nonce"));

    CipherContext context = newContext();
    // GCM adds no padding, so the ciphertext is as long as the clear text; the extra kTagSize
    // bytes are headroom that truncate removes.
    QByteArray cipher(clear.size() + kTagSize, Qt::Uninitialized);
    int length = 0;
    int total = 0;
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_EncryptUpdate(context.get(), bytes(cipher), &length, bytes(clear), int(clear.size())) != 1)
        throw DataProtectionException(QStringLiteral("Encryption failed"));
    total = length;
    if (EVP_EncryptFinal_ex(context.get(), bytes(cipher) + total, &length) != 1)
        throw DataProtectionException(QStringLiteral("Encryption failed"));
    total += length;
    QByteArray tag(kTagSize, Qt::Uninitialized);
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) != 1)
        throw DataProtectionException(QStringLiteral("Encryption failed"));
    cipher.truncate(total);
    // Example: a 5-byte text gives 12 + 5 + 16 = 33 bytes, which base64 turns into 44 characters
    // after the marker.
    return kAesMarker + QString::fromLatin1((nonce + cipher + tag).toBase64());
}

QString AesGcmDataProtection::unprotect(const QString &stored)
{
    if (!isProtected(stored))
        return stored;
    // A DPAPI-marked value reaching this scheme throws instead of coming back as if it were clear
    // text.
    if (!stored.startsWith(kAesMarker))
        throw DataProtectionException(QStringLiteral("The value was protected by another scheme"));
    // Strict decoding rejects stray characters. Fewer than 28 bytes cannot hold a nonce and a tag;
    // an empty text sealed gives exactly 28 and opens to empty.
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kAesMarker.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < kNonceSize + kTagSize)
        throw DataProtectionException(QStringLiteral("The protected value is damaged"));
    const QByteArray &blob = decoded.decoded;
    const QByteArray nonce = blob.left(kNonceSize);
    const QByteArray cipher = blob.mid(kNonceSize, blob.size() - kNonceSize - kTagSize);
    QByteArray tag = blob.right(kTagSize);
    const QByteArray key = _keys->key();

    CipherContext context = newContext();
    QByteArray clear(cipher.size() + kTagSize, Qt::Uninitialized);
    int length = 0;
    int total = 0;
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_DecryptUpdate(context.get(), bytes(clear), &length, bytes(cipher), int(cipher.size())) != 1)
        throw DataProtectionException(QStringLiteral("The protected value cannot be opened"));
    total = length;
    // The expected tag must be set before the final step; DecryptFinal is where a wrong key or
    // altered bytes fail authentication and throw.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1
        || EVP_DecryptFinal_ex(context.get(), bytes(clear) + total, &length) != 1)
        throw DataProtectionException(QStringLiteral("The protected value cannot be opened"));
    total += length;
    clear.truncate(total);
    return QString::fromUtf8(clear);
}

#ifdef Q_OS_WIN
const QString DpapiDataProtection::marker = kDpapiMarker;

QString DpapiDataProtection::protect(const QString &plain)
{
    QByteArray clear = plain.toUtf8();
    DATA_BLOB in {DWORD(clear.size()), reinterpret_cast<BYTE *>(clear.data())};
    DATA_BLOB out {};
    // CRYPTPROTECT_UI_FORBIDDEN keeps the call from prompting; the blob is bound to the current
    // user's DPAPI keys.
    if (!CryptProtectData(&in, L"VovorUri", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw DataProtectionException(QStringLiteral("CryptProtectData failed"));
    const QByteArray blob(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
    // The output buffer comes from the system allocator and is released with LocalFree once its
    // bytes are copied into `blob`.
    LocalFree(out.pbData);
    return kDpapiMarker + QString::fromLatin1(blob.toBase64());
}

QString DpapiDataProtection::unprotect(const QString &stored)
{
    if (!isProtected(stored))
        return stored;
    if (!stored.startsWith(kDpapiMarker))
        throw DataProtectionException(QStringLiteral("The value was protected by another scheme"));
    // Decoding is lenient here; a damaged value is left for CryptUnprotectData to refuse.
    QByteArray blob = QByteArray::fromBase64(stored.mid(kDpapiMarker.size()).toLatin1());
    DATA_BLOB in {DWORD(blob.size()), reinterpret_cast<BYTE *>(blob.data())};
    DATA_BLOB out {};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw DataProtectionException(QStringLiteral("The protected value cannot be opened"));
    const QByteArray clear(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
    LocalFree(out.pbData);
    return QString::fromUtf8(clear);
}
#endif

std::shared_ptr<DataProtection> createDataProtection(const QString &keyDirectory)
{
#ifdef Q_OS_WIN
    Q_UNUSED(keyDirectory);
    return std::make_shared<DpapiDataProtection>();
#else
    // The Secret Service comes first; it answers null when absent or unusable, and only then does
    // the key go to "refresh-token.key" in keyDirectory.
    std::shared_ptr<DataProtectionKeySource> keys = createSecretServiceKeySource();
    if (!keys)
        keys = std::make_shared<KeyFileKeySource>(QDir(keyDirectory).filePath(QStringLiteral("refresh-token.key")));
    return std::make_shared<AesGcmDataProtection>(std::move(keys));
#endif
}

} // namespace vu
