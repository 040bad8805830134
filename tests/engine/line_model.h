// An independent model of how one line of a paragraph is judged and what a
// chain of lines costs, used to check the engine's results.  It is written
// straight from the rules of the method, deliberately not sharing code with
// the engine, and it must repeat the engine's arithmetic order exactly so
// that totals compare bit for bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "olb_kp.h"

namespace line_model {

inline olb_global_state default_settings() {
  olb_global_state s{};
  s.pool = nullptr;
  s.line_penalty = 10;
  s.hyphen_penalty = 50;
  s.fitness_penalty = 100;
  s.last_line_ratio = 0.5;
  s.consec_hyphen_penalty = 100;
  s.last_line_short_penalty = 50.0;
  s.extra_stretch = 0;
  s.emergency_stretch = 0;
  return s;
}

// What a search started now reads.
inline olb_global_state current_settings() {
  return olb_global ? *olb_global : default_settings();
}

enum class Pass { first, final_pass };
enum class Kind { forbidden, overfull, too_loose, feasible };

struct Line {
  Kind kind;
  bool hyphen;
  int64_t available;  // A
  int64_t natural;    // N
  int64_t minimum;    // Mn
  int64_t maximum;    // Mx, extra stretch included
  int64_t slack() const { return available - natural; }
};

inline int64_t value_at(const int32_t *values, uint64_t k) {
  return values ? static_cast<int64_t>(values[k]) : 0;
}

inline bool listed(const int32_t *list, uint64_t count, int64_t value) {
  if (!list || count == 0) return false;
  return std::binary_search(list, list + count, value,
                            [](int64_t a, int64_t b) { return a < b; });
}

inline int64_t line_width_for(const olb_paragraph &p, uint64_t i) {
  if (i == 0 && p.first_line_width > 0) return p.first_line_width;
  return p.line_width;
}

inline Line measure(const olb_paragraph &p, const olb_global_state &s,
                    Pass pass, uint64_t i, uint64_t j) {
  const uint64_t n = p.box_count;
  Line line{};
  line.hyphen = listed(p.hyphen_pos, p.hyphen_count,
                       static_cast<int64_t>(j) - 1);
  const int64_t protrusion =
      line.hyphen ? p.hyphen_protrude : value_at(p.tail_protrudes, j);
  line.available = line_width_for(p, i) + protrusion;
  const int64_t hyphen_extra = line.hyphen ? p.hyphen_width : 0;

  const int64_t gi = value_at(p.glue_ideals, i);
  const int64_t raw = int64_t{p.ideal_prefix[j]} - p.ideal_prefix[i] - gi;
  const int64_t runs = value_at(p.lead_spaces, i) + value_at(p.trail_spaces, j);
  const int64_t strip = raw <= runs ? raw : runs;
  line.natural = raw - strip + hyphen_extra;
  line.minimum = int64_t{p.min_prefix[j]} - p.min_prefix[i] -
                 (gi - value_at(p.glue_shrinks, i)) - strip + hyphen_extra;
  line.maximum = int64_t{p.max_prefix[j]} - p.max_prefix[i] -
                 (gi + value_at(p.glue_stretches, i)) - strip + hyphen_extra +
                 s.extra_stretch;

  const int64_t emergency = pass == Pass::final_pass ? s.emergency_stretch : 0;
  if (j < n && listed(p.forbidden_pos, p.forbidden_count,
                      static_cast<int64_t>(j))) {
    line.kind = Kind::forbidden;
  } else if (line.minimum > line.available ||
             (j == n && line.natural > line.available)) {
    line.kind = Kind::overfull;
  } else if (j < n && line.maximum + emergency < line.available) {
    line.kind = Kind::too_loose;
  } else {
    line.kind = Kind::feasible;
  }
  return line;
}

inline double cubed_badness(double x) {
  const double b = 100.0 * std::fabs((x * x) * x);
  return b > 10000.0 ? 10000.0 : b;
}

inline int class_of(double r) {
  return r < -0.5 ? 0 : r < 0.5 ? 1 : r < 1.0 ? 2 : 3;
}

struct Rating {
  double demerits;
  int fitness;
};

// Demerits of a feasible line that follows a line of class `start_class`
// at the end of a run of `start_run` hyphenated lines.
inline Rating rate(const olb_paragraph &p, const olb_global_state &s,
                   Pass pass, uint64_t i, uint64_t j, const Line &line,
                   int start_class, int64_t start_run) {
  const int64_t slack = line.slack();
  const int64_t emergency = pass == Pass::final_pass ? s.emergency_stretch : 0;
  double badness = 0.0;
  int fitness = 1;
  if (j == i + 1) {
    if (slack < 0 || (slack > 0 && pass == Pass::first)) {
      badness = cubed_badness(static_cast<double>(slack));
    } else if (slack > 0) {
      if (s.emergency_stretch > 0) {
        const double r = static_cast<double>(slack) / s.emergency_stretch;
        badness = cubed_badness(r);
        fitness = class_of(r);
      } else {
        badness = 10000.0;
      }
    }
  } else if (j == p.box_count) {
    const double fill = static_cast<double>(line.natural) /
                        static_cast<double>(line.available);
    const double shortfall =
        fill < s.last_line_ratio ? (1.0 - fill) * s.last_line_short_penalty
                                 : 0.0;
    const double base = s.line_penalty + shortfall;
    return Rating{base * base, 1};
  } else if (slack != 0) {
    const int64_t give = slack > 0 ? line.maximum - line.natural + emergency
                                   : line.natural - line.minimum;
    const double r = static_cast<double>(slack) / static_cast<double>(give);
    badness = cubed_badness(r);
    fitness = class_of(r);
  }
  const double base = s.line_penalty + badness;
  double d = base * base;
  if (line.hyphen) d += double(s.hyphen_penalty) * double(s.hyphen_penalty);
  if (fitness - start_class > 1 || start_class - fitness > 1) {
    d += s.fitness_penalty;
  }
  if (line.hyphen) {
    const double run = static_cast<double>(start_run + 1);
    d += double(s.consec_hyphen_penalty) * run * run;
  }
  return Rating{d, fitness};
}

// Which gaps a pass reaches, assuming every line's demerits are finite (then
// any feasible line from a reached start reaches its end).  This is only the
// shape of the search: which lines are tried and which overfull lines bridge
// a gap, not which of several chains wins.
struct Reach {
  std::vector<char> reached;  // by a feasible line
  std::vector<char> adopted;  // by an overfull fallback (final pass)
  bool end(uint64_t n) const { return reached[n] || adopted[n]; }
};

inline Reach reach(const olb_paragraph &p, const olb_global_state &s,
                   Pass pass) {
  const uint64_t n = p.box_count;
  Reach r{std::vector<char>(n + 1, 0), std::vector<char>(n + 1, 0)};
  std::vector<char> marked(n + 1, 0), bridged(n + 1, 0);
  r.reached[0] = 1;
  auto adopt_if_bridged = [&](uint64_t g) {
    if (pass == Pass::final_pass && !r.reached[g] && bridged[g] && !marked[g])
      r.adopted[g] = 1;
  };
  for (uint64_t i = 0; i < n; ++i) {
    adopt_if_bridged(i);
    if (!r.reached[i] && !r.adopted[i]) continue;
    for (uint64_t j = i + 1; j <= n; ++j) {
      const Kind kind = measure(p, s, pass, i, j).kind;
      if (kind == Kind::forbidden) continue;
      if (kind == Kind::overfull) {
        bridged[j] = 1;
        break;
      }
      marked[j] = 1;
      if (kind == Kind::feasible) r.reached[j] = 1;
    }
  }
  adopt_if_bridged(n);
  return r;
}

// Recomputes a result's chain line by line: every line must be one the pass
// could have chosen (a feasible line, or in the final pass an overfull line
// that adds nothing), its slack must be the available minus the natural
// width, and the total is summed as the search sums it: each line's
// demerits plus the total at its start.
struct ChainCheck {
  std::string error;  // empty when the chain is consistent
  double total = 0.0;
  int fallbacks = 0;
};

inline ChainCheck check_chain(const olb_paragraph &p,
                              const olb_global_state &s, Pass pass,
                              const olb_result &result) {
  ChainCheck c;
  const uint64_t n = p.box_count;
  if (result.break_count < 1 || !result.breaks || !result.line_slack) {
    c.error = "empty result";
    return c;
  }
  if (result.breaks[result.break_count - 1] != static_cast<int64_t>(n)) {
    c.error = "last break is not the paragraph end";
    return c;
  }
  int64_t start = 0;
  int start_class = 1;
  int64_t run = 0;
  for (uint64_t k = 0; k < result.break_count; ++k) {
    const int64_t end = result.breaks[k];
    const std::string at = " (line " + std::to_string(k) + ": " +
                           std::to_string(start) + ".." + std::to_string(end) +
                           ")";
    if (end <= start || end > static_cast<int64_t>(n)) {
      c.error = "breaks not strictly ascending within 1..n" + at;
      return c;
    }
    const Line line = measure(p, s, pass, start, end);
    if (result.line_slack[k] != line.slack()) {
      c.error = "slack " + std::to_string(result.line_slack[k]) +
                " differs from " + std::to_string(line.slack()) + at;
      return c;
    }
    if (line.kind == Kind::feasible) {
      const Rating rating = rate(p, s, pass, start, end, line, start_class, run);
      c.total = rating.demerits + c.total;
      start_class = rating.fitness;
    } else if (line.kind == Kind::overfull && pass == Pass::final_pass) {
      start_class = 0;
      ++c.fallbacks;
    } else {
      c.error = std::string(line.kind == Kind::forbidden ? "forbidden"
                            : line.kind == Kind::overfull ? "overfull"
                                                          : "too loose") +
                " line in the result" + at;
      return c;
    }
    run = line.hyphen ? run + 1 : 0;
    start = end;
  }
  return c;
}

}  // namespace line_model
