// SPDX-License-Identifier: MIT
#include "subcommands.h"

Command groupCommand(const QString &name, const QString &summary, const std::vector<Subcommand> &verbs)
{
    return Command{name, summary, verbs};
}

Command singleCommand(const QString &name, Subcommand what)
{
    const QString summary = what.summary;
    // The single verb gets an empty name and lends its summary to the command.
    what.name.clear();
    return Command{name, summary, {std::move(what)}};
}

QCommandLineOption valueOption(const char *name, const char *description, const char *valueName)
{
    return QCommandLineOption(QLatin1String(name), QLatin1String(description), QLatin1String(valueName));
}

bool intOption(CommandContext &ctx, const QCommandLineParser &parser, const QString &name, int &value,
               bool required)
{
    // An absent optional option returns true and leaves value as the caller set it.
    if (!parser.isSet(name)) {
        if (required)
            printError(ctx, QStringLiteral("--%1 is required").arg(name));
        return !required;
    }
    bool ok = false;
    // Base 10 means "010" reads as 10 and "0x10" is rejected.
    const int parsed = parser.value(name).toInt(&ok, 10);
    if (!ok) {
        printError(ctx, QStringLiteral("--%1 needs a decimal integer, not \"%2\"").arg(name, parser.value(name)));
        return false;
    }
    value = parsed;
    return true;
}
