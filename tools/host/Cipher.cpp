/*
 * Turns a caller's bytes into AES-256-GCM text and back, in place, under a 32-byte key held in a
 * file. Serve checks lengths and code first, then takes the mutex, gets the key through EnsureKey
 * and runs Encipher or Decipher. The mutex covers the key and its file work, so two requests in
 * one process cannot both create it. Both directions work in memory of their own and copy over the
 * caller's buffer after OpenSSL has accepted the whole text, so a failed request leaves buffer and
 * length as they were.
 */
#include "tools/host/Cipher.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/host/HostInterface.h"

namespace {

// The header writes kOverhead as 12 + 16 on its own, so these two lengths and that sum must change
// together.
constexpr size_t kNonceLength = 12;
constexpr size_t kTagLength = 16;
// Binds every text to this cipher's use; changing it makes old texts undecipherable.
constexpr unsigned char kAad[] = "plugin-host credential cipher v1";

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// Scratch memory for plaintext, wiped when done.
struct SecretBuffer {
    // The size is fixed here: growing the vector later would move the bytes and leave an unwiped
    // copy behind.
    explicit SecretBuffer(size_t n) : bytes(n) {}
    ~SecretBuffer() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    std::vector<uint8_t> bytes;
};

// Calls transfer (read or write) until n bytes have gone; false at the end of the file or on an error.
template <typename Byte, typename Transfer>
bool TransferExactly(int fd, Byte* bytes, size_t n, Transfer transfer)
{
    // A short transfer goes round again: 20 of 32 bytes done leaves n = 12. EINTR moved nothing,
    // so the same call is repeated.
    while (n > 0) {
        ssize_t done = transfer(fd, bytes, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

bool ReadExactly(int fd, uint8_t* out, size_t n) { return TransferExactly(fd, out, n, ::read); }

bool WriteExactly(int fd, const uint8_t* in, size_t n) { return TransferExactly(fd, in, n, ::write); }

}  // namespace

HostCipher::HostCipher(std::string keyPath) : m_keyPath(std::move(keyPath)) {}

// A plain memset just before the object dies may be dropped as a dead store; OPENSSL_cleanse is
// not.
HostCipher::~HostCipher() { OPENSSL_cleanse(m_key.data(), m_key.size()); }

bool HostCipher::ReadKey()
{
    // O_NOFOLLOW refuses a symbolic link as the last part of the path.
    int fd = open(m_keyPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // The check is made on the open descriptor, so it concerns the same file that is read. A
    // failed read may leave m_key partly filled; the false result keeps m_haveKey false, so Serve
    // does not use it.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(m_key.size()) &&
              ReadExactly(fd, m_key.data(), m_key.size());
    close(fd);
    if (!ok)
        std::fprintf(stderr, "plugin-host: key file %s is not a %zu-byte file\n", m_keyPath.c_str(),
                     m_key.size());
    return ok;
}

// Writes a fresh key to a private temporary file and links it into place, so a concurrent
// run never sees a partial key; the loser of a race reads the winner's key.
bool HostCipher::CreateKey()
{
    std::string temp = m_keyPath + ".XXXXXX";
    // mkstemp writes the chosen name into temp itself, which link and unlink use below. The file
    // lies beside the key because a hard link cannot cross file systems.
    int fd = mkstemp(temp.data());  // mode 0600
    if (fd < 0) {
        std::fprintf(stderr, "plugin-host: cannot create %s: %s\n", temp.c_str(), std::strerror(errno));
        return false;
    }
    // fsync comes before the link, so the key's name does not appear before its bytes are stored.
    bool ok = RAND_bytes(m_key.data(), static_cast<int>(m_key.size())) == 1 &&
              WriteExactly(fd, m_key.data(), m_key.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // Unlike rename, link fails when the target exists, so a key already in place is not replaced.
    // On EEXIST, ReadKey overwrites the key just drawn in m_key.
    if (ok && link(temp.c_str(), m_keyPath.c_str()) != 0) {
        ok = false;
        if (errno == EEXIST) {
            unlink(temp.c_str());
            return ReadKey();
        }
    }
    if (!ok)
        std::fprintf(stderr, "plugin-host: cannot store key %s: %s\n", m_keyPath.c_str(),
                     std::strerror(errno));
    unlink(temp.c_str());
    return ok;
}

bool HostCipher::EnsureKey()
{
    // Needs Serve's lock. A failure is not remembered, so the next request tries again.
    if (m_haveKey) return true;
    // A key file that exists but cannot be used is not replaced: a new key could not decipher the
    // texts made with the old one.
    if (access(m_keyPath.c_str(), F_OK) == 0)
        m_haveKey = ReadKey();
    else
        m_haveKey = CreateKey();
    return m_haveKey;
}

int32_t HostCipher::Serve(uint32_t code, uint8_t* buffer, uint32_t capacity, uint32_t& dataLength)
{
    // A null buffer passes with capacity 0. The data length is then 0 too, so with a key present
    // Encipher asks for 28 bytes and Decipher reports kBadInput, both before touching the buffer.
    if (dataLength > capacity || (buffer == nullptr && capacity != 0)) return kBadRequest;
    if (code != host::kCodeEncipher && code != host::kCodeDecipher) return kBadRequest;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!EnsureKey()) return kNoKey;
    return code == host::kCodeEncipher ? Encipher(buffer, capacity, dataLength)
                                       : Decipher(buffer, dataLength);
}

// Output: nonce, ciphertext, tag.
int32_t HostCipher::Encipher(uint8_t* buffer, uint32_t capacity, uint32_t& dataLength)
{
    // The sum is 64 bits wide because a length near the 32-bit limit would wrap. It must fit
    // INT32_MAX since it may be the return value: 100 bytes need 128, so a capacity of 120 returns
    // 128.
    uint64_t needed = uint64_t{dataLength} + kOverhead;
    if (needed > INT32_MAX) return kBadRequest;
    if (needed > capacity) return static_cast<int32_t>(needed);

    std::vector<uint8_t> out(needed);
    // GCM loses its protection when a nonce repeats under one key, so each text draws a new one.
    if (RAND_bytes(out.data(), kNonceLength) != 1) return kInternal;
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The update with a null output feeds kAad, without its NUL, as authenticated but not
    // enciphered data. For 100 bytes, the nonce fills 0 to 11, the ciphertext 12 to 111 and the
    // tag 112 to 127; the tag can be fetched only after the final step.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, m_key.data(), out.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, kAad, sizeof kAad - 1) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data() + kNonceLength, &len, buffer, static_cast<int>(dataLength)) !=
            1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceLength + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLength,
                            out.data() + kNonceLength + dataLength) != 1)
        return kInternal;
    std::memcpy(buffer, out.data(), out.size());
    dataLength = static_cast<uint32_t>(out.size());
    return 0;
}

int32_t HostCipher::Decipher(uint8_t* buffer, uint32_t& dataLength)
{
    // Exactly 28 bytes are accepted: that is an enciphered empty text.
    if (dataLength < kOverhead) return kBadInput;
    uint32_t textLength = dataLength - kOverhead;
    const uint8_t* nonce = buffer;
    const uint8_t* text = buffer + kNonceLength;
    uint8_t tag[kTagLength];
    std::memcpy(tag, buffer + kNonceLength + textLength, kTagLength);

    // The extra 16 bytes keep the vector non-empty for an empty text; a null output pointer would
    // mean associated data to OpenSSL.
    SecretBuffer plain(textLength + 16);
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0, tail = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, m_key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, kAad, sizeof kAad - 1) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.bytes.data(), &len, text, static_cast<int>(textLength)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, tag) != 1)
        return kInternal;
    // The tag is compared here, after the update has already put out unverified plaintext. That
    // stays in plain, which is wiped on either return.
    if (EVP_DecryptFinal_ex(ctx.get(), plain.bytes.data() + len, &tail) != 1) return kRejected;
    std::memcpy(buffer, plain.bytes.data(), textLength);
    dataLength = textLength;
    return 0;
}
