#include "TNVWebApiClient.h"

#include "QSafeSqlQuery.h"
#include "YDb.h"
#include "YDbConnection.h"

#include "consoledbsettings_p.h"

TNVWebApiClient::TNVWebApiClient(YDebug::StreamId streamId, const QString &webApiAddress,
                                 const QString &webApiKeyName, const QString &configDir, const QString &dataDir)
    : streamId(streamId)
    , webApiKeyName(webApiKeyName)
    , guiDbInitData(TNVPrivate::readConsoleDbSettings(configDir, dataDir))
    , webApiAddress(webApiAddress)
{
    loadWebApiKey();
}

TNVWebApiClient::TNVWebApiClient(const TNVWebApiClient &other) = default;
TNVWebApiClient &TNVWebApiClient::operator=(const TNVWebApiClient &other) = default;
TNVWebApiClient::~TNVWebApiClient() = default;

bool TNVWebApiClient::loadWebApiKey()
{
    YDbConnectionPtr connection;
    {
        YDb db(&guiDbInitData);
        connection = db.getTemporaryConnection();
    }
    QSafeSqlQuery query(connection->getDatabase());
    query.prepare(QStringLiteral("select HASH from GUI_WEBAPI_KEYS where NAME = :name"));
    query.setRepeatable(true);
    query.bindValue(QStringLiteral(":name"), webApiKeyName);
    query.exec();
    if (query.next()) {
        webApiKeyHash = query.value(0).toString();
        return true;
    }
    YDEBUG(streamId, 1) << "Failed to find hash key for" << webApiKeyName << yflush;
    return false;
}

QString TNVWebApiClient::doGetWebAPIAdderss() const
{
    if (!webApiAddress.isEmpty())
        return webApiAddress;
    return QStringLiteral("http://127.0.0.1:%1").arg(ConsolePort);
}

const GuiDbInitData &TNVWebApiClient::getGuiDbInitData() const
{
    return guiDbInitData;
}
