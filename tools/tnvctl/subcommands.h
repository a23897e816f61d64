#ifndef TNVCTL_SUBCOMMANDS_H
#define TNVCTL_SUBCOMMANDS_H

#include "cli.h"

#include <QCommandLineOption>
#include <QList>
#include <QPair>
#include <QVariant>

/** One verb of a command group, e.g. "insert" of "task insert". */
struct Subcommand
{
    QString name;
    QString synopsis;
    QString summary;
    QList<QCommandLineOption> options;
    std::function<int(CommandContext &, const QCommandLineParser &)> run;
    /** Positional arguments after the verb (e.g. 1 for "monitor-rules render FILE"). */
    int arguments = 0;
};

/** A group command whose args[1] picks one of the subcommands; --help lists them all. */
Command groupCommand(const QString &name, const QString &summary, const std::vector<Subcommand> &subcommands);

/** An option that takes a value, e.g. valueOption("type", "Task type.", "N"). */
QCommandLineOption valueOption(const char *name, const char *description, const char *valueName);

/**
 * Reads an integer option. Returns false after printing a usage error when the
 * option is missing (required) or not a decimal integer; value keeps its
 * default when an optional option is absent.
 */
bool intOption(CommandContext &ctx, const QCommandLineParser &parser, const QString &name, int &value,
               bool required = false);

/** Prints data: one JSON object with --json, otherwise "key value" lines. */
void printRecord(CommandContext &ctx, const QList<QPair<QString, QVariant>> &fields);
/** Prints one value: {"key": value} with --json, otherwise the bare value, easy to use in scripts. */
void printValue(CommandContext &ctx, const QString &key, const QVariant &value);

#endif
