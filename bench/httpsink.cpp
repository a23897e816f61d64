// SPDX-License-Identifier: MIT
#include "httpsink.h"

#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

// The complete reply (status line, headers and body) is built once here, so each request costs a
// single send of the same bytes. Content-Length lets the client find the end of the body on a
// kept-alive connection.
HttpSink::HttpSink(const QByteArray &responseBody)
    : m_response("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: "
                 + QByteArray::number(responseBody.size()) + "\r\n\r\n" + responseBody)
{
    // The address is zeroed by the braces, so its port is 0 and the kernel picks a free port on
    // the loopback address. getsockname then reads that port back.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // If any of the three calls fails, m_port stays 0 and no acceptor thread starts; that is how
    // port() reports that the sink could not listen.
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listener, 64) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread(&HttpSink::acceptLoop, this);
}

HttpSink::~HttpSink()
{
    // shutdown() wakes the threads blocked in accept() and recv().
    ::shutdown(m_listener, SHUT_RDWR);
    // The acceptor is joined before the connection list is walked, so no descriptor or thread can
    // be added to the lists while they are shut down and joined.
    if (m_acceptor.joinable())
        m_acceptor.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const int fd : m_connections)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Each serving thread returns once its recv sees the shutdown. Descriptors are closed only
    // after every join, so no thread is still reading a closed descriptor.
    for (std::thread &t : m_threads)
        t.join();
    for (const int fd : m_connections)
        ::close(fd);
    ::close(m_listener);
}

void HttpSink::acceptLoop()
{
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // TCP_NODELAY sends each small reply at once instead of holding it back, which would add
        // delay to every keep-alive round trip.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.push_back(fd);
        m_threads.emplace_back(&HttpSink::serve, this, fd);
    }
}

namespace {

/** The Content-Length of a request head (header names are case-insensitive); 0 without one. */
long long contentLength(const QByteArray &head)
{
    // After splitting on '\n', each line keeps its trailing '\r'; trimmed() removes it together
    // with the spaces around the value. For example, "Content-Length: 42\r" yields 42.
    for (const QByteArray &line : head.split('\n')) {
        if (line.size() > 15 && qstrnicmp(line.constData(), "content-length:", 15) == 0)
            return line.mid(15).trimmed().toLongLong();
    }
    return 0;
}

} // namespace

void HttpSink::serve(int fd)
{
    QByteArray buffer;
    char chunk[65536];
    for (;;) {
        qsizetype headEnd;
        while ((headEnd = buffer.indexOf("\r\n\r\n")) < 0) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            buffer.append(chunk, n);
        }
        // Example: a head whose blank line starts at index 100, with Content-Length 42, gives a
        // request end of 100 + 4 + 42 = 146.
        const qsizetype requestEnd = headEnd + 4 + qsizetype(contentLength(buffer.left(headEnd)));
        while (buffer.size() < requestEnd) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            buffer.append(chunk, n);
        }
        // Only the consumed request is removed, so any bytes of a pipelined next request stay in
        // the buffer for the next pass.
        buffer.remove(0, requestEnd);
        // A failed or short send ends the connection. MSG_NOSIGNAL turns a closed peer into an
        // error return instead of a SIGPIPE.
        if (::send(fd, m_response.constData(), size_t(m_response.size()), MSG_NOSIGNAL) != m_response.size())
            return;
        ++m_requests;
    }
}
