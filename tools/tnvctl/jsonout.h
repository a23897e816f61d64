// SPDX-License-Identifier: MIT
#ifndef TNVCTL_JSONOUT_H
#define TNVCTL_JSONOUT_H

#include "cli.h"

#include "YJSONElement.h"

#include <QPair>
#include <QVariant>

// Every JSON document tnvctl prints is built here, on the library's own JSON
// elements, so that members come out in the order they were added.

YJSONElement jsonObject(const QString &name = QString());
YJSONElement jsonArray(const QString &name = QString());
/** A scalar member or item: booleans, integers, doubles and null keep their JSON type, the rest is text. */
YJSONElement jsonValue(const QString &name, const QVariant &value);
void jsonAdd(YJSONElement &object, const QString &name, const QVariant &value);
YJSONElement jsonStrings(const QString &name, const QStringList &items);

/** Prints the document on one line of stdout and marks the command's document as printed. */
void printDocument(CommandContext &ctx, const YJSONElement &document);

/**
 * A failure that comes with data: "tnvctl: <message>" on stderr and, with
 * --json, one document {"error": message, <the members of details>}.
 */
void printFailure(CommandContext &ctx, const QString &message, const YJSONElement &details);

/** Prints data: one JSON object with --json, otherwise "key value" lines. */
void printRecord(CommandContext &ctx, const QList<QPair<QString, QVariant>> &fields);
/** Prints one value: {"key": value} with --json, otherwise the bare value, easy to use in scripts. */
void printValue(CommandContext &ctx, const QString &key, const QVariant &value);

#endif
