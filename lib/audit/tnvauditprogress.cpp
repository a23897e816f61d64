#include "TNVAuditProgress.h"

#include <QHostInfo>

TNVAuditProgress::TNVAuditProgress()
    : auditId(0)
    , progress(-1)
{
}

TNVAuditProgress::TNVAuditProgress(int auditId, int, const QString &baseUrl, PROGRESS progress)
    : auditId(auditId)
    , username(QStringLiteral("admin"))
    , origin(QHostInfo::localHostName())
    , progress(progress)
    , baseUrl(baseUrl)
{
}

TNVAuditProgress::TNVAuditProgress(const TNVAuditProgress &other) = default;
TNVAuditProgress &TNVAuditProgress::operator=(const TNVAuditProgress &other) = default;
TNVAuditProgress::~TNVAuditProgress() = default;

int TNVAuditProgress::getAuditId() const { return auditId; }
void TNVAuditProgress::setAuditGroupId(int value) { auditId = value; }
QString TNVAuditProgress::getUsername() const { return username; }
void TNVAuditProgress::setUsername(const QString &value) { username = value; }
QString TNVAuditProgress::getOrigin() const { return origin; }
void TNVAuditProgress::setOrigin(const QString &value) { origin = value; }
int TNVAuditProgress::getProgress() const { return progress; }
void TNVAuditProgress::setProgress(int value) { progress = value; }
QString TNVAuditProgress::getBaseUrl() const { return baseUrl; }
void TNVAuditProgress::setBaseUrl(const QString &value) { baseUrl = value; }
QString TNVAuditProgress::getExtraData() const { return extraData; }
void TNVAuditProgress::setExtraData(QString value) { extraData = std::move(value); }
