// Builds measured paragraphs for the engine tests from box widths and glue,
// the way the Lisp side measures them: entry k of each prefix array counts
// boxes 0..k-1 together with the glue in front of each of them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "olb_kp.h"

namespace engine_test {

struct Glue {
  int32_t ideal;
  int32_t shrink;
  int32_t stretch;
};

struct ResultDeleter {
  void operator()(olb_result *result) const { olb_result_destroy(result); }
};
using Result = std::unique_ptr<olb_result, ResultDeleter>;

class Paragraph {
 public:
  Paragraph() = default;

  // Boxes with the same glue at every gap between them; gap 0 has none.
  static Paragraph words(std::vector<int32_t> boxes, Glue between) {
    Paragraph p;
    p.boxes_ = std::move(boxes);
    p.glue_.assign(p.boxes_.size(), between);
    p.glue_[0] = Glue{0, 0, 0};
    return p;
  }

  Paragraph &width(int32_t w) { line_width_ = w; return *this; }
  Paragraph &first_width(int32_t w) { first_line_width_ = w; return *this; }
  Paragraph &glue_at(size_t gap, Glue g) { glue_.at(gap) = g; return *this; }
  // A box that may itself shrink or stretch (only the prefix sums see it).
  Paragraph &box_give(size_t box, int32_t shrink, int32_t stretch) {
    box_shrink_.resize(boxes_.size(), 0);
    box_stretch_.resize(boxes_.size(), 0);
    box_shrink_.at(box) = shrink;
    box_stretch_.at(box) = stretch;
    return *this;
  }
  Paragraph &hyphens(std::vector<int32_t> pos, int32_t width,
                     int32_t protrude = 0) {
    hyphen_pos_ = std::move(pos);
    hyphen_width_ = width;
    hyphen_protrude_ = protrude;
    return *this;
  }
  Paragraph &forbid(std::vector<int32_t> pos) { forbidden_ = std::move(pos); return *this; }
  Paragraph &lead(std::vector<int32_t> v) { lead_ = std::move(v); return *this; }
  Paragraph &trail(std::vector<int32_t> v) { trail_ = std::move(v); return *this; }
  Paragraph &protrude(std::vector<int32_t> v) { tail_ = std::move(v); return *this; }

  size_t box_count() const { return boxes_.size(); }

  // The record points into this object; it stays valid while the object
  // lives and is not changed.
  olb_paragraph record() {
    build_prefixes();
    olb_paragraph r{};
    r.ideal_prefix = ideal_prefix_.data();
    r.min_prefix = min_prefix_.data();
    r.max_prefix = max_prefix_.data();
    r.glue_ideals = glue_ideals_.data();
    r.glue_shrinks = glue_shrinks_.data();
    r.glue_stretches = glue_stretches_.data();
    r.box_count = boxes_.size();
    r.hyphen_pos = or_null(hyphen_pos_);
    r.hyphen_count = hyphen_pos_.size();
    r.hyphen_width = hyphen_width_;
    r.line_width = line_width_;
    r.lead_spaces = or_null(lead_);
    r.trail_spaces = or_null(trail_);
    r.forbidden_pos = or_null(forbidden_);
    r.forbidden_count = forbidden_.size();
    r.tail_protrudes = or_null(tail_);
    r.hyphen_protrude = hyphen_protrude_;
    r.first_line_width = first_line_width_;
    return r;
  }

 private:
  static const int32_t *or_null(const std::vector<int32_t> &v) {
    return v.empty() ? nullptr : v.data();
  }

  void build_prefixes() {
    const size_t n = boxes_.size();
    ideal_prefix_.assign(n + 1, 0);
    min_prefix_.assign(n + 1, 0);
    max_prefix_.assign(n + 1, 0);
    glue_ideals_.resize(n);
    glue_shrinks_.resize(n);
    glue_stretches_.resize(n);
    for (size_t k = 0; k < n; ++k) {
      const Glue g = glue_[k];
      const int32_t shrink = box_shrink_.empty() ? 0 : box_shrink_[k];
      const int32_t stretch = box_stretch_.empty() ? 0 : box_stretch_[k];
      glue_ideals_[k] = g.ideal;
      glue_shrinks_[k] = g.shrink;
      glue_stretches_[k] = g.stretch;
      ideal_prefix_[k + 1] = ideal_prefix_[k] + g.ideal + boxes_[k];
      min_prefix_[k + 1] =
          min_prefix_[k] + (g.ideal - g.shrink) + (boxes_[k] - shrink);
      max_prefix_[k + 1] =
          max_prefix_[k] + (g.ideal + g.stretch) + (boxes_[k] + stretch);
    }
  }

  std::vector<int32_t> boxes_;
  std::vector<Glue> glue_;
  std::vector<int32_t> box_shrink_, box_stretch_;
  std::vector<int32_t> hyphen_pos_, forbidden_, lead_, trail_, tail_;
  int32_t hyphen_width_ = 0;
  int32_t hyphen_protrude_ = 0;
  int32_t line_width_ = 70;
  int32_t first_line_width_ = 0;

  std::vector<int32_t> ideal_prefix_, min_prefix_, max_prefix_;
  std::vector<int32_t> glue_ideals_, glue_shrinks_, glue_stretches_;
};

inline Result break_record(const olb_paragraph &p) {
  return Result(olb_break_paragraph(&p));
}

// Runs `body` with a global state whose settings `tune` changed, then
// removes the state again.  A null `tune` runs with no state at all.
template <typename Body>
auto with_settings(void (*tune)(olb_global_state &), Body body) {
  if (!tune) return body();
  if (olb_init() != 0) std::abort();
  tune(*olb_global);
  auto outcome = body();
  olb_cleanup();
  return outcome;
}

}  // namespace engine_test
