// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YEVENTHANDLER_H
#define TNVLIB_YEVENTHANDLER_H

#include "YEventHandlerBase.h"

/** An event handler; YThread derives from it. */
class TNVLIB_EXPORT YEventHandler : public YEventHandlerBase
{
public:
    YEventHandler();
    ~YEventHandler() override;
};

#endif
