// Placeholder until the host documents land.
#include <tinyxml.h>

#include "plugin/HostMessages.h"
#include "plugin/Manager.h"

// Does nothing: no Modules document is sent and no file is read.
void ipManager::Open() {}
void ipManager::ParseConfiguration(TiXmlDocument&, bool) {}
void ipManager::ParseWrite(TiXmlDocument&) {}
// Sends a qDVR element with no attributes and no devices.
void ipManager::SendDeviceDescription()
{
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlElement("qDVR"));
    ipPlugin::SendDocument(document, host::kClassConfigXml);
}
