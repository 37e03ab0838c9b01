#include "platform/terminal/arrivals.h"

#include <gtest/gtest.h>

#include "platform/terminal/keys.h"

namespace platform {
namespace {

TEST(ArrivalLogTest, EachRunKeepsWhenItCameAndTheQuietSeenBeforeIt) {
  ArrivalLog log;
  log.Look(0, 100, 100);  // nothing yet
  log.Look(1, 110, 111);  // "n"
  log.Look(1, 120, 120);  // quiet
  log.Look(3, 400, 402);  // "y" and "e" came together, read 300 ms late
  Arrival arrival;
  std::size_t count = 0;
  ASSERT_TRUE(log.Next(arrival, count));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(arrival.by_ms, 111);
  EXPECT_EQ(arrival.quiet_ms, 100);
  log.Taken(1);
  ASSERT_TRUE(log.Next(arrival, count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(arrival.by_ms, 402);
  EXPECT_EQ(arrival.quiet_ms, 120);
  // A run read in part keeps its time for the rest.
  log.Taken(1);
  ASSERT_TRUE(log.Next(arrival, count));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(arrival.by_ms, 402);
  log.Taken(1);
  EXPECT_FALSE(log.Next(arrival, count));
  EXPECT_EQ(log.QuietMs(), 402);
}

TEST(ArrivalLogTest, BytesReadByAnotherProcessAreTheOldest) {
  // The shell read two of three bytes while the program was not looking:
  // the one left is the last that came.
  ArrivalLog log;
  log.Look(2, 0, 1);
  log.Look(3, 50, 51);
  log.Look(1, 60, 60);
  Arrival arrival;
  std::size_t count = 0;
  ASSERT_TRUE(log.Next(arrival, count));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(arrival.by_ms, 51);
  // And what comes after counts on from there.
  log.Look(2, 70, 71);
  log.Taken(1);
  ASSERT_TRUE(log.Next(arrival, count));
  EXPECT_EQ(arrival.by_ms, 71);
  EXPECT_EQ(arrival.quiet_ms, 60);
}

TEST(ArrivalLogTest, LooksAreDueAtEachQuietTheDecoderWaitsFor) {
  ArrivalLog log;
  EXPECT_EQ(log.NextLookDueMs(), -1);
  log.Look(1, 1000, 1000);
  EXPECT_EQ(log.NextLookDueMs(), 1000 + KeyDecoder::kBurstGapMs);
  log.Look(1, 1000 + KeyDecoder::kBurstGapMs, 1006);
  EXPECT_EQ(log.NextLookDueMs(), 1000 + KeyDecoder::kEscapeWaitMs);
  log.Look(1, 1070, 1070);  // a look that came late
  EXPECT_EQ(log.NextLookDueMs(), 1000 + KeyDecoder::kSequenceLagMs);
  log.Look(1, 1300, 1300);
  EXPECT_EQ(log.NextLookDueMs(), -1);
}

TEST(ArrivalLogTest, RunsBeyondTheMostMergeIntoOneBurst) {
  // Keys typed ahead without end while nobody reads: the oldest runs merge,
  // the earlier quiet and the later time, so none of them looks apart.
  ArrivalLog log;
  for (std::int64_t i = 1; i <= 300; ++i) {
    log.Look(static_cast<std::size_t>(i - 1), i * 100, i * 100);
    log.Look(static_cast<std::size_t>(i), i * 100 + 50, i * 100 + 50);
  }
  Arrival arrival;
  std::size_t count = 0;
  ASSERT_TRUE(log.Next(arrival, count));
  EXPECT_EQ(count, 45u);
  EXPECT_EQ(arrival.quiet_ms, 100);
  EXPECT_EQ(arrival.by_ms, 4550);
}

}  // namespace
}  // namespace platform
