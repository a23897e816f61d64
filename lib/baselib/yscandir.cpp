#include "baselib/yscandir_p.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>

namespace {

bool isLineSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

int skipBlanks(const QByteArray &text, int i)
{
    while (i < text.size() && isBlank(text.at(i)))
        ++i;
    return i;
}

struct IniLine
{
    QByteArray text;
    int equals;   // position of the first '=' outside quotes, -1 when none
};

// Cuts the file into logical lines the way the INI dialect does: a quoted part
// may span line breaks, a backslash carries the next character (a line break
// too), and an unquoted ';' ends the line's content.
QVector<IniLine> logicalLines(const QByteArray &data)
{
    QVector<IniLine> lines;
    const int n = data.size();
    int i = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < n) {
        while (i < n && isLineSpace(data.at(i)))
            ++i;
        if (i >= n)
            break;
        if (data.at(i) == ';') {
            while (i < n && data.at(i) != '\n' && data.at(i) != '\r')
                ++i;
            continue;
        }
        const int start = i;
        int equals = -1;
        bool quoted = false;
        while (i < n) {
            const char c = data.at(i);
            if (c == '\\') {
                i += 2;
                if (i < n) {
                    const char escaped = data.at(i - 1);
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
                continue;
            }
            if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && (c == '\n' || c == '\r' || c == ';')) {
                break;
            } else if (!quoted && c == '=' && equals < 0) {
                equals = i - start;
            }
            ++i;
        }
        lines.append({data.mid(start, std::min(i, n) - start), equals});
    }
    return lines;
}

int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Reads `count` hex digits at text[from]; -1 when they are not all there.
int hexNumber(const QString &text, int from, int count)
{
    if (from + count > text.size())
        return -1;
    int value = 0;
    for (int k = 0; k < count; ++k) {
        const int digit = hexValue(text.at(from + k));
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Key and section text: '\' stands for '/', %XX and %UXXXX for characters.
QString unescapeKey(const QByteArray &raw)
{
    const QString text = QString::fromUtf8(raw);
    QString result;
    int i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\')) {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c == QLatin1Char('%')) {
            const bool wide = i + 1 < text.size() && text.at(i + 1) == QLatin1Char('U');
            const int value = wide ? hexNumber(text, i + 2, 4) : hexNumber(text, i + 1, 2);
            if (value >= 0) {
                result += QChar(ushort(value));
                i += wide ? 6 : 3;
                continue;
            }
        }
        result += c;
        ++i;
    }
    return result;
}

// Reads the digits of a numeric escape ("\x41", "\101") starting at raw[i].
// Like the console's reader, only the low 16 bits of the value are kept:
// "\x1F600" is U+F600, not a character outside the basic plane.
int readNumericEscape(const QByteArray &raw, int i, int base, QString &text)
{
    char32_t value = 0;
    while (i < raw.size()) {
        const int digit = hexValue(QLatin1Char(raw.at(i)));
        if (digit < 0 || digit >= base)
            break;
        value = value * char32_t(base) + char32_t(digit);
        ++i;
    }
    text += QChar(char16_t(value));
    return i;
}

// Handles the escape whose backslash lies just before raw[i]; returns the
// position after it.
int readEscape(const QByteArray &raw, int i, QString &text)
{
    static const char simple[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
                                     {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    if (i >= raw.size())
        return i;
    const char c = raw.at(i++);
    for (const auto &pair : simple) {
        if (c == pair[0]) {
            text += QLatin1Char(pair[1]);
            return i;
        }
    }
    if (c == 'x')
        return (i < raw.size() && hexValue(QLatin1Char(raw.at(i))) >= 0) ? readNumericEscape(raw, i, 16, text) : i;
    if (c >= '0' && c <= '7')
        return readNumericEscape(raw, i - 1, 8, text);
    if ((c == '\n' || c == '\r') && i < raw.size()) {
        const char next = raw.at(i);
        if ((next == '\n' || next == '\r') && next != c)
            ++i;
    }
    return i;   // a line continuation, or an unknown escape whose character is dropped
}

void chopBlanks(QString &text, int keep)
{
    int end = text.size();
    while (end > keep && (text.at(end - 1) == QLatin1Char(' ') || text.at(end - 1) == QLatin1Char('\t')))
        --end;
    text.truncate(end);
}

// The text QSettings gives for one stored item, typed forms included.
QString itemText(const QString &item)
{
    if (!item.startsWith(QLatin1Char('@')))
        return item;
    if (item.startsWith(QLatin1String("@@")))
        return item.mid(1);
    if (!item.endsWith(QLatin1Char(')')))
        return item;
    if (item.startsWith(QLatin1String("@ByteArray(")))
        return QString::fromUtf8(item.mid(11, item.size() - 12).toLatin1());
    if (item.startsWith(QLatin1String("@String(")))
        return item.mid(8, item.size() - 9);
    static const char *const nonText[] = {"@Variant(", "@DateTime(", "@Rect(", "@Size(", "@Point("};
    for (const char *prefix : nonText) {
        if (item.startsWith(QLatin1String(prefix)))
            return QString();
    }
    return item == QLatin1String("@Invalid()") ? QString() : item;
}

// The value after '=': quotes, escapes and blanks as the dialect reads them;
// a list (unquoted commas) comes back with its items joined by ",".
QString readValue(const QByteArray &raw)
{
    // One decoder for the whole value, as the console's reader has: only the
    // value's first piece may lose a byte order mark ("a\"<BOM>b\"" keeps it),
    // and a sequence broken by a quote or an escape is decoded the same way.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QStringList items;
    bool isList = false;
    QString text;
    int keep = 0;   // text[0, keep) ends with an escape: never chopped
    bool quoted = false;
    bool hadQuotes = false;   // a value with quotes keeps its blanks
    int i = skipBlanks(raw, 0);
    while (i < raw.size()) {
        const char c = raw.at(i);
        if (c == '\\') {
            i = readEscape(raw, i + 1, text);
            keep = text.size();
        } else if (c == '"') {
            ++i;
            hadQuotes = true;
            quoted = !quoted;
            if (!quoted)
                i = skipBlanks(raw, i);
        } else if (c == ',' && !quoted) {
            if (!hadQuotes)
                chopBlanks(text, keep);
            items.append(text);
            isList = true;
            text.clear();
            hadQuotes = false;
            keep = 0;
            i = skipBlanks(raw, i + 1);
        } else {
            int j = i + 1;
            while (j < raw.size() && raw.at(j) != '\\' && raw.at(j) != '"' && raw.at(j) != ',')
                ++j;
            text += utf8(QByteArrayView(raw).sliced(i, j - i));
            i = j;
        }
    }
    if (!hadQuotes)
        chopBlanks(text, keep);
    if (!isList)
        return itemText(text);
    items.append(text);
    for (QString &item : items)
        item = itemText(item);
    return items.join(QLatin1Char(','));
}

// "[name]": the top level for "General", otherwise "name/".
QString sectionPrefix(const QByteArray &line)
{
    const int close = line.indexOf(']');
    const QByteArray name = line.mid(1, (close < 0 ? line.size() : close) - 1).trimmed();
    if (name.compare("general", Qt::CaseInsensitive) == 0)
        return QString();
    if (name.compare("%general", Qt::CaseInsensitive) == 0)
        return QStringLiteral("General/");
    return unescapeKey(name) + QLatin1Char('/');
}

} // namespace

YScanDir::YScanDir(YDebug::StreamId streamId)
    : m_streamId(streamId)
{
}

void YScanDir::addFile(const QString &path)
{
    m_files.append(path);
}

void YScanDir::scan()
{
    m_values.clear();
    for (const QString &path : std::as_const(m_files)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            YDEBUG(m_streamId, 3) << "Cannot read ini file" << path << file.errorString() << yflush;
            continue;
        }
        QString prefix;
        for (const IniLine &line : logicalLines(file.readAll())) {
            if (line.text.startsWith('[')) {
                prefix = sectionPrefix(line.text);
            } else if (line.equals >= 0) {
                m_values.insert(prefix + unescapeKey(line.text.left(line.equals).trimmed()),
                                readValue(line.text.mid(line.equals + 1)));
            }
        }
    }
    // Like a reader that enters the first of QSettings::childGroups().
    QStringList groups;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        const int slash = it.key().indexOf(QLatin1Char('/'));
        if (slash >= 0)
            groups.append(it.key().left(slash));
    }
    m_prefix.clear();
    if (!groups.isEmpty()) {
        const QString first = *std::min_element(groups.cbegin(), groups.cend());
        if (!first.isEmpty())
            m_prefix = first + QLatin1Char('/');
    }
}

bool YScanDir::getStringValueTrimmed(const QString &key, QString &target) const
{
    const auto it = m_values.constFind(m_prefix + key);
    if (it == m_values.cend()) {
        target.clear();
        return false;
    }
    target = it.value().trimmed();
    return true;
}
