// The values written into Status attributes of status documents.
#pragma once

namespace HostStatus {

inline int Ok() { return 0; }
inline int Disconnected() { return 1; }
inline int NetworkError() { return 2; }
inline int StreamingError() { return 3; }

// An HTTP status from 200 to 600 is itself; anything else is invalid (-1).
inline int FromHttpCode(int code) { return code >= 200 && code <= 600 ? code : -1; }
// An HTTP status from 200 to 600 is itself; a libcurl code or any other value is a network error.
inline int FromNetworkCode(int code) { return code >= 200 && code <= 600 ? code : NetworkError(); }

}  // namespace HostStatus
