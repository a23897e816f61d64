#include "TNVLibVersion.h"

const char *TNVLibRuntimeVersion()
{
    return TNVLIB_VERSION_STRING;
}
