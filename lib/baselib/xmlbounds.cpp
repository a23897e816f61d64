/*
 * Enforces the library's XML bounds on Qt's stream reader and uses them to guard DOM parsing.
 * limitXmlReader must run before the first token, and checkXmlToken after each readNext with the
 * caller's count of open elements. parseBoundedXml runs both over the data as a throwaway pass,
 * then gives QDomDocument a second reader over the same bytes.
 */
#include "xmlbounds_p.h"

#include <QDomDocument>
#include <QXmlStreamReader>

namespace tnv {

void limitXmlReader(QXmlStreamReader &reader)
{
    reader.setEntityExpansionLimit(MaxXmlEntityExpansion);
}

bool checkXmlToken(QXmlStreamReader &reader, int depth)
{
    if (reader.hasError())
        return false;
    // depth already counts this element, so with MaxXmlDepth at 256 the 257th nested start element
    // is refused.
    if (reader.tokenType() == QXmlStreamReader::StartElement && depth > MaxXmlDepth) {
        reader.raiseError(QStringLiteral("Elements nested deeper than %1 levels").arg(MaxXmlDepth));
    } else if (reader.tokenType() == QXmlStreamReader::DTD) {
        const auto declarations = reader.entityDeclarations();
        for (const QXmlStreamEntityDeclaration &entity : declarations) {
            // A declaration with either a system or a public identifier names an external entity;
            // one such entity is enough to refuse the whole DTD.
            if (!entity.systemId().isEmpty() || !entity.publicId().isEmpty()) {
                reader.raiseError(QStringLiteral("External entity \"%1\" is not allowed").arg(entity.name()));
                break;
            }
        }
    }
    return !reader.hasError();
}

bool parseBoundedXml(const QByteArray &data, QDomDocument &doc, QString *error)
{
    doc.clear();
    QXmlStreamReader prePass(data);
    limitXmlReader(prePass);
    int depth = 0;
    while (!prePass.atEnd()) {
        const QXmlStreamReader::TokenType token = prePass.readNext();
        if (token == QXmlStreamReader::StartElement)
            ++depth;
        if (!checkXmlToken(prePass, depth))
            break;
        // The decrement comes after the check, so an end element is checked at the same depth as
        // its start.
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    if (prePass.hasError()) {
        if (error)
            *error = prePass.errorString();
        return false;
    }
    // The pre-pass reader is used up, so the DOM gets a fresh reader, limited again because the
    // limit is set per reader.
    QXmlStreamReader reader(data);
    limitXmlReader(reader);
    QString domError;
    if (!doc.setContent(&reader, false, &domError)) {
        doc.clear();
        if (error)
            *error = domError;
        return false;
    }
    return true;
}

} // namespace tnv
