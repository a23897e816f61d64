#include "baselib/json/yjsonwriter_p.h"

#include "baselib/json/yjsonnode_p.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TNVPrivate {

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

bool isSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

bool isHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Writes JSON text as UTF-16 (Unit char16_t, into a QString) or as UTF-8
// (Unit char, into a QByteArray), straight into a buffer of its own that it
// grows geometrically: QString::append checks for sharing and capacity on
// every call, which made a large document several times slower to format.
template <typename Unit>
class Writer
{
public:
    using Text = std::conditional_t<std::is_same_v<Unit, char>, QByteArray, QString>;
    static constexpr bool Utf8 = std::is_same_v<Unit, char>;

    /** Room for length units at once, so that a large text is not copied as it grows. */
    void expect(qsizetype length) { reserve(length); }

    Text take()
    {
        m_out.truncate(m_pos - m_begin);
        return std::move(m_out);
    }

    void node(YJSONRef ref)
    {
        const YJSONNode *n = ref.node;
        if (!n) {
            ascii("null", 4);
            return;
        }
        switch (n->type) {
        case YJSONElement::TYPE_BOOL:
            n->value.boolean ? ascii("true", 4) : ascii("false", 5);
            break;
        case YJSONElement::TYPE_INTEGER: {
            char buffer[NumberBufferSize];
            number(buffer, int(std::to_chars(buffer, buffer + sizeof buffer, n->value.integer).ptr - buffer));
            break;
        }
        case YJSONElement::TYPE_DOUBLE:
            if (std::isfinite(n->value.number)) {
                char buffer[NumberBufferSize];
                number(buffer, doubleToChars(buffer, n->value.number, true));
            } else {
                // JSON has no NaN or infinity.
                ascii("null", 4);
            }
            break;
        case YJSONElement::TYPE_STRING:
            string(TNVPrivate::textOf(n), n->flags & YJSONNode::InPool);
            break;
        case YJSONElement::TYPE_ARRAY:
        case YJSONElement::TYPE_OBJECT:
            container(ref);
            break;
        default:
            ascii("null", 4);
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
        m_begin = reinterpret_cast<Unit *>(m_out.data());
        m_pos = m_begin + used;
        m_end = m_begin + capacity;
    }

    void put(char c)
    {
        reserve(1);
        *m_pos++ = Unit(c);
    }

    void ascii(const char *text, int length)
    {
        reserve(length);
        for (int i = 0; i < length; ++i)
            *m_pos++ = Unit(text[i]);
    }

    // A number's text from a buffer of NumberBufferSize bytes.
    void number(const char *buffer, int length)
    {
#if defined(__SSE2__)
        if constexpr (!Utf8) {
            reserve(NumberBufferSize);
            const __m128i zero = _mm_setzero_si128();
            for (int i = 0; i < length; i += 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buffer + i));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(m_pos + i), _mm_unpacklo_epi8(bytes, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(m_pos + i + 8), _mm_unpackhi_epi8(bytes, zero));
            }
            m_pos += length;
            return;
        }
#endif
        reserve(length);
        std::memcpy(m_pos, buffer, size_t(length));
        m_pos += length;
    }

    void container(YJSONRef ref)
    {
        const bool object = ref.node->type == YJSONElement::TYPE_OBJECT;
        put(object ? '{' : '[');
        const qsizetype count = TNVPrivate::itemCount(ref.node);
        for (qsizetype i = 0; i < count; ++i) {
            if (i)
                put(',');
            const YJSONRef item = TNVPrivate::itemAt(ref, i);
            if (object) {
                string(TNVPrivate::nameOf(item.node), item.node->flags & YJSONNode::InPool);
                put(':');
            }
            node(item);
        }
        put(object ? '}' : ']');
    }

    // A text of a pool may be read a few units past its end (YJSONPool::Slack),
    // so that a short one is scanned and copied as eight units at once.
    void string(QStringView text, bool inPool)
    {
        const char16_t *s = text.utf16();
        const char16_t *const end = s + text.size();
        // Room for the text, its quotes, and eight units stored at once.
        reserve(text.size() + 2 + 8);
        *m_pos++ = Unit('"');
        for (;;) {
            s = copyPlain(s, end, inPool);
            if (s == end)
                break;
            // At most 6 units for this one (an escape), and room for the rest.
            reserve(6 + (end - s) + 1 + 8);
            s = special(s, end);
        }
        reserve(1);
        *m_pos++ = Unit('"');
    }

#if defined(__SSE2__)
    // Bit 2i (and 2i+1) set where unit i of eight cannot be copied as it is.
    static int specialMask(__m128i units)
    {
        // Unsigned 16-bit comparisons, as signed ones after flipping the top bit.
        const __m128i flip = _mm_set1_epi16(short(0x8000));
        const __m128i flipped = _mm_xor_si128(units, flip);
        __m128i special = _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16('"')), _mm_cmpeq_epi16(units, _mm_set1_epi16('\\')));
        special = _mm_or_si128(special, _mm_cmplt_epi16(flipped, _mm_set1_epi16(short(0x20 ^ 0x8000))));
        if constexpr (Utf8) {
            const __m128i ascii = _mm_cmplt_epi16(flipped, _mm_set1_epi16(short(0x80 ^ 0x8000)));
            special = _mm_or_si128(special, _mm_cmpeq_epi16(ascii, _mm_setzero_si128()));
        } else {
            const __m128i offset = _mm_xor_si128(_mm_sub_epi16(units, _mm_set1_epi16(short(0xD800))), flip);
            special = _mm_or_si128(special, _mm_cmplt_epi16(offset, _mm_set1_epi16(short(0x800 ^ 0x8000))));
        }
        return _mm_movemask_epi8(special);
    }

    // Stores eight units at out, as they are or as bytes.
    static void store(Unit *out, __m128i units)
    {
        if constexpr (Utf8)
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(units, units));
        else
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), units);
    }
