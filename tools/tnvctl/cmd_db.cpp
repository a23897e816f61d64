// SPDX-License-Identifier: MIT
// tnvctl db: the database settings and the tables; each verb lives in a file of its own.

#include "subcommands.h"

Subcommand dbConfigVerb();
Subcommand dbInitVerb();

Command dbCommand()
{
    return groupCommand(
        QStringLiteral("db"),
        QStringLiteral("Show the database settings and what they resolve to, or create the daemon's and the "
                       "console's tables where they are missing."),
        {dbConfigVerb(), dbInitVerb()});
}
