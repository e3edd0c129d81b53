// What a transport reports about its connection through its status callback.
#pragma once

namespace transport {

// The status values are also a transport's connection states (GetConnectionState), with
// kConnectionNotOpened before Open and after ResetTransport.
constexpr int kConnectionNotOpened = -1;

enum EConnectionStatus {
    kConnectionRestarting = 0,  // (re)connecting or authenticating; requests are held
    kConnectionOpening = 1,
    kConnectionConnected = 2,   // requests held by the client may be sent now
    kConnectionFailed = 3,
};

enum EConnectionErrorCode {
    kConnectionNoError = 0,
    kConnectionRefused = 1,
    kConnectionTimedOut = 2,
    kConnectionLost = 3,
    kConnectionAuthenticationRefused = 4,
};

}  // namespace transport
