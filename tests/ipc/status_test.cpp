// SPDX-License-Identifier: MIT
#include "TNVDaemonStatus.h"
#include "YJSONElement.h"
#include "tnv.h"

#include <gtest/gtest.h>

#include <climits>

// The table holds every code from 0 to 16, plus -1, INT_MIN and INT_MAX. Any value without a name
// is expected to print as "STATUS_UNKNOWN" and to count as unhealthy. Only codes 0, 7 and 8 (OK,
// shutting down, starting up) count as healthy.
TEST(StatusCodeTest, EveryCodeHasItsNameAndOnlyThreeCountAsHealthy)
{
    struct Case
    {
        qint32 code;
        const char *name;
        bool healthy;
    };
    const Case cases[] = {
        {0, "STATUS_OK", true},
        {1, "STATUS_ERROR", false},
        {2, "STATUS_DB_CONNECT_ERROR", false},
        {3, "STATUS_RESTART_REQUIRED", false},
        {4, "DIRECTIVE_MISMATCH", false},
        {5, "DIRECTIVE_MISSING", false},
        {6, "DAEMON_OFFLINE", false},
        {7, "STATUS_SHUTTING_DOWN", true},
        {8, "STATUS_STARTING_UP", true},
        {9, "EXTENSION_MISSING", false},
        {10, "EXTENSION_NOT_LOADED", false},
        {11, "EXTENSION_NOT_INSTALLED", false},
        {12, "STATUS_DISCONNECTING_CLUSTER", false},
        {13, "STATUS_RELOADING", false},
        {14, "STATUS_DISABLING_SERVER", false},
        {15, "STATUS_DISABLED", false},
        {16, "STATUS_UNKNOWN", false},
        {-1, "STATUS_UNKNOWN", false},
        {INT_MIN, "STATUS_UNKNOWN", false},
        {INT_MAX, "STATUS_UNKNOWN", false},
    };
    for (const Case &c : cases) {
        // The trace tags each failure with its code, so a bad row inside the loop can be told
        // apart from the others.
        SCOPED_TRACE(c.code);
        // StatusCode(c.code) casts any int, including ones outside the named range, so the name
        // lookup must fall back rather than index past its table.
        EXPECT_EQ(tnv::getStatusCodeAsString(tnv::StatusCode(c.code)), QByteArray(c.name));
        EXPECT_EQ(tnv::isStatusOK(tnv::StatusCode(c.code)), c.healthy);
    }
}

TEST(DaemonStatusTest, NamedElementCallsTheTextCustomErrorString)
{
    // A default-constructed status formats as all zeros and an empty string. The JSON key is
    // "customErrorString" even though the member is customStatusString.
    TNVDaemonStatus status;
    EXPECT_EQ(status.toJSON(QStringLiteral("status")).format(),
              QStringLiteral("{\"statusCode\":0,\"customStatusCode\":0,\"customErrorString\":\"\"}"));

    status.statusCode = tnv::EXTENSION_NOT_LOADED;
    status.customStatusCode = 4;
    status.customStatusString = QStringLiteral("php missing");
    TNVDaemonStatus copy;
    // Assignment rather than copy construction is used here. The formatted result then shows that
    // all three fields survive copy assignment.
    copy = status;
    const YJSONElement element = copy.toJSON(QStringLiteral("status"));
    EXPECT_EQ(element.getName(), QStringLiteral("status"));
    EXPECT_EQ(element.getType(), int(YJSONElement::TYPE_OBJECT));
    // The third child, at index 2, carries the custom string, which fixes the field order as
    // statusCode, customStatusCode, customErrorString.
    EXPECT_EQ(element.arrayItem(2).getName(), QStringLiteral("customErrorString"));
    // The 10 here is EXTENSION_NOT_LOADED, matching its row in the first test's table.
    EXPECT_EQ(element.format(),
              QStringLiteral("{\"statusCode\":10,\"customStatusCode\":4,\"customErrorString\":\"php missing\"}"));
}
