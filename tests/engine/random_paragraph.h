// Seeded random paragraphs of the kind the Lisp side may hand over: words,
// spaces and wide boxes, glue with odd shrink and stretch, inconsistent
// prefix sums now and then, negative protrusions and space runs, hyphens
// (also after the last box), forbidden gaps (also the end), first-line
// widths, and random penalty settings.
#pragma once

#include <cstdint>
#include <vector>

#include "line_model.h"
#include "olb_kp.h"

namespace engine_test {

// splitmix64: the same sequence on every platform.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in lo..hi, both included.
  int32_t range(int32_t lo, int32_t hi) {
    const uint64_t span = static_cast<uint64_t>(int64_t{hi} - lo) + 1;
    return static_cast<int32_t>(lo + static_cast<int64_t>(next() % span));
  }
  bool chance(int percent) { return range(0, 99) < percent; }

 private:
  uint64_t state_;
};

struct RandomParagraph {
  std::vector<int32_t> ideal, min, max;
  std::vector<int32_t> glue_ideals, glue_shrinks, glue_stretches;
  std::vector<int32_t> hyphen_pos, forbidden_pos;
  std::vector<int32_t> lead, trail, tail;
  bool null_glue_ideals = false, null_glue_shrinks = false,
       null_glue_stretches = false;
  olb_paragraph record{};
  bool has_settings = false;  // false: search with no global state
  olb_global_state settings{};
};

inline const int32_t *data_or_null(const std::vector<int32_t> &v, bool null) {
  return null || v.empty() ? nullptr : v.data();
}

inline RandomParagraph random_paragraph(uint64_t seed, int32_t max_boxes) {
  Rng rng(seed * 2654435761u + 17);
  RandomParagraph r;
  const int32_t n = rng.range(1, max_boxes);
  const int32_t width = rng.range(30, 160);

  r.ideal.assign(n + 1, 0);
  r.min.assign(n + 1, 0);
  r.max.assign(n + 1, 0);
  const bool wide_boxes = rng.chance(50);
  for (int32_t k = 0; k < n; ++k) {
    const int kind = rng.range(0, 99);
    const int32_t box = kind < 70   ? rng.range(3, 45)     // word
                        : kind < 82 ? rng.range(2, 8)      // space
                        : kind < 94 ? (wide_boxes ? rng.range(60, 200) : rng.range(3, 45))
                        : kind < 97 ? rng.range(0, 2)      // empty-ish
                                    : rng.range(-20, -1);  // odd measure
    const int32_t ideal = rng.range(0, 8);
    int32_t shrink = rng.range(0, ideal);
    int32_t stretch = rng.range(0, 10);
    if (rng.chance(5)) shrink = rng.range(-3, 12);
    if (rng.chance(5)) stretch = rng.range(-3, 0);
    const int32_t box_shrink = rng.chance(10) ? rng.range(0, 5) : 0;
    const int32_t box_stretch = rng.chance(10) ? rng.range(0, 5) : 0;
    r.glue_ideals.push_back(ideal);
    r.glue_shrinks.push_back(shrink);
    r.glue_stretches.push_back(stretch);
    r.ideal[k + 1] = r.ideal[k] + ideal + box;
    r.min[k + 1] = r.min[k] + (ideal - shrink) + (box - box_shrink);
    r.max[k + 1] = r.max[k] + (ideal + stretch) + (box + box_stretch);
  }
  if (rng.chance(8)) {
    // Prefix sums need not agree with the glue or with each other.
    for (int32_t k = 0; k <= n; ++k) {
      if (rng.chance(20)) r.ideal[k] += rng.range(-20, 20);
      if (rng.chance(20)) r.min[k] += rng.range(-20, 20);
      if (rng.chance(20)) r.max[k] += rng.range(-20, 20);
    }
  }
  r.null_glue_ideals = rng.chance(10);
  r.null_glue_shrinks = rng.chance(10);
  r.null_glue_stretches = rng.chance(10);

  int32_t hyphen_width = 0, hyphen_protrude = 0;
  if (rng.chance(30)) {
    for (int32_t b = 0; b < n; ++b) {
      if (rng.chance(25) || (b == n - 1 && rng.chance(30))) r.hyphen_pos.push_back(b);
    }
    hyphen_width = rng.range(0, 8);
    hyphen_protrude = rng.range(0, 4);
  }
  if (rng.chance(30)) {
    for (int32_t g = 1; g <= n; ++g) {
      if (rng.chance(20)) r.forbidden_pos.push_back(g);
    }
  }
  auto maybe_runs = [&](std::vector<int32_t> &v, int32_t lo, int32_t hi,
                        int percent) {
    if (!rng.chance(25)) return;
    v.assign(n + 1, 0);
    for (int32_t &x : v) {
      if (rng.chance(percent)) x = rng.range(lo, hi);
    }
  };
  maybe_runs(r.lead, -5, 10, 20);
  maybe_runs(r.trail, -5, 10, 20);
  maybe_runs(r.tail, -8, 8, 40);

  const int first = rng.range(0, 9);
  int32_t first_line_width = first < 4   ? 0
                             : first < 6 ? rng.range(-50, -1)
                                         : width + rng.range(-40, 40);
  // Keeps every available width positive, so no last line divides by zero.
  if (first_line_width > 0 && first_line_width < 10) first_line_width = 10;

  r.record.ideal_prefix = r.ideal.data();
  r.record.min_prefix = r.min.data();
  r.record.max_prefix = r.max.data();
  r.record.glue_ideals = data_or_null(r.glue_ideals, r.null_glue_ideals);
  r.record.glue_shrinks = data_or_null(r.glue_shrinks, r.null_glue_shrinks);
  r.record.glue_stretches =
      data_or_null(r.glue_stretches, r.null_glue_stretches);
  r.record.box_count = static_cast<uint64_t>(n);
  r.record.hyphen_pos = data_or_null(r.hyphen_pos, false);
  r.record.hyphen_count = r.hyphen_pos.size();
  r.record.hyphen_width = hyphen_width;
  r.record.line_width = width;
  r.record.lead_spaces = data_or_null(r.lead, false);
  r.record.trail_spaces = data_or_null(r.trail, false);
  r.record.forbidden_pos = data_or_null(r.forbidden_pos, false);
  r.record.forbidden_count = r.forbidden_pos.size();
  r.record.tail_protrudes = data_or_null(r.tail, false);
  r.record.hyphen_protrude = hyphen_protrude;
  r.record.first_line_width = first_line_width;

  // Settings within the ranges the settings command accepts; the demerits
  // of every line stay finite.
  r.has_settings = rng.chance(70);
  r.settings = line_model::default_settings();
  if (r.has_settings) {
    r.settings.line_penalty = rng.range(0, 50);
    r.settings.hyphen_penalty = rng.range(0, 100);
    r.settings.fitness_penalty = rng.range(0, 200);
    r.settings.last_line_ratio = rng.range(0, 8) / 8.0;
    r.settings.consec_hyphen_penalty = rng.range(0, 200);
    r.settings.last_line_short_penalty = rng.range(0, 100);
    r.settings.extra_stretch = rng.chance(50) ? 0 : rng.range(0, 10);
    r.settings.emergency_stretch = rng.chance(50) ? 0 : rng.range(0, 40);
  }
  return r;
}

}  // namespace engine_test
