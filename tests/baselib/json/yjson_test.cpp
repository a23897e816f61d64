// SPDX-License-Identifier: MIT
#include "YException.h"
#include "YJSONRoot.h"
#include "baselib/json/yjsonaccess_p.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

// format gives a QString. This re-encodes it as UTF-8 so expectations can be written as byte
// strings, and so it can be compared with YJSONAccess::formatUtf8, which produces the bytes
// directly.
QByteArray formatted(const YJSONElement &element)
{
    return element.format().toUtf8();
}

// Puts depth openers before depth closers. For example, nested("[", "]", 3) gives "[[[]]]". It is
// used on both sides of MaxDepth and for the million-level inputs.
QByteArray nested(const char *open, const char *close, int depth)
{
    return QByteArray(open).repeated(depth) + QByteArray(close).repeated(depth);
}

// ---------------------------------------------------------------- refused input

struct InvalidCase
{
    // This name is also the gtest parameter name given by the lambda in INSTANTIATE_TEST_SUITE_P,
    // so it must be letters, digits or underscores only.
    const char *name;
    QByteArray json;
};

// gtest calls this when a row fails, so the report shows the row's name instead of dumping its raw
// bytes.
void PrintTo(const InvalidCase &c, std::ostream *os)
{
    *os << c.name;
}

class YJSONInvalidInputTest : public ::testing::TestWithParam<InvalidCase>
{
};

// A refusal must show three things together: isOk is false, there is a non-empty reason, and the
// element is TYPE_NULL rather than a partly built tree.
TEST_P(YJSONInvalidInputTest, IsRefusedWithAReasonAndANullElement)
{
    const YJSONRoot root(GetParam().json);
    EXPECT_FALSE(root.isOk());
    EXPECT_FALSE(root.errorString().isEmpty());
    EXPECT_EQ(root.toElement().getType(), YJSONElement::TYPE_NULL);
}

// Rows holding a NUL byte build their QByteArray with an explicit length, because a plain literal
// would end at the NUL. The last row is one level past MaxDepth and pairs with ArrayAtMaxDepth
// among the accepted rows.
const InvalidCase invalidCases[] = {
    {"Empty", ""},
    {"OnlyWhitespace", " \n\t "},
    {"TrailingGarbage", "{\"a\":1} x"},
    {"SecondValue", "1 2"},
    {"ExtraCloser", "[1]]"},
    {"TrailingNulByte", QByteArray("[1]\0", 4)},
    {"ByteOrderMark", "\xEF\xBB\xBF{}"},
    {"TrailingCommaInArray", "[1,]"},
    {"TrailingCommaInObject", "{\"a\":1,}"},
    {"LeadingComma", "[,1]"},
    {"MissingComma", "[1 2]"},
    {"MissingCommaBetweenMembers", "{\"a\":1 \"b\":2}"},
    {"MissingColon", "{\"a\" 1}"},
    {"MissingValue", "{\"a\":}"},
    {"UnquotedKey", "{a:1}"},
    {"NumberKey", "{1:1}"},
    {"SingleQuotes", "['a']"},
    {"Comment", "[1 /* c */]"},
    {"LoneCloser", "}"},
    {"MismatchedCloser", "[1}"},
    {"UnterminatedArray", "[1,2"},
    {"UnterminatedObject", "{\"a\":1"},
    {"UnterminatedString", "\"abc"},
    {"UnterminatedAfterEscape", "\"abc\\"},
    {"UnknownEscape", "\"\\x41\""},
    {"ShortUnicodeEscape", "\"\\u12\""},
    {"NonHexUnicodeEscape", "\"\\u12G4\""},
    {"RawNewlineInString", "\"a\nb\""},
    {"RawTabInString", "\"a\tb\""},
    {"RawControlByteInString", "\"a\x01" "b\""},
    {"NulByteInString", QByteArray("\"a\0b\"", 5)},
    {"StrayContinuationByte", "\"\x80\""},
    {"OverlongSlash", "\"\xC0\xAF\""},
    {"OverlongThreeBytes", "\"\xE0\x80\xAF\""},
    {"EncodedSurrogate", "\"\xED\xA0\x80\""},
    {"BeyondUnicode", "\"\xF4\x90\x80\x80\""},
    {"InvalidLeadByte", "\"\xF5\x80\x80\x80\""},
    {"TruncatedSequence", "\"\xE2\x82\""},
    {"Latin1Byte", "\"caf\xE9\""},
    {"LeadingZero", "01"},
    {"NegativeLeadingZero", "-01"},
    {"MinusAlone", "-"},
    {"PlusSign", "+1"},
    {"DotWithoutFraction", "1."},
    {"DotFirst", ".5"},
    {"DotBeforeExponent", "1.e5"},
    {"ExponentWithoutDigits", "1e"},
    {"ExponentSignWithoutDigits", "1e+"},
    {"HexNumber", "0x10"},
    {"NaN", "NaN"},
    {"Infinity", "-Infinity"},
    {"TruncatedLiteral", "tru"},
    {"CapitalisedLiteral", "True"},
    {"LiteralWithTail", "nulls"},
    {"ArrayOneTooDeep", nested("[", "]", YJSONRoot::MaxDepth + 1)},
};

// The lambda names each instance after its row, so a failure reads as
// Rows/YJSONInvalidInputTest.IsRefusedWithAReasonAndANullElement/MissingColon, for example.
INSTANTIATE_TEST_SUITE_P(Rows, YJSONInvalidInputTest, ::testing::ValuesIn(invalidCases),
                         [](const ::testing::TestParamInfo<InvalidCase> &info) { return std::string(info.param.name); });

