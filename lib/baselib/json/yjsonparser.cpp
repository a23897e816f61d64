// SPDX-License-Identifier: MIT
#include "baselib/json/yjsonparser_p.h"

#include "YJSONRoot.h"

#include <QtEndian>

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TNVPrivate {

namespace {

// What a byte inside a string asks of the parser; Plain bytes are copied as they are.
enum ByteClass : uchar { Plain, Quote, Backslash, Control, NonAscii };

constexpr std::array<uchar, 256> makeByteClasses()
{
    std::array<uchar, 256> classes{};
    for (int c = 0; c < 256; ++c)
        classes[c] = c < 0x20 ? Control : c >= 0x80 ? NonAscii : Plain;
    classes['"'] = Quote;
    classes['\\'] = Backslash;
    return classes;
}
constexpr std::array<uchar, 256> byteClasses = makeByteClasses();

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence at p (its code point in codePoint), or 0
// when it is not one: stray continuation bytes, overlong forms, encoded
// surrogates and code points above U+10FFFF are all refused.
int decodeUtf8(const uchar *p, const uchar *end, char32_t &codePoint)
{
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const uchar lead = *p;
    int length;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (end - p < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (p[i] & 0x3F);
    }
    if (codePoint < smallest[length] || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
        return 0;
    return length;
}

// std::from_chars leaves the value alone when the number is beyond a double's
// range; like strtod, give infinity for a huge number and zero for a tiny one.
// The decimal exponent of the first significant digit tells which.
double outOfRangeValue(const char *begin, const char *end)
{
    const bool negative = *begin == '-';
    const char *p = begin + (negative ? 1 : 0);
    long long integerDigits = 0;
    long long firstSignificant = -1;
    long long index = 0;
    bool fraction = false;
    for (; p != end && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            fraction = true;
            continue;
        }
        if (!fraction)
            ++integerDigits;
        if (firstSignificant < 0 && *p != '0')
            firstSignificant = index;
        ++index;
    }
    long long exponent = 0;
    if (p != end) {
        const bool minus = *++p == '-';
        if (*p == '-' || *p == '+')
            ++p;
        for (; p != end; ++p)
            exponent = qMin(exponent * 10 + (*p - '0'), 1000000000LL);
        if (minus)
            exponent = -exponent;
    }
    const bool huge = firstSignificant >= 0 && integerDigits - firstSignificant - 1 + exponent >= 0;
    const double magnitude = huge ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

// The first byte at or after p that is not plain text: a quote, a backslash,
// a control character or a byte of a non-ASCII character.
const char *skipPlain(const char *p, const char *end)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // Compared as signed bytes, every byte of a non-ASCII character is
        // below a space as well.
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                             _mm_cmplt_epi8(bytes, space));
        const int mask = _mm_movemask_epi8(special);
        if (mask)
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    while (p != end && byteClasses[uchar(*p)] == Plain)
        ++p;
    return p;
}

// The closing quote of a string whose text starts at p, or end.
const char *findClosingQuote(const char *p, const char *end)
{
    for (;;) {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        while (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
            if (mask) {
                p += __builtin_ctz(unsigned(mask));
                break;
            }
            p += 16;
        }
#endif
        while (p != end && *p != '"' && *p != '\\')
            ++p;
        if (p == end || *p == '"')
            return p;
        // A backslash: the byte after it is escaped, whatever it is.
        if (++p == end)
            return end;
        ++p;
    }
}

// ASCII bytes to UTF-16 units.
void widen(const char *in, qsizetype count, char16_t *out)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; count >= 16; count -= 16, in += 16, out += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(bytes, zero));
    }
#endif
    for (; count > 0; --count)
        *out++ = char16_t(uchar(*in++));
}

// What decodeString made of a string's text.
struct Decoded
{
    qsizetype size = 0;            // UTF-16 units written
    const char *error = nullptr;   // why the text is invalid, or null
    const char *where = nullptr;   // and where
};

// The text between a string's quotes as UTF-16, into out, which has room for
// one unit per byte: escapes and multi-byte characters take fewer units than
// bytes. Escaped surrogates are kept as the units they name: a pair makes its
// character, a lone one stays and formats back as its escape.
Decoded decodeString(const char *begin, const char *end, char16_t *out)
{
    Decoded result;
    char16_t *o = out;
    const char *p = begin;
    const auto invalid = [&](const char *why, const char *where) {
        result.error = why;
        result.where = where;
        return result;
    };
    while (p != end) {
        const char *const plainEnd = skipPlain(p, end);
        widen(p, plainEnd - p, o);
        o += plainEnd - p;
        p = plainEnd;
        if (p == end)
            break;
        const uchar c = uchar(*p);
        switch (byteClasses[c]) {
        case Control:
            return invalid("control character in string", p);
        case NonAscii: {
            char32_t codePoint = 0;
            const int length = decodeUtf8(reinterpret_cast<const uchar *>(p), reinterpret_cast<const uchar *>(end), codePoint);
            if (!length)
                return invalid("invalid UTF-8", p);
            if (codePoint >= 0x10000) {
                *o++ = char16_t(0xD800 + ((codePoint - 0x10000) >> 10));
                *o++ = char16_t(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
            } else {
                *o++ = char16_t(codePoint);
            }
            p += length;
            break;
        }
        default: { // Backslash; a quote cannot occur before end
            const char escaped = p + 1 != end ? p[1] : '\0';
            switch (escaped) {
            case '"': *o++ = u'"'; break;
            case '\\': *o++ = u'\\'; break;
            case '/': *o++ = u'/'; break;
            case 'b': *o++ = u'\b'; break;
            case 'f': *o++ = u'\f'; break;
            case 'n': *o++ = u'\n'; break;
            case 'r': *o++ = u'\r'; break;
            case 't': *o++ = u'\t'; break;
            case 'u': {
                int unit = 0;
                for (int i = 2; i < 6; ++i) {
                    const int digit = p + i < end ? hexValue(p[i]) : -1;
                    if (digit < 0)
                        return invalid("invalid escape sequence", p);
                    unit = unit * 16 + digit;
                }
                *o++ = char16_t(unit);
                p += 4;
                break;
            }
            default:
                return invalid("invalid escape sequence", p);
            }
            p += 2;
        }
        }
    }
    result.size = o - out;
    return result;
}

// The first and last eight bytes of a key, fewer and zero-filled for a short
// one. A key of up to 16 bytes lies wholly in them, so comparing them compares
// the key, without a call to memcmp.
struct KeyWords
{
    quint64 first = 0;
    quint64 last = 0;

    bool operator==(const KeyWords &other) const { return first == other.first && last == other.last; }
};

KeyWords keyWords(const char *p, qsizetype length, const char *end)
{
    KeyWords words;
    if (length >= 8) {
        words.first = qFromLittleEndian<quint64>(p);
        words.last = qFromLittleEndian<quint64>(p + length - 8);
    } else if (end - p >= 8) {
        // One load and a mask: the bytes after a short key are still input.
        words.first = length ? qFromLittleEndian<quint64>(p) & (~quint64(0) >> (64 - 8 * length)) : 0;
    } else {
        for (qsizetype i = 0; i < length; ++i)
            words.first |= quint64(uchar(p[i])) << (8 * i);
    }
    return words;
}

// Enough to tell apart the few keys a document repeats.
uint keyHash(const KeyWords &words, qsizetype length)
{
    const quint64 mixed = (words.first * 0x9E3779B97F4A7C15ULL) ^ (words.last * 0xC2B2AE3D27D4EB4FULL) ^ quint64(length);
    return uint((mixed * 0x165667B19E3779F9ULL) >> 58);
}

} // namespace

// Keys repeat throughout a document, so each distinct key is decoded once and
// later ones share its text in the pool. The slots are plain data marked in a
// bit mask: a small message must not pay for clearing every slot.
class YJSONParser::KeyCache
{
public:
    static constexpr uint Size = 64; // one bit each in m_used; keyHash gives 6 bits

    const YJSONText *const *find(const char *bytes, qsizetype length, const KeyWords &words, uint hash) const
    {
        if (!(m_used & (quint64(1) << hash)))
            return nullptr;
        const Entry &entry = m_slots[hash];
        if (entry.length != length || !(entry.words == words)
            || (length > 16 && std::memcmp(entry.bytes, bytes, size_t(length)) != 0))
            return nullptr;
        return &entry.text;
    }

    void insert(const char *bytes, qsizetype length, const KeyWords &words, uint hash, const YJSONText *text)
    {
        m_slots[hash] = {bytes, length, words, text};
        m_used |= quint64(1) << hash;
    }

private:
    struct Entry
    {
        const char *bytes;
        qsizetype length;
        KeyWords words;
        const YJSONText *text;
    };
    Entry m_slots[Size];
    quint64 m_used = 0;
};

YJSONParser::YJSONParser(const char *begin, const char *end)
    : m_begin(begin)
    , m_pos(begin)
    , m_end(end)
    , m_valuesLeft(YJSONRoot::MaxValues)
{
}

YJSONParser::~YJSONParser()
{
    // What a failed parse finished before it stopped.
    for (YJSONNode *node : m_stack)
        release({node, m_pool.get()});
}

YJSONRef YJSONParser::parse()
{
    skipSpace();
    if (m_pos == m_end) {
        fail(QStringLiteral("empty document"), m_pos);
        return {};
    }
    KeyCache keys;
    m_keys = &keys;
    m_stack.reserve(16);
    const bool ok = value(0);
    m_keys = nullptr;
    if (!ok)
        return {};
    skipSpace();
    if (m_pos != m_end) {
        fail(QStringLiteral("unexpected characters after the document"), m_pos);
        return {};
    }
    YJSONNode *root = m_stack.back();
    m_stack.clear();
    m_pool.get()->setRoot(root, m_end - m_begin);
    return {root, m_pool.get()};
}

bool YJSONParser::spendValue(const char *where)
{
    if (m_valuesLeft == 0) {
        m_overBudget = true;
        return fail(QStringLiteral("more than %1 values").arg(YJSONRoot::MaxValues), where);
    }
    --m_valuesLeft;
    return true;
}

// A node of the pool, held by its one reference: the parent's list, or the
// caller for the root. Its value (spent beforehand) is set by the caller.
YJSONNode *YJSONParser::newNode(int type)
{
    auto *node = new (m_pool.get()->allocateNode(sizeof(YJSONNode))) YJSONNode;
    node->refs.store(1, std::memory_order_relaxed);
    node->type = quint8(type);
    node->flags = YJSONNode::InPool;
    node->name = nullptr;
    node->value.integer = 0;
    return node;
}

void YJSONParser::skipSpace()
{
    while (m_pos != m_end && (*m_pos == ' ' || *m_pos == '\n' || *m_pos == '\r' || *m_pos == '\t'))
        ++m_pos;
}

bool YJSONParser::fail(const QString &what, const char *where)
{
    m_error = QStringLiteral("%1 at byte %2").arg(what).arg(where - m_begin);
    return false;
}

bool YJSONParser::failEnd()
{
    return fail(QStringLiteral("unexpected end of document"), m_pos);
}

bool YJSONParser::value(int depth)
{
    if (m_pos == m_end)
        return failEnd();
    switch (*m_pos) {
    case '{':
        return container(depth + 1, true);
    case '[':
        return container(depth + 1, false);
    case '"':
        return stringValue();
    case 't':
        return literal("true", 4, YJSONElement::TYPE_BOOL, true);
    case 'f':
        return literal("false", 5, YJSONElement::TYPE_BOOL, false);
    case 'n':
        return literal("null", 4, YJSONElement::TYPE_NULL, false);
    default:
        if (*m_pos == '-' || isDigit(*m_pos))
            return number();
        return fail(QStringLiteral("unexpected character"), m_pos);
    }
}

bool YJSONParser::literal(const char *word, int length, int type, bool flag)
{
    if (m_end - m_pos < length || std::memcmp(m_pos, word, size_t(length)) != 0)
        return fail(QStringLiteral("unexpected character"), m_pos);
    if (!spendValue(m_pos))
        return false;
    m_pos += length;
    YJSONNode *node = newNode(type);
    node->value.boolean = flag;
    m_stack.push_back(node);
    return true;
}

bool YJSONParser::container(int depth, bool object)
{
    if (depth > YJSONRoot::MaxDepth)
        return fail(QStringLiteral("nesting deeper than %1 levels").arg(YJSONRoot::MaxDepth), m_pos);
    if (!spendValue(m_pos))
        return false;
    const char close = object ? '}' : ']';
    ++m_pos;
    const size_t mark = m_stack.size();
    skipSpace();
    if (m_pos != m_end && *m_pos == close) {
        ++m_pos;
    } else {
        for (;;) {
            const YJSONText *name = nullptr;
            if (object) {
                if (m_pos == m_end)
                    return failEnd();
                if (*m_pos != '"')
                    return fail(QStringLiteral("expected a member name"), m_pos);
                ++m_pos;
                if (!key(name))
                    return false;
                skipSpace();
                if (m_pos == m_end)
                    return failEnd();
                if (*m_pos != ':')
                    return fail(QStringLiteral("expected ':'"), m_pos);
                ++m_pos;
                skipSpace();
            }
            if (!value(depth))
                return false;
            if (object)
                m_stack.back()->name = name;
            skipSpace();
            if (m_pos == m_end)
                return failEnd();
            if (*m_pos == close) {
                ++m_pos;
                break;
            }
            if (*m_pos != ',')
                return fail(object ? QStringLiteral("expected ',' or '}'") : QStringLiteral("expected ',' or ']'"), m_pos);
            ++m_pos;
            skipSpace();
        }
    }
    YJSONNode *node = newNode(object ? YJSONElement::TYPE_OBJECT : YJSONElement::TYPE_ARRAY);
    const size_t count = m_stack.size() - mark;
    if (count) {
        auto *items = new (m_pool.get()->allocate(sizeof(YJSONPoolItems) + count * sizeof(YJSONNode *))) YJSONPoolItems;
        items->size = qsizetype(count);
        std::memcpy(items->nodes(), m_stack.data() + mark, count * sizeof(YJSONNode *));
        node->value.items = items;
        m_stack.resize(mark);
    }
    m_stack.push_back(node);
    return true;
}

bool YJSONParser::stringValue()
{
    const char *const start = m_pos++;
    const YJSONText *content = nullptr;
    if (!text(content) || !spendValue(start))
        return false;
    YJSONNode *node = newNode(YJSONElement::TYPE_STRING);
    node->value.text = content;
    m_stack.push_back(node);
    return true;
}

bool YJSONParser::key(const YJSONText *&out)
{
    const char *const start = m_pos;
    const char *const stop = skipPlain(start, m_end);
    if (stop == m_end || *stop != '"')
        return text(out);
    const qsizetype length = stop - start;
    m_pos = stop + 1;
    const KeyWords words = keyWords(start, length, m_end);
    const uint hash = keyHash(words, length);
    if (const YJSONText *const *cached = m_keys->find(start, length, words, hash)) {
        out = *cached;
        return true;
    }
    out = plainText(start, length);
    m_keys->insert(start, length, words, hash, out);
    return true;
}

// ASCII text without escapes, widened into the pool; null when empty.
const YJSONText *YJSONParser::plainText(const char *start, qsizetype length)
{
    if (!length)
        return nullptr;
    auto *decoded = new (m_pool.get()->allocate(sizeof(YJSONText) + size_t(length) * sizeof(char16_t))) YJSONText;
    decoded->size = length;
    widen(start, length, decoded->units());
    return decoded;
}

// Text after an opening quote, up to and past the closing one; null for "".
bool YJSONParser::text(const YJSONText *&out)
{
    const char *const start = m_pos;
    const char *const stop = skipPlain(start, m_end);
    if (stop != m_end && *stop == '"') {
        out = plainText(start, stop - start);
        m_pos = stop + 1;
        return true;
    }
    // Escapes or non-ASCII text: find the closing quote, then decode.
    const char *const close = findClosingQuote(stop, m_end);
    if (close == m_end)
        return fail(QStringLiteral("unterminated string"), start - 1);
    if (!decodeText(start, close, out))
        return false;
    m_pos = close + 1;
    return true;
}

