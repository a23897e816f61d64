#ifndef TNVLIB_YDB_H
#define TNVLIB_YDB_H

#include "YDbConnectionPtr.h"
#include "tnvlib_export.h"

#include <QString>

#include <memory>

class YDbInitData;

/**
 * Opens database connections from a YDbInitData. The parameters are copied at
 * construction, so the parameter object may go right after it.
 *
 * Failures throw YException with the driver's error text; the password never
 * appears in it.
 *
 * Qt database connections belong to the thread that opened them: call
 * getConnection and getTemporaryConnection on the thread that will use the
 * connection.
 */
class TNVLIB_EXPORT YDb
{
public:
    explicit YDb(const YDbInitData *initData);
    ~YDb();
    YDb(const YDb &) = delete;
    YDb &operator=(const YDb &) = delete;

    /** The connection of this YDb, opened on the first call and shared by later calls. Never null. */
    YDbConnectionPtr getConnection();
    /** A new connection of its own, which outlives this YDb. Never null. */
    YDbConnectionPtr getTemporaryConnection();

    /** The Qt driver that serves a driver name: "DRIZZLE" is QMYSQL, others are Qt's own names. */
    static QString qtDriverName(const QString &dbType);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif
