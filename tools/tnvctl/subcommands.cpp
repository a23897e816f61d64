#include "subcommands.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

int runSubcommand(CommandContext &ctx, const QStringList &args, const QString &group,
                  const std::vector<Subcommand> &subcommands)
{
    const auto found = std::find_if(subcommands.begin(), subcommands.end(),
                                     [&](const Subcommand &s) { return args.size() > 1 && s.name == args[1]; });
    if (found == subcommands.end()) {
        QStringList synopses;
        for (const Subcommand &s : subcommands)
            synopses << QStringLiteral("  tnvctl ") + s.synopsis;
        const QString list = synopses.join(QLatin1Char('\n'));
        if (args.size() > 1 && (args[1] == QLatin1String("--help") || args[1] == QLatin1String("-h"))) {
            ctx.out << "Usage:\n" << list << '\n';
            ctx.out.flush();
            return ExitOk;
        }
        printError(ctx, (args.size() > 1 ? QStringLiteral("unknown %1 subcommand \"%2\"").arg(group, args[1])
                                         : QStringLiteral("%1 needs a subcommand").arg(group)) +
                            QStringLiteral("; usage:\n") + list);
        return ExitUsage;
    }
    const Command asCommand{group + QLatin1Char(' ') + found->name, found->synopsis, found->summary, {}};
    QCommandLineParser parser;
    parser.addOptions(found->options);
    int exitCode = ExitOk;
    if (!parseCommand(ctx, parser, args.mid(1), asCommand, exitCode))
        return exitCode;
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > found->arguments) {
        printError(ctx, QStringLiteral("unexpected argument \"%1\"").arg(positional.value(found->arguments)));
        return ExitUsage;
    }
    if (positional.size() < found->arguments) {
        printError(ctx, QStringLiteral("missing argument; usage: tnvctl %1").arg(found->synopsis));
        return ExitUsage;
    }
    return found->run(ctx, parser);
}

} // namespace

Command groupCommand(const QString &name, const QString &summary, const std::vector<Subcommand> &subcommands)
{
    QStringList synopses;
    for (const Subcommand &s : subcommands)
        synopses << s.synopsis;
    return Command{name, synopses.join(QStringLiteral("\n  ")), summary,
                   [name, subcommands](CommandContext &ctx, const QStringList &args) {
                       return runSubcommand(ctx, args, name, subcommands);
                   }};
}

QCommandLineOption valueOption(const char *name, const char *description, const char *valueName)
{
    return QCommandLineOption(QLatin1String(name), QLatin1String(description), QLatin1String(valueName));
}

bool intOption(CommandContext &ctx, const QCommandLineParser &parser, const QString &name, int &value,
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

void printRecord(CommandContext &ctx, const QList<QPair<QString, QVariant>> &fields)
{
    if (ctx.globals.json) {
        QJsonObject object;
        for (const auto &field : fields)
            object.insert(field.first, QJsonValue::fromVariant(field.second));
        ctx.out << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
    } else {
        int width = 0;
        for (const auto &field : fields)
            width = std::max(width, int(field.first.size()));
        for (const auto &field : fields)
            ctx.out << field.first.leftJustified(width + 2) << field.second.toString() << '\n';
    }
    ctx.out.flush();
}

void printValue(CommandContext &ctx, const QString &key, const QVariant &value)
{
    if (ctx.globals.json) {
        printRecord(ctx, {{key, value}});
        return;
    }
    ctx.out << value.toString() << '\n';
    ctx.out.flush();
}
