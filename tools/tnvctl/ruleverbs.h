// SPDX-License-Identifier: MIT
#ifndef TNVCTL_RULEVERBS_H
#define TNVCTL_RULEVERBS_H

// The render and apply verbs that monitor-rules, rule-json and pagecache-rules
// share, with their options and the JSON they print.

#include "cli.h"
#include "rulefile.h"

#include <QCommandLineOption>

QCommandLineOption appOption(const char *description);
QCommandLineOption notifyChangeOption();
/** --lenient, for the XML rule files that the tool checks before it renders or posts them. */
QCommandLineOption lenientOption();

/** Bodies one per line, or with --json {"rules": [...]}; then the file's error, if any. */
int renderRules(CommandContext &ctx, const QCommandLineParser &parser, RuleKind kind);

/**
 * Posts the rules of a file that reads whole, and tells which the console
 * refused. The client posts them one by one, logging "Posting ..." before each
 * and a level-0 line for each one refused.
 */
int applyRules(CommandContext &ctx, const QCommandLineParser &parser, RuleKind kind);

/** The documents the two verbs print with --json, as their help shows them. */
extern const char RenderRulesJson[];
extern const char ApplyRulesJson[];

#endif
