// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YNAMEDPIPECLIENT_H
#define TNVLIB_YNAMEDPIPECLIENT_H

#include "YNamedPipe.h"

/** The connecting end of a named pipe. */
class TNVLIB_EXPORT YNamedPipeClient : public YNamedPipe
{
public:
    /**
     * name follows the naming rule of YNamedPipe. reserved is taken for the
     * Windows back end's sake; the Unix one has no use for it.
     */
    explicit YNamedPipeClient(const QByteArray &name, const QByteArray &reserved = QByteArray());
    ~YNamedPipeClient() override;

    /**
     * Connects, replacing any connection this object had.
     *
     * The time-out is in SECONDS, not milliseconds. When nothing listens on
     * the name (no socket, or nobody behind it) the call fails at once; while
     * the server is busy (its queue of pending peers is full) it retries for
     * up to timeoutSeconds; 0 tries once. Returns whether it connected; on
     * false getLastErrorString() says why.
     */
    bool connect(int timeoutSeconds);
};

#endif
