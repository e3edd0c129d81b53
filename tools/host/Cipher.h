// The server's credential cipher: AES-256-GCM with a key kept in a file of the work directory,
// so what one run enciphers the next run in the same directory deciphers.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

class HostCipher {
public:
    // The key is read from `keyPath`, or made and stored there (mode 0600) on first use.
    explicit HostCipher(std::string keyPath);
    ~HostCipher();
    HostCipher(const HostCipher&) = delete;
    HostCipher& operator=(const HostCipher&) = delete;

    static constexpr int32_t kBadRequest = -1;  // data length beyond capacity, unknown code
    static constexpr int32_t kNoKey = -2;       // key file unusable
    static constexpr int32_t kBadInput = -3;    // too short to be an enciphered text
    static constexpr int32_t kRejected = -4;    // authentication failed
    static constexpr int32_t kInternal = -5;    // OpenSSL failed

    // Serves one request in place: the first `dataLength` bytes of the buffer (of `capacity`
    // bytes) are replaced by the result and `dataLength` by its length. Returns 0 when done,
    // the capacity needed (> 0) when the buffer is too small (buffer untouched), < 0 on failure.
    int32_t Serve(uint32_t code, uint8_t* buffer, uint32_t capacity, uint32_t& dataLength);

    // Bytes an enciphered text has beyond its plaintext: nonce and tag.
    static constexpr uint32_t kOverhead = 12 + 16;

    const std::string& KeyPath() const { return m_keyPath; }

private:
    bool EnsureKey();
    bool ReadKey();
    bool CreateKey();
    int32_t Encipher(uint8_t* buffer, uint32_t capacity, uint32_t& dataLength);
    int32_t Decipher(uint8_t* buffer, uint32_t& dataLength);

    std::string m_keyPath;
    std::mutex m_mutex;
    bool m_haveKey = false;
    std::array<uint8_t, 32> m_key{};
};
