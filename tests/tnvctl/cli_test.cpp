#include "tnvctl_runner.h"

#include <gtest/gtest.h>

TEST(TnvctlCliTest, VersionAndHelp)
{
    const TnvctlResult version = runTnvctl({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("tnvctl 1."))) << version.out.toStdString();

    const TnvctlResult help = runTnvctl({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char *expected : {"Usage: tnvctl", "--verbose", "--quiet", "--json", "--base-dir", "--data-dir",
                                 "Exit codes:", "64  wrong usage"})
        EXPECT_TRUE(help.out.contains(QLatin1String(expected))) << expected;
}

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
