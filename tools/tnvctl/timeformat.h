// SPDX-License-Identifier: MIT
#ifndef TNVCTL_TIMEFORMAT_H
#define TNVCTL_TIMEFORMAT_H

// Every time tnvctl prints, in text and in JSON, comes from here: ISO 8601
// with the offset, so that a line copied from one host to another still says
// when it happened.

#include "cli.h"

#include <QDateTime>
#include <QVariant>

/** "2026-12-13T15:04:05+01:00" in local time, or "2026-12-13T14:04:05Z" with --utc. */
QString isoTime(const GlobalOptions &globals, const QDateTime &time);

/** isoTime of seconds since 1970-01-01 UTC; null for 0 and below, which the daemon's tables use for "never". */
QVariant isoTimeOfSeconds(const GlobalOptions &globals, qint64 seconds);

#endif
