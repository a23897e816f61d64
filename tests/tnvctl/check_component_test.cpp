// SPDX-License-Identifier: MIT
// tnvctl check component against real components in processes of their own:
// the examples built on the library, one written without it (in Python, from
// docs/PROTOCOL.md alone), and that one made wrong in one way at a time.

#include "tnvctl_runner.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>

#include <csignal>
#include <ostream>

namespace {

/** A component process serving on a socket in a scratch directory, stopped with SIGTERM at the end. */
class RunningComponent
{
public:
    // The constructor waits until the component prints a whole line. The loop also stops when no
    // output arrives for 10 s, so a silent component fails the "serving " check below, with its
    // stderr attached, instead of hanging the test.
    RunningComponent(const QString &program, const QStringList &arguments)
    {
        m_process.start(program, arguments);
        EXPECT_TRUE(m_process.waitForStarted(5000));
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        const QByteArray line = m_process.readLine();
        EXPECT_TRUE(line.startsWith("serving ")) << line.toStdString() << m_process.readAllStandardError().toStdString();
    }
    // SIGTERM comes first so the component can stop on its own. Only if it is still running 10 s
    // later is it killed outright, so a stuck component cannot outlive the test.
    ~RunningComponent()
    {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // One object stands for one running process, and its destructor signals that process exactly
    // once.
    RunningComponent(const RunningComponent &) = delete;
    RunningComponent &operator=(const RunningComponent &) = delete;

private:
    QProcess m_process;
};

// Holds what one `check component --json` run reported. Case ids are sorted by their result, and
// text joins stdout and stderr for assertion messages.
struct CheckReport
{
    int exitCode = -1;
    QSet<QString> failed;
    QSet<QString> warned;
    int cases = 0;
    QString error;
    QString text;
};

// Extra options go after --json, and the run is limited to 60 s. If stdout is not a JSON object,
// the parse yields an empty object: error stays empty, cases stays 0 and both sets stay empty, so
// the reason then shows only in text.
CheckReport check(const QString &socket, const QStringList &options = {})
{
    const TnvctlResult r = runTnvctl(QStringList{QStringLiteral("check"), QStringLiteral("component"), socket,
                                                 QStringLiteral("--json")} + options, 60000);
    CheckReport report;
    report.exitCode = r.exitCode;
    report.text = r.out + r.err;
    const QJsonObject document = QJsonDocument::fromJson(r.out.toUtf8()).object();
    report.error = document.value(QStringLiteral("error")).toString();
    // Every row adds to cases whatever its result. Only FAIL and WARN ids are collected; any other
    // result is just counted.
    for (const QJsonValue row : document.value(QStringLiteral("cases")).toArray()) {
        const QString id = row[QStringLiteral("id")].toString();
        const QString result = row[QStringLiteral("result")].toString();
        if (result == QLatin1String("FAIL"))
            report.failed << id;
        if (result == QLatin1String("WARN"))
            report.warned << id;
        ++report.cases;
    }
    return report;
}

QString independentComponent()
{
    return QStringLiteral(INDEPENDENT_COMPONENT);
}

// Each test gets a fresh temporary directory, so its socket path component.sock belongs to that
// test alone and goes away with the directory.
class CheckComponentTest : public ::testing::Test
{
protected:
    QString socket() const { return m_dir.filePath(QStringLiteral("component.sock")); }

