#include "plugin/RavikIpInstance.h"

// The camera device does not exist yet: no device is made.
ipDevice* RavikIpInstance::CreateDevice(int /*number*/) { return nullptr; }
