// SPDX-License-Identifier: MIT
#ifndef TNVLIB_TNVAUDITITEM_H
#define TNVLIB_TNVAUDITITEM_H

#include "YDbConnectionPtr.h"
#include "YDebug.h"
#include "tnvlib_export.h"

#include <QString>

#include <memory>

/**
 * One entry of the audit trail (a row of TNV_AUDIT): who did what, through
 * which interface and from where. The creation time is taken when the item is
 * constructed and identifies the entry together with its key (exists()).
 *
 * save() stores the item as a new row and takes over the audit id the database
 * assigned (0 when the driver reports none). The action time travels with the
 * item but is never stored. Failures throw YException. A server connection
 * lost after the save was sent leaves the entry unknown: the error says it
 * may or may not have been applied, and the save is not repeated.
 */
class TNVLIB_EXPORT TNVAuditItem
{
public:
    explicit TNVAuditItem(YDebug::StreamId streamId);
    TNVAuditItem(const TNVAuditItem &other);
    TNVAuditItem &operator=(const TNVAuditItem &other);
    virtual ~TNVAuditItem();

    int getAuditId() const;
    void setAuditId(int auditId);
    const QString &getUsername() const;
    void setUsername(const QString &username);
    int getRequestInterface() const;
    void setRequestInterface(int requestInterface);
    const QString &getRemoteAddress() const;
    void setRemoteAddress(const QString &remoteAddress);
    int getAuditType() const;
    void setAuditType(int auditType);
    const QString &getBaseURL() const;
    void setBaseURL(const QString &baseURL);
    /** Seconds since 1970-01-01 UTC. */
    int getCreationTime() const;
    void setCreationTime(int creationTime);
    const QString &getExtraData() const;
    void setExtraData(const QString &extraData);
    int getActionTime() const;
    void setActionTime(int actionTime);
    const QString &getKey() const;
    void setKey(const QString &key);

    /** Stores the item as a new row (the connection must not be null) and sets its audit id. */
    void save(YDbConnectionPtr connection);
    /** Whether a row with this item's key and creation time is stored; other fields do not matter. */
    bool exists(YDbConnectionPtr connection);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif
