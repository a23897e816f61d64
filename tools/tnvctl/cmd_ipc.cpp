// Commands that talk to a component over its pipe: status, directives and
// watch from the daemon's side, serve from the component's.

#include "subcommands.h"

#include "TNVDaemonStatus.h"
#include "TNVIpcProtocol.h"
#include "TNVIpcServer.h"
#include "YException.h"
#include "YJSONElement.h"
#include "YJSONRoot.h"
#include "YNamedPipeClient.h"
#include "tnv.h"

#include <QDateTime>

#include <chrono>
#include <functional>
#include <csignal>
#include <optional>
#include <pthread.h>
#include <thread>

namespace {

// As long as TNVIpcProtocol::connect waits for a component that is starting.
constexpr int ConnectTimeoutSeconds = 5;

// Converting through the local 8-bit encoding both ways gives back the path that resolvePipePath
// makes of a short name such as web.
QString pipePathOf(const QString &pipe)
{
    return QString::fromLocal8Bit(YNamedPipe::resolvePipePath(pipe.toLocal8Bit()));
}

/** The text in double quotes, with quotes, backslashes and line ends escaped so that one status is one line. */
QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString statusText(const TNVDaemonStatus &status)
{
    // Gives NAME (N) custom=M "TEXT", with the status name and its number side by side.
    return QStringLiteral("%1 (%2) custom=%3 %4")
        .arg(QString::fromLatin1(tnv::getStatusCodeAsString(status.statusCode)))
        .arg(qint32(status.statusCode))
        .arg(status.customStatusCode)
        .arg(quoted(status.customStatusString));
}

// Writes the same four fields as statusText, under the keys that the status, serve and watch JSON
// forms document.
void appendStatusJson(YJSONElement &object, const TNVDaemonStatus &status)
{
    object.append(QStringLiteral("statusCode"), qint32(status.statusCode));
    object.append(QStringLiteral("statusName"), QString::fromLatin1(tnv::getStatusCodeAsString(status.statusCode)));
    object.append(QStringLiteral("customStatusCode"), status.customStatusCode);
    object.append(QStringLiteral("customStatusString"), status.customStatusString);
}

// Any code that tnv::isStatusOK accepts gives ExitOk and every other code gives ExitNegative. Both
// differ from the ExitError that callers return when no status could be read at all.
int exitCodeFor(const TNVDaemonStatus &status)
{
    return tnv::isStatusOK(status.statusCode) ? ExitOk : ExitNegative;
}

/**
 * The library reads a status reply leniently, as the daemon does; a tool that
 * reports health must not take a garbled reply for STATUS_OK.
 */
class StrictStatusReader : public TNVIpcProtocol
{
public:
    StrictStatusReader()
        : TNVIpcProtocol(YDebug::STDERR)
    {
    }

