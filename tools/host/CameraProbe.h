// What plugin-host asks a camera itself when the plug-in's failed request tells too little: libcurl
// 1 is a reply that is not HTTP or a redirect the plug-in refuses, 56 a reset or a port that speaks
// something else (TLS, most often). One request like the plug-in's, following no redirect, and for
// a plain HTTP camera a TLS handshake on the same port.
#pragma once

#include <string>

#include "tools/host/CameraDocuments.h"

struct ProbeFinding {
    enum class Kind {
        Unknown,   // the probe saw nothing that explains the failure
        Redirect,  // the camera answered a redirect: target is where to
        NotHttp,   // the reply is not HTTP
        Tls,       // a plain HTTP camera's port speaks TLS
        Reset,     // the camera reset the connection, and its port speaks no TLS
    };
    Kind kind = Kind::Unknown;
    std::string scheme;  // the redirect's scheme, lower case
    std::string target;  // the redirect's scheme://host[:port], never a user, password or path
};

// path: the request the plug-in made, relative to the camera's root ("cgi-bin/..."); seconds: the
// time allowed for connecting.
ProbeFinding ProbeCamera(const CameraAddress& camera, const std::string& path, double seconds);
