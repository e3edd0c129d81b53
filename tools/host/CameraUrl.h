// The --camera address, read with libcurl's URL parser: http[s]://[user[:password]@]host[:port][/][#options].
// User and password are percent-decoded; an IPv6 literal is kept in its brackets; any other scheme,
// a path or a query is refused with a text naming the part that is wrong.
#pragma once

#include <string>
#include <vector>

#include "tools/host/CameraDocuments.h"

struct CameraUrlResult {
    bool ok = false;
    CameraAddress camera;
    std::string error;  // which part is wrong, when not ok; none of the address is repeated
};

CameraUrlResult ParseCameraUrl(const std::string& text);

// One warning per option of "#key=value&..." that the plug-in does not know or whose value it
// does not take (it would be ignored, or read as the default).
std::vector<std::string> CheckCameraOptions(const std::string& options);

// The options the plug-in reads from a camera address, for --help and the README.
const char* CameraOptionsHelp();
