// SPDX-License-Identifier: MIT
// tnvctl db init: the settings file naming SQLite when there is none, and the
// daemon's and the console's tables created where they are missing.

#include "databasesettings.h"
#include "daemondb.h"
#include "sqlscript.h"
#include "subcommands.h"

#include "TNVDatabaseConfig.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YException.h"
#include "GuiDbInitData.h"
#include "YorvDbInitData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct InitTarget
{
    const YDbInitData *initData;
    QString script;   // resource path
    QString label;
    QString migration;   // resource path of the script that brings older tables up to date, if any
};

QString readResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw YException(QStringLiteral("Cannot read the built-in schema %1").arg(path));
    return QString::fromUtf8(file.readAll());
}

const char DefaultIni[] =
    "; The daemon's database. SQLITE is the embedded default: <data dir>/db/tnv.db.\n"
    "yorv.database.type = SQLITE\n"
    "; For a MySQL-protocol server (MariaDB, MySQL, a Galera cluster) instead:\n"
    "; yorv.database.type = DRIZZLE\n"
    "; yorv.database.host_name = db.example\n"
    "; yorv.database.port = 3306\n"
    "; yorv.database.user = tnv\n"
    "; yorv.database.password = \"secret;with,specials\"\n"
    "; yorv.database.name = tnv\n";

/** A directory that must be there; made only when --create asks for it, so that a mistyped path is caught. */
void requireDirectory(const QString &path, const QString &what, bool create)
{
    if (QFileInfo(path).isDir())
        return;
    if (QFileInfo::exists(path))
        throw YException(QStringLiteral("the %1 %2 is not a directory").arg(what, path));
    if (!create)
        throw YException(QStringLiteral("the %1 %2 does not exist; give --create to make it").arg(what, path));
    if (!QDir().mkpath(path))
        throw YException(QStringLiteral("cannot create the directory %1").arg(path));
}

