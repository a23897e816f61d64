// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_PAGECACHERULEREADER_P_H
#define TNVLIB_PAGECACHERULEREADER_P_H

#include "YWebApi.h"

#include <QList>
#include <QString>

namespace TNVPrivate {

/**
 * Reads a page-cache rule file: every "url" element, wherever it stands, is one
 * rule, turned straight into the form fields the console expects (up to and
 * including the conditions; the notify fields are the sender's).
 *
 *     <url schema="https" host="shop.example.com" path="/catalog" name="Catalog"
 *          match_type="exact" lifetime="300" compress="true">
 *       <conditions_OR_block>
 *         <conditions_AND_block>
 *           <condition global="_COOKIE[lang]" type="equals" value="en"/>
 *         </conditions_AND_block>
 *       </conditions_OR_block>
 *     </url>
 */
class PageCacheRuleReader
{
public:
    PageCacheRuleReader(const QString &fileName, int appId);
    ~PageCacheRuleReader();

    /** False only when the file cannot be opened; a file that is not XML gives no rules. */
    bool read();
    const QList<YWebApi::formFields> &getRules() const;

private:
    QString fileName;
    int appId;
    QList<YWebApi::formFields> rules;
};

} // namespace TNVPrivate

#endif
