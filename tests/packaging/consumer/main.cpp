// SPDX-License-Identifier: MIT
// A program outside the project, built against the installed library with
// every warning an error. It uses what a component author needs beyond the
// base classes: the version macros, the names of a directives request and the
// key of an inserted task, the loaded library's version. Prints "consumer ok <version>" on success.
#include <TNVIpcProtocol.h>
#include <TNVLibVersion.h>
#include <TNVTaskInserter.h>
#include <YDebug.h>
#include <YException.h>
#include <YJSONRoot.h>
#include <YorvDbSQliteInfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

static_assert(TNVLIB_VERSION == ((TNVLIB_VERSION_MAJOR << 16) | (TNVLIB_VERSION_MINOR << 8) | TNVLIB_VERSION_PATCH));
static_assert(TNVLIB_VERSION_CHECK(1, 2, 3) == 0x010203);
#if TNVLIB_VERSION < TNVLIB_VERSION_CHECK(2, 0, 0)
#error "find_package(TNVLib 2) found an older version"
#endif

namespace {

int fail(const char *what)
{
    std::fprintf(stderr, "consumer: %s\n", what);
    return 1;
}

// A daemon database with its task table, as `tnvctl db init` leaves it.
bool createDaemonDatabase(const QString &dataDir)
{
    if (!QDir(dataDir).mkpath(QStringLiteral("db")))
        return false;
    bool created = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("setup"));
        db.setDatabaseName(dataDir + QStringLiteral("/db/tnv.db"));
        created = db.open() &&
            QSqlQuery(db).exec(QStringLiteral("CREATE TABLE TNV_TASKS (TNV_TASKS_SEQUENCE INTEGER PRIMARY KEY "
                                              "AUTOINCREMENT, NODE_ID INTEGER, TASK_ID INTEGER, EXTRA_DATA BLOB)"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    return created;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("consumer"), 3);

    const QStringList names =
        TNVIpcProtocol::getRequestedDirectives(YJSONRoot(QByteArray("{\"type\":3,\"directives\":[\"b\",\"a\"]}")));
    if (names != QStringList{QStringLiteral("b"), QStringLiteral("a")})
        return fail("getRequestedDirectives");

    if (std::strcmp(TNVLibRuntimeVersion(), TNVLIB_VERSION_STRING) != 0)
        return fail("the loaded library is not the one built");

    QTemporaryDir dataDir;
    if (!dataDir.isValid() || !createDaemonDatabase(dataDir.path()))
        return fail("cannot create the scratch database");
    try {
        TNVTaskInserter inserter(stream);
        if (inserter.getSequenceKey() != 0)
            return fail("getSequenceKey before any insert");
        inserter.setTaskType(tnv::TaskType(7));
        const YDbConnectionPtr connection =
            YorvDbSQliteInfo::get(dataDir.path()).connection(YorvDbSQliteInfo::DAEMON_TYPE);
        inserter.insert(connection, false, 0);
        inserter.insert(connection, false, 0);
        if (inserter.getSequenceKey() != 2)
            return fail("getSequenceKey after two inserts");
    } catch (const YException &e) {
        std::fprintf(stderr, "consumer: %s\n", e.what());
        return 1;
    }

    std::printf("consumer ok %s\n", TNVLIB_VERSION_STRING);
    return 0;
}
