// Placeholder until the libcurl executor lands.
#include "ipcam/HttpRequestExecutor.h"

std::unique_ptr<ipcam::IHttpRequestExecutor> ipcam::CreateHttpRequestExecutor(const char*) { return nullptr; }
