#ifndef TNV_TESTS_SUPPORT_LOG_CAPTURE_H
#define TNV_TESTS_SUPPORT_LOG_CAPTURE_H

#include "YDebug.h"

#include <QString>
#include <QStringList>

#include <mutex>
#include <vector>

/** Collects every log line while it lives, instead of writing it to standard error. */
class LogCapture
{
public:
    struct Line
    {
        YDebug::StreamId stream;
        int level;
        QString text;
    };

    LogCapture()
    {
        YDebug::setSink([this](YDebug::StreamId stream, int level, const QString &line) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back({stream, level, line});
        });
    }
    ~LogCapture() { YDebug::setSink({}); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    /** The lines of one stream and level, in order. */
    QStringList lines(YDebug::StreamId stream, int level) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        QStringList found;
        for (const Line &line : m_lines) {
            if (line.stream == stream && line.level == level)
                found << line.text;
        }
        return found;
    }
    bool empty() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.empty();
    }
    /** Every line so far, of every stream and level, in order. */
    std::vector<Line> all() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    /** Forgets the lines so far. */
    void clear()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

#endif
