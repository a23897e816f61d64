// SPDX-License-Identifier: MIT
#include "baselib/json/yjsonwriter_p.h"

#include "baselib/json/yjsonnode_p.h"

#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TNVPrivate {

namespace {

// Longest text std::to_chars gives for a double ("-2.2250738585072014e-308")
// or a 64-bit integer, with room for an appended ".0".
constexpr int NumberBufferSize = 32;

constexpr char DigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

constexpr double PowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The shortest text of a double whose shortest decimal form has at most 15
// significant digits, as std::to_chars writes it (see doubleToChars for
// markIntegral); 0 for any other double,
// which takes the general algorithm. Most doubles of a message (prices,
// ratios, measures typed by a person) are such, and this costs a
// multiplication and a division where the general algorithm costs several
// times that.
//
// Any two decimals of 15 significant digits read as different doubles, so at
// most one of them reads back as value, and every shorter decimal that does
// is that one without its trailing zeros. It is found by rounding value
// scaled to 15 digits, and checked by reading it back: a whole number below
// 2^53 divided by an exact power of ten is rounded once, as a correct decimal
// reader rounds.
int shortDoubleToChars(char *buffer, double value, bool markIntegral)
{
    const double magnitude = std::fabs(value);
    if (!(magnitude >= 1e-7 && magnitude < 1e15))
        return 0;
    quint64 bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    // floor(log10(2) * e) by integers: the decimal exponent of the leading
    // digit, or one below it.
    const int binaryExponent = int(bits >> 52) - 1023;
    int scale = 14 - ((binaryExponent * 78913) >> 18);
    double scaled = magnitude * PowersOfTen[scale];
    if (scaled >= 1e15)
        scaled = magnitude * PowersOfTen[--scale];
    quint64 digits = quint64(scaled + 0.5);
    if (digits < 100000000000000ULL || digits > 1000000000000000ULL
        || double(digits) / PowersOfTen[scale] != magnitude)
        return 0;
    int exponent = -scale; // value = digits * 10^exponent
    for (const auto &[power, zeros] : {std::pair<quint64, int>{100000000, 8}, {10000, 4}, {100, 2}, {10, 1}}) {
        if (digits % power == 0) {
            digits /= power;
            exponent += zeros;
        }
    }
    char text[20];
    char *first = std::end(text);
    for (; digits >= 100; digits /= 100) {
        first -= 2;
        std::memcpy(first, DigitPairs + 2 * (digits % 100), 2);
    }
    if (digits >= 10) {
        first -= 2;
        std::memcpy(first, DigitPairs + 2 * digits, 2);
    } else {
        *--first = char('0' + digits);
    }
    const int count = int(std::end(text) - first);

    // Plain or scientific, whichever is shorter, plain on a tie, as
    // std::to_chars decides. The scientific exponent has two digits here.
    const int point = count + exponent; // digits before the decimal point
    const int plainLength = exponent >= 0 ? point : point > 0 ? count + 1 : 2 - point + count;
    const int scientificLength = count + (count > 1 ? 1 : 0) + 4;
    char *out = buffer;
    if (value < 0)
        *out++ = '-';
    if (plainLength <= scientificLength) {
        if (exponent >= 0) {
            out = std::copy(first, first + count, out);
            out = std::fill_n(out, exponent, '0');
            if (markIntegral) {
                *out++ = '.';
                *out++ = '0';
            }
        } else if (point > 0) {
            out = std::copy(first, first + point, out);
            *out++ = '.';
            out = std::copy(first + point, first + count, out);
        } else {
            *out++ = '0';
            *out++ = '.';
            out = std::fill_n(out, -point, '0');
            out = std::copy(first, first + count, out);
        }
    } else {
        *out++ = first[0];
        if (count > 1) {
            *out++ = '.';
            out = std::copy(first + 1, first + count, out);
        }
        const int leading = point - 1;
        *out++ = 'e';
        *out++ = leading < 0 ? '-' : '+';
        std::memcpy(out, DigitPairs + 2 * std::abs(leading), 2);
        out += 2;
    }
    return int(out - buffer);
}

// The shortest text of a double. markIntegral: one that looks like an integer
// gets ".0", so that it reads back as a double and not as an integer.
int doubleToChars(char *buffer, double value, bool markIntegral)
{
    if (const int length = shortDoubleToChars(buffer, value, markIntegral))
        return length;
    char *end = std::to_chars(buffer, buffer + NumberBufferSize - 2, value).ptr;
    if (markIntegral && std::find_if(buffer, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
        *end++ = '.';
        *end++ = '0';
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

template <typename Unit>
bool isPlain(char16_t c)
{
    if (c < 0x20 || c == u'"' || c == u'\\')
        return false;
    return std::is_same_v<Unit, char> ? c < 0x80 : !isSurrogate(c);
}

#if defined(__SSE2__)
// Bit 2i (and 2i+1) set where unit i of eight cannot be copied as it is.
template <typename Unit>
int specialMask(__m128i units)
{
    // Unsigned 16-bit comparisons, as signed ones after flipping the top bit.
    const __m128i flip = _mm_set1_epi16(short(0x8000));
    const __m128i flipped = _mm_xor_si128(units, flip);
    __m128i special = _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16('"')), _mm_cmpeq_epi16(units, _mm_set1_epi16('\\')));
    special = _mm_or_si128(special, _mm_cmplt_epi16(flipped, _mm_set1_epi16(short(0x20 ^ 0x8000))));
    if constexpr (std::is_same_v<Unit, char>) {
        const __m128i ascii = _mm_cmplt_epi16(flipped, _mm_set1_epi16(short(0x80 ^ 0x8000)));
        special = _mm_or_si128(special, _mm_cmpeq_epi16(ascii, _mm_setzero_si128()));
    } else {
        const __m128i offset = _mm_xor_si128(_mm_sub_epi16(units, _mm_set1_epi16(short(0xD800))), flip);
        special = _mm_or_si128(special, _mm_cmplt_epi16(offset, _mm_set1_epi16(short(0x800 ^ 0x8000))));
    }
    return _mm_movemask_epi8(special);
}

// Stores eight units at out, as they are or as bytes.
template <typename Unit>
void store(Unit *out, __m128i units)
{
    if constexpr (std::is_same_v<Unit, char>)
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(units, units));
    else
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), units);
}
#endif

} // namespace

