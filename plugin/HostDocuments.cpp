// The documents the manager builds or reads: Modules, the device description (also the saved
// file), the configuration and write parsers, and Open.
#include <tinyxml.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ipcam/DeviceCredentials.h"
#include "ipcam/DeviceEndpoint.h"
#include "ipcam/NumberParsing.h"
#include "ipcam/XmlDocument.h"
#include "ipcam/XmlFileStore.h"
#include "ipcam/XmlScan.h"
#include "ipcam/XmlTree.h"
#include "plugin/HostMessages.h"
#include "plugin/Manager.h"

namespace {

const char* const kModuleVersion = "23.09.9.0";
constexpr int kMaxDeviceNumber = 255;  // what a PluginAddress can carry

// IDs are written as text because TinyXML's integer attributes are signed: 4000000000 passed as an
// int would come out as -294967296.
std::string Decimal(uint32_t value) { return std::to_string(value); }

// The frame shared by the Modules document and the description: "<?xml ?>", qDVR Delta="0".
TiXmlElement* AddFrame(ipcam::CXmlDocument& document)
{
    // LinkEndChild hands each node to the document, which deletes it. The returned root is
    // therefore borrowed and valid only while the document lives.
    document.LinkEndChild(new TiXmlDeclaration("", "", ""));
    auto* root = new TiXmlElement("qDVR");
    root->SetAttribute("Delta", "0");
    document.LinkEndChild(root);
    return root;
}

// Reads a decimal integer attribute; false for a missing, empty or malformed value.
bool ReadInt(const TiXmlElement* element, const char* name, long long& value)
{
    // Parsed into a local first, so the caller's value is untouched on failure, and because
    // int64_t and long long may be distinct types that cannot share a reference.
    int64_t v = 0;
    if (!TryParseInt64CStr(v, element->Attribute(name))) return false;
    value = v;
    return true;
}

// Compared at 64 bits, so an ID of 4294967301 does not pass for 5, as it would after a cut to 32
// bits.
bool IdMatches(const TiXmlElement* element, uint32_t id)
{
    uint64_t v = 0;
    return TryParseUInt64CStr(v, element->Attribute("ID")) && v == id;
}

// A field of a Device element that is longer than any such field can be (a host name: 253
// characters). Kept, it would go into every description and save.
struct SOversizedField {
    const char* name = nullptr;  // null: none
    size_t length = 0;
    size_t limit = 0;
};

// Returns the first field over its limit, in the order host, user, password, or a result with a
// null name when all fit. Missing attributes count as length 0. The mere presence of "encrypt",
// whatever its value, selects the limit for stored passwords, since the text is then the
// enciphered form.
SOversizedField OversizedField(const TiXmlElement& element)
{
    const char* address = element.Attribute("ipAddress");
    const char* user = element.Attribute("username");
    const char* password = element.Attribute("password");
    const SOversizedField fields[] = {
        {"host name", address ? ipcam::EndpointHostLength(address) : 0, ipcam::kMaxHostNameLength},
        {"user name", user ? std::strlen(user) : 0, ipcam::kMaxUserNameLength},
        {"password", password ? std::strlen(password) : 0,
         element.Attribute("encrypt") ? ipcam::kMaxStoredPasswordLength : ipcam::kMaxPasswordLength},
    };
    for (const auto& field : fields)
        if (field.length > field.limit) return field;
    return SOversizedField{};
}

// Counts elements only, without looking at their ID, number or address, so the result may be
// higher than the number of devices ParseConfiguration then creates.
unsigned CountSavedDevices(const TiXmlElement& root)
{
    unsigned count = 0;
    for (const TiXmlElement* devices = root.FirstChildElement("Devices"); devices;
         devices = devices->NextSiblingElement("Devices"))
        for (const TiXmlElement* d = devices->FirstChildElement("Device"); d; d = d->NextSiblingElement("Device"))
            ++count;
    return count;
}

// A damaged saved file gives back the devices written in full before the damage: each Device
// element whose end was read (the third level: qDVR, Devices, Device). A device cut short is
// left out rather than restored with part of its settings; the file's bytes are kept beside it.
bool RecoverSavedDevices(const XmlLoadDamage& damage, const std::string& fileName, ipcam::CXmlDocument& saved)
{
    // Levels count from 0: qDVR is 0, Devices 1 and Device 2, hence the 2 for the third level.
    const std::string intact = ipcam::XmlIntactPrefix(damage.bytes, 2, saved.MaxParseDepth(), ipcam::kXmlMaxAttributes,
                                                      TIXML_ENCODING_LEGACY);
    // Emptied first, so that nothing the failed load may have left is mixed with the recovered
    // text.
    saved.Clear();
    const TiXmlElement* root = nullptr;
    if (!intact.empty() && ipcam::ParseXml(saved, intact, TIXML_ENCODING_LEGACY))
        root = saved.FirstChildElement("qDVR");
    const unsigned count = root != nullptr ? CountSavedDevices(*root) : 0;
    // A prefix that parses but holds no Device counts as a failure too. The document is left empty
    // and Open goes on as if there were no saved file.
    if (count == 0) {
        saved.Clear();
        ipPlugin::Log(LogError, "No saved device of %s was written in full before the damage.", fileName.c_str());
        return false;
    }
    ipPlugin::Log(LogError, "%u saved devices of %s, written in full before the damage, are restored.", count,
                  fileName.c_str());
    return true;
}

// Lists the preferred mode first, then the others of 1 to 3 in ascending order: 2 gives "2,1,3". A
// preferred mode above 3 is put before all three, so 4 gives "4,1,2,3".
std::string HttpConfigOptions(int preferred)
{
    std::string text = std::to_string(preferred);
    for (int mode = 1; mode <= 3; ++mode)
        if (mode != preferred) text += "," + std::to_string(mode);
    return text;
}

}  // namespace

// Announces the module, lets the identity open, then restores the saved devices and sends the
// description that results. The saved file is read through the same ParseConfiguration that
// handles server documents, with fromFile set.
void ipManager::Open()
{
    // Modules document.
    {
        ipcam::CXmlDocument document;
        TiXmlElement* root = AddFrame(document);
        auto* modules = new TiXmlElement("Modules");
        auto* module = new TiXmlElement("Module");
        module->SetAttribute("Name", m_identity.GetModuleName());
        module->SetAttribute("ID", Decimal(m_identity.GetId()));
        module->SetAttribute("Version", kModuleVersion);
        modules->LinkEndChild(module);
        root->LinkEndChild(modules);
        ipPlugin::SendDocument(document, host::kClassConfigXml);
    }
    m_identity.OnOpen();
    if (m_executor) m_executor->SetLogger(ipPlugin::LogWarning);

    ipcam::CXmlDocument saved;
    XmlLoadDamage damage;
    const std::string fileName = m_identity.GetConfigFileName();
    // Recovery is tried only when the load failed and reported damage. If the file cannot be
    // loaded or recovered, the description is still sent, so the server learns of the module's
    // abilities and defaults even with no device restored.
    if (!SafeLoadXmlFile(saved, fileName, &damage) && !(damage.damaged && RecoverSavedDevices(damage, fileName, saved))) {
        SendDeviceDescription();
        WaitForSavedDescription();
        return;
    }
    TiXmlElement* root = saved.FirstChildElement("qDVR");
    if (root == nullptr) return;

    // Sized before ParseConfiguration, so the limits are in place when the devices are configured:
    // 10 saved devices give 20. With no device the limits stay as they were, rather than being set
    // to 0.
    const unsigned count = CountSavedDevices(*root);
    if (count != 0) {
        if (m_executor) m_executor->SetLimits(static_cast<int>(2 * count), 4096);
        m_scheduler.SetLimit(2 * count, 4096);
    }
    // This sends a description of its own only if a device reports a change; the call after it
    // sends one in any case.
    ParseConfiguration(saved, true);
    SendDeviceDescription();
    WaitForSavedDescription();
}

// Builds one tree and uses it twice. It is first printed and sent to the server, then completed
// with each device's credentials and given to the saver for the configuration file. The order
// matters: credentials written before the printing would go out in the server's text.
void ipManager::SendDeviceDescription()
{
    // Built in blocks of its own and printed straight: a full recorder's description is over a
    // megabyte, and it is built in every pass with a change.
    auto saved = std::make_unique<ipcam::XmlTree>();
    // The reference stays good until the tree is handed to the saver at the end; moving the
    // unique_ptr does not move the tree itself.
    ipcam::XmlTree& document = *saved;
    document.Declare();
    ipcam::XmlNode* root = document.AddRoot("qDVR");
    root->SetAttribute("Delta", "0");
    ipcam::XmlNode* devices = root->LinkEndChild(root->Make("Devices"));
    devices->SetAttribute("ID", Decimal(m_identity.GetId()));
    devices->SetAttribute("Description", m_identity.GetDescription());
    devices->SetAttribute("MaxDevices", kMaxDeviceNumber);
    devices->SetAttribute("DefaultUsername", m_identity.GetDefaultUsername());
    devices->SetAttribute("DefaultPassword", m_identity.GetDefaultPassword());
    const int preferred = m_identity.GetHttpConfigOption();
    // The attribute is left out when the identity has no preferred mode (below 1); likewise a
    // default port of 0 is not written below.
    if (preferred >= 1) devices->SetAttribute("HttpConfigOptions", HttpConfigOptions(preferred));
    if (m_identity.SupportsMetadata()) devices->SetAttribute("SupportsMetadata", 1);
    if (m_identity.SupportsSecondsPerConnect())
        devices->SetAttribute("SecondsPerConnect", m_identity.GetSecondsPerConnect());
    if (const int port = m_identity.GetDefaultPort()) devices->SetAttribute("DefaultPort", port);

    for (int row = 0; row < m_identity.GetOemCount(); ++row) {
        ipcam::XmlNode* oem = devices->LinkEndChild(devices->Make("OEM"));
        oem->SetAttribute("Description", m_identity.GetOemDescription(row));
        oem->SetAttribute("DefaultUsername", m_identity.GetOemDefaultUsername(row));
        oem->SetAttribute("DefaultPassword", m_identity.GetOemDefaultPassword(row));
    }

    // Remembers which element belongs to which device, so that the credentials can be added after
    // the text has been printed.
    std::vector<std::pair<ipDevice*, ipcam::XmlNode*>> described;
    for (auto& device : m_devices)
        if (device) described.emplace_back(device.get(), device->Describe(devices));

    // A second block beside Devices, under the root. ParseConfiguration reads it back in a pass of
    // its own.
    if (m_identity.SupportsAnalytics()) {
        ipcam::XmlNode* analytics = root->LinkEndChild(root->Make("Analytics"));
        analytics->SetAttribute("ID", Decimal(m_identity.GetId()));
        for (auto& device : m_devices)
            if (device) device->DescribeAnalytics(analytics);
    }

    // Takes the size of the previous description along, and the new size is stored for the next
    // one.
    const std::string text = ipcam::PrintXml(document, m_descriptionSize.load());
    m_descriptionSize = text.size();
    ipPlugin::SendDocumentText(text, host::kClassConfigXml);

    // Must come after the printing and before SaveLater: from then on the tree belongs to the
    // saver's thread, and the element pointers kept here may no longer be used.
    for (auto& [device, element] : described)
        if (device && element) device->WriteCredentials(element);
    // Printed, compared with the file and forced to disk on the saver's thread, off the pass.
    m_savedDescription.SaveLater(std::move(saved), m_identity.GetConfigFileName());
}

// SaveLater only hands the tree over. Open calls this afterwards so that it does not return with
// the description still waiting to be saved.
void ipManager::WaitForSavedDescription() { m_savedDescription.Flush(); }

// Applies a saved file or a server document. A document with delta set carries Devices and
// Analytics blocks; a server document with Delta 0 carries only the globals read here. Devices are
// matched by number, created when their slot is empty, and removed when their address is empty.
void ipManager::ParseConfiguration(ipcam::CXmlDocument& document, bool fromFile)
{
    const bool fromServer = !fromFile;
    if (document.Error()) {
        ipPlugin::Log(LogError, "config xml document error %s", document.ErrorDesc());
        return;
    }
    TiXmlElement* root = document.FirstChildElement("qDVR");
    if (root == nullptr) return;

    // For a file the attribute is not consulted: SendDeviceDescription writes Delta="0" into the
    // tree that is saved, so reading it here would send every saved file down the globals branch
    // and restore no device.
    bool delta = true;
    if (fromServer) {
        long long value = 0;
        // A server document whose Delta is missing or malformed is ignored as a whole, since its
        // kind cannot be told.
        if (!ReadInt(root, "Delta", value)) return;
        delta = value != 0;
    }

    const uint32_t id = m_identity.GetId();
    bool changed = false;
    if (delta) {
        for (TiXmlElement* devices = root->FirstChildElement("Devices"); devices;
             devices = devices->NextSiblingElement("Devices")) {
            if (!IdMatches(devices, id)) continue;
            long long seconds = 0;
            if (!fromServer && m_identity.SupportsSecondsPerConnect() && ReadInt(devices, "SecondsPerConnect", seconds))
                m_identity.m_secondsPerConnect = static_cast<int32_t>(seconds);

            for (TiXmlElement* element = devices->FirstChildElement("Device"); element;
                 element = element->NextSiblingElement("Device")) {
                long long number = 0;
                // Numbers start at 1 and slots at 0, so device 1 lives in m_devices[0]. The bounds
                // are checked before the slot is touched.
                if (!ReadInt(element, "Number", number) || number < 1 || number > kDeviceSlots) continue;
                if (number > kMaxDeviceNumber) {
                    ipPlugin::Log(LogError, "Device number %lld is out of range 1 to %d and is ignored.", number,
                                  kMaxDeviceNumber);
                    continue;
                }
                auto& slot = m_devices[number - 1];
                const char* address = element->Attribute("ipAddress");
                // Only an address that is present and empty means removal. When the attribute is
                // missing, the element goes on to Configure like any other.
                if (address != nullptr && *address == '\0') {
                    if (slot) {
                        ipPlugin::Log(LogNotice, "Device %lld is removed: the configuration gives it no address.",
                                      number);
                        // The identity is told while the device still exists; the slot is emptied
                        // after that.
                        m_identity.OnDeviceRemoved(static_cast<int>(number));
                        slot.reset();
                        changed = true;
                    }
                    continue;
                }
                // Checked before a device is created, so a refused element neither fills an empty
                // slot nor alters an existing device.
                if (const SOversizedField field = OversizedField(*element); field.name != nullptr) {
                    ipPlugin::Log(LogError, "Device %lld is refused: its %s of %zu bytes is longer than such a field "
                                  "can be (%zu).", number, field.name, field.length, field.limit);
                    continue;
                }
                // A device a server document creates is new to the server (mode 2, flag 1); an
                // existing one is configured from the server (flag 0); the saved file gives mode 0, flag 1.
                int flag = fromServer ? 0 : 1;
                if (!slot) {
                    // The slot takes ownership. CreateDevice may return null; the slot then stays
                    // empty and the element is skipped.
                    slot.reset(m_identity.CreateDevice(static_cast<int>(number)));
                    if (!slot) continue;
                    slot->SetConfigMode(fromServer ? 2 : 0);
                    flag = 1;
                }
                // Configure stands on the left so that it always runs. With changed first,
                // short-circuiting would leave every device after the first changed one
                // unconfigured.
                changed = slot->Configure(element, flag) || changed;
            }
        }
    } else if (fromServer) {
        // Any missing level of Servers, Server and Globals leaves globals null, and nothing is
        // applied.
        TiXmlElement* servers = root->FirstChildElement("Servers");
        TiXmlElement* server = servers ? servers->FirstChildElement("Server") : nullptr;
        TiXmlElement* globals = server ? server->FirstChildElement("Globals") : nullptr;
        if (globals) {
            const char* ntp = globals->Attribute("IPCameraNTPAddress");
            // Devices are told only when the address differs from the current one. A missing
            // attribute keeps the old address, while an empty one is taken as a new value.
            if (ntp != nullptr && m_identity.m_ntpAddress != ntp) {
                m_identity.m_ntpAddress = ntp;
                for (auto& device : m_devices)
                    if (device) device->SetNTPAddress();
            }
            long long seconds = 0;
            // The range is checked before the cast, which could otherwise turn an oversized number
            // into a plausible one: 4294967301 would become 5.
            if (ReadInt(globals, "SecondsPerConnect", seconds) && seconds >= INT32_MIN && seconds <= INT32_MAX)
                m_identity.m_secondsPerConnect = static_cast<int32_t>(seconds);
        }
    }

    if (delta) {
        // Runs after the Devices pass, so that analytics settings also reach devices created from
        // this same document. A number whose slot is empty is skipped, not created.
        for (TiXmlElement* analytics = root->FirstChildElement("Analytics"); analytics;
             analytics = analytics->NextSiblingElement("Analytics")) {
            if (!IdMatches(analytics, id)) continue;
            for (TiXmlElement* element = analytics->FirstChildElement("Device"); element;
                 element = element->NextSiblingElement("Device")) {
                long long number = 0;
                if (!ReadInt(element, "Number", number) || number < 1 || number > kMaxDeviceNumber) continue;
                if (ipDevice* device = m_devices[number - 1].get())
                    changed = device->ConfigureAnalytics(element, fromServer ? 0 : 1) || changed;
            }
        }
    }

    // One description covers all changes of the document. A change of the globals alone does not
    // set the flag and sends none.
    if (changed) SendDeviceDescription();
}

