// SPDX-License-Identifier: MIT
#include "timeformat.h"

QString isoTime(const GlobalOptions &globals, const QDateTime &time)
{
    // Qt leaves the offset out of a local time's ISO text; a fixed offset keeps it.
    const QDateTime shown = globals.utc ? time.toUTC() : time.toOffsetFromUtc(time.offsetFromUtc());
    return shown.toString(Qt::ISODate);
}

QVariant isoTimeOfSeconds(const GlobalOptions &globals, qint64 seconds)
{
    return seconds > 0 ? QVariant(isoTime(globals, QDateTime::fromSecsSinceEpoch(seconds))) : QVariant();
}
