/*
 * Checks that parseBoundedXml accepts plain documents, a small internal entity and nesting up to
 * tnv::MaxXmlDepth. It rejects deeper nesting, entity expansion past its limit, external entities
 * and malformed input, each with a matching error message. The loop also checks that a rejected
 * parse leaves no root element in the DOM and that no "SENTINEL" text reaches it.
 */
#include "baselib/xmlbounds_p.h"

#include <QDomDocument>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QByteArray nested(int depth)
{
    // Opens depth elements, then closes them, so nested(2) gives "<e><e></e></e>", two levels
    // deep.
    return QByteArray("<e>").repeated(depth) + QByteArray("</e>").repeated(depth);
}

QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(TNV_TEST_DATA_DIR "/xml/") + QLatin1String(name));
    // Gives an empty array when the file under TNV_TEST_DATA_DIR/xml cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(XmlBoundsTest, HostileOrTooDeepDocumentsNeverReachTheDom)
{
    const struct
    {
        const char *what;
        QByteArray xml;
        bool accepted;
        const char *errorContains;
    } cases[] = {
        {"a plain document", "<a><b x='1'>text &amp; more</b></a>", true, ""},
        {"an internal entity of modest size", "<!DOCTYPE a [<!ENTITY e 'hi'>]><a>&e;</a>", true, ""},
        {"nesting at the bound", nested(tnv::MaxXmlDepth), true, ""},
        {"nesting one past the bound", nested(tnv::MaxXmlDepth + 1), false, "nested deeper than 256"},
        {"billion laughs", fixture("billion_laughs.xml"), false, "expansion limit"},
        {"an external entity", fixture("external_entity.xml"), false, "External entity \"secret\""},
        {"an external parameter entity",
         "<!DOCTYPE a [<!ENTITY % p SYSTEM 'secret.txt'> %p;]><a/>", false, "External entity"},
        {"a malformed document", "<a><b></a>", false, ""},
    };
    for (const auto &c : cases) {
        QDomDocument doc;
        QString error;
        EXPECT_EQ(tnv::parseBoundedXml(c.xml, doc, &error), c.accepted) << c.what;
        // The error text is checked for the expected fragment on every case, accepted ones
        // included.
        EXPECT_TRUE(error.contains(QLatin1String(c.errorContains))) << c.what << ": " << error.toStdString();
        // A rejected document must leave doc without a root element, and an accepted one must have
        // one.
        EXPECT_EQ(doc.documentElement().isNull(), !c.accepted) << c.what;
        EXPECT_FALSE(doc.toString().contains(QLatin1String("SENTINEL"))) << c.what;
    }
}
