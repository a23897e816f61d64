// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_WEBAPIFAILURE_P_H
#define TNVLIB_WEBAPIFAILURE_P_H

#include "YDebug.h"
#include "YWebApiResponse.h"

#include <functional>

namespace TNVPrivate {

/** Streams an operation's own words into a log message, only once the message is being built. */
struct LogPieces
{
    std::function<void(YDebug &)> write;
};

inline YDebug &operator<<(YDebug &debug, const LogPieces &pieces)
{
    pieces.write(debug);
    return debug;
}

/**
 * Logs a post the console did not accept, the way every request operation
 * does: at level 0 the operation's own words and the console's error message
 * when the answer is a console document, "Bad response from WebAPI:" and the
 * error text otherwise; then the response document at bodyLevel.
 */
inline void logRejectedPost(YDebug::StreamId stream, const YWebApiResponse &response, const LogPieces &apiError,
                            int bodyLevel)
{
    if (response.isApiResponse())
        YDEBUG(stream, 0) << apiError << response.getErrorMessage() << yflush;
    else
        YDEBUG(stream, 0) << "Bad response from WebAPI:" << response.getErrorMessage() << yflush;
    YDEBUG(stream, bodyLevel) << "webAPI response body::" << response.getDocument().toString(1) << yflush;
}

} // namespace TNVPrivate

#endif
