#ifndef TNVLIB_XMLBOUNDS_P_H
#define TNVLIB_XMLBOUNDS_P_H

#include <QByteArray>
#include <QString>

#include <QXmlStreamReader>

class QDomDocument;

namespace tnv {

/** Deepest element nesting that any XML reader of the library accepts. */
constexpr int MaxXmlDepth = 256;
/** Characters one entity may expand into; a "billion laughs" file stops here. */
constexpr int MaxXmlEntityExpansion = 4096;

/** Applies the entity expansion bound to a reader before its first token. */
void limitXmlReader(QXmlStreamReader &reader);

/**
 * Checks the token just read against the library's rules and raises an error
 * on the reader when it breaks one: an element nested deeper than MaxXmlDepth
 * (depth is the number of open elements including this one), or a DTD that
 * declares an external entity. Qt's reader never fetches external entities;
 * refusing them outright keeps a hostile file from passing silently with
 * parts of its text missing. Returns false once the reader has an error.
 */
bool checkXmlToken(QXmlStreamReader &reader, int depth);

/**
 * Reads every token of reader within the bounds, handing each to
 * handle(token, depth), depth being the number of open elements including the
 * one that starts or ends. Stops at the first error, its own (XML) or the
 * bounds' (see checkXmlToken); returns whether the document was read whole.
 */
template<typename TokenHandler>
bool readBoundedXml(QXmlStreamReader &reader, TokenHandler &&handle)
{
    limitXmlReader(reader);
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
 * On failure doc is empty and error (if given) says why.
 */
bool parseBoundedXml(const QByteArray &data, QDomDocument &doc, QString *error = nullptr);

} // namespace tnv

#endif
