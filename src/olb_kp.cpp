// Copyright (C) 2026 The olb developers
// SPDX-License-Identifier: GPL-3.0-or-later (see LICENSE)

// Knuth-Plass total-fit line breaking.
//
// The search keeps, for every gap of the paragraph, the cheapest chain of
// lines from the paragraph start that ends there.  A first pass accepts only
// lines that fit; when it cannot reach the paragraph end, a final pass starts
// over with the emergency stretch and lets overfull lines bridge the gaps
// that no acceptable line reaches.
//
// All arithmetic follows one fixed order (64-bit widths, double demerits,
// cubes as (x * x) * x) so that totals are reproducible bit for bit.

#include "olb_kp.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>

#include "worker_pool.h"

extern "C" {
OLB_API olb_global_state *olb_global = nullptr;
}

namespace {

constexpr olb_global_state kDefaultSettings = {
    nullptr,  // pool
    10,       // line_penalty
    50,       // hyphen_penalty
    100,      // fitness_penalty
    0.5,      // last_line_ratio
    100,      // consec_hyphen_penalty
    50.0,     // last_line_short_penalty
    0,        // extra_stretch
    0,        // emergency_stretch
};

constexpr double kMaxBadness = 10000.0;

enum class search_pass { first, final };

enum class line_outcome { forbidden, overfull, too_loose, feasible };

struct line_rating {
  line_outcome outcome;
  double demerits;  // feasible only
  uint8_t fitness;  // feasible only
  int64_t slack;    // overfull and feasible
  bool hyphen;      // overfull and feasible
};

// Best chain found so far that ends at one gap.
struct gap_entry {
  double total;    // least total demerits; +infinity while unreached
  int64_t slack;   // slack of the chain's last line
  int32_t start;   // start gap of the chain's last line, -1 for none
  int32_t hyphen_run;  // consecutive hyphenated lines ending here
  uint8_t fitness;     // fitness class of the chain's last line
  uint8_t reached;     // final pass: a line that fits ends here
};

// Final pass: the overfull line ending at a gap whose start is cheapest.
struct fallback_entry {
  double start_total;
  int64_t slack;
  int32_t start;
  int32_t start_hyphen_run;
  bool present;
  bool hyphen;
};

inline int64_t entry_or_zero(const int32_t *values, uint64_t k) {
  return values ? values[k] : 0;
}

// Binary search over an ascending list.
bool listed(const int32_t *list, uint64_t count, int64_t value) {
  uint64_t lo = 0;
  uint64_t hi = count - 1;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (list[mid] < value) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return list[lo] == value;
}

// badness = 100 |x|^3, capped at 10000
double badness_of(double x) {
  double b = fabs((x * x) * x) * 100.0;
  return b > kMaxBadness ? kMaxBadness : b;
}

uint8_t fitness_class_of(double ratio) {
  if (ratio < -0.5) return 0;  // tight
  if (ratio < 0.5) return 1;   // decent
  if (ratio < 1.0) return 2;   // loose
  return 3;                    // very loose
}

// demerits = (line_penalty + badness)^2 [+ hyphen_penalty^2]
//            [+ fitness_penalty] [+ consec_hyphen_penalty * run^2]
double demerits_of(const olb_global_state &settings, double badness,
                   uint8_t fitness, bool hyphen, uint8_t start_class,
                   int32_t start_hyphen_run) {
  double base = static_cast<double>(settings.line_penalty) + badness;
  double d = base * base;
  if (hyphen) {
    double hp = static_cast<double>(settings.hyphen_penalty);
    d += hp * hp;
  }
  if (abs(static_cast<int>(fitness) - static_cast<int>(start_class)) > 1) {
    d += static_cast<double>(settings.fitness_penalty);
  }
  if (hyphen) {
    double run = static_cast<double>(start_hyphen_run) + 1.0;
    d += static_cast<double>(settings.consec_hyphen_penalty) * run * run;
  }
  return d;
}

// Rates the line from gap i to gap j.  `p.first_line_width` is already
// positive.  Inlined into the search loop, where the pass and the start gap's
// values are fixed for a whole run of end gaps.
__attribute__((always_inline)) inline line_rating evaluate_line(
    const olb_paragraph &p, const olb_global_state &settings, search_pass pass,
    uint64_t i, uint64_t j, uint8_t start_class, int32_t start_hyphen_run) {
  const uint64_t n = p.box_count;
  line_rating rating{};

  if (j < n && p.forbidden_pos && p.forbidden_count != 0 &&
      listed(p.forbidden_pos, p.forbidden_count, static_cast<int64_t>(j))) {
    rating.outcome = line_outcome::forbidden;
    return rating;
  }

  const int64_t width = i == 0 ? p.first_line_width : p.line_width;
  const bool hyphen =
      p.hyphen_pos && p.hyphen_count != 0 &&
      listed(p.hyphen_pos, p.hyphen_count, static_cast<int64_t>(j) - 1);
  // The available width includes what the line may protrude past its edge.
  const int64_t available =
      width + (hyphen ? p.hyphen_protrude : entry_or_zero(p.tail_protrudes, j));
  const int64_t hyphen_extra = hyphen ? p.hyphen_width : 0;

  // The glue at the start gap and the space runs at both ends vanish.
  const int64_t glue_ideal = entry_or_zero(p.glue_ideals, i);
  const int64_t raw_natural =
      static_cast<int64_t>(p.ideal_prefix[j]) - p.ideal_prefix[i] - glue_ideal;
  int64_t strip =
      entry_or_zero(p.lead_spaces, i) + entry_or_zero(p.trail_spaces, j);
  if (raw_natural <= strip) strip = raw_natural;
  const int64_t natural = raw_natural - strip + hyphen_extra;
  const int64_t minimum =
      static_cast<int64_t>(p.min_prefix[j]) - p.min_prefix[i] -
      (glue_ideal - entry_or_zero(p.glue_shrinks, i)) - strip + hyphen_extra;
  const int64_t maximum =
      static_cast<int64_t>(p.max_prefix[j]) - p.max_prefix[i] -
      (glue_ideal + entry_or_zero(p.glue_stretches, i)) - strip +
      hyphen_extra + settings.extra_stretch;

  const int64_t slack = available - natural;
  rating.slack = slack;
  rating.hyphen = hyphen;

  // Any line may shrink to its minimum, except the last, which is set at its
  // natural width.
  if (minimum > available || (j == n && natural > available)) {
    rating.outcome = line_outcome::overfull;
    return rating;
  }
  const int64_t emergency =
      pass == search_pass::final ? settings.emergency_stretch : 0;
  // A last line that is not overfull is accepted however short it is.
  if (maximum + emergency < available && j < n) {
    rating.outcome = line_outcome::too_loose;
    return rating;
  }

  rating.outcome = line_outcome::feasible;
  double badness = 0.0;
  uint8_t fitness = 1;

  if (j == i + 1) {
    // A single box has no glue to set; the slack itself is the measure.
    if (slack < 0 || (slack > 0 && pass == search_pass::first)) {
      badness = badness_of(static_cast<double>(slack));
    } else if (slack > 0 && settings.emergency_stretch > 0) {
      // ratio = slack / emergency_stretch
      double ratio = static_cast<double>(slack) /
                     static_cast<double>(settings.emergency_stretch);
      badness = badness_of(ratio);
      fitness = fitness_class_of(ratio);
    } else if (slack > 0) {
      badness = kMaxBadness;
    }
  } else if (j == n) {
    // The last line is charged only for falling short of last_line_ratio:
    // demerits = (line_penalty + (1 - fill) * last_line_short_penalty)^2
    double fill = static_cast<double>(natural) / static_cast<double>(available);
    double shortfall = fill < settings.last_line_ratio
                           ? (1.0 - fill) * settings.last_line_short_penalty
                           : 0.0;
    double base = static_cast<double>(settings.line_penalty) + shortfall;
    rating.demerits = base * base;
    rating.fitness = 1;
    return rating;
  } else if (slack != 0) {
    // ratio = slack / stretch, or slack / shrink for a tight line; the
    // overfull and too-loose tests keep it within -1..1.
    const int64_t stretch = maximum - natural + emergency;
    const int64_t shrink = natural - minimum;
    double ratio = static_cast<double>(slack) /
                   static_cast<double>(slack > 0 ? stretch : shrink);
    badness = badness_of(ratio);
    fitness = fitness_class_of(ratio);
  }

  rating.fitness = fitness;
  rating.demerits = demerits_of(settings, badness, fitness, hyphen,
                                start_class, start_hyphen_run);
  return rating;
}

inline bool is_reached(const gap_entry &gap) { return !(gap.total > DBL_MAX); }

// The first pass neither reads nor writes fallbacks, so only the final pass
// clears them.
void reset(gap_entry *gaps, fallback_entry *fallbacks, uint64_t n,
           bool final_pass) {
  for (uint64_t g = 0; g <= n; ++g) gaps[g] = gap_entry{HUGE_VAL, 0, -1, 0, 1, 0};
  if (final_pass) {
    for (uint64_t g = 0; g <= n; ++g) {
      fallbacks[g] = fallback_entry{0.0, 0, 0, 0, false, false};
    }
  }
  gaps[0].total = 0.0;
}

// The overfull line adds no demerits of its own.
void adopt_fallback(gap_entry &gap, const fallback_entry &fallback) {
  gap.start = fallback.start;
  gap.total = fallback.start_total;
  gap.slack = fallback.slack;
  gap.fitness = 0;
  gap.hyphen_run = fallback.hyphen ? fallback.start_hyphen_run + 1 : 0;
}

void run_pass(const olb_paragraph &paragraph, const olb_global_state &global,
              search_pass pass, gap_entry *gaps, fallback_entry *fallbacks) {
  // Local copies: stores into the working entries cannot alias them, so the
  // fields stay in registers through the loops instead of being reloaded for
  // every line.
  const olb_paragraph p = paragraph;
  const olb_global_state settings = global;
  const uint64_t n = p.box_count;
  const bool final_pass = pass == search_pass::final;
  reset(gaps, fallbacks, n, final_pass);

  for (uint64_t i = 0; i < n; ++i) {
    gap_entry &from = gaps[i];
    if (final_pass && !is_reached(from) && fallbacks[i].present &&
        !from.reached) {
      adopt_fallback(from, fallbacks[i]);
    }
    if (!is_reached(from)) continue;

    for (uint64_t j = i + 1; j <= n; ++j) {
      const line_rating line = evaluate_line(p, settings, pass, i, j,
                                             from.fitness, from.hyphen_run);
      if (line.outcome == line_outcome::forbidden) continue;
      if (line.outcome == line_outcome::overfull) {
        fallback_entry &fallback = fallbacks[j];
        if (final_pass &&
            (!fallback.present || from.total < fallback.start_total)) {
          fallback = fallback_entry{from.total,      line.slack,
                                    static_cast<int32_t>(i), from.hyphen_run,
                                    true,            line.hyphen};
        }
        break;  // every longer line from i is overfull too
      }
      gap_entry &to = gaps[j];
      if (final_pass) to.reached = 1;
      if (line.outcome == line_outcome::too_loose) continue;

      const double candidate = line.demerits + from.total;
      if (to.total > candidate) {
        to.total = candidate;
        to.start = static_cast<int32_t>(i);
        to.slack = line.slack;
        to.fitness = line.fitness;
        to.hyphen_run = line.hyphen ? from.hyphen_run + 1 : 0;
      }
    }
  }
}

olb_result *collect_result(const gap_entry *gaps, uint64_t n) {
  uint64_t lines = 0;
  for (int64_t k = static_cast<int64_t>(n); k > 0; k = gaps[k].start) ++lines;

  olb_result *result = static_cast<olb_result *>(calloc(1, sizeof(olb_result)));
  int32_t *breaks = static_cast<int32_t *>(malloc(lines * sizeof(int32_t)));
  int64_t *slack = static_cast<int64_t *>(malloc(lines * sizeof(int64_t)));
  if (!result || !breaks || !slack) {
    free(result);
    free(breaks);
    free(slack);
    return nullptr;
  }

  int64_t k = static_cast<int64_t>(n);
  for (uint64_t line = lines; line-- > 0; k = gaps[k].start) {
    breaks[line] = static_cast<int32_t>(k);
    slack[line] = gaps[k].slack;
  }
  result->breaks = breaks;
  result->break_count = lines;
  result->line_slack = slack;
  result->total_cost = gaps[n].total;
  return result;
}

struct olb_batch_job {
  const olb_paragraph *paragraph;
  olb_result *result;
};

void batch_worker(void *argument) {
  olb_batch_job *job = static_cast<olb_batch_job *>(argument);
  job->result = olb_break_paragraph(job->paragraph);
}

}  // namespace

