/*
 * Gives the reader one non-blocking TCP client over BSD sockets or Winsock, where every wait is
 * cut off at a steady-clock deadline the caller passes in. A few small platform helpers hide the
 * differences between the two socket APIs, and a single connect routine uses them to bring up one
 * resolved address. open resolves the name and tries its addresses in turn until one connects or
 * the deadline passes. wait, send and receive then work on that socket, with 0 meaning "would
 * block" so the caller waits again. On Windows, Winsock must have started in the constructor
 * before open can succeed.
 */
#include "Connection.h"

#include <algorithm>
#include <climits>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace statsreader {

namespace {

// Whole milliseconds left, rounded up so that a wait never ends just before the deadline; 0 when past.
int millisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The difference may be negative or huge, so it is clamped before narrowing to int; a deadline
    // 2.5 ms away gives 3.
    return int(std::clamp<long long>(left, 0, INT_MAX));
}

#ifdef _WIN32
using Native = SOCKET;
const Native invalidSocket = INVALID_SOCKET;

bool wouldBlock()
{
    const int error = WSAGetLastError();
    // A non-blocking Winsock connect reports WSAEWOULDBLOCK where POSIX reports EINPROGRESS, so
    // both mean "not done yet".
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}

bool makeNonBlocking(Native s)
{
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

void closeNative(Native s)
{
    closesocket(s);
}

// select(), not WSAPoll(): WSAPoll does not report a refused connect on older Windows 10 releases, and
// with one socket select() has no size limit to worry about.
int waitNative(
    Native s, bool read, bool write, int milliseconds, bool &readable, bool &writable, bool &failed)
{
    fd_set readSet, writeSet, errorSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&errorSet);
    if (read)
        FD_SET(s, &readSet);
    if (write)
        FD_SET(s, &writeSet);
    FD_SET(s, &errorSet); // a failed connect shows here
    // 1500 ms becomes 1 second and 500000 microseconds.
    timeval timeout { milliseconds / 1000, (milliseconds % 1000) * 1000 };
    // Winsock ignores the first argument, so 0 is passed instead of a descriptor count.
    const int n = select(0, &readSet, &writeSet, &errorSet, &timeout);
    // 0 is a timeout and negative an error; in both cases the out flags keep whatever the caller
    // set.
    if (n <= 0)
        return n;
    readable = FD_ISSET(s, &readSet);
    writable = FD_ISSET(s, &writeSet);
    failed = FD_ISSET(s, &errorSet);
    return n;
}

int sendFlags()
{
    return 0;
}
#else
using Native = int;
const Native invalidSocket = -1;

bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS;
}

bool makeNonBlocking(Native s)
{
    const int flags = fcntl(s, F_GETFL, 0);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}

void closeNative(Native s)
{
    ::close(s);
}

int waitNative(
    Native s, bool read, bool write, int milliseconds, bool &readable, bool &writable, bool &failed)
{
    pollfd entry { s, short((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0 };
    int n;
    do {
        n = poll(&entry, 1, milliseconds);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return n;
    readable = entry.revents & POLLIN;
    writable = entry.revents & POLLOUT;
    // poll reports these conditions even though they were not requested in events.
    failed = entry.revents & (POLLERR | POLLHUP | POLLNVAL);
    return n;
}

int sendFlags()
{
#ifdef MSG_NOSIGNAL
    return MSG_NOSIGNAL; // a peer that went away must not kill the reader with SIGPIPE
#else
    return 0;
#endif
}
#endif

// Starts a connect on a fresh non-blocking socket and waits for its outcome.
Native connectOne(const addrinfo &address, Clock::time_point deadline)
{
    const Native s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == invalidSocket)
        return invalidSocket;
    if (!makeNonBlocking(s)) {
        closeNative(s);
        return invalidSocket;
    }
    // On loopback the connect can succeed at once, and then there is nothing to wait for.
    if (connect(s, address.ai_addr, int(address.ai_addrlen)) != 0) {
        if (!wouldBlock()) {
            closeNative(s);
            return invalidSocket;
        }
        bool readable = false, writable = false, failed = false;
        int error = 0;
        socklen_t length = sizeof error;
        // Writability alone does not prove success, so SO_ERROR supplies the real connect result;
        // a timeout, a wait error or a nonzero error closes the socket.
        if (waitNative(s, false, true, millisecondsLeft(deadline), readable, writable, failed) <= 0
            || getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length) != 0
            || error != 0) {
            closeNative(s);
            return invalidSocket;
        }
    }
    // The exchange is a few small writes, each awaited by the peer: no reason to let Nagle hold them.
    const int on = 1;
    // The result is not checked, so the connection is kept even if this option cannot be set.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    return s;
}

} // namespace

