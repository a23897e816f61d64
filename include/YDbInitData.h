// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YDBINITDATA_H
#define TNVLIB_YDBINITDATA_H

#include "tnvlib_export.h"

#include <QString>

class QTextStream;

/**
 * Connection parameters that YDb reads when it is constructed. Driver names:
 * "QSQLITE" for an SQLite file (getDbName is its path), "DRIZZLE" for a
 * MySQL-protocol server (MariaDB, MySQL), served by Qt's QMYSQL driver; any
 * other name is handed to Qt as it is.
 */
class TNVLIB_EXPORT YDbInitData
{
public:
    YDbInitData();
    YDbInitData(const YDbInitData &);
    YDbInitData &operator=(const YDbInitData &);
    virtual ~YDbInitData();

    virtual QString getUserName() const = 0;
    virtual QString getDbType() const = 0;
    virtual QString getDbName() const = 0;
    virtual QString getPassword() const = 0;
    virtual QString getConnectOptions() const = 0;
    virtual QString getHostName() const = 0;
    virtual unsigned int getPort() const = 0;
    virtual QTextStream *getQueriesXml() const = 0;
};

#endif
