// SPDX-License-Identifier: MIT
#include "consoleclient.h"

#include "daemondb.h"

#include "YException.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QUrl>

namespace {
// Builds the options and the Web API client that the console commands share, and tests beforehand
// whether the console can be reached. makeConsoleClient takes the key name from --key-name or the
// fixed default and requires the database settings file. It hands the client the etc directory
// below the base directory and the data directory, and returns it only once its key has loaded; on
// every other path it prints one error and returns null. whyConsoleUnreachable opens one TCP
// connection to the address's host and port, so a caller can report a dead console before it posts
// anything.
const char DefaultKeyName[] = "tnvctl";
// As long as a request's own connection attempt may take.
constexpr int ConnectTimeoutMs = 10000;

QString keyNameOf(const QCommandLineParser &parser)
{
    return parser.isSet(QStringLiteral("key-name")) ? parser.value(QStringLiteral("key-name"))
                                                    : QLatin1String(DefaultKeyName);
}
} // namespace

QCommandLineOption keyNameOption()
{
    return QCommandLineOption(QStringLiteral("key-name"),
                              QStringLiteral("Name of the Web API key in the console's GUI_WEBAPI_KEYS (default %1).")
                                  .arg(QLatin1String(DefaultKeyName)),
                              QStringLiteral("NAME"));
}

QList<QCommandLineOption> consoleOptions()
{
    return {QCommandLineOption(QStringLiteral("console"),
                               QStringLiteral("The console's Web API address (default http://127.0.0.1:10081)."),
                               QStringLiteral("URL")),
            keyNameOption()};
}

std::unique_ptr<TNVWebApiClient> makeConsoleClient(CommandContext &ctx, const QCommandLineParser &parser,
                                                   const QString &address, YDebug::StreamId stream)
{
    const QString keyName = keyNameOf(parser);
    // A YException from requireDatabaseIni, from the client's constructor or from the key lookup
    // lands in the catch below, so each failure prints one message and ends in the null return.
    try {
        // The console's database is found through the same settings file.
        requireDatabaseIni(ctx.globals);
        auto client = std::make_unique<TNVWebApiClient>(stream, address, keyName,
                                                        ctx.globals.baseDir + QStringLiteral("/etc"),
                                                        ctx.globals.dataDir);
        if (client->loadWebApiKey())
            return client;
        printError(ctx, QStringLiteral("no Web API key named \"%1\" in the console's GUI_WEBAPI_KEYS; nothing was "
                                       "sent ('tnvctl key add %1' stores one, --key-name names another)")
                            .arg(keyName));
    } catch (const YException &e) {
        printError(ctx, e.message());
    }
    return nullptr;
}

QString consoleAddressOrDefault(const QString &address)
{
    return address.isEmpty() ? QStringLiteral("http://127.0.0.1:%1").arg(TNVWebApiClient::ConsolePort) : address;
}

QString whyConsoleUnreachable(const QString &address)
{
    const QUrl url(consoleAddressOrDefault(address));
    QTcpSocket socket;
    // As the client's requests: straight to the address, no proxy.
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(url.host(), quint16(url.port(url.scheme() == QLatin1String("https") ? 443 : 80)));
    if (socket.waitForConnected(ConnectTimeoutMs)) {
        // abort drops the connection at once; it was opened only to prove that the port answers.
        socket.abort();
        return QString();
    }
    // The socket's own error text, for example a refused connection or a timeout after
    // ConnectTimeoutMs, is what the caller shows.
    return socket.errorString();
}
