// SPDX-License-Identifier: MIT
#ifndef TNVLIB_TNVDBRECORD_H
#define TNVLIB_TNVDBRECORD_H

#include "YDbConnectionPtr.h"
#include "tnvlib_export.h"

/**
 * Base of the records that a host component keeps in the daemon's database.
 * It holds no data; a record stores itself with save() and deletes its row
 * with remove(), both over a connection that the caller holds.
 */
class TNVLIB_EXPORT TNVDBRecord
{
public:
    TNVDBRecord();
    TNVDBRecord(const TNVDBRecord &other);
    TNVDBRecord &operator=(const TNVDBRecord &other);
    virtual ~TNVDBRecord();

    /** Writes the record over the connection; failures throw YException. */
    virtual void save(YDbConnectionPtr connection) = 0;
    /** Deletes the record's row. The default does nothing, whatever the handle. */
    virtual void remove(YDbConnectionPtr connection);
};

#endif
