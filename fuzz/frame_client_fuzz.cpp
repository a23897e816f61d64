// SPDX-License-Identifier: MIT
// Whatever a component sends back, the client side reads it frame by frame
// and no further: each body is handed out whole and exactly as sent, the
// replies are interpreted whatever JSON (or none) they hold, and the reads
// end with a YException exactly where the input has no whole frame left or
// announces a length above the bound. The bytes travel over a real socket.
#include "fuzz_pipe.h"

#include "TNVIpcProtocol.h"
#include "YDebug.h"
#include "YException.h"
#include "YNamedPipeClient.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Larger inputs add nothing but time: the frame code works in 64 KiB reads.
constexpr size_t MaxInput = 256 * 1024;

class FramingProtocol : public TNVIpcProtocol
{
public:
    using TNVIpcProtocol::TNVIpcProtocol;
    using TNVIpcProtocol::doReadData;
};

[[noreturn]] void mismatch(const char *what, int frame)
{
    std::fprintf(stderr, "frame %d: %s\n", frame, what);
    std::abort();
}

/** Reads frame number index with one of the client's readers; the rotation reaches each of them. */
void readOne(FramingProtocol &protocol, YNamedPipeClient &client, int index, const QByteArray &expected)
{
    switch (index % 4) {
    case 0:
        protocol.readResponse(&client);
        break;
    case 1:
        // Sends its request first; the component's side never reads it.
        protocol.getDirectivesValue(&client, {QStringLiteral("a"), QStringLiteral("b")});
        break;
    default:
        if (protocol.doReadData(&client) != expected)
            mismatch("the body read is not the body sent", index);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > MaxInput)
        return -1;
    static const QByteArray path = fuzzSocketPath("component.sock");
    static const RawSocket listener = RawSocket::listenAt(path);
    // Messages are built and formatted (see messageLevelFor), then dropped.
    static const YDebug::StreamId stream = [] {
        YDebug::setSink([](YDebug::StreamId, int, const QString &) {});
        return YDebug::create(QStringLiteral("fuzz"), YDebug::MaxLevel);
    }();

    YDebug::setDebugLevel(stream, messageLevelFor(size));
    YNamedPipeClient client(path);
    if (!client.connect(1))
        std::abort();
    const RawSocket component = listener.acceptPeer();
    component.sendAll(data, size);

    const QList<QByteArray> expected = expectedBodies(data, size);
    FramingProtocol protocol(stream);
    int index = 0;
    try {
        for (; index <= expected.size(); ++index)
            readOne(protocol, client, index, index < expected.size() ? expected[index] : QByteArray());
    } catch (const YException &) {
        if (index != expected.size())
            mismatch("a whole frame was refused", index);
        return 0;
    }
    mismatch("read past the last whole frame", index);
}
