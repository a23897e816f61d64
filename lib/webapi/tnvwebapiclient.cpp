// SPDX-License-Identifier: MIT
#include "TNVWebApiClient.h"

#include "QSafeSqlQuery.h"
#include "YDb.h"
#include "YDbConnection.h"

#include "consoledbsettings_p.h"
#include "tnvwebapiclient_p.h"

// The private state is built first with an empty key hash, and loadWebApiKey then fills it in. A
// key that cannot be found only logs, so construction goes on with the hash left empty.
TNVWebApiClient::TNVWebApiClient(YDebug::StreamId streamId, const QString &webApiAddress,
                                 const QString &webApiKeyName, const QString &configDir, const QString &dataDir)
    : d(std::make_unique<Private>(Private{streamId, webApiKeyName,
                                          TNVPrivate::readConsoleDbSettings(configDir, dataDir), webApiAddress,
                                          QString()}))
{
    loadWebApiKey();
}

// Deep copy: each client owns its own Private, so changing the address or hash of one never
// reaches the other.
TNVWebApiClient::TNVWebApiClient(const TNVWebApiClient &other)
    : d(std::make_unique<Private>(*other.d))
{
}

TNVWebApiClient &TNVWebApiClient::operator=(const TNVWebApiClient &other)
{
    *d = *other.d;
    return *this;
}

TNVWebApiClient::~TNVWebApiClient() = default;

bool TNVWebApiClient::loadWebApiKey()
{
    YDbConnectionPtr connection;
    {
        YDb db(&d->guiDbInitData);
        // The YDb exists only inside these braces. The connection it hands out is held by the
        // YDbConnectionPtr and used after the YDb is gone.
        connection = db.getTemporaryConnection();
    }
    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(QStringLiteral("select HASH from GUI_WEBAPI_KEYS where NAME = :name"));
    query.setRepeatable(true);
    query.bindValue(QStringLiteral(":name"), d->webApiKeyName);
    query.exec();
    // Only the first matching row is read. With no row, webApiKeyHash keeps whatever it held
    // before and the method returns false.
    if (query.next()) {
        d->webApiKeyHash = query.value(0).toString();
        return true;
    }
    YDEBUG(d->streamId, 1) << "Failed to find hash key for" << d->webApiKeyName << yflush;
    return false;
}

QString TNVWebApiClient::doGetWebAPIAdderss() const
{
    if (!d->webApiAddress.isEmpty())
        return d->webApiAddress;
    return QStringLiteral("http://127.0.0.1:%1").arg(ConsolePort);
}

const GuiDbInitData &TNVWebApiClient::getGuiDbInitData() const
{
    return d->guiDbInitData;
}
