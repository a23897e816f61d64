// SPDX-License-Identifier: MIT
#ifndef TNVCTL_HELP_H
#define TNVCTL_HELP_H

#include "cli.h"

// Everything that describes tnvctl to a person or a shell is made from the
// command table (allCommands()), so that --help, the man page and the
// completion cannot drift apart.

/** "task insert", or "status" for a command without verbs. */
QString verbPath(const Command &command, const Subcommand &verb);

/** tnvctl --help. */
QString mainHelp();
/** tnvctl help GROUP: the group's verbs. */
QString commandHelp(const Command &command);
/** tnvctl help GROUP VERB: synopsis, options, examples and the --json shape. */
QString verbHelp(const Subcommand &verb);

/** The man page tnvctl(1), in roff. */
QString manPage();
/** A bash completion script for tnvctl. */
QString bashCompletion();

#endif
