// SPDX-License-Identifier: MIT
#ifndef TNVCTL_RULECHECK_H
#define TNVCTL_RULECHECK_H

// The library reads rule files forgivingly: an unknown element or attribute
// is skipped, an unknown match type becomes the broadest match, and a
// monitor rule's misspelt property is sent under its misspelt name. The tool
// checks a file against the documented format first, so that a typing
// mistake is found before anything reaches the console. Every finding starts
// with "FILE:LINE:COLUMN: ", the place of the element's "<".

#include <QIODevice>
#include <QString>
#include <QStringList>

struct RuleCheck
{
    /** Why the file is not well-formed XML; empty when it is. */
    QString xmlError;
    /** Findings that stop the file from being posted, unless the operator says --lenient. */
    QStringList errors;
    /** Findings worth a look that do not stop it. */
    QStringList warnings;
};

/** Page-cache rules: unknown elements and attributes, and match types the console does not know, are errors. */
RuleCheck checkPageCacheRules(QIODevice &file, const QString &name);

/** Monitor rules: an undocumented property is a warning, a rule without a name an error. */
RuleCheck checkMonitorRules(QIODevice &file, const QString &name);

#endif
