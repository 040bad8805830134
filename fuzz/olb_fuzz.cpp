// libFuzzer target for the break search.
//
// The input bytes describe any paragraph the record can hold (extreme 32-bit
// widths, null optional arrays, lists with odd counts, up to 300 boxes) and
// any penalty settings (NaN and infinite reals included).  Every result is
// checked against the independent line model; a broken invariant aborts.
//
// Input layout (little endian; missing bytes read as zero):
//   u8 flags   bit 0 raw prefix sums, bits 1-3 null glue ideals, shrinks,
//              stretches, bits 4-6 lead, trail, tail arrays present,
//              bit 7 settings present (else no global state)
//   u8 lists   bits 0-1 hyphen list, bits 2-3 forbidden list: 0 none,
//              1 null pointer with a count, 2 list, 3 list with count 0;
//              bit 4 add entries outside 0..n at both ends of the lists
//   u16 n      box count is 1 + n % 300
//   value      line width, first-line width, hyphen width, hyphen protrude
//   settings   value line, hyphen and fitness penalty, real last-line
//              ratio, value consecutive-hyphen penalty, real short-line
//              penalty, value extra and emergency stretch
//   raw        value ideal, min and max prefix entry 0 (raw prefix sums)
//   per box    value box (or, raw: ideal, min and max prefix entry), value
//              glue ideal, shrink, stretch, u8 bit 0 hyphen after the box,
//              bit 1 forbidden gap after it, then lead, trail and tail
//              values when those arrays are present
//   value      tag byte: 0-4 a small signed byte follows, 5 INT32_MIN,
//              6 INT32_MAX, 7 four raw bytes follow
//   real       tag byte: 0 small byte / 8, 1 zero, 2 one, 3 1e300,
//              4 -1e300, 5 infinity, 6 NaN, 7 eight raw bytes follow

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "line_model.h"
#include "olb_kp.h"