    QTemporaryDir m_dir;
};

} // namespace

// All three components use the same socket path. Each RunningComponent goes out of scope at the
// end of its loop pass, which stops it before the next one starts.
TEST_F(CheckComponentTest, ComponentsThatKeepTheProtocolPassEveryRequiredCase)
{
    struct Case
    {
        const char *what;
        QString program;
        QStringList arguments;
        /** What the component leaves undone that the protocol leaves to it. */
        QSet<QString> warned;
    };
    const QSet<QString> directives = {QStringLiteral("directives.order"), QStringLiteral("directives.duplicates"),
                                      QStringLiteral("directives.unknown"), QStringLiteral("directives.empty"),
                                      QStringLiteral("directives.non-ascii")};
    // The worker example takes the scratch directory before the socket. The independent component
    // runs under the Python interpreter, with its script as the first argument.
    const Case cases[] = {
        {"examples/component", QStringLiteral(EXAMPLE_COMPONENT_PATH), {socket()}, {}},
        // It serves no directives: each directives case says so, and none fails.
        {"examples/worker-component", QStringLiteral(WORKER_COMPONENT_PATH), {m_dir.path(), socket()}, directives},
        {"the component written without the library", QStringLiteral(TNV_PYTHON3), {independentComponent(), socket()}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RunningComponent component(c.program, c.arguments);
        const CheckReport report = check(socket());
        EXPECT_EQ(report.exitCode, 0) << report.text.toStdString();
        EXPECT_TRUE(report.failed.isEmpty()) << report.text.toStdString();
        EXPECT_TRUE(report.error.isEmpty());
        // The warned set must match exactly: an unexpected WARN fails here just as a missing one
        // does.
        EXPECT_EQ(report.warned, c.warned) << report.text.toStdString();
        // 20 is the full case count without options; the --protocol-only test below expects 18.
        EXPECT_EQ(report.cases, 20);
    }
}

/** A way to be wrong that the independent component knows, and the cases that must catch it. */
struct Fault
{
    const char *name;
    QStringList failingCases;
};

// Lets gtest name a Fault in failure messages and test listings instead of printing its bytes.
void PrintTo(const Fault &fault, std::ostream *out)
{
    *out << fault.name;
}

class WrongComponentTest : public CheckComponentTest, public ::testing::WithParamInterface<Fault>
{
};

// The independent component is started with --fault NAME. The check must then exit with 1 and fail
// exactly the listed cases, no more and no fewer.
TEST_P(WrongComponentTest, FailsExactlyItsCase)
{
    const Fault &fault = GetParam();
    const RunningComponent component(QStringLiteral(TNV_PYTHON3), {independentComponent(), socket(),
                                                                   QStringLiteral("--fault"), QLatin1String(fault.name)});
    const CheckReport report = check(socket());
    EXPECT_EQ(report.exitCode, 1) << report.text.toStdString();
    EXPECT_EQ(report.failed, QSet<QString>(fault.failingCases.begin(), fault.failingCases.end()))
        << report.text.toStdString();
    // The expected message keeps the order of failingCases. For no-reassembly it reads "2 required
    // case(s) failed: framing.byte-by-byte, framing.across-waits", so that list must be in the
    // order tnvctl reports the cases.
    EXPECT_EQ(report.error, QStringLiteral("%1 required case(s) failed: %2")
                                .arg(fault.failingCases.size())
                                .arg(fault.failingCases.join(QStringLiteral(", "))));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WrongComponentTest,
    ::testing::Values(Fault{"request-order", {"directives.order"}}, Fault{"codepoint-order", {"directives.non-ascii"}},
                      Fault{"repeat-duplicates", {"directives.duplicates"}}, Fault{"string-status", {"status.reply"}},
                      // A header in pieces is lost whether the pieces come quickly or a wait apart.
                      Fault{"no-reassembly", {"framing.byte-by-byte", "framing.across-waits"}},
                      Fault{"drops-partial-header", {"framing.across-waits"}},
                      Fault{"closes-on-bad-json", {"framing.not-json"}},
                      Fault{"stuck-after-vanish", {"behaviour.vanish-mid-frame"}},
                      Fault{"world-writable", {"safety.socket"}}),
    [](const ::testing::TestParamInfo<Fault> &info) {
        // gtest test names may not contain '-', so "request-order" becomes the suffix
        // request_order.
        return QString::fromLatin1(info.param.name).replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
    });

// World-writable fails only safety.socket, so exit 0 under --protocol-only shows that the option
// drops the permission checks. The drop from 20 cases to 18 means two cases are left out.
TEST_F(CheckComponentTest, ProtocolOnlyLeavesOutThePermissionsAndAGoneComponentExitsWithTwo)
{
    {
        const RunningComponent component(QStringLiteral(TNV_PYTHON3),
                                         {independentComponent(), socket(), QStringLiteral("--fault"),
                                          QStringLiteral("world-writable")});
        const CheckReport report = check(socket(), {QStringLiteral("--protocol-only")});
        EXPECT_EQ(report.exitCode, 0) << report.text.toStdString();
        EXPECT_EQ(report.cases, 18);
    }
    // The inner block has ended and the component has been stopped, so nothing serves on the path.
    // Exit code 2 marks "cannot connect", kept apart from 1 for failed cases.
    const TnvctlResult gone = runTnvctl({QStringLiteral("check"), QStringLiteral("component"), socket(),
                                         QStringLiteral("--json")});
    EXPECT_EQ(gone.exitCode, 2);
    EXPECT_TRUE(QJsonDocument::fromJson(gone.out.toUtf8()).object().value(QStringLiteral("error")).toString()
                    .startsWith(QStringLiteral("cannot connect to ")))
        << gone.out.toStdString();
}

TEST_F(CheckComponentTest, TheManPageListsEveryCaseWithTheSentenceItChecks)
{
    // The man page writes '-' as "\-", so each id is rewritten that way before the search. For
    // example, "framing.byte-by-byte" is looked for as ".B framing.byte\-by\-byte".
    const TnvctlResult man = runTnvctl({QStringLiteral("--generate"), QStringLiteral("man")});
    ASSERT_EQ(man.exitCode, 0);
    const QJsonObject vectors = [] {
        QFile file(QStringLiteral(TNV_SOURCE_DIR "/share/tnvlib/protocol-vectors.json"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    for (const QJsonValue entry : vectors.value(QStringLiteral("cases")).toArray()) {
        const QString id = entry[QStringLiteral("id")].toString();
        EXPECT_TRUE(man.out.contains(QStringLiteral(".B ") + QString(id).replace(QLatin1Char('-'), QLatin1String("\\-"))))
            << id.toStdString();
    }
    // One fixed id is also checked, so the test still asserts something if the vectors file cannot
    // be read and the loop runs zero times.
    EXPECT_TRUE(man.out.contains(QStringLiteral("behaviour.vanish\\-mid\\-frame")));
}

TEST_F(CheckComponentTest, ABareNameIsCheckedInThePerUserDirectoryAndOneOthersMayUseIsNotEntered)
{
    QTemporaryDir runtime;   // mode 0700, as a per-user runtime directory is
    ASSERT_TRUE(runtime.isValid());
    // A null previous value means the variable was unset. The guard then unsets it again rather
    // than setting it to an empty value.
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const auto restore = qScopeGuard([&previous] {
        previous.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", previous);
    });
    const QString name = QStringLiteral("check-test");
    // A bare name, with no slash, is resolved under XDG_RUNTIME_DIR by both the component and the
    // check. Its tnv subdirectory is what the next step opens to the group.
    const RunningComponent component(QStringLiteral(EXAMPLE_COMPONENT_PATH), {name});

    const CheckReport kept = check(name);
    EXPECT_EQ(kept.exitCode, 0) << kept.text.toStdString();
    EXPECT_TRUE(kept.text.contains(QStringLiteral("(the per-user directory)"))) << kept.text.toStdString();

    // Opened to the group, the directory could hold an impostor's socket: the
    // check, like any client of the library, does not connect there, and says why.
    ASSERT_TRUE(QFile::setPermissions(runtime.filePath(QStringLiteral("tnv")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup));
    // The same name now exits with 2, as for an unreachable component. The check refuses to
    // connect rather than reporting failed cases.
    const CheckReport opened = check(name);
    EXPECT_EQ(opened.exitCode, 2);
    EXPECT_TRUE(opened.error.contains(QStringLiteral("open to other users"))) << opened.text.toStdString();
}
