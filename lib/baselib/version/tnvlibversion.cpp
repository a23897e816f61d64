// SPDX-License-Identifier: MIT
#include "TNVLibVersion.h"

// Gives the version string this library was built with, whatever the caller's headers say.
const char *TNVLibRuntimeVersion()
{
    return TNVLIB_VERSION_STRING;
}
