// The user name and password handed to an HTTP channel.
#pragma once

#include <string>

namespace ipcam {

struct SHttpCredentials {
    SHttpCredentials() = default;
    SHttpCredentials(std::string userName, std::string password)
        : userName(std::move(userName)), password(std::move(password))
    {
    }

    bool operator==(const SHttpCredentials& o) const { return userName == o.userName && password == o.password; }
    bool operator!=(const SHttpCredentials& o) const { return !(*this == o); }

    std::string userName;
    std::string password;
};

}  // namespace ipcam
