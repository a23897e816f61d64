// SPDX-License-Identifier: MIT
#ifndef TNVLIB_TNVWEBAPICLIENT_H
#define TNVLIB_TNVWEBAPICLIENT_H

#include "GuiDbInitData.h"
#include "YDebug.h"
#include "YWebApi.h"
#include "tnvlib_export.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

/**
 * Calls the administration console's Web API: notifications, e-mail,
 * application synchronisation, page-cache rules and monitor rules.
 *
 * The constructor reads <configDir>/yorv_database.ini (the first section only)
 * to find the console's database (<dataDir>/db/gui.db for type "SQLITE", a
 * server otherwise) and loads the hash of the Web API key named webApiKeyName
 * from its table GUI_WEBAPI_KEYS. Every request is signed with that hash
 * (YWebApi); the hash and the database password are never logged.
 *
 * Requests block the calling thread. Outcomes go to the log stream given at
 * construction; only sendNotification throws (for a malformed address).
 * A plain value: copies are independent; one object serves one thread at a time.
 */
class TNVLIB_EXPORT TNVWebApiClient
{
public:
    /** Port of the console's Web API, used by sendNotification and the default address. */
    static constexpr int ConsolePort = 10081;

    /**
     * Throws YException when the key lookup fails (the console database cannot
     * be opened or queried); a key that is not there is only logged.
     */
    TNVWebApiClient(YDebug::StreamId streamId, const QString &webApiAddress, const QString &webApiKeyName,
                    const QString &configDir, const QString &dataDir);
    TNVWebApiClient(const TNVWebApiClient &other);
    TNVWebApiClient &operator=(const TNVWebApiClient &other);
    ~TNVWebApiClient();

    /** (Re)loads the key hash; false (logged at level 1) when no key of that name exists. */
    bool loadWebApiKey();

    /**
     * Tells the console about a notification of the given type for the server
     * at webApiAddress, read as IP:PORT; the request goes to IP on the console
     * port whatever PORT says. Throws YException unless the address has exactly
     * one ':'.
     */
    void sendNotification(const QString &type);
    /**
     * Asks the console to send an e-mail from a template. The eighth text is
     * accepted and never sent. Each template parameter (key, value) becomes the
     * field templateParams[key].
     */
    void sendEmail(const QString &templateName, const QString &to, const QString &toName, const QString &from,
                   const QString &fromName, const QString &subject, const QString &replyTo, const QString &unused,
                   const QList<QPair<QByteArray, QByteArray>> &templateParams);
    /** Asks the console to synchronise an application onto a server; returns the HTTP status (0: no answer). */
    int applicationSynchronize(int appId, int serverId);
    /**
     * Posts every rule of a page-cache rule file (appId -1: rules of no
     * application). Returns the number of rules posted, accepted or not.
     */
    unsigned int applyPageCacheRule(const QString &fileName, int appId, bool notifyChange);
    /**
     * Posts every rule of a monitor rule file for the application. Returns the
     * number of rules posted, accepted or not; 0 for a missing file (silently)
     * or an unreadable one (logged). Rules completed before an XML error are
     * still posted.
     */
    unsigned int applyMonitorRule(const QString &fileName, int appId, bool notifyChange);

    /**
     * The form fields that applyPageCacheRule would post for each rule of a
     * page-cache rule file, before its notify fields; empty when the file
     * cannot be read or holds no rule.
     */
    static QList<YWebApi::formFields> readPageCacheRules(const QString &fileName, int appId);

    const GuiDbInitData &getGuiDbInitData() const;

protected:
    /** The address requests go to: webApiAddress, or the console on the loopback address when it is empty. */
    QString doGetWebAPIAdderss() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif
