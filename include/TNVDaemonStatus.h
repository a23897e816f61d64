// SPDX-License-Identifier: MIT
#ifndef TNVLIB_TNVDAEMONSTATUS_H
#define TNVLIB_TNVDAEMONSTATUS_H

#include "tnvlib_export.h"

#include "YJSONElement.h"
#include "tnv.h"

#include <QString>

/** A component's status as it answers the daemon's heartbeat. */
struct TNVLIB_EXPORT TNVDaemonStatus
{
    TNVDaemonStatus();

    /**
     * An object element of that name with the members "statusCode",
     * "customStatusCode" and "customErrorString", for hosts that embed a status
     * in JSON documents of their own. (The pipe's status reply names the text
     * "customStatusString" instead.)
     */
    YJSONElement toJSON(const QString &name) const;

    tnv::StatusCode statusCode;
    /** Defined by the component; opaque to the library. */
    qint32 customStatusCode;
    /** Defined by the component; opaque to the library. */
    QString customStatusString;
};

#endif
