// SPDX-License-Identifier: MIT
#include "TNVDBRecord.h"

TNVDBRecord::TNVDBRecord() = default;
TNVDBRecord::TNVDBRecord(const TNVDBRecord &) = default;
TNVDBRecord &TNVDBRecord::operator=(const TNVDBRecord &) = default;
TNVDBRecord::~TNVDBRecord() = default;

// Ignores the connection it is handed and leaves the record as it was.
void TNVDBRecord::remove(YDbConnectionPtr)
{
}
