// SPDX-License-Identifier: MIT
#include "baselib/ini/yscandir_p.h"
#include "console_ini_reference.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

QStringList throughScanner(const QString &path)
{
    TNVPrivate::YScanDir scanner(YDebug::STDERR);
    // addFile only names the file; nothing is read until scan runs, so every lookup must come
    // after scan.
    scanner.addFile(path);
    scanner.scan();
    QStringList texts;
    // The texts come back in the order of IniSixKeys, so index k here lines up with index k of the
    // reference list built for the same path.
    for (const char *key : IniSixKeys) {
        // The slot is filled with "stale" before each lookup, so a comparison also catches a
        // lookup that leaves its target untouched instead of overwriting or emptying it.
        QString value = QStringLiteral("stale");
        // The boolean result is dropped. Only the text is compared, and an absent key is expected
        // to leave an empty string, as the last test of this file checks.
        scanner.getStringValueTrimmed(QLatin1String(key), value);
        texts << value;
    }
    return texts;
}

// One row of the comparison table. The label is printed with every mismatch, and the raw bytes go
// to disk unchanged.
struct IniCase
{
    const char *what;
    // Bytes rather than text, so rows can carry CR, a byte order mark and bytes that are not valid
    // on their own.
    QByteArray content;
};

// The rows give only inputs, never expected texts. Each one is judged against the reference reader
// on the same file, so a new row needs just a label and its bytes.
const IniCase iniCases[] = {
    {"all six keys", "yorv.database.type=DRIZZLE\nyorv.database.host_name=db\nyorv.database.port=3306\n"
                     "yorv.database.user=tnv\nyorv.database.password=pw\nyorv.database.name=tnvdb\n"},
    {"blanks and tabs around keys and values", "  yorv.database.type \t=\t SQLITE \t\n yorv.database.user=  a b  \n"},
    {"blank lines, CRLF and a byte order mark", "\xEF\xBB\xBF\r\n\r\nyorv.database.type=SQLITE\r\n\r\n"
                                                "yorv.database.user=u\r\n"},
    {"comment lines", "; yorv.database.type=COMMENTED\n;yorv.database.user=x\nyorv.database.name=n\n"
                      "# yorv.database.port=1\n"},
    {"a comment after a value", "yorv.database.type=SQLITE ; the embedded default\nyorv.database.user=u;v\n"},
    {"quoted values keep blanks, ';', ',' and '='", "yorv.database.password=\" pa;ss,w=rd \"\n"
                                                    "yorv.database.user=\"\"\n"},
    {"quotes inside a value are removed", "yorv.database.password=pa\"ss\"word\nyorv.database.user=\"q\" tail\n"},
    {"a comma makes a list: the password mend", "yorv.database.password = pa,ss\n"},
    {"list items lose their blanks", "yorv.database.password = x , y ,z\nyorv.database.user=a,\n"
                                     "yorv.database.name=,\n"},
    {"quoted list items", "yorv.database.password=\"a b\",\"c\"\n"},
    {"escapes", "yorv.database.password=back\\slash\\t\\x41\\102\nyorv.database.user=a\\\\b\n"
                "yorv.database.name=one\\\ntwo\n"},
    {"numeric escapes keep their low 16 bits", "yorv.database.password=\\x1F600|\\x10000|\\777777|\\xFFFF\n"},
    {"a byte order mark is dropped only at the start of a value",
     "yorv.database.password=a\"\xEF\xBB\xBF\"b,\xEF\xBB\xBF\n"
     "yorv.database.user=\xEF\xBB\xBFu\nyorv.database.name=\\t\xEF\xBB\xBFn\n"},
    {"an escaped blank before a comma stays", "yorv.database.password=a\\t ,b\\x20 , c\n"},
    {"a quoted value across lines", "yorv.database.password=\"multi\nline\"\nyorv.database.user=u\n"},
    {"'=' inside a value", "yorv.database.password=a=b==c\n"},
    {"the last of duplicate keys wins", "yorv.database.type=FIRST\nyorv.database.type=SECOND\n"},
    {"keys are case-sensitive", "YORV.DATABASE.TYPE=SQLITE\nyorv.database.user=u\n"},
    {"escaped key characters", "%79orv.database.type=SQLITE\n"},
    {"the first group in alphabetical order", "[zeta]\nyorv.database.type=Z\n[Alpha]\nyorv.database.type=A\n"
                                              "yorv.database.user=a\n"},
    {"top-level keys are ignored once there is a group", "yorv.database.type=TOP\n[db]\nyorv.database.user=u\n"},
    {"the General section is the top level", "[General]\nyorv.database.type=G\n"},
    {"General beside another section", "[General]\nyorv.database.type=G\n[db]\nyorv.database.type=D\n"},
    {"a repeated section is merged", "[db]\nyorv.database.type=A\n[other]\nx=1\n[db]\nyorv.database.user=u\n"},
    {"a backslash in a key makes a group", "db\\yorv.database.type=SQLITE\n"},
    {"padded section names", "[ db ]\nyorv.database.type=SQLITE\n"},
    {"typed forms", "yorv.database.type=@String(SQLITE)\nyorv.database.user=@@user\nyorv.database.name=@Invalid()\n"
                    "yorv.database.password=@ByteArray(pw)\nyorv.database.host_name=@plain\n"},
    {"typed forms that do not parse", "yorv.database.type=@Rect(x)\nyorv.database.user=@Size(a b c)\n"
                                      "yorv.database.name=@Point(1)\n"},
    {"lines without '='", "yorv.database.type\nyorv.database.user=u\nnonsense\n"},
    {"an empty file", ""},
};

} // namespace

