#pragma once

// The reader's one TCP connection: non-blocking, every wait bounded by the run's deadline. The only
// platform-specific part of the reader (BSD sockets with poll(), or Winsock).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace statsreader {

using Clock = std::chrono::steady_clock;

class Connection
{
public:
    Connection();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Connects to host (a name or an address literal) and port, trying each address the name has, until
    // one accepts or the deadline passes.
    bool open(const std::string &host, const std::string &port, Clock::time_point deadline);

    struct Ready
    {
        bool readable = false;
        bool writable = false;
    };
    // Waits until the socket can be read, or written when wantWrite; false once the deadline passes or
    // the wait itself fails. A closed or failed socket counts as readable: the read then tells.
    bool wait(bool wantWrite, Clock::time_point deadline, Ready &ready);

    // Bytes moved, 0 when the call would block, -1 when the connection is closed or broken.
    long send(const std::uint8_t *data, std::size_t size);
    long receive(std::uint8_t *buffer, std::size_t size);

private:
    void close();

#ifdef _WIN32
    using Handle = std::uintptr_t; // SOCKET, without including Winsock here
#else
    using Handle = int;
#endif
    Handle _socket;
    bool _started = false; // Winsock was started
};

} // namespace statsreader
