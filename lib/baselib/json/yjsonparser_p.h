// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_YJSONPARSER_P_H
#define TNVLIB_YJSONPARSER_P_H

#include "baselib/json/yjsonnode_p.h"
#include "baselib/json/yjsonpool_p.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace TNVPrivate {

/**
 * Recursive-descent parser over the raw UTF-8 bytes of one JSON text, into
 * nodes of one pool.
 *
 * Strict: anything RFC 8259 does not allow fails, including trailing
 * characters, invalid UTF-8, nesting deeper than YJSONRoot::MaxDepth and more
 * than YJSONRoot::MaxValues values. Escaped surrogates are kept as the UTF-16
 * units they name, so a lone one survives and formats back as the same escape.
 */
class YJSONParser
{
public:
    YJSONParser(const char *begin, const char *end);
    ~YJSONParser();
    YJSONParser(const YJSONParser &) = delete;
    YJSONParser &operator=(const YJSONParser &) = delete;

    /** The document's root, whose one reference the caller takes; a null node with error() telling why. */
    YJSONRef parse();
    QString error() const { return m_error; }
    /** Whether the document was refused for holding more than YJSONRoot::MaxValues values. */
    bool overBudget() const { return m_overBudget; }

private:
    class KeyCache;

    bool value(int depth);
    bool container(int depth, bool object);
    bool stringValue();
    bool text(const YJSONText *&out);
    const YJSONText *plainText(const char *start, qsizetype length);
    bool decodeText(const char *begin, const char *end, const YJSONText *&out);
    bool key(const YJSONText *&out);
    bool number();
    bool literal(const char *word, int length, int type, bool flag);
    bool spendValue(const char *where);
    YJSONNode *newNode(int type);
    void skipSpace();
    bool fail(const QString &what, const char *where);
    bool failEnd();

    YJSONPool::Holder m_pool;
    const char *const m_begin;
    const char *m_pos;
    const char *const m_end;
    // Finished values of the containers being parsed; a container takes its
    // own slice when it closes, so its item list is allocated once at full size.
    std::vector<YJSONNode *> m_stack;
    KeyCache *m_keys = nullptr;
    qint64 m_valuesLeft;
    bool m_overBudget = false;
    QString m_error;
};

/**
 * Reads JSON text of a shape the caller knows, piece by piece, with the
 * parser's rules for each string, and without a tree: for a message read
 * straight into its result. Blanks are not skipped. A false answer only says
 * that the text is not of the expected shape; the parser then decides what
 * it is.
 */
class YJSONReader
{
public:
    /** Reads text, which must outlive the reader. */
    explicit YJSONReader(const QByteArray &text);

    /** Passes the next bytes if they are exactly ascii. */
    bool skip(const char *ascii, qsizetype length);
    template <qsizetype N>
    bool skip(const char (&ascii)[N])
    {
        return skip(ascii, N - 1);
    }
    /** Reads a valid string; an empty one reads as a null QString, as in a parsed document. */
    bool string(QString &out);
    bool atEnd() const { return m_pos == m_end; }

private:
    const char *m_pos;
    const char *m_end;
};

} // namespace TNVPrivate

#endif
