// Creation and destruction of the global engine state and of the pool that a
// batch puts into it.

#include <gtest/gtest.h>

#include <vector>

#include "default_settings.h"
#include "fault_seams.h"
#include "olb_kp.h"
#include "pool_support.h"
#include "worker_pool.h"

using namespace pool_test;

namespace {

class EngineState : public ::testing::Test {
 protected:
  void SetUp() override {
    olb_cleanup();
    fault::fail_thread_start_after(-1);
    // Reset after the cleanup, so that joins made while removing a leftover pool are not counted.
    reset_joins();
  }
  void TearDown() override { olb_cleanup(); }

  // A batch of two paragraphs, enough to bring the pool into being.
  void run_small_batch() {
    std::vector<MeasuredParagraph> set = make_prose_set(7, 2, 10, 20);
    std::vector<olb_paragraph> records = records_of(set);
    olb_result **results = olb_break_batch(records.data(), records.size());
    // A failure here ends the helper alone, so callers that need the pool check the pointer
    // themselves.
    ASSERT_NE(results, nullptr);
    destroy_results(results, records.size());
  }
};

}  // namespace

TEST_F(EngineState, InitCreatesDefaultsAndStartsNoThread) {
  ASSERT_EQ(olb_init(), 0);
  ASSERT_NE(olb_global, nullptr);
  expect_default_settings(*olb_global);
  EXPECT_EQ(fault::threads_started(), 0);
}

TEST_F(EngineState, SecondInitKeepsChangedSettingsAndPool) {
  ASSERT_EQ(olb_init(), 0);
  run_small_batch();
  olb_global_state *state = olb_global;
  olb_pool *pool = state->pool;
  ASSERT_NE(pool, nullptr);
  // Three settings are changed to show that the second init writes none of them back;
  // hyphen_penalty is left alone and keeps its default of 50.
  state->line_penalty = 77;
  state->last_line_ratio = 0.9;
  state->emergency_stretch = 12;

  EXPECT_EQ(olb_init(), 0);
  EXPECT_EQ(olb_global, state);
  EXPECT_EQ(olb_global->pool, pool);
  EXPECT_EQ(olb_global->line_penalty, 77);
  EXPECT_EQ(olb_global->last_line_ratio, 0.9);
  EXPECT_EQ(olb_global->emergency_stretch, 12);
  EXPECT_EQ(olb_global->hyphen_penalty, 50);
}

TEST_F(EngineState, CleanupWithoutStateDoesNothing) {
  ASSERT_EQ(olb_global, nullptr);
  fault::begin_allocation_tracking();
  olb_cleanup();
  fault::AllocationReport report = fault::end_allocation_tracking();
  EXPECT_EQ(olb_global, nullptr);
  EXPECT_EQ(report.attempts, 0);
  EXPECT_EQ(joins(), 0);
}

TEST_F(EngineState, CleanupThenInitRestoresDefaultsWithoutPool) {
  ASSERT_EQ(olb_init(), 0);
  run_small_batch();
  olb_global->hyphen_penalty = 999;
  olb_global->extra_stretch = 5;
  // The changed settings go with the state, so the next olb_init starts from the defaults and not
  // from 999 and 5.
  olb_cleanup();
  ASSERT_EQ(olb_global, nullptr);

  ASSERT_EQ(olb_init(), 0);
  ASSERT_NE(olb_global, nullptr);
  expect_default_settings(*olb_global);
}

TEST_F(EngineState, CleanupWithoutPoolFreesTheState) {
  // Tracking starts before olb_init, so the one attempt expected below is the state itself, and
  // cleanup must bring live back to 0.
  fault::begin_allocation_tracking();
  ASSERT_EQ(olb_init(), 0);
  EXPECT_EQ(olb_global->pool, nullptr);
  olb_cleanup();
  fault::AllocationReport report = fault::end_allocation_tracking();
  EXPECT_EQ(olb_global, nullptr);
  EXPECT_EQ(report.attempts, 1);
  EXPECT_EQ(report.live, 0);
  EXPECT_EQ(joins(), 0);
}

TEST_F(EngineState, CleanupAfterBatchJoinsThePoolThreads) {
  fault::begin_allocation_tracking();
  ASSERT_EQ(olb_init(), 0);
  run_small_batch();
  ASSERT_NE(olb_global->pool, nullptr);
  // Read before the cleanup, after which the pool can no longer be looked at.
  const uint64_t threads = olb_global->pool->thread_count;
  olb_cleanup();
  fault::AllocationReport report = fault::end_allocation_tracking();
  EXPECT_EQ(olb_global, nullptr);
  EXPECT_EQ(threads, 4u);
  // One join for each worker, counted by the wrapper around pthread_join in pool_support.cpp.
  EXPECT_EQ(joins(), 4);
  // Paragraph data and results were released inside the batch helper.
  EXPECT_EQ(report.live, 0);
}

TEST_F(EngineState, InitFailureLeavesNoState) {
  // The argument 1 makes the first allocation fail, which in olb_init is the state itself.
  fault::begin_allocation_tracking(1);
  const int32_t status = olb_init();
  // Tracking ends here, so the second olb_init further down is not subject to the failure.
  fault::AllocationReport report = fault::end_allocation_tracking();
  EXPECT_TRUE(report.injected);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(olb_global, nullptr);
  EXPECT_EQ(report.live, 0);

  // A later attempt may succeed.
  EXPECT_EQ(olb_init(), 0);
  EXPECT_NE(olb_global, nullptr);
}

TEST_F(EngineState, InitAndCleanupRepeat) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(olb_init(), 0);
    run_small_batch();
    ASSERT_NE(olb_global->pool, nullptr);
    olb_cleanup();
    EXPECT_EQ(olb_global, nullptr);
  }
  // Three rounds of four workers; the count runs on across rounds because the loop does not reset
  // it.
  EXPECT_EQ(joins(), 12);
}