    // Sends the status command and reads the raw body itself, so that every field is checked
    // before it is used. The body must parse, be an object, and carry statusCode and
    // customStatusCode as integers and customStatusString as a string. Any gap throws and quotes
    // at most the first 200 bytes of the body.
    TNVDaemonStatus ask(YNamedPipeClient &client)
    {
        sendCommand(&client, tnv::COMMAND_STATUS);
        const QByteArray body = doReadData(&client);
        const YJSONRoot root(body);
        const YJSONElement reply = root.toElement();
        const bool complete = root.isOk() && reply.getType() == YJSONElement::TYPE_OBJECT
            && reply.namedObject(QStringLiteral("statusCode")).getType() == YJSONElement::TYPE_INTEGER
            && reply.namedObject(QStringLiteral("customStatusCode")).getType() == YJSONElement::TYPE_INTEGER
            && reply.namedObject(QStringLiteral("customStatusString")).getType() == YJSONElement::TYPE_STRING;
        if (!complete)
            throw YException(QStringLiteral("%1 answered with an invalid status reply: %2")
                                 .arg(QString::fromLocal8Bit(client.getPipePath()),
                                      QString::fromLocal8Bit(body.left(200))));
        TNVDaemonStatus status;
        // These fields are read only after the checks above, so toInt and toString see values of
        // the types already confirmed.
        status.statusCode = tnv::StatusCode(reply.namedObject(QStringLiteral("statusCode")).toInt());
        status.customStatusCode = reply.namedObject(QStringLiteral("customStatusCode")).toInt();
        status.customStatusString = reply.namedObject(QStringLiteral("customStatusString")).toString();
        return status;
    }
};

/** Connects a client of our own rather than through TNVIpcProtocol::connect, so that a failure can say why. */
void connectOrThrow(YNamedPipeClient &client, int timeoutSeconds)
{
    // Failing by YException lets callers handle a failed connect and a failed exchange with one
    // catch. The message names the client's pipe path and the client's last error text.
    if (!client.connect(timeoutSeconds))
        throw YException(QStringLiteral("cannot connect to %1: %2")
                             .arg(QString::fromLocal8Bit(client.getPipePath()), client.getLastErrorString()));
}

/**
 * Connects to pipe, runs one exchange and disconnects; false, with the error
 * printed, on any failure. A component serves one client at a time, so one
 * that is connected but silent is most likely busy with another.
 */
bool exchangeWith(CommandContext &ctx, const QString &pipe, const std::function<void(YNamedPipeClient &)> &exchange)
{
    // The outer catch turns every YException, whether from connecting or from the exchange, into a
    // printed error and a false result.
    try {
        YNamedPipeClient client(pipe.toLocal8Bit());
        connectOrThrow(client, ConnectTimeoutSeconds);
        // Only failures after the connect get the hint about a busy component. A failed connect
        // keeps its own message unchanged.
        try {
            exchange(client);
        } catch (const YException &e) {
            throw YException(QStringLiteral("%1 (a component serves one client at a time: another client, such as "
                                            "the daemon, may hold it)")
                                 .arg(QString::fromUtf8(e.what())));
        }
        // This is reached only when the exchange returned without throwing.
        client.disconnect();
        return true;
    } catch (const YException &e) {
        printError(ctx, QString::fromUtf8(e.what()));
        return false;
    }
}

// This text is spliced into the status summary through %1.
const char PipeArgument[] = "The component's pipe: a path, or a name below the pipe directory.";

// ---- status ---------------------------------------------------------------

int runStatus(CommandContext &ctx, const QCommandLineParser &parser)
{
    // The status is filled only inside the lambda. If the exchange fails, the function returns
    // before reading it.
    TNVDaemonStatus status;
    if (!exchangeWith(ctx, parser.positionalArguments().first(),
                      [&status](YNamedPipeClient &client) { status = StrictStatusReader().ask(client); }))
        return int(ExitError);
    if (ctx.globals.json) {
        YJSONElement object = jsonObject();
        appendStatusJson(object, status);
        printDocument(ctx, object);
    } else {
        ctx.out << statusText(status) << '\n';
        ctx.out.flush();
    }
    // The exit code follows the reported status whichever output form was chosen.
    return exitCodeFor(status);
}

// The help text names three outcomes. exitCodeFor gives the healthy and not-healthy ones, and
// exchangeWith returning false gives the unreachable one.
Command statusCommand()
{
    Subcommand status;
    status.synopsis = QStringLiteral("status PIPE [--json]");
    status.summary = QStringLiteral("Ask a component for its status (exit 0 healthy, 1 not healthy, 2 unreachable). "
                                    "PIPE: %1").arg(QLatin1String(PipeArgument));
    status.run = runStatus;
    status.arguments = 1;
    status.examples = {QStringLiteral("tnvctl status /run/tnv/web.sock"),
                       QStringLiteral("tnvctl status web --json")};
    status.json = QStringLiteral(
        R"({"statusCode": N, "statusName": TEXT, "customStatusCode": N, "customStatusString": TEXT})");
    return singleCommand(QStringLiteral("status"), status);
}

// ---- directives -----------------------------------------------------------

int runDirectives(CommandContext &ctx, const QCommandLineParser &parser)
{
    // Everything after the pipe is a directive name; moreArguments lets the list grow past the one
    // required argument.
    const QStringList positional = parser.positionalArguments();
    const QStringList names = positional.mid(1);
    std::map<QString, QString> values;
    // A fresh TNVIpcProtocol is built inside the exchange for this single request.
    if (!exchangeWith(ctx, positional.first(), [&](YNamedPipeClient &client) {
            values = TNVIpcProtocol(YDebug::STDERR)
                         .getDirectivesValue(&client, std::list<QString>(names.begin(), names.end()));
        }))
        return int(ExitError);
    // Names the component does not hold are simply absent from the map, so neither output form
    // shows them even as empty values.
    if (ctx.globals.json) {
        YJSONElement object = jsonObject();
        for (const auto &[name, value] : values)
            object.append(name, value);
        printDocument(ctx, object);
    } else {
        for (const auto &[name, value] : values)
            ctx.out << name << '=' << value << '\n';
        ctx.out.flush();
    }
    return int(ExitOk);
}

Command directivesCommand()
{
    Subcommand directives;
    directives.synopsis = QStringLiteral("directives PIPE NAME... [--json]");
    directives.summary = QStringLiteral("Ask a component for the values of named directives; those it does not "
                                        "hold are left out.");
    directives.run = runDirectives;
    directives.arguments = 1;
    directives.moreArguments = true;
    directives.examples = {QStringLiteral("tnvctl directives /run/tnv/web.sock listen_port document_root")};
    directives.json = QStringLiteral(R"({"NAME": "VALUE", ...})");
    return singleCommand(QStringLiteral("directives"), directives);
}

// ---- serve ----------------------------------------------------------------

/** A component that reports a fixed status and holds fixed directives. */
class FixedComponent : public TNVIpcServer
{
public:
    // status and directives are const after construction, so the server thread only reads them.
    FixedComponent(const TNVDaemonStatus &status, std::map<QString, QString> directives)
        : TNVIpcServer(YDebug::STDERR)
        , m_status(status)
        , m_directives(std::move(directives))
        , m_protocol(YDebug::STDERR)
    {
    }
    // The server calls the overrides below. Stopping it in this destructor body ensures it is
    // stopped before the members they read are destroyed.
    ~FixedComponent() override { stopServer(); }

