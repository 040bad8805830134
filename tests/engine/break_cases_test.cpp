// Small designed paragraphs whose breaks, slacks and totals are worked out
// by hand; each total shows the demerit terms of the lines it is made of.
//
// With the default settings a line costs (10 + badness)^2, a hyphenated
// line adds 50^2 and 100 * run^2, a jump of two fitness classes adds 100,
// and the last line costs (10 + short)^2.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "default_settings.h"
#include "olb_kp.h"
#include "paragraph_builder.h"

namespace engine_test {
namespace {

using Tune = void (*)(olb_global_state &);

struct BreakCase {
  std::string name;
  Paragraph paragraph;
  Tune tune;  // null: no global state, the defaults apply
  bool null_result;
  std::vector<int32_t> breaks;
  std::vector<int64_t> slack;
  double total;
};

BreakCase expect(std::string name, Paragraph p, std::vector<int32_t> breaks,
                 std::vector<int64_t> slack, double total,
                 Tune tune = nullptr) {
  return BreakCase{std::move(name), std::move(p), tune,  false,
                   std::move(breaks), std::move(slack), total};
}

BreakCase expect_null(std::string name, Paragraph p, Tune tune) {
  return BreakCase{std::move(name), std::move(p), tune, true, {}, {}, 0.0};
}

const Glue kFixed6{6, 0, 0};
const Glue kNoGlue{0, 0, 0};

// Four lines: hyphenated lines with perfect fill (a hyphen of width 4 after
// boxes 30 + 6 + 30 fills 70 exactly) and a plain last line.
Paragraph hyphen_ladder(std::vector<int32_t> hyphen_pos, int32_t box3) {
  return Paragraph::words({30, 30, 30, box3, 30, 30, 30, 30}, kFixed6)
      .hyphens(std::move(hyphen_pos), 4);
}

// Lines 0..2 (r = 0.25) and 0..3 (r = -0.25) cost the same, and so do the
// last lines that follow each of them.
Paragraph equal_chains() {
  return Paragraph::words({30, 30, 2, 30, 30}, kFixed6)
      .glue_at(1, {8, 8, 8})
      .glue_at(2, {2, 0, 0})
      .glue_at(3, {2, 0, 0});
}

// 27 + 6 + 25 = 58 with 4 of stretch: too loose for 70 unless 12 more
// stretch comes from somewhere, which makes r = 12 / 16 = 0.75.
Paragraph short_of_stretch() {
  return Paragraph::words({27, 25, 30, 30}, kFixed6).glue_at(1, {6, 0, 4});
}

std::vector<BreakCase> break_cases() {
  std::vector<BreakCase> c;

  // Single boxes: the slack itself is the measure of badness.
  c.push_back(expect("one_box_10_short", Paragraph::words({60}, kNoGlue),
                     {1}, {10}, 10010.0 * 10010.0));
  c.push_back(expect("one_box_exact", Paragraph::words({70}, kNoGlue), {1},
                     {0}, 100));
  c.push_back(expect("one_box_4_short", Paragraph::words({66}, kNoGlue), {1},
                     {4}, 6410.0 * 6410.0));
  c.push_back(expect("one_box_5_short", Paragraph::words({65}, kNoGlue), {1},
                     {5}, 10010.0 * 10010.0));
  c.push_back(expect("one_box_10_wide_is_a_fallback",
                     Paragraph::words({80}, kNoGlue), {1}, {-10}, 0));
  c.push_back(expect("every_box_too_wide",
                     Paragraph::words({80, 90, 100}, kFixed6), {1, 2, 3},
                     {-10, -20, -30}, 0));
  // Box 0 may shrink to 68: slack -2, badness 100 * 8.
  c.push_back(expect("single_box_set_tight",
                     Paragraph::words({72, 30, 30}, kFixed6).box_give(0, 4, 0),
                     {1, 3}, {-2, 4}, 810.0 * 810.0 + 100));
  // Extra stretch lets box 0 alone (4 short) stand as a line of its own.
  c.push_back(expect("single_box_with_extra_stretch",
                     Paragraph::words({66, 30, 30}, kFixed6), {1, 3}, {4, 4},
                     6410.0 * 6410.0 + 100,
                     [](olb_global_state &s) { s.extra_stretch = 10; }));
  // After the overfull box 0 the final pass sets box 1 alone: with
  // emergency stretch 20 and slack 10, r = 0.5 (class 2) and badness 12.5;
  // the line follows an adopted fallback, so it is compared against class
  // 0 and pays the fitness penalty.
  c.push_back(expect("single_box_final_pass_emergency",
                     Paragraph::words({80, 60}, kFixed6), {1, 2}, {-10, 10},
                     22.5 * 22.5 + 100,
                     [](olb_global_state &s) { s.emergency_stretch = 20; }));
  c.push_back(expect("single_box_final_pass_no_emergency",
                     Paragraph::words({80, 60}, kFixed6), {1, 2}, {-10, 10},
                     10010.0 * 10010.0));

  // Lines 0..1 and 0..2 are too loose, 0..3 is overfull: gap 3 is bridged
  // from gap 0 and the last line (fill 46/70) costs 100.
  c.push_back(expect("overfull_first_line_bridged",
                     Paragraph::words({20, 20, 120, 20, 20}, {6, 2, 6}),
                     {3, 5}, {-102, 24}, 100));
  // Gap 4 is bridged from gap 1, but line 3..4 is too loose, so gap 4 has
  // been reached in a way and its fallback is not used; the end is bridged
  // from gap 3 instead.  Line 1..3 (r = 1) follows the fallback: class 3
  // against class 0.
  c.push_back(expect("marked_gap_ignores_its_fallback",
                     Paragraph::words({80, 30, 30, 30, 40}, {6, 0, 4}),
                     {1, 3, 5}, {-10, 4, -6}, 12100 + 100));
  c.push_back(expect("first_line_width",
                     Paragraph::words({30, 30, 30, 30}, {6, 2, 8})
                         .first_width(40),
                     {2, 4}, {-26, 4}, 100));
  // Without a first-line width the first line has r = 4 / 8 = 0.5.
  c.push_back(expect("first_line_width_zero",
                     Paragraph::words({30, 30, 30, 30}, {6, 2, 8})
                         .first_width(0),
                     {2, 4}, {4, 4}, 22.5 * 22.5 + 100));
  c.push_back(expect("first_line_width_negative",
                     Paragraph::words({30, 30, 30, 30}, {6, 2, 8})
                         .first_width(-5),
                     {2, 4}, {4, 4}, 22.5 * 22.5 + 100));

  // Forbidden gaps.
  c.push_back(expect("all_gaps_forbidden_overfull",
                     Paragraph::words({20, 20, 20}, kFixed6).forbid({1, 2, 3}),
                     {3}, {-2}, 0));
  c.push_back(expect("all_gaps_forbidden_fits",
                     Paragraph::words({20, 20, 20}, kFixed6)
                         .width(80)
                         .forbid({1, 2}),
                     {3}, {8}, 100));
  c.push_back(expect("end_listed_as_forbidden",
                     Paragraph::words({70}, kNoGlue).forbid({1}), {1}, {0},
                     100));
  c.push_back(expect("forbidden_gap_moves_the_break",
                     equal_chains().forbid({2}), {3, 5}, {-2, 4},
                     133.69140625 + 100));

  // Ties: the chain whose last line starts at the smaller gap wins.
  c.push_back(expect("equal_totals_smaller_start_wins", equal_chains(),
                     {2, 5}, {2, 0}, 133.69140625 + 100));
  // With line penalty 0 box 0 alone costs nothing, so gaps 0 and 1 offer
  // gap 2 an overfull line from the same total; gap 0 keeps it.  The last
  // box alone in the final pass has badness 10000.
  c.push_back(expect("fallback_tie_smaller_start_wins",
                     Paragraph::words({70, 80, 40}, kFixed6), {2, 3},
                     {-86, 30}, 10000.0 * 10000.0,
                     [](olb_global_state &s) { s.line_penalty = 0; }));

  // Ratios and fitness classes.  r = 2 / 8 = 0.25 gives badness 1.5625.
  c.push_back(expect("ratio_quarter",
                     Paragraph::words({30, 30, 30, 30}, kFixed6)
                         .glue_at(1, {8, 0, 8}),
                     {2, 4}, {2, 4}, 133.69140625 + 100));
  // Line 0..1 shrinks by r = -0.5, which is still class 1, so the class 2
  // line after it pays no fitness penalty.
  c.push_back(expect("shrink_ratio_minus_half_is_class_1",
                     Paragraph::words({30, 36, 30, 31, 30, 30}, kFixed6)
                         .glue_at(1, {6, 4, 0})
                         .glue_at(3, {6, 0, 4}),
                     {2, 4, 6}, {-2, 3, 4}, 100 + (2723.53515625 + 506.25)));
  // A line stretched to its maximum (r = 1, class 3, badness 100).
  c.push_back(expect("class_3_after_class_1",
                     Paragraph::words({30, 30, 30, 30, 30, 30}, kFixed6)
                         .glue_at(1, {8, 0, 8})
                         .glue_at(3, {6, 0, 4}),
                     {2, 4, 6}, {2, 4, 4},
                     100 + ((12100 + 100) + 133.69140625)));
  // r = 0.75 (class 2, badness 42.1875) before it: no fitness penalty.
  c.push_back(expect("class_3_after_class_2",
                     Paragraph::words({30, 31, 30, 30, 30, 30}, kFixed6)
                         .glue_at(1, {6, 0, 4})
                         .glue_at(3, {6, 0, 4}),
                     {2, 4, 6}, {3, 4, 4}, 100 + (12100 + 2723.53515625)));
  c.push_back(expect("first_line_compared_against_class_1",
                     Paragraph::words({30, 30, 30, 30}, kFixed6)
                         .glue_at(1, {6, 0, 4}),
                     {2, 4}, {4, 4}, 100 + (12100 + 100)));
  // r = -0.75 (class 0), then r = 0.75 (class 2).
  c.push_back(expect("class_2_after_class_0",
                     Paragraph::words({30, 37, 30, 31, 30, 30}, kFixed6)
                         .glue_at(1, {6, 4, 0})
                         .glue_at(3, {6, 0, 4}),
                     {2, 4, 6}, {-3, 3, 4},
                     100 + ((2723.53515625 + 100) + 2723.53515625)));

  // The last line.
  c.push_back(expect("last_line_fill_0_4",
                     Paragraph::words({17, 17}, kFixed6).width(100), {2}, {60},
                     1600));
  c.push_back(expect("last_line_fill_0_6",
                     Paragraph::words({27, 27}, kFixed6).width(100), {2}, {40},
                     100));
  c.push_back(expect("last_line_half_full_is_not_short",
                     Paragraph::words({17, 17}, kFixed6).width(80), {2}, {40},
                     100));
  c.push_back(expect("last_line_set_at_natural_width",
                     Paragraph::words({30, 36}, {6, 4, 0}), {2}, {-2}, 0));
  c.push_back(expect_null(
      "short_last_line_overflows", Paragraph::words({20, 20}, {6, 0, 6}),
      [](olb_global_state &s) {
        s.last_line_short_penalty = 1e300;
        s.last_line_ratio = 1.0;
      }));

  // Hyphens: 100 + 2500 + 100 for the first of a run, + 400 for the second,
  // + 900 for the third; the last line is never charged for one.
  c.push_back(expect("hyphen_run_of_two",
                     Paragraph::words({30, 30, 30, 30, 30, 30}, kFixed6)
                         .hyphens({1, 3}, 4),
                     {2, 4, 6}, {0, 0, 4}, 100 + (3000 + 2700)));
  c.push_back(expect("hyphen_run_of_three", hyphen_ladder({1, 3, 5}, 30),
                     {2, 4, 6, 8}, {0, 0, 0, 4},
                     100 + (3500 + (3000 + 2700))));
  c.push_back(expect("hyphen_run_broken", hyphen_ladder({1, 5}, 34),
                     {2, 4, 6, 8}, {0, 0, 0, 4},
                     100 + (2700 + (100 + 2700))));
  c.push_back(expect("hyphen_at_last_box",
                     Paragraph::words({30, 30}, kFixed6).hyphens({1}, 4), {2},
                     {0}, 100));
  c.push_back(expect("hyphen_at_last_box_overfull",
                     Paragraph::words({30, 30}, kFixed6).hyphens({1}, 5), {2},
                     {-1}, 0));
  c.push_back(expect("hyphen_protrusion_replaces_tail",
                     Paragraph::words({30, 30}, kFixed6)
                         .hyphens({1}, 5, 1)
                         .protrude({0, 0, 50}),
                     {2}, {0}, 100));
  // The overfull line 0..1 ends at a hyphen, so the hyphenated line after
  // it is the second of a run, compared against class 0 (one class away).
  c.push_back(expect("fallback_carries_hyphen_run",
                     Paragraph::words({80, 30, 30, 30, 30}, kFixed6)
                         .hyphens({0, 2}, 4),
                     {1, 3, 5}, {-14, 0, 4}, 100 + 3000));

  // Emergency stretch in the final pass and extra stretch in every pass.
  c.push_back(expect("emergency_stretch", short_of_stretch(), {2, 4},
                     {12, 4}, 100 + 2723.53515625,
                     [](olb_global_state &s) { s.emergency_stretch = 12; }));
  c.push_back(expect("extra_stretch", short_of_stretch(), {2, 4}, {12, 4},
                     100 + 2723.53515625,
                     [](olb_global_state &s) { s.extra_stretch = 12; }));
  // Without either the first pass fails and line 0..2 stays too loose: gap
  // 3 is bridged from gap 0 and the rest is one last line.
  c.push_back(expect("neither_stretch", short_of_stretch(), {3, 4},
                     {-24, 40}, 10010.0 * 10010.0));

  // Protrusion.
  c.push_back(expect("tail_protrusion_lets_line_fit",
                     Paragraph::words({30, 36}, {6, 4, 0}).protrude({0, 0, 2}),
                     {2}, {0}, 100));
  c.push_back(expect("negative_protrusion",
                     Paragraph::words({30, 30}, kFixed6).protrude({0, 0, -10}),
                     {2}, {-6}, 0));

  // Space runs at the ends of lines.
  c.push_back(expect("space_runs_stripped",
                     Paragraph::words({5, 30, 7}, kNoGlue)
                         .width(40)
                         .lead({5, 0, 0, 0})
                         .trail({0, 0, 0, 7}),
                     {3}, {10}, 100));
  c.push_back(expect("space_runs_kept",
                     Paragraph::words({5, 30, 7}, kNoGlue).width(40), {3},
                     {-2}, 0));
  // Only the hyphen is left of the line: N = 4, fill 4 / 64 = 0.0625.
  c.push_back(expect("space_runs_wider_than_line",
                     Paragraph::words({10, 10}, kNoGlue)
                         .width(64)
                         .lead({20, 0, 0})
                         .trail({0, 0, 20})
                         .hyphens({1}, 4),
                     {2}, {60}, 56.875 * 56.875));
  // The space box 2 leaves line 2..5 as its lead run and line 0..3 as its
  // trail run; both then fill 66 exactly.
  c.push_back(expect("space_run_at_line_start",
                     Paragraph::words({30, 30, 5, 30, 30}, kFixed6)
                         .width(66)
                         .glue_at(2, kNoGlue)
                         .glue_at(3, kNoGlue)
                         .lead({0, 0, 5, 0, 0, 0})
                         .trail({0, 0, 0, 5, 0, 0}),
                     {2, 5}, {0, 0}, 200));
  c.push_back(expect("space_run_at_line_end",
                     Paragraph::words({30, 30, 5, 30, 30}, kFixed6)
                         .width(66)
                         .glue_at(2, kNoGlue)
                         .glue_at(3, kNoGlue)
                         .lead({0, 0, 5, 0, 0, 0})
                         .trail({0, 0, 0, 5, 0, 0})
                         .forbid({2}),
                     {3, 5}, {0, 0}, 200));

  // A changed setting is read: line penalty 20 makes a perfect line 400.
  c.push_back(expect("line_penalty_setting", Paragraph::words({70}, kNoGlue),
                     {1}, {0}, 400,
                     [](olb_global_state &s) { s.line_penalty = 20; }));
  return c;
}

void PrintTo(const BreakCase &c, std::ostream *os) { *os << c.name; }

class BreakCases : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BreakCases, BreaksSlackAndTotal) {
  ASSERT_EQ(olb_global, nullptr);
  BreakCase c = GetParam();
  const olb_paragraph record = c.paragraph.record();
  Result r = with_settings(c.tune, [&] { return break_record(record); });
  if (c.null_result) {
    EXPECT_EQ(r, nullptr);
    return;
  }
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::vector<int32_t>(r->breaks, r->breaks + r->break_count),
            c.breaks);
  EXPECT_EQ(std::vector<int64_t>(r->line_slack, r->line_slack + r->break_count),
            c.slack);
  EXPECT_EQ(r->total_cost, c.total);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, BreakCases, ::testing::ValuesIn(break_cases()),
    [](const ::testing::TestParamInfo<BreakCase> &info) {
      return info.param.name;
    });

