/*
 * Parses a JSON byte range into a tree of YJSONNode objects allocated from a pool. Each descent
 * function leaves one finished node on m_stack. container gathers the nodes pushed since its mark
 * into one array or object node, so at the end the root is the only node left. Strings take a fast
 * path for plain ASCII and otherwise are decoded with escapes and strict UTF-8 checks, while plain
 * ASCII object keys are shared through a small cache that lives for one parse. Errors record a
 * message with the byte offset and make every caller return false.
 */
#include "baselib/yjsonparser_p.h"

#include "YJSONRoot.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>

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
    // The smallest code point each length may encode, indexed by length; any value below it is an
    // overlong form. Entries 0 and 1 are never used.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const uchar lead = *p;
    int length;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 would go past
    // U+10FFFF, so both fall through to the refusal.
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
    // A sequence cut off by the end of the string is refused instead of being read past end.
    if (end - p < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        // For E2 82 AC the value goes 0x2, then 0x82, then 0x20AC.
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
    // The decimal exponent of the first significant digit is integerDigits - firstSignificant - 1
    // + exponent. For "1e400" that is 1 - 0 - 1 + 400 = 400, which gives infinity. For
    // "0.0001e-400" it is 1 - 4 - 1 - 400 = -404, which gives zero.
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
        // index counts digits on both sides of the point, so it places the first non-zero digit
        // within the whole mantissa.
        if (firstSignificant < 0 && *p != '0')
            firstSignificant = index;
        ++index;
    }
    long long exponent = 0;
    if (p != end) {
        // *++p steps over the 'e'. number() has already checked that digits follow, with an
        // optional sign.
        const bool minus = *++p == '-';
        if (*p == '-' || *p == '+')
            ++p;
        for (; p != end; ++p)
            exponent = qMin(exponent * 10 + (*p - '0'), 1000000000LL);
        if (minus)
            exponent = -exponent;
    }
    // A mantissa made only of zeros is never counted as huge.
    const bool huge = firstSignificant >= 0 && integerDigits - firstSignificant - 1 + exponent >= 0;
    const double magnitude = huge ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

} // namespace

// Keys repeat throughout a document, so each distinct key is converted once
// and later ones share its QString. The slots are raw storage marked in a
// bit mask: a small message must not pay for constructing and destroying
// every slot.
class YJSONParser::KeyCache
{
public:
    KeyCache() = default;
    KeyCache(const KeyCache &) = delete;
    KeyCache &operator=(const KeyCache &) = delete;
    // Only slots whose bit is set are destroyed; the others were never constructed.
    ~KeyCache()
    {
        for (uint i = 0; i < Size; ++i) {
            if (m_used & (quint64(1) << i))
                m_slots[i].entry.~Entry();
        }
    }

    bool find(const char *bytes, qsizetype length, uint hash, QString &out) const
    {
        // Each hash maps to one slot, with no probing, so a colliding key simply misses or
        // replaces the older one.
        const uint i = hash % Size;
        if (!(m_used & (quint64(1) << i)))
            return false;
        const Entry &entry = m_slots[i].entry;
        // The bytes are compared, not only the hash, because different keys can land in the same
        // slot.
        if (entry.length != length || std::memcmp(entry.bytes, bytes, size_t(length)) != 0)
            return false;
        out = entry.text;
        return true;
    }

    void insert(const char *bytes, qsizetype length, uint hash, const QString &text)
    {
        const uint i = hash % Size;
        // An occupied slot is assigned over. An empty one is constructed in place first and then
        // marked in m_used.
        if (m_used & (quint64(1) << i)) {
            m_slots[i].entry = {bytes, length, text};
        } else {
            new (&m_slots[i].entry) Entry{bytes, length, text};
            m_used |= quint64(1) << i;
        }
    }

private:
    struct Entry
    {
        const char *bytes;
        qsizetype length;
        QString text;
    };
    union Slot {
        Slot() {}
        ~Slot() {}
        Entry entry;
    };
    // 64 slots, so a single quint64 has one bit for each.
    static constexpr uint Size = 64; // one bit each in m_used
    Slot m_slots[Size];
    quint64 m_used = 0;
};

YJSONParser::YJSONParser(const char *begin, const char *end)
    : m_begin(begin)
    , m_pos(begin)
    , m_end(end)
{
}

YJSONNodePtr YJSONParser::parse()
{
    // Whitespace is skipped first, so a document of only whitespace reports itself as empty.
    skipSpace();
    if (m_pos == m_end) {
        fail(QStringLiteral("empty document"), m_pos);
        return {};
    }
    // The cache lives on this stack frame. m_keys is cleared right after value() returns, so the
    // pointer never outlives the cache.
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
    // A successful value() pushes exactly one node, the root of the document.
    return std::move(m_stack.back());
}

YJSONNodePtr YJSONParser::newNode(int type)
{
    return std::allocate_shared<YJSONNode>(YJSONPoolAllocator<YJSONNode>(m_pool.get()), type);
}

void YJSONParser::skipSpace()
{
    // Only the four JSON whitespace bytes are skipped; form feed and vertical tab are not.
    while (m_pos != m_end && (*m_pos == ' ' || *m_pos == '\n' || *m_pos == '\r' || *m_pos == '\t'))
        ++m_pos;
}

bool YJSONParser::fail(const QString &what, const char *where)
{
    // The offset is counted from m_begin, so it is a byte position in the input.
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
        // Each container counts one level deeper than its parent; scalars inside it add no depth.
        return container(depth + 1, true);
    case '[':
        return container(depth + 1, false);
    case '"': {
        ++m_pos;
        YJSONNodePtr node = newNode(YJSONElement::TYPE_STRING);
        if (!string(node->text))
            return false;
        m_stack.push_back(std::move(node));
        return true;
    }
    case 't':
        return literal("true", YJSONElement::TYPE_BOOL, true);
    case 'f':
        return literal("false", YJSONElement::TYPE_BOOL, false);
    case 'n':
        return literal("null", YJSONElement::TYPE_NULL, false);
    default:
        // A leading '+' or '.' does not start a number, so it ends up as an unexpected character.
        if (*m_pos == '-' || isDigit(*m_pos))
            return number();
        return fail(QStringLiteral("unexpected character"), m_pos);
    }
}

bool YJSONParser::literal(const char *word, int type, bool flag)
{
    const size_t length = std::strlen(word);
    // The remaining length is checked first, so memcmp never reads past m_end. Only the word's
    // bytes are compared, so in "trueX" the X is left for the caller to reject.
    if (size_t(m_end - m_pos) < length || std::memcmp(m_pos, word, length) != 0)
        return fail(QStringLiteral("unexpected character"), m_pos);
    m_pos += length;
    YJSONNodePtr node = newNode(type);
    node->value.boolean = flag;
    m_stack.push_back(std::move(node));
    return true;
}

bool YJSONParser::container(int depth, bool object)
{
    // With MaxDepth N, the opening bracket of level N+1 is refused before anything is pushed.
    if (depth > YJSONRoot::MaxDepth)
        return fail(QStringLiteral("nesting deeper than %1 levels").arg(YJSONRoot::MaxDepth), m_pos);
    const char close = object ? '}' : ']';
    ++m_pos;
    // mark is where this container's members start on the shared stack. Inner containers collapse
    // their own members before returning, so every node above mark is a direct member.
    const size_t mark = m_stack.size();
    skipSpace();
    if (m_pos != m_end && *m_pos == close) {
        ++m_pos;
    } else {
        for (;;) {
            QString name;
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
            // The member's node is the one value() just pushed; the name is attached only after
            // that value parsed.
            if (object)
                m_stack.back()->name = std::move(name);
            skipSpace();
            if (m_pos == m_end)
                return failEnd();
            if (*m_pos == close) {
                ++m_pos;
                break;
            }
            if (*m_pos != ',')
                return fail(object ? QStringLiteral("expected ',' or '}'") : QStringLiteral("expected ',' or ']'"), m_pos);
            // After a comma the loop requires another name or value, so a trailing comma fails on
            // the next pass.
            ++m_pos;
            skipSpace();
        }
    }
    // The members are moved into the new node in the order they were written and erased from the
    // stack. The container then takes their place as a single node.
    YJSONNodePtr node = newNode(object ? YJSONElement::TYPE_OBJECT : YJSONElement::TYPE_ARRAY);
    const auto first = m_stack.begin() + std::ptrdiff_t(mark);
    node->items.assign(std::make_move_iterator(first), std::make_move_iterator(m_stack.end()));
    m_stack.erase(first, m_stack.end());
    m_stack.push_back(std::move(node));
    return true;
}

bool YJSONParser::key(QString &out)
{
    const char *const start = m_pos;
    // An FNV-1a hash is computed during the scan, so the cache lookup needs no second pass over
    // the key.
    uint hash = 2166136261u;
    while (m_pos != m_end && byteClasses[uchar(*m_pos)] == Plain) {
        hash = (hash ^ uchar(*m_pos)) * 16777619u;
        ++m_pos;
    }
    // Keys with escapes or non-ASCII bytes, or with no closing quote, are read again from the
    // start by string() and are not cached.
    if (m_pos == m_end || *m_pos != '"') {
        m_pos = start;
        return string(out);
    }
    const qsizetype length = m_pos - start;
    ++m_pos;
    if (!m_keys->find(start, length, hash, out)) {
        // Plain bytes are all ASCII, so the Latin-1 conversion is exact.
        out = QString::fromLatin1(start, length);
        m_keys->insert(start, length, hash, out);
    }
    return true;
}

