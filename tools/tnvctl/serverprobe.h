// SPDX-License-Identifier: MIT
#ifndef TNVCTL_SERVERPROBE_H
#define TNVCTL_SERVERPROBE_H

#include "YJSONElement.h"

#include <QString>

class YDbInitData;

/**
 * What a database server says about itself, for `tnvctl db config`: whether
 * the address the ini file names reaches the server directly or through a
 * proxy, and whether the server is a node of a Galera cluster.
 */
struct ServerProbe
{
    /** Why the server was not reached; empty when it was. Never holds the password. */
    QString error;
    QString version;
    /** The port the server itself listens on. */
    int port = 0;
    /** wsrep_cluster_size; 0 when the server is no cluster node. */
    int clusterSize = 0;
    QString nodeName;
    /** wsrep_local_state_comment, e.g. "Synced", "Donor/Desynced". */
    QString localState;
};

/** Connects with initData and asks; never throws. */
ServerProbe probeServer(const YDbInitData &initData);

/** One line each on the server and on its cluster; namedPort is the ini's port. */
QString serverText(const ServerProbe &probe, unsigned namedPort);
QString clusterText(const ServerProbe &probe);
/** The member "server" of the JSON document. */
YJSONElement serverJson(const ServerProbe &probe, unsigned namedPort);

#endif
