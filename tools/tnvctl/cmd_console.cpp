// SPDX-License-Identifier: MIT
// Requests to the administration console's Web API: notifications, e-mail and
// application synchronisation.

#include "consoleclient.h"
#include "logcapture.h"
#include "subcommands.h"

#include "YException.h"

namespace {

/** The console's answer is known only from the client's log; this reads it there. */
int notify(CommandContext &ctx, const QCommandLineParser &parser)
{
    // The type is the first positional argument, and it is empty when none was given.
    const QString type = parser.positionalArguments().value(0);
    // The only line at level 3 says the notification was sent; a refusal comes at level 4.
    LogCapture log(ctx, QStringLiteral("console"), 4);
    // The target comes from --address, unlike email and sync, which read --console. A null client
    // ends the command with ExitError, and no message is printed here.
    const auto client = makeConsoleClient(ctx, parser, parser.value(QStringLiteral("address")), log.stream());
    if (!client)
        return ExitError;
    try {
        // Only an exception counts as a failure at this point; a refusal by the console is
        // detected from the log below.
        client->sendNotification(type);
    } catch (const YException &e) {
        printError(ctx, e.message());
        return ExitError;
    }
    // Success rests on a level-3 line being present. Without one, the first level-4 line is taken
    // as the console's reason.
    if (log.firstAt(3).isEmpty()) {
        QString reason = log.firstAt(4);
        // QString::remove drops every "Error: " in the reason, not only a leading one.
        reason.remove(QStringLiteral("Error: "));
        printError(ctx, QStringLiteral("the console did not accept the notification: %1").arg(reason));
        return ExitError;
    }
    printRecord(ctx, {{QStringLiteral("sent"), true}});
    return ExitOk;
}

// Asks the console to send a templated e-mail. The request counts as accepted when the client logs
// nothing at level 0.
int email(CommandContext &ctx, const QCommandLineParser &parser)
{
    // Checked before any client is made, so a missing recipient costs no request.
    if (parser.value(QStringLiteral("to")).isEmpty()) {
        printError(ctx, QStringLiteral("--to ADDRESS is required; see 'tnvctl help console email'"));
        return ExitUsage;
    }
    QList<QPair<QByteArray, QByteArray>> params;
    for (const QString &param : parser.values(QStringLiteral("param"))) {
        // Each value splits at its first "=". For example, "lang=de" gives 4, so the key is "lang"
        // and the value "de", and "a=b=c" gives the value "b=c". A value with no "=" (-1) or with
        // an empty key ("=x", 0) is refused.
        const qsizetype equals = param.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            printError(ctx, QStringLiteral("--param needs KEY=VALUE, not \"%1\"").arg(param));
            return ExitUsage;
        }
        // The keys and values are converted with the local 8-bit encoding, and they keep the order
        // in which the options were given.
        params.append({param.left(equals).toLocal8Bit(), param.mid(equals + 1).toLocal8Bit()});
    }
    // A request that was not accepted is logged at level 0.
    LogCapture log(ctx, QStringLiteral("console"), 0);
    // The level passed here is 0, because that is the level at which the client logs a request
    // that was not accepted.
    const auto client = makeConsoleClient(ctx, parser, parser.value(QStringLiteral("console")), log.stream());
    if (!client)
        return ExitError;
    const auto value = [&parser](const char *name) { return parser.value(QLatin1String(name)); };
    // The template name is the first positional argument; unset options arrive as empty texts.
    client->sendEmail(parser.positionalArguments().value(0), value("to"), value("to-name"), value("from"),
                      value("from-name"), value("subject"), value("reply-to"), QString(), params);
    const QString failure = log.firstAt(0);
    if (!failure.isEmpty()) {
        printError(ctx, QStringLiteral("the console did not accept the e-mail request: %1").arg(failure));
        return ExitError;
    }
    printRecord(ctx, {{QStringLiteral("sent"), true}});
    return ExitOk;
}

