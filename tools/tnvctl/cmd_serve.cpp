// SPDX-License-Identifier: MIT
// tnvctl serve: stands in for a component, answering status and directives
// requests on a pipe until SIGINT or SIGTERM.

#include "componentpipe.h"
#include "subcommands.h"

#include "TNVIpcServer.h"
#include "YException.h"
#include "YJSONRoot.h"
#include "tnv.h"

#include <csignal>
#include <map>
#include <optional>
#include <pthread.h>

namespace {

/** A component that reports a fixed status and holds fixed directives. */
class FixedComponent : public TNVIpcServer
{
public:
    // Both the status and the directives are const members, so they stay as built for the whole
    // life of the object.
    FixedComponent(const TNVDaemonStatus &status, std::map<QString, QString> directives)
        : TNVIpcServer(YDebug::STDERR)
        , m_status(status)
        , m_directives(std::move(directives))
        , m_protocol(YDebug::STDERR)
    {
    }
    // Stops the server in the derived destructor, before m_protocol, m_directives and m_status are
    // destroyed, so the server thread cannot reach a member that is already gone.
    ~FixedComponent() override { stopServer(); }

    // Returns the status fixed at construction, whatever has happened since.
    TNVDaemonStatus getDaemonStatus() override { return m_status; }

protected:
    bool doHandleCommand(YNamedPipe *connection, const YJSONRoot &message) override
    {
        // Only a directives request gets an answer from this method. Any other message type
        // returns true without sending anything.
        if (message.toElement().namedObject(QStringLiteral("type")).toInt() != tnv::COMMAND_GET_DIRECTIVES)
            return true;
        std::map<QString, QString> reply;
        for (const QString &name : TNVIpcProtocol::getRequestedDirectives(message)) {
            const auto held = m_directives.find(name);
            if (held != m_directives.end())
                reply.insert(*held);
        }
        // The reply is sent even when it is empty, for example when none of the requested names
        // are held.
        m_protocol.sendDirectivesValue(connection, reply);
        return true;
    }

private:
    const TNVDaemonStatus m_status;
    const std::map<QString, QString> m_directives;
    TNVIpcProtocol m_protocol;   // used on the server thread only
};

// A numeric text is taken as it stands, even outside the named range: "42" gives StatusCode(42).
// Any other text must match a name exactly, case included. So "STATUS_OK" gives STATUS_OK, while
// "status_ok" gives nullopt.
std::optional<tnv::StatusCode> parseStatusCode(const QString &text)
{
    bool isNumber = false;
    const qint32 number = text.toInt(&isNumber);
    if (isNumber)
        return tnv::StatusCode(number);
    // Tries each integer from STATUS_OK through STATUS_DISABLED and compares its name with the
    // text.
    for (qint32 code = tnv::STATUS_OK; code <= tnv::STATUS_DISABLED; ++code) {
        if (tnv::getStatusCodeAsString(tnv::StatusCode(code)) == text.toLatin1())
            return tnv::StatusCode(code);
    }
    return std::nullopt;
}

// Every option is checked before the signals are blocked and the server starts, so a usage error
// leaves nothing running.
int runServe(CommandContext &ctx, const QCommandLineParser &parser)
{
    const QString pipe = parser.positionalArguments().first();
    TNVDaemonStatus status;
    const auto code = parseStatusCode(parser.value(QStringLiteral("status")));
    bool customOk = false;
    // The option's default is "0", so customOk is false only when the user gives a value that is
    // not an integer.
    status.customStatusCode = parser.value(QStringLiteral("custom-code")).toInt(&customOk);
    status.customStatusString = parser.value(QStringLiteral("custom-string"));
    if (!code || !customOk) {
        printError(ctx, QStringLiteral("--status takes a code or a status name, --custom-code an integer"));
        return int(ExitUsage);
    }
    status.statusCode = *code;
    std::map<QString, QString> directives;
    for (const QString &pair : parser.values(QStringLiteral("directive"))) {
        const int equals = pair.indexOf(QLatin1Char('='));
        // A result of -1 (no '=') and a result of 0 (empty name, as in "=x") are both rejected.
        // "a=b=c" gives the name "a" and the value "b=c". When a name is given twice, the last
        // value wins.
        if (equals <= 0) {
            printError(ctx, QStringLiteral("--directive takes NAME=VALUE, not \"%1\"").arg(pair));
            return int(ExitUsage);
        }
        directives[pair.left(equals)] = pair.mid(equals + 1);
    }

    // Blocked before the server thread starts, so that it inherits the mask
    // and the signals reach sigwait below rather than a random thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    FixedComponent component(status, std::move(directives));
    try {
        // If this fails, the component's destructor still runs stopServer on the way out.
        component.startServer(pipe.toLocal8Bit());
    } catch (const YException &e) {
        printError(ctx, QString::fromUtf8(e.what()));
        return int(ExitError);
    }
    // Said at once, so that whoever started it knows the pipe is there.
    if (ctx.globals.json) {
        YJSONElement object = jsonObject();
        jsonAdd(object, QStringLiteral("listening"), pipePathOf(pipe));
        appendStatusJson(object, status);
        printDocument(ctx, object);
    } else {
        ctx.out << "listening on " << pipePathOf(pipe) << " as " << statusText(status) << '\n';
        ctx.out.flush();
    }
    int signal = 0;
    // sigwait returns non-zero on error, so the loop calls it again. It only leaves once a blocked
    // SIGINT or SIGTERM has arrived, with its number in signal; for example, SIGTERM prints
    // "stopped by signal 15" on Linux.
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    // Stopped here so that the server is down before the line below is printed.
    component.stopServer();
    // In JSON mode the listening document is the only output.
    if (!ctx.globals.json) {
        ctx.out << "stopped by signal " << signal << '\n';
        ctx.out.flush();
    }
    return int(ExitOk);
}

} // namespace

Command serveCommand()
{
    Subcommand serve;
    serve.synopsis = QStringLiteral("serve PIPE [--status CODE|NAME] [--custom-code N] [--custom-string TEXT] "
                                    "[--directive NAME=VALUE]...");
    serve.summary = QStringLiteral("Answer status and directives requests on PIPE, as a component would, until "
                                   "SIGINT or SIGTERM; says where it listens once it does.");
    serve.options = {
        {QStringLiteral("status"), QStringLiteral("Status to report, by code or name (default STATUS_OK)."),
         QStringLiteral("CODE|NAME"), QStringLiteral("STATUS_OK")},
        {QStringLiteral("custom-code"), QStringLiteral("Custom status code to report (default 0)."),
         QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("custom-string"), QStringLiteral("Custom status text to report."), QStringLiteral("TEXT")},
        {QStringLiteral("directive"), QStringLiteral("A directive to hold; repeat for more."),
         QStringLiteral("NAME=VALUE")}};
    serve.run = runServe;
    // One positional argument: PIPE.
    serve.arguments = 1;
    serve.examples = {QStringLiteral("tnvctl serve /tmp/test.sock --status STATUS_STARTING_UP --directive port=8080")};
    serve.json = QStringLiteral(R"({"listening": PATH, "statusCode": N, "statusName": TEXT, ...})");
    return singleCommand(QStringLiteral("serve"), serve);
}