/** Writes the settings file naming SQLite when there is none; returns its path then, else an empty text. */
QString writeDefaultIni(const GlobalOptions &g, bool create)
{
    const QString path = databaseIniPath(g);
    if (QFileInfo::exists(path))
        return QString();
    // Checked before anything is written: the file about to be written names SQLite, whose files go below the
    // data directory.
    requireDirectory(g.baseDir, QStringLiteral("base directory"), create);
    requireDirectory(g.dataDir, QStringLiteral("data directory"), create);
    if (!QDir().mkpath(QFileInfo(path).path()))
        throw YException(QStringLiteral("cannot create the directory %1").arg(QFileInfo(path).path()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(DefaultIni) != qint64(strlen(DefaultIni))
        || !file.flush())
        throw YException(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return path;
}

/**
 * Creates an SQLite file that is not there yet with the given mode (less the
 * umask) before the driver opens it, which would make it 0644; SQLite gives its
 * journal the same mode.
 */
void createPrivately(const QString &path, mode_t mode)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EEXIST)
        throw YException(QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
}

// The message-center classes always write the node's own SQLite file, also
// when the daemon's database is a server.
TNVDatabaseConfig localSqliteConfig(const TNVDatabaseConfig &config)
{
    TNVDatabaseConfig local(config);
    local.setDbType(QStringLiteral("SQLITE"));
    return local;
}

// local is the node's SQLite file; daemon the configured database, the same file or a server.
std::vector<InitTarget> initTargets(const YorvDbInitData &local, const YorvDbInitData &daemon,
                                    const GuiDbInitData &gui, const QString &dataDir, bool create)
{
    requireDirectory(dataDir, QStringLiteral("data directory"), create);
    requireDirectory(dataDir + QStringLiteral("/db"), QStringLiteral("database directory"), true);
    // The console's key hashes are for its owner alone; the daemon's tables may be read by its group.
    createPrivately(local.getDbName(), 0640);
    std::vector<InitTarget> targets{{&local, QStringLiteral(":/schema/sqlite/tnv.sql"), local.getDbName(), {}}};
    if (daemon.getDbType() == QLatin1String("QSQLITE")) {
        createPrivately(gui.getDbName(), 0600);
        targets.push_back({&gui, QStringLiteral(":/schema/sqlite/gui.sql"), gui.getDbName(), {}});
        return targets;
    }
    const QString label = databaseLabel(daemon);
    const QString migration = QStringLiteral(":/schema/mariadb/exact_text.sql");
    targets.push_back({&daemon, QStringLiteral(":/schema/mariadb/tnv.sql"), label, migration});
    targets.push_back({&daemon, QStringLiteral(":/schema/mariadb/gui.sql"), label, migration});
    return targets;
}

YJSONElement applySchema(CommandContext &ctx, const InitTarget &target)
{
    YDb db(target.initData);
    const YDbConnectionPtr connection = db.getTemporaryConnection();
    const SchemaOutcome outcome = applySqlScript(connection->getDatabase(), readResource(target.script));
    const QStringList migrated = target.migration.isEmpty()
        ? QStringList()
        : migrateTables(connection->getDatabase(), readResource(target.migration), QStringLiteral("utf8mb4_nopad_bin"));
    if (!ctx.globals.json) {
        const auto list = [](const QStringList &names) {
            return names.isEmpty() ? QStringLiteral("(none)") : names.join(QStringLiteral(", "));
        };
        ctx.out << "database " << target.label << '\n'
                << "  created: " << list(outcome.created) << '\n'
                << "  already present: " << list(outcome.present) << '\n';
        if (!migrated.isEmpty())
            ctx.out << "  changed to exact text comparison: " << list(migrated) << '\n';
        ctx.out.flush();
    }
    YJSONElement item = jsonObject();
    jsonAdd(item, QStringLiteral("database"), target.label);
    item.append(jsonStrings(QStringLiteral("created"), outcome.created));
    item.append(jsonStrings(QStringLiteral("present"), outcome.present));
    item.append(jsonStrings(QStringLiteral("migrated"), migrated));
    return item;
}

int runInit(CommandContext &ctx, const QCommandLineParser &parser)
{
    const GlobalOptions &g = ctx.globals;
    const bool create = parser.isSet(QStringLiteral("create"));
    const QString written = writeDefaultIni(g, create);
    if (!written.isEmpty() && !g.json) {
        ctx.out << "wrote " << written << " naming the embedded SQLite default\n";
        ctx.out.flush();
    }
    printWarnings(ctx, checkSettingsFile(databaseIniPath(g)).warnings);
    const TNVDatabaseConfig config(YDebug::STDERR, g.baseDir, g.dataDir);
    const YorvDbInitData daemon(&config);
    const QString dbDir = g.dataDir + QStringLiteral("/db");
    // The console's SQLite file beside the daemon's.
    const GuiDbInitData gui(dbDir, QStringLiteral("SQLITE"), QString(), QString(), QString(), QString(), 0);

    const TNVDatabaseConfig localConfig = localSqliteConfig(config);
    const YorvDbInitData local(&localConfig);
    YJSONElement report = jsonArray(QStringLiteral("databases"));
    for (const InitTarget &target : initTargets(local, daemon, gui, g.dataDir, create))
        report.arrayAppend(applySchema(ctx, target));
    if (g.json) {
        YJSONElement document = jsonObject();
        jsonAdd(document, QStringLiteral("iniWritten"), written.isEmpty() ? QVariant() : QVariant(written));
        document.append(report);
        printDocument(ctx, document);
    }
    return ExitOk;
}

} // namespace

Subcommand dbInitVerb()
{
    return {QStringLiteral("init"), QStringLiteral("db init [--create] [--json]"),
            QStringLiteral("Write <base dir>/etc/yorv_database.ini naming the embedded SQLite default when there is "
                           "none, then create the daemon's tables and the console's key table where they are "
                           "missing (SQLite files: gui.db 0600, tnv.db 0640, less the umask). The base directory "
                           "and, for SQLite, the data directory must exist unless --create is given."),
            {QCommandLineOption(QStringLiteral("create"),
                                QStringLiteral("Make the base and data directories when they do not exist."))},
            [](CommandContext &ctx, const QCommandLineParser &parser) {
                return onDatabase(ctx, [&] { return runInit(ctx, parser); });
            },
            0,
            false,
            {QStringLiteral("tnvctl --base-dir /srv/tnv --data-dir /srv/tnv/var db init --create")},
            QStringLiteral(R"({"iniWritten": PATH|null, "databases": [{"database": TEXT, "created": [TABLE, ...], )"
                           R"("present": [TABLE, ...]}, ...]})")};
}
