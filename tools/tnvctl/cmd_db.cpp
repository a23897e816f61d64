// tnvctl db config | db init: what the database settings resolve to, and the
// daemon's tables created where they are missing.

#include "daemondb.h"
#include "serverprobe.h"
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
#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <vector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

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

/** One "key = value" line of the settings file, as written. */
struct IniLine
{
    int number;
    QString section;   // empty at the top level
    QString key;
    QString value;
};

bool isSettingKey(const QString &key)
{
    return std::any_of(std::begin(settingKeys), std::end(settingKeys),
                       [&](const char *k) { return key == QLatin1String(k); });
}

/** The value as the INI reader gives it for the simple forms the checks below look at. */
QString plainValue(QString value)
{
    static const QRegularExpression trailingComment(QStringLiteral("\\s*;.*$"));
    if (value.startsWith(QLatin1Char('"')))
        return value.mid(1).section(QLatin1Char('"'), 0, 0);
    return value.remove(trailingComment).trimmed();
}

/**
 * What an operator most likely got wrong in the settings file; each text
 * names the file and line. Values are never shown: one may be the password.
 */
QStringList settingsWarnings(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("%1 cannot be read (%2): every setting reads as empty").arg(path, file.errorString())};
    QStringList warnings;
    QString section;
    QString firstSection;   // with any section, the reader looks only at the alphabetically first
    QList<IniLine> settings;
    const QStringList texts = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (int i = 0; i < texts.size(); ++i) {
        const QString text = texts[i].trimmed();
        const QString where = QStringLiteral("%1:%2").arg(path).arg(i + 1);
        if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) {
            section = text.mid(1, text.size() - 2);
            if (section == QLatin1String("General"))
                section.clear();
            else if (firstSection.isEmpty() || section < firstSection)
                firstSection = section;
            continue;
        }
        const int equals = text.indexOf(QLatin1Char('='));
        if (text.startsWith(QLatin1Char(';')) || equals < 0)
            continue;
        const IniLine line{i + 1, section, text.left(equals).trimmed(), text.mid(equals + 1).trimmed()};
        if (line.key.startsWith(QLatin1String("yorv.database.")))
            settings << line;
        const QString reason = dialectChange(line.value);
        if (isSettingKey(line.key) && !reason.isEmpty())
            warnings << QStringLiteral("%1: the INI syntax changes the value of %2 (%3); put the value in double "
                                       "quotes")
                            .arg(where, line.key, reason);
        if (line.key.startsWith(QLatin1String("yorv.database.")) && !isSettingKey(line.key))
            warnings << QStringLiteral("%1: unknown key %2 (known: %3)")
                            .arg(where, line.key, QStringList({settingKeys[0], settingKeys[1], settingKeys[2],
                                                               settingKeys[3], settingKeys[4], settingKeys[5]})
                                                      .join(QStringLiteral(", ")));
        const QString value = plainValue(line.value);
        if (line.key == QLatin1String("yorv.database.type") && value != QLatin1String("SQLITE")
            && value != QLatin1String("DRIZZLE"))
            warnings << QStringLiteral("%1: unknown type \"%2\": SQLITE selects the embedded SQLite file, any other "
                                       "type a MySQL-protocol server%3")
                            .arg(where, value,
                                 value.compare(QLatin1String("SQLITE"), Qt::CaseInsensitive) == 0
                                     ? QStringLiteral(" (the type is written in capitals: SQLITE)")
                                     : QString());
        bool isNumber = false;
        value.toInt(&isNumber, 10);
        if (line.key == QLatin1String("yorv.database.port") && !value.isEmpty() && !isNumber)
            warnings << QStringLiteral("%1: the port \"%2\" is not a decimal number; it reads as 0, the driver's "
                                       "default")
                            .arg(where, value);
    }
    for (const IniLine &line : settings) {
        if (!firstSection.isEmpty() && line.section != firstSection)
            warnings << QStringLiteral("%1:%2: %3 is not read: the file has the section [%4], and only the keys of "
                                       "the alphabetically first section are read")
                            .arg(path)
                            .arg(line.number)
                            .arg(line.key, firstSection);
    }
    return warnings;
}

void printWarnings(CommandContext &ctx, const QStringList &warnings)
{
    for (const QString &warning : warnings)
        printWarning(ctx, warning);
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
    const QString path = databaseIniPath(g);
    const QStringList warnings = settingsWarnings(path);
    printWarnings(ctx, warnings);
    const TNVDatabaseConfig config(YDebug::STDERR, g.baseDir, g.dataDir);
    const YorvDbInitData initData(&config);
    const QStringList values = settingTexts(config);
    const bool found = QFileInfo(path).isFile();
    // Only a server that the ini file names is asked: without the file the
    // empty settings would reach whatever listens on this machine's default.
    const bool server = found && initData.getDbType() != QLatin1String("QSQLITE");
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
        if (server)
            json.append(serverJson(probe, initData.getPort()));
        printDocument(ctx, json);
        return ExitOk;
    }
    const auto row = [&](const QString &name, const QString &value) {
        ctx.out << name.leftJustified(25) << value << '\n';
    };
    row(QStringLiteral("file"),
        found ? path
              : path + QStringLiteral(" (not found: every setting is empty, which selects a database server; "
                                      "'tnvctl db init' writes one naming SQLite)"));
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
    ctx.out.flush();
    return ExitOk;
}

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
    const QString label = QStringLiteral("%1 on %2:%3").arg(daemon.getDbName(), daemon.getHostName(),
                                                            QString::number(daemon.getPort()));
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
    printWarnings(ctx, settingsWarnings(databaseIniPath(g)));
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

Command dbCommand()
{
    return groupCommand(
        QStringLiteral("db"),
        QStringLiteral("Show the database settings and what they resolve to, or create the daemon's and the "
                       "console's tables where they are missing."),
        {{QStringLiteral("config"), QStringLiteral("db config [--json]"),
          QStringLiteral("Show what <base dir>/etc/yorv_database.ini resolves to (the password as ***), with a "
                         "warning for an unreadable file, an unknown type or key, a port that is not a number, a "
                         "section that hides the top-level keys and a value the INI syntax changes."),
          {},
          [](CommandContext &ctx, const QCommandLineParser &) { return onDatabase(ctx, [&] { return runConfig(ctx); }); },
          0,
          false,
          {QStringLiteral("tnvctl --base-dir /usr/local/tnv db config")},
          QStringLiteral(R"({"file": PATH, "fileFound": BOOL, "settings": {"yorv.database.type": TEXT, ...}, )"
                         R"("driver": TEXT, "qtDriver": TEXT, "database": TEXT, "host": TEXT, "port": N, )"
                         R"("connectOptions": TEXT, "warnings": [TEXT, ...]})")},
         {QStringLiteral("init"), QStringLiteral("db init [--create] [--json]"),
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
                         R"("present": [TABLE, ...]}, ...]})")}});
}
