// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_XMLBOUNDS_P_H
#define TNVLIB_XMLBOUNDS_P_H

#include <QByteArray>
#include <QString>

#include <QXmlStreamReader>

class QDomDocument;

namespace TNVPrivate {

/** Deepest element nesting that any XML reader of the library accepts. */
constexpr int MaxXmlDepth = 256;
/** Characters one entity may expand into; a "billion laughs" file stops here. */
constexpr int MaxXmlEntityExpansion = 4096;
/**
 * Characters that all entity references of one document may expand into
 * together: one modest entity used a hundred thousand times is as costly as
 * one huge one. Checked before the document is read, since the reader builds
 * a whole run of text, entities expanded, before handing it out.
 */
constexpr qint64 MaxXmlDocumentExpansion = 1024 * 1024;
/** Characters of one run of text (the text of one item). */
constexpr qint64 MaxXmlTextLength = 1024 * 1024;

/** Bytes of the key path of one item of a rule (its nested element names). */
constexpr qsizetype MaxRuleKeyPathBytes = 4096;
/** Bytes of the keys and values of one rule, the body of one request before it is encoded. */
constexpr qint64 MaxRuleRequestBytes = 8 * 1024 * 1024;

/**
 * Bytes of keys and values that the rules of one file of fileSize bytes may
 * come to together. An ordinary file gives about three times its size; a file
 * that repeats one long key path for many short items gives far more, and is
 * refused at this point.
 */
constexpr qint64 maxRulesBytesFor(qint64 fileSize)
{
    return 16 * 1024 * 1024 + 8 * fileSize;
}

/** Applies the entity expansion bound to a reader before its first token. */
void limitXmlReader(QXmlStreamReader &reader);

/**
 * Why data may not be read: its internal entities, expanded wherever data
 * refers to them, would come to more than MaxXmlDocumentExpansion characters.
 * Empty when they would not (or when data declares none). Counts every
 * reference, also those in comments and in entity values, so it may refuse a
 * document a little early, never late.
 */
QString checkDocumentExpansion(const QByteArray &data);

/**
 * Checks the token just read against the library's rules and raises an error
 * on the reader when it breaks one: an element nested deeper than MaxXmlDepth
 * (depth is the number of open elements including this one), a run of text
 * longer than MaxXmlTextLength, or a DTD that declares an external entity. Qt's reader never fetches external entities;
 * refusing them outright keeps a hostile file from passing silently with
 * parts of its text missing. Returns false once the reader has an error.
 */
bool checkXmlToken(QXmlStreamReader &reader, int depth);

/**
 * Reads every token of reader, which reads data, within the bounds, handing
 * each to handle(token, depth), depth being the number of open elements
 * including the one that starts or ends. Stops at the first error, its own
 * (XML), the bounds' (see checkDocumentExpansion and checkXmlToken) or one
 * that handle raised on the reader; returns whether the document was read
 * whole.
 */
template<typename TokenHandler>
bool readBoundedXml(QXmlStreamReader &reader, const QByteArray &data, TokenHandler &&handle)
{
    limitXmlReader(reader);
    const QString refusal = checkDocumentExpansion(data);
    if (!refusal.isEmpty()) {
        reader.raiseError(refusal);
        return false;
    }
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement)
            ++depth;
        if (!checkXmlToken(reader, depth))
            break;
        handle(token, depth);
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return !reader.hasError();
}

/**
 * Parses data into doc after a streaming pre-pass that applies checkXmlToken
 * to every token, so the DOM never sees a document that breaks the bounds.
 * For answers of a peer that never sends a DTD: a document with one is
 * refused, so no entity of the peer's is ever expanded. On failure doc is
 * empty and error (if given) says why.
 */
bool parseBoundedXml(const QByteArray &data, QDomDocument &doc, QString *error = nullptr);

} // namespace TNVPrivate

#endif
