// Requests to the administration console's Web API: notifications, e-mail and
// application synchronisation.

#include "cmdargs.h"
#include "consoleclient.h"

#include "YException.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

void addOptions(QCommandLineParser &parser)
{
    addConsoleOptions(parser);
    const struct
    {
        const char *name;
        const char *description;
        const char *value;
    } options[] = {
        {"address", "notify: the server concerned, as IP:PORT (the request goes to IP on port 10081).", "IP:PORT"},
        {"to", "email: recipient address.", "ADDRESS"},
        {"to-name", "email: recipient name.", "NAME"},
        {"from", "email: sender address.", "ADDRESS"},
        {"from-name", "email: sender name.", "NAME"},
        {"subject", "email: subject.", "TEXT"},
        {"reply-to", "email: reply-to address.", "ADDRESS"},
        {"param", "email: a template parameter; repeat for more.", "KEY=VALUE"},
        {"app", "sync: application identifier.", "ID"},
        {"server", "sync: server identifier.", "ID"},
    };
    for (const auto &option : options)
        parser.addOption({QLatin1String(option.name), QLatin1String(option.description), QLatin1String(option.value)});
}

int notify(CommandContext &ctx, const QCommandLineParser &parser)
{
    const auto client = makeConsoleClient(ctx, parser, parser.value(QStringLiteral("address")));
    if (!client)
        return ExitError;
    try {
        client->sendNotification(parser.positionalArguments()[1]);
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
    auto value = [&parser](const char *name) { return parser.value(QLatin1String(name)); };
    client->sendEmail(parser.positionalArguments()[1], value("to"), value("to-name"), value("from"),
                      value("from-name"), value("subject"), value("reply-to"), QString(), params);
    return ExitOk;
}

int sync(CommandContext &ctx, const QCommandLineParser &parser)
{
    int appId = 0;
    int serverId = 0;
    if (!readIntOption(ctx, parser, QStringLiteral("app"), appId, true)
        || !readIntOption(ctx, parser, QStringLiteral("server"), serverId, true))
        return ExitUsage;
    const auto client = makeConsoleClient(ctx, parser, parser.value(QStringLiteral("console")));
    if (!client)
        return ExitError;
    const int status = client->applicationSynchronize(appId, serverId);
    if (ctx.globals.json)
        ctx.out << QJsonDocument(QJsonObject{{QStringLiteral("status"), status}}).toJson(QJsonDocument::Compact);
    else
        ctx.out << status;
    ctx.out << '\n';
    ctx.out.flush();
    return QString::number(status).startsWith(QLatin1String("20")) ? ExitOk : ExitNegative;
}

int runConsole(CommandContext &ctx, const QCommandLineParser &parser, const QStringList &forms)
{
    const QString action = parser.positionalArguments().value(0);
    const int expected = action == QLatin1String("sync") ? 1
                         : (action == QLatin1String("notify") || action == QLatin1String("email")) ? 2
                                                                                                   : -1;
    if (!expectArguments(ctx, parser, expected, forms))
        return ExitUsage;
    if (action == QLatin1String("notify"))
        return notify(ctx, parser);
    if (action == QLatin1String("email"))
        return email(ctx, parser);
    return sync(ctx, parser);
}

} // namespace

Command consoleCommand()
{
    return makeCommand(
        QStringLiteral("console"),
        {QStringLiteral("console notify TYPE --address IP:PORT"),
         QStringLiteral("console email TEMPLATE --to ADDRESS [--to-name NAME] [--from ADDRESS] [--from-name NAME]\n"
                        "      [--subject TEXT] [--reply-to ADDRESS] [--param KEY=VALUE]..."),
         QStringLiteral("console sync --app ID --server ID")},
        QStringLiteral("Sends the console a notification, an e-mail request or an application synchronisation "
                       "request (sync prints the HTTP status; exit 0 for 20x, 1 otherwise)."),
        &addOptions, &runConsole);
}
