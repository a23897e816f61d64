// SPDX-License-Identifier: MIT
// tnvctl pagecache-rules: render a page-cache rule file, or post it to the console.

#include "consoleclient.h"
#include "ruleverbs.h"
#include "subcommands.h"

// Builds the pagecache-rules group, which has render and apply but no delete. Unlike
// monitor-rules, --app is optional here and defaults to -1, and both verbs accept --lenient. The
// second apply example feeds the file through standard input with "-".
Command pageCacheRulesCommand()
{
    return groupCommand(
        QStringLiteral("pagecache-rules"),
        QStringLiteral("Render a page-cache rule file as form bodies, or post it to the console."),
        {{QStringLiteral("render"), QStringLiteral("pagecache-rules render FILE [--app ID] [--lenient]"),
          QStringLiteral("Print each rule's form fields, encoded, one rule per line; exit 2 for a file that cannot "
                         "be read, is not well-formed, holds no rule, or has an element, attribute or match_type "
                         "that the format does not know (FILE:LINE:COLUMN). FILE - reads standard input."),
          {appOption("Application the rules belong to (default -1: none)."), lenientOption()},
          [](CommandContext &ctx, const QCommandLineParser &parser) {
              // PageCache selects the page-cache parsing path and makes --app optional in the
              // shared code.
              return renderRules(ctx, parser, RuleKind::PageCache);
          },
          1,
          false,
          {QStringLiteral("tnvctl pagecache-rules render examples/rules/pagecache_rules.xml --app 7")},
          QLatin1String(RenderRulesJson)},
         {QStringLiteral("apply"), QStringLiteral("pagecache-rules apply FILE [--app ID] [--notify-change] "
                                                  "[--lenient] [--console URL] [--key-name NAME]"),
          QStringLiteral("Check the file as render does, post each rule to the console and print how many it "
                         "accepted; a file that does not read whole or fails the check posts nothing, and any "
                         "rule refused gives exit 2. FILE - reads standard input."),
          QList<QCommandLineOption>{appOption("Application the rules belong to (default -1: none)."),
                                    notifyChangeOption(), lenientOption()} +
              consoleOptions(),
          [](CommandContext &ctx, const QCommandLineParser &parser) {
              // PageCache makes the shared apply post through the page-cache call of the console
              // client.
              return applyRules(ctx, parser, RuleKind::PageCache);
          },
          1,
          false,
          {QStringLiteral("tnvctl pagecache-rules apply pagecache_rules.xml --app 7"),
           QStringLiteral("generate-rules | tnvctl pagecache-rules apply - --app 7")},
          QLatin1String(ApplyRulesJson)}});
}
