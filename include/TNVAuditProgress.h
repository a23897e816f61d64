// SPDX-License-Identifier: MIT
#ifndef TNVLIB_TNVAUDITPROGRESS_H
#define TNVLIB_TNVAUDITPROGRESS_H

#include "tnvlib_export.h"

#include <QString>

#include <memory>

/**
 * One progress report of an audited action, written by TNVAuditWriter as a row
 * of TNV_AUDIT_PROGRESS. Only the audit id, the progress and the extra data are
 * stored; the user name, origin and base URL travel with the report.
 */
class TNVLIB_EXPORT TNVAuditProgress
{
public:
    /**
     * The stage of an action. Its values are agreed between the components and
     * the daemon; the library stores them as integers and names none of them,
     * so any int converts with static_cast.
     */
    enum PROGRESS : int {};

    /** auditId 0, empty texts, progress -1. */
    TNVAuditProgress();
    /** User "admin", origin the local host name. The second argument is accepted and not kept. */
    TNVAuditProgress(int auditId, int, const QString &baseUrl, PROGRESS progress);
    TNVAuditProgress(const TNVAuditProgress &other);
    TNVAuditProgress &operator=(const TNVAuditProgress &other);
    ~TNVAuditProgress();

    int getAuditId() const;
    void setAuditGroupId(int auditId);
    QString getUsername() const;
    void setUsername(const QString &username);
    QString getOrigin() const;
    void setOrigin(const QString &origin);
    int getProgress() const;
    void setProgress(int progress);
    QString getBaseUrl() const;
    void setBaseUrl(const QString &baseUrl);
    QString getExtraData() const;
    void setExtraData(QString extraData);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif
