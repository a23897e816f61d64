#include "daemondb.h"

#include "TNVDatabaseConfig.h"
#include "YDb.h"
#include "YorvDbInitData.h"

YDbConnectionPtr openDaemonDatabase(const CommandContext &ctx, DaemonDatabase which)
{
    TNVDatabaseConfig config(YDebug::STDERR, ctx.globals.baseDir, ctx.globals.dataDir);
    if (which == DaemonDatabase::LocalFile)
        config.setDbType(QStringLiteral("SQLITE"));
    const YorvDbInitData params(&config);
    YDb db(&params);
    return db.getTemporaryConnection();
}
