// Batches of paragraphs: when the pool is used, that every entry is what the
// search gives for its paragraph alone, and what each allocation failure
// falls back to.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fault_seams.h"
#include "olb_kp.h"
#include "pool_support.h"
#include "worker_pool.h"

using namespace pool_test;

namespace {

class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    olb_cleanup();
    fault::fail_thread_start_after(-1);
  }
  void TearDown() override { olb_cleanup(); }

  // Null stands for both no engine state and a state whose pool has not been made.
  olb_pool *pool() const { return olb_global ? olb_global->pool : nullptr; }
};

// Runs the batch and checks every entry against the search on its own.
void expect_batch_matches(const std::vector<olb_paragraph> &records,
                          const std::vector<Expected> &expected) {
  olb_result **results = olb_break_batch(records.data(), records.size());
  // A failed ASSERT leaves this helper but not the calling test. The loop below uses EXPECT so
  // that it still reaches destroy_results after a mismatch.
  ASSERT_NE(results, nullptr);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_TRUE(same_result(results[i], expected[i])) << "entry " << i;
  }
  destroy_results(results, records.size());
}

long count_present(const std::vector<Expected> &expected) {
  long n = 0;
  for (const Expected &e : expected) n += e.present ? 1 : 0;
  return n;
}

}  // namespace

TEST_F(Batch, NullOrEmptyInputYieldsNullAndAllocatesNothing) {
  ProseBatch prose = make_prose_batch(1, 3, 5, 10);
  const std::vector<olb_paragraph> &records = prose.records;
  for (bool with_state : {false, true}) {
    SCOPED_TRACE(with_state);
    if (with_state) {
      ASSERT_EQ(olb_init(), 0);
    }
    // Tracking starts after olb_init and the building of the prose, so zero attempts speaks for
    // the two calls alone.
    fault::begin_allocation_tracking();
    olb_result **from_null = olb_break_batch(nullptr, 3);
    olb_result **from_empty = olb_break_batch(records.data(), 0);
    fault::AllocationReport report = fault::end_allocation_tracking();
    EXPECT_EQ(from_null, nullptr);
    EXPECT_EQ(from_empty, nullptr);
    EXPECT_EQ(report.attempts, 0);
    EXPECT_EQ(pool(), nullptr);
  }
}

TEST_F(Batch, OneParagraphIsBrokenWithoutAPool) {
  ASSERT_EQ(olb_init(), 0);
  ProseBatch prose = make_prose_batch(2, 1, 40, 60);
  const std::vector<olb_paragraph> &records = prose.records;
  std::vector<Expected> expected = break_each_alone(records);
  // Without this, a null result matching an absent expectation would pass too.
  ASSERT_TRUE(expected[0].present);
  expect_batch_matches(records, expected);
  EXPECT_EQ(pool(), nullptr);
  EXPECT_EQ(fault::threads_started(), 0);
}

TEST_F(Batch, WithoutEngineStateItRunsSeriallyAndMakesNoPool) {
  ProseBatch prose = make_prose_batch(3, 50, 10, 80);
  const std::vector<olb_paragraph> &records = prose.records;
  // SetUp has removed the state, so both the single searches and the batch run with olb_global
  // null.
  std::vector<Expected> expected = break_each_alone(records);
  expect_batch_matches(records, expected);
  EXPECT_EQ(olb_global, nullptr);
  EXPECT_EQ(fault::threads_started(), 0);
}

TEST_F(Batch, FirstBatchCreatesAFourThreadPoolThatLaterBatchesReuse) {
  ASSERT_EQ(olb_init(), 0);
  ProseBatch prose_two = make_prose_batch(4, 2, 10, 30);
  const std::vector<olb_paragraph> &two = prose_two.records;
  ProseBatch prose_many = make_prose_batch(5, 300, 10, 80);
  const std::vector<olb_paragraph> &many = prose_many.records;
  std::vector<Expected> expected_two = break_each_alone(two);
  std::vector<Expected> expected_many = break_each_alone(many);

  expect_batch_matches(two, expected_two);
  olb_pool *first = pool();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->thread_count, 4u);
  EXPECT_EQ(fault::threads_started(), 4);

  expect_batch_matches(many, expected_many);
  expect_batch_matches(two, expected_two);
  EXPECT_EQ(pool(), first);
  // Still four after three batches, so neither the larger batch nor the one after it started a
  // thread.
  EXPECT_EQ(fault::threads_started(), 4);
}

TEST_F(Batch, FiveThousandParagraphsEachInItsPlace) {
  ASSERT_EQ(olb_init(), 0);
  std::vector<MeasuredParagraph> set = make_prose_set(6, 5000, 5, 120);
  std::vector<olb_paragraph> records = records_of(set);
  std::vector<Expected> expected = break_each_alone(records);
  ASSERT_EQ(count_present(expected), 5000);
  expect_batch_matches(records, expected);
  EXPECT_NE(pool(), nullptr);
}

TEST_F(Batch, WorkersUseTheCurrentSettings) {
  ASSERT_EQ(olb_init(), 0);
  ProseBatch prose = make_prose_batch(8, 200, 20, 100);
  const std::vector<olb_paragraph> &records = prose.records;
  std::vector<Expected> with_defaults = break_each_alone(records);

  olb_global->line_penalty = 40;
  olb_global->hyphen_penalty = 400;
  olb_global->fitness_penalty = 3000;
  olb_global->last_line_ratio = 0.9;
  olb_global->emergency_stretch = 30;
  std::vector<Expected> with_changed = break_each_alone(records);
  // A cost may change while the breaks stay the same, so either counts as a difference. If nothing
  // differed, workers that used stale settings would pass unnoticed.
  long differing = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const Expected &a = with_defaults[i];
    const Expected &b = with_changed[i];
    if (a.present != b.present || a.breaks != b.breaks || a.cost != b.cost) ++differing;
  }
  ASSERT_GT(differing, 0) << "the changed settings must change some results";

  expect_batch_matches(records, with_changed);
  EXPECT_NE(pool(), nullptr);
}

namespace {

enum class Rejection { zero_line_width, no_boxes, null_ideal_prefix, null_max_prefix };

// Each kind spoils one field of the record; the vectors it points to are untouched, so records_of
// can give fresh records for the next case.
void reject(olb_paragraph &p, Rejection how) {
  switch (how) {
    case Rejection::zero_line_width: p.line_width = 0; break;
    case Rejection::no_boxes: p.box_count = 0; break;
    case Rejection::null_ideal_prefix: p.ideal_prefix = nullptr; break;
    case Rejection::null_max_prefix: p.max_prefix = nullptr; break;
  }
}

}  // namespace

TEST_F(Batch, RejectedParagraphIsNullAtItsOwnIndexOnly) {
  struct Case {
    Rejection how;
    size_t index;
  };
  const Case cases[] = {{Rejection::zero_line_width, 0},
                        {Rejection::no_boxes, 7},
                        {Rejection::null_ideal_prefix, 11},
                        {Rejection::null_max_prefix, 5}};
  std::vector<MeasuredParagraph> set = make_prose_set(9, 12, 10, 60);
  // The pass without state must come first, since olb_init stays in effect until TearDown.
  for (bool with_state : {false, true}) {
    if (with_state) {
      ASSERT_EQ(olb_init(), 0);
    }
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "state " << with_state << " index " << c.index);
      std::vector<olb_paragraph> records = records_of(set);
      reject(records[c.index], c.how);
      std::vector<Expected> expected = break_each_alone(records);
      ASSERT_FALSE(expected[c.index].present);
      // Twelve less the rejected one, so the neighbours are known to have real results to compare.
      ASSERT_EQ(count_present(expected), 11);
      expect_batch_matches(records, expected);
    }
    EXPECT_EQ(pool() != nullptr, with_state);
  }
}

namespace {

enum class Start { pool_to_create, pool_in_place, no_state };

// What one batch under an injected allocation failure gave, gathered without
// allocating so that it can be taken while allocations are tracked.
struct Outcome {
  bool returned = false;
  // An entry that is present but wrong counts in neither matching nor null_entries, so matching
  // equal to the batch size rules out both wrong and missing entries.
  long matching = 0;
  long null_entries = 0;
  bool pool_after = false;
};

Outcome gather(olb_result **results, const std::vector<Expected> &expected) {
  Outcome o;
  o.returned = results != nullptr;
  // Read before the early return, so that the pool is reported even when the batch returned null.
  o.pool_after = olb_global && olb_global->pool;
  if (!results) return o;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Null is sorted out first because same_result accepts null for an expected result that is
    // absent.
    if (!results[i]) {
      o.null_entries += 1;
    } else if (same_result(results[i], expected[i])) {
      o.matching += 1;
    }
  }
  return o;
}

}  // namespace

