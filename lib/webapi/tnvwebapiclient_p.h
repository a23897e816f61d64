// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_TNVWEBAPICLIENT_P_H
#define TNVLIB_TNVWEBAPICLIENT_P_H

// The state of a TNVWebApiClient, shared by the files of its requests.

#include "TNVWebApiClient.h"

struct TNVWebApiClient::Private
{
    YDebug::StreamId streamId;
    QString webApiKeyName;
    GuiDbInitData guiDbInitData;
    QString webApiAddress;
    QString webApiKeyHash;
};

#endif
