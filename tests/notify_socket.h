#pragma once

// The test's side of the service manager's notification socket: a datagram
// socket bound to a path or, for a name starting with '@', to an abstract
// name. Its name is what the code under test gets as NOTIFY_SOCKET.

#include <chrono>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "unique_fd.h"

class Notify_Socket {
public:
    explicit Notify_Socket(const std::string& name) : name(name)
    {
        fd.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (!fd.is_Valid() || name.empty() || name.size() >= sizeof address.sun_path)
            return;
        memcpy(address.sun_path, name.data(), name.size());
        const bool abstract = name[0] == '@';
        if (abstract)
            address.sun_path[0] = '\0';
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + !abstract);
        bound = bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
    }
    ~Notify_Socket()
    {
        if (bound && name[0] != '@')
            unlink(name.c_str());
    }
    Notify_Socket(const Notify_Socket&) = delete;
    Notify_Socket& operator=(const Notify_Socket&) = delete;

    bool is_Bound() const { return bound; }
    int get_Fd() const { return fd.get(); }

    // The next message, or "" when none came within the timeout.
    std::string receive(std::chrono::milliseconds timeout) const
    {
        pollfd ready = {fd.get(), POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1)
            return "";
        return receive_Now();
    }

    // The message waiting now, or "".
    std::string receive_Now() const
    {
        char buffer[256];
        const ssize_t size = recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        return size > 0 ? std::string(buffer, static_cast<size_t>(size)) : "";
    }

    const std::string name;

private:
    Unique_Fd fd;
    bool bound = false;
};