bool YJSONParser::string(QString &out)
{
    const char *const start = m_pos;
    while (m_pos != m_end && byteClasses[uchar(*m_pos)] == Plain)
        ++m_pos;
    if (m_pos != m_end && *m_pos == '"') {
        out = QString::fromLatin1(start, m_pos - start);
        ++m_pos;
        return true;
    }
    // Escapes or non-ASCII text: find the closing quote, then decode.
    const char *close = m_pos;
    // The scan steps over the byte after each backslash, so an escaped quote does not end the
    // string.
    while (close != m_end && *close != '"') {
        if (*close == '\\' && ++close == m_end)
            break;
        ++close;
    }
    // start - 1 points the error at the opening quote.
    if (close == m_end)
        return fail(QStringLiteral("unterminated string"), start - 1);
    if (!decodeString(start, close, out))
        return false;
    m_pos = close + 1;
    return true;
}

bool YJSONParser::decodeString(const char *begin, const char *end, QString &out)
{
    // Each input byte yields at most one UTF-16 unit, so the length is a bound.
    out = QString(end - begin, Qt::Uninitialized);
    // Units are written straight into the uninitialized buffer, and truncate trims it to the count
    // actually written.
    char16_t *const first = reinterpret_cast<char16_t *>(out.data());
    char16_t *o = first;
    const char *p = begin;
    while (p != end) {
        const uchar c = uchar(*p);
        switch (byteClasses[c]) {
        case Plain:
            *o++ = c;
            ++p;
            break;
        case Control:
            return fail(QStringLiteral("control character in string"), p);
        case NonAscii: {
            char32_t codePoint = 0;
            const int length = decodeUtf8(reinterpret_cast<const uchar *>(p), reinterpret_cast<const uchar *>(end), codePoint);
            if (!length)
                return fail(QStringLiteral("invalid UTF-8"), p);
            // U+1F600 becomes 0xD83D 0xDE00, because 0xF600 >> 10 = 0x3D and 0xF600 & 0x3FF =
            // 0x200. Its four input bytes yield two units, which stays within the length bound.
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
                        return fail(QStringLiteral("invalid escape sequence"), p);
                    unit = unit * 16 + digit;
                }
                // Surrogates are kept as the units they name: a pair makes its
                // character, a lone one stays and formats back as its escape.
                *o++ = char16_t(unit);
                p += 4;
                break;
            }
            default:
                return fail(QStringLiteral("invalid escape sequence"), p);
            }
            p += 2;
        }
        }
    }
    out.truncate(o - first);
    return true;
}

bool YJSONParser::number()
{
    const char *const start = m_pos;
    const bool negative = *m_pos == '-';
    if (negative)
        ++m_pos;
    quint64 magnitude = 0;
    bool tooLong = false;
    // A leading zero stands alone: in "012" the number ends after the 0, and the 1 is left for the
    // caller to reject.
    if (m_pos != m_end && *m_pos == '0') {
        ++m_pos;
    } else if (m_pos != m_end && isDigit(*m_pos)) {
        for (; m_pos != m_end && isDigit(*m_pos); ++m_pos) {
            const unsigned digit = unsigned(*m_pos - '0');
            // If magnitude is above (max - digit) / 10, then magnitude * 10 + digit would pass
            // 2^64 - 1. The number is then only marked too long and is parsed below as a double.
            if (magnitude > (std::numeric_limits<quint64>::max() - digit) / 10)
                tooLong = true;
            else
                magnitude = magnitude * 10 + digit;
        }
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

    // A negative integer may reach 2^63, the magnitude of qint64's minimum. So
    // -9223372036854775808 stays an integer, while 9223372036854775808 becomes a double.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    YJSONNodePtr node;
    if (integral && !tooLong && magnitude <= limit) {
        node = newNode(YJSONElement::TYPE_INTEGER);
        // Negating as -(m - 1) - 1 keeps m = 2^63 from overflowing. A negative zero ends up as
        // plain 0.
        node->value.integer = negative && magnitude ? -qint64(magnitude - 1) - 1 : qint64(magnitude);
    } else {
        // Integers beyond 64 bits become doubles, as JSON numbers are.
        node = newNode(YJSONElement::TYPE_DOUBLE);
        double number = 0;
        // from_chars reads the same bytes just checked, sign included, so "1.5" and "-2e3" arrive
        // here as doubles.
        if (std::from_chars(start, m_pos, number).ec == std::errc::result_out_of_range)
            number = outOfRangeValue(start, m_pos);
        node->value.number = number;
    }
    m_stack.push_back(std::move(node));
    return true;
}