template <typename Unit>
typename YJSONWriter<Unit>::Text YJSONWriter<Unit>::take()
{
    m_out.truncate(m_pos - m_begin);
    m_begin = m_pos = m_end = nullptr;
    return std::move(m_out);
}

template <typename Unit>
void YJSONWriter<Unit>::grow(qsizetype more)
{
    const qsizetype used = m_pos - m_begin;
    const qsizetype capacity = qMax(qMax(qsizetype(256), 2 * m_out.size()), qMax(used + more, m_out.capacity()));
    m_out.resize(capacity);
    m_begin = reinterpret_cast<Unit *>(m_out.data());
    m_pos = m_begin + used;
    m_end = m_begin + capacity;
}

template <typename Unit>
void YJSONWriter<Unit>::scalar(YJSONRef ref)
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
    case YJSONElement::TYPE_INTEGER:
        integer(n->value.integer);
        break;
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
        string(textOf(n));
        break;
    default:
        ascii("null", 4);
        break;
    }
}

template <typename Unit>
void YJSONWriter<Unit>::ascii(const char *text, int length)
{
    reserve(length);
    if constexpr (Utf8) {
        std::memcpy(m_pos, text, size_t(length));
        m_pos += length;
    } else {
        for (int i = 0; i < length; ++i)
            *m_pos++ = Unit(text[i]);
    }
}

template <typename Unit>
void YJSONWriter<Unit>::integer(qint64 value)
{
    char buffer[NumberBufferSize];
    number(buffer, int(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer));
}

// A number's text from a buffer of NumberBufferSize bytes.
template <typename Unit>
void YJSONWriter<Unit>::number(const char *buffer, int length)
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

