/*
 * Keeps a camera's plain password and its enciphered base64 form in step, whichever of the two is
 * set or read from XML, with cryptoManager doing the conversion.
 */
#include "ipcam/DeviceCredentials.h"

#include <tinyxml.h>

#include "platform/rtsp/Base64.h"

namespace ipcam {

void SDeviceCredentials::SetPassword(const std::string& text)
{
    // An empty password does not take this shortcut, so it is enciphered again at each call.
    if (!password.empty() && password == text && !storedPassword.empty()) return;
    password = text;
    std::optional<std::string> enciphered = cryptoManager ? cryptoManager->Encrypt(text) : std::nullopt;
    // A stored form of an older password would otherwise be saved for this one.
    storedPassword = enciphered ? Base64EncodeString(*enciphered) : std::string();
}

void SDeviceCredentials::SetStoredPassword(const std::string& text)
{
    storedPassword = text;
    // Without a cipher the stored form is still kept, so saving writes back what was loaded.
    if (!cryptoManager) return;
    std::optional<std::string> deciphered = cryptoManager->Decrypt(Base64DecodeString(text));
    if (deciphered) password = *deciphered;
}

}  // namespace ipcam

void LoadCredentialsXml(ipcam::SDeviceCredentials& credentials, const TiXmlElement* element)
{
    if (!element) return;
    if (const char* username = element->Attribute("username")) credentials.username = username;
    const char* password = element->Attribute("password");
    if (!password) return;
    if (element->Attribute("encrypt"))
        credentials.SetStoredPassword(password);
    else
        credentials.SetPassword(password);
}
