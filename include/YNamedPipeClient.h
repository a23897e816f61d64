#ifndef TNVLIB_YNAMEDPIPECLIENT_H
#define TNVLIB_YNAMEDPIPECLIENT_H

#include "YNamedPipe.h"

/** The connecting end of a named pipe. */
class TNVLIB_EXPORT YNamedPipeClient : public YNamedPipe
{
public:
    /** name follows the naming rule of YNamedPipe; reserved is kept for the Windows back end. */
    explicit YNamedPipeClient(const QByteArray &name, const QByteArray &reserved = QByteArray());
    ~YNamedPipeClient() override;

    /**
     * Connects, retrying while the server is absent or busy for up to
     * timeoutSeconds SECONDS (0 tries once). Returns whether it connected;
     * on false getLastErrorString() says why.
     */
    bool connect(int timeoutSeconds);

private:
    QByteArray m_reserved;
};

#endif