// A short text is scanned and copied as eight units at once where it may be
// read past its end.
template <typename Unit>
void YJSONWriter<Unit>::string(QStringView text)
{
    const char16_t *s = text.utf16();
    const char16_t *const end = s + text.size();
    // Room for the text, its quotes, and eight units stored at once.
    reserve(text.size() + 2 + 8);
    *m_pos++ = Unit('"');
    for (;;) {
        s = copyPlain(s, end);
        if (s == end)
            break;
        // At most 6 units for this one (an escape), and room for the rest.
        reserve(6 + (end - s) + 1 + 8);
        s = special(s, end);
    }
    reserve(1);
    *m_pos++ = Unit('"');
}

// Copies the units from s that pass as they are (UTF-16) or as one byte each
// (UTF-8); returns the first that does not. Room for what is left of the text
// and nine more units is reserved.
template <typename Unit>
const char16_t *YJSONWriter<Unit>::copyPlain(const char16_t *s, const char16_t *end)
{
#if defined(__SSE2__)
    const char16_t *const first = s;
    while (end - s >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        const int mask = specialMask<Unit>(units);
        // Stored whole; only the plain ones count, the rest is overwritten.
        store(m_pos, units);
        const int plain = mask ? __builtin_ctz(unsigned(mask)) / 2 : 8;
        m_pos += plain;
        s += plain;
        if (mask)
            return s;
    }
    // Never a load past end: the units there belong to whatever the text's
    // memory neighbours, which another thread may be writing.
    const int left = int(end - s);
    if (left && s - first >= 8 - left) {
        // The last eight units again, the first of them already copied one
        // for one in this run, so storing them over the copy is harmless.
        const int back = 8 - left;
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(end - 8));
        const int mask = specialMask<Unit>(units) >> (2 * back);
        store(m_pos - back, units);
        const int plain = mask ? __builtin_ctz(unsigned(mask)) / 2 : left;
        m_pos += plain;
        return s + plain;
    }
#endif
    while (s != end && isPlain<Unit>(*s))
        *m_pos++ = Unit(*s++);
    return s;
}

// Iterative, as a tree built through the API may be deeper than any stack.
// Flattened: the steps it takes once for every value are small enough that a
// call would cost about as much as the step.
template <typename Unit>
__attribute__((flatten)) void YJSONWriter<Unit>::node(YJSONRef ref)
{
    if (!ref.node || !ref.node->isContainer()) {
        scalar(ref);
        return;
    }
    struct Open
    {
        YJSONRef container;
        qsizetype next;
        qsizetype count;
        bool object;
    };
    QVarLengthArray<Open, 32> open;
    const auto enter = [&](YJSONRef container) {
        const bool object = container.node->type == YJSONElement::TYPE_OBJECT;
        put(object ? '{' : '[');
        open.append({container, 0, itemCount(container.node), object});
    };
    enter(ref);
    while (!open.isEmpty()) {
        Open &top = open.last();
        if (top.next == top.count) {
            put(top.object ? '}' : ']');
            open.removeLast();
            continue;
        }
        if (top.next)
            put(',');
        const YJSONRef item = itemAt(top.container, top.next++);
        if (top.object) {
            string(nameOf(item.node));
            put(':');
        }
        if (item.node->isContainer())
            enter(item); // top may move with the list
        else
            scalar(item);
    }
}

// Writes the unit at s that copyPlain stopped at, with its pair if it is
// the first of a surrogate pair; room for 6 units is reserved.
template <typename Unit>
const char16_t *YJSONWriter<Unit>::special(const char16_t *s, const char16_t *end)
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
template <typename Unit>
void YJSONWriter<Unit>::escape(char16_t c)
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


template class YJSONWriter<char>;
template class YJSONWriter<char16_t>;

namespace {

// A whole parsed document formats to about as many units as it had bytes: no
// blanks, escapes and numbers as they came, UTF-8 sequences as fewer units.
template <typename Unit>
auto formatWith(YJSONRef node)
{
    YJSONWriter<Unit> writer;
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
