// Properties of the search over many seeded random paragraphs, checked
// against the independent line model, and against an exhaustive search
// over every set of breaks for small paragraphs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "line_model.h"
#include "olb_kp.h"
#include "paragraph_builder.h"
#include "random_paragraph.h"

namespace engine_test {
namespace {

using line_model::Kind;
using line_model::Pass;

Result search(const RandomParagraph &rp) {
  if (!rp.has_settings) return break_record(rp.record);
  if (olb_init() != 0) return nullptr;
  *olb_global = rp.settings;
  Result r = break_record(rp.record);
  olb_cleanup();
  return r;
}

bool same_result(const olb_result &a, const olb_result &b) {
  return a.break_count == b.break_count &&
         std::memcmp(a.breaks, b.breaks, a.break_count * sizeof(int32_t)) == 0 &&
         std::memcmp(a.line_slack, b.line_slack,
                     a.break_count * sizeof(int64_t)) == 0 &&
         std::memcmp(&a.total_cost, &b.total_cost, sizeof(double)) == 0;
}

struct Coverage {
  int first_pass = 0, final_pass = 0, with_fallbacks = 0, null_results = 0;
  int hyphen_lines = 0, lines = 0;
};

// Checks one paragraph; returns false after reporting a failure.
bool check_paragraph(uint64_t seed, const RandomParagraph &rp,
                     Coverage &coverage) {
  SCOPED_TRACE("seed " + std::to_string(seed) + ", n " +
               std::to_string(rp.record.box_count));
  const olb_paragraph &p = rp.record;
  const olb_global_state &s = rp.settings;
  Result r = search(rp);
  Result again = search(rp);
  if (r && again) {
    EXPECT_TRUE(same_result(*r, *again)) << "a second search differs";
  } else {
    EXPECT_EQ(r == nullptr, again == nullptr) << "a second search differs";
  }

  const line_model::Reach first = line_model::reach(p, s, Pass::first);
  const line_model::Reach final_reach = line_model::reach(p, s, Pass::final_pass);
  const uint64_t n = p.box_count;
  Pass pass = Pass::first;
  const line_model::Reach *shape = &first;
  if (!first.end(n)) {
    pass = Pass::final_pass;
    shape = &final_reach;
    if (!final_reach.end(n)) {
      ++coverage.null_results;
      EXPECT_EQ(r, nullptr) << "the final pass cannot reach the end";
      return !::testing::Test::HasFailure();
    }
  }
  if (r == nullptr) {
    ADD_FAILURE() << "no result, though the "
                  << (pass == Pass::first ? "first" : "final")
                  << " pass reaches the end";
    return false;
  }
  const line_model::ChainCheck chain = line_model::check_chain(p, s, pass, *r);
  if (!chain.error.empty()) {
    ADD_FAILURE() << chain.error;
    return false;
  }
  EXPECT_EQ(r->total_cost, chain.total)
      << "total differs from the recomputed demerits";
  // Every line ends where the pass could end one: feasible lines at gaps it
  // reaches, overfull lines at gaps it bridges.
  int64_t start = 0;
  for (uint64_t k = 0; k < r->break_count; ++k) {
    const int64_t end = r->breaks[k];
    const line_model::Line line = line_model::measure(p, s, pass, start, end);
    if (line.kind == Kind::overfull) {
      EXPECT_TRUE(shape->adopted[end]) << "overfull line to an unbridged gap "
                                       << end;
    } else {
      EXPECT_TRUE(shape->reached[end]) << "line to an unreached gap " << end;
    }
    coverage.hyphen_lines += line.hyphen;
    ++coverage.lines;
    start = end;
  }
  ++(pass == Pass::first ? coverage.first_pass : coverage.final_pass);
  coverage.with_fallbacks += chain.fallbacks > 0;
  return !::testing::Test::HasFailure();
}

TEST(EngineProperties, RandomParagraphs) {
  ASSERT_EQ(olb_global, nullptr);
  Coverage coverage;
  for (uint64_t seed = 1; seed <= 6000; ++seed) {
    const RandomParagraph rp = random_paragraph(seed, seed % 10 == 0 ? 150 : 40);
    if (!check_paragraph(seed, rp, coverage)) break;
  }
  // The generator must keep reaching every regime of the search.
  EXPECT_GT(coverage.first_pass, 1000);
  EXPECT_GT(coverage.final_pass, 1000);
  EXPECT_GT(coverage.with_fallbacks, 500);
  EXPECT_GT(coverage.hyphen_lines, 500);
  // Lines of finite demerits always lead the final pass to the end.
  EXPECT_EQ(coverage.null_results, 0);
}

// Least first-pass total over every set of breaks.  A line may end at j only
// if the search would try it: no line from the same start ends overfull at
// a gap before j (the search stops a start's scan there).
double exhaustive_first_pass(const olb_paragraph &p, const olb_global_state &s) {
  const uint64_t n = p.box_count;
  std::vector<std::vector<line_model::Line>> lines(n + 1);
  std::vector<std::vector<char>> tried(n + 1, std::vector<char>(n + 1, 0));
  for (uint64_t i = 0; i < n; ++i) {
    lines[i].resize(n + 1);
    bool stopped = false;
    for (uint64_t j = i + 1; j <= n; ++j) {
      lines[i][j] = line_model::measure(p, s, Pass::first, i, j);
      tried[i][j] = !stopped;
      if (lines[i][j].kind == Kind::overfull) stopped = true;
    }
  }
  double best = std::numeric_limits<double>::infinity();
  for (uint64_t mask = 0; mask < (uint64_t{1} << (n - 1)); ++mask) {
    uint64_t start = 0;
    int start_class = 1;
    int64_t run = 0;
    double total = 0.0;
    bool admissible = true;
    for (uint64_t end = 1; end <= n && admissible; ++end) {
      if (end < n && !(mask >> (end - 1) & 1)) continue;
      const line_model::Line &line = lines[start][end];
      if (!tried[start][end] || line.kind != Kind::feasible) {
        admissible = false;
        break;
      }
      const line_model::Rating rating = line_model::rate(
          p, s, Pass::first, start, end, line, start_class, run);
      total = rating.demerits + total;
      start_class = rating.fitness;
      run = line.hyphen ? run + 1 : 0;
      start = end;
    }
    if (admissible && total < best) best = total;
  }
  return best;
}

// When a line's demerits do not depend on the line before it (no fitness
// and no consecutive-hyphen penalty), keeping one best chain per gap is
// exact: the search's total is the least total of all break sets.  With
// those penalties the search keeps only the cheapest chain at each gap, so
// its total can only be at or above the least one.
TEST(EngineProperties, MatchesExhaustiveSearchOnSmallParagraphs) {
  ASSERT_EQ(olb_global, nullptr);
  int compared = 0, context_free = 0;
  for (uint64_t seed = 1; seed <= 4000; ++seed) {
    RandomParagraph rp = random_paragraph(seed + 1000000, 10);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const bool independent_lines = seed % 2 == 0;
    if (independent_lines) {
      rp.has_settings = true;
      rp.settings.fitness_penalty = 0;
      rp.settings.consec_hyphen_penalty = 0;
    }
    if (!line_model::reach(rp.record, rp.settings, Pass::first)
             .end(rp.record.box_count)) {
      continue;
    }
    const double least = exhaustive_first_pass(rp.record, rp.settings);
    Result r = search(rp);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(std::isfinite(least));
    if (independent_lines) {
      EXPECT_EQ(r->total_cost, least);
      ++context_free;
    } else {
      EXPECT_GE(r->total_cost, least);
    }
    ++compared;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(context_free, 800);
  EXPECT_GT(compared, 1600);
}

}  // namespace
}  // namespace engine_test
