// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_YJSONWRITER_P_H
#define TNVLIB_YJSONWRITER_P_H

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <type_traits>
#include <utility>

namespace TNVPrivate {

struct YJSONRef;

/**
 * Writes compact JSON text as UTF-16 (Unit char16_t, into a QString) or as
 * UTF-8 (Unit char, into a QByteArray), straight into a buffer of its own
 * that it grows geometrically, so that a unit costs a store and not the
 * sharing and capacity checks of an append.
 *
 * A whole tree goes through node(); a message whose shape the caller knows
 * can be written piece by piece instead, with the same bytes for the same
 * values as the tree would give, and without building one.
 */
template <typename Unit>
class YJSONWriter
{
public:
    using Text = std::conditional_t<std::is_same_v<Unit, char>, QByteArray, QString>;
    static constexpr bool Utf8 = std::is_same_v<Unit, char>;

    YJSONWriter() = default;
    /** Writes into buffer's memory, whatever it held: a caller that writes often keeps one. */
    explicit YJSONWriter(Text buffer)
        : m_out(std::move(buffer))
    {
        m_out.resize(0);
    }

    /** Room for length units at once, so that a large text is not copied as it grows. */
    void expect(qsizetype length) { reserve(length); }
    Text take();

    /** A node and everything below it; no node writes as null. */
    void node(YJSONRef ref);

    /** Punctuation or a literal that needs no escaping. */
    void put(char c)
    {
        reserve(1);
        *m_pos++ = Unit(c);
    }
    void ascii(const char *text, int length);
    /** A string with its quotes. */
    void string(QStringView text);
    void integer(qint64 value);

private:
    void reserve(qsizetype more)
    {
        if (m_end - m_pos < more)
            grow(more);
    }
    void grow(qsizetype more);
    void scalar(YJSONRef ref);
    void number(const char *buffer, int length);
    const char16_t *copyPlain(const char16_t *s, const char16_t *end);
    const char16_t *special(const char16_t *s, const char16_t *end);
    void escape(char16_t c);

    Text m_out;
    Unit *m_begin = nullptr;
    Unit *m_pos = nullptr;
    Unit *m_end = nullptr;
};

// Instantiated for char and char16_t in yjsonwriter.cpp, where the members are defined.

/** Compact JSON text of a node and everything below it; no node formats as null. */
QString format(YJSONRef node);

/**
 * The same text as format(), already encoded as UTF-8 (what the pipe sends),
 * without the UTF-16 text in between.
 */
QByteArray formatUtf8(YJSONRef node);

/** The shortest decimal text that reads back as the same double ("3" for 3.0, "0.1"). */
QString doubleText(double value);

} // namespace TNVPrivate

#endif
