// SPDX-License-Identifier: MIT
#ifndef TNVCTL_RULEFILE_H
#define TNVCTL_RULEFILE_H

// A rule file read into the form bodies the console receives, for the
// commands that render or post monitor, page-cache and JSON rules.

#include "YWebApi.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <memory>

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
    /** What the format check found that stops the file from being posted. */
    QStringList problems;
    /** What it found that does not (all of it with --lenient). */
    QStringList warnings;
};

/**
 * A FILE argument: a path, or "-" for standard input, read once into a
 * temporary file of the user's alone, because the library reads rules from
 * a path.
 */
class RuleSource
{
public:
    /** False, with error set, when standard input cannot be read. */
    bool open(const QString &argument, QString &error);
    /** The path the library reads. */
    QString path() const;
    /** How messages name the file: the path, or "<stdin>". */
    QString name() const;

private:
    QString m_argument;
    std::unique_ptr<QTemporaryFile> m_copy;
};

/** The rules of the file for the application appId; lenient turns the check's problems into warnings. */
RuleFile readRules(RuleKind kind, const RuleSource &source, int appId, bool lenient);

#endif
