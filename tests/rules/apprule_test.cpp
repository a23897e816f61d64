// SPDX-License-Identifier: MIT
#include "AppRule.h"

#include "YJSONRoot.h"
#include "formdecode.h"
#include "qtprinters.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using Fields = QList<QPair<QByteArray, QByteArray>>;

// Parses the JSON text and builds the rule from its root element. A parse failure is recorded as a
// non-fatal failure carrying the parser's error text, and the rule is still built from whatever
// the root yields, so later checks in the same test still run.
AppRule ruleFrom(const QByteArray &json)
{
    const YJSONRoot root(json);
    EXPECT_TRUE(root.isOk()) << root.errorString().toStdString();
    return AppRule(root.toElement());
}

// The nine items every rendered rule begins with, in this order. Only six of them vary; ruleId and
// rule_parent_id are always "-1" and creator is always "2" in these expectations. Each field is
// compared as an ordered list of pairs, so any change in the order of the items breaks every test
// that uses this helper.
Fields nineItems(const QByteArray &appId, const QByteArray &typeId, const QByteArray &name,
                 const QByteArray &description, const QByteArray &enabled, const QByteArray &url)
{
    return {{"ruleId", "-1"},
            {"ruleProperties[app_id]", appId},
            {"ruleProperties[rule_type_id]", typeId},
            {"ruleProperties[rule_parent_id]", "-1"},
            {"ruleProperties[name]", name},
            {"ruleProperties[description]", description},
            {"ruleProperties[enabled]", enabled},
            {"ruleProperties[url]", url},
            {"ruleProperties[creator]", "2"}};
}

} // namespace

TEST(AppRuleTest, RuleWithoutTriggersOrConditionsRendersNineItems)
{
    // A default rule and a rule read from an empty object render alike. app_id is the argument
    // given to toPostData, not a member of the rule: toPostData(5) gives "5". enabled reads "0"
    // and every text is empty.
    EXPECT_EQ(decodeForm(AppRule().toPostData(5)), nineItems("5", "", "", "", "0", ""));
    EXPECT_EQ(decodeForm(ruleFrom("{}").toPostData(-1)), nineItems("-1", "", "", "", "0", ""));
    // The JSON members map to form items under other names: "type-id" becomes rule_type_id, and
    // the number 1 in "enabled" becomes the text "1".
    const AppRule rule = ruleFrom(R"({"type-id": "4", "enabled": 1, "name": "n", "description": "d", "url": "/u"})");
    EXPECT_EQ(rule.getName(), QStringLiteral("n"));
    EXPECT_EQ(decodeForm(rule.toPostData(9)), nineItems("9", "4", "n", "d", "1", "/u"));
}

// Checks that the items are written in a fixed order: the rule's own items, then every trigger,
// then the rule conditions. This holds even though the JSON gives the conditions first. Within
// each trigger, its properties come first, then its conditions, then its actions.
TEST(AppRuleTest, TriggersThenRuleConditionsWithIndicesRestartingPerList)
{
    const AppRule rule = ruleFrom(R"({
      "type-id": "2", "enabled": 1, "name": "r", "description": "", "url": "",
      "conditions": [{"operation": "gt", "attribute": "time", "operand": "5"},
                     {"operation": "lt", "attribute": "size", "operand": "9"}],
      "triggers": [
        {"severity": 3,
         "conditions": [{"operation": "eq", "attribute": "a", "operand": "1"}],
         "actions": [{"action-type": 1, "action-url": "http://one/", "tracing-mode": 0},
                     {"action-type": 3, "action-url": "http://three/", "tracing-mode": 7},
                     {"action-type": 2, "action-url": "http://two/", "tracing-mode": 60}]},
        {"severity": 1,
         "conditions": [{"operation": "ne", "attribute": "b", "operand": "2"}],
         "actions": [{"action-type": 0, "action-url": "http://dropped/", "tracing-mode": 5}]}
      ]})");
    // The app id "7" matches the toPostData(7) call below. The type "2" comes from the JSON
    // "type-id".
    Fields expected = nineItems("7", "2", "r", "", "1", "");
    // Worked trace: trigger 0 lists actions of types 1, 3 and 2. Only types 1 and 2 render, as
    // indices 0 and 1. "tracing-mode" becomes tracing_duration, and each id item is "-1". Trigger
    // 1 and the rule conditions number from 0 again.
    expected += Fields{
        {"ruleTriggers[0][triggerProperties][severity]", "3"},
        {"ruleTriggers[0][triggerProperties][trigger_id]", "-1"},
        {"ruleTriggers[0][triggerConditions][0][condition_id]", "-1"},
        {"ruleTriggers[0][triggerConditions][0][operation]", "eq"},
        {"ruleTriggers[0][triggerConditions][0][attribute]", "a"},
        {"ruleTriggers[0][triggerConditions][0][operand]", "1"},
        {"ruleTriggers[0][triggerActions][0][action_id]", "-1"},
        {"ruleTriggers[0][triggerActions][0][action_type]", "1"},
        {"ruleTriggers[0][triggerActions][0][action_url]", "http://one/"},
        {"ruleTriggers[0][triggerActions][0][tracing_duration]", "0"},
        // The type-3 action is gone and leaves no gap in the numbering.
        {"ruleTriggers[0][triggerActions][1][action_id]", "-1"},
        {"ruleTriggers[0][triggerActions][1][action_type]", "2"},
        {"ruleTriggers[0][triggerActions][1][action_url]", "http://two/"},
        {"ruleTriggers[0][triggerActions][1][tracing_duration]", "60"},
        {"ruleTriggers[1][triggerProperties][severity]", "1"},
        {"ruleTriggers[1][triggerProperties][trigger_id]", "-1"},
        {"ruleTriggers[1][triggerConditions][0][condition_id]", "-1"},
        {"ruleTriggers[1][triggerConditions][0][operation]", "ne"},
        {"ruleTriggers[1][triggerConditions][0][attribute]", "b"},
        {"ruleTriggers[1][triggerConditions][0][operand]", "2"},
        {"ruleTriggers[1][triggerActions][0][action_id]", "-1"},
        {"ruleTriggers[1][triggerActions][0][action_type]", "0"},
        // A type-0 action keeps its URL item, emptied.
        {"ruleTriggers[1][triggerActions][0][action_url]", ""},
        {"ruleTriggers[1][triggerActions][0][tracing_duration]", "5"},
        {"ruleConditions[0][condition_id]", "-1"},
        {"ruleConditions[0][operation]", "gt"},
        {"ruleConditions[0][attribute]", "time"},
        {"ruleConditions[0][operand]", "5"},
        {"ruleConditions[1][condition_id]", "-1"},
        {"ruleConditions[1][operation]", "lt"},
        {"ruleConditions[1][attribute]", "size"},
        {"ruleConditions[1][operand]", "9"},
    };
    // The whole list is compared, so any extra, missing or reordered item fails the test.
    EXPECT_EQ(decodeForm(rule.toPostData(7)), expected);
}

