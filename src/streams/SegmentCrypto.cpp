/*
 * AES-128-CBC decryption of HLS segments through OpenSSL's EVP interface. Both entry points run
 * one streaming Decrypt over QIODevices: a file pair written through QSaveFile, or a pair of
 * in-memory buffers. Any failure of the cipher, a read or a write is reported as the segment not
 * decrypting.
 */
#include "SegmentCrypto.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>

#include <openssl/evp.h>

using namespace Qt::StringLiterals;

namespace SegmentCrypto {

QByteArray SequenceIv(qint64 sequence)
{
    QByteArray iv(16, '\0');
    for (int b = 0; b < 8; ++b)
        iv[15 - b] = char((quint64(sequence) >> (8 * b)) & 0xff);
    return iv;
}

namespace {

// Decrypts in into out, a megabyte at a time.
bool Decrypt(QIODevice& in, QIODevice& out, const QByteArray& key, const QByteArray& iv)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // A key or IV of the wrong size leaves ok false, so the loop and the final step are skipped,
    // while the context is still freed below.
    bool ok = ctx && key.size() == 16 && iv.size() == 16 &&
              EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                 reinterpret_cast<const unsigned char*>(iv.constData())) == 1;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    // EVP_DecryptUpdate may emit up to one block more than its input because it holds back the
    // previous last block, hence the 32 spare bytes.
    QByteArray plain(buffer.size() + 32, Qt::Uninitialized);
    while (ok && !in.atEnd()) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            ok = false;
            break;
        }
        int written = 0;
        ok = EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &written,
                               reinterpret_cast<const unsigned char*>(buffer.constData()), int(n)) == 1 &&
             out.write(plain.constData(), written) == written;
    }
    int written = 0;
    // The final step checks and strips the PKCS#7 padding and fails when it is not valid.
    if (ok)
        ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()), &written) == 1 &&
             out.write(plain.constData(), written) == written;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

const QString NotDecrypted = u"the segment does not decrypt with its key"_s;

} // namespace

bool DecryptFile(const QString& from, const QString& to, const QByteArray& key, const QByteArray& iv,
                 QString* error)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = in.errorString();
        return false;
    }
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = out.errorString();
        return false;
    }
    if (!Decrypt(in, out, key, iv)) {
        *error = NotDecrypted;
        // The target file is left untouched; only a complete decryption takes its name at commit.
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

std::optional<QByteArray> DecryptBytes(const QByteArray& data, const QByteArray& key, const QByteArray& iv,
                                       QString* error)
{
    // QBuffer reads through a pointer to a modifiable array, so the const input is read from a
    // local copy.
    QByteArray source = data;
    QBuffer in(&source);
    QByteArray plain;
    QBuffer out(&plain);
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly);
    if (!Decrypt(in, out, key, iv)) {
        *error = NotDecrypted;
        return std::nullopt;
    }
    return plain;
}

} // namespace SegmentCrypto
