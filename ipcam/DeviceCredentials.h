// A camera's credentials: the plain password for the camera, and the stored form (base64 of
// what the server's credential cipher made of it) that is all the saved file ever holds.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ipcam/HttpCredentials.h"

class TiXmlElement;

namespace ipcam {

// The cipher behind which the server's credential service sits; absent results are failures.
class CryptoManager {
public:
    virtual ~CryptoManager() = default;
    virtual std::optional<std::string> Encrypt(const std::string& text) = 0;
    virtual std::optional<std::string> Decrypt(const std::string& text) = 0;
};

// A cipher made of two functions; an empty one throws std::bad_function_call.
class Cryptographer : public CryptoManager {
public:
    using Function = std::function<std::optional<std::string>(const std::string&)>;

    Cryptographer(Function encrypt, Function decrypt)
        : m_encrypt(std::move(encrypt)), m_decrypt(std::move(decrypt))
    {
    }
    std::optional<std::string> Encrypt(const std::string& text) override { return m_encrypt(text); }
    std::optional<std::string> Decrypt(const std::string& text) override { return m_decrypt(text); }

private:
    Function m_encrypt;
    Function m_decrypt;
};

// The longest user name and plain password a camera's login takes (cameras keep a few dozen
// characters), and the longest stored form: base64 of what the server's cipher makes of such a
// password, with room for the cipher's nonce, tag or envelope.
constexpr size_t kMaxUserNameLength = 255;
constexpr size_t kMaxPasswordLength = 255;
constexpr size_t kMaxStoredPasswordLength = 4096;

// User name and plain password come first: they are the pair the HTTP channel takes.
struct SDeviceCredentials : SHttpCredentials {
    std::string storedPassword;
    std::string encryptTag;
    std::shared_ptr<CryptoManager> cryptoManager;

    // Takes the plain password and enciphers it; an unchanged password with a stored form is
    // left alone. When enciphering fails there is no stored form, so the next set tries again.
    void SetPassword(const std::string& text);
    // Takes the stored form and deciphers it; the password stays as it was when that fails.
    void SetStoredPassword(const std::string& text);
};

}  // namespace ipcam

// Attributes username, password (the stored form) and encrypt, in that order, on a TinyXML
// element or a description's (ipcam::XmlNode).
template <typename Element>
void SaveCredentialsXml(const ipcam::SDeviceCredentials& credentials, Element* element)
{
    if (!element) return;
    element->SetAttribute("username", credentials.username);
    element->SetAttribute("password", credentials.storedPassword);
    element->SetAttribute("encrypt", credentials.encryptTag);
}
// A password without encrypt is plain; with encrypt, whatever its value, it is a stored form.
void LoadCredentialsXml(ipcam::SDeviceCredentials& credentials, const TiXmlElement* element);
