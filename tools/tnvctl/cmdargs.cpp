/*
 * Turns a command group's options and run function into a Command whose run builds a fresh parser
 * on each call, adds the group's options, and lets parseCommand add and parse the common ones
 * before handing over. expectArguments and readIntOption print a usage error and return false, so
 * a run function can stop at the first bad argument.
 */
#include "cmdargs.h"

Command makeCommand(const QString &name, const QStringList &forms, const QString &summary,
                    void (*addOptions)(QCommandLineParser &),
                    int (*run)(CommandContext &, const QCommandLineParser &, const QStringList &forms))
{
    // parseCommand wants the command for its help text; the copy needs no run function.
    const Command described{name, forms.join(QStringLiteral("\n  ")), summary, {}};
    // The copy kept in the lambda has an empty run function, so it does not capture the command
    // that contains it.
    Command command = described;
    command.run = [described, forms, addOptions, run](CommandContext &ctx, const QStringList &args) {
        QCommandLineParser parser;
        addOptions(parser);
        int exitCode = ExitOk;
        // When parseCommand returns false it has set exitCode itself, and the command ends with
        // that code without calling run.
        if (!parseCommand(ctx, parser, args, described, exitCode))
            return exitCode;
        return run(ctx, parser, forms);
    };
    return command;
}

// The count must match exactly. The usage text puts "tnvctl " before each form: {"a X", "b"}
// prints "usage:", "  tnvctl a X" and "  tnvctl b" on separate lines.
bool expectArguments(CommandContext &ctx, const QCommandLineParser &parser, int count, const QStringList &forms)
{
    if (parser.positionalArguments().size() == count)
        return true;
    printError(ctx, QStringLiteral("usage:\n  tnvctl ") + forms.join(QStringLiteral("\n  tnvctl ")));
    return false;
}

// When the option is missing and not required, the result is true and value keeps whatever default
// the caller put in it.
bool readIntOption(CommandContext &ctx, const QCommandLineParser &parser, const QString &name, int &value,
                   bool required)
{
    if (!parser.isSet(name)) {
        if (required)
            printError(ctx, QStringLiteral("--%1 is required").arg(name));
        return !required;
    }
    bool ok = false;
    // Base 10 only, so "0x10" is rejected.
    const int parsed = parser.value(name).toInt(&ok, 10);
    if (!ok) {
        printError(ctx, QStringLiteral("--%1 needs a decimal integer, not \"%2\"").arg(name, parser.value(name)));
        return false;
    }
    value = parsed;
    return true;
}
