// SPDX-License-Identifier: MIT
#include "tnv.h"

#include <iterator>

namespace {

// Fixed when the library is built, so two threads asking first at once find
// the same complete table.
constexpr const char *StatusCodeNames[] = {
    "STATUS_OK",
    "STATUS_ERROR",
    "STATUS_DB_CONNECT_ERROR",
    "STATUS_RESTART_REQUIRED",
    "DIRECTIVE_MISMATCH",
    "DIRECTIVE_MISSING",
    "DAEMON_OFFLINE",
    "STATUS_SHUTTING_DOWN",
    "STATUS_STARTING_UP",
    "EXTENSION_MISSING",
    "EXTENSION_NOT_LOADED",
    "EXTENSION_NOT_INSTALLED",
    "STATUS_DISCONNECTING_CLUSTER",
    "STATUS_RELOADING",
    "STATUS_DISABLING_SERVER",
    "STATUS_DISABLED",
};
static_assert(std::size(StatusCodeNames) == tnv::STATUS_DISABLED + 1, "one name per status code");

} // namespace

QByteArray tnv::getStatusCodeAsString(StatusCode code)
{
    const qint32 index = code;
    if (index < 0 || index >= qint32(std::size(StatusCodeNames)))
        return QByteArrayLiteral("STATUS_UNKNOWN");
    return QByteArray(StatusCodeNames[index]);
}

bool tnv::isStatusOK(StatusCode code)
{
    return code == STATUS_OK || code == STATUS_SHUTTING_DOWN || code == STATUS_STARTING_UP;
}
