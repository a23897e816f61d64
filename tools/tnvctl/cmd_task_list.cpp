// SPDX-License-Identifier: MIT
// tnvctl task list: what waits in the daemon's task queue. The table keeps no
// time, so the list shows no age: the sequence key gives the order.

#include "daemondb.h"
#include "databasewait.h"
#include "queryrows.h"
#include "subcommands.h"

namespace {

int listTasks(CommandContext &ctx, const QCommandLineParser &parser)
{
    // The values are only read into the query when their option is set, so the 0 defaults never
    // filter anything.
    int node = 0;
    int type = 0;
    if (!intOption(ctx, parser, QStringLiteral("node"), node) || !intOption(ctx, parser, QStringLiteral("type"), type))
        return ExitUsage;
    // "WHERE 1 = 1" lets each filter below start with " AND" without checking whether it is the
    // first one.
    QString sql = QStringLiteral("SELECT TNV_TASKS_SEQUENCE, NODE_ID, TASK_ID, LENGTH(EXTRA_DATA) FROM TNV_TASKS "
                                 "WHERE 1 = 1");
    Bindings bindings;
    if (parser.isSet(QStringLiteral("node"))) {
        sql += QStringLiteral(" AND NODE_ID = :NODE_ID");
        // The value is bound as a parameter, never spliced into the SQL text.
        bindings.append({QStringLiteral(":NODE_ID"), node});
    }
    if (parser.isSet(QStringLiteral("type"))) {
        sql += QStringLiteral(" AND TASK_ID = :TASK_ID");
        bindings.append({QStringLiteral(":TASK_ID"), type});
    }
    // Sorting by the sequence key lists the oldest task first.
    sql += QStringLiteral(" ORDER BY TNV_TASKS_SEQUENCE");
    // onDatabase returns whatever exit code the lambda returns.
    return onDatabase(ctx, [&] {
        QString label;
        const YDbConnectionPtr connection = openDaemonDatabase(ctx, DaemonDatabase::Configured, &label);
        const QList<QVariantList> rows =
            onNamedDatabase(ctx, label, [&] { return queryRows(connection, sql, bindings); });
        const QStringList columns{QStringLiteral("sequence"), QStringLiteral("node"), QStringLiteral("type"),
                                  QStringLiteral("dataBytes")};
        if (ctx.globals.json) {
            YJSONElement list = jsonArray(QStringLiteral("tasks"));
            for (const QVariantList &row : rows) {
                YJSONElement task = jsonObject();
                for (int i = 0; i < columns.size(); ++i)
                    jsonAdd(task, columns[i], row.value(i).toLongLong());
                list.arrayAppend(task);
            }
            YJSONElement document = jsonObject();
            document.append(list);
            printDocument(ctx, document);
            return int(ExitOk);
        }
        if (rows.isEmpty()) {
            ctx.out << "no task queued\n";
        } else {
            // The widths 10, 6, 6 and 11 match the row format below, so the columns line up. The
            // header shows "data bytes" where the JSON key is dataBytes.
            ctx.out << QStringLiteral("%1 %2 %3 %4\n").arg(columns[0], 10).arg(columns[1], 6).arg(columns[2], 6)
                           .arg(QStringLiteral("data bytes"), 11);
            for (const QVariantList &row : rows)
                ctx.out << QStringLiteral("%1 %2 %3 %4\n")
                               .arg(row.value(0).toLongLong(), 10)
                               .arg(row.value(1).toLongLong(), 6)
                               .arg(row.value(2).toLongLong(), 6)
                               .arg(row.value(3).toLongLong(), 11);
        }
        ctx.out.flush();
        return int(ExitOk);
    });
}

} // namespace

Subcommand taskListVerb()
{
    return {QStringLiteral("list"), QStringLiteral("task list [--node N] [--type N] [--json]"),
            QStringLiteral("List the tasks the daemon has not consumed yet, oldest first: sequence key, node, type "
                           "and the size of the extra data (the table keeps no time). Reads only."),
            {valueOption("node", "Only the tasks of this node id.", "N"),
             valueOption("type", "Only the tasks of this type.", "N")},
            listTasks,
            0,
            false,
            {QStringLiteral("tnvctl task list"), QStringLiteral("tnvctl task list --type 7 --json")},
            QStringLiteral(R"({"tasks": [{"sequence": N, "node": N, "type": N, "dataBytes": N}, ...]})")};
}
