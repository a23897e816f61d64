// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YEVENTHANDLERBASE_H
#define TNVLIB_YEVENTHANDLERBASE_H

#include "tnvlib_export.h"

/** Root of the objects that receive work on a thread of their own. */
class TNVLIB_EXPORT YEventHandlerBase
{
public:
    YEventHandlerBase();
    virtual ~YEventHandlerBase();

    YEventHandlerBase(const YEventHandlerBase &) = delete;
    YEventHandlerBase &operator=(const YEventHandlerBase &) = delete;
};

#endif
