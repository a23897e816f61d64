// SPDX-License-Identifier: MIT
#include "YNamedPipeClient.h"

#include "ynamedpipe_p.h"

#include <algorithm>
#include <chrono>
#include <thread>

using TNVPrivate::YPipeConnectResult;

namespace {

// A busy server has a full queue of pending peers; it drains it one by one,
// so short pauses that double up to a ceiling find a free place soon
// without polling hard.
constexpr std::chrono::milliseconds FirstPause(10);
constexpr std::chrono::milliseconds LongestPause(200);

} // namespace

YNamedPipeClient::YNamedPipeClient(const QByteArray &name, const QByteArray &)
    : YNamedPipe(resolvePipePath(name))
{
}

YNamedPipeClient::~YNamedPipeClient() = default;

bool YNamedPipeClient::connect(int timeoutSeconds)
{
    disconnect();
    const QDeadlineTimer deadline = TNVPrivate::pipeDeadline(qint64(std::max(timeoutSeconds, 0)) * 1000);
    std::chrono::milliseconds pause = FirstPause;
    for (;;) {
        YPipeConnectResult attempt = TNVPrivate::connectPipe(getPipePath());
        if (attempt.socket) {
            d->setSocket(std::move(attempt.socket));
            return true;
        }
        d->setLastError(attempt.error, true);
        if (!attempt.busy || deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(deadline.remainingTime())));
        pause = std::min(pause * 2, LongestPause);
    }
}
