#include "baselib/yjsonwriter_p.h"

#include "baselib/yjsonnode_p.h"

#include <charconv>
#include <cmath>

namespace {

// Longest text std::to_chars gives for a double ("-2.2250738585072014e-308")
// or a 64-bit integer, with room for an appended ".0".
constexpr int NumberBufferSize = 32;

// Writes one double as JSON. A double that happens to be integral gets ".0",
// so that it reads back as a double and not as an integer.
int doubleToChars(char *buffer, double value, bool keepDoubleType)
{
    char *end = std::to_chars(buffer, buffer + NumberBufferSize - 2, value).ptr;
    if (keepDoubleType) {
        bool plain = true;
        for (const char *p = buffer; p != end; ++p)
            plain = plain && *p != '.' && *p != 'e';
        if (plain) {
            *end++ = '.';
            *end++ = '0';
        }
    }
    return int(end - buffer);
}

// Writes UTF-16 straight into a QString of its own, growing it geometrically:
// QString::append checks for sharing and capacity on every call, which made a
// large document several times slower to format.
class Writer
{
public:
    QString take()
    {
        m_out.truncate(m_pos - m_begin);
        return std::move(m_out);
    }

    void node(const YJSONNode *n)
    {
        if (!n) {
            latin1("null", 4);
            return;
        }
        switch (n->type) {
        case YJSONElement::TYPE_BOOL:
            n->value.boolean ? latin1("true", 4) : latin1("false", 5);
            break;
        case YJSONElement::TYPE_INTEGER: {
            char buffer[NumberBufferSize];
            latin1(buffer, int(std::to_chars(buffer, buffer + sizeof buffer, n->value.integer).ptr - buffer));
            break;
        }
        case YJSONElement::TYPE_DOUBLE:
            if (std::isfinite(n->value.number)) {
                char buffer[NumberBufferSize];
                latin1(buffer, doubleToChars(buffer, n->value.number, true));
            } else {
                // JSON has no NaN or infinity.
                latin1("null", 4);
            }
            break;
        case YJSONElement::TYPE_STRING:
            string(n->text);
            break;
        case YJSONElement::TYPE_ARRAY:
        case YJSONElement::TYPE_OBJECT:
            container(*n);
            break;
        default:
            latin1("null", 4);
            break;
        }
    }

private:
    void reserve(qsizetype more)
    {
        if (m_end - m_pos >= more)
            return;
        const qsizetype used = m_pos - m_begin;
        const qsizetype capacity = qMax(qMax(qsizetype(256), 2 * m_out.size()), used + more);
        m_out.resize(capacity);
        m_begin = reinterpret_cast<char16_t *>(m_out.data());
        m_pos = m_begin + used;
        m_end = m_begin + capacity;
    }

    void put(char16_t c)
    {
        reserve(1);
        *m_pos++ = c;
    }

    void latin1(const char *text, int length)
    {
        reserve(length);
        for (int i = 0; i < length; ++i)
            *m_pos++ = char16_t(uchar(text[i]));
    }

    void container(const YJSONNode &n)
    {
        const bool object = n.type == YJSONElement::TYPE_OBJECT;
        put(object ? u'{' : u'[');
        bool first = true;
        for (const YJSONNodePtr &item : n.items) {
            if (!first)
                put(u',');
            first = false;
            if (object) {
                string(item->name);
                put(u':');
            }
            node(item.get());
        }
        put(object ? u'}' : u']');
    }

    void string(const QString &text)
    {
        const char16_t *s = reinterpret_cast<const char16_t *>(text.utf16());
        const char16_t *const end = s + text.size();
        reserve(text.size() + 2);
        *m_pos++ = u'"';
        while (s != end) {
            const char16_t c = *s++;
            if (c >= 0x20 && c != u'"' && c != u'\\' && (c < 0xD800 || c > 0xDFFF)) {
                *m_pos++ = c;
                continue;
            }
            if (c >= 0xD800 && c <= 0xDBFF && s != end && *s >= 0xDC00 && *s <= 0xDFFF) {
                *m_pos++ = c;
                *m_pos++ = *s++;
                continue;
            }
            // Escapes are at most 6 characters; keep room for the rest as well.
            reserve(6 + (end - s) + 1);
            escape(c);
        }
        reserve(1);
        *m_pos++ = u'"';
    }

    // Control characters must be escaped; a lone surrogate is escaped too, so
    // that the text stays valid UTF-8 once encoded and parses back unchanged.
    void escape(char16_t c)
    {
        static const char hex[] = "0123456789abcdef";
        *m_pos++ = u'\\';
        switch (c) {
        case u'"': *m_pos++ = u'"'; return;
        case u'\\': *m_pos++ = u'\\'; return;
        case u'\b': *m_pos++ = u'b'; return;
        case u'\f': *m_pos++ = u'f'; return;
        case u'\n': *m_pos++ = u'n'; return;
        case u'\r': *m_pos++ = u'r'; return;
        case u'\t': *m_pos++ = u't'; return;
        default:
            *m_pos++ = u'u';
            for (int shift = 12; shift >= 0; shift -= 4)
                *m_pos++ = char16_t(hex[(c >> shift) & 0xF]);
        }
    }

    QString m_out;
    char16_t *m_begin = nullptr;
    char16_t *m_pos = nullptr;
    char16_t *m_end = nullptr;
};

} // namespace

namespace yjson {

QString format(const YJSONNode *node)
{
    Writer writer;
    writer.node(node);
    return writer.take();
}

QString doubleText(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    char buffer[NumberBufferSize];
    return QString::fromLatin1(buffer, doubleToChars(buffer, value, false));
}

} // namespace yjson
