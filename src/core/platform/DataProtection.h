#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

#include "core/errors/AppException.h"

namespace vu {

// A protected value could not be read back (another user's or machine's data, a damaged value, a lost key).
class DataProtectionException : public AppException
{
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("DataProtectionException"); }
};

// The operating system's per-user protection of stored secrets. A protected value is text that starts
// with a marker naming the scheme; text without a marker is taken as stored in the clear, so values
// written before protection existed still read.
class DataProtection
{
public:
    virtual ~DataProtection() = default;

    // The marked, protected form of `plain`.
    virtual QString protect(const QString &plain) = 0;
    // The clear text of a stored value: protected values are opened, unmarked ones come back as they are.
    virtual QString unprotect(const QString &stored) = 0;

    static bool isProtected(const QString &stored);
};

// Where the key of the non-Windows scheme lives: 32 random bytes, made on first use.
class DataProtectionKeySource
{
public:
    virtual ~DataProtectionKeySource() = default;
    virtual QByteArray key() = 0; // throws DataProtectionException when no key can be had
    virtual QString describe() const = 0;
};

// The key in a file readable and writable by the user alone (created 0600, in a 0700 folder). The file
// is written aside and renamed into place, so it is never half-written; one that cannot be used (empty,
// of another size, unreadable) counts as absent and a new key replaces it.
class KeyFileKeySource final : public DataProtectionKeySource
{
public:
    explicit KeyFileKeySource(QString path);
    QByteArray key() override;
    QString describe() const override { return QStringLiteral("key file"); }

private:
    QString _path;
    QByteArray _key;
};

// AES-256-GCM with a per-user key; stored form "vu-aesgcm1:" + base64(nonce | ciphertext | tag).
class AesGcmDataProtection final : public DataProtection
{
public:
    static const QString marker;

    explicit AesGcmDataProtection(std::shared_ptr<DataProtectionKeySource> keys);
    QString protect(const QString &plain) override;
    QString unprotect(const QString &stored) override;

private:
    std::shared_ptr<DataProtectionKeySource> _keys;
};

#ifndef Q_OS_WIN
// The key held by the desktop's Secret Service (org.freedesktop.secrets), or null when none answers
// on the session bus.
std::shared_ptr<DataProtectionKeySource> createSecretServiceKeySource();
#endif

#ifdef Q_OS_WIN
// DPAPI (CryptProtectData) in the user's scope; stored form "vu-dpapi1:" + base64(blob).
class DpapiDataProtection final : public DataProtection
{
public:
    static const QString marker;
    QString protect(const QString &plain) override;
    QString unprotect(const QString &stored) override;
};
#endif

// This platform's protection. `keyDirectory` is the per-user folder a key file may go to when no
// better key store answers.
std::shared_ptr<DataProtection> createDataProtection(const QString &keyDirectory);

} // namespace vu