#endif

    // Copies the units from s that pass as they are (UTF-16) or as one byte
    // each (UTF-8); returns the first that does not. Room for what is left of
    // the text and nine more units is reserved.
    const char16_t *copyPlain(const char16_t *s, const char16_t *end, bool overRead)
    {
#if defined(__SSE2__)
        const char16_t *const first = s;
        while (end - s >= 8) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
            const int mask = specialMask(units);
            // Stored whole; only the plain ones count, the rest is overwritten.
            store(m_pos, units);
            const int plain = mask ? __builtin_ctz(unsigned(mask)) / 2 : 8;
            m_pos += plain;
            s += plain;
            if (mask)
                return s;
        }
        const int left = int(end - s);
        if (left && overRead) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
            const int mask = specialMask(units) | (0xFFFF << (2 * left));
            store(m_pos, units);
            const int plain = __builtin_ctz(unsigned(mask)) / 2;
            m_pos += plain;
            return s + plain;
        }
        if (left && s - first >= 8 - left) {
            // The last eight units again, the first of them already copied
            // one for one in this run, so storing them over the copy is harmless.
            const int back = 8 - left;
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(end - 8));
            const int mask = specialMask(units) >> (2 * back);
            store(m_pos - back, units);
            const int plain = mask ? __builtin_ctz(unsigned(mask)) / 2 : left;
            m_pos += plain;
            return s + plain;
        }
#endif
        while (s != end && isPlain(*s))
            *m_pos++ = Unit(*s++);
        return s;
    }

    static bool isPlain(char16_t c)
    {
        if (c < 0x20 || c == u'"' || c == u'\\')
            return false;
        return Utf8 ? c < 0x80 : !isSurrogate(c);
    }

    // Writes the unit at s that copyPlain stopped at, with its pair if it is
    // the first of a surrogate pair; room for 6 units is reserved.
    const char16_t *special(const char16_t *s, const char16_t *end)
    {
        const char16_t c = *s++;
        if (c >= 0x20 && c != u'"' && c != u'\\') {
            if (isHighSurrogate(c) && s != end && isLowSurrogate(*s)) {
                const char16_t low = *s++;
                if constexpr (Utf8) {
                    const char32_t codePoint = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
                    *m_pos++ = char(0xF0 | (codePoint >> 18));
                    *m_pos++ = char(0x80 | ((codePoint >> 12) & 0x3F));
                    *m_pos++ = char(0x80 | ((codePoint >> 6) & 0x3F));
                    *m_pos++ = char(0x80 | (codePoint & 0x3F));
                } else {
                    *m_pos++ = c;
                    *m_pos++ = low;
                }
                return s;
            }
            if (!isSurrogate(c)) {
                if constexpr (Utf8) {
                    if (c < 0x80) {
                        *m_pos++ = char(c);
                    } else if (c < 0x800) {
                        *m_pos++ = char(0xC0 | (c >> 6));
                        *m_pos++ = char(0x80 | (c & 0x3F));
                    } else {
                        *m_pos++ = char(0xE0 | (c >> 12));
                        *m_pos++ = char(0x80 | ((c >> 6) & 0x3F));
                        *m_pos++ = char(0x80 | (c & 0x3F));
                    }
                } else {
                    *m_pos++ = c;
                }
                return s;
            }
        }
        escape(c);
        return s;
    }

    // Control characters must be escaped; a lone surrogate is escaped too, so
    // that the text stays valid UTF-8 once encoded and parses back unchanged.
    void escape(char16_t c)
    {
        static const char hex[] = "0123456789abcdef";
        *m_pos++ = Unit('\\');
        switch (c) {
        case u'"': *m_pos++ = Unit('"'); return;
        case u'\\': *m_pos++ = Unit('\\'); return;
        case u'\b': *m_pos++ = Unit('b'); return;
        case u'\f': *m_pos++ = Unit('f'); return;
        case u'\n': *m_pos++ = Unit('n'); return;
        case u'\r': *m_pos++ = Unit('r'); return;
        case u'\t': *m_pos++ = Unit('t'); return;
        default:
            *m_pos++ = Unit('u');
            for (int shift = 12; shift >= 0; shift -= 4)
                *m_pos++ = Unit(hex[(c >> shift) & 0xF]);
        }
    }

    Text m_out;
    Unit *m_begin = nullptr;
    Unit *m_pos = nullptr;
    Unit *m_end = nullptr;
};

} // namespace

namespace {

// A whole parsed document formats to about as many units as it had bytes: no
// blanks, escapes and numbers as they came, UTF-8 sequences as fewer units.
template <typename Unit>
auto formatWith(YJSONRef node)
{
    Writer<Unit> writer;
    if (node.pool && node.pool->isRoot(node.node))
        writer.expect(node.pool->sourceBytes() + 16);
    writer.node(node);
    return writer.take();
}

} // namespace

QString format(YJSONRef node)
{
    return formatWith<char16_t>(node);
}

QByteArray formatUtf8(YJSONRef node)
{
    return formatWith<char>(node);
}

QString doubleText(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    char buffer[NumberBufferSize];
    return QString::fromLatin1(buffer, doubleToChars(buffer, value, false));
}

} // namespace TNVPrivate
