// A camera's password from outside the command line, which every user of the machine can read:
// a file only its owner may read (--password-file after the --camera it is for), or the
// environment (PLUGIN_HOST_PASSWORD_<N> for camera N, else PLUGIN_HOST_PASSWORD).
#pragma once

#include <cstddef>
#include <string>

#include "tools/host/CameraDocuments.h"

constexpr const char* kPasswordVariable = "PLUGIN_HOST_PASSWORD";

// Gives camera `number` the password of `file` (when not empty), else, when its address has a
// user and no password, that of the environment. On a refusal `error` names the file or the
// variable, never the password.
bool TakeCameraPassword(const std::string& file, size_t number, CameraAddress& camera, std::string& error);
