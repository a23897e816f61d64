// SPDX-License-Identifier: MIT
#ifndef TNVLIB_TNV_H
#define TNVLIB_TNV_H

#include "tnvlib_export.h"

#include <QByteArray>
#include <QtGlobal>

/**
 * The status vocabulary that the daemon and its components share: status
 * codes with fixed names, the command types of the pipe and the daemon's task
 * identifiers. A scope, not an object: it has no data.
 */
class TNVLIB_EXPORT tnv
{
public:
    enum StatusCode : qint32 {
        STATUS_OK = 0,
        STATUS_ERROR = 1,
        STATUS_DB_CONNECT_ERROR = 2,
        STATUS_RESTART_REQUIRED = 3,
        DIRECTIVE_MISMATCH = 4,
        DIRECTIVE_MISSING = 5,
        DAEMON_OFFLINE = 6,
        STATUS_SHUTTING_DOWN = 7,
        STATUS_STARTING_UP = 8,
        EXTENSION_MISSING = 9,
        EXTENSION_NOT_LOADED = 10,
        EXTENSION_NOT_INSTALLED = 11,
        STATUS_DISCONNECTING_CLUSTER = 12,
        STATUS_RELOADING = 13,
        STATUS_DISABLING_SERVER = 14,
        STATUS_DISABLED = 15
    };

    /**
     * The member "type" of every request on the pipe. Values other than these
     * two go to the host's command handler unchanged; the host and the daemon
     * agree on their meaning.
     */
    enum CommandType : qint32 {
        COMMAND_STATUS = 0,
        COMMAND_GET_DIRECTIVES = 3
    };

    /**
     * The daemon's task identifiers. The library names none: the values are
     * agreed between the host components and the daemon, and a host passes
     * its number as tnv::TaskType(n), e.g. inserter.setTaskType(tnv::TaskType(7)).
     * Any qint32 is valid and is written to TASK_ID unchanged.
     */
    enum TaskType : qint32 {
    };

    /** The code's name, e.g. "STATUS_OK"; "STATUS_UNKNOWN" for any value outside 0 to 15. */
    static QByteArray getStatusCodeAsString(StatusCode code);
    /** True for STATUS_OK, STATUS_SHUTTING_DOWN and STATUS_STARTING_UP only. */
    static bool isStatusOK(StatusCode code);
};

#endif
