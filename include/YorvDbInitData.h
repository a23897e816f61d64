// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YORVDBINITDATA_H
#define TNVLIB_YORVDBINITDATA_H

#include "TNVDatabaseConfig.h"
#include "YDbInitData.h"
#include "tnvlib_export.h"

#include <QString>

#include <memory>

/**
 * Connection parameters of the daemon's database, derived from a copy of a
 * TNVDatabaseConfig taken at construction (later changes to the caller's
 * configuration do not reach it).
 *
 * Type "SQLITE" (exact, case-sensitive): driver "QSQLITE", the file
 * <data dir>/db/tnv.db and a busy time-out of 15000 ms. Any other type, the
 * empty one included: driver "DRIZZLE" (a MySQL-protocol server) and the
 * configured database name. Host, user, password and port are passed on as
 * configured in both cases.
 */
class TNVLIB_EXPORT YorvDbInitData : public YDbInitData
{
public:
    /** config must not be null; it is copied. */
    explicit YorvDbInitData(const TNVDatabaseConfig *config);
    YorvDbInitData(const YorvDbInitData &other);
    YorvDbInitData &operator=(const YorvDbInitData &other);
    ~YorvDbInitData() override;

    QString getUserName() const override;
    QString getDbType() const override;
    QString getDbName() const override;
    QString getPassword() const override;
    QString getConnectOptions() const override;
    QString getHostName() const override;
    unsigned int getPort() const override;
    /** Always null: the daemon database has no query file. */
    QTextStream *getQueriesXml() const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif
