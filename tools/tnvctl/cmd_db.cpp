// tnvctl db config | db init: what the database settings resolve to, and the
// daemon's tables created where they are missing.

#include "cli.h"
#include "serverprobe.h"
#include "sqlscript.h"

#include "TNVDatabaseConfig.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YException.h"
#include "GuiDbInitData.h"
#include "YorvDbInitData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

QString iniPath(const GlobalOptions &g)
{
    const QChar sep = QDir::separator();
    return g.baseDir + sep + QStringLiteral("etc") + sep + QStringLiteral("yorv_database.ini");
}

const char *const settingKeys[] = {"yorv.database.type", "yorv.database.host_name", "yorv.database.port",
                                   "yorv.database.user", "yorv.database.password", "yorv.database.name"};

// The six settings as read, in the order of settingKeys; the password masked.
QStringList settingTexts(const TNVDatabaseConfig &config)
{
    return {config.getDbType(),
            config.getDbHost(),
            QString::number(config.getDbPort()),
            config.getDbUser(),
            config.getPassword().isEmpty() ? QString() : QStringLiteral("***"),
            config.getDbSchema()};
}

// Why the INI dialect reads an unquoted value differently from how it is
// written, or an empty text when it reads it as written. A ';' after a blank
// starts the comment it looks like; one inside a word is taken for data.
QString dialectChange(QString value)
{
    static const QRegularExpression trailingComment(QStringLiteral("\\s;"));
    if (value.startsWith(QLatin1Char('"')))
        return QString();
    const int comment = value.indexOf(trailingComment);
    if (comment >= 0)
        value.truncate(comment);
    if (value.contains(QLatin1Char(';')))
        return QStringLiteral("';' starts a comment");
    if (value.contains(QLatin1Char('\\')))
        return QStringLiteral("'\\' starts an escape");
    if (value.contains(QLatin1Char('"')))
        return QStringLiteral("'\"' quotes are removed");
    if (value.contains(QLatin1String(" ,")) || value.contains(QLatin1String(", ")))
        return QStringLiteral("blanks beside ',' are dropped");
    if (value.startsWith(QLatin1Char('@')))
        return QStringLiteral("a leading '@' marks a typed value");
    return QString();
}

// Warns about each setting whose written value the INI dialect changes. The
// value itself is never shown: it may be the password.
void warnAboutDialect(CommandContext &ctx, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int equals = lines[i].indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = lines[i].left(equals).trimmed();
        const QString reason = dialectChange(lines[i].mid(equals + 1).trimmed());
        const bool known = std::any_of(std::begin(settingKeys), std::end(settingKeys),
                                       [&](const char *k) { return key == QLatin1String(k); });
        if (known && !reason.isEmpty())
            printWarning(ctx, QStringLiteral("%1:%2: the INI syntax changes the value of %3 (%4); put the value in "
                                             "double quotes")
                                  .arg(path, QString::number(i + 1), key, reason));
    }
}

QString driverText(const YDbInitData &initData)
{
    const QString type = initData.getDbType();
    const QString qt = YDb::qtDriverName(type);
    return qt == type ? type : QStringLiteral("%1 (Qt driver %2)").arg(type, qt);
}

int runConfig(CommandContext &ctx)
{
    const GlobalOptions &g = ctx.globals;
    const QString path = iniPath(g);
    warnAboutDialect(ctx, path);
    const TNVDatabaseConfig config(YDebug::STDERR, g.baseDir, g.dataDir);
    const YorvDbInitData initData(&config);
    const QStringList values = settingTexts(config);
    const bool found = QFileInfo(path).isFile();
    // Only a server that the ini file names is asked: without the file the
    // empty settings would reach whatever listens on this machine's default.
    const bool server = found && initData.getDbType() != QLatin1String("QSQLITE");
    const ServerProbe probe = server ? probeServer(initData) : ServerProbe();

    if (g.json) {
        QJsonObject settings;
        for (int i = 0; i < values.size(); ++i)
            settings.insert(QLatin1String(settingKeys[i]), values[i]);
        QJsonObject json{{QStringLiteral("file"), path},
                               {QStringLiteral("fileFound"), found},
                               {QStringLiteral("settings"), settings},
                               {QStringLiteral("driver"), initData.getDbType()},
                               {QStringLiteral("qtDriver"), YDb::qtDriverName(initData.getDbType())},
                               {QStringLiteral("database"), initData.getDbName()},
                               {QStringLiteral("host"), initData.getHostName()},
                               {QStringLiteral("port"), qint64(initData.getPort())},
                               {QStringLiteral("connectOptions"), initData.getConnectOptions()}};
        if (server)
            json.insert(QStringLiteral("server"), serverJson(probe, initData.getPort()));
        ctx.out << QJsonDocument(json).toJson(QJsonDocument::Indented);
        return ExitOk;
    }
    const auto row = [&](const QString &name, const QString &value) {
        ctx.out << name.leftJustified(25) << value << '\n';
    };
    row(QStringLiteral("file"), found ? path : path + QStringLiteral(" (not found: every setting is empty)"));
    for (int i = 0; i < values.size(); ++i)
        row(QLatin1String(settingKeys[i]), values[i]);
    row(QStringLiteral("driver"), driverText(initData));
    row(QStringLiteral("database"), initData.getDbName());
    row(QStringLiteral("host"), initData.getHostName());
    row(QStringLiteral("port"), QString::number(initData.getPort()));
    row(QStringLiteral("connect options"), initData.getConnectOptions());
    if (server) {
        row(QStringLiteral("server"), serverText(probe, initData.getPort()));
        row(QStringLiteral("cluster"), clusterText(probe));
    }
    return ExitOk;
}