TEST_F(Batch, EveryAllocationFailureTakesItsFallback) {
  ProseBatch prose = make_prose_batch(10, 6, 10, 40);
  const std::vector<olb_paragraph> &records = prose.records;
  std::vector<Expected> expected = break_each_alone(records);
  ASSERT_EQ(count_present(expected), 6);
  const long all = static_cast<long>(records.size());

  for (Start start : {Start::pool_to_create, Start::pool_in_place, Start::no_state}) {
    // Declared before the loop because its last value is checked afterwards: one output array and
    // at least one allocation in each of six searches make it end at 8 or more.
    long fail_at = 1;
    // Each round fails one allocation later than the last and starts from a fresh state. The loop
    // ends at the first number that the first batch does not reach.
    for (;; ++fail_at) {
      SCOPED_TRACE(testing::Message() << "start " << static_cast<int>(start)
                                      << " failing allocation " << fail_at);
      olb_cleanup();
      if (start != Start::no_state) {
        ASSERT_EQ(olb_init(), 0);
      }
      if (start == Start::pool_in_place) {
        // An untracked batch makes the pool, so that the numbering below starts with the output
        // array of the tracked one.
        destroy_results(olb_break_batch(records.data(), records.size()), records.size());
        ASSERT_NE(pool(), nullptr);
      }

      fault::begin_allocation_tracking(fail_at);
      olb_result **first = olb_break_batch(records.data(), records.size());
      // Taken between the two batches: when the first batch makes fewer than fail_at allocations,
      // the failure is still pending and may strike in the second.
      const bool injected = fault::allocation_snapshot().injected;
      const Outcome failed = gather(first, expected);
      // The failure is spent; a second batch shows what stayed behind.
      olb_result **second = olb_break_batch(records.data(), records.size());
      const Outcome retried = gather(second, expected);
      destroy_results(first, records.size());
      destroy_results(second, records.size());
      // Cleanup is inside the tracked span, so a pool made by either batch is released before live
      // is read.
      olb_cleanup();
      fault::AllocationReport report = fault::end_allocation_tracking();

      EXPECT_EQ(report.live, 0);
      // The retried outcome is not checked here, since the pending failure may have hit the second
      // batch.
      if (!injected) {
        EXPECT_TRUE(failed.returned);
        EXPECT_EQ(failed.matching, all);
        break;
      }
      EXPECT_EQ(retried.matching, all);
      EXPECT_EQ(retried.pool_after, start != Start::no_state);

      // Allocation order: output array; for a pool still to be made its
      // record and ring; with a pool the job array; then the searches.
      const long output = 1;
      const long pool_allocs = start == Start::pool_to_create ? 2 : 0;
      // With a pool to create: output 1, pool record and ring 2 and 3, job array 4, searches from
      // 5. With a pool in place: output 1, job array 2, searches from 3. Without state jobs is 0,
      // which fail_at never equals as it starts at 1, so searches begin at 2.
      const long jobs = start == Start::no_state ? 0 : output + pool_allocs + 1;
      if (fail_at == output) {
        EXPECT_FALSE(failed.returned);
        continue;
      }
      ASSERT_TRUE(failed.returned);
      // Holds for 2 and 3 when the pool is to be created; in the other two cases the bound is 1,
      // which has been dealt with above.
      if (fail_at <= output + pool_allocs) {
        // No pool: serial, and the next batch makes one.
        EXPECT_FALSE(failed.pool_after);
        EXPECT_EQ(failed.matching, all);
      } else if (fail_at == jobs) {
        // No job array: serial on the pool that is in place.
        EXPECT_TRUE(failed.pool_after);
        EXPECT_EQ(failed.matching, all);
      } else {
        // A search of its own: one entry is null, the rest are intact.
        EXPECT_EQ(failed.null_entries, 1);
        EXPECT_EQ(failed.matching, all - 1);
        EXPECT_EQ(failed.pool_after, start != Start::no_state);
      }
    }
    // Every search allocates something, so the loop went past them all.
    EXPECT_GT(fail_at, all);
  }
}

TEST_F(Batch, ThreadStartFailureFallsBackToSerialAndRetries) {
  ASSERT_EQ(olb_init(), 0);
  ProseBatch prose = make_prose_batch(11, 40, 10, 80);
  const std::vector<olb_paragraph> &records = prose.records;
  std::vector<Expected> expected = break_each_alone(records);

  // A pool needs four threads, so starts that fail after two leave it incomplete; the batch must
  // still fill each entry and leave no pool behind in the state.
  fault::fail_thread_start_after(2);
  expect_batch_matches(records, expected);
  EXPECT_EQ(pool(), nullptr);
  // Starts succeed again, and as no failed pool was kept, the next batch tries anew and gets all
  // four threads.
  fault::fail_thread_start_after(-1);

  expect_batch_matches(records, expected);
  ASSERT_NE(pool(), nullptr);
  EXPECT_EQ(pool()->thread_count, 4u);
}
