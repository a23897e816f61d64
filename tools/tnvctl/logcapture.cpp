// SPDX-License-Identifier: MIT
#include "logcapture.h"

#include <algorithm>

LogCapture::LogCapture(CommandContext &ctx, const QString &streamName, int level)
    : m_ctx(ctx)
    , m_stream(YDebug::create(streamName))
    , m_shownLevel(ctx.globals.quiet ? -1 : std::min(ctx.globals.verbosity, int(YDebug::MaxLevel)))
{
    // The stream is set to the higher of the two levels: the one whose lines must be captured, and
    // the one the user asked to see.
    YDebug::setDebugLevel(m_stream, std::max(level, m_shownLevel));
    YDebug::setSink([this](YDebug::StreamId from, int lineLevel, const QString &line) {
        if (from == m_stream) {
            // A line reads "<date> <time> L<level> <stream> [<thread>] <message>".
            const qsizetype start = line.indexOf(QLatin1String("] "));
            // Keeps what follows the first "] " as the message; a line without one is kept whole.
            m_lines.append({lineLevel, start < 0 ? line : line.mid(start + 2)});
            if (m_observer)
                m_observer(m_lines.last());
            // Without -v the command says in one line of its own what failed.
            if (m_ctx.globals.verbosity == 0)
                return;
        }
        // Lines of other streams, and of this stream under -v, reach stderr only up to the shown
        // level. Under --quiet the shown level is -1.
        if (lineLevel <= m_shownLevel)
            m_ctx.err << line << '\n';
    });
}

LogCapture::~LogCapture()
{
    // The sink is cleared before anything else, because its lambda captures this and must not be
    // called once the capture is gone.
    YDebug::setSink({});
    YDebug::setDebugLevel(m_stream, m_shownLevel);
    m_ctx.err.flush();
}

QString LogCapture::firstAt(int level) const
{
    const auto found =
        std::find_if(m_lines.begin(), m_lines.end(), [level](const Line &line) { return line.level == level; });
    // Matches the level exactly, not "at most", and returns the earliest such line.
    return found == m_lines.end() ? QString() : found->message;
}