// Passes commands to devices that already exist. Unlike ParseConfiguration it neither creates nor
// removes a device, and it sends no description itself.
void ipManager::ParseWrite(ipcam::CXmlDocument& document)
{
    if (document.Error()) {
        ipPlugin::Log(LogError, "write xml document error %s", document.ErrorDesc());
        return;
    }
    TiXmlElement* root = document.FirstChildElement("qDVR");
    if (root == nullptr) return;
    const uint32_t id = m_identity.GetId();

    // Shared by all the blocks below: reads the Number of each Device child and calls apply for
    // the device in that slot. Malformed or out-of-range numbers and empty slots are passed over,
    // and the remaining elements are still handled.
    auto forDevices = [this](TiXmlElement* parent, auto&& apply) {
        for (TiXmlElement* element = parent->FirstChildElement("Device"); element;
             element = element->NextSiblingElement("Device")) {
            long long number = 0;
            if (!ReadInt(element, "Number", number) || number < 1 || number > kMaxDeviceNumber) continue;
            if (ipDevice* device = m_devices[number - 1].get()) apply(*device, element);
        }
    };
    auto command = [](ipDevice& device, TiXmlElement* element) { device.Command(element); };

    // PTZ blocks are read only when the identity's GetLoadInfo3 is not 0. The ID must match twice,
    // on the PTZ element and on the Devices element inside it.
    if (m_identity.GetLoadInfo3() != 0) {
        for (TiXmlElement* ptz = root->FirstChildElement("PTZ"); ptz; ptz = ptz->NextSiblingElement("PTZ")) {
            if (!IdMatches(ptz, id)) continue;
            for (TiXmlElement* devices = ptz->FirstChildElement("Devices"); devices;
                 devices = devices->NextSiblingElement("Devices"))
                if (IdMatches(devices, id)) forDevices(devices, command);
        }
    }
    // Devices blocks directly under the root go to the same Command, whether or not PTZ blocks
    // were read.
    for (TiXmlElement* devices = root->FirstChildElement("Devices"); devices;
         devices = devices->NextSiblingElement("Devices"))
        if (IdMatches(devices, id)) forDevices(devices, command);
    // These blocks hold their Device elements directly, without a Devices level, and the device is
    // found by its number alone.
    for (TiXmlElement* services = root->FirstChildElement("WebServices"); services;
         services = services->NextSiblingElement("WebServices"))
        forDevices(services, [](ipDevice& device, TiXmlElement* element) { device.WebServices(element); });
    // Storage reservations: this identity keeps no edge storage, so a Reservation has no effect.
}
