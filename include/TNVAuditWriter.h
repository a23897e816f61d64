// SPDX-License-Identifier: MIT
#ifndef TNVLIB_TNVAUDITWRITER_H
#define TNVLIB_TNVAUDITWRITER_H

#include "TNVAuditProgress.h"
#include "YDbConnectionPtr.h"
#include "YDebug.h"
#include "tnvlib_export.h"

#include <QList>
#include <QString>

#include <memory>

class QSafeSqlQuery;
class TNVDatabaseConfig;

/**
 * Who writes progress rows: the node's identifier and address, and the
 * directories of the database ini file (base directory) and of the local
 * database (data directory). A default-constructed one names node -1, the
 * daemon tables' value for "no single node".
 */
struct TNVAuditWriterIniData
{
    QString baseDir;
    QString dataDir;
    int nodeId = -1;
    QString nodeIp;
};

/**
 * Writes audit progress rows (TNV_AUDIT_PROGRESS) for one node, over a
 * connection set with setDbConnection or, without one, over a temporary
 * connection to the daemon database configured in the ini file, opened per
 * write call.
 *
 * A write call commits once, whatever the length of its list: its rows go in
 * one transaction. Writing never throws YException: a failure is logged at
 * level 0 on the writer's stream, and the rest of a list is skipped (the rows
 * before the failing one are committed all the same). Call it outside a
 * transaction of your own on the connection: on a server, beginning the
 * writer's transaction commits the caller's. A writer built from the stream alone has node id -1 and can write only
 * after setDbConnection; asked to write before that it logs the failure.
 *
 * Copies share the configuration read at construction and the set connection;
 * both are released with the last of them. A connection handed over as a
 * handle that owns it (from YDb) stays open while the writer holds it, so a
 * temporary connection may be set and forgotten by the caller.
 */
class TNVLIB_EXPORT TNVAuditWriter
{
public:
    explicit TNVAuditWriter(YDebug::StreamId streamId);
    /** Reads the database ini file below iniData.baseDir at once. */
    TNVAuditWriter(YDebug::StreamId streamId, const TNVAuditWriterIniData &iniData);
    TNVAuditWriter(const TNVAuditWriter &other);
    TNVAuditWriter &operator=(const TNVAuditWriter &other);
    ~TNVAuditWriter();

    /** Writes over this connection from now on; the writer keeps a copy of the handle. */
    void setDbConnection(YDbConnectionPtr connection);

    void write(const TNVAuditProgress &item);
    /** Writes the reports in list order, all over one connection and with one creation time. */
    void write(const QList<TNVAuditProgress> &items);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif
