#ifndef TNVLIB_YJSONPARSER_P_H
#define TNVLIB_YJSONPARSER_P_H

#include "baselib/yjsonnode_p.h"
#include "baselib/yjsonpool_p.h"

#include <QString>

#include <vector>

/**
 * Recursive-descent parser over the raw UTF-8 bytes of one JSON text.
 *
 * Strict: anything RFC 8259 does not allow fails, including trailing
 * characters, invalid UTF-8 and nesting deeper than YJSONRoot::MaxDepth.
 * Escaped surrogates are kept as the UTF-16 units they name, so a lone one
 * survives and formats back as the same escape.
 */
class YJSONParser
{
public:
    YJSONParser(const char *begin, const char *end);

    /** The document's root node, or null with error() telling why. */
    YJSONNodePtr parse();
    QString error() const { return m_error; }

private:
    class KeyCache;

    bool value(int depth);
    bool container(int depth, bool object);
    bool string(QString &out);
    bool decodeString(const char *begin, const char *end, QString &out);
    bool key(QString &out);
    bool number();
    bool literal(const char *word, int type, bool flag);
    YJSONNodePtr newNode(int type);
    void skipSpace();
    bool fail(const QString &what, const char *where);
    bool failEnd();

    YJSONPool::Holder m_pool;
    const char *const m_begin;
    const char *m_pos;
    const char *const m_end;
    // Finished children of the containers being parsed; a container takes its
    // own slice when it closes, so it allocates its item list once at full size.
    std::vector<YJSONNodePtr> m_stack;
    KeyCache *m_keys = nullptr;
    QString m_error;
};

#endif
