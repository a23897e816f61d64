#include "consoleclient.h"

#include "YException.h"

namespace {
const char DefaultKeyName[] = "tnvctl";
}

QList<QCommandLineOption> consoleOptions()
{
    return {QCommandLineOption(QStringLiteral("console"),
                               QStringLiteral("The console's Web API address (default http://127.0.0.1:10081)."),
                               QStringLiteral("URL")),
            QCommandLineOption(QStringLiteral("key-name"),
                               QStringLiteral("Name of the Web API key in the console's GUI_WEBAPI_KEYS "
                                              "(default %1).")
                                   .arg(QLatin1String(DefaultKeyName)),
                               QStringLiteral("NAME"))};
}

std::unique_ptr<TNVWebApiClient> makeConsoleClient(CommandContext &ctx, const QCommandLineParser &parser,
                                                   const QString &address)
{
    const QString keyName = parser.isSet(QStringLiteral("key-name")) ? parser.value(QStringLiteral("key-name"))
                                                                      : QLatin1String(DefaultKeyName);
    try {
        return std::make_unique<TNVWebApiClient>(YDebug::STDERR, address, keyName,
                                                 ctx.globals.baseDir + QStringLiteral("/etc"), ctx.globals.dataDir);
    } catch (const YException &e) {
        printError(ctx, e.message());
        return nullptr;
    }
}
