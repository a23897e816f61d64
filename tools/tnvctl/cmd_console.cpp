// Requests to the administration console's Web API: notifications, e-mail and
// application synchronisation.

#include "consoleclient.h"
#include "subcommands.h"

#include "YException.h"

namespace {

int notify(CommandContext &ctx, const QCommandLineParser &parser)
{
    const auto client = makeConsoleClient(ctx, parser, parser.value(QStringLiteral("address")));
    if (!client)
        return ExitError;
    try {
        client->sendNotification(parser.positionalArguments().value(0));
    } catch (const YException &e) {
        printError(ctx, e.message());
        return ExitError;
    }
    return ExitOk;
}

int email(CommandContext &ctx, const QCommandLineParser &parser)
{
    QList<QPair<QByteArray, QByteArray>> params;
    for (const QString &param : parser.values(QStringLiteral("param"))) {
        const qsizetype equals = param.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            printError(ctx, QStringLiteral("--param needs KEY=VALUE, not \"%1\"").arg(param));
            return ExitUsage;
        }
        params.append({param.left(equals).toLocal8Bit(), param.mid(equals + 1).toLocal8Bit()});
    }
    const auto client = makeConsoleClient(ctx, parser, parser.value(QStringLiteral("console")));
    if (!client)
        return ExitError;
    const auto value = [&parser](const char *name) { return parser.value(QLatin1String(name)); };
    client->sendEmail(parser.positionalArguments().value(0), value("to"), value("to-name"), value("from"),
                      value("from-name"), value("subject"), value("reply-to"), QString(), params);
    return ExitOk;
}

int sync(CommandContext &ctx, const QCommandLineParser &parser)
{
    int appId = 0;
    int serverId = 0;
    if (!intOption(ctx, parser, QStringLiteral("app"), appId, true)
        || !intOption(ctx, parser, QStringLiteral("server"), serverId, true))
        return ExitUsage;
    const auto client = makeConsoleClient(ctx, parser, parser.value(QStringLiteral("console")));
    if (!client)
        return ExitError;
    const int status = client->applicationSynchronize(appId, serverId);
    printValue(ctx, QStringLiteral("status"), status);
    // The library's own rule: any status whose decimal text starts with "20".
    return QString::number(status).startsWith(QLatin1String("20")) ? ExitOk : ExitNegative;
}

} // namespace

Command consoleCommand()
{
    return groupCommand(
        QStringLiteral("console"),
        QStringLiteral("Send the console a notification, an e-mail request or an application synchronisation "
                       "request."),
        {{QStringLiteral("notify"), QStringLiteral("console notify TYPE --address IP:PORT"),
          QStringLiteral("Notify the console about the server at IP (the request goes to IP on port 10081)."),
          QList<QCommandLineOption>{valueOption("address", "The server concerned, as IP:PORT.", "IP:PORT")} +
              consoleOptions(),
          notify, 1},
         {QStringLiteral("email"),
          QStringLiteral("console email TEMPLATE --to ADDRESS [--to-name NAME] [--from ADDRESS] [--from-name NAME]\n"
                         "      [--subject TEXT] [--reply-to ADDRESS] [--param KEY=VALUE]..."),
          QStringLiteral("Ask the console to send an e-mail built from the named template."),
          QList<QCommandLineOption>{valueOption("to", "Recipient address.", "ADDRESS"),
                                    valueOption("to-name", "Recipient name.", "NAME"),
                                    valueOption("from", "Sender address.", "ADDRESS"),
                                    valueOption("from-name", "Sender name.", "NAME"),
                                    valueOption("subject", "Subject.", "TEXT"),
                                    valueOption("reply-to", "Reply-to address.", "ADDRESS"),
                                    valueOption("param", "A template parameter; repeat for more.", "KEY=VALUE")} +
              consoleOptions(),
          email, 1},
         {QStringLiteral("sync"), QStringLiteral("console sync --app ID --server ID"),
          QStringLiteral("Ask the console to synchronise an application onto a server; print the HTTP status "
                         "(exit 0 for 20x, 1 otherwise)."),
          QList<QCommandLineOption>{valueOption("app", "Application identifier.", "ID"),
                                    valueOption("server", "Server identifier.", "ID")} +
              consoleOptions(),
          sync}});
}
