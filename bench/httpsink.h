// SPDX-License-Identifier: MIT
#ifndef TNV_BENCH_HTTPSINK_H
#define TNV_BENCH_HTTPSINK_H

#include <QByteArray>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

/**
 * A console stand-in that costs next to nothing: a keep-alive HTTP/1.1 server
 * on 127.0.0.1 that answers every request with 200 and one fixed body, a
 * thread per connection, blocking reads. Both sides of a Web API pair post to
 * the same sink, so its own cost is the same on both.
 */
class HttpSink
{
public:
    explicit HttpSink(const QByteArray &responseBody);
    ~HttpSink();
    HttpSink(const HttpSink &) = delete;
    HttpSink &operator=(const HttpSink &) = delete;

    /** The listening port; 0 when the sink could not listen. */
    quint16 port() const { return m_port; }
    /** Requests answered so far. */
    long long requests() const { return m_requests.load(); }

private:
    void acceptLoop();
    void serve(int fd);

    QByteArray m_response;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<long long> m_requests{0};
    std::mutex m_mutex;
    std::vector<int> m_connections;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

#endif
