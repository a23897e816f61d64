// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_STATUSMEMBERS_P_H
#define TNVLIB_STATUSMEMBERS_P_H

#include <QString>

class YJSONElement;
struct TNVDaemonStatus;

namespace TNVPrivate {

/** The text member's name in status replies on the pipe. */
inline QString statusReplyTextMember()
{
    return QStringLiteral("customStatusString");
}

/**
 * Appends "statusCode" and "customStatusCode" (integers), then the text under
 * textMember, in that order: the daemon's reader may depend on it.
 */
void appendStatusMembers(YJSONElement &object, const TNVDaemonStatus &status, const QString &textMember);

} // namespace TNVPrivate

#endif
