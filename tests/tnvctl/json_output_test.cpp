// SPDX-License-Identifier: MIT
// With --json every command prints exactly one JSON document on stdout, on
// success and on failure alike, with the exit code it has without --json.

#include "clientfixture.h"
#include "consolepeer.h"
#include "tnvctl_runner.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString MonitorExample = QStringLiteral(TNV_SOURCE_DIR "/examples/rules/monitor_rules.xml");
const QString PageCacheExample = QStringLiteral(TNV_SOURCE_DIR "/examples/rules/pagecache_rules.xml");
const QString JsonExample = QStringLiteral(TNV_SOURCE_DIR "/examples/rules/app_rule.json");

class TnvctlJsonTest : public ConsoleClientTest
{
};

} // namespace

TEST_F(TnvctlJsonTest, EveryCommandPrintsOneDocumentOnSuccessAndOnFailure)
{
    // A loopback URL on a port from unusedLoopbackPort(), so the console cases that use it fail
    // with exit 2 and still print one document.
    const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(unusedLoopbackPort());
    // A socket path inside the test directory that nothing creates, so status, directives, watch
    // and check all end with exit 2 and an "error" member.
    const QString noPipe = dir.filePath(QStringLiteral("nobody.sock"));
    const struct
    {
        QStringList args;
        // The exit code the command must give with --json, which by the header's rule is also its
        // code without it.
        int exitCode;
        const char *member;   // a member the document has
    } cases[] = {
        {{"db", "init"}, 0, "databases"},
        {{"db", "config"}, 0, "settings"},
        {{"db", "drop"}, 64, "error"},
        {{"task", "insert", "--type", "1"}, 0, "sequence"},
        {{"task", "insert", "--type", "1", "--wait", "1"}, 3, "sequence"},
        {{"task", "insert"}, 64, "error"},
        {{"audit", "add", "--user", "ann"}, 0, "auditId"},
        {{"audit", "progress", "--audit-id", "1", "--progress", "1", "--node-id", "1"}, 0, "progress"},
        {{"notify", "post", "--type", "4"}, 0, "newEntry"},
        {{"notify", "show"}, 0, "notifications"},
        {{"notify", "show", "--type", "99"}, 1, "error"},
        {{"notify", "delete", "--all", "--node", "-1"}, 0, "deleted"},
        {{"monitor-rules", "render", MonitorExample, "--app", "7"}, 0, "rules"},
        {{"monitor-rules", "render", JsonExample, "--app", "7"}, 2, "rules"},
        {{"rule-json", "render", JsonExample, "--app", "7"}, 0, "rules"},
        {{"pagecache-rules", "render", PageCacheExample}, 0, "rules"},
        {{"pagecache-rules", "render", "/nonexistent.xml"}, 2, "error"},
        {{"monitor-rules", "apply", MonitorExample, "--app", "7", "--console", peer.url(), "--key-name", KeyName}, 0, "failed"},
        {{"pagecache-rules", "apply", PageCacheExample, "--console", nowhere, "--key-name", KeyName}, 2, "failed"},
        {{"monitor-rules", "delete", "--app", "7"}, 0, "deleted"},
        {{"console", "sync", "--app", "1", "--server", "2", "--console", peer.url(), "--key-name", KeyName}, 0, "status"},
        {{"console", "sync", "--app", "1", "--server", "2", "--console", nowhere, "--key-name", KeyName}, 2, "status"},
        {{"console", "email", "t", "--to", "ann@example.com", "--console", peer.url(), "--key-name", KeyName}, 0, "sent"},
        {{"console", "notify", "t", "--address", "no-port"}, 2, "error"},
        {{"status", noPipe}, 2, "error"},
        {{"directives", noPipe, "port"}, 2, "error"},
        {{"watch", noPipe, "--count", "1"}, 2, "error"},
        {{"check", "component", noPipe}, 2, "error"},
        {{"frobnicate"}, 64, "error"},
        {{"notify", "show", "--no-such-option"}, 64, "error"},
    };
    // Appended after each case's own arguments, so the directory options and --json follow the
    // subcommand and its options on every run.
    const QStringList common{"--base-dir", dir.path(), "--data-dir", dataDir(), "--json"};
    for (const auto &c : cases) {
        const std::string what = c.args.join(' ').toStdString();
        const TnvctlResult r = runTnvctl(c.args + common);
        EXPECT_EQ(r.exitCode, c.exitCode) << what << "\n" << r.err.toStdString();
        // Exactly one newline means the document is printed on a single line with nothing else on
        // stdout, such as a text table before or after the JSON.
        EXPECT_EQ(r.out.count(QLatin1Char('\n')), 1) << what << ": " << r.out.toStdString();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(r.out.toUtf8(), &error);
        // ASSERT returns from the whole test, so the first case whose output does not parse stops
        // the loop and the later cases are not run.
        ASSERT_EQ(error.error, QJsonParseError::NoError) << what << ": " << r.out.toStdString();
        ASSERT_TRUE(document.isObject()) << what;
        EXPECT_TRUE(document.object().contains(QLatin1String(c.member))) << what << ": " << r.out.toStdString();
        // The "error" member is present exactly when the exit code is non-zero; for example,
        // rendering the JSON file as monitor rules exits 2 and must carry both "rules" and
        // "error", while apply against the peer exits 0 with "failed" and no "error".
        EXPECT_EQ(document.object().contains(QStringLiteral("error")), c.exitCode != 0) << what;
    }
}

TEST_F(TnvctlJsonTest, MembersComeInTheDocumentedOrder)
{
    const TnvctlResult r = runTnvctl({"db", "config", "--json", "--base-dir", dir.path(), "--data-dir", dataDir()});
    const QStringList order{"file", "fileFound", "settings", "driver", "qtDriver", "database", "host", "port",
                            "connectOptions", "warnings"};
    // Starts at -1 so the first member only has to be found; a missing member gives indexOf -1,
    // which then fails EXPECT_GT.
    qsizetype last = -1;
    for (const QString &member : order) {
        // Searches for the quoted name followed by a colon, so it finds the key and not the same
        // word inside a value.
        const qsizetype at = r.out.indexOf(QLatin1Char('"') + member + QStringLiteral("\":"));
        EXPECT_GT(at, last) << member.toStdString() << " in " << r.out.toStdString();
        // Positions in the raw text are compared because parsing into a QJsonObject would not keep
        // the members' order.
        last = at;
    }
}
