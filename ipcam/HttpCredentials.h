// The user name and password pair that an HTTP channel takes.
#pragma once

#include <string>
#include <utility>

namespace ipcam {

struct SHttpCredentials {
    SHttpCredentials() = default;
    SHttpCredentials(std::string username, std::string password)
        : username(std::move(username)), password(std::move(password))
    {
    }

    bool operator==(const SHttpCredentials& other) const
    {
        return username == other.username && password == other.password;
    }
    bool operator!=(const SHttpCredentials& other) const { return !(*this == other); }

    std::string username;
    std::string password;
};

}  // namespace ipcam
