// SPDX-License-Identifier: MIT
#include "xmlbounds_p.h"

#include <QDomDocument>
#include <QHash>
#include <QXmlStreamReader>

#include <algorithm>

namespace TNVPrivate {

namespace {

/** Calls found(name) for every "&name;" in text; character references (&#...;) are no entities. */
template<typename Found>
void forEachEntityReference(QByteArrayView text, Found &&found)
{
    // XML names have no blanks, no markup and no ampersand; longer ones than
    // this cannot be declared names of ours and are skipped.
    constexpr qsizetype MaxNameLength = 256;
    for (qsizetype amp = text.indexOf('&'); amp >= 0; amp = text.indexOf('&', amp + 1)) {
        const qsizetype end = std::min(text.size(), amp + 2 + MaxNameLength);
        for (qsizetype i = amp + 1; i < end; ++i) {
            const char c = text[i];
            if (c == ';') {
                if (i > amp + 1 && text[amp + 1] != '#')
                    found(text.sliced(amp + 1, i - amp - 1));
                break;
            }
            if (c == '&' || c == '<' || c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r')
                break;
        }
    }
}

/** The declared internal entities of a document and the length each expands into, at most. */
class EntityLengths
{
public:
    explicit EntityLengths(const QXmlStreamEntityDeclarations &declarations)
    {
        for (const QXmlStreamEntityDeclaration &entity : declarations) {
            if (entity.systemId().isEmpty() && entity.publicId().isEmpty())
                m_values.insert(entity.name().toUtf8(), entity.value().toUtf8());
        }
    }

    /** What all references in text expand into together; above Cap as soon as it passes Cap. */
    qint64 ofReferencesIn(QByteArrayView text)
    {
        qint64 total = 0;
        forEachEntityReference(text, [&](QByteArrayView name) {
            if (total <= Cap)
                total += of(name);
        });
        return total;
    }

private:
    static constexpr qint64 Cap = MaxXmlDocumentExpansion;

    // An entity's value with the values of the entities it refers to; a
    // cycle counts as too long (the reader refuses it anyway).
    qint64 of(QByteArrayView name)
    {
        const QByteArray key = name.toByteArray();
        const auto known = m_lengths.constFind(key);
        if (known != m_lengths.constEnd())
            return *known;
        const auto value = m_values.constFind(key);
        if (value == m_values.constEnd())
            return 0;
        m_lengths.insert(key, Cap + 1);
        const qint64 length = std::min(Cap + 1, value->size() + ofReferencesIn(*value));
        m_lengths.insert(key, length);
        return length;
    }

    QHash<QByteArray, QByteArray> m_values;
    QHash<QByteArray, qint64> m_lengths;
};

} // namespace

void limitXmlReader(QXmlStreamReader &reader)
{
    reader.setEntityExpansionLimit(MaxXmlEntityExpansion);
}

QString checkDocumentExpansion(const QByteArray &data)
{
    // Entities are declared only in the DTD, which comes before the first
    // element: reading up to there costs next to nothing.
    QXmlStreamReader prolog(data);
    limitXmlReader(prolog);
    while (!prolog.atEnd()) {
        const QXmlStreamReader::TokenType token = prolog.readNext();
        if (token == QXmlStreamReader::StartElement)
            return QString();
        if (token == QXmlStreamReader::DTD)
            break;
    }
    if (prolog.tokenType() != QXmlStreamReader::DTD || prolog.entityDeclarations().isEmpty())
        return QString();
    EntityLengths lengths(prolog.entityDeclarations());
    if (lengths.ofReferencesIn(data) <= MaxXmlDocumentExpansion)
        return QString();
    return QStringLiteral("Entity references would expand into more than %1 characters").arg(MaxXmlDocumentExpansion);
}

bool checkXmlToken(QXmlStreamReader &reader, int depth)
{
    if (reader.hasError())
        return false;
    if (reader.tokenType() == QXmlStreamReader::StartElement && depth > MaxXmlDepth) {
        reader.raiseError(QStringLiteral("Elements nested deeper than %1 levels").arg(MaxXmlDepth));
    } else if (reader.tokenType() == QXmlStreamReader::Characters && reader.text().size() > MaxXmlTextLength) {
        reader.raiseError(QStringLiteral("A text longer than %1 characters").arg(MaxXmlTextLength));
    } else if (reader.tokenType() == QXmlStreamReader::DTD) {
        const auto declarations = reader.entityDeclarations();
        for (const QXmlStreamEntityDeclaration &entity : declarations) {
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
    const bool bounded = readBoundedXml(prePass, data, [&prePass](QXmlStreamReader::TokenType token, int) {
        if (token == QXmlStreamReader::DTD)
            prePass.raiseError(QStringLiteral("A DTD is not allowed here"));
    });
    if (!bounded) {
        if (error)
            *error = prePass.errorString();
        return false;
    }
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

} // namespace TNVPrivate