    // Returns the status fixed at construction, however often it is asked.
    TNVDaemonStatus getDaemonStatus() override { return m_status; }

protected:
    // Only directives requests are answered here; for any other message type nothing is sent from
    // this method and true is returned. For a request, each held name goes into the reply and
    // unknown names are skipped. Example: asking for port and host with only port=8080 held
    // answers with port alone.
    bool doHandleCommand(YNamedPipe *connection, const YJSONRoot &message) override
    {
        if (message.toElement().namedObject(QStringLiteral("type")).toInt() != tnv::COMMAND_GET_DIRECTIVES)
            return true;
        std::map<QString, QString> reply;
        for (const QString &name : TNVIpcProtocol::getRequestedDirectives(message)) {
            const auto held = m_directives.find(name);
            if (held != m_directives.end())
                reply.insert(*held);
        }
        m_protocol.sendDirectivesValue(connection, reply);
        return true;
    }

private:
    const TNVDaemonStatus m_status;
    const std::map<QString, QString> m_directives;
    TNVIpcProtocol m_protocol;   // used on the server thread only
};

// Text that parses as an integer is taken as that code as it stands. Otherwise the exact name is
// compared with the name of each code from STATUS_OK to STATUS_DISABLED in turn. Example: 3 gives
// code 3, STATUS_OK gives STATUS_OK, and a lower-case name matches nothing and gives nullopt.
std::optional<tnv::StatusCode> parseStatusCode(const QString &text)
{
    bool isNumber = false;
    const qint32 number = text.toInt(&isNumber);
    if (isNumber)
        return tnv::StatusCode(number);
    for (qint32 code = tnv::STATUS_OK; code <= tnv::STATUS_DISABLED; ++code) {
        if (tnv::getStatusCodeAsString(tnv::StatusCode(code)) == text.toLatin1())
            return tnv::StatusCode(code);
    }
    return std::nullopt;
}

// Every option is validated before signals are blocked or the pipe is opened, so bad usage exits
// with ExitUsage without ever having listened.
int runServe(CommandContext &ctx, const QCommandLineParser &parser)
{
    const QString pipe = parser.positionalArguments().first();
    TNVDaemonStatus status;
    const auto code = parseStatusCode(parser.value(QStringLiteral("status")));
    bool customOk = false;
    // The custom code is parsed before the check, so one message covers both a bad --status and a
    // non-integer --custom-code.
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
        // indexOf gives -1 when there is no = and 0 when the name is empty, and both are rejected.
        // Example: port=8080 splits at 4 into port and 8080, and a= holds a with an empty value. A
        // repeated name keeps its last value, because operator[] overwrites.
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
        // A pipe that cannot be served throws here and ends the command with ExitError before
        // anything is reported as listening.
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
    // sigwait returns nonzero only on error, and then it is simply called again. It returns 0 once
    // SIGINT or SIGTERM is pending and stores which one in signal.
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    // The server is stopped explicitly, so that it is down before the stop is reported. The
    // destructor calls stopServer again at scope exit.
    component.stopServer();
    // In JSON mode the listening document is the only output, so nothing is printed on stop.
    if (!ctx.globals.json) {
        ctx.out << "stopped by signal " << signal << '\n';
        ctx.out.flush();
    }
    return int(ExitOk);
}

Command serveCommand()
{
    Subcommand serve;
    serve.synopsis = QStringLiteral("serve PIPE [--status CODE|NAME] [--custom-code N] [--custom-string TEXT] "
                                    "[--directive NAME=VALUE]...");
    serve.summary = QStringLiteral("Answer status and directives requests on PIPE, as a component would, until "
                                   "SIGINT or SIGTERM; says where it listens once it does.");
    // Each entry gives a name, help text, a value name and, for status and custom-code, a default.
    // That way runServe always finds a value for those two.
    serve.options = {
        {QStringLiteral("status"), QStringLiteral("Status to report, by code or name (default STATUS_OK)."),
         QStringLiteral("CODE|NAME"), QStringLiteral("STATUS_OK")},
        {QStringLiteral("custom-code"), QStringLiteral("Custom status code to report (default 0)."),
         QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("custom-string"), QStringLiteral("Custom status text to report."), QStringLiteral("TEXT")},
        {QStringLiteral("directive"), QStringLiteral("A directive to hold; repeat for more."),
         QStringLiteral("NAME=VALUE")}};
    serve.run = runServe;
    serve.arguments = 1;
    serve.examples = {QStringLiteral("tnvctl serve /tmp/test.sock --status STATUS_STARTING_UP --directive port=8080")};
    serve.json = QStringLiteral(R"({"listening": PATH, "statusCode": N, "statusName": TEXT, ...})");
    return singleCommand(QStringLiteral("serve"), serve);
}

// ---- watch ----------------------------------------------------------------

/** One heartbeat's outcome: a status, or the reason there was none. */
struct Observation
{
    // reachable decides which of status and error carries meaning.
    bool reachable = false;
    TNVDaemonStatus status;
    QString error;

