// SPDX-License-Identifier: MIT
#ifndef TNVCTL_CHECK_REPLYSHAPE_H
#define TNVCTL_CHECK_REPLYSHAPE_H

// The shapes a component's replies must have, as the vectors file names them.

#include "checkcase.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

enum class ReplyShape {
    /** The three status members with their types, and a known status code. */
    Status,
    /** An object holding the three status members, whatever their types: the answer to a trailing status request. */
    StatusMembers,
    /** An array of {"name","value"} string pairs in ascending order of name. */
    Directives,
    Any,
};

/** "status", "status-members", "directives" or "any"; nothing for another word. */
std::optional<ReplyShape> replyShapeNamed(const QString &name);

/**
 * Whether body is the kind of reply the shape stands for (an object with a
 * status code, an array), before its details are judged: it tells which
 * expected reply a frame answers when an optional one may be missing.
 */
bool looksLike(ReplyShape shape, const QByteArray &body);

/** Judges a reply of that kind; requested holds the names a directives request asked for. */
Finding judgeReply(ReplyShape shape, const QByteArray &body, const QStringList &requested);

#endif
