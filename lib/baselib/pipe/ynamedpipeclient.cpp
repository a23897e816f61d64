#include "YNamedPipeClient.h"

#include "ypipe_p.h"

#include <algorithm>
#include <chrono>
#include <thread>

using TNVPrivate::YPipeConnectResult;
using TNVPrivate::YPipeDeadline;

namespace {

// A busy server has a full queue of pending peers; it drains it one by one,
// so short pauses that double up to a ceiling find a free place soon
// without polling hard.
constexpr std::chrono::milliseconds FirstPause(10);
constexpr std::chrono::milliseconds LongestPause(200);

} // namespace

YNamedPipeClient::YNamedPipeClient(const QByteArray &name, const QByteArray &reserved)
    : YNamedPipe(resolvePipePath(name), nullptr)
    , m_reserved(reserved)
{
}

YNamedPipeClient::~YNamedPipeClient() = default;

bool YNamedPipeClient::connect(int timeoutSeconds)
{
    disconnect();
    const YPipeDeadline deadline(qint64(std::max(timeoutSeconds, 0)) * 1000);
    std::chrono::milliseconds pause = FirstPause;
    for (;;) {
        YPipeConnectResult attempt = TNVPrivate::connectPipe(getPipePath());
        if (attempt.socket) {
            setSocket(std::move(attempt.socket));
            return true;
        }
        setLastError(attempt.error, true);
        if (!attempt.busy || deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(deadline.remainingMs())));
        pause = std::min(pause * 2, LongestPause);
    }
}