    // Two unreachable observations count as the same whatever their error texts, so a changed
    // error message alone is not printed. Two reachable ones must match in all three status
    // fields.
    bool sameAs(const Observation &other) const
    {
        if (reachable != other.reachable)
            return false;
        return !reachable
            || (status.statusCode == other.status.statusCode
                && status.customStatusCode == other.status.customStatusCode
                && status.customStatusString == other.status.customStatusString);
    }
};

/** The daemon's side of the heartbeat: one connection kept open, replaced when it fails. */
class Heartbeat
{
public:
    explicit Heartbeat(const QString &pipe)
        : m_pipe(pipe.toLocal8Bit())
    {
    }

    // With a kept client, a failure resets it and the loop goes round once more with fresh set,
    // building a new client. A failure of that fresh client ends the beat as unreachable, carrying
    // its error. Example: the component dropped the idle connection, the first ask throws, the
    // reconnect succeeds and the beat is reachable. With no client, fresh starts true and a single
    // failure is the answer.
    Observation beat()
    {
        Observation observation;
        // A kept connection may have been closed meanwhile (a component drops a
        // daemon that is silent for a minute); only a fresh one that fails
        // means the component is gone.
        for (bool fresh = !m_client;; fresh = true) {
            try {
                if (!m_client) {
                    m_client = std::make_unique<YNamedPipeClient>(m_pipe);
                    // Tried once: the next beat tries again.
                    connectOrThrow(*m_client, 0);
                }
                // The same StrictStatusReader serves every beat, so each reply gets the full field
                // check.
                observation.status = m_reader.ask(*m_client);
                observation.reachable = true;
                return observation;
            } catch (const YException &e) {
                observation.error = QString::fromUtf8(e.what());
                // Dropping the client makes the next attempt, in this beat or a later one, connect
                // anew.
                m_client.reset();
            }
            if (fresh)
                return observation;
        }
    }

private:
    QByteArray m_pipe;
    StrictStatusReader m_reader;
    std::unique_ptr<YNamedPipeClient> m_client;
};

void printObservation(CommandContext &ctx, const Observation &observation)
{
    // The time is taken when printing rather than when the request was sent.
    const QString time = QDateTime::currentDateTime().toString(Qt::ISODate);
    if (ctx.globals.json) {
        YJSONElement object = jsonObject();
        object.append(QStringLiteral("time"), time);
        if (observation.reachable)
            appendStatusJson(object, observation.status);
        else
            object.append(QStringLiteral("error"), observation.error);
        // Returns right after the document; the flush below serves the text forms only.
        printDocument(ctx, object);
        return;
    } else if (observation.reachable) {
        ctx.out << time << ' ' << statusText(observation.status) << '\n';
    } else {
        ctx.out << time << " unreachable: " << observation.error << '\n';
    }
    ctx.out.flush();
}

int runWatch(CommandContext &ctx, const QCommandLineParser &parser)
{
    bool intervalOk = false;
    // A value that is not a number sets intervalOk to false. --interval always has a value, since
    // its default is 10.
    const double intervalSeconds = parser.value(QStringLiteral("interval")).toDouble(&intervalOk);
    bool countOk = true;
    // -1 means no --count was given, and the loop then never ends. A given --count must parse and
    // be at least 1.
    const qint64 count = parser.isSet(QStringLiteral("count")) ? parser.value(QStringLiteral("count")).toLongLong(&countOk) : -1;
    if (!intervalOk || intervalSeconds <= 0 || !countOk || (parser.isSet(QStringLiteral("count")) && count < 1)) {
        printError(ctx, QStringLiteral("--interval takes a positive number of seconds, --count a positive integer"));
        return int(ExitUsage);
    }

    using Clock = std::chrono::steady_clock;
    // Fractional seconds become clock ticks, so --interval 0.5 waits half a second.
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(intervalSeconds));
    Heartbeat heartbeat(parser.positionalArguments().first());
    std::optional<Observation> last;
    auto next = Clock::now();
    for (qint64 done = 0; count < 0 || done < count; ++done) {
        // The first request goes out at once; each later one waits for its slot.
        if (done > 0) {
            std::this_thread::sleep_until(next);
        }
        // A slow answer must not make the next requests run back to back.
        next = std::max(next, Clock::now()) + interval;
        const Observation observation = heartbeat.beat();
        // A line is printed on the first beat and afterwards only when sameAs reports a change.
        if (!last || !observation.sameAs(*last))
            printObservation(ctx, observation);
        last = observation;
    }
    // This is reached only with --count, after at least one beat, so last is set. An unreachable
    // last beat gives ExitError, and a reachable one exits as status would.
    return last->reachable ? exitCodeFor(last->status) : int(ExitError);
}

Command watchCommand()
{
    Subcommand watch;
    watch.synopsis = QStringLiteral("watch PIPE [--interval SECONDS] [--count N] [--json]");
    watch.summary = QStringLiteral("Ask for the status every interval; print a line at the start and on every "
                                   "change (with --count, exit as status would for the last answer).");
    watch.options = {{QStringLiteral("interval"), QStringLiteral("Seconds between requests (default 10)."),
                      QStringLiteral("SECONDS"), QStringLiteral("10")},
                     {QStringLiteral("count"), QStringLiteral("Stop after N requests."), QStringLiteral("N")}};
    watch.run = runWatch;
    watch.arguments = 1;
    watch.examples = {QStringLiteral("tnvctl watch /run/tnv/web.sock --interval 2"),
                      QStringLiteral("tnvctl watch web --count 3 --json")};
    watch.json = QStringLiteral(
        R"(one line per change: {"time": ISO8601, "statusCode": N, ...} or {"time": ISO8601, "error": TEXT})");
    return singleCommand(QStringLiteral("watch"), watch);
}

} // namespace

// Each call builds the four command descriptions anew.
std::vector<Command> ipcCommands()
{
    return {statusCommand(), directivesCommand(), serveCommand(), watchCommand()};
}
