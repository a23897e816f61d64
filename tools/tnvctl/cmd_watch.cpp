// SPDX-License-Identifier: MIT
// tnvctl watch: the daemon's heartbeat from the command line, printing a
// line when the status changes.

#include "componentpipe.h"
#include "subcommands.h"
#include "timeformat.h"

#include "YException.h"

#include <QDateTime>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

/** One heartbeat's outcome: a status, or the reason there was none. */
struct Observation
{
    // When false, error holds the reason and status is left as default-constructed.
    bool reachable = false;
    TNVDaemonStatus status;
    QString error;

    // Two unreachable observations count as the same whatever their error text, so a changing
    // error message prints no new line. Two reachable ones must agree on all three status fields.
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

    // Takes two tries at most. If a kept connection fails, it is dropped and one fresh connection
    // is tried. If there was no connection at the start, fresh is already true and a failure
    // returns at once. The error returned is the one from the last try.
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
                observation.status = m_reader.ask(*m_client);
                observation.reachable = true;
                return observation;
            } catch (const YException &e) {
                observation.error = QString::fromUtf8(e.what());
                // Dropped so that the next try, or the next beat, builds a new client.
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
    // Taken once per line, so text and JSON carry the same timestamp.
    const QString time = isoTime(ctx.globals, QDateTime::currentDateTime());
    if (ctx.globals.json) {
        YJSONElement object = jsonObject();
        object.append(QStringLiteral("time"), time);
        if (observation.reachable)
            appendStatusJson(object, observation.status);
        else
            object.append(QStringLiteral("error"), observation.error);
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
    const double intervalSeconds = parser.value(QStringLiteral("interval")).toDouble(&intervalOk);
    bool countOk = true;
    // -1 stands for no limit; an explicit --count below 1 is rejected just below.
    const qint64 count = parser.isSet(QStringLiteral("count")) ? parser.value(QStringLiteral("count")).toLongLong(&countOk) : -1;
    if (!intervalOk || intervalSeconds <= 0 || !countOk || (parser.isSet(QStringLiteral("count")) && count < 1)) {
        printError(ctx, QStringLiteral("--interval takes a positive number of seconds, --count a positive integer"));
        return int(ExitUsage);
    }

    using Clock = std::chrono::steady_clock;
    // The interval can be fractional: 0.5 gives 500 ms.
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(intervalSeconds));
    Heartbeat heartbeat(parser.positionalArguments().first());
    std::optional<Observation> last;
    auto next = Clock::now();
    // With no --count the loop never ends; the process runs until it is killed.
    for (qint64 done = 0; count < 0 || done < count; ++done) {
        if (done > 0) {
            // The first request goes out at once; every later one waits for its slot.
            std::this_thread::sleep_until(next);
        }
        // A slow answer must not make the next requests run back to back.
        next = std::max(next, Clock::now()) + interval;
        const Observation observation = heartbeat.beat();
        // The first observation always prints; after that, only changes do.
        if (!last || !observation.sameAs(*last))
            printObservation(ctx, observation);
        last = observation;
    }
    // Only reached with --count of at least 1, so the loop ran and last is set. The exit code
    // comes from the last answer alone.
    return last->reachable ? exitCodeFor(last->status) : int(ExitError);
}

} // namespace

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
