// SPDX-License-Identifier: MIT
#include "cli.h"

// Each command group lives in a file of its own and hands its commands over here.
Command dbCommand();
Command monitorRulesCommand();
Command ruleJsonCommand();
Command pageCacheRulesCommand();
Command consoleCommand();
Command keyCommand();

Command statusCommand();
Command directivesCommand();
Command serveCommand();
Command watchCommand();
Command taskCommand();
Command auditCommand();
Command notifyCommand();
Command checkCommand();

// Built once, on the first call; later calls return the same vector, in the order the commands are
// pushed below.
const std::vector<Command> &allCommands()
{
    static const std::vector<Command> commands = [] {
        std::vector<Command> list;
        list.push_back(statusCommand());
        list.push_back(directivesCommand());
        list.push_back(serveCommand());
        list.push_back(watchCommand());
        list.push_back(dbCommand());
        list.push_back(monitorRulesCommand());
        list.push_back(ruleJsonCommand());
        list.push_back(pageCacheRulesCommand());
        list.push_back(consoleCommand());
        list.push_back(keyCommand());
        list.push_back(taskCommand());
        list.push_back(auditCommand());
        list.push_back(notifyCommand());
        list.push_back(checkCommand());
        return list;
    }();
    return commands;
}
