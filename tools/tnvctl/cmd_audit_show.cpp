// SPDX-License-Identifier: MIT
// tnvctl audit show: an audit entry with the progress rows the nodes wrote for it.

#include "daemondb.h"
#include "databasewait.h"
#include "queryrows.h"
#include "subcommands.h"
#include "timeformat.h"

namespace {

// Column, name shown; times are seconds since 1970 in the table.
const QStringList EntryColumns{QStringLiteral("AUDIT_ID"),    QStringLiteral("USERNAME"),
                               QStringLiteral("REQUEST_INTERFACE"), QStringLiteral("REMOTE_ADDR"),
                               QStringLiteral("AUDIT_TYPE"),  QStringLiteral("BASE_URL"),
                               QStringLiteral("CREATION_TIME"), QStringLiteral("EXTRA_DATA"),
                               QStringLiteral("AUDIT_KEY")};
// Names paired by index with EntryColumns: namedRow gives the i-th value of a row the i-th name,
// so the two lists must keep the same order and length. The name "created" is the one that turns a
// CREATION_TIME into ISO 8601.
const QStringList EntryNames{QStringLiteral("auditId"),    QStringLiteral("user"),    QStringLiteral("interface"),
                             QStringLiteral("remoteAddr"), QStringLiteral("type"),    QStringLiteral("baseUrl"),
                             QStringLiteral("created"),    QStringLiteral("extraData"), QStringLiteral("key")};
// The progress query selects these columns in this order, and ProgressNames below is paired with
// them by index.
const QStringList ProgressColumns{QStringLiteral("AUDIT_PROGRESS_ID"), QStringLiteral("NODE_ID"),
                                  QStringLiteral("NODE_IP"),           QStringLiteral("NODE_NAME"),
                                  QStringLiteral("CREATION_TIME"),     QStringLiteral("PROGRESS"),
                                  QStringLiteral("EXTRA_DATA")};
// Here too "created" must sit at the same index as CREATION_TIME for the time to be converted.
const QStringList ProgressNames{QStringLiteral("id"),      QStringLiteral("nodeId"),   QStringLiteral("nodeIp"),
                                QStringLiteral("nodeName"), QStringLiteral("created"), QStringLiteral("progress"),
                                QStringLiteral("extraData")};

/** A row as (name, value) pairs, the times in ISO 8601. */
QList<QPair<QString, QVariant>> namedRow(const GlobalOptions &globals, const QStringList &names,
                                         const QVariantList &row)
{
    // The loop runs over names, not over the row: a shorter row yields invalid QVariants through
    // row.value(i) rather than reading past its end.
    QList<QPair<QString, QVariant>> fields;
    for (int i = 0; i < names.size(); ++i) {
        // Only a field named "created" is converted; its value is read as whole seconds through
        // toLongLong, so an empty or invalid value becomes 0.
        const QVariant value = names[i] == QLatin1String("created")
            ? isoTimeOfSeconds(globals, row.value(i).toLongLong())
            : row.value(i);
        fields.append({names[i], value});
    }
    return fields;
}

// The name is empty for the objects appended to an array, and the fields keep the order of the
// names list.
YJSONElement jsonRecord(const QList<QPair<QString, QVariant>> &fields, const QString &name = QString())
{
    YJSONElement object = jsonObject(name);
    for (const auto &field : fields)
        jsonAdd(object, field.first, field.second);
    return object;
}

// Finds the entries by id or by key, then each entry's progress rows, and prints them either as
// one JSON document or as text blocks. No entry gives ExitNegative, which the help calls exit 1.
int showEntry(CommandContext &ctx, const QCommandLineParser &parser)
{
    const bool byKey = parser.isSet(QStringLiteral("key"));
    const QString idText = parser.positionalArguments().value(0);
    // True exactly when both or neither are given. For example, "show 12 --key k" gives true ==
    // true, and a bare "show" gives false == false; either way the command stops with ExitUsage.
    if (byKey == !idText.isEmpty()) {
        printError(ctx, QStringLiteral("give either an audit id or --key KEY; usage: tnvctl audit show (ID | --key KEY)"));
        return ExitUsage;
    }
    // idOk starts as byKey so that the key path passes the check below without parsing. On the id
    // path toInt sets it, failing for "12abc", "0x1A" or a number out of int range.
    bool idOk = byKey;
    const int auditId = byKey ? 0 : idText.toInt(&idOk, 10);
    if (!idOk) {
        printError(ctx, QStringLiteral("the audit id is a decimal integer, not \"%1\"").arg(idText));
        return ExitUsage;
    }
    // Only the fixed column list and one of two fixed conditions are pasted into the text; the id
    // or key reaches the query as a bound value. A key can match several entries, and ORDER BY
    // AUDIT_ID lists them in id order.
    const QString entrySql = QStringLiteral("SELECT %1 FROM TNV_AUDIT WHERE %2 ORDER BY AUDIT_ID")
                                 .arg(EntryColumns.join(QStringLiteral(", ")),
                                      byKey ? QStringLiteral("AUDIT_KEY = :KEY") : QStringLiteral("AUDIT_ID = :ID"));
    // The binding's name matches whichever placeholder the condition above used, :KEY or :ID.
    const Bindings entryBindings{byKey ? QPair<QString, QVariant>(QStringLiteral(":KEY"), parser.value(QStringLiteral("key")))
                                       : QPair<QString, QVariant>(QStringLiteral(":ID"), auditId)};
    // Oldest row first, with AUDIT_PROGRESS_ID deciding between rows written in the same second.
    const QString progressSql = QStringLiteral("SELECT %1 FROM TNV_AUDIT_PROGRESS WHERE AUDIT_ID = :ID "
                                               "ORDER BY CREATION_TIME, AUDIT_PROGRESS_ID")
                                    .arg(ProgressColumns.join(QStringLiteral(", ")));
    return onDatabase(ctx, [&] {
        QString label;
        const YDbConnectionPtr connection = openDaemonDatabase(ctx, DaemonDatabase::Configured, &label);
        YJSONElement entries = jsonArray(QStringLiteral("entries"));
        const QList<QVariantList> found =
            onNamedDatabase(ctx, label, [&] { return queryRows(connection, entrySql, entryBindings); });
        if (found.isEmpty()) {
            printError(ctx, byKey ? QStringLiteral("no audit entry with the key \"%1\"").arg(parser.value(QStringLiteral("key")))
                                  : QStringLiteral("no audit entry %1").arg(auditId));
            // Both returns are cast to int so that the lambda has a single return type.
            return int(ExitNegative);
        }
        for (const QVariantList &entryRow : found) {
            const auto entry = namedRow(ctx.globals, EntryNames, entryRow);
            // One progress query per entry, bound to entryRow.value(0), which is AUDIT_ID because
            // it comes first in EntryColumns.
            const QList<QVariantList> progress = onNamedDatabase(ctx, label, [&] {
                return queryRows(connection, progressSql, {{QStringLiteral(":ID"), entryRow.value(0)}});
            });
            // In JSON mode every entry is gathered into the entries array, and the continue skips
            // the text output; the document is printed once after the loop.
            if (ctx.globals.json) {
                YJSONElement item = jsonRecord(entry);
                YJSONElement rows = jsonArray(QStringLiteral("progress"));
                for (const QVariantList &row : progress)
                    rows.arrayAppend(jsonRecord(namedRow(ctx.globals, ProgressNames, row)));
                item.append(rows);
                entries.arrayAppend(item);
                continue;
            }
            // found is const, so the loop references its elements directly, and the address
            // comparison singles out the first entry. Every later entry is set off by a blank
            // line.
            if (&entryRow != &found.first())
                ctx.out << '\n';
            printRecord(ctx, entry);
            ctx.out << (progress.isEmpty() ? "no progress rows\n" : "progress rows:\n");
            for (const QVariantList &row : progress) {
                QStringList pairs;
                for (const auto &field : namedRow(ctx.globals, ProgressNames, row))
                    pairs << field.first + QLatin1Char('=') + field.second.toString();
                ctx.out << "  " << pairs.join(QLatin1Char(' ')) << '\n';
            }
            // Output is flushed after each entry, so text already printed stays in order with a
            // later message.
            ctx.out.flush();
        }
        if (ctx.globals.json) {
            YJSONElement document = jsonObject();
            document.append(entries);
            printDocument(ctx, document);
        }
        return int(ExitOk);
    });
}

} // namespace

