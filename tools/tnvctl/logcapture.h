// SPDX-License-Identifier: MIT
#ifndef TNVCTL_LOGCAPTURE_H
#define TNVCTL_LOGCAPTURE_H

#include "cli.h"

#include "YDebug.h"

#include <QList>

#include <functional>

/**
 * Some library calls tell how they went only through their log: a rule the
 * console refused, a progress row that was not written. A capture hands such a
 * call a stream of its own, raised to the level whose lines tell, and keeps
 * those lines; it still shows the user the lines their -v asked for (none
 * under --quiet, and none of its own stream without -v: the command then says
 * in one line of its own what failed). One capture at a time; the previous sink and level come back
 * when it ends.
 */
class LogCapture
{
public:
    struct Line
    {
        int level;
        QString message;   // without the time, level, stream and thread
    };

    LogCapture(CommandContext &ctx, const QString &streamName, int level);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    YDebug::StreamId stream() const { return m_stream; }
    /** Also hands each kept line to observer as it comes. */
    void onLine(std::function<void(const Line &)> observer) { m_observer = std::move(observer); }
    const QList<Line> &lines() const { return m_lines; }
    /** The first kept line at exactly that level; empty when there is none. */
    QString firstAt(int level) const;

private:
    CommandContext &m_ctx;
    YDebug::StreamId m_stream;
    int m_shownLevel;
    QList<Line> m_lines;
    std::function<void(const Line &)> m_observer;
};

#endif