TEST(IniScannerTest, ReadsEveryFileLikeTheQSettingsReader)
{
    // QTemporaryDir deletes the directory and every case file in it when it goes out of scope at
    // the end of the test.
    QTemporaryDir dir;
    int index = 0;
    for (const IniCase &c : iniCases) {
        // A file of its own per case: QSettings caches files by name.
        const QString path = dir.filePath(QStringLiteral("case%1.ini").arg(index++));
        QFile file(path);
        // ASSERT_TRUE leaves the whole test on failure, so the remaining rows are not compared
        // against a file that was never written.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        // The file is closed, and so flushed, before either reader opens the path.
        file.close();
        const QStringList scanned = throughScanner(path);
        const QStringList expected = iniTextsThroughQSettings(path);
        // Both sides are converted to std::string so gtest prints the two texts, followed by the
        // row label and the key that differ.
        for (int k = 0; k < expected.size(); ++k)
            EXPECT_EQ(scanned[k].toStdString(), expected[k].toStdString()) << c.what << ": " << IniSixKeys[k];
    }
}

// This test pins two results directly instead of through the reference reader. A blank-padded
// comma value comes back whole as "pa,ss", and a quoted value keeps its ';'.
TEST(IniScannerTest, PasswordWithACommaKeepsItsText)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("yorv_database.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("yorv.database.password = pa,ss\nyorv.database.user = \"semi;colon\"\n");
    file.close();
    TNVPrivate::YScanDir scanner(YDebug::STDERR);
    scanner.addFile(path);
    scanner.scan();
    // Both targets start empty, so a true return that left them empty would still fail the
    // equality checks below.
    QString password;
    QString user;
    EXPECT_TRUE(scanner.getStringValueTrimmed(QStringLiteral("yorv.database.password"), password));
    EXPECT_TRUE(scanner.getStringValueTrimmed(QStringLiteral("yorv.database.user"), user));
    EXPECT_EQ(password, QStringLiteral("pa,ss"));
    EXPECT_EQ(user, QStringLiteral("semi;colon"));
}

TEST(IniScannerTest, AbsentKeyOrFileEmptiesTheTarget)
{
    TNVPrivate::YScanDir scanner(YDebug::STDERR);
    // The path cannot be opened, so scan finds no keys at all.
    scanner.addFile(QStringLiteral("/nonexistent/etc/yorv_database.ini"));
    scanner.scan();
    // The non-empty start value is what shows that a failed lookup clears its target rather than
    // leaving it alone.
    QString target = QStringLiteral("previous");
    EXPECT_FALSE(scanner.getStringValueTrimmed(QStringLiteral("yorv.database.type"), target));
    EXPECT_TRUE(target.isEmpty());
}
