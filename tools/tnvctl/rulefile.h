#ifndef TNVCTL_RULEFILE_H
#define TNVCTL_RULEFILE_H

// A rule file read into the form bodies the console receives, for the
// commands that render or post monitor, page-cache and JSON rules.

#include "YWebApi.h"

#include <QByteArray>
#include <QList>
#include <QString>

enum class RuleKind { Monitor, PageCache, Json };

/** One rule as the console receives it. */
struct Rule
{
    QString name;
    YWebApi::formFields fields;
    QByteArray body;
};

/** The rules of a file; error says why the file could not be read whole (the rules before it are kept). */
struct RuleFile
{
    QList<Rule> rules;
    QString error;
};

/** The rules of the file at path, for the application appId. */
RuleFile readRules(RuleKind kind, const QString &path, int appId);

#endif
