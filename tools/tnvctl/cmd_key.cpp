// SPDX-License-Identifier: MIT
// tnvctl key: the console's Web API keys, in the console database that
// TNVWebApiClient reads them from (gui.db, or the server the settings name).
// A hash is a secret: it comes from standard input or a prompt that does not
// echo, never from the command line, and the tool never prints it.

#include "consoleclient.h"
#include "daemondb.h"
#include "databasewait.h"
#include "queryrows.h"
#include "subcommands.h"

#include "TNVWebApiClient.h"
#include "YDb.h"
#include "YDbConnection.h"

#include <QFile>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

// The connection is paired with the label that prefixes messages about this database.
struct ConsoleDatabase
{
    YDbConnectionPtr connection;
    QString label;
};

// The settings must name a database. The client is built only to derive the connection parameters
// from etc under the base directory and from the data directory, and YDb turns those parameters
// into a temporary connection.
ConsoleDatabase openConsoleDatabase(const CommandContext &ctx)
{
    requireDatabaseIni(ctx.globals);
    // The client derives the console database from the settings exactly as it
    // does before every request; its own key lookup is not wanted here, so its
    // stream logs errors only.
    const YDebug::StreamId errorsOnly = YDebug::create(QStringLiteral("key"));
    YDebug::setDebugLevel(errorsOnly, 0);
    const TNVWebApiClient client(errorsOnly, QString(), QString(),
                                 ctx.globals.baseDir + QStringLiteral("/etc"), ctx.globals.dataDir);
    const GuiDbInitData &params = client.getGuiDbInitData();
    YDb db(&params);
    return {db.getTemporaryConnection(), databaseLabel(params)};
}

/** Turns the terminal's echo off for as long as it lives. */
class NoEcho
{
public:
    NoEcho()
    {
        // tcgetattr fails when standard input is not a terminal. Then nothing is changed, and the
        // destructor restores nothing.
        m_active = tcgetattr(STDIN_FILENO, &m_saved) == 0;
        if (!m_active)
            return;
        termios quiet = m_saved;
        // Only ECHO is cleared, so input stays line-based and the read still ends on Enter.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also discards input typed before the prompt, so stray keystrokes cannot end up
        // in the hash.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~NoEcho()
    {
        if (m_active)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
    }
    NoEcho(const NoEcho &) = delete;
    NoEcho &operator=(const NoEcho &) = delete;

private:
    termios m_saved{};
    bool m_active = false;
};

/** The hash: one line from a terminal, asked for without echo, or everything piped in, without the line end. */
QString readHash(CommandContext &ctx, const QString &name)
{
    // Wraps the C stdin stream, so both the piped path and the terminal path read through QFile.
    QFile in;
    in.open(stdin, QIODevice::ReadOnly);
    // Piped input is read whole and trimmed, so a hash file ending in a newline stores just the
    // hash.
    if (!isatty(STDIN_FILENO))
        return QString::fromUtf8(in.readAll()).trimmed();
    // The prompt goes to the error stream, which leaves standard output for the result record.
    ctx.err << "Hash of the Web API key \"" << name << "\": " << Qt::flush;
    QByteArray line;
    {
        // The inner block ends NoEcho's lifetime right after the one line, so echo is back on
        // before anything else is printed.
        const NoEcho noEcho;
        line = in.readLine();
    }
    // Enter was not echoed, so a line end is written to move past the prompt.
    ctx.err << '\n' << Qt::flush;
    return QString::fromUtf8(line).trimmed();
}

bool keyExists(const YDbConnectionPtr &connection, const QString &name)
{
    // True when GUI_WEBAPI_KEYS has a row whose NAME equals name.
    return hasRowWhere(connection, QStringLiteral("GUI_WEBAPI_KEYS"), QStringLiteral("NAME"), name);
}

int addKey(CommandContext &ctx, const QCommandLineParser &parser)
{
    // value(0) gives an empty string rather than failing when the argument is absent.
    const QString name = parser.positionalArguments().value(0);
    const bool replace = parser.isSet(QStringLiteral("replace"));
    return onDatabase(ctx, [&] {
        ConsoleDatabase console = openConsoleDatabase(ctx);
        // The check comes before the hash is read, so an existing name fails without prompting and
        // without consuming standard input.
        const bool exists = onNamedDatabase(ctx, console.label, [&] { return keyExists(console.connection, name); });
        if (exists && !replace) {
            printError(ctx, QStringLiteral("%1: a Web API key named \"%2\" exists already; nothing was changed "
                                           "(--replace gives it the new hash)")
                                .arg(console.label, name));
            return int(ExitError);
        }
        const QString hash = readHash(ctx, name);
        // An empty hash, from empty input or a blank line, stores nothing.
        if (hash.isEmpty()) {
            printError(ctx, QStringLiteral("no hash given on standard input; nothing was changed"));
            return int(ExitUsage);
        }
        onNamedDatabase(ctx, console.label, [&] {
            // exists picks UPDATE for a replaced name and INSERT otherwise. The hash is passed as
            // a bound value, never inside the SQL text.
            queryRows(console.connection,
                      exists ? QStringLiteral("UPDATE GUI_WEBAPI_KEYS SET HASH = :HASH WHERE NAME = :NAME")
                             : QStringLiteral("INSERT INTO GUI_WEBAPI_KEYS (NAME, HASH) VALUES (:NAME, :HASH)"),
                      {{QStringLiteral(":NAME"), name}, {QStringLiteral(":HASH"), hash}});
        });
        // Only the name is reported, under replaced or added.
        printRecord(ctx, {{exists ? QStringLiteral("replaced") : QStringLiteral("added"), name}});
        return int(ExitOk);
    });
}

int listKeys(CommandContext &ctx, const QCommandLineParser &)
{
    return onDatabase(ctx, [&] {
        ConsoleDatabase console = openConsoleDatabase(ctx);
        // Only NAME is selected, never HASH, and ORDER BY NAME gives the sorted list that the help
        // text promises.
        const QList<QVariantList> rows = onNamedDatabase(ctx, console.label, [&] {
            return queryRows(console.connection, QStringLiteral("SELECT NAME FROM GUI_WEBAPI_KEYS ORDER BY NAME"));
        });
        QStringList names;
        for (const QVariantList &row : rows)
            names << row.value(0).toString();
        if (ctx.globals.json) {
            YJSONElement document = jsonObject();
            document.append(jsonStrings(QStringLiteral("keys"), names));
            printDocument(ctx, document);
        } else {
            for (const QString &name : names)
                ctx.out << name << '\n';
            ctx.out.flush();
        }
        return int(ExitOk);
    });
}

int removeKey(CommandContext &ctx, const QCommandLineParser &parser)
{
    const QString name = parser.positionalArguments().value(0);
    return onDatabase(ctx, [&] {
        ConsoleDatabase console = openConsoleDatabase(ctx);
        // The check and the delete run in one call on the named database. The result says whether
        // a row was there to delete.
        const bool existed = onNamedDatabase(ctx, console.label, [&] {
            if (!keyExists(console.connection, name))
                return false;
            queryRows(console.connection, QStringLiteral("DELETE FROM GUI_WEBAPI_KEYS WHERE NAME = :NAME"),
                      {{QStringLiteral(":NAME"), name}});
            return true;
        });
        // A missing name is an error, and nothing has been changed.
        if (!existed) {
            printError(ctx, QStringLiteral("%1: no Web API key named \"%2\"; nothing was removed").arg(console.label, name));
            return int(ExitError);
        }
        printRecord(ctx, {{QStringLiteral("removed"), name}});
        return int(ExitOk);
    });
}

} // namespace