Connection::Connection()
    : _socket(invalidSocket)
{
#ifdef _WIN32
    WSADATA data;
    // While this is false, open fails before resolving anything.
    _started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
#else
    _started = true;
#endif
}

Connection::~Connection()
{
    close();
#ifdef _WIN32
    if (_started)
        WSACleanup();
#endif
}

void Connection::close()
{
    if (_socket != invalidSocket)
        closeNative(_socket);
    _socket = invalidSocket;
}

bool Connection::open(const std::string &host, const std::string &port, Clock::time_point deadline)
{
    // Calling open again drops any earlier connection first.
    close();
    if (!_started)
        return false;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
#ifdef AI_NUMERICSERV
    // This stops getaddrinfo from looking the port up as a service name.
    hints.ai_flags = AI_NUMERICSERV;
#endif
    addrinfo *addresses = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses) != 0)
        return false;
    // The loop stops at the first address that connects. Every attempt shares the one deadline, so
    // a slow first address can use up all the time.
    for (const addrinfo *a = addresses; a && _socket == invalidSocket && millisecondsLeft(deadline) > 0;
         a = a->ai_next)
        _socket = connectOne(*a, deadline);
    freeaddrinfo(addresses);
    return _socket != invalidSocket;
}

bool Connection::wait(bool wantWrite, Clock::time_point deadline, Ready &ready)
{
    ready = {};
    if (_socket == invalidSocket)
        return false;
    const int milliseconds = millisecondsLeft(deadline);
    // Once the deadline has passed, this returns false without looking at the socket, even if data
    // is waiting.
    if (milliseconds <= 0)
        return false;
    bool failed = false;
    if (waitNative(_socket, true, wantWrite, milliseconds, ready.readable, ready.writable, failed) <= 0)
        return false;
    // An error or hangup is reported as readable so that the caller's receive meets it and returns
    // -1.
    ready.readable = ready.readable || failed;
    return true;
}

long Connection::send(const std::uint8_t *data, std::size_t size)
{
    // The length is clamped because Winsock takes an int; for bigger buffers the caller sees a
    // short count and sends the rest.
    const int chunk = int(std::min<std::size_t>(size, INT_MAX));
    for (;;) {
        const auto n = ::send(_socket, reinterpret_cast<const char *>(data), chunk, sendFlags());
        if (n >= 0)
            return long(n);
#ifndef _WIN32
        if (errno == EINTR)
            continue;
#endif
        // Returning 0 tells the caller to wait for writability and try again.
        return wouldBlock() ? 0 : -1;
    }
}

long Connection::receive(std::uint8_t *buffer, std::size_t size)
{
    const int chunk = int(std::min<std::size_t>(size, INT_MAX));
    for (;;) {
        const auto n = ::recv(_socket, reinterpret_cast<char *>(buffer), chunk, 0);
        if (n > 0)
            return long(n);
        if (n == 0)
            return -1; // the peer closed the connection
#ifndef _WIN32
        if (errno == EINTR)
            continue;
#endif
        return wouldBlock() ? 0 : -1;
    }
}

} // namespace statsreader
