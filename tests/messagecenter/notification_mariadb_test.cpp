// SPDX-License-Identifier: MIT
#include "server_daemon_tables.h"
#include "test_db.h"

#include "YNotificationEntry.h"

#include <gtest/gtest.h>

namespace {

using NotificationOnServerTest = ServerDaemonTablesTest;

// A server database is shared by the nodes: there a notification is stored
// only for a node of its own, and a stored type is counted up for any node.
TEST_F(NotificationOnServerTest, EntryWithoutANodeWritesNothingOnAServer)
{
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("notification-server-test"), 5);
    const auto count = [&] {
        return queryValue(connection->getDatabase(), QStringLiteral("SELECT COUNT(*) FROM TNV_NOTIFICATIONS")).toInt();
    };

    for (int node : {0, -1}) {
        YNotificationEntry entry(node, stream);
        entry.setType(7);
        EXPECT_EQ(entry.update(connection), YNotificationEntry::UPDATE_RC_NO_NEW_ENTRY) << node;
        EXPECT_EQ(count(), 0) << node;
    }

    YNotificationEntry own(4, stream);
    own.setType(7);
    own.setExtraData("x");
    EXPECT_EQ(own.update(connection), YNotificationEntry::UPDATE_RC_NEW_ENTRY);
    YNotificationEntry noNode(-1, stream);
    noNode.setType(7);
    EXPECT_EQ(noNode.update(connection), YNotificationEntry::UPDATE_RC_NO_NEW_ENTRY);

    EXPECT_EQ(count(), 1);
    const YNotificationEntry stored = YNotificationEntry::loadByType(connection, 7);
    EXPECT_EQ(stored.getRepeats(), 1);
    EXPECT_EQ(stored.getNodeId(), 4);
    EXPECT_EQ(stored.ExtraData(), QByteArray("x"));
}

} // namespace
