// SPDX-License-Identifier: MIT
// tnvctl rule-json: a rule described in JSON, rendered as the console's form body.

#include "ruleverbs.h"
#include "subcommands.h"

// Builds the rule-json group, whose one verb renders a JSON rule description as a single form
// body, sharing render with the XML rule groups.
Command ruleJsonCommand()
{
    return groupCommand(QStringLiteral("rule-json"),
                        QStringLiteral("Render a rule described in JSON as the console's form body."),
                        {{QStringLiteral("render"), QStringLiteral("rule-json render FILE --app ID"),
                          QStringLiteral("Print the body on one line. FILE - reads standard input."),
                          {appOption("Application the rule belongs to.")},
                          [](CommandContext &ctx, const QCommandLineParser &parser) {
                              // Json selects the path that reads the whole file as one rule.
                              return renderRules(ctx, parser, RuleKind::Json);
                          },
                          1,
                          false,
                          {QStringLiteral("tnvctl rule-json render examples/rules/app_rule.json --app 7")},
                          QLatin1String(RenderRulesJson)}});
}
