// SPDX-License-Identifier: MIT
// tnvctl directives: the values of a component's named directives.

#include "componentpipe.h"
#include "subcommands.h"

#include <list>
#include <map>

namespace {

int runDirectives(CommandContext &ctx, const QCommandLineParser &parser)
{
    const QStringList positional = parser.positionalArguments();
    const QStringList names = positional.mid(1);
    std::map<QString, QString> values;
    // The protocol object is made outside the lambda so that its reply error string can still be
    // read once the exchange is over.
    TNVIpcProtocol protocol(YDebug::STDERR);
    // The first positional argument is the pipe and every later one is a directive name, so
    // "directives web listen_port document_root" asks for two names.
    if (!exchangeWith(ctx, positional.first(), [&](YNamedPipeClient &client) {
            values = protocol.getDirectivesValue(&client, std::list<QString>(names.begin(), names.end()));
        }))
        return int(ExitError);
    // No directives at all is an answer; a reply that is not JSON is none.
    if (!protocol.getReplyErrorString().isEmpty()) {
        // This is checked only after the exchange has completed. A non-empty reply error string
        // ends the command with ExitError instead of printing an empty result.
        printError(ctx, protocol.getReplyErrorString());
        return int(ExitError);
    }
    // std::map iterates in key order, so both forms list the held directives sorted by name,
    // whatever order they were asked for in.
    if (ctx.globals.json) {
        YJSONElement object = jsonObject();
        for (const auto &[name, value] : values)
            object.append(name, value);
        printDocument(ctx, object);
    } else {
        for (const auto &[name, value] : values)
            ctx.out << name << '=' << value << '\n';
        ctx.out.flush();
    }
    return int(ExitOk);
}

} // namespace

Command directivesCommand()
{
    Subcommand directives;
    directives.synopsis = QStringLiteral("directives PIPE NAME... [--json]");
    directives.summary = QStringLiteral("Ask a component for the values of named directives; those it does not "
                                        "hold are left out. A reply that is not valid JSON is an error.");
    directives.run = runDirectives;
    directives.arguments = 1;
    directives.moreArguments = true;
    directives.examples = {QStringLiteral("tnvctl directives /run/tnv/web.sock listen_port document_root")};
    directives.json = QStringLiteral(R"({"NAME": "VALUE", ...})");
    return singleCommand(QStringLiteral("directives"), directives);
}
