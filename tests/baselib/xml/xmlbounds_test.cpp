// SPDX-License-Identifier: MIT
#include "baselib/xml/xmlbounds_p.h"

#include <QDomDocument>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// depth opening tags followed by as many closing ones, e.g. nested(2) is "<e><e></e></e>".
QByteArray nested(int depth)
{
    return QByteArray("<e>").repeated(depth) + QByteArray("</e>").repeated(depth);
}

// Reads a file from the test data directory; a file that cannot be opened gives an empty array.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(TNV_TEST_DATA_DIR "/xml/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Declares one internal entity of length 'x' characters and references it uses times in the root's
// text.
QByteArray entityUsed(int length, int uses)
{
    return "<!DOCTYPE a [<!ENTITY e '" + QByteArray(length, 'x') + "'>]><a>" + QByteArray("&e;").repeated(uses)
        + "</a>";
}

} // namespace

TEST(XmlBoundsTest, StreamingReadStopsAtEveryBound)
{
    // b expands to 4000 characters (four uses of a, each 1000 characters); one use in the
    // attribute and 300 in the text come to 301 × 4000 = 1,204,000, past 1,048,576.
    const QByteArray fourTimesA = "<!ENTITY a '" + QByteArray(1000, 'x') + "'><!ENTITY b '&a;&a;&a;&a;'>";
    const struct
    {
        const char *what;
        QByteArray xml;
        bool accepted;
        const char *errorContains;
    } cases[] = {
        {"a plain document", "<a><b x='1'>text &amp; more &#65;</b></a>", true, ""},
        {"an internal entity of modest size", "<!DOCTYPE a [<!ENTITY e 'hi'>]><a>&e;</a>", true, ""},
        {"nesting at the bound", nested(TNVPrivate::MaxXmlDepth), true, ""},
        {"nesting one past the bound", nested(TNVPrivate::MaxXmlDepth + 1), false, "nested deeper than 256"},
        {"billion laughs", fixture("billion_laughs.xml"), false, "expand into more than"},
        {"an external entity", fixture("external_entity.xml"), false, "External entity \"secret\""},
        {"an external parameter entity",
         "<!DOCTYPE a [<!ENTITY % p SYSTEM 'secret.txt'> %p;]><a/>", false, "External entity"},
        {"a malformed document", "<a><b></a>", false, ""},
        // 262 uses of 4,000 characters stay within 1,048,576; 263 do not.
        {"one entity reused up to the document's total", entityUsed(4000, 262), true, ""},
        {"one entity reused past the document's total", entityUsed(4000, 263), false,
         "expand into more than 1048576 characters"},
        {"an entity made of entities, reused", "<!DOCTYPE a [" + fourTimesA + "]><a x='&b;'>"
             + QByteArray("&b;").repeated(300) + "</a>", false, "expand into more than"},
        {"one entity past the bound for one use", entityUsed(5000, 1), false, "expansion limit"},
        {"a text at the bound", "<a>" + QByteArray(TNVPrivate::MaxXmlTextLength, 't') + "</a>", true, ""},
        {"a text past the bound", "<a>" + QByteArray(TNVPrivate::MaxXmlTextLength + 1, 't') + "</a>", false,
         "text longer than 1048576 characters"},
    };
    // For each case the callback adds up the text of every Characters token it is given; an empty
    // errorContains matches any message.
    for (const auto &c : cases) {
        QXmlStreamReader reader(c.xml);
        qint64 text = 0;
        const bool read = TNVPrivate::readBoundedXml(reader, c.xml, [&](QXmlStreamReader::TokenType token, int) {
            if (token == QXmlStreamReader::Characters)
                text += reader.text().size();
        });
        EXPECT_EQ(read, c.accepted) << c.what << ": " << reader.errorString().toStdString();
        EXPECT_TRUE(reader.errorString().contains(QLatin1String(c.errorContains)))
            << c.what << ": " << reader.errorString().toStdString();
        // Even for refused documents, the text the callback has received must not exceed the
        // document's own size plus the allowed expansion, so reading stops before too much text is
        // handed out.
        EXPECT_LE(text, c.xml.size() + TNVPrivate::MaxXmlDocumentExpansion) << c.what;
    }
}

// The console never sends a DTD: a reply with one is refused whatever it
// declares, so no entity of a peer's is ever expanded.
TEST(XmlBoundsTest, DocumentsForTheDomHaveNoDtdAndStayWithinTheBounds)
{
    const struct
    {
        const char *what;
        QByteArray xml;
        bool accepted;
        const char *errorContains;
    } cases[] = {
        {"a plain document", "<a><b x='1'>text &amp; more</b></a>", true, ""},
        {"an internal entity of modest size", "<!DOCTYPE a [<!ENTITY e 'hi'>]><a>&e;</a>", false,
         "A DTD is not allowed"},
        {"a DTD without entities", "<!DOCTYPE a><a/>", false, "A DTD is not allowed"},
        {"one entity reused many times", entityUsed(4000, 50000), false, ""},
        {"billion laughs", fixture("billion_laughs.xml"), false, ""},
        {"an external entity", fixture("external_entity.xml"), false, ""},
        {"nesting one past the bound", nested(TNVPrivate::MaxXmlDepth + 1), false, "nested deeper than 256"},
        {"a malformed document", "<a><b></a>", false, ""},
    };
    // Each case is parsed into a DOM; a refused document must leave no document element, and the
    // word SENTINEL must never appear in the serialised DOM.
    for (const auto &c : cases) {
        QDomDocument doc;
        QString error;
        EXPECT_EQ(TNVPrivate::parseBoundedXml(c.xml, doc, &error), c.accepted) << c.what;
        EXPECT_TRUE(error.contains(QLatin1String(c.errorContains))) << c.what << ": " << error.toStdString();
        EXPECT_EQ(doc.documentElement().isNull(), !c.accepted) << c.what;
        EXPECT_FALSE(doc.toString().contains(QLatin1String("SENTINEL"))) << c.what;
    }
}