Command keyCommand()
{
    // Groups add, list and remove under key. add and remove take the key name as their one
    // argument, and list takes none.
    return groupCommand(
        QStringLiteral("key"),
        QStringLiteral("Add, list and remove the console's Web API keys (GUI_WEBAPI_KEYS in gui.db, or on the "
                       "server the settings name), which the console commands sign their requests with."),
        {{QStringLiteral("add"), QStringLiteral("key add NAME [--replace] < HASH"),
          QStringLiteral("Store a key: the hash is read from standard input, or asked for without echo on a "
                         "terminal, never taken from the command line; it is never printed. Exit 2 when the "
                         "name exists (unless --replace)."),
          {QCommandLineOption(QStringLiteral("replace"), QStringLiteral("Give an existing key the new hash."))},
          addKey,
          1,
          false,
          {QStringLiteral("tnvctl key add tnvctl < tnvctl.hash"), QStringLiteral("tnvctl key add deploy")},
          QStringLiteral(R"({"added": NAME} or {"replaced": NAME})")},
         {QStringLiteral("list"), QStringLiteral("key list [--json]"),
          QStringLiteral("Print the names of the keys, one per line, in order; never a hash."),
          {},
          listKeys,
          0,
          false,
          {QStringLiteral("tnvctl key list")},
          QStringLiteral(R"({"keys": [NAME, ...]})")},
         {QStringLiteral("remove"), QStringLiteral("key remove NAME"),
          QStringLiteral("Remove a key; exit 2 when there is none of that name."),
          {},
          removeKey,
          1,
          false,
          {QStringLiteral("tnvctl key remove deploy")},
          QStringLiteral(R"({"removed": NAME})")}});
}