struct InitTarget
{
    const YDbInitData *initData;
    QString script;   // resource path
    QString label;
};

QString readResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw YException(QStringLiteral("Cannot read the built-in schema %1").arg(path));
    return QString::fromUtf8(file.readAll());
}

int runInit(CommandContext &ctx)
{
    const GlobalOptions &g = ctx.globals;
    warnAboutDialect(ctx, iniPath(g));
    const TNVDatabaseConfig config(YDebug::STDERR, g.baseDir, g.dataDir);
    const YorvDbInitData daemon(&config);
    const QString dbDir = g.dataDir + QStringLiteral("/db");
    // The console's SQLite file beside the daemon's.
    const GuiDbInitData gui(dbDir, QStringLiteral("SQLITE"), QString(), QString(), QString(), QString(), 0);

    std::vector<InitTarget> targets;
    if (daemon.getDbType() == QLatin1String("QSQLITE")) {
        if (!QDir().mkpath(dbDir)) {
            printError(ctx, QStringLiteral("cannot create the directory %1").arg(dbDir));
            return ExitError;
        }
        targets = {{&daemon, QStringLiteral(":/schema/sqlite/tnv.sql"), daemon.getDbName()},
                   {&gui, QStringLiteral(":/schema/sqlite/gui.sql"), gui.getDbName()}};
    } else {
        const QString label = QStringLiteral("%1 on %2:%3").arg(daemon.getDbName(), daemon.getHostName(),
                                                                QString::number(daemon.getPort()));
        targets = {{&daemon, QStringLiteral(":/schema/mariadb/tnv.sql"), label},
                   {&daemon, QStringLiteral(":/schema/mariadb/gui.sql"), label}};
    }

    QJsonArray report;
    for (const InitTarget &target : targets) {
        YDb db(target.initData);
        const YDbConnectionPtr connection = db.getTemporaryConnection();
        const SchemaOutcome outcome = applySqlScript(connection->getDatabase(), readResource(target.script));
        report.append(QJsonObject{{QStringLiteral("database"), target.label},
                                  {QStringLiteral("created"), QJsonArray::fromStringList(outcome.created)},
                                  {QStringLiteral("present"), QJsonArray::fromStringList(outcome.present)}});
        if (!g.json) {
            const auto list = [](const QStringList &names) {
                return names.isEmpty() ? QStringLiteral("(none)") : names.join(QStringLiteral(", "));
            };
            ctx.out << "database " << target.label << '\n'
                    << "  created: " << list(outcome.created) << '\n'
                    << "  already present: " << list(outcome.present) << '\n';
        }
    }
    if (g.json)
        ctx.out << QJsonDocument(QJsonObject{{QStringLiteral("databases"), report}}).toJson(QJsonDocument::Indented);
    return ExitOk;
}

} // namespace

Command dbCommand()
{
    Command command;
    command.name = QStringLiteral("db");
    command.synopsis = QStringLiteral("db config|init [--json]");
    command.summary = QStringLiteral("Show the database settings and what they resolve to (config), or create "
                                     "the daemon's and the console's tables where they are missing (init).");
    command.run = [command](CommandContext &ctx, const QStringList &args) {
        QCommandLineParser parser;
        parser.addPositionalArgument(QStringLiteral("subcommand"), QStringLiteral("config or init"));
        int exitCode = ExitOk;
        if (!parseCommand(ctx, parser, args, command, exitCode))
            return exitCode;
        const QStringList rest = parser.positionalArguments();
        const QString sub = rest.size() == 1 ? rest.first() : QString();
        if (sub != QLatin1String("config") && sub != QLatin1String("init")) {
            printError(ctx, QStringLiteral("usage: tnvctl %1").arg(command.synopsis));
            return int(ExitUsage);
        }
        try {
            return sub == QLatin1String("config") ? runConfig(ctx) : runInit(ctx);
        } catch (const YException &e) {
            printError(ctx, e.message());
            return int(ExitError);
        }
    };
    return command;
}
