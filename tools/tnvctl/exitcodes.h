// SPDX-License-Identifier: MIT
#ifndef TNVCTL_EXITCODES_H
#define TNVCTL_EXITCODES_H

// The exit codes of tnvctl. The help and the man page list them from the table
// below, so a code and what it means are written in this one place.
enum ExitCode { ExitOk = 0, ExitNegative = 1, ExitError = 2, ExitTimedOut = 3, ExitUsage = 64 };

struct ExitCodeMeaning
{
    ExitCode code;
    const char *meaning;
};

inline constexpr ExitCodeMeaning exitCodeMeanings[] = {
    {ExitOk, "everything asked for happened"},
    {ExitNegative, "a negative answer: the component is not healthy (any status but STATUS_OK, STATUS_STARTING_UP "
                   "and STATUS_SHUTTING_DOWN), the console answered a synchronisation with a status other than 20x, no "
                   "such notification or audit entry, a required check case failed"},
    {ExitError, "something asked for did not happen: no connection, the console refused or was not reached, a rule "
                "file could not be read or parsed or failed the format check, a rule failed to post, a progress row of no "
                "audit entry, a database error"},
    {ExitTimedOut, "a wait ran out of time (task insert --wait)"},
    {ExitUsage, "wrong usage"},
};

#endif
