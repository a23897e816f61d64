// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YDEBUG_H
#define TNVLIB_YDEBUG_H

#include "tnvlib_export.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

/**
 * Named logging streams, each with its own level from 0 (errors only) to 5
 * (step-by-step tracing). A YDebug object builds one message; it is written
 * when the flush manipulator (yflush) ends it.
 *
 * Always build messages through YDEBUG(stream, level): it tests the stream's
 * level first, so a message above the level costs one load and a compare and
 * none of its pieces is ever formatted.
 *
 *     YDEBUG(streamId, 3) << "Closing connection to TNV" << yflush;
 *
 * Pieces are separated by one blank, like the pieces of a sentence. Lines go to
 * standard error as
 *     2026-12-13 10:00:00.123 L3 <stream> [<thread>] <message>
 * unless the host installs its own sink with setSink().
 *
 * Levels are set only through this API (and by tnvctl -v); the environment is
 * never read.
 */
class TNVLIB_EXPORT YDebug
{
public:
    /** Identifies a stream. Values are small integers handed out by create(). */
    typedef int StreamId;
    /** The stream that exists from the start; named "stderr". */
    static constexpr StreamId STDERR = 0;
    /** The stream of entries read back from the database; named "default". */
    static constexpr StreamId DEFAULT = 1;
    static constexpr int MaxLevel = 5;
    static constexpr int MaxStreams = 256;

    /**
     * A sink receives every written line, already formatted, without a newline.
     *
     * The contract:
     * - It is called on the thread that logs, outside every lock of YDebug, so
     *   several threads may be inside it at once: it must be thread-safe.
     * - It may call YDebug (streamName() for the id it was handed, or log a
     *   line of its own): a line logged from inside the sink goes to standard
     *   error instead of to the sink, so it never recurses.
     * - An exception it throws is caught: that line is lost, nothing else.
     * - After setSink() returns, calls that entered the old sink earlier may
     *   still be running; the old sink is destroyed after the last of them.
     */
    typedef std::function<void(StreamId stream, int level, const QString &line)> Sink;

    /** Returns the stream of that name, creating it with the given level. */
    static StreamId create(const QString &name, int level = 0);
    /** The stream's level; -1 for an unknown stream, so nothing is ever built for it. */
    static int getDebugLevel(StreamId stream) noexcept;
    /** Sets one stream's level (clamped to -1..5). */
    static void setDebugLevel(StreamId stream, int level);
    /** Sets the level of every stream, present and future. */
    static void setAllDebugLevels(int level);
    static QString streamName(StreamId stream);
    /** Routes every line to sink (see Sink); an empty sink restores standard error. */
    static void setSink(Sink sink);
    /** Names the calling thread in log lines. */
    static void setThreadName(const QString &name);

    /** A message builder that discards everything streamed into it. */
    static YDebug inactive();

    YDebug(StreamId stream, int level);
    YDebug(YDebug &&other) noexcept;
    YDebug(const YDebug &) = delete;
    YDebug &operator=(const YDebug &) = delete;
    YDebug &operator=(YDebug &&) = delete;
    /** A message that was never flushed is written here, so nothing is lost. */
    ~YDebug();

    YDebug &operator<<(const QString &text);
    YDebug &operator<<(QStringView text);
    YDebug &operator<<(const QByteArray &text);
    YDebug &operator<<(const char *text);
    YDebug &operator<<(char c);
    YDebug &operator<<(bool value);
    YDebug &operator<<(int value);
    YDebug &operator<<(unsigned int value);
    YDebug &operator<<(long value);
    YDebug &operator<<(unsigned long value);
    YDebug &operator<<(long long value);
    YDebug &operator<<(unsigned long long value);
    YDebug &operator<<(double value);
    YDebug &operator<<(YDebug &(*manipulator)(YDebug &));

    /** Appends printf-style text as one piece. */
    YDebug &appendf(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    /** Writes the message built so far and starts an empty one. */
    YDebug &flush();

    /** The builder as an lvalue, so that free operator<< overloads of hosts apply to a temporary. */
    YDebug &ref() { return *this; }

private:
    void appendPiece(QStringView piece);

    /** Null for a message that is not written, so that one costs no allocation. */
    struct Private;
    std::unique_ptr<Private> d;
};

/** The end-of-message manipulator: flushes the message and returns the stream. */
TNVLIB_EXPORT YDebug &yflush(YDebug &debug);

#define YDEBUG(stream, level)                                     \
    if (YDebug::getDebugLevel(stream) < (level)) {                \
    } else                                                        \
        YDebug((stream), (level)).ref()

#endif
