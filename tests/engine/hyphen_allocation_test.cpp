// The module's hyphenation dictionary under failing allocations: each
// failure is reported by a return value and leaves nothing allocated once
// the dictionary is destroyed, and a dictionary built without failure
// hyphenates as one built before any failure was injected.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fault_seams.h"
#include "olb_hyphen.h"

namespace {

// The automaton of the single pattern "a1b": the root, its child by `a' and
// that node's child by `b', where the digit 1 stands one gap back.
const int32_t kEdges[] = {0, 'a', 1, 1, 'b', 2};
const int32_t kFail[] = {0, 0, 0};
const int32_t kOutput[] = {2, 1, 1};

// An exception: "abab" breaks after its third letter only.
const uint32_t kKeys[] = {'a', 'b', 'a', 'b'};
const int64_t kKeyStarts[] = {0, 4};
const int32_t kPoints[] = {3};
const int64_t kPointStarts[] = {0, 1};

const char *const kWords[] = {"xabab", "abab", "Abab-abab", "ab", "(ab'ab),"};

std::vector<uint32_t> code_points(const char *word) {
  std::vector<uint32_t> out;
  for (const char *c = word; *c; ++c) out.push_back(static_cast<unsigned char>(*c));
  return out;
}

// The points of every word, or an empty list when a step failed; STATUS is
// that of the first step that failed, or 0.
std::vector<std::vector<int32_t>> hyphenate(int *status, bool exceptions) {
  *status = 0;
  std::vector<std::vector<int32_t>> all;
  olb_hyphen_dict *d = olb_hyphen_create(1, 1);
  if (!d) {
    *status = 2;
    return all;
  }
  *status = olb_hyphen_add_level(d, 3, kEdges, 2, kFail, kOutput, 1);
  if (*status == 0 && exceptions) {
    *status = olb_hyphen_set_exceptions(d, 1, kKeys, kKeyStarts, kPoints, kPointStarts);
  }
  for (const char *word : kWords) {
    if (*status != 0) break;
    std::vector<uint32_t> w = code_points(word);
    std::vector<int32_t> out(w.size() + 1);
    // Twice: the second answer comes from the word cache.
    for (int pass = 0; pass < 2 && *status == 0; ++pass) {
      int64_t count = olb_hyphen_points(d, w.data(), static_cast<int64_t>(w.size()), out.data());
      if (count < 0) {
        *status = static_cast<int>(-count);
      } else if (pass == 1) {
        all.emplace_back(out.begin(), out.begin() + count);
      }
    }
  }
  olb_hyphen_destroy(d);
  return *status == 0 ? all : std::vector<std::vector<int32_t>>{};
}

TEST(HyphenAllocation, EachFailureIsReportedAndLeaksNothing) {
  for (bool exceptions : {false, true}) {
    int status;
    const std::vector<std::vector<int32_t>> reference = hyphenate(&status, exceptions);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(reference.size(), sizeof kWords / sizeof kWords[0]);
    // The pattern breaks some word, and the exception changes some answer.
    size_t points = 0;
    for (const auto &p : reference) points += p.size();
    EXPECT_GT(points, 0u);
    if (exceptions) {
      EXPECT_NE(hyphenate(&status, false), reference);
    }
    long failing_runs = 0;
    for (long k = 1;; ++k) {
      ASSERT_LT(k, 1000);
      fault::begin_allocation_tracking(k);
      const std::vector<std::vector<int32_t>> got = hyphenate(&status, exceptions);
      const fault::AllocationReport during = fault::allocation_snapshot();
      const fault::AllocationReport after = fault::end_allocation_tracking();
      // The test's own vectors are freed by now too.
      EXPECT_EQ(after.live, 0) << "allocation " << k;
      if (!during.injected) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(got, reference);
        break;
      }
      // A failure in the cache's allocation only costs the cache.
      if (status == 0) {
        EXPECT_EQ(got, reference) << "allocation " << k;
      } else {
        EXPECT_EQ(status, 2) << "allocation " << k;
      }
      ++failing_runs;
    }
    EXPECT_GE(failing_runs, 5);
  }
}

TEST(HyphenTables, TablesThatMakeNoAutomatonAreRefused) {
  olb_hyphen_dict *d = olb_hyphen_create(1, 1);
  ASSERT_NE(d, nullptr);
  const int32_t child_out_of_range[] = {0, 'a', 3};
  const int32_t fail_out_of_range[] = {0, 7, 0};
  const int32_t twice[] = {0, 'a', 1, 0, 'a', 2};
  const int32_t digit_too_high[] = {2, 1, 10};
  EXPECT_EQ(olb_hyphen_add_level(d, 3, child_out_of_range, 1, kFail, kOutput, 1), 1);
  EXPECT_EQ(olb_hyphen_add_level(d, 3, kEdges, 2, fail_out_of_range, kOutput, 1), 1);
  EXPECT_EQ(olb_hyphen_add_level(d, 3, twice, 2, kFail, kOutput, 1), 1);
  EXPECT_EQ(olb_hyphen_add_level(d, 3, kEdges, 2, kFail, digit_too_high, 1), 1);
  EXPECT_EQ(olb_hyphen_add_level(d, 0, kEdges, 0, kFail, kOutput, 0), 1);
  const int64_t backwards[] = {0, 4, 2};
  EXPECT_EQ(olb_hyphen_set_exceptions(d, 2, kKeys, backwards, kPoints, kPointStarts), 1);
  // A refused level leaves nothing behind: with the good one, the
  // dictionary hyphenates as a fresh one does.
  ASSERT_EQ(olb_hyphen_add_level(d, 3, kEdges, 2, kFail, kOutput, 1), 0);
  olb_hyphen_dict *fresh = olb_hyphen_create(1, 1);
  ASSERT_EQ(olb_hyphen_add_level(fresh, 3, kEdges, 2, kFail, kOutput, 1), 0);
  for (const char *word : kWords) {
    std::vector<uint32_t> w = code_points(word);
    std::vector<int32_t> a(w.size() + 1), b(w.size() + 1);
    const int64_t n = static_cast<int64_t>(w.size());
    int64_t ca = olb_hyphen_points(d, w.data(), n, a.data());
    int64_t cb = olb_hyphen_points(fresh, w.data(), n, b.data());
    ASSERT_GE(ca, 0);
    EXPECT_EQ(std::vector<int32_t>(a.begin(), a.begin() + ca),
              std::vector<int32_t>(b.begin(), b.begin() + cb))
        << word;
  }
  olb_hyphen_destroy(fresh);
  olb_hyphen_destroy(d);
  EXPECT_EQ(olb_hyphen_create(-1, 2), nullptr);
}

}  // namespace