bool YJSONParser::decodeText(const char *begin, const char *end, const YJSONText *&out)
{
    // Each input byte yields at most one UTF-16 unit, so the length is a bound;
    // the pool takes back what the escapes and multi-byte characters saved.
    const size_t asked = sizeof(YJSONText) + size_t(end - begin) * sizeof(char16_t);
    void *memory = m_pool.get()->allocate(asked);
    auto *decoded = new (memory) YJSONText;
    const Decoded result = decodeString(begin, end, decoded->units());
    if (result.error)
        return fail(QString::fromLatin1(result.error), result.where);
    decoded->size = result.size;
    m_pool.get()->shrinkLatest(memory, asked, sizeof(YJSONText) + size_t(decoded->size) * sizeof(char16_t));
    out = decoded->size ? decoded : nullptr;
    return true;
}

bool YJSONParser::number()
{
    const char *const start = m_pos;
    const bool negative = *m_pos == '-';
    if (negative)
        ++m_pos;
    quint64 magnitude = 0;
    qsizetype digits = 0;
    if (m_pos != m_end && *m_pos == '0') {
        ++m_pos;
        digits = 1;
    } else if (m_pos != m_end && isDigit(*m_pos)) {
        const char *const first = m_pos;
        // Wraps for more than 19 digits, which are read as a double below.
        for (; m_pos != m_end && isDigit(*m_pos); ++m_pos)
            magnitude = magnitude * 10 + unsigned(*m_pos - '0');
        digits = m_pos - first;
    } else {
        return fail(QStringLiteral("invalid number"), start);
    }
    bool integral = true;
    if (m_pos != m_end && *m_pos == '.') {
        integral = false;
        ++m_pos;
        if (m_pos == m_end || !isDigit(*m_pos))
            return fail(QStringLiteral("invalid number"), start);
        while (m_pos != m_end && isDigit(*m_pos))
            ++m_pos;
    }
    if (m_pos != m_end && (*m_pos == 'e' || *m_pos == 'E')) {
        integral = false;
        ++m_pos;
        if (m_pos != m_end && (*m_pos == '+' || *m_pos == '-'))
            ++m_pos;
        if (m_pos == m_end || !isDigit(*m_pos))
            return fail(QStringLiteral("invalid number"), start);
        while (m_pos != m_end && isDigit(*m_pos))
            ++m_pos;
    }
    if (!spendValue(start))
        return false;

    // Any 19 digits fit 64 bits unsigned; the sign's range decides the rest.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    YJSONNode *node;
    if (integral && digits <= 19 && magnitude <= limit) {
        node = newNode(YJSONElement::TYPE_INTEGER);
        node->value.integer = negative && magnitude ? -qint64(magnitude - 1) - 1 : qint64(magnitude);
    } else {
        // Integers beyond 64 bits become doubles, as JSON numbers are.
        node = newNode(YJSONElement::TYPE_DOUBLE);
        double number = 0;
        if (std::from_chars(start, m_pos, number).ec == std::errc::result_out_of_range)
            number = outOfRangeValue(start, m_pos);
        node->value.number = number;
    }
    m_stack.push_back(node);
    return true;
}

YJSONReader::YJSONReader(const QByteArray &text)
    : m_pos(text.constData())
    , m_end(text.constData() + text.size())
{
}

bool YJSONReader::skip(const char *ascii, qsizetype length)
{
    if (m_end - m_pos < length || std::memcmp(m_pos, ascii, size_t(length)) != 0)
        return false;
    m_pos += length;
    return true;
}

bool YJSONReader::string(QString &out)
{
    if (m_pos == m_end || *m_pos != '"')
        return false;
    const char *const start = m_pos + 1;
    const char *const stop = skipPlain(start, m_end);
    if (stop != m_end && *stop == '"') {
        if (stop == start) {
            out = QString();
        } else {
            out = QString(stop - start, Qt::Uninitialized);
            widen(start, stop - start, reinterpret_cast<char16_t *>(out.data()));
        }
        m_pos = stop + 1;
        return true;
    }
    const char *const close = findClosingQuote(stop, m_end);
    if (close == m_end)
        return false;
    QString text(close - start, Qt::Uninitialized);
    const Decoded result = decodeString(start, close, reinterpret_cast<char16_t *>(text.data()));
    if (result.error)
        return false;
    text.truncate(result.size);
    out = result.size ? std::move(text) : QString();
    m_pos = close + 1;
    return true;
}

} // namespace TNVPrivate
