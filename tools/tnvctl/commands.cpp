#include "cli.h"

// Each command group lives in a file of its own and hands its commands over here.
Command dbCommand();

std::vector<Command> ipcCommands();

const std::vector<Command> &allCommands()
{
    static const std::vector<Command> commands = [] {
        std::vector<Command> list;
        for (const Command &command : ipcCommands())
            list.push_back(command);
        list.push_back(dbCommand());
        return list;
    }();
    return commands;
}
