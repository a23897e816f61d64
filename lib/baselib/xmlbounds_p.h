#ifndef TNVLIB_XMLBOUNDS_P_H
#define TNVLIB_XMLBOUNDS_P_H

#include <QByteArray>
#include <QString>

class QDomDocument;
class QXmlStreamReader;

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
 * Parses data into doc after a streaming pre-pass that applies checkXmlToken
 * to every token, so the DOM never sees a document that breaks the bounds.
 * On failure doc is empty and error (if given) says why.
 */
bool parseBoundedXml(const QByteArray &data, QDomDocument &doc, QString *error = nullptr);

} // namespace tnv

#endif
