// Many batches of random sizes through one pool, each entry compared with
// the search run on its paragraph alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fault_seams.h"
#include "olb_kp.h"
#include "pool_support.h"
#include "worker_pool.h"

using namespace pool_test;

TEST(BatchStress, ManyBatchesOfRandomSizesThroughOnePool) {
  olb_cleanup();
  fault::fail_thread_start_after(-1);
  ASSERT_EQ(olb_init(), 0);

  const size_t kParagraphs = 3000;
  std::vector<MeasuredParagraph> set = make_prose_set(2024, kParagraphs, 3, 150);
  // The records hold pointers into the vectors of set, so set has to stay alive and unchanged
  // while the records, or batches copied from them, are in use.
  std::vector<olb_paragraph> records = records_of(set);
  std::vector<Expected> expected = break_each_alone(records);

  // Sizes around the ring's limit first, then random ones.
  std::vector<size_t> sizes = {1, 2, 1022, 1023, 1024, 1025, 2047, 3000};
  std::mt19937 rng(99);
  std::uniform_int_distribution<size_t> size(1, kParagraphs);
  std::uniform_int_distribution<size_t> pick(0, kParagraphs - 1);
  while (sizes.size() < 48) sizes.push_back(size(rng));

  olb_pool *pool = nullptr;
  for (size_t round = 0; round < sizes.size(); ++round) {
    SCOPED_TRACE(testing::Message() << "batch " << round << " of " << sizes[round]);
    // Eight fixed sizes and 40 random ones make 48, so the change falls before batch 24, when the
    // pool already exists. The expected results are computed again because a search run alone uses
    // the settings of the moment.
    if (round == sizes.size() / 2) {
      // Settings change between batches, on the controlling thread only.
      olb_global->hyphen_penalty = 200;
      olb_global->fitness_penalty = 500;
      olb_global->emergency_stretch = 15;
      expected = break_each_alone(records);
    }
    std::vector<size_t> chosen(sizes[round]);
    std::vector<olb_paragraph> batch(sizes[round]);
    for (size_t i = 0; i < chosen.size(); ++i) {
      // A paragraph may be drawn more than once in a batch, so its expected result is found
      // through chosen[i] and not through i.
      chosen[i] = pick(rng);
      batch[i] = records[chosen[i]];
    }
    olb_result **results = olb_break_batch(batch.data(), batch.size());
    ASSERT_NE(results, nullptr);
    long wrong = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!same_result(results[i], expected[chosen[i]])) {
        ADD_FAILURE() << "entry " << i << " (paragraph " << chosen[i] << ")";
        if (++wrong == 5) break;
      }
    }
    destroy_results(results, batch.size());
    // A batch of one makes no pool, so the pointer is taken at the second batch, of size 2, and
    // later larger batches must show the same one.
    if (batch.size() > 1) {
      if (!pool) pool = olb_global->pool;
      ASSERT_NE(pool, nullptr);
      EXPECT_EQ(olb_global->pool, pool);
    }
  }
  EXPECT_EQ(fault::threads_started(), 4);
  olb_cleanup();
}
