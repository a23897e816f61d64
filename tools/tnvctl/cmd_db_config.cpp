// SPDX-License-Identifier: MIT
// tnvctl db config: what the database settings resolve to.

#include "databasesettings.h"
#include "daemondb.h"
#include "serverprobe.h"
#include "subcommands.h"

#include "TNVDatabaseConfig.h"
#include "YDb.h"
#include "YorvDbInitData.h"

namespace {

// The six settings as read, in the order of settingKeys; the password masked.
QStringList settingTexts(const TNVDatabaseConfig &config)
{
    // The order must match settingKeys, because runConfig prints settingKeys[i] beside entry i.
    // The password becomes "***" only when set, so an empty password still shows as empty.
    return {config.getDbType(),
            config.getDbHost(),
            QString::number(config.getDbPort()),
            config.getDbUser(),
            config.getPassword().isEmpty() ? QString() : QStringLiteral("***"),
            config.getDbSchema()};
}

// Shows the driver type alone when the Qt driver name is the same text; otherwise it shows the
// type followed by the Qt driver name in parentheses.
QString driverText(const YDbInitData &initData)
{
    const QString type = initData.getDbType();
    const QString qt = YDb::qtDriverName(type);
    return qt == type ? type : QStringLiteral("%1 (Qt driver %2)").arg(type, qt);
}

int runConfig(CommandContext &ctx)
{
    const GlobalOptions &g = ctx.globals;
    const QString path = databaseIniPath(g);
    // The warnings are printed before the settings are read, in both text and JSON modes.
    const SettingsFileCheck file = checkSettingsFile(path);
    const QStringList &warnings = file.warnings;
    printWarnings(ctx, warnings);
    const TNVDatabaseConfig config(YDebug::STDERR, g.baseDir, g.dataDir);
    const YorvDbInitData initData(&config);
    const QStringList values = settingTexts(config);
    // taken means the file was actually read; it can be false even when the file exists but was
    // refused, as the unread text below distinguishes.
    const bool found = file.taken;
    // Only a server that the ini file names is asked: without the file the
    // empty settings would reach whatever listens on this machine's default.
    const bool server = found && initData.getDbType() != QLatin1String("QSQLITE");
    // The default-constructed probe is never shown, since every use below is guarded by server.
    const ServerProbe probe = server ? probeServer(initData) : ServerProbe();

    if (g.json) {
        YJSONElement settings = jsonObject(QStringLiteral("settings"));
        for (int i = 0; i < values.size(); ++i)
            jsonAdd(settings, QLatin1String(settingKeys[i]), values[i]);
        YJSONElement json = jsonObject();
        jsonAdd(json, QStringLiteral("file"), path);
        jsonAdd(json, QStringLiteral("fileFound"), found);
        json.append(settings);
        jsonAdd(json, QStringLiteral("driver"), initData.getDbType());
        jsonAdd(json, QStringLiteral("qtDriver"), YDb::qtDriverName(initData.getDbType()));
        jsonAdd(json, QStringLiteral("database"), initData.getDbName());
        jsonAdd(json, QStringLiteral("host"), initData.getHostName());
        jsonAdd(json, QStringLiteral("port"), initData.getPort());
        jsonAdd(json, QStringLiteral("connectOptions"), initData.getConnectOptions());
        json.append(jsonStrings(QStringLiteral("warnings"), warnings));
        // The server section appears only when a probe was made, so JSON for SQLite or for a
        // missing file has no server field.
        if (server)
            json.append(serverJson(probe, initData.getPort()));
        printDocument(ctx, json);
        return ExitOk;
    }
    // Names are padded to 25 characters so that the values line up; a longer name just pushes its
    // value right.
    const auto row = [&](const QString &name, const QString &value) {
        ctx.out << name.leftJustified(25) << value << '\n';
    };
    // An existing file that was not read is told apart from a missing one; in either case every
    // setting is empty.
    const QString unread = file.exists ? QStringLiteral("not read, as the warning says") : QStringLiteral("not found");
    row(QStringLiteral("file"),
        found ? path
              : path + QStringLiteral(" (%1: every setting is empty, which selects a database server; "
                                      "'tnvctl db init' writes one naming SQLite)").arg(unread));
    for (int i = 0; i < values.size(); ++i)
        row(QLatin1String(settingKeys[i]), values[i]);
    row(QStringLiteral("driver"), driverText(initData));
    row(QStringLiteral("database"), initData.getDbName());
    row(QStringLiteral("host"), initData.getHostName());
    row(QStringLiteral("port"), QString::number(initData.getPort()));
    row(QStringLiteral("connect options"), initData.getConnectOptions());
    // The server and cluster lines appear only when a probe was made, as in the JSON branch.
    if (server) {
        row(QStringLiteral("server"), serverText(probe, initData.getPort()));
        row(QStringLiteral("cluster"), clusterText(probe));
    }
    ctx.out.flush();
    return ExitOk;
}

} // namespace

Subcommand dbConfigVerb()
{
    return {QStringLiteral("config"), QStringLiteral("db config [--json]"),
            QStringLiteral("Show what <base dir>/etc/yorv_database.ini resolves to (the password as ***), with a "
                           "warning for a file that is not read (unreadable, not a regular file, over 1 MiB), an "
                           "unknown type or key, a port that is not a number, a section (or a key holding '/') that "
                           "hides the top-level keys and a value the INI syntax changes."),
            {},
            [](CommandContext &ctx, const QCommandLineParser &) {
                // The handler ignores the parser because the verb has no options of its own, and
                // onDatabase wraps the whole run.
                return onDatabase(ctx, [&] { return runConfig(ctx); });
            },
            0,
            false,
            {QStringLiteral("tnvctl --base-dir /usr/local/tnv db config")},
            QStringLiteral(R"({"file": PATH, "fileFound": BOOL, "settings": {"yorv.database.type": TEXT, ...}, )"
                           R"("driver": TEXT, "qtDriver": TEXT, "database": TEXT, "host": TEXT, "port": N, )"
                           R"("connectOptions": TEXT, "warnings": [TEXT, ...]})")};
}
