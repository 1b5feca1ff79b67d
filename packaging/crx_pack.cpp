// crx_pack: packs the browser extension into a CRX3 file, the signed form
// Chromium-family browsers install from an external-extension listing.
//   crx_pack KEY.pem OUT.crx FILE...
// Each FILE goes into the archive under its own file name; a file named
// manifest.json loses its "key" field, since the packed extension's id comes
// from the signing key. The archive is stored (not deflated) with fixed
// times, so the same inputs always give the same bytes.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The stream is checked right after opening. A path that cannot be opened gives ok false and an
// empty string.
std::string readFile(const std::string& path, bool* ok)
{
    std::ifstream in(path, std::ios::binary);
    *ok = bool(in);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void le16(std::string& out, std::uint16_t v)
{
    out.push_back(char(v & 0xff));
    out.push_back(char(v >> 8));
}

void le32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xff));
}

// Writes a base-128 varint: seven bits per byte, low bits first, with the high bit set on every
// byte but the last. For example, 300 is written as 0xAC, then 0x02.
void varint(std::string& out, std::uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(char((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(char(v));
}

// A length-delimited protobuf field.
void bytesField(std::string& out, std::uint32_t field, const std::string& value)
{
    // The key is the field number shifted left by three, ORed with wire type 2. For field 10000
    // that is 80002, which takes three varint bytes.
    varint(out, (std::uint64_t(field) << 3) | 2);
    varint(out, value.size());
    out += value;
}

struct Entry
{
    std::string name;
    std::string data;
};

// A ZIP archive of stored entries; 1980-01-01 00:00 as every time.
std::string zipStored(const std::vector<Entry>& entries)
{
    std::string out;
    std::string central;
    for (const Entry& e : entries) {
        const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
        // The offset is taken before the local header is written, so the central entry can point
        // back to it.
        const auto offset = std::uint32_t(out.size());
        // A single lambda writes both header forms, so the local and central headers agree on
        // every shared field. The central form adds version-made-by before those fields, and
        // comment length, disk, attributes and offset after them.
        const auto header = [&](std::string& to, bool centralEntry) {
            le32(to, centralEntry ? 0x02014b50 : 0x04034b50);
            if (centralEntry)
                le16(to, 20); // made by
            le16(to, 20);     // needed to extract
            le16(to, 0);      // flags
            le16(to, 0);      // stored
            le16(to, 0);      // time
            // DOS dates pack as (year - 1980) << 9 | month << 5 | day, so 1980-01-01 gives 0 | 32
            // | 1 = 0x21.
            le16(to, 0x21);   // date: 1980-01-01
            le32(to, crc);
            le32(to, std::uint32_t(e.data.size()));
            le32(to, std::uint32_t(e.data.size()));
            le16(to, std::uint16_t(e.name.size()));
            le16(to, 0); // extra
            if (centralEntry) {
                le16(to, 0); // comment
                le16(to, 0); // disk
                le16(to, 0); // internal attributes
                le32(to, 0); // external attributes
                le32(to, offset);
            }
            to += e.name;
        };
        header(out, false);
        out += e.data;
        header(central, true);
    }
    // The central directory begins right after the last entry's data.
    const auto centralOffset = std::uint32_t(out.size());
    out += central;
    // End-of-central-directory record: two zero disk numbers, the entry count for this disk and in
    // total, the directory's size and offset, and an empty comment.
    le32(out, 0x06054b50);
    le16(out, 0);
    le16(out, 0);
    le16(out, std::uint16_t(entries.size()));
    le16(out, std::uint16_t(entries.size()));
    le32(out, std::uint32_t(central.size()));
    le32(out, centralOffset);
    le16(out, 0);
    return out;
}

int fail(const std::string& why)
{
    std::cerr << "crx_pack: " << why << '\n';
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return fail("usage: crx_pack KEY.pem OUT.crx FILE...");
    // On every early return, the unique_ptr deleters close the file and free the key.
    std::unique_ptr<FILE, int (*)(FILE*)> keyFile(std::fopen(argv[1], "rb"), &std::fclose);
    if (!keyFile)
        return fail(std::string("cannot read the key ") + argv[1]);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr),
                                                       &EVP_PKEY_free);
    if (!key)
        return fail(std::string("no private key in ") + argv[1]);

    std::vector<Entry> entries;
    for (int i = 3; i < argc; ++i) {
        bool ok = false;
        std::string path = argv[i];
        std::string data = readFile(path, &ok);
        if (!ok)
            return fail("cannot read " + path);
        // With no slash in the path, rfind gives npos and npos + 1 wraps to zero, so the whole
        // argument becomes the name.
        const std::string name = path.substr(path.rfind('/') + 1);
        if (name == "manifest.json")
            data = std::regex_replace(data, std::regex(R"(\n\s*"key"\s*:\s*"[^"]*",)"), "");
        entries.push_back({name, data});
    }
    const std::string archive = zipStored(entries);

    // The public key as DER SubjectPublicKeyInfo; the id is the first 16
    // bytes of its SHA-256.
    unsigned char* der = nullptr;
    // Given a null output pointer, i2d_PUBKEY allocates the buffer itself. It is copied into a
    // string and freed straight away.
    const int derSize = i2d_PUBKEY(key.get(), &der);
    if (derSize <= 0)
        return fail("cannot encode the public key");
    const std::string publicKey(reinterpret_cast<char*>(der), std::size_t(derSize));
    OPENSSL_free(der);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    EVP_Digest(publicKey.data(), publicKey.size(), digest, &digestSize, EVP_sha256(), nullptr);
    std::string signedData;
    // Only the first 16 bytes of the digest go into field 1 of the signed data.
    bytesField(signedData, 1, std::string(reinterpret_cast<char*>(digest), 16));

    // The signed message is the 15 characters of the literal plus a zero byte, then the signed
    // data's length as four little-endian bytes, then the signed data, then the archive.
    std::string message = std::string("CRX3 SignedData", 15) + '\0';
    le32(message, std::uint32_t(signedData.size()));
    message += signedData;
    message += archive;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t signatureSize = 0;
    // The first EVP_DigestSign call passes a null buffer, so it only reports the largest possible
    // signature size.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &signatureSize,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        return fail("cannot sign");
    std::string signature(signatureSize, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &signatureSize,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        return fail("cannot sign");
    // The second call sets signatureSize to the bytes actually written, which may be fewer than
    // the first call reported.
    signature.resize(signatureSize);

    std::string proof;
    bytesField(proof, 1, publicKey);
    bytesField(proof, 2, signature);
    std::string header;
    // Field 2 holds a proof pairing the DER public key with the signature. Field 10000 carries the
    // same signed data that went into the signed message.
    bytesField(header, 2, proof);          // sha256_with_rsa
    bytesField(header, 10000, signedData); // signed_header_data

    // The output is the magic, the format version 3, the header length, the header, then the
    // archive unchanged.
    std::string crx = "Cr24";
    le32(crx, 3);
    le32(crx, std::uint32_t(header.size()));
    crx += header;
    crx += archive;
    const std::string out = argv[2];
    // Writing to OUT.new first and renaming it afterwards leaves an existing OUT untouched if
    // writing fails.
    std::ofstream file(out + ".new", std::ios::binary | std::ios::trunc);
    file.write(crx.data(), std::streamsize(crx.size()));
    file.close();
    // The stream state after close reflects any write or close error, and it is checked before the
    // rename.
    if (!file || std::rename((out + ".new").c_str(), out.c_str()) != 0)
        return fail("cannot write " + out);
    return 0;
}
