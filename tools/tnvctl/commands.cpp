#include "cli.h"

// Each command group lives in a file of its own and hands its commands over here.

const std::vector<Command> &allCommands()
{
    static const std::vector<Command> commands = [] {
        std::vector<Command> list;
        return list;
    }();
    return commands;
}
