/*
 * Enciphers and deciphers text by handing a buffer to the server's callback. Encrypt and Decrypt
 * supply the plug-in's identifier, callback and logger to HostEncrypt and HostDecrypt, which add
 * or check the marker around RunCipher. RunCipher owns the buffer, the retry and the failure logs.
 * A failure at any stage comes back as an empty optional, so callers can tell it from an empty
 * text.
 */
#include "plugin/HostCipher.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "plugin/HostMessages.h"
#include "plugin/PluginInstance.h"

namespace ipPlugin {
namespace {

// Data of 300 bytes gets a buffer of 512, data of 600 bytes gets 1200.
constexpr size_t kMinimumCapacity = 512;
constexpr int kAttempts = 2;

// What differs between the two directions, so that RunCipher can serve both.
struct CipherTexts {
    uint32_t code;
    const char* resizing;
    const char* maxAttempts;
    const char* error;
};

const CipherTexts kEncipher = {host::kCodeEncipher, "Resizing encryption buffer: ",
                               "Encryption Failure, reached max attempts", "encryption error: "};
const CipherTexts kDecipher = {host::kCodeDecipher, "Resizing decryption buffer: ",
                               "Decryption Failure, reached max attempts", "decyrption error: "};

// Sends the data to the server's cipher; the answer, or nothing after a logged failure.
std::optional<std::string> RunCipher(const std::string& data, uint32_t source, host::HostCallback callback,
                                     const CipherLog& log, const CipherTexts& texts)
{
    // Without a callback the result is empty and nothing is logged.
    if (!callback) return std::nullopt;
    std::vector<char> buffer(data.size() < kMinimumCapacity ? kMinimumCapacity : 2 * data.size());
    for (int attempt = 1;; ++attempt) {
        // Copied again for each attempt, because the server works in place and may have changed
        // the buffer.
        std::copy(data.begin(), data.end(), buffer.begin());
        host::HostMessage m;
        std::memset(&m, 0, sizeof m);
        m.size = sizeof(host::HostMessage);
        m.version = 1;
        // The whole capacity goes here; the number of bytes that hold data goes into
        // levelOrLength, which the server overwrites with the length of its answer.
        m.length = static_cast<uint32_t>(buffer.size());
        m.payload = buffer.data();
        m.source = source;
        m.messageClass = host::kClassCipher;
        m.code = texts.code;
        m.blockSize = host::kBlockSize;
        m.blockVersion = 1;
        m.levelOrLength = static_cast<uint32_t>(data.size());

        const int32_t result = callback(&m, 0);
        if (result == 0) {
            // Checked before the answer is read, since a longer length would read past the buffer.
            if (m.levelOrLength > buffer.size()) {
                log(std::string(texts.error) + "answer of " + std::to_string(m.levelOrLength) +
                    " bytes in a buffer of " + std::to_string(buffer.size()));
                return std::nullopt;
            }
            return std::string(buffer.data(), m.levelOrLength);
        }
        if (result < 0) {
            log(std::string(texts.error) + std::to_string(result));
            return std::nullopt;
        }
        // Never below the data, which the next request carries again.
        buffer.resize(std::max(static_cast<size_t>(result), data.size()));
        log(std::string(texts.resizing) + std::to_string(buffer.size()));
        // With 100 bytes of data and a result of 2000, the first attempt used 512 bytes and the
        // second uses 2000; if that one asks for more too, the loop gives up here.
        if (attempt == kAttempts) {
            log(texts.maxAttempts);
            return std::nullopt;
        }
    }
}

void LogCipherText(const std::string& text) { LogWarning(text); }

}  // namespace

std::optional<std::string> HostEncrypt(const std::string& text, uint32_t source, host::HostCallback callback,
                                       const CipherLog& log)
{
    // "abc" is sent as eight bytes, the five of the marker and its own three.
    return RunCipher(kPlaintextMarker + text, source, callback, log, kEncipher);
}

std::optional<std::string> HostDecrypt(const std::string& text, uint32_t source, host::HostCallback callback,
                                       const CipherLog& log)
{
    std::optional<std::string> answer = RunCipher(text, source, callback, log, kDecipher);
    if (!answer) return std::nullopt;
    // An answer shorter than the marker also compares unequal and is refused.
    if (answer->compare(0, kPlaintextMarkerLength, kPlaintextMarker) != 0) {
        log("decryption failure");
        return std::nullopt;
    }
    // An answer of just the marker gives an empty string, which is a success.
    return answer->substr(kPlaintextMarkerLength);
}

std::optional<std::string> Encrypt(const std::string& text)
{
    return HostEncrypt(text, GetPluginInstance().GetId(), GetHostCallback(), &LogCipherText);
}

std::optional<std::string> Decrypt(const std::string& text)
{
    return HostDecrypt(text, GetPluginInstance().GetId(), GetHostCallback(), &LogCipherText);
}

}  // namespace ipPlugin
