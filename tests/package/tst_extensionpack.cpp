// The packed extension as a browser reads it: the CRX3 header's proof, the
// id its public key gives, the signature over the signed data and the
// archive, and the archive's files.

#include "ipc/ExtensionIds.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QtEndian>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The length-delimited fields of one protobuf message, by field number.
std::optional<QMultiHash<quint64, QByteArray>> fields(const QByteArray& message)
{
    QMultiHash<quint64, QByteArray> out;
    qsizetype at = 0;
    // Reads one base-128 varint, low seven bits first: the bytes 0x90 0x4e give 0x10 + (0x4e << 7)
    // = 10000. It returns false if the message ends before a byte without the high bit, or after
    // ten bytes.
    const auto varint = [&](quint64* value) {
        *value = 0;
        for (int shift = 0; at < message.size() && shift < 64; shift += 7) {
            const auto byte = quint8(message.at(at++));
            *value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return false;
    };
    while (at < message.size()) {
        quint64 tag = 0, size = 0;
        // Only wire type 2, length-delimited, is accepted; any other type, a cut varint or a
        // length past the end makes the whole message unreadable. The field number is the tag
        // shifted right by three, so the tag 0x12 is field 2.
        if (!varint(&tag) || (tag & 7) != 2 || !varint(&size) || at + qsizetype(size) > message.size())
            return std::nullopt;
        // Repeated fields are all kept, which is how the test counts RSA proofs.
        out.insert(tag >> 3, message.mid(at, qsizetype(size)));
        at += qsizetype(size);
    }
    return out;
}

// The stored entries of a ZIP archive, by name.
QHash<QString, QByteArray> storedEntries(const QByteArray& zip)
{
    QHash<QString, QByteArray> out;
    qsizetype at = 0;
    // Walks the local file headers, which the ZIP format starts with the signature 0x04034b50. It
    // stops at the first bytes that are not such a header, such as the central directory.
    while (at + 30 <= zip.size() && qFromLittleEndian<quint32>(zip.constData() + at) == 0x04034b50) {
        // Offsets in a ZIP local header: method at 8, size at 18, name length at 26, extra length
        // at 28, and the name starts at 30.
        const auto method = qFromLittleEndian<quint16>(zip.constData() + at + 8);
        const auto size = qFromLittleEndian<quint32>(zip.constData() + at + 18);
        const auto nameSize = qFromLittleEndian<quint16>(zip.constData() + at + 26);
        const auto extraSize = qFromLittleEndian<quint16>(zip.constData() + at + 28);
        const QString name = QString::fromUtf8(zip.mid(at + 30, nameSize));
        // Any compressed entry empties the whole result, so the file comparisons below fail
        // instead of comparing compressed bytes.
        if (method != 0)
            return {};
        out.insert(name, zip.mid(at + 30 + nameSize + extraSize, size));
        // The next header follows this entry's data.
        at += 30 + nameSize + extraSize + size;
    }
    return out;
}

} // namespace

class tst_ExtensionPack : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void crxIsSignedWithThePackedId();
};

void tst_ExtensionPack::crxIsSignedWithThePackedId()
{
    // The packed file is read from the built app folder and the script from the source tree, both
    // named by environment variables.
    const QString app = qEnvironmentVariable("TARVOLO_APP_DIR");
    const QString source = qEnvironmentVariable("TARVOLO_SOURCE_DIR");
    QFile file(app + u"/extension/"_s + QString::fromLatin1(tarvolo::ipc::kPackedExtensionFile));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QByteArray crx = file.readAll();
    // A CRX3 file starts with "Cr24", the little-endian version 3 and the header length, followed
    // by the header and then the ZIP archive.
    QVERIFY(crx.startsWith("Cr24"));
    QCOMPARE(qFromLittleEndian<quint32>(crx.constData() + 4), 3u);
    const auto headerSize = qFromLittleEndian<quint32>(crx.constData() + 8);
    // The archive must not be empty.
    QVERIFY(12 + qsizetype(headerSize) < crx.size());
    const QByteArray archive = crx.mid(12 + headerSize);
    const auto header = fields(crx.mid(12, headerSize));
    QVERIFY(header);
    // Header field 2 holds the RSA proofs and field 10000 the signed data. Each proof holds the
    // DER public key in field 1 and the signature in field 2.
    QCOMPARE(header->count(2), 1); // one RSA proof
    const auto proof = fields(header->value(2));
    QVERIFY(proof);
    const QByteArray publicKey = proof->value(1), signature = proof->value(2);
    const QByteArray signedData = header->value(10000);

    // The id from the public key, and the same id in the signed data.
    const QByteArray digest = QCryptographicHash::hash(publicKey, QCryptographicHash::Sha256);
    // The id is the first 16 bytes of the key's SHA-256 in hex, with each hex digit 0–f written as
    // a letter a–p, so a digest starting 0x3f gives "dp".
    QString id;
    for (char c : digest.left(16).toHex())
        id += QChar(u'a' + (c <= '9' ? c - '0' : c - 'a' + 10));
    QCOMPARE(id, QString::fromLatin1(tarvolo::ipc::kPackedExtensionId));
    const auto signedFields = fields(signedData);
    QVERIFY(signedFields);
    // Field 1 of the signed data must carry the same 16 bytes, unencoded.
    QCOMPARE(signedFields->value(1), digest.left(16));

    // The signature covers the signed data and the archive.
    QByteArray message = QByteArray("CRX3 SignedData", 15) + '\0';
    // The signed message is the 16-byte text "CRX3 SignedData" with its NUL, then the signed
    // data's length as 4 little-endian bytes, the signed data and the archive.
    char length[4];
    qToLittleEndian<quint32>(quint32(signedData.size()), length);
    message += QByteArray(length, 4) + signedData + archive;
    // d2i_PUBKEY reads a DER SubjectPublicKeyInfo. A null result fails the test before the key is
    // used.
    const auto* der = reinterpret_cast<const unsigned char*>(publicKey.constData());
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(d2i_PUBKEY(nullptr, &der, long(publicKey.size())),
                                                       &EVP_PKEY_free);
    QVERIFY(key);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Verification uses SHA-256, and EVP_DigestVerify returns 1 only for a matching signature.
    QCOMPARE(EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
    QCOMPARE(EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                              std::size_t(signature.size()),
                              reinterpret_cast<const unsigned char*>(message.constData()), std::size_t(message.size())),
             1);

    // The archive: the script as it is, the manifest without the unpacked key.
    const auto entries = storedEntries(archive);
    // background.js must be stored exactly as it is in the source tree.
    QFile script(source + u"/browser/extension/background.js"_s);
    QVERIFY(script.open(QIODevice::ReadOnly));
    QCOMPARE(entries.value(u"background.js"_s), script.readAll());
    QJsonParseError error{};
    const QJsonObject manifest = QJsonDocument::fromJson(entries.value(u"manifest.json"_s), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // The packed manifest must have no key field, its version must match kExtensionVersion and its
    // service worker must be background.js.
    QVERIFY(!manifest.contains(u"key"_s));
    QCOMPARE(manifest.value(u"version"_s).toString(), QString::fromLatin1(tarvolo::ipc::kExtensionVersion));
    QCOMPARE(manifest.value(u"background"_s).toObject().value(u"service_worker"_s).toString(), u"background.js"_s);
}

QTEST_GUILESS_MAIN(tst_ExtensionPack)
#include "tst_extensionpack.moc"