// Builds the show verb, which takes an id as its positional argument or --key in place of it.
Subcommand auditShowVerb()
{
    Subcommand show{QStringLiteral("show"), QStringLiteral("audit show (ID | --key KEY) [--json]"),
                    QStringLiteral("Show an audit entry, or every entry with the key, and the progress rows of "
                                   "each, oldest first; times in ISO 8601. Exit 1 when there is none. Reads only."),
                    {valueOption("key", "The entries with this key instead of one audit id.", "KEY")},
                    showEntry,
                    1,
                    false,
                    {QStringLiteral("tnvctl audit show 12"), QStringLiteral("tnvctl audit show --key deploy-1 --json")},
                    QStringLiteral(R"({"entries": [{"auditId": N, "user": TEXT, "interface": N, "remoteAddr": TEXT, )"
                                   R"("type": N, "baseUrl": TEXT, "created": ISO8601, "extraData": TEXT, "key": TEXT, )"
                                   R"("progress": [{"id": N, "nodeId": N, "nodeIp": TEXT, "nodeName": TEXT, )"
                                   R"("created": ISO8601, "progress": N, "extraData": TEXT}, ...]}, ...]})")};
    // The id may be left out because --key takes its place; showEntry itself rejects having both
    // or neither.
    show.optionalArguments = 1;
    return show;
}
