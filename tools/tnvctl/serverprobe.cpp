// SPDX-License-Identifier: MIT
#include "serverprobe.h"

#include "jsonout.h"

#include "QSafeSqlQuery.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YDbInitData.h"
#include "YException.h"

#include <QHash>

namespace {

// Name and value rows of a SHOW statement.
QHash<QString, QString> shown(const QSqlDatabase &db, const QString &statement)
{
    QSafeSqlQuery query(db);
    query.prepare(statement);
    query.exec();
    QHash<QString, QString> values;
    while (query.next())
        values.insert(query.value(0).toString().toLower(), query.value(1).toString());
    return values;
}

// A proxy in front answers on the named port while the server listens on its own.
bool throughProxy(const ServerProbe &probe, unsigned namedPort)
{
    // A port of 0 means the server's port is unknown, since toInt yields 0 for a missing value, so
    // no proxy is claimed then; an ini port of 3307 and a server port of 3306 give true.
    return probe.port > 0 && unsigned(probe.port) != namedPort;
}

} // namespace

ServerProbe probeServer(const YDbInitData &initData)
{
    // On any YException the probe comes back with only error set; the other members keep their
    // defaults.
    ServerProbe probe;
    try {
        // The connection is opened and used inside the try, so a failure to connect and a failure
        // to query both end up in probe.error.
        YDb db(&initData);
        const YDbConnectionPtr connection = db.getTemporaryConnection();
        const QSqlDatabase sql = connection->getDatabase();
        const QHash<QString, QString> variables =
            shown(sql, QStringLiteral("SHOW GLOBAL VARIABLES WHERE Variable_name IN ('port', 'version', "
                                      "'wsrep_node_name')"));
        // A server without Galera has none of these; one with it switched off says size 0.
        const QHash<QString, QString> status =
            shown(sql, QStringLiteral("SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_cluster_size', "
                                      "'wsrep_local_state_comment')"));
        probe.version = variables.value(QStringLiteral("version"));
        // A missing or non-numeric value gives 0, which throughProxy reads as unknown.
        probe.port = variables.value(QStringLiteral("port")).toInt();
        probe.clusterSize = status.value(QStringLiteral("wsrep_cluster_size")).toInt();
        // The node name and state are read only for a cluster node; otherwise they stay empty.
        if (probe.clusterSize > 0) {
            probe.nodeName = variables.value(QStringLiteral("wsrep_node_name"));
            probe.localState = status.value(QStringLiteral("wsrep_local_state_comment"));
        }
    } catch (const YException &e) {
        probe.error = e.message();
    }
    return probe;
}

QString serverText(const ServerProbe &probe, unsigned namedPort)
{
    // When the server was not reached the other members hold only defaults, so only the error is
    // shown.
    if (!probe.error.isEmpty())
        return QStringLiteral("not reached: ") + probe.error;
    QString text = QStringLiteral("%1, listening on port %2").arg(probe.version).arg(probe.port);
    if (throughProxy(probe, namedPort))
        text += QStringLiteral(" (the ini names port %1: a proxy or forward is in between)").arg(namedPort);
    return text;
}

QString clusterText(const ServerProbe &probe)
{
    if (!probe.error.isEmpty())
        return QStringLiteral("unknown");
    // Covers both a server without Galera, where the status is missing and parses as 0, and one
    // that reports size 0.
    if (probe.clusterSize <= 0)
        return QStringLiteral("none (not a Galera cluster node)");
    return QStringLiteral("Galera, %1 nodes; this is %2, %3").arg(probe.clusterSize).arg(probe.nodeName, probe.localState);
}

YJSONElement serverJson(const ServerProbe &probe, unsigned namedPort)
{
    YJSONElement json = jsonObject(QStringLiteral("server"));
    // "reached" is always present; the other members appear only when the server was reached.
    jsonAdd(json, QStringLiteral("reached"), probe.error.isEmpty());
    if (!probe.error.isEmpty()) {
        jsonAdd(json, QStringLiteral("error"), probe.error);
        return json;
    }
    jsonAdd(json, QStringLiteral("version"), probe.version);
    jsonAdd(json, QStringLiteral("port"), probe.port);
    jsonAdd(json, QStringLiteral("throughProxy"), throughProxy(probe, namedPort));
    // The "cluster" member is left out entirely for a server that is no cluster node.
    if (probe.clusterSize > 0) {
        YJSONElement cluster = jsonObject(QStringLiteral("cluster"));
        jsonAdd(cluster, QStringLiteral("size"), probe.clusterSize);
        jsonAdd(cluster, QStringLiteral("node"), probe.nodeName);
        jsonAdd(cluster, QStringLiteral("localState"), probe.localState);
        json.append(cluster);
    }
    return json;
}