TEST(YJSONRootTest, ErrorSaysWhatAndWhere)
{
    // The reason gives a zero-based byte offset. In {"a":1,} bytes 0 to 6 are {"a":1, so the '}'
    // standing where a member name must begin is byte 7.
    const YJSONRoot root(QByteArray("{\"a\":1,}"));
    EXPECT_EQ(root.errorString(), QStringLiteral("expected a member name at byte 7"));
    // Here '[' is byte 0 and the opening quote is byte 1, so the first byte of the string's
    // contents, which is refused, is byte 2.
    EXPECT_EQ(YJSONRoot(QByteArray("[\"\xC0\xAF\"]")).errorString(), QStringLiteral("invalid UTF-8 at byte 2"));
}

// ---------------------------------------------------------------- accepted input

struct ValidCase
{
    const char *name;
    QByteArray json;
    // Holds one of the YJSONElement::TYPE_ constants, compared with getType() after the parse.
    int type;
    // These are the exact bytes expected from both format and YJSONAccess::formatUtf8.
    QByteArray compact; // what format gives back
};

void PrintTo(const ValidCase &c, std::ostream *os)
{
    *os << c.name;
}

class YJSONValidInputTest : public ::testing::TestWithParam<ValidCase>
{
};

TEST_P(YJSONValidInputTest, ParsesToItsTypeAndFormatsCompact)
{
    const YJSONRoot root(GetParam().json);
    // ASSERT stops the row here, so a refused parse does not go on to read a null element and
    // report confusing mismatches.
    ASSERT_TRUE(root.isOk()) << qPrintable(root.errorString());
    EXPECT_EQ(root.toElement().getType(), GetParam().type);
    EXPECT_EQ(formatted(root.toElement()), GetParam().compact);
    // What the pipe sends: the same text, encoded without the UTF-16 step.
    EXPECT_EQ(TNVPrivate::YJSONAccess::formatUtf8(root.toElement()), GetParam().compact);
}

