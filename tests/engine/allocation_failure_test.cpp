// Every allocation of a search may fail: the search then returns null and
// leaves nothing allocated.

#include <gtest/gtest.h>

#include <vector>

#include "fault_seams.h"
#include "olb_kp.h"
#include "paragraph_builder.h"

namespace engine_test {
namespace {

TEST(EngineAllocation, EachFailureReturnsNullAndLeaksNothing) {
  ASSERT_EQ(olb_global, nullptr);
  // The first pass cannot reach the end, so both passes run.
  Paragraph p = Paragraph::words({20, 20, 120, 20, 20}, {6, 2, 6});
  const olb_paragraph record = p.record();

  long failing_runs = 0;
  for (long k = 1;; ++k) {
    ASSERT_LT(k, 1000) << "the search never ran without meeting a failure";
    fault::begin_allocation_tracking(k);
    olb_result *r = break_record(record).release();
    const fault::AllocationReport during = fault::allocation_snapshot();
    if (during.injected) {
      const fault::AllocationReport after = fault::end_allocation_tracking();
      EXPECT_EQ(r, nullptr) << "allocation " << k << " failed";
      olb_result_destroy(r);
      EXPECT_EQ(after.live, 0) << "allocation " << k << " failed";
      ++failing_runs;
      continue;
    }
    // The first run that met no failure: its result is the whole of what
    // is still allocated.
    ASSERT_NE(r, nullptr);
    EXPECT_GT(during.live, 0);
    EXPECT_EQ(std::vector<int32_t>(r->breaks, r->breaks + r->break_count),
              (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(std::vector<int64_t>(r->line_slack, r->line_slack + r->break_count),
              (std::vector<int64_t>{-102, 24}));
    EXPECT_EQ(r->total_cost, 100);
    olb_result_destroy(r);
    const fault::AllocationReport after = fault::end_allocation_tracking();
    EXPECT_EQ(after.live, 0);
    EXPECT_EQ(after.attempts, k - 1);
    break;
  }
  // The working state and the three parts of the result at least.
  EXPECT_GE(failing_runs, 4);
}

}  // namespace
}  // namespace engine_test