namespace {

using line_model::Kind;
using line_model::Pass;

class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint64_t raw(int bytes) {
    uint64_t v = 0;
    for (int k = 0; k < bytes; ++k) v |= uint64_t{byte()} << (8 * k);
    return v;
  }
  int32_t value() {
    const uint8_t tag = byte() % 8;
    if (tag <= 4) return static_cast<int8_t>(byte());
    if (tag == 5) return std::numeric_limits<int32_t>::min();
    if (tag == 6) return std::numeric_limits<int32_t>::max();
    const uint32_t bits = static_cast<uint32_t>(raw(4));
    int32_t v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  double real() {
    switch (byte() % 8) {
      case 0: return static_cast<int8_t>(byte()) / 8.0;
      case 1: return 0.0;
      case 2: return 1.0;
      case 3: return 1e300;
      case 4: return -1e300;
      case 5: return std::numeric_limits<double>::infinity();
      case 6: return std::numeric_limits<double>::quiet_NaN();
      default: {
        const uint64_t bits = raw(8);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
      }
    }
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

int32_t saturate(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

[[noreturn]] void broken(const char *what, const std::string &detail = "") {
  std::fprintf(stderr, "olb_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  std::abort();
}

struct Case {
  std::vector<int32_t> ideal, min, max, gi, gs, gst, lead, trail, tail;
  std::vector<int32_t> hyphens, forbidden;
  olb_paragraph p{};
  bool has_settings = false;
  olb_global_state settings{};
};

// Builds a strictly ascending list from the chosen positions; `odd` adds
// entries below and above the range the Lisp side would allow.
void finish_list(std::vector<int32_t> &list, int mode, bool odd, int32_t top,
                 const int32_t *&pointer, uint64_t &count) {
  if (odd) {
    list.insert(list.begin(), -7);
    list.push_back(top + 5);
  }
  switch (mode) {
    case 0: pointer = nullptr; count = 0; break;
    case 1: pointer = nullptr; count = list.size() + 1; break;
    case 2: pointer = list.empty() ? nullptr : list.data(); count = list.size(); break;
    default: pointer = list.empty() ? nullptr : list.data(); count = 0; break;
  }
}

void decode(Input &in, Case &c) {
  const uint8_t flags = in.byte();
  const uint8_t lists = in.byte();
  const uint32_t n = 1 + static_cast<uint32_t>(in.raw(2) % 300);
  const bool raw_prefixes = flags & 1;
  const bool has_lead = flags & 16, has_trail = flags & 32, has_tail = flags & 64;
  c.has_settings = flags & 128;

  olb_paragraph &p = c.p;
  p.box_count = n;
  p.line_width = in.value();
  p.first_line_width = in.value();
  p.hyphen_width = in.value();
  p.hyphen_protrude = in.value();
  c.settings = line_model::default_settings();
  if (c.has_settings) {
    c.settings.line_penalty = in.value();
    c.settings.hyphen_penalty = in.value();
    c.settings.fitness_penalty = in.value();
    c.settings.last_line_ratio = in.real();
    c.settings.consec_hyphen_penalty = in.value();
    c.settings.last_line_short_penalty = in.real();
    c.settings.extra_stretch = in.value();
    c.settings.emergency_stretch = in.value();
  }

  c.ideal.assign(n + 1, 0);
  c.min.assign(n + 1, 0);
  c.max.assign(n + 1, 0);
  c.gi.assign(n, 0);
  c.gs.assign(n, 0);
  c.gst.assign(n, 0);
  c.lead.assign(n + 1, 0);
  c.trail.assign(n + 1, 0);
  c.tail.assign(n + 1, 0);
  if (raw_prefixes) {
    c.ideal[0] = in.value();
    c.min[0] = in.value();
    c.max[0] = in.value();
  }
  for (uint32_t k = 0; k < n; ++k) {
    if (raw_prefixes) {
      c.ideal[k + 1] = in.value();
      c.min[k + 1] = in.value();
      c.max[k + 1] = in.value();
    }
    const int32_t box = raw_prefixes ? 0 : in.value();
    c.gi[k] = in.value();
    c.gs[k] = in.value();
    c.gst[k] = in.value();
    if (!raw_prefixes) {
      c.ideal[k + 1] = saturate(int64_t{c.ideal[k]} + c.gi[k] + box);
      c.min[k + 1] = saturate(int64_t{c.min[k]} + c.gi[k] - c.gs[k] + box);
      c.max[k + 1] = saturate(int64_t{c.max[k]} + c.gi[k] + c.gst[k] + box);
    }
    const uint8_t marks = in.byte();
    if (marks & 1) c.hyphens.push_back(static_cast<int32_t>(k));
    if (marks & 2) c.forbidden.push_back(static_cast<int32_t>(k + 1));
    if (has_lead) c.lead[k] = in.value();
    if (has_trail) c.trail[k + 1] = in.value();
    if (has_tail) c.tail[k + 1] = in.value();
  }

  p.ideal_prefix = c.ideal.data();
  p.min_prefix = c.min.data();
  p.max_prefix = c.max.data();
  p.glue_ideals = flags & 2 ? nullptr : c.gi.data();
  p.glue_shrinks = flags & 4 ? nullptr : c.gs.data();
  p.glue_stretches = flags & 8 ? nullptr : c.gst.data();
  p.lead_spaces = has_lead ? c.lead.data() : nullptr;
  p.trail_spaces = has_trail ? c.trail.data() : nullptr;
  p.tail_protrudes = has_tail ? c.tail.data() : nullptr;
  const bool odd = lists & 16;
  finish_list(c.hyphens, lists & 3, odd, static_cast<int32_t>(n), p.hyphen_pos,
              p.hyphen_count);
  finish_list(c.forbidden, (lists >> 2) & 3, odd, static_cast<int32_t>(n),
              p.forbidden_pos, p.forbidden_count);
}

olb_result *search(const olb_paragraph &p) {
  return olb_break_paragraph(&p);
}

bool same(const olb_result *a, const olb_result *b) {
  if (!a || !b) return a == b;
  return a->break_count == b->break_count &&
         std::memcmp(a->breaks, b->breaks, a->break_count * sizeof(int32_t)) == 0 &&
         std::memcmp(a->line_slack, b->line_slack,
                     a->break_count * sizeof(int64_t)) == 0 &&
         std::memcmp(&a->total_cost, &b->total_cost, sizeof(double)) == 0;
}

// True when no line can have infinite or undefined demerits.  Lines other
// than the last have bounded badness and integer penalties; only a last
// line's short-line term can overflow or turn into NaN.
bool demerits_all_finite(const olb_paragraph &p, const olb_global_state &s) {
  const uint64_t n = p.box_count;
  for (uint64_t i = 0; i + 1 < n; ++i) {
    const line_model::Line line = line_model::measure(p, s, Pass::first, i, n);
    if (line.kind != Kind::feasible) continue;
    if (!std::isfinite(line_model::rate(p, s, Pass::first, i, n, line, 1, 0).demerits))
      return false;
  }
  return true;
}

void check(const Case &c, const olb_result *r) {
  const olb_paragraph &p = c.p;
  const olb_global_state &s = c.settings;
  if (p.line_width <= 0) {
    if (r) broken("a result despite a line width of 0 or less");
    return;
  }
  const bool finite = demerits_all_finite(p, s);
  Pass pass = Pass::first;
  bool pass_known = false;
  if (finite) {
    pass_known = true;
    if (!line_model::reach(p, s, Pass::first).end(p.box_count)) {
      pass = Pass::final_pass;
      if (!line_model::reach(p, s, Pass::final_pass).end(p.box_count))
        broken("the final pass cannot reach the end with finite demerits");
    }
    if (!r) broken("no result although every line's demerits are finite");
  }
  if (!r) return;
  if (!(r->total_cost <= std::numeric_limits<double>::max()) ||
      !(r->total_cost >= -std::numeric_limits<double>::max()))
    broken("total cost is not finite");
  for (uint64_t k = 0; k + 1 < r->break_count; ++k) {
    if (line_model::listed(p.forbidden_pos, p.forbidden_count, r->breaks[k]))
      broken("a line ends at a forbidden gap");
  }
  // check_chain also tests the order of the breaks, the end, and every
  // line's slack.
  const line_model::ChainCheck first = line_model::check_chain(p, s, Pass::first, *r);
  const line_model::ChainCheck final_pass =
      line_model::check_chain(p, s, Pass::final_pass, *r);
  const bool first_ok = first.error.empty() &&
                        std::memcmp(&first.total, &r->total_cost, sizeof(double)) == 0;
  const bool final_ok = final_pass.error.empty() &&
                        std::memcmp(&final_pass.total, &r->total_cost, sizeof(double)) == 0;
  if (pass_known) {
    const bool ok = pass == Pass::first ? first_ok : final_ok;
    if (!ok) {
      const line_model::ChainCheck &chain = pass == Pass::first ? first : final_pass;
      broken(pass == Pass::first ? "first-pass chain differs from the model"
                                 : "final-pass chain differs from the model",
             chain.error.empty() ? "total " + std::to_string(chain.total)
                                 : chain.error);
    }
  } else if (!first_ok && !final_ok) {
    broken("the chain fits neither pass of the model",
           first.error + " / " + final_pass.error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  Case c;
  decode(in, c);

  if (c.has_settings && olb_init() != 0) return 0;
  if (c.has_settings) *olb_global = c.settings;
  olb_result *r = search(c.p);
  olb_result *again = search(c.p);
  if (!same(r, again)) broken("a second search differs");
  olb_result_destroy(again);
  if (c.has_settings) {
    olb_cleanup();
  } else if (olb_init() == 0) {
    // No state and a state holding the defaults are the same.
    olb_result *with_defaults = search(c.p);
    olb_cleanup();
    if (!same(r, with_defaults)) broken("default state differs from no state");
    olb_result_destroy(with_defaults);
  }
  check(c, r);
  olb_result_destroy(r);
  return 0;
}
