// SPDX-License-Identifier: MIT
// A component that the daemon supervises: it answers the daemon's heartbeat on
// its pipe with its current status and the daemon's directive requests with
// its settings.
//
//   tnv_example_component [PIPE]          PIPE defaults to "example-component"
//   tnvctl status PIPE
//   tnvctl directives PIPE listen_port document_root
//
// It reports STATUS_STARTING_UP while it loads, STATUS_OK while it runs and
// STATUS_SHUTTING_DOWN once SIGINT or SIGTERM asks it to stop.

#include <TNVIpcProtocol.h>
#include <TNVIpcServer.h>
#include <YDebug.h>
#include <YException.h>
#include <YJSONElement.h>
#include <YJSONRoot.h>
#include <YNamedPipe.h>
#include <tnv.h>

#include "example_main.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace {

class ExampleComponent : public TNVIpcServer
{
public:
    explicit ExampleComponent(YDebug::StreamId stream)
        : TNVIpcServer(stream)
        , m_replies(stream)
    {
    }

    // The server thread calls getDaemonStatus() and doHandleCommand() of this
    // object until it has stopped. Stop it here, while the members it uses
    // still exist; the base destructor runs only after they are gone.
    ~ExampleComponent() override { stopServer(); }

    void setStatus(tnv::StatusCode code, const QString &text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status.statusCode = code;
        m_status.customStatusString = text;
    }

    // Called on the server thread, while main() may call setStatus().
    TNVDaemonStatus getDaemonStatus() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_status;
    }

protected:
    bool doHandleCommand(YNamedPipe *connection, const YJSONRoot &message) override
    {
        if (message.toElement().namedObject(QStringLiteral("type")).toInt() != tnv::COMMAND_GET_DIRECTIVES)
            return false;   // not ours to answer
        std::map<QString, QString> reply;
        for (const QString &name : TNVIpcProtocol::getRequestedDirectives(message)) {
            const auto setting = m_settings.find(name);
            if (setting != m_settings.end())
                reply.insert(*setting);
        }
        // A YException here (the daemon went away) ends this connection only.
        m_replies.sendDirectivesValue(connection, reply);
        return true;
    }

private:
    std::mutex m_mutex;
    TNVDaemonStatus m_status;
    const std::map<QString, QString> m_settings{
        {QStringLiteral("document_root"), QStringLiteral("/srv/www")},
        {QStringLiteral("listen_port"), QStringLiteral("8080")},
        {QStringLiteral("max_clients"), QStringLiteral("256")},
    };
    TNVIpcProtocol m_replies;   // used on the server thread only
};

} // namespace

int main(int argc, char **argv)
{
    const QByteArray pipe = argc > 1 ? QByteArray(argv[1]) : QByteArrayLiteral("example-component");
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("example"), 3);

    const StopSignals stopSignals;   // before the server thread starts

    ExampleComponent component(stream);
    component.setStatus(tnv::STATUS_STARTING_UP, QStringLiteral("loading settings"));
    if (!startServing(component, pipe))
        return 1;

    // Two seconds stand in for the component's start-up work; a stop signal
    // may come during it.
    if (!stopSignals.waitFor(timespec{2, 0})) {
        component.setStatus(tnv::STATUS_OK, QString());
        stopSignals.wait();
    }

    component.setStatus(tnv::STATUS_SHUTTING_DOWN, QStringLiteral("stopping"));
    std::printf("stopping\n");
    return 0;   // ~ExampleComponent stops the server thread before its members go
}
