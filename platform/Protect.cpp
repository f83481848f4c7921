/*
 * Encrypts short texts for storage and decrypts them again with libsodium's secret box. Both
 * directions first make sure the library is initialised, then fetch the key through
 * loadOrCreateKey(), which makes one when no usable key file is found. The nonce travels in front
 * of the cipher text, so a stored value needs only the key to be opened.
 */
#include "platform/Protect.h"

#include "platform/AtomicFile.h"
#include "platform/SpecialFolders.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <mutex>
#include <sodium.h>
#include <sys/stat.h>

namespace Protect {

namespace {

bool initSodium()
{
    // The static runs sodium_init() once, even with several threads; it returns 1 when already
    // initialised, hence the test for >= 0.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

bool loadOrCreateKey(QByteArray &key)
{
    static std::mutex m;
    // Threads take turns, so two first calls cannot each write a different key.
    std::lock_guard<std::mutex> lock(m);
    const QString path = keyPath();
    // Only the owner may even list the folder that holds the key.
    ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0700);
    // Read without blocking: a named pipe in the key's place must not hang the program.
    if (AtomicFile::read(path, key, crypto_secretbox_KEYBYTES + 1) && key.size() == crypto_secretbox_KEYBYTES)
        return true;
    // A damaged key file cannot decrypt anything anyway; replace it.
    key.resize(crypto_secretbox_KEYBYTES);
    randombytes_buf(key.data(), size_t(key.size()));
    return AtomicFile::write(path, key, nullptr, 0600);
}

} // namespace

QString keyPath()
{
    return SpecialFolders::configFolder() + QStringLiteral("/secret.key");
}

QString protect(const QString &plain)
{
    if (plain.isEmpty())
        return {};
    QByteArray key;
    if (!initSodium() || !loadOrCreateKey(key))
        return {};
    const QByteArray msg = plain.toUtf8();
    // The layout is nonce, then authentication tag and cipher text: 5 bytes of text make 24 + 16 +
    // 5 = 45 bytes, or 60 Base64 characters.
    QByteArray out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + msg.size(), '\0');
    auto *nonce = reinterpret_cast<unsigned char *>(out.data());
    // A nonce must not repeat under one key; a random one also makes equal texts give different
    // stored values.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(msg.constData()), size_t(msg.size()), nonce,
                          reinterpret_cast<const unsigned char *>(key.constData()));
    sodium_memzero(key.data(), size_t(key.size()));
    return QString::fromLatin1(out.toBase64());
}

bool unprotect(const QString &stored, QString &plain)
{
    if (stored.isEmpty() || !initSodium())
        return false;
    const QByteArray b64 = stored.toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    const QByteArray raw = *decoded;
    // At least 40 bytes are needed, or the unsigned subtractions below would wrap around.
    if (raw.size() < qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        return false;
    QByteArray key;
    if (!loadOrCreateKey(key))
        return false;
    const auto *nonce = reinterpret_cast<const unsigned char *>(raw.constData());
    const auto *cipher = nonce + crypto_secretbox_NONCEBYTES;
    const size_t cipherLen = size_t(raw.size()) - crypto_secretbox_NONCEBYTES;
    QByteArray msg(qsizetype(cipherLen - crypto_secretbox_MACBYTES), '\0');
    const int rc =
        crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(msg.data()), cipher, cipherLen, nonce,
                                   reinterpret_cast<const unsigned char *>(key.constData()));
    sodium_memzero(key.data(), size_t(key.size()));
    // Opening checks the tag, so an altered value or another key fails here and leaves plain
    // untouched.
    if (rc != 0)
        return false;
    plain = QString::fromUtf8(msg);
    return true;
}

} // namespace Protect