// These rows show where the type is chosen. An integer within signed 64 bits stays TYPE_INTEGER.
// One past either end becomes TYPE_DOUBLE, so 9223372036854775808 formats as
// "9223372036854775808.0". Overflowing doubles still parse but format as null, and underflowing
// ones become 0.0. The escape \/ comes back as a bare '/', control escapes come back in lowercase
// hex, escaped non-ASCII comes back as raw UTF-8, and surrogates that do not pair stay escaped.
const ValidCase validCases[] = {
    {"SpacesEverywhere", " \r\n\t{ \"a\" : [ 1 , true ] , \"b\" : null } \n", YJSONElement::TYPE_OBJECT, "{\"a\":[1,true],\"b\":null}"},
    {"EmptyArray", "[]", YJSONElement::TYPE_ARRAY, "[]"},
    {"EmptyObject", "{ }", YJSONElement::TYPE_OBJECT, "{}"},
    {"ScalarRoot", "\"x\"", YJSONElement::TYPE_STRING, "\"x\""},
    {"EmptyKey", "{\"\":1}", YJSONElement::TYPE_OBJECT, "{\"\":1}"},
    {"True", "true", YJSONElement::TYPE_BOOL, "true"},
    {"False", "false", YJSONElement::TYPE_BOOL, "false"},
    {"Null", "null", YJSONElement::TYPE_NULL, "null"},
    {"Zero", "0", YJSONElement::TYPE_INTEGER, "0"},
    {"NegativeZero", "-0", YJSONElement::TYPE_INTEGER, "0"},
    {"LargestInteger", "9223372036854775807", YJSONElement::TYPE_INTEGER, "9223372036854775807"},
    {"SmallestInteger", "-9223372036854775808", YJSONElement::TYPE_INTEGER, "-9223372036854775808"},
    {"IntegerBeyond64Bits", "9223372036854775808", YJSONElement::TYPE_DOUBLE, "9223372036854775808.0"},
    {"NegativeBeyond64Bits", "-9223372036854775809", YJSONElement::TYPE_DOUBLE, "-9223372036854775808.0"},
    {"HugeInteger", "123456789012345678901234567890", YJSONElement::TYPE_DOUBLE, "1.2345678901234568e+29"},
    {"Fraction", "1.5", YJSONElement::TYPE_DOUBLE, "1.5"},
    {"IntegralDouble", "2.0", YJSONElement::TYPE_DOUBLE, "2.0"},
    {"CapitalExponent", "1E2", YJSONElement::TYPE_DOUBLE, "100.0"},
    {"NegativeExponent", "-1e-2", YJSONElement::TYPE_DOUBLE, "-0.01"},
    {"OverflowingDouble", "1e400", YJSONElement::TYPE_DOUBLE, "null"},
    {"NegativeOverflowingDouble", "-123.4e999999999999999999", YJSONElement::TYPE_DOUBLE, "null"},
    {"UnderflowingDouble", "1e-400", YJSONElement::TYPE_DOUBLE, "0.0"},
    {"UnderflowWithManyDigits", "123456e-330", YJSONElement::TYPE_DOUBLE, "0.0"},
    {"SmallestDenormal", "5e-324", YJSONElement::TYPE_DOUBLE, "5e-324"},
    {"ShortEscapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", YJSONElement::TYPE_STRING, "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
    {"ControlEscape", "\"\\u0001\\u001F\"", YJSONElement::TYPE_STRING, "\"\\u0001\\u001f\""},
    {"EscapedAccent", "\"caf\\u00e9\"", YJSONElement::TYPE_STRING, "\"caf\xC3\xA9\""},
    {"EmojiAsSurrogateEscapes", "\"\\ud83d\\ude00\"", YJSONElement::TYPE_STRING, "\"\xF0\x9F\x98\x80\""},
    {"RawEmoji", "\"\xF0\x9F\x98\x80\"", YJSONElement::TYPE_STRING, "\"\xF0\x9F\x98\x80\""},
    {"LoneHighSurrogateKept", "\"a\\uD800b\"", YJSONElement::TYPE_STRING, "\"a\\ud800b\""},
    {"LoneLowSurrogateKept", "\"\\udc00\"", YJSONElement::TYPE_STRING, "\"\\udc00\""},
    {"SurrogatesInWrongOrder", "\"\\ude00\\ud83d\"", YJSONElement::TYPE_STRING, "\"\\ude00\\ud83d\""},
    {"DeleteCharacterPasses", "\"\x7F\"", YJSONElement::TYPE_STRING, "\"\x7F\""},
    {"ArrayAtMaxDepth", nested("[", "]", YJSONRoot::MaxDepth), YJSONElement::TYPE_ARRAY, nested("[", "]", YJSONRoot::MaxDepth)},
};

INSTANTIATE_TEST_SUITE_P(Rows, YJSONValidInputTest, ::testing::ValuesIn(validCases),
                         [](const ::testing::TestParamInfo<ValidCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- depth limit

TEST(YJSONRootTest, ObjectsNestUpToMaxDepthAndNoFurther)
{
    // objects(d) gives d-1 openings of {"a": around an innermost {}, so exactly d objects nest.
    // For example, objects(2) is {"a":{}}.
    const auto objects = [](int depth) {
        return QByteArray("{\"a\":").repeated(depth - 1) + "{}" + QByteArray("}").repeated(depth - 1);
    };
    EXPECT_TRUE(YJSONRoot(objects(YJSONRoot::MaxDepth)).isOk());
    const YJSONRoot tooDeep(objects(YJSONRoot::MaxDepth + 1));
    EXPECT_FALSE(tooDeep.isOk());
    // Only the start of the reason is checked; the byte offset that follows is left free.
    EXPECT_TRUE(tooDeep.errorString().startsWith(QStringLiteral("nesting deeper than 512 levels")));
}

TEST(YJSONRootTest, DocumentsHoldUpToMaxValuesValues)
{
    // Arrays, objects and scalars all count; the refusal says where it stopped.
    const auto zeros = [](int count) { return "[" + QByteArray("0,").repeated(count - 1) + "0]"; };
    // zeros(n) is an array holding n zeros, which is n+1 values once the array itself is counted.
    // So MaxValues-1 zeros make exactly MaxValues values, the most a document may hold.
    const YJSONRoot full(zeros(YJSONRoot::MaxValues - 1));
    ASSERT_TRUE(full.isOk()) << qPrintable(full.errorString());
    EXPECT_EQ(full.toElement().arraySize(), YJSONRoot::MaxValues - 1);
    // overBudget stays false for a document that sits exactly at the limit.
    EXPECT_FALSE(TNVPrivate::YJSONAccess::overBudget(full));

    // Zero number k sits at byte 2k-1, after "[" and k-1 pairs "0,". So the MaxValues-th zero, the
    // value that passes the limit, is at byte 2*MaxValues-1, which is the offset the reason must
    // name.
    const YJSONRoot over(zeros(YJSONRoot::MaxValues));
    EXPECT_FALSE(over.isOk());
    EXPECT_EQ(over.errorString(), QStringLiteral("more than 1048576 values at byte %1").arg(2 * YJSONRoot::MaxValues - 1));
    EXPECT_TRUE(TNVPrivate::YJSONAccess::overBudget(over));
    // An over-budget document gives a null element, not the array as far as the parse got.
    EXPECT_TRUE(over.toElement().isNull());

    // Each "[{}]," adds two values, an array and an object. MaxValues/2 of them, plus the outer
    // array and the last 0, pass the limit through nesting instead of through a flat list of
    // scalars.
    const YJSONRoot nestedOver("[" + QByteArray("[{}],").repeated(YJSONRoot::MaxValues / 2) + "0]");
    EXPECT_TRUE(TNVPrivate::YJSONAccess::overBudget(nestedOver));
    // Any other refusal is not about the budget.
    EXPECT_FALSE(TNVPrivate::YJSONAccess::overBudget(YJSONRoot(QByteArray("[1,]"))));
}

// Only refusal is checked here. A parser that recursed once per level would overflow the stack and
// crash the run before any expectation is reached.
TEST(YJSONRootTest, MillionDeepNestingIsRefusedWithoutExhaustingTheStack)
{
    // The three inputs are unclosed openers, balanced openers and closers, and an unclosed chain
    // of object members.
    EXPECT_FALSE(YJSONRoot(QByteArray(1000000, '[')).isOk());
    EXPECT_FALSE(YJSONRoot(nested("[", "]", 1000000)).isOk());
    EXPECT_FALSE(YJSONRoot(QByteArray("{\"a\":").repeated(1000000)).isOk());
}

// ---------------------------------------------------------------- order and sharing

TEST(YJSONElementTest, MemberOrderIsKeptOnParseAndFormat)
{
    const QByteArray json("{\"z\":1,\"a\":{\"y\":true,\"b\":false},\"m\":[3,1,2]}");
    const YJSONElement root = YJSONRoot(json).toElement();
    // On an object, arrayItem gives the members by position and getName gives each member's key.
    // Keys stay in the order written, not sorted.
    EXPECT_EQ(root.arrayItem(0).getName(), QStringLiteral("z"));
    EXPECT_EQ(root.arrayItem(1).getName(), QStringLiteral("a"));
    EXPECT_EQ(root.arrayItem(2).getName(), QStringLiteral("m"));
    EXPECT_EQ(formatted(root), json);

    // Constructing a root from a type gives an empty container. toElement on a const root still
    // returns a handle whose contents can be appended to.
    const YJSONRoot built(YJSONElement::TYPE_OBJECT);
    built.toElement().append(QStringLiteral("z"), 1);
    built.toElement().append(QStringLiteral("a"), QStringLiteral("x"));
    built.toElement().append(QStringLiteral("m"), 2);
    EXPECT_EQ(formatted(built.toElement()), QByteArray("{\"z\":1,\"a\":\"x\",\"m\":2}"));
}

TEST(YJSONElementTest, DuplicateMembersAreKeptAndTheFirstIsFound)
{
    const YJSONElement root = YJSONRoot(QByteArray("{\"k\":1,\"x\":0,\"k\":2}")).toElement();
    // namedObject returns the first member with the key, while all three members are kept, counted
    // and formatted in place.
    EXPECT_EQ(root.namedObject(QStringLiteral("k")).toInt(), 1);
    EXPECT_EQ(root.arraySize(), 3);
    EXPECT_EQ(formatted(root), QByteArray("{\"k\":1,\"x\":0,\"k\":2}"));
}

TEST(YJSONElementTest, AnArrayAppendedBeforeItIsFilledShowsItsItems)
{
    YJSONRoot root(YJSONElement::TYPE_OBJECT);
    YJSONElement rootElement = root.toElement();
    YJSONElement list = YJSONElement::createArray(QStringLiteral("list"));
    // The list is appended while still empty. The formatted text below includes the items added
    // after this, so append keeps the same contents rather than a snapshot of them.
    rootElement.append(list);
    list.arrayAppend(QStringLiteral("a"));
    YJSONElement inner = YJSONElement::createObject(QString());
    list.arrayAppend(inner);
    // The inner object is filled only after it went into the list, and its member still shows in
    // the output.
    inner.append(QStringLiteral("n"), 7);

    EXPECT_EQ(formatted(root.toElement()), QByteArray("{\"list\":[\"a\",{\"n\":7}]}"));
    // A copy of a handle and an element read back are the same contents too.
    YJSONElement copy = list;
    copy.arrayAppend(QStringLiteral("b"));
    // Three items are counted: "a", the inner object, and the "b" added through the copied handle.
    EXPECT_EQ(root.toElement().namedObject(QStringLiteral("list")).arraySize(), 3);
}

TEST(YJSONElementTest, ParsedContainersGrowAndShareLikeBuiltOnes)
{
    YJSONElement parsed = YJSONRoot(QByteArray("{\"list\":[1,\"two\"],\"inner\":{\"k\":true}}")).toElement();
    // namedObject on a parsed tree gives a handle that can grow, just like a built container.
    YJSONElement list = parsed.namedObject(QStringLiteral("list"));
    list.arrayAppend(QStringLiteral("three"));
    parsed.namedObject(QStringLiteral("inner")).append(QStringLiteral("n"), 4);

    // A parsed element lives on after its root, and goes into a built tree.
    YJSONElement built = YJSONElement::createArray(QString());
    built.append(list);
    // Dropping the last handle on the parsed root does not free the list, because built still
    // holds it.
    parsed = YJSONElement();
    EXPECT_EQ(formatted(built), QByteArray("[[1,\"two\",\"three\"]]"));

    // Two parsed documents, each holding a member of the other.
    const YJSONElement first = YJSONRoot(QByteArray("[[\"a\"],[]]")).toElement();
    const YJSONElement second = YJSONRoot(QByteArray("{\"x\":[],\"y\":[\"b\"]}")).toElement();
    // These two appends link the documents across: the second item of first gets second's "y", and
    // second's "x" gets first's item 0.
    first.arrayItem(1).append(second.namedObject(QStringLiteral("y")));
    second.namedObject(QStringLiteral("x")).append(first.arrayItem(0));
    second.namedObject(QStringLiteral("x")).append(built);
    EXPECT_EQ(formatted(first), QByteArray("[[\"a\"],[[\"b\"]]]"));
    EXPECT_EQ(formatted(second), QByteArray("{\"x\":[[\"a\"],[[1,\"two\",\"three\"]]],\"y\":[\"b\"]}"));
    // first.arrayItem(0) is already inside second's "x", so appending second into it would close a
    // loop. The append throws instead.
    EXPECT_THROW(first.arrayItem(0).append(second), YException);
}

// ---------------------------------------------------------------- reading

TEST(YJSONElementTest, MissingMembersAndItemsReadAsZeroOrEmpty)
{
    const YJSONElement root = YJSONRoot(QByteArray("{\"list\":[1],\"n\":5}")).toElement();
    // The misses are an absent member, a member of an absent member, a member of a scalar, a name
    // lookup on an array, an index past the end, a negative index, and an item of a document
    // refused as unterminated.
    const YJSONElement misses[] = {
        root.namedObject(QStringLiteral("absent")),
        root.namedObject(QStringLiteral("absent")).namedObject(QStringLiteral("deeper")),
        root.namedObject(QStringLiteral("n")).namedObject(QStringLiteral("n")),
        root.namedObject(QStringLiteral("list")).namedObject(QStringLiteral("0")),
        root.namedObject(QStringLiteral("list")).arrayItem(1),
        root.namedObject(QStringLiteral("list")).arrayItem(-1),
        YJSONRoot(QByteArray("[")).toElement().arrayItem(0),
    };
    // Every kind of miss must read the same way: null, zero, empty text, no items, no name, and
    // "null" when formatted.
    for (const YJSONElement &miss : misses) {
        EXPECT_TRUE(miss.isNull());
        EXPECT_EQ(miss.toInt(), 0);
        EXPECT_EQ(miss.toString(), QString());
        EXPECT_EQ(miss.arraySize(), 0);
        EXPECT_EQ(miss.getName(), QString());
        EXPECT_EQ(formatted(miss), QByteArray("null"));
    }
    EXPECT_FALSE(root.hasObject(QStringLiteral("absent")));
    EXPECT_TRUE(root.hasObject(QStringLiteral("list")));
}

struct Conversion
{
    // Every other field is what one read method must return for that value.
    const char *json; // an array holding the one value
    qint64 asInt64;
    int asInt;
    double asDouble;
    const char *asString;
    bool asBool;
};

TEST(YJSONElementTest, ValuesConvertBetweenTypesWhenRead)
{
    const Conversion table[] = {
        {"[42]", 42, 42, 42.0, "42", true},
        {"[0]", 0, 0, 0.0, "0", false},
        {"[-1099511627776]", -1099511627776LL, std::numeric_limits<int>::min(), -1099511627776.0, "-1099511627776", true},
        {"[\"123\"]", 123, 123, 123.0, "123", true},
        {"[\" -7 \"]", -7, -7, -7.0, " -7 ", true},
        {"[\"abc\"]", 0, 0, 0.0, "abc", false},
        {"[\"12abc\"]", 0, 0, 0.0, "12abc", false},
        {"[\"\"]", 0, 0, 0.0, "", false},
        {"[\"true\"]", 0, 0, 0.0, "true", true},
        {"[\"2.5\"]", 0, 0, 2.5, "2.5", false},
        {"[3.9]", 3, 3, 3.9, "3.9", true},
        {"[-3.9]", -3, -3, -3.9, "-3.9", true},
        {"[2.0]", 2, 2, 2.0, "2", true},
        {"[1e30]", std::numeric_limits<qint64>::max(), std::numeric_limits<int>::max(), 1e30, "1e+30", true},
        {"[true]", 1, 1, 1.0, "true", true},
        {"[false]", 0, 0, 0.0, "false", false},
        {"[null]", 0, 0, 0.0, "", false},
        {"[[1]]", 0, 0, 0.0, "", false},
        {"[{\"a\":1}]", 0, 0, 0.0, "", false},
    };
    for (const Conversion &c : table) {
        SCOPED_TRACE(c.json);
        const YJSONElement value = YJSONRoot(QByteArray(c.json)).toElement().arrayItem(0);
        EXPECT_EQ(value.toInt64(), c.asInt64);
        EXPECT_EQ(value.toInt(), c.asInt);
        // EXPECT_DOUBLE_EQ allows a few units in the last place, so this does not check bit-exact
        // values; the formatting test below does that.
        EXPECT_DOUBLE_EQ(value.toDouble(), c.asDouble);
        EXPECT_EQ(value.toString(), QString::fromUtf8(c.asString));
        EXPECT_EQ(value.toBool(), c.asBool);
    }
}

TEST(YJSONElementTest, ConstructorConvertsTheValueToTheGivenType)
{
    struct Row
    {
        QVariant value;
        int type;
        QByteArray compact;
    };
    // The constructor converts the value to the requested type. Text that is not a number gives 0,
    // doubles truncate toward zero, and true gives 1. For TYPE_NULL, TYPE_ARRAY and TYPE_OBJECT
    // the value is ignored and an empty element of that type is made.
    const Row table[] = {
        {QVariant(QStringLiteral("15")), YJSONElement::TYPE_INTEGER, "15"},
        {QVariant(QStringLiteral("abc")), YJSONElement::TYPE_INTEGER, "0"},
        {QVariant(3.7), YJSONElement::TYPE_INTEGER, "3"},
        {QVariant(-3.7), YJSONElement::TYPE_INTEGER, "-3"},
        {QVariant(true), YJSONElement::TYPE_INTEGER, "1"},
        {QVariant(qint64(1) << 40), YJSONElement::TYPE_INTEGER, "1099511627776"},
        {QVariant(42), YJSONElement::TYPE_STRING, "\"42\""},
        {QVariant(2.5), YJSONElement::TYPE_STRING, "\"2.5\""},
        {QVariant(false), YJSONElement::TYPE_STRING, "\"false\""},
        {QVariant(7), YJSONElement::TYPE_DOUBLE, "7.0"},
        {QVariant(QStringLiteral("0.25")), YJSONElement::TYPE_DOUBLE, "0.25"},
        {QVariant(QStringLiteral("true")), YJSONElement::TYPE_BOOL, "true"},
        {QVariant(0), YJSONElement::TYPE_BOOL, "false"},
        {QVariant(5), YJSONElement::TYPE_NULL, "null"},
        {QVariant(5), YJSONElement::TYPE_ARRAY, "[]"},
        {QVariant(), YJSONElement::TYPE_OBJECT, "{}"},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.compact.constData());
        const YJSONElement element(QStringLiteral("n"), row.value, row.type);
        EXPECT_EQ(element.getType(), row.type);
        EXPECT_EQ(element.getName(), QStringLiteral("n"));
        EXPECT_EQ(formatted(element), row.compact);
    }
    // Type codes outside the accepted range throw instead of making an element; 7 and -1 are two
    // such codes.
    EXPECT_THROW(YJSONElement(QString(), QVariant(1), 7), YException);
    EXPECT_THROW(YJSONElement(QString(), QVariant(1), -1), YException);
}

// ---------------------------------------------------------------- formatting

TEST(YJSONElementTest, DoublesFormatSoThatTheyReadBackExactly)
{
    struct Row
    {
        double value;
        QByteArray compact;
    };
    // A row with -0.0 sits in this table because memcmp below tells it apart from 0.0, which ==
    // would not. NaN and the infinities format as null.
    const Row table[] = {
        {0.1, "0.1"},
        {3.0, "3.0"},
        {-0.0, "-0.0"},
        {1e20, "1e+20"},
        {1.0 / 3, "0.3333333333333333"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.compact.constData());
        const YJSONElement element(QString(), QVariant(row.value), YJSONElement::TYPE_DOUBLE);
        EXPECT_EQ(formatted(element), row.compact);
        // Non-finite values are not read back, since their text is null and not a number.
        if (std::isfinite(row.value)) {
            const YJSONElement back = YJSONRoot(row.compact).toElement();
            EXPECT_EQ(back.getType(), YJSONElement::TYPE_DOUBLE);
            const double read = back.toDouble();
            // Comparing bits demands an exact round trip, including the sign of zero.
            EXPECT_EQ(std::memcmp(&row.value, &read, sizeof(double)), 0);
        }
    }
}

// Doubles of few digits take a shortcut of their own; whichever way a double
// goes, its text is the shortest one std::to_chars gives (plain or scientific,
// whichever is shorter), with ".0" when that looks like an integer.
TEST(YJSONElementTest, DoublesFormatAsTheShortestTextOfTheStandardLibrary)
{
    // std::to_chars with no format gives the shortest text that reads back exactly. For example,
    // it writes "100" for 1e2, which this turns into "100.0", matching the CapitalExponent row
    // above.
    const auto expected = [](double value) {
        char buffer[64];
        char *end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        QByteArray text(buffer, int(end - buffer));
        if (!text.contains('.') && !text.contains('e'))
            text += ".0";
        return text;
    };
    std::vector<double> values;
    // Near the ends of the shortcut's range, where plain and scientific text
    // are equally long, and where rounding to 15 digits carries into a 16th.
    for (int exponent = -9; exponent <= 17; ++exponent) {
        // For each exponent from -9 to 17, each of these significands adds four values: the value,
        // its negation, and its neighbours one unit in the last place toward zero and toward
        // larger magnitudes.
        for (const double digits : {1.0, 1.5, 9.0, 9.5, 1.25, 9.99999999999999, 9.999999999999999, 1.00000000000001}) {
            const double value = digits * std::pow(10.0, exponent);
            values.insert(values.end(), {value, -value, std::nextafter(value, 0.0), std::nextafter(value, 1e300)});
        }
    }
    // The fixed seed makes the random values the same on every run, so a failure repeats.
    std::mt19937_64 random(17);
    for (int i = 0; i < 100000; ++i) {
        // A decimal of 1 to 17 digits, as a person or another program wrote it ...
        const int digits = 1 + int(random() % 17);
        // The significand has at most the chosen number of digits and may have fewer. With 3
        // digits it lies in 0..999, and the exponent below then lies in -15..14.
        const quint64 significand = random() % quint64(std::pow(10.0, digits));
        const int exponent = int(random() % 30) - 12 - digits;
        values.push_back(QByteArray::number(significand).append('e').append(QByteArray::number(exponent)).toDouble());
        // ... and any bits at all.
        const quint64 bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        // NaN and the infinities are skipped, since they format as null and to_chars would not
        // write that.
        if (std::isfinite(any))
            values.push_back(any);
    }
    int mismatches = 0;
    for (const double value : values) {
        const QByteArray text = formatted(YJSONElement(QString(), QVariant(value), YJSONElement::TYPE_DOUBLE));
        // Only the first ten mismatches are reported one by one; the total is checked after the
        // loop.
        if (text != expected(value) && ++mismatches <= 10)
            ADD_FAILURE() << text.constData() << " instead of " << expected(value).constData();
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(YJSONElementTest, TextWithControlCharactersQuotesAndNonAsciiRoundTrips)
{
    QString text;
    // All 32 control characters come first, so each of their escapes is checked in order.
    for (char16_t c = 0; c < 0x20; ++c)
        text += QChar(c);
    // This adds a quote, a backslash, a slash, non-ASCII characters of two, three and four UTF-8
    // bytes, and a lone high surrogate followed by 'x'.
    text += QStringLiteral("\"\\/ caf\u00e9 \u20ac ") + QString::fromUtf8("\xF0\x9F\x98\x80") + QChar(0xD800) + QLatin1Char('x');

    YJSONRoot root(YJSONElement::TYPE_OBJECT);
    root.toElement().append(QStringLiteral("k\"ey\n"), text);
    const QByteArray json = formatted(root.toElement());

    EXPECT_EQ(json,
              QByteArray("{\"k\\\"ey\\n\":\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
                         "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a"
                         "\\u001b\\u001c\\u001d\\u001e\\u001f\\\"\\\\/ caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\\ud800x\"}"));
    const YJSONRoot back(json);
    ASSERT_TRUE(back.isOk()) << qPrintable(back.errorString());
    EXPECT_EQ(back.toElement().arrayItem(0).getName(), QStringLiteral("k\"ey\n"));
    EXPECT_EQ(back.toElement().arrayItem(0).toString(), text);
    EXPECT_EQ(formatted(back.toElement()), json);
}

TEST(YJSONElementTest, EveryKindOfCharacterRoundTripsAtAnyPositionInALongText)
{
    // Text is scanned and copied in runs of plain characters; whatever
    // interrupts a run, wherever it falls, must come out the same.
    const QString interruptions[] = {
        QStringLiteral("\n"), QStringLiteral("\""), QStringLiteral("\\"), QString(QChar(0x1F)),
        QString::fromUtf8("\xC3\xA9"), QString::fromUtf8("\xE2\x82\xAC"), QString::fromUtf8("\xF0\x9F\x98\x80"),
        QString(QChar(0xD800)), QString(QChar(0xDFFF)), QStringLiteral("\u007F"),
    };
    for (const QString &interruption : interruptions) {
        for (int at = 0; at <= 40; ++at) {
            // The text is always 41 characters plus the interruption, with the interruption at
            // offset at. So every run boundary from 0 to 40 is tried.
            const QString text = QString(at, QLatin1Char('a')) + interruption + QString(40 - at, QLatin1Char('b'));
            SCOPED_TRACE(text.toStdString());
            YJSONElement array = YJSONElement::createArray(QString());
            array.arrayAppend(text);
            // An integer second item puts a comma right after the string in the text, and the
            // member-name check below cuts at that comma.
            array.append(QString(), at);
            const QByteArray json = TNVPrivate::YJSONAccess::formatUtf8(array);
            EXPECT_EQ(json, formatted(array));
            const YJSONElement back = YJSONRoot(json).toElement();
            EXPECT_EQ(back.arrayItem(0).toString(), text);
            // The same as a member name, which is read by another path.
            const YJSONElement member = YJSONRoot("{" + json.mid(1, json.indexOf(",") - 1) + ":1}").toElement();
            EXPECT_EQ(member.arrayItem(0).getName(), text);
        }
    }
}

TEST(YJSONElementTest, NameOfTheElementItselfIsNotPartOfItsText)
{
    const YJSONElement element = YJSONElement::createObject(QStringLiteral("daemonReply"));
    // The element's own name appears only when it is a member of another element, never in its own
    // text.
    EXPECT_EQ(formatted(element), QByteArray("{}"));
    EXPECT_EQ(element.getName(), QStringLiteral("daemonReply"));
}

// ---------------------------------------------------------------- messages of the pipe

TEST(YJSONMessageTest, StatusReplyHasItsExactCompactText)
{
    YJSONElement reply = YJSONElement::createObject(QStringLiteral("daemonReply"));
    reply.append(YJSONElement(QStringLiteral("statusCode"), QVariant(0), YJSONElement::TYPE_INTEGER));
    reply.append(YJSONElement(QStringLiteral("customStatusCode"), QVariant(0), YJSONElement::TYPE_INTEGER));
    reply.append(YJSONElement(QStringLiteral("customStatusString"), QVariant(QString()), YJSONElement::TYPE_STRING));
    // Members come out in append order. The empty QString is written as "".
    const QByteArray json = reply.format().toLocal8Bit();
    EXPECT_EQ(json, QByteArray("{\"statusCode\":0,\"customStatusCode\":0,\"customStatusString\":\"\"}"));

    // Read back the way the client reads a status reply.
    const YJSONElement read = YJSONRoot(json).toElement();
    EXPECT_EQ(read.namedObject(QStringLiteral("statusCode")).toInt(), 0);
    EXPECT_EQ(read.namedObject(QStringLiteral("customStatusString")).toString(), QString());
}

TEST(YJSONMessageTest, DirectivesRequestAndReplyAreBuiltAndReadBack)
{
    YJSONRoot request(YJSONElement::TYPE_OBJECT);
    YJSONElement requestElement = request.toElement();
    requestElement.append(QStringLiteral("type"), 3);
    YJSONElement names = YJSONElement::createArray(QStringLiteral("directives"));
    // The array is appended before its names are added, and the request text still shows them,
    // because the request holds the same contents.
    requestElement.append(names);
    for (const char *name : {"zeta", "alpha"})
        names.arrayAppend(QString::fromUtf8(name));
    EXPECT_EQ(formatted(request.toElement()), QByteArray("{\"type\":3,\"directives\":[\"zeta\",\"alpha\"]}"));

    // std::map iterates in key order, so the reply lists alpha before zeta even though the request
    // named zeta first.
    const std::map<QString, QString> directives{{QStringLiteral("zeta"), QStringLiteral("1")},
                                                {QStringLiteral("alpha"), QStringLiteral("x y")}};
    YJSONRoot reply(YJSONElement::TYPE_ARRAY);
    for (const auto &[name, value] : directives) {
        YJSONElement entry = YJSONElement::createObject(QString());
        entry.append(QStringLiteral("name"), name);
        entry.append(QStringLiteral("value"), value);
        reply.toElement().append(entry);
    }
    const QByteArray json = formatted(reply.toElement());
    EXPECT_EQ(json, QByteArray("[{\"name\":\"alpha\",\"value\":\"x y\"},{\"name\":\"zeta\",\"value\":\"1\"}]"));

    const YJSONElement read = YJSONRoot(json).toElement();
    std::map<QString, QString> back;
    for (int i = 0; i < read.arraySize(); ++i) {
        back[read.arrayItem(i).namedObject(QStringLiteral("name")).toString()] =
            read.arrayItem(i).namedObject(QStringLiteral("value")).toString();
    }
    // Reading back into a map compares names and values as a set of pairs, whatever their order in
    // the text.
    EXPECT_EQ(back, directives);
    // An empty root array formats as [].
    EXPECT_EQ(formatted(YJSONRoot(YJSONElement::TYPE_ARRAY).toElement()), QByteArray("[]"));
}

// ---------------------------------------------------------------- misuse

TEST(YJSONElementTest, AppendingToAScalarOrIntoItselfThrows)
{
    YJSONElement text(QStringLiteral("t"), QVariant(QStringLiteral("x")), YJSONElement::TYPE_STRING);
    // A default-constructed element is the null element, and the second message shows that it
    // takes no members either.
    YJSONElement null;
    YJSONElement outer = YJSONElement::createArray(QString());
    YJSONElement inner = YJSONElement::createObject(QStringLiteral("inner"));
    outer.append(inner);

    // Returns the text of a thrown YException, or "nothing thrown", so a call that fails to throw
    // shows up as a mismatched message.
    const auto message = [](const std::function<void()> &call) {
        try {
            call();
        } catch (const YException &e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("nothing thrown");
    };
    EXPECT_EQ(message([&] { text.append(QStringLiteral("n"), 1); }),
              QStringLiteral("YJSONElement::append: only an array or an object takes members; this element is of type 4"));
    EXPECT_EQ(message([&] { null.arrayAppend(QStringLiteral("x")); }),
              QStringLiteral("YJSONElement::arrayAppend: only an array or an object takes members; this element is of type 0"));
    const QString cycle = QStringLiteral("YJSONElement::append: an element cannot be appended to itself or to one of its own members");
    EXPECT_EQ(message([&] { outer.append(outer); }), cycle);
    // outer already contains inner, so appending outer into inner would make a loop.
    EXPECT_EQ(message([&] { inner.append(outer); }), cycle);
    YJSONElement deepest = YJSONElement::createArray(QStringLiteral("deepest"));
    inner.append(deepest);
    // deepest is two levels below outer, so the check looks down the whole tree and not only at
    // direct members.
    EXPECT_EQ(message([&] { deepest.arrayAppend(outer); }),
              QStringLiteral("YJSONElement::arrayAppend: an element cannot be appended to itself or to one of its own members"));
    // The refused appends left outer unchanged: only the accepted deepest shows.
    EXPECT_EQ(formatted(outer), QByteArray("[{\"deepest\":[]}]"));
    // A root can be made only as a container; a scalar type throws.
    EXPECT_THROW(YJSONRoot(YJSONElement::TYPE_STRING), YException);
}

TEST(YJSONElementTest, ABuiltTreeDeeperThanAnyStackFormatsAndDies)
{
    // Parsing stops at MaxDepth; building does not, so neither formatting
    // nor the end of the tree may take a stack frame per level.
    constexpr int Depth = 200000;
    YJSONElement outer = YJSONElement::createArray(QString());
    // level always holds only the current innermost array. Reassigning it drops the previous
    // handle while outer keeps the whole chain alive.
    YJSONElement level = outer;
    for (int i = 1; i < Depth; ++i) {
        YJSONElement inner = YJSONElement::createArray(QString());
        level.append(inner);
        level = inner;
    }
    // A name given for an item of an array does not appear in the output, which holds just 1.
    level.append(QStringLiteral("n"), 1);
    // After this, outer is the only handle on the chain, so the whole tree is freed from that one
    // handle when the test ends.
    level = YJSONElement();
    const QByteArray expected = QByteArray("[").repeated(Depth) + "1" + QByteArray("]").repeated(Depth);
    EXPECT_EQ(formatted(outer), expected);
    EXPECT_EQ(TNVPrivate::YJSONAccess::formatUtf8(outer), expected);
}

TEST(YJSONElementTest, AnElementMayBeAppendedTwiceAndANullHandleAppendsNull)
{
    YJSONElement list = YJSONElement::createArray(QString());
    YJSONElement shared = YJSONElement::createArray(QString());
    list.append(shared);
    // The same array goes in twice, and both positions show the "s" added later.
    list.append(shared);
    // A default-constructed handle goes in as a null item.
    list.append(YJSONElement());
    shared.arrayAppend(QStringLiteral("s"));
    EXPECT_EQ(formatted(list), QByteArray("[[\"s\"],[\"s\"],null]"));
}

// Handles on the nodes of one parsed document may live on several threads, and
// the document outlives whichever lets go last. A short text lies right before
// the node that holds it, whose reference count the other threads change as
// they take handles on it; under ThreadSanitizer and AddressSanitizer no read
// may stray past a text.
TEST(YJSONElementTest, ElementsOfOneDocumentFormatOnEightThreadsWhileItsOwnerLetsGo)
{
    constexpr int Threads = 8;
    constexpr int Items = 64;
    constexpr int Rounds = 200;
    QByteArray text("[");
    QByteArrayList expected;
    for (int i = 0; i < Items; ++i) {
        // Item i has n of "k0" to "k9", a v of 0 to 6 x's, and an escaped newline in e. With no
        // blanks, each item's text is also its compact format.
        const QByteArray item = "{\"n\":\"k" + QByteArray::number(i % 10) + "\",\"v\":\"" + QByteArray(i % 7, 'x')
                                + "\",\"e\":\"a\\nb\"}";
        text += (i ? "," : "") + item;
        expected << item;
    }
    text += "]";
    // The owner lives on the heap so it can be reset while the threads still work on its nodes.
    auto owner = std::make_unique<YJSONRoot>(text);
    ASSERT_TRUE(owner->isOk()) << owner->errorString().toStdString();
    // This handle, captured by reference, is what keeps the document alive once the owner is
    // reset.
    const YJSONElement items = owner->toElement();

    std::atomic<int> started{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            ++started;
            for (int round = 0; round < Rounds; ++round) {
                // Threads start seven items apart and move one item per round. For example, thread
                // 2 in round 3 takes item 17.
                const int index = (t * 7 + round) % Items;
                const YJSONElement item = items.arrayItem(index);
                // A handle on each member, as a reader of the values takes them.
                const YJSONElement members[] = {item.namedObject(QStringLiteral("n")),
                                                item.namedObject(QStringLiteral("v")),
                                                item.namedObject(QStringLiteral("e"))};
                // Each round checks both formatters and the decoded e, whose \n must come back as
                // a real newline.
                if (formatted(item) != expected[index] || TNVPrivate::YJSONAccess::formatUtf8(item) != expected[index]
                    || members[2].toString() != QStringLiteral("a\nb"))
                    ++wrong;
            }
        });
    }
    // The busy-wait holds the reset back until every thread is running, so the owner lets go while
    // handles are in use.
    while (started < Threads) {
    }
    // From here on, only items and the handles the threads take keep the document alive.
    owner.reset();
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
