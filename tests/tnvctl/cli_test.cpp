// SPDX-License-Identifier: MIT
#include "tnvctl_runner.h"

#include <TNVLibVersion.h>

#include <gtest/gtest.h>

// Both the tool and the library version come from TNVLIB_VERSION_STRING, and the whole line must
// match exactly, trailing newline included.
TEST(TnvctlCliTest, VersionAndHelp)
{
    const TnvctlResult version = runTnvctl({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringLiteral("tnvctl " TNVLIB_VERSION_STRING " (TNVLib " TNVLIB_VERSION_STRING ")\n"));

    const TnvctlResult help = runTnvctl({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    // Only substrings are checked, so the help text may change around them. Each option, and the
    // "64  wrong usage" line with its two spaces, must still appear.
    for (const char *expected : {"Usage: tnvctl", "--verbose", "--quiet", "--json", "--base-dir", "--data-dir",
                                 "Exit codes:", "64  wrong usage"})
        EXPECT_TRUE(help.out.contains(QLatin1String(expected))) << expected;
}

// 64 is the wrong-usage code, and each case must also explain itself on stderr.
TEST(TnvctlCliTest, WrongUsageExitsWith64)
{
    struct Case
    {
        const char *what;
        QStringList args;
    };
    const Case cases[] = {
        {"no command at all", {}},
        {"an unknown command", {QStringLiteral("frobnicate")}},
        {"an unknown option", {QStringLiteral("--no-such-option")}},
    };
    for (const Case &c : cases) {
        const TnvctlResult r = runTnvctl(c.args);
        EXPECT_EQ(r.exitCode, 64) << c.what;
        EXPECT_FALSE(r.err.isEmpty()) << c.what;
    }
}

TEST(TnvctlCliTest, HelpDescribesEachCommandWithExamplesAndItsJson)
{
    // `help GROUP VERB` prints the verb's full text, including its examples and the shape of its
    // --json output.
    const TnvctlResult verb = runTnvctl({QStringLiteral("help"), QStringLiteral("monitor-rules"), QStringLiteral("apply")});
    EXPECT_EQ(verb.exitCode, 0);
    for (const char *expected : {"Usage: tnvctl monitor-rules apply FILE", "--notify-change", "Examples:",
                                 "tnvctl monitor-rules apply ", "With --json:", "\"failed\""})
        EXPECT_TRUE(verb.out.contains(QLatin1String(expected))) << expected << " in\n" << verb.out.toStdString();
    // The same text as the command's own --help.
    EXPECT_EQ(runTnvctl({QStringLiteral("monitor-rules"), QStringLiteral("apply"), QStringLiteral("--help")}).out,
              verb.out);

    const TnvctlResult group = runTnvctl({QStringLiteral("help"), QStringLiteral("notify")});
    EXPECT_EQ(group.exitCode, 0);
    EXPECT_TRUE(group.out.contains(QLatin1String("tnvctl notify delete"))) << group.out.toStdString();
    // help with no topic must equal the top-level --help.
    EXPECT_EQ(runTnvctl({QStringLiteral("help")}).out, runTnvctl({QStringLiteral("--help")}).out);

    // An unknown topic, an extra word after a group, and an unknown --help variant are all wrong
    // usage.
    for (const QStringList &wrong : {QStringList{QStringLiteral("help"), QStringLiteral("nothing")},
                                     QStringList{QStringLiteral("help"), QStringLiteral("task"), QStringLiteral("x")},
                                     QStringList{QStringLiteral("--help-all")}})
        EXPECT_EQ(runTnvctl(wrong).exitCode, 64) << wrong.join(QLatin1Char(' ')).toStdString();
}

TEST(TnvctlCliTest, ManPageAndCompletionCoverEveryCommand)
{
    const TnvctlResult man = runTnvctl({QStringLiteral("--generate"), QStringLiteral("man")});
    const TnvctlResult completion = runTnvctl({QStringLiteral("--generate"), QStringLiteral("bash-completion")});
    // The ASSERTs stop the test before the substring checks can run on the output of a failed
    // generation.
    ASSERT_EQ(man.exitCode, 0);
    ASSERT_EQ(completion.exitCode, 0);
    for (const char *section : {".SH EXIT STATUS", ".SH JSON", ".SS task insert", ".SS status"})
        EXPECT_TRUE(man.out.contains(QLatin1String(section))) << section;
    // The trailing newline makes ".B 1" match only a line of its own, not the start of ".B 10".
    for (const char *code : {".B 0\n", ".B 1\n", ".B 2\n", ".B 3\n", ".B 64\n"})
        EXPECT_TRUE(man.out.contains(QLatin1String(code))) << code;
    for (const char *word : {"pagecache-rules/apply", "--data-file", "--notify-change", "--create"})
        EXPECT_TRUE(completion.out.contains(QLatin1String(word))) << word;
}