// Asks the console to synchronise an application onto a server. The exit code is 0 for a 20x
// status, ExitNegative for another status, and ExitError for a status of 0, meaning no answer.
int sync(CommandContext &ctx, const QCommandLineParser &parser)
{
    int appId = 0;
    int serverId = 0;
    // Both ids are required and must be integers; a missing or malformed one gives ExitUsage.
    if (!intOption(ctx, parser, QStringLiteral("app"), appId, true)
        || !intOption(ctx, parser, QStringLiteral("server"), serverId, true))
        return ExitUsage;
    LogCapture log(ctx, QStringLiteral("console"), 0);
    const auto client = makeConsoleClient(ctx, parser, parser.value(QStringLiteral("console")), log.stream());
    if (!client)
        return ExitError;
    const int status = client->applicationSynchronize(appId, serverId);
    // The library's own rule: any status whose decimal text starts with "20".
    if (QString::number(status).startsWith(QLatin1String("20"))) {
        printValue(ctx, QStringLiteral("status"), status);
        return ExitOk;
    }
    // The details carry the status into the JSON error record, {"error": TEXT, "status": N}.
    YJSONElement details = jsonObject();
    jsonAdd(details, QStringLiteral("status"), status);
    // A status of 0 is taken as no answer at all; the captured level-0 line gives the reason.
    if (status == 0) {
        printFailure(ctx, QStringLiteral("the synchronisation request did not reach the console: %1")
                              .arg(log.firstAt(0)),
                     details);
        return ExitError;
    }
    // In text mode the refused status is still printed on stdout, as on success, before the
    // failure message.
    if (!ctx.globals.json) {
        ctx.out << status << '\n';
        ctx.out.flush();
    }
    printFailure(ctx, QStringLiteral("the console refused the synchronisation with HTTP %1: %2")
                          .arg(status)
                          .arg(log.firstAt(0)),
                 details);
    // A refusal exits with ExitNegative, apart from ExitError for no answer; these are the 1 and 2
    // that the sync help names.
    return ExitNegative;
}

} // namespace

// Registers the console group. The email and sync verbs add consoleOptions() to their own options,
// while notify adds only the key-name option.
Command consoleCommand()
{
    return groupCommand(
        QStringLiteral("console"),
        QStringLiteral("Send the console a notification, an e-mail request or an application synchronisation "
                       "request; exit 0 only when the console accepted it."),
        {{QStringLiteral("notify"), QStringLiteral("console notify TYPE --address IP:PORT [--key-name NAME]"),
          QStringLiteral("Notify the console about the server at IP (the request goes to IP on port 10081)."),
          {valueOption("address", "The server concerned, as IP:PORT.", "IP:PORT"), keyNameOption()},
          notify,
          1,
          false,
          {QStringLiteral("tnvctl console notify disk-full --address 192.0.2.5:8080")},
          QStringLiteral(R"({"sent": true})")},
         {QStringLiteral("email"),
          QStringLiteral("console email TEMPLATE --to ADDRESS [--to-name NAME] [--from ADDRESS] [--from-name NAME] "
                         "[--subject TEXT] [--reply-to ADDRESS] [--param KEY=VALUE]..."),
          QStringLiteral("Ask the console to send an e-mail built from the named template."),
          QList<QCommandLineOption>{valueOption("to", "Recipient address.", "ADDRESS"),
                                    valueOption("to-name", "Recipient name.", "NAME"),
                                    valueOption("from", "Sender address.", "ADDRESS"),
                                    valueOption("from-name", "Sender name.", "NAME"),
                                    valueOption("subject", "Subject.", "TEXT"),
                                    valueOption("reply-to", "Reply-to address.", "ADDRESS"),
                                    valueOption("param", "A template parameter; repeat for more.", "KEY=VALUE")} +
              consoleOptions(),
          email,
          1,
          false,
          {QStringLiteral("tnvctl console email welcome --to ann@example.com --param lang=de")},
          QStringLiteral(R"({"sent": true})")},
         {QStringLiteral("sync"), QStringLiteral("console sync --app ID --server ID"),
          QStringLiteral("Ask the console to synchronise an application onto a server; print the HTTP status "
                         "(exit 0 for 20x, 1 for another answer, 2 for none)."),
          QList<QCommandLineOption>{valueOption("app", "Application identifier.", "ID"),
                                    valueOption("server", "Server identifier.", "ID")} +
              consoleOptions(),
          sync,
          0,
          false,
          {QStringLiteral("tnvctl console sync --app 7 --server 2")},
          QStringLiteral(R"({"status": N}; a refusal or no answer gives {"error": TEXT, "status": N})")}});
}