// With no global state a search uses the default settings: every case above
// that runs without a state gives the same result, bit for bit, under a
// state that holds the defaults.
TEST(EngineSettings, NoStateMeansDefaults) {
  ASSERT_EQ(olb_global, nullptr);
  int compared = 0;
  for (BreakCase &c : break_cases()) {
    if (c.tune) continue;
    const olb_paragraph record = c.paragraph.record();
    Result without = break_record(record);
    ASSERT_EQ(olb_init(), 0);
    Result with = break_record(record);
    olb_cleanup();
    ASSERT_NE(without, nullptr) << c.name;
    ASSERT_NE(with, nullptr) << c.name;
    ASSERT_EQ(with->break_count, without->break_count) << c.name;
    EXPECT_EQ(0, std::memcmp(with->breaks, without->breaks,
                             with->break_count * sizeof(int32_t)))
        << c.name;
    EXPECT_EQ(0, std::memcmp(with->line_slack, without->line_slack,
                             with->break_count * sizeof(int64_t)))
        << c.name;
    EXPECT_EQ(0, std::memcmp(&with->total_cost, &without->total_cost,
                             sizeof(double)))
        << c.name;
    ++compared;
  }
  EXPECT_GT(compared, 30);
}

TEST(EngineSettings, StateHoldsTheDefaults) {
  ASSERT_EQ(olb_init(), 0);
  ASSERT_NE(olb_global, nullptr);
  const olb_global_state s = *olb_global;
  olb_cleanup();
  EXPECT_EQ(olb_global, nullptr);
  expect_default_settings(s);
}

