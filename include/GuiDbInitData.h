// SPDX-License-Identifier: MIT
#ifndef TNVLIB_GUIDBINITDATA_H
#define TNVLIB_GUIDBINITDATA_H

#include "YDbInitData.h"
#include "tnvlib_export.h"

#include <QString>

#include <memory>

/**
 * Connection parameters of the administration console's own database: the
 * SQLite file "gui.db" in dbDir when the configured type is exactly "SQLITE",
 * otherwise a MySQL-protocol server ("DRIZZLE") with the configured name.
 * Holds the database password; never log it.
 */
class TNVLIB_EXPORT GuiDbInitData : public YDbInitData
{
public:
    GuiDbInitData();
    GuiDbInitData(const QString &dbDir, const QString &configuredType, const QString &userName,
                  const QString &password, const QString &hostName, const QString &dbName, unsigned int port);
    GuiDbInitData(const GuiDbInitData &other);
    GuiDbInitData &operator=(const GuiDbInitData &other);
    ~GuiDbInitData() override;

    QString getUserName() const override;
    QString getDbType() const override;
    /** The path of "gui.db" inside dbDir for "QSQLITE", the configured name otherwise. */
    QString getDbName() const override;
    QString getPassword() const override;
    /** Always empty. */
    QString getConnectOptions() const override;
    QString getHostName() const override;
    unsigned int getPort() const override;
    /** Always null: the console database has no queries file. */
    QTextStream *getQueriesXml() const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif
