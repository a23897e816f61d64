/*
 * Tests YDebug by replacing its output with a sink that stores each written line with its stream
 * and level. Each test creates named streams with YDebug::create, writes through the YDEBUG
 * builder and checks the captured lines. The tests cover the level guard, the line layout, name
 * reuse and level clamping, the inactive builder, appendf, writing on destruction and levels set
 * for all streams.
 */
#include "YDebug.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

struct CapturedLine
{
    YDebug::StreamId stream;
    int level;
    QString line;
};

class YDebugTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The sink captures this, so TearDown must reset it before the fixture and its vector go
        // away.
        YDebug::setSink([this](YDebug::StreamId stream, int level, const QString &line) {
            lines.push_back({stream, level, line});
        });
    }
    void TearDown() override { YDebug::setSink({}); }

    std::vector<CapturedLine> lines;
};

// Counts how often a piece of a message was actually formatted.
struct Expensive
{
    // Counter raised each time the streaming operator below runs.
    int *built;
};
// Raising the counter here shows whether YDEBUG evaluated its operands at all.
YDebug &operator<<(YDebug &debug, const Expensive &e)
{
    ++*e.built;
    return debug << "expensive";
}

} // namespace

TEST_F(YDebugTest, MessageAboveTheStreamLevelIsNeverBuilt)
{
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("guard-test"), 2);
    int built = 0;
    // Level 3 is above the stream's level 2, so the operand is never built and built stays 0.
    YDEBUG(stream, 3) << Expensive{&built} << yflush;
    EXPECT_EQ(built, 0);
    EXPECT_TRUE(lines.empty());

    YDEBUG(stream, 2) << Expensive{&built} << yflush;
    EXPECT_EQ(built, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
}

TEST_F(YDebugTest, LineCarriesLevelStreamThreadAndPiecesSeparatedByBlanks)
{
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("format-test"), 5);
    YDebug::setThreadName(QStringLiteral("worker-7"));
    // Expected layout: timestamp, L<level>, stream name, [thread name], then each piece separated
    // by a single blank.
    YDEBUG(stream, 3) << "Lost connection to TNV." << QStringLiteral("peer gone") << 60 << yflush;
    ASSERT_EQ(lines.size(), 1u);
    const QString &line = lines[0].line;
    EXPECT_TRUE(line.contains(QStringLiteral(" L3 format-test [worker-7] Lost connection to TNV. peer gone 60")))
        << line.toStdString();
    // Starts with a timestamp: yyyy-MM-dd HH:mm:ss.zzz
    EXPECT_EQ(line.indexOf(QLatin1Char(' ')), 10);
}

TEST_F(YDebugTest, StreamsAreNamedOnceAndLevelsAreClamped)
{
    const YDebug::StreamId a = YDebug::create(QStringLiteral("same-name"), 1);
    const YDebug::StreamId b = YDebug::create(QStringLiteral("same-name"), 4);
    // A second create with a name already in use returns the same id.
    EXPECT_EQ(a, b);
    EXPECT_EQ(YDebug::streamName(a), QStringLiteral("same-name"));

    YDebug::setDebugLevel(a, 99);
    // 99 is clamped down to MaxLevel, and -7 below is clamped up to -1.
    EXPECT_EQ(YDebug::getDebugLevel(a), YDebug::MaxLevel);
    YDebug::setDebugLevel(a, -7);
    EXPECT_EQ(YDebug::getDebugLevel(a), -1);

    // Ids outside 0..MaxStreams-1 report -1.
    EXPECT_EQ(YDebug::getDebugLevel(-1), -1);
    EXPECT_EQ(YDebug::getDebugLevel(YDebug::MaxStreams), -1);
    EXPECT_GE(YDebug::getDebugLevel(YDebug::STDERR), 0);
}

TEST_F(YDebugTest, InactiveDiscardsAndAppendfFormats)
{
    YDebug::inactive() << "dropped" << 1 << yflush;
    EXPECT_TRUE(lines.empty());

    const YDebug::StreamId stream = YDebug::create(QStringLiteral("appendf-test"), 5);
    YDEBUG(stream, 5).appendf("retry %d of %s", 2, "3") << yflush;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].line.endsWith(QStringLiteral("retry 2 of 3")));
}

TEST_F(YDebugTest, UnflushedMessageIsWrittenWhenTheBuilderGoes)
{
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("unflushed-test"), 5);
    {
        // No yflush here: the line is still written when the builder is destroyed at the end of
        // this block.
        YDEBUG(stream, 1) << "forgot the manipulator";
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].line.endsWith(QStringLiteral("forgot the manipulator")));
}

TEST_F(YDebugTest, SetAllLevelsReachesStreamsCreatedLater)
{
    YDebug::setAllDebugLevels(4);
    // The level passed to create, 0, is overridden by the earlier setAllDebugLevels(4).
    const YDebug::StreamId later = YDebug::create(QStringLiteral("created-after-set-all"), 0);
    EXPECT_EQ(YDebug::getDebugLevel(later), 4);
    YDebug::setAllDebugLevels(0);
    EXPECT_EQ(YDebug::getDebugLevel(later), 0);
}