// Preconditions: each call differs from a valid one in one argument.
struct Precondition {
  const char *name;
  bool null_ideal, null_min, null_max;
  uint64_t box_count;
  int32_t line_width;
};

TEST(EnginePreconditions, ReturnNull) {
  const int32_t prefix[] = {0, 70};
  const Precondition cases[] = {
      {"valid", false, false, false, 1, 70},
      {"null_ideal_prefix", true, false, false, 1, 70},
      {"null_min_prefix", false, true, false, 1, 70},
      {"no_boxes", false, false, false, 0, 70},
      {"more_boxes_than_int32", false, false, false, uint64_t{1} << 31, 70},
      {"null_max_prefix", false, false, true, 1, 70},
      {"zero_line_width", false, false, false, 1, 0},
      {"negative_line_width", false, false, false, 1, -70},
  };
  for (const Precondition &c : cases) {
    Result r(olb_break_with_prefixes(
        c.null_ideal ? nullptr : prefix, c.null_min ? nullptr : prefix,
        c.null_max ? nullptr : prefix, nullptr, nullptr, nullptr, c.box_count,
        nullptr, 0, 0, c.line_width, nullptr, nullptr, nullptr, 0, nullptr, 0,
        0));
    if (std::strcmp(c.name, "valid") == 0) {
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->break_count, 1u);
      EXPECT_EQ(r->total_cost, 100);
    } else {
      EXPECT_EQ(r, nullptr) << c.name;
    }
  }
}

// Null optional arrays read as zero, and a list is empty when its pointer
// is null or its count is 0: these three calls give the same result.
TEST(EngineOptionalArrays, NullReadsAsZero) {
  // Boxes 30, 40, 30, 30 with glue 0, 0, 0, 6 already in the prefixes.
  const int32_t ideal[] = {0, 30, 70, 100, 136};
  const int32_t zeros[5] = {0, 0, 0, 0, 0};
  // Either list, if it were read, would change the breaks: a hyphen after
  // box 1 makes line 0..2 overfull and a forbidden gap 2 removes its end.
  const int32_t hyphen_at_1[] = {1};
  const int32_t forbid_2[] = {2};
  Result nulls(olb_break_with_prefixes(ideal, ideal, ideal, nullptr, nullptr,
                                       nullptr, 4, nullptr, 0, 4, 70, nullptr,
                                       nullptr, nullptr, 0, nullptr, 0, 0));
  Result counted_nulls(olb_break_with_prefixes(
      ideal, ideal, ideal, nullptr, nullptr, nullptr, 4, nullptr, 1, 4, 70,
      nullptr, nullptr, nullptr, 1, nullptr, 0, 0));
  Result zero_counts(olb_break_with_prefixes(
      ideal, ideal, ideal, zeros, zeros, zeros, 4, hyphen_at_1, 0, 4, 70, zeros,
      zeros, forbid_2, 0, zeros, 0, 0));
  for (const Result *r : {&nulls, &counted_nulls, &zero_counts}) {
    ASSERT_NE(*r, nullptr);
    EXPECT_EQ(std::vector<int32_t>((*r)->breaks,
                                   (*r)->breaks + (*r)->break_count),
              (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(std::vector<int64_t>((*r)->line_slack,
                                   (*r)->line_slack + (*r)->break_count),
              (std::vector<int64_t>{0, 4}));
    EXPECT_EQ((*r)->total_cost, 200);
  }
  // The lists are read once their counts say so.
  Result hyphenated(olb_break_with_prefixes(
      ideal, ideal, ideal, nullptr, nullptr, nullptr, 4, hyphen_at_1, 1, 4, 70,
      nullptr, nullptr, nullptr, 0, nullptr, 0, 0));
  ASSERT_NE(hyphenated, nullptr);
  EXPECT_EQ(hyphenated->line_slack[0], -4);
}

TEST(EngineResult, DestroyNullIsHarmless) { olb_result_destroy(nullptr); }

}  // namespace
}  // namespace engine_test
