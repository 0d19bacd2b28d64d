#pragma once

#include <unistd.h>

// Owns one file descriptor and closes it when it goes out of scope.
class Unique_Fd {
public:
    Unique_Fd() = default;
    explicit Unique_Fd(int fd) : fd(fd) {}
    ~Unique_Fd() { reset(); }
    Unique_Fd(Unique_Fd&& other) noexcept : fd(other.release()) {}
    Unique_Fd& operator=(Unique_Fd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Unique_Fd(const Unique_Fd&) = delete;
    Unique_Fd& operator=(const Unique_Fd&) = delete;

    int get() const { return fd; }
    bool is_Valid() const { return fd >= 0; }

    // Gives up ownership without closing.
    int release()
    {
        const int old = fd;
        fd = -1;
        return old;
    }

    void reset(int new_fd = -1)
    {
        if (fd >= 0)
            close(fd);
        fd = new_fd;
    }

private:
    int fd = -1;
};