extern "C" {

OLB_API void olb_result_destroy(olb_result *result) {
  if (!result) return;
  free(result->breaks);
  free(result->line_slack);
  free(result);
}

OLB_API olb_result *olb_break_with_prefixes(
    const int32_t *ideal_prefix, const int32_t *min_prefix,
    const int32_t *max_prefix, const int32_t *glue_ideals,
    const int32_t *glue_shrinks, const int32_t *glue_stretches,
    uint64_t box_count, const int32_t *hyphen_pos, uint64_t hyphen_count,
    int32_t hyphen_width, int32_t line_width, const int32_t *lead_spaces,
    const int32_t *trail_spaces, const int32_t *forbidden_pos,
    uint64_t forbidden_count, const int32_t *tail_protrudes,
    int32_t hyphen_protrude, int32_t first_line_width) {
  if (!ideal_prefix || !min_prefix) return nullptr;
  if (box_count < 1 || box_count > INT32_MAX) return nullptr;
  if (!max_prefix || line_width <= 0) return nullptr;

  const olb_paragraph p = {
      ideal_prefix,   min_prefix,      max_prefix,    glue_ideals,
      glue_shrinks,   glue_stretches,  box_count,     hyphen_pos,
      hyphen_count,   hyphen_width,    line_width,    lead_spaces,
      trail_spaces,   forbidden_pos,   forbidden_count, tail_protrudes,
      hyphen_protrude,
      first_line_width > 0 ? first_line_width : line_width,
  };
  const uint64_t n = box_count;

  gap_entry *gaps = static_cast<gap_entry *>(malloc((n + 1) * sizeof(gap_entry)));
  fallback_entry *fallbacks =
      static_cast<fallback_entry *>(malloc((n + 1) * sizeof(fallback_entry)));
  if (!gaps || !fallbacks) {
    free(gaps);
    free(fallbacks);
    return nullptr;
  }
  const olb_global_state settings = olb_global ? *olb_global : kDefaultSettings;

  run_pass(p, settings, search_pass::first, gaps, fallbacks);
  if (!is_reached(gaps[n])) {
    run_pass(p, settings, search_pass::final, gaps, fallbacks);
    if (!is_reached(gaps[n]) && !gaps[n].reached && fallbacks[n].present) {
      adopt_fallback(gaps[n], fallbacks[n]);
    }
  }

  olb_result *result = is_reached(gaps[n]) ? collect_result(gaps, n) : nullptr;
  free(gaps);
  free(fallbacks);
  return result;
}

OLB_API olb_result **olb_break_batch(const olb_paragraph *paragraphs,
                                     uint64_t count) {
  if (!paragraphs || count == 0) return nullptr;
  olb_result **results =
      static_cast<olb_result **>(calloc(count, sizeof(olb_result *)));
  if (!results) return nullptr;

  // One paragraph, no engine state, no pool or no job array: break them one
  // after another here.  A pool that could not be made is tried again by the
  // next batch.
  olb_batch_job *jobs = nullptr;
  olb_pool *pool = nullptr;
  if (count > 1 && olb_global) {
    if (!olb_global->pool) olb_global->pool = olb_pool_create(0);
    pool = olb_global->pool;
    if (pool) {
      jobs = static_cast<olb_batch_job *>(calloc(count, sizeof(olb_batch_job)));
    }
  }
  if (!jobs) {
    for (uint64_t i = 0; i < count; ++i) {
      results[i] = olb_break_paragraph(&paragraphs[i]);
    }
    return results;
  }

  for (uint64_t i = 0; i < count; ++i) {
    jobs[i].paragraph = &paragraphs[i];
    jobs[i].result = nullptr;
    olb_pool_submit(pool, batch_worker, &jobs[i]);
  }
  olb_pool_wait(pool);
  // Placed by index, whatever order the workers finished in.
  for (uint64_t i = 0; i < count; ++i) results[i] = jobs[i].result;
  free(jobs);
  return results;
}

OLB_API int32_t olb_init(void) {
  if (olb_global) return 0;
  olb_global_state *state =
      static_cast<olb_global_state *>(calloc(1, sizeof(olb_global_state)));
  if (!state) return -1;
  *state = kDefaultSettings;
  olb_global = state;
  return 0;
}

OLB_API void olb_cleanup(void) {
  if (!olb_global) return;
  olb_pool_destroy(olb_global->pool);
  free(olb_global);
  olb_global = nullptr;
}

}  // extern "C"