// Each name holds characters that form encoding gives a meaning to: '&', '=', '+', '%', brackets,
// blanks, or text that is not ASCII. The name must come back byte for byte after decoding.
TEST(AppRuleTest, ReservedCharactersAreEncodedSoTheBodySplitsIntoTheSameItems)
{
    const struct
    {
        const char *json;
        QByteArray name;
    } cases[] = {
        {R"({"name": "a+b & c=d"})", "a+b & c=d"},
        {R"({"name": "100% [sure]?#"})", "100% [sure]?#"},
        {R"({"name": " blanks  inside "})", " blanks  inside "},
        {R"({"name": "caf\u00e9 \u20ac"})", "caf\xc3\xa9 \xe2\x82\xac"},
    };
    for (const auto &c : cases) {
        // toPostData(1) gives app id 1. The app id plays no part in these checks.
        const QByteArray body = ruleFrom(c.json).toPostData(1);
        const Fields items = decodeForm(body);
        // Exactly nine items shows that no '&' or '=' inside the name split the body into extra
        // items. Index 4 is the name's place in the nine items.
        ASSERT_EQ(items.size(), 9) << c.json << " -> " << body.toStdString();
        EXPECT_EQ(items[4], (QPair<QByteArray, QByteArray>("ruleProperties[name]", c.name))) << c.json;
        // With no literal '+' or blank in the body, a blank cannot have been written as '+'. A
        // real '+' must then have been percent-encoded. So the body cannot be decoded to a
        // different name.
        EXPECT_FALSE(body.contains('+')) << body.toStdString();
        EXPECT_FALSE(body.contains(' ')) << body.toStdString();
    }
}

TEST(AppRuleTest, MissingMembersReadAsEmptyOrZero)
{
    // Empty objects for the trigger, the action and the condition. The numbers severity,
    // action_type and tracing_duration read "0", and the texts read empty. A trigger without a
    // "conditions" member renders no triggerConditions items, but its action still renders.
    const AppRule rule = ruleFrom(R"({"triggers": [{"actions": [{}]}], "conditions": [{}]})");
    Fields expected = nineItems("3", "", "", "", "0", "");
    expected += Fields{
        {"ruleTriggers[0][triggerProperties][severity]", "0"},
        {"ruleTriggers[0][triggerProperties][trigger_id]", "-1"},
        {"ruleTriggers[0][triggerActions][0][action_id]", "-1"},
        {"ruleTriggers[0][triggerActions][0][action_type]", "0"},
        {"ruleTriggers[0][triggerActions][0][action_url]", ""},
        {"ruleTriggers[0][triggerActions][0][tracing_duration]", "0"},
        {"ruleConditions[0][condition_id]", "-1"},
        {"ruleConditions[0][operation]", ""},
        {"ruleConditions[0][attribute]", ""},
        {"ruleConditions[0][operand]", ""},
    };
    EXPECT_EQ(decodeForm(rule.toPostData(3)), expected);
}

TEST(AppRuleTest, ShippedExampleRuleRenders)
{
    // The path is fixed when the test is built, from the source directory. Moving the example file
    // breaks this test at the open check.
    QFile file(QStringLiteral(TNV_SOURCE_DIR "/examples/rules/app_rule.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const AppRule rule = ruleFrom(file.readAll());
    EXPECT_EQ(rule.getName(), QStringLiteral("Slow checkout + errors"));
    const Fields items = decodeForm(rule.toPostData(7));
    // The sum is written as its parts. There are the nine rule items and two trigger property
    // items. Each condition or action adds four: one trigger condition, two trigger actions and
    // one rule condition, 27 items in all.
    EXPECT_EQ(items.size(), 9 + 2 + 4 + 2 * 4 + 4);
    // The second action of the first trigger carries an empty action_url, the same form the type-0
    // action takes in the test above.
    EXPECT_TRUE(items.contains(QPair<QByteArray, QByteArray>("ruleTriggers[0][triggerActions][1][action_url]", "")));
}
