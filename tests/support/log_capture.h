// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_SUPPORT_LOG_CAPTURE_H
#define TNV_TESTS_SUPPORT_LOG_CAPTURE_H

#include "YDebug.h"

#include <QString>
#include <QStringList>

#include <QElapsedTimer>

#include <chrono>
#include <mutex>
#include <thread>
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
    /** The text of every line so far, in order. */
    QStringList texts() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        QStringList found;
        for (const Line &line : m_lines)
            found << line.text;
        return found;
    }
    /** True when a line of that level containing text has been logged. */
    bool hasLine(int level, const QString &text) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const Line &line : m_lines) {
            if (line.level == level && line.text.contains(text))
                return true;
        }
        return false;
    }
    /** Like hasLine, waiting up to timeoutMs for the line: lines come from any thread. */
    bool waitForLine(int level, const QString &text, int timeoutMs = 5000) const
    {
        QElapsedTimer timer;
        timer.start();
        while (!hasLine(level, text)) {
            if (timer.elapsed() > timeoutMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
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
