#include "consoleclient.h"

#include "YException.h"

namespace {
const char DefaultKeyName[] = "tnvctl";
}

void addConsoleOptions(QCommandLineParser &parser)
{
    parser.addOption({QStringLiteral("console"),
                      QStringLiteral("The console's Web API address (default http://127.0.0.1:10081)."),
                      QStringLiteral("URL")});
    parser.addOption({QStringLiteral("key-name"),
                      QStringLiteral("Name of the Web API key in the console's GUI_WEBAPI_KEYS (default %1).")
                          .arg(QLatin1String(DefaultKeyName)),
                      QStringLiteral("NAME")});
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

bool readIntOption(CommandContext &ctx, const QCommandLineParser &parser, const QString &name, int &value,
                   bool required)
{
    if (!parser.isSet(name)) {
        if (required)
            printError(ctx, QStringLiteral("--%1 is required").arg(name));
        return !required;
    }
    bool ok = false;
    const int parsed = parser.value(name).toInt(&ok, 10);
    if (!ok) {
        printError(ctx, QStringLiteral("--%1 needs a decimal integer, not \"%2\"").arg(name, parser.value(name)));
        return false;
    }
    value = parsed;
    return true;
}

QString synopsis(const QStringList &forms)
{
    return forms.join(QStringLiteral("\n  "));
}

bool expectArguments(CommandContext &ctx, const QCommandLineParser &parser, int count, const QStringList &forms)
{
    if (parser.positionalArguments().size() == count)
        return true;
    printError(ctx, QStringLiteral("usage:\n  tnvctl ") + forms.join(QStringLiteral("\n  tnvctl ")));
    return false;
}
