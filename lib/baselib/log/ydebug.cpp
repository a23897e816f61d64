// SPDX-License-Identifier: MIT
#include "YDebug.h"

#include <QDateTime>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Levels are read on every log call from any thread, so they live in a fixed
// array of atomics: a disabled message costs one relaxed load. The array holds
// level + 1, so that the zero it starts with means "no such stream" (-1) and it
// is ready before any constructor runs.
std::atomic<int> g_levelsPlusOne[YDebug::MaxStreams] = {1, 1};

void storeLevel(YDebug::StreamId stream, int level)
{
    g_levelsPlusOne[stream].store(qBound(-1, level, int(YDebug::MaxLevel)) + 1, std::memory_order_relaxed);
}

struct Registry
{
    std::mutex mutex;
    std::vector<QString> names{QStringLiteral("stderr"), QStringLiteral("default")};
    int levelForNewStreams = -1;
    // Shared, so that a sink being called keeps living while another thread
    // replaces it, and so that it can be called without holding the mutex.
    std::shared_ptr<const YDebug::Sink> sink;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

thread_local QString t_threadName;
// Set while this thread is inside the sink: a line logged from there goes to
// standard error, since calling the sink again could recurse without end or
// wait on a lock the sink holds.
thread_local bool t_inSink = false;

QString currentThreadName()
{
    if (t_threadName.isEmpty())
        t_threadName = QStringLiteral("tid-%1").arg(reinterpret_cast<quintptr>(&t_threadName), 0, 16);
    return t_threadName;
}

void writeToStandardError(const QString &line)
{
    // One fwrite per line: the stream's own lock keeps lines of different
    // threads whole.
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void writeLine(YDebug::StreamId stream, int level, const QString &message)
{
    Registry &reg = registry();
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
        + QStringLiteral(" L") + QString::number(level) + QLatin1Char(' ') + YDebug::streamName(stream)
        + QStringLiteral(" [") + currentThreadName() + QStringLiteral("] ") + message;
    std::shared_ptr<const YDebug::Sink> sink;
    if (!t_inSink) {
        std::lock_guard<std::mutex> lock(reg.mutex);
        sink = reg.sink;
    }
    if (!sink) {
        writeToStandardError(line);
        return;
    }
    t_inSink = true;
    try {
        (*sink)(stream, level, line);
    } catch (...) {
        // The host's sink failed: that line is lost, the host's process is not.
    }
    t_inSink = false;
}

} // namespace

YDebug::StreamId YDebug::create(const QString &name, int level)
{
    Registry &reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    for (size_t i = 0; i < reg.names.size(); ++i) {
        if (reg.names[i] == name)
            return StreamId(i);
    }
    if (reg.names.size() >= size_t(MaxStreams))
        return STDERR;
    reg.names.push_back(name);
    const StreamId id = StreamId(reg.names.size() - 1);
    const int effective = reg.levelForNewStreams > level ? reg.levelForNewStreams : level;
    storeLevel(id, effective);
    return id;
}

int YDebug::getDebugLevel(StreamId stream) noexcept
{
    if (stream < 0 || stream >= MaxStreams)
        return -1;
    return g_levelsPlusOne[stream].load(std::memory_order_relaxed) - 1;
}

void YDebug::setDebugLevel(StreamId stream, int level)
{
    if (stream < 0 || stream >= MaxStreams)
        return;
    storeLevel(stream, level);
}

void YDebug::setAllDebugLevels(int level)
{
    Registry &reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.levelForNewStreams = qBound(-1, level, int(MaxLevel));
    for (size_t i = 0; i < reg.names.size(); ++i)
        storeLevel(StreamId(i), reg.levelForNewStreams);
}

QString YDebug::streamName(StreamId stream)
{
    Registry &reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    if (stream >= 0 && size_t(stream) < reg.names.size())
        return reg.names[size_t(stream)];
    return QStringLiteral("stream-%1").arg(stream);
}

void YDebug::setSink(Sink sink)
{
    Registry &reg = registry();
    std::shared_ptr<const Sink> shared = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.sink.swap(shared);
}

void YDebug::setThreadName(const QString &name)
{
    t_threadName = name;
}

struct YDebug::Private
{
    Private(StreamId stream, int level)
        : stream(stream)
        , level(level)
    {
    }

    StreamId stream;
    int level;
    QString text;
};

YDebug YDebug::inactive()
{
    // No stream's level goes past MaxLevel, so this message is never written.
    return YDebug(STDERR, MaxLevel + 1);
}

YDebug::YDebug(StreamId stream, int level)
    : d(getDebugLevel(stream) >= level ? std::make_unique<Private>(stream, level) : nullptr)
{
}

YDebug::YDebug(YDebug &&other) noexcept = default;

YDebug::~YDebug()
{
    if (d && !d->text.isEmpty())
        flush();
}

void YDebug::appendPiece(QStringView piece)
{
    if (!d)
        return;
    if (!d->text.isEmpty())
        d->text += QLatin1Char(' ');
    d->text += piece;
}

YDebug &YDebug::operator<<(const QString &text)
{
    appendPiece(text);
    return *this;
}

YDebug &YDebug::operator<<(QStringView text)
{
    appendPiece(text);
    return *this;
}

YDebug &YDebug::operator<<(const QByteArray &text)
{
    if (d)
        appendPiece(QString::fromLocal8Bit(text));
    return *this;
}

YDebug &YDebug::operator<<(const char *text)
{
    if (d)
        appendPiece(QString::fromUtf8(text ? text : "(null)"));
    return *this;
}

YDebug &YDebug::operator<<(char c)
{
    if (d)
        appendPiece(QString(QLatin1Char(c)));
    return *this;
}

YDebug &YDebug::operator<<(bool value)
{
    if (d)
        appendPiece(value ? u"true" : u"false");
    return *this;
}

#define TNV_STREAM_NUMBER(Type)                   \
    YDebug &YDebug::operator<<(Type value)        \
    {                                             \
        if (d)                             \
            appendPiece(QString::number(value));  \
        return *this;                             \
    }
TNV_STREAM_NUMBER(int)
TNV_STREAM_NUMBER(unsigned int)
TNV_STREAM_NUMBER(long)
TNV_STREAM_NUMBER(unsigned long)
TNV_STREAM_NUMBER(long long)
TNV_STREAM_NUMBER(unsigned long long)
TNV_STREAM_NUMBER(double)
#undef TNV_STREAM_NUMBER

YDebug &YDebug::operator<<(YDebug &(*manipulator)(YDebug &))
{
    return manipulator(*this);
}

YDebug &YDebug::appendf(const char *format, ...)
{
    if (!d || !format)
        return *this;
    va_list args;
    va_start(args, format);
    const QString piece = QString::vasprintf(format, args);
    va_end(args);
    appendPiece(piece);
    return *this;
}

YDebug &YDebug::flush()
{
    // The text leaves the builder before it is written, so that whatever
    // happens while writing, it is never written twice.
    if (d) {
        const QString text = std::exchange(d->text, QString());
        writeLine(d->stream, d->level, text);
    }
    return *this;
}

YDebug &yflush(YDebug &debug)
{
    return debug.flush();
}
