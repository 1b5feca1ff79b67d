#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// AES-128 of HLS segments: the IV a segment uses, and decrypting a segment
// file into another in bounded memory (or a small one in memory).
namespace SegmentCrypto {

// The IV of a segment whose key names none: its media sequence number,
// big-endian, in 16 bytes.
QByteArray SequenceIv(qint64 sequence);
// AES-128-CBC with PKCS#7 padding, file to file; the output takes its name
// only when complete. False, with the reason, when the key or the data do
// not fit.
bool DecryptFile(const QString& from, const QString& to, const QByteArray& key, const QByteArray& iv,
                 QString* error);
// The same in memory, for a segment that is not kept.
std::optional<QByteArray> DecryptBytes(const QByteArray& data, const QByteArray& key, const QByteArray& iv,
                                       QString* error);

} // namespace SegmentCrypto
