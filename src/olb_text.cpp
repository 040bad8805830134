// A paragraph of text in columns, from its characters to the changes that
// set it.  This reads the text the way the measuring room of the Lisp side
// reads the buffer (words between spaces, tabs and line ends; line prefixes
// skipped; canonical spaces with two after a sentence end where asked), so
// that both give the search the same boxes and the fill the same text.

#include "olb_text.h"

#include <math.h>
#include <stdlib.h>

#include "olb_array.h"
#include "olb_kp.h"

namespace {

using olb_internal::array;

constexpr int64_t kInt32Max = 2147483647;

bool is_blank(uint32_t c) { return c == ' ' || c == '\t'; }

bool ends_word(uint32_t c) { return is_blank(c) || c == '\n'; }

// What may follow a sentence's end mark before its spaces.
bool is_closer(uint32_t c) {
  switch (c) {
    case ']': case '"': case '\'': case ')': case '}':
    case 0xBB: case 0x203A: case 0x201D: case 0x2019:
      return true;
    default:
      return false;
  }
}

bool is_end_mark(uint32_t c) {
  return c == '.' || c == '?' || c == '!' || c == 0x2026 || c == 0x203D;
}

// The full stop, full-width period, question and exclamation marks of CJK.
bool is_cjk_full_stop(uint32_t c) {
  return c == 0x3002 || c == 0xFF0E || c == 0xFF1F || c == 0xFF01;
}

// Whether a character of a word is one column wide as such.  The editor
// measures any other word as a string (its width table, compositions,
// control characters shown as escapes), and the caller passes that width.
bool is_plain(uint32_t c) { return c >= '!' && c <= '~'; }

struct boxes {
  array<int64_t> starts, ends;
  array<int32_t> widths, spaces;
  // Ascending: the boxes joined to the one before, which no line parts from
  // it; once words are hyphenated, the gaps between their pieces where the
  // word may not break.
  array<int32_t> joins;
  // Ascending: the boxes after which a line may end with a hyphen added.
  array<int32_t> hyphens;
};

bool is_letter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the ascending LIST of COUNT positions holds POS.
bool in_list(const int64_t *list, int64_t count, int64_t pos) {
  int64_t lo = 0, hi = count;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (list[mid] < pos) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < count && list[lo] == pos;
}

class reader {
 public:
  explicit reader(const olb_text_input &in) : in_(in) {}

  bool out_of_memory = false;

  // False when the text holds something this reading does not cover.
  bool read(boxes *out) {
    const uint32_t *t = in_.text;
    const int64_t len = in_.length;
    int64_t p = in_.start;
    int64_t line_ends = 0;
    int64_t prev_end = -1;
    for (;;) {
      while (p < len && is_blank(t[p])) ++p;
      while (p < len && t[p] == '\n') {
        int64_t after = p + 1;
        if (in_.prefix_ends) {
          if (line_ends >= in_.prefix_count) return false;
          int64_t e = in_.prefix_ends[line_ends];
          if (e < after) return false;
          after = e < len ? e : len;
        }
        ++line_ends;
        p = after;
        while (p < len && is_blank(t[p])) ++p;
      }
      if (p >= len) break;
      const int64_t start = p;
      bool plain = true;
      while (p < len && !ends_word(t[p])) {
        plain = plain && is_plain(t[p]);
        ++p;
      }
      // A word of a script without spaces is cut into pieces that the
      // caller measured.
      const bool cut = in_.pieces && in_.pieces[start] != 0;
      // A hyphen that an earlier fill put at a line end is no part of the
      // word, which goes on after the line end.
      const bool joined = p > start + 1 && t[p - 1] == '-' && marked(p - 1);
      int64_t cols = 0;
      if (!cut) {
        cols = plain ? p - start : given_columns(start);
        if (cols < 0) return false;
        if (joined) --cols;
      }
      int64_t space = 0;
      bool join = prev_end >= 0 && join_next;
      if (prev_end >= 0 && !join && line_hyphen && newline_between(prev_end, start)) {
        // A word hyphenated across a line end, by hand.
        if (!is_plain(t[start])) return false;
        join = is_letter(t[start]);
        if (join && in_.unhyphenate) {
          const size_t last = out->starts.size() - 1;
          int point = pattern_hyphen(out->starts[last], prev_end, start, p);
          if (point < 0) return false;
          if (point) {
            // The hyphen goes, as one that filling wrote.
            out->ends[last] -= 1;
            out->widths[last] -= in_.unit;
          }
        }
      }
      if (join) {
        if (!out->joins.push_back(static_cast<int32_t>(out->starts.size()))) {
          out_of_memory = true;
          return false;
        }
      } else if (prev_end >= 0) {
        if (start == prev_end + 1 && t[prev_end] == ' ') {
          space = 1;
        } else {
          space = space_columns(prev_end, start, prev_end >= in_.squeeze_from);
          if (space < 0) return false;
        }
      }
      space *= in_.unit;
      if (space > kInt32Max) return false;
      if (cut) {
        // A box a piece, with no space between them.
        for (int64_t from = start; from < p; space = 0) {
          int64_t to = from + 1;
          while (to < p && in_.pieces[to] == 0) ++to;
          if (!push(out, from, to, in_.pieces[from] - 1, space)) return false;
          from = to;
        }
      } else if (!push(out, start, joined ? p - 1 : p, cols, space)) {
        return false;
      }
      prev_end = p;
      join_next = joined;
      line_hyphen = false;
      if (!joined && p > start + 1 && t[p - 1] == '-') {
        // A letter of another script needs the editor's tables.
        if (!is_plain(t[p - 2])) return false;
        line_hyphen = is_letter(t[p - 2]);
      }
    }
    return true;
  }

  // A period, question or exclamation mark ends the word that ends at END,
  // perhaps followed by closing quotes and brackets.
  bool sentence_end(int64_t end) const {
    int64_t limit = end - 8 > 0 ? end - 8 : 0;
    int64_t q = end;
    while (q > limit && is_closer(in_.text[q - 1])) --q;
    return q > 0 && is_end_mark(in_.text[q - 1]);
  }

  // A line end or a second space after a sentence end would read as one
  // to the next fill.
  bool one_space_after_end(const boxes &b, size_t k) const {
    int64_t end = b.ends[k - 1];
    return b.spaces[k] == in_.unit &&
           ((in_.double_space && sentence_end(end)) ||
            (in_.colon_double_space && in_.text[end - 1] == ':'));
  }

 private:
  bool marked(int64_t pos) {
    while (marked_ < in_.marked_count && in_.marked[marked_] < pos) ++marked_;
    return marked_ < in_.marked_count && in_.marked[marked_] == pos;
  }

  // 1 when the unhyphenating dictionary has a point at the hyphen of the
  // word from START to HYPHEN_END, just after the hyphen, that goes on from
  // NEXT to NEXT_END; 0 when not, -1 when that cannot be told here.
  int pattern_hyphen(int64_t start, int64_t hyphen_end, int64_t next, int64_t next_end) {
    const int64_t before = hyphen_end - 1 - start;
    const int64_t n = before + (next_end - next);
    array<uint32_t> word;
    array<int32_t> points;
    if (!word.assign(static_cast<size_t>(n), 0) ||
        !points.assign(static_cast<size_t>(n + 1), 0)) {
      out_of_memory = true;
      return -1;
    }
    for (int64_t i = 0; i < before; ++i) word[i] = in_.text[start + i];
    for (int64_t i = before; i < n; ++i) word[i] = in_.text[next + i - before];
    int64_t count = olb_hyphen_points(in_.unhyphenate, word.data(), n, points.data());
    if (count == -2) out_of_memory = true;
    if (count < 0) return -1;
    for (int64_t i = 0; i < count; ++i) {
      if (points[i] == before) return 1;
    }
    return 0;
  }

  bool newline_between(int64_t from, int64_t to) const {
    for (int64_t q = from; q < to; ++q) {
      if (in_.text[q] == '\n') return true;
    }
    return false;
  }

  // The columns that the caller gave for the word or piece at START, -1
  // when it gave none.
  int64_t given_columns(int64_t start) {
    while (given_ < in_.word_width_count && in_.word_widths[2 * given_] < start) ++given_;
    if (given_ >= in_.word_width_count || in_.word_widths[2 * given_] != start) return -1;
    return in_.word_widths[2 * given_ + 1];
  }

  bool push(boxes *out, int64_t start, int64_t end, int64_t cols, int64_t space) {
    if (cols < 0 || cols > kInt32Max / in_.unit) return false;
    if (out->starts.size() >= static_cast<size_t>(kInt32Max) - 1) return false;
    if (!out->starts.push_back(start) || !out->ends.push_back(end) ||
        !out->widths.push_back(static_cast<int32_t>(cols * in_.unit)) ||
        !out->spaces.push_back(static_cast<int32_t>(space))) {
      out_of_memory = true;
      return false;
    }
    return true;
  }

  // Where the first line end from FROM to TO is, or -1.
  int64_t first_newline(int64_t from, int64_t to) const {
    for (int64_t q = from; q < to; ++q) {
      if (in_.text[q] == '\n') return q;
    }
    return -1;
  }

  // Whether the caller says that the line end at NEWLINE stands for no
  // space.  Asked in ascending order.
  bool nospace(int64_t newline) {
    while (nospace_ < in_.nospace_newline_count &&
           in_.nospace_newlines[nospace_] < newline) {
      ++nospace_;
    }
    return nospace_ < in_.nospace_newline_count &&
           in_.nospace_newlines[nospace_] == newline;
  }

  // Columns of space that filling leaves between the word ending at END and
  // the one at NEXT; -1 when that is not known here.
  int64_t space_columns(int64_t end, int64_t next, bool squeeze) {
    const uint32_t *t = in_.text;
    const int64_t at = first_newline(end, next);
    const bool newline = at >= 0;
    if (newline && nospace(at)) return 0;
    if (squeeze) {
      bool wide = newline || next - end > 1;
      if (in_.double_space && wide && sentence_end(end)) return 2;
      // A full stop of CJK keeps two spaces where it has them, but gets
      // none added at a line end.
      if (in_.double_space && !newline && next - end > 1 && is_cjk_full_stop(t[end - 1])) {
        return 2;
      }
      if (in_.colon_double_space && t[end - 1] == ':' && wide) return 2;
      return 1;
    }
    int64_t cols = 0;
    for (int64_t q = end; q < next; ++q) {
      if (t[q] == ' ') {
        cols += 1;
      } else if (t[q] == '\t') {
        cols += in_.tab_width;
      } else if (t[q] == '\n') {
        // What follows the line end up to NEXT is the prefix that goes.
        cols += in_.double_space && sentence_end(end) ? 2 : 1;
        break;
      }
    }
    return cols;
  }

  const olb_text_input &in_;
  int64_t given_ = 0;    // the next of the words whose width was given
  int64_t nospace_ = 0;  // the next of the line ends that stand for no space
  int64_t marked_ = 0;  // the next of the marked hyphens
  bool join_next = false;  // the word before ended in a marked hyphen
  bool line_hyphen = false;  // the word before ended in a hyphen after a letter
};

// Words split where they may be hyphenated, as the measuring room splits
// them: a word becomes pieces with no space between them, a hyphen may end a
// line after each piece but the last, and a hyphen the word already has ends
// a line with none added.  The pieces of a word joined across a line end stay
// pieces, forbidden to break where the joined word has no point.  The last
// word stays whole: split, a last line of one word would look like a line of
// two boxes, which the search does not keep from being the last.
class splitter {
 public:
  splitter(const olb_text_input &in, const boxes &b, boxes *out)
      : in_(in), b_(b), out_(out) {}

  bool out_of_memory = false;

  // False when a word needs what only the editor knows.
  bool split() {
    const olb_hyphen_dict *d = in_.hyphenate;
    const size_t n = b_.starts.size();
    const int64_t mins = static_cast<int64_t>(olb_hyphen_left(d)) + olb_hyphen_right(d);
    const int64_t shortest = mins > 4 ? mins : 4;
    size_t j = 0;
    for (size_t k = 0; k < n;) {
      // A word: box K and the boxes joined to it.
      size_t last = k;
      while (j < b_.joins.size() && static_cast<size_t>(b_.joins[j]) < last + 1) ++j;
      while (j < b_.joins.size() && static_cast<size_t>(b_.joins[j]) == last + 1) {
        ++last;
        ++j;
      }
      if (last == k ? !split_word(k, n, shortest) : !split_joined(k, last, n)) return false;
      k = last + 1;
    }
    return true;
  }

 private:
  bool piece(int64_t from, int64_t to, int64_t width, int32_t space) {
    if (width > kInt32Max || !out_->starts.push_back(from) || !out_->ends.push_back(to) ||
        !out_->widths.push_back(static_cast<int32_t>(width)) ||
        !out_->spaces.push_back(space)) {
      out_of_memory = width <= kInt32Max;
      return false;
    }
    return true;
  }

  bool mark(array<int32_t> *list, size_t box) {
    if (!list->push_back(static_cast<int32_t>(box))) {
      out_of_memory = true;
      return false;
    }
    return true;
  }

  // Columns of the text FROM..TO, or -1 where that is the editor's to say.
  int64_t columns(int64_t from, int64_t to) const {
    for (int64_t q = from; q < to; ++q) {
      if (!is_plain(in_.text[q])) return -1;
    }
    return to - from;
  }

  // The points of TEXT, N characters, into points_; their count, or -1.
  int64_t points_of(const uint32_t *text, int64_t n) {
    if (!points_.assign(static_cast<size_t>(n + 1), 0)) {
      out_of_memory = true;
      return -1;
    }
    int64_t count = olb_hyphen_points(in_.hyphenate, text, n, points_.data());
    if (count == -2) out_of_memory = true;
    return count;
  }

  bool split_word(size_t k, size_t n, int64_t shortest) {
    const int64_t start = b_.starts[k], end = b_.ends[k];
    int64_t count = 0;
    if (end - start >= shortest && k + 1 < n) {
      count = points_of(in_.text + start, end - start);
      if (count < 0) return false;
    }
    if (count == 0) {
      int64_t width = b_.widths[k];
      if (k + 1 == n) {
        int64_t cols = columns(start, end);
        // Only a marked hyphen parts a word from its box's end.
        if (cols < 0 && end < in_.length && in_.text[end] == '-') return false;
        if (cols >= 0) width = cols * in_.unit;
      }
      return piece(start, end, width, b_.spaces[k]);
    }
    int64_t from = start;
    for (int64_t i = 0; i < count; ++i) {
      int64_t to = start + points_[i];
      if (to > start && to < end) {
        if (!piece(from, to, (to - from) * in_.unit, from == start ? b_.spaces[k] : 0)) {
          return false;
        }
        if (in_.text[to - 1] != '-' && !mark(&out_->hyphens, out_->starts.size() - 1)) {
          return false;
        }
        from = to;
      }
    }
    return piece(from, end, (end - from) * in_.unit, from == start ? b_.spaces[k] : 0);
  }

  bool split_joined(size_t k, size_t last, size_t n) {
    array<uint32_t> text;
    for (size_t r = k; r <= last; ++r) {
      for (int64_t q = b_.starts[r]; q < b_.ends[r]; ++q) {
        if (!text.push_back(in_.text[q])) {
          out_of_memory = true;
          return false;
        }
      }
    }
    const int64_t length = static_cast<int64_t>(text.size());
    int64_t count = 0;
    if (length >= 4 && last + 1 < n) {
      count = points_of(text.data(), length);
      if (count < 0) return false;
    }
    auto is_point = [&](int64_t c) {
      for (int64_t i = 0; i < count; ++i) {
        if (points_[i] == c) return true;
      }
      return false;
    };
    int64_t offset = 0;
    bool first = true;
    for (size_t r = k; r <= last; ++r) {
      const int64_t run_start = b_.starts[r], len = b_.ends[r] - run_start;
      int64_t from = run_start;
      for (int64_t i = 0; i <= count; ++i) {
        // The points inside the run, then its end.
        int64_t c = i < count ? points_[i] : offset + len;
        if (i < count && !(c > offset && c < offset + len)) continue;
        int64_t to = run_start + (c - offset);
        int64_t cols = columns(from, to);
        if (cols < 0) return false;
        if (!piece(from, to, cols * in_.unit, first ? b_.spaces[k] : 0)) return false;
        first = false;
        from = to;
        const size_t box = out_->starts.size() - 1;
        if (c == offset + len) {
          // The end of a run: a join to the next run, if any.
          if (r < last) {
            if (last + 1 < n && in_.text[to - 1] == '-') {
            } else if (is_point(c)) {
              if (!mark(&out_->hyphens, box)) return false;
            } else if (!mark(&out_->joins, box + 1)) {
              return false;
            }
          }
        } else if (in_.text[to - 1] != '-' && !mark(&out_->hyphens, box)) {
          return false;
        }
      }
      offset += len;
    }
    return true;
  }

  const olb_text_input &in_;
  const boxes &b_;
  boxes *out_;
  array<int32_t> points_;
};

// The engine's items for the boxes.
struct items {
  array<int32_t> ideal, maximum, glue, stretch;
  bool out_of_memory = false;
};

bool build_items(const olb_text_input &in, const boxes &b, items *out) {
  const size_t n = b.widths.size();
  const bool stretchy = in.justify && in.space_stretch > 0;
  if (!out->ideal.assign(n + 1, 0) || !out->glue.assign(n, 0) ||
      (stretchy && (!out->maximum.assign(n + 1, 0) || !out->stretch.assign(n, 0)))) {
    out->out_of_memory = true;
    return false;
  }
  int64_t ideal = 0, maximum = 0;
  for (size_t k = 0; k < n; ++k) {
    int32_t space = k == 0 ? 0 : b.spaces[k];
    out->glue[k] = space;
    ideal += b.widths[k] + space;
    if (ideal > kInt32Max) return false;
    out->ideal[k + 1] = static_cast<int32_t>(ideal);
    if (stretchy) {
      // Rounded half to even, as Lisp rounds.
      double up = nearbyint(in.space_stretch * space);
      if (!(up >= 0 && up <= kInt32Max)) return false;
      out->stretch[k] = static_cast<int32_t>(up);
      maximum += b.widths[k] + space + out->stretch[k];
      if (maximum > kInt32Max) return false;
      out->maximum[k + 1] = static_cast<int32_t>(maximum);
    }
  }
  return true;
}

olb_result *search(const olb_text_input &in, const items &it, const boxes &b,
                   int32_t emergency, const int32_t *forbidden, int64_t forbidden_count) {
  const olb_global_state saved = *olb_global;
  olb_global->extra_stretch = in.justify ? 0 : in.ragged_stretch;
  olb_global->emergency_stretch = emergency;
  const int32_t *maximum = it.maximum.empty() ? it.ideal.data() : it.maximum.data();
  olb_result *r = olb_break_with_prefixes(
      it.ideal.data(), it.ideal.data(), maximum, it.glue.data(), nullptr,
      it.stretch.empty() ? nullptr : it.stretch.data(), it.glue.size(),
      b.hyphens.empty() ? nullptr : b.hyphens.data(), b.hyphens.size(),
      b.hyphens.empty() ? 0 : in.unit, in.width, nullptr, nullptr, forbidden,
      static_cast<uint64_t>(forbidden_count), nullptr,
      b.hyphens.empty() ? 0 : in.hyphen_protrude, in.first_width);
  olb_global->extra_stretch = saved.extra_stretch;
  olb_global->emergency_stretch = saved.emergency_stretch;
  return r;
}

// Whether box K is followed by a hyphen where a line ends after it.
bool hyphen_after(const boxes &b, size_t k) {
  size_t lo = 0, hi = b.hyphens.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (static_cast<size_t>(b.hyphens[mid]) < k) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < b.hyphens.size() && static_cast<size_t>(b.hyphens[lo]) == k;
}

// A line that is too wide and not a lone box, as the search judges it: when
// even its shrunk width exceeds the width available, or for the last line
// its natural width.  Spaces in columns never shrink.  A line that ends at a
// hyphen is set with it, and may reach past the line's end by the hyphen's
// protrusion, unless STRICT.
bool overfull(const olb_text_input &in, const items &it, const boxes &b,
              const int32_t *breaks, uint64_t count, bool strict = false) {
  const uint64_t n = it.glue.size();
  uint64_t start = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t end = static_cast<uint64_t>(breaks[i]);
    int64_t set = static_cast<int64_t>(it.ideal[end]) - it.ideal[start] -
                  (start < n ? it.glue[start] : 0);
    int64_t available = start == 0 ? in.first_width : in.width;
    if (end > 0 && hyphen_after(b, end - 1)) {
      set += in.unit;
      if (!strict) available += in.hyphen_protrude;
    }
    if (end > start + 1 && set > available) return true;
    start = end;
  }
  return false;
}

// Spaces between the boxes START..END-1 when justified to WIDTH units: the
// canonical ones widened by the line's slack in proportion to their stretch.
// One space after a sentence end stays one where another space can take the
// slack, since two would end the sentence for the next fill.
bool line_spaces(const olb_text_input &in, const reader &r, const boxes &b,
                 size_t start, size_t end, int64_t width, array<int64_t> *shares,
                 array<int64_t> *out) {
  const size_t count = end - start - 1;
  if (!shares->assign(count, 0) || !out->assign(count, 0)) return false;
  // A line that ends at a hyphen is set with the hyphen.
  int64_t natural = b.widths[start] + (hyphen_after(b, end - 1) ? in.unit : 0);
  int64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t k = start + 1 + i;
    natural += b.spaces[k] + b.widths[k];
    if (!r.one_space_after_end(b, k)) {
      (*shares)[i] = b.spaces[k];
      total += b.spaces[k];
    }
    (*out)[i] = b.spaces[k] / in.unit;
  }
  if (total == 0) {
    for (size_t i = 0; i < count; ++i) {
      (*shares)[i] = b.spaces[start + 1 + i];
      total += (*shares)[i];
    }
  }
  int64_t slack = (width - natural) / in.unit;
  if (slack > 0 && total > 0) {
    // Each space takes its share, rounded so that the shares add up to the
    // slack exactly.
    int64_t cum = 0, given = 0;
    for (size_t i = 0; i < count; ++i) {
      cum += (*shares)[i];
      int64_t upto = (2 * slack * cum + total) / (2 * total);
      (*out)[i] += upto - given;
      given = upto;
    }
  }
  return true;
}

bool spaces_are(const uint32_t *t, int64_t beg, int64_t end, int64_t count) {
  if (end - beg != count) return false;
  for (int64_t q = beg; q < end; ++q) {
    if (t[q] != ' ') return false;
  }
  return true;
}

bool text_is(const olb_text_input &in, int64_t beg, int64_t end) {
  if (end - beg != in.newline_length) return false;
  for (int64_t q = 0; q < in.newline_length; ++q) {
    if (in.text[beg + q] != in.newline[q]) return false;
  }
  return true;
}

bool hyphen_and_newline_are(const olb_text_input &in, int64_t beg, int64_t end) {
  return end - beg == in.newline_length + 1 && in.text[beg] == '-' &&
         text_is(in, beg + 1, end);
}

bool indented_newline(const olb_text_input &in, int64_t beg, int64_t end) {
  if (in.text[beg] != '\n') return false;
  for (int64_t q = beg + 1; q < end; ++q) {
    if (!is_blank(in.text[q])) return false;
  }
  return true;
}

// The changes that set the boxes at BREAKS, first first; false when memory
// ran out.
bool edits_for(const olb_text_input &in, const reader &r, const boxes &b,
               const int32_t *breaks, uint64_t count, array<olb_text_edit> *edits) {
  const size_t n = b.widths.size();
  const uint32_t *t = in.text;
  array<int64_t> justified, shares;
  size_t line_start = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t line_end = static_cast<size_t>(breaks[i]);
    const bool full = in.justify && line_end < n;
    if (full && !line_spaces(in, r, b, line_start, line_end,
                             line_start == 0 ? in.first_width : in.width, &shares,
                             &justified)) {
      return false;
    }
    for (size_t k = line_start + 1; k < line_end; ++k) {
      int64_t beg = b.ends[k - 1], end = b.starts[k];
      int64_t spaces = full ? justified[k - line_start - 1] : b.spaces[k] / in.unit;
      // Spaces written by hand stay, unless a line end among them goes.
      bool kept = !full && end < in.squeeze_from && !([&] {
        for (int64_t q = beg; q < end; ++q) {
          if (t[q] == '\n') return true;
        }
        return false;
      })();
      if (!spaces_are(t, beg, end, spaces) && !kept &&
          !edits->push_back(olb_text_edit{beg, end, static_cast<int32_t>(spaces)})) {
        return false;
      }
    }
    if (line_end < n) {
      int64_t beg = b.ends[line_end - 1], end = b.starts[line_end];
      if (hyphen_after(b, line_end - 1)) {
        // The mode indents every line that ends at a hyphen anew.
        if ((in.indent_by_mode || !hyphen_and_newline_are(in, beg, end)) &&
            !edits->push_back(olb_text_edit{beg, end, -2})) {
          return false;
        }
      } else {
        // With hyphens, a line end that stands for no space says so in a
        // property: one after a hyphen of the word's own, inside the word,
        // or one that an earlier fill wrote so.  Without, the caller
        // marks the line ends of scripts without spaces itself.
        const bool hyphens = in.hyphenate || in.unhyphenate || in.marked_count > 0;
        const bool none = hyphens && b.spaces[line_end] == 0;
        const bool was_none =
            hyphens && t[beg] == '\n' &&
            in_list(in.nospace_newlines, in.nospace_newline_count, beg);
        if ((none != was_none ||
             !(in.indent_by_mode ? indented_newline(in, beg, end) : text_is(in, beg, end))) &&
            !edits->push_back(olb_text_edit{beg, end, none ? -3 : -1})) {
          return false;
        }
      }
    }
    line_start = line_end;
  }
  // A squeezed paragraph loses the spaces at its end.
  if (n > 0 && b.ends[n - 1] < in.length && in.squeeze_from < INT64_MAX) {
    return edits->push_back(olb_text_edit{b.ends[n - 1], in.length, 0});
  }
  return true;
}

// The search with the given forbidden breaks, and again with an emergency
// stretch as wide as the line where that finds nothing or a line too wide.
olb_result *search_once(const olb_text_input &in, const items &it, const boxes &b,
                        const int32_t *forbidden, int64_t forbidden_count) {
  olb_result *found = search(in, it, b, in.emergency_stretch, forbidden, forbidden_count);
  if (in.retry_line_wide &&
      (!found || overfull(in, it, b, found->breaks, found->break_count))) {
    olb_result *wide = search(in, it, b, in.width, forbidden, forbidden_count);
    if (wide) {
      olb_result_destroy(found);
      found = wide;
    }
  }
  return found;
}

// The last line holds only the last box, after a line before it, and the
// last two boxes would fit on one line together.
bool last_word_alone(const olb_text_input &in, const items &it, const olb_result *r) {
  const uint64_t n = it.glue.size();
  if (r->break_count < 2 || n < 2) return false;
  if (static_cast<uint64_t>(r->breaks[r->break_count - 2]) != n - 1) return false;
  int64_t together = static_cast<int64_t>(it.ideal[n]) - it.ideal[n - 2] - it.glue[n - 2];
  return together <= (n == 2 ? in.first_width : in.width);
}

// With sentence-end-double-space, the gaps of one space after a word that
// ends in a period, ascending: filling never ends a line there, since the
// next fill would read the period as no sentence end.  Refused up front,
// such gaps cost the caller no search each.
bool period_gaps(const olb_text_input &in, const boxes &b, array<int32_t> *out) {
  if (!in.double_space) return true;
  for (size_t k = 1; k < b.widths.size(); ++k) {
    if (b.spaces[k] == in.unit && in.text[b.ends[k - 1] - 1] == '.' &&
        !out->push_back(static_cast<int32_t>(k))) {
      return false;
    }
  }
  return true;
}

// The ascending union of two ascending lists; false when memory ran out.
bool merge(const int32_t *a, size_t na, const int32_t *b, size_t nb, array<int32_t> *out) {
  if (!out->reserve(na + nb)) return false;
  size_t i = 0, j = 0;
  while (i < na || j < nb) {
    int32_t next = j >= nb || (i < na && a[i] <= b[j]) ? a[i] : b[j];
    while (i < na && a[i] == next) ++i;
    while (j < nb && b[j] == next) ++j;
    out->push_back(next);
  }
  return true;
}

int set_paragraph(const olb_text_input &in, olb_text_result *result) {
  // Hyphenation reads words of letters; the pieces of scripts without
  // spaces, and their line ends, stay the measuring room's there.
  if ((in.hyphenate || in.unhyphenate || in.marked_count > 0) && in.pieces) {
    return OLB_TEXT_UNSUPPORTED;
  }
  boxes words, pieces;
  reader r(in);
  if (!r.read(&words)) return r.out_of_memory ? OLB_TEXT_NO_MEMORY : OLB_TEXT_UNSUPPORTED;
  if (in.hyphenate && words.starts.size() > 0) {
    splitter split(in, words, &pieces);
    if (!split.split()) {
      return split.out_of_memory ? OLB_TEXT_NO_MEMORY : OLB_TEXT_UNSUPPORTED;
    }
  }
  const boxes &b = in.hyphenate ? pieces : words;
  // No line parts the pieces of a word, nor ends where the caller forbids
  // or after a period and one space.
  array<int32_t> given, periods, forbidden;
  if (!merge(b.joins.data(), b.joins.size(), in.forbidden,
             static_cast<size_t>(in.forbidden_count), &given) ||
      !period_gaps(in, b, &periods) ||
      !merge(given.data(), given.size(), periods.data(), periods.size(), &forbidden)) {
    return OLB_TEXT_NO_MEMORY;
  }
  const size_t n = b.widths.size();
  result->box_count = static_cast<int32_t>(n);
  if (n == 0) return OLB_TEXT_SET;
  if (n > static_cast<size_t>(kInt32Max) - 1) return OLB_TEXT_UNSUPPORTED;
  // A word too wide for its line is set apart from its neighbours where a
  // break may part them, which only the caller can say.
  for (size_t k = 0; k < n; ++k) {
    if (b.widths[k] > (k == 0 ? in.first_width : in.width)) return OLB_TEXT_UNSUPPORTED;
  }
  items it;
  if (!build_items(in, b, &it)) {
    return it.out_of_memory ? OLB_TEXT_NO_MEMORY : OLB_TEXT_UNSUPPORTED;
  }

  olb_result *found = search_once(in, it, b, forbidden.data(),
                                  static_cast<int64_t>(forbidden.size()));
  if (found && in.keep_last_words && last_word_alone(in, it, found)) {
    // The last two words kept together, unless that needs a line too wide.
    array<int32_t> together;
    const int32_t last = static_cast<int32_t>(n) - 1;
    bool listed = together.reserve(forbidden.size() + 1);
    for (size_t i = 0; listed && i < forbidden.size(); ++i) {
      listed = together.push_back(forbidden[i]);
    }
    if (listed && (together.empty() || together[together.size() - 1] != last)) {
      listed = together.push_back(last);
    }
    if (!listed) {
      olb_result_destroy(found);
      return OLB_TEXT_NO_MEMORY;
    }
    olb_result *again = search_once(in, it, b, together.data(),
                                    static_cast<int64_t>(together.size()));
    if (again && !overfull(in, it, b, again->breaks, again->break_count)) {
      olb_result_destroy(found);
      found = again;
    } else {
      olb_result_destroy(again);
    }
  }
  // Only absurd settings give no result: one line.
  int32_t whole = static_cast<int32_t>(n);
  const int32_t *breaks = found ? found->breaks : &whole;
  const uint64_t count = found ? found->break_count : 1;
  int status = OLB_TEXT_SET;
  if (overfull(in, it, b, breaks, count, true)) {
    // Words that no break may part and no line holds: set apart by the
    // caller, which knows the breaks.  A line whose hyphen reaches past its
    // end is set there too: the caller may let a line end after a sentence
    // there, where it refused one.
    status = OLB_TEXT_UNSUPPORTED;
  } else {
    array<olb_text_edit> edits;
    bool listed = edits_for(in, r, b, breaks, count, &edits);
    result->breaks = static_cast<olb_text_break *>(
        malloc((count > 1 ? count - 1 : 1) * sizeof(olb_text_break)));
    result->edits = static_cast<olb_text_edit *>(
        malloc((edits.empty() ? 1 : edits.size()) * sizeof(olb_text_edit)));
    if (!listed || !result->breaks || !result->edits) {
      status = OLB_TEXT_NO_MEMORY;
    } else {
      for (uint64_t i = 0; i + 1 < count; ++i) {
        size_t k = static_cast<size_t>(breaks[i]);
        result->breaks[i] = olb_text_break{static_cast<int32_t>(k), b.ends[k - 1],
                                           b.starts[k], b.spaces[k] / in.unit};
      }
      result->break_count = static_cast<int64_t>(count - 1);
      size_t e = edits.size();
      for (size_t i = 0; i < e; ++i) result->edits[i] = edits[e - 1 - i];
      result->edit_count = static_cast<int64_t>(e);
    }
  }
  olb_result_destroy(found);
  return status;
}

}  // namespace

extern "C" {

int olb_text_set(const olb_text_input *input, olb_text_result *result) {
  *result = olb_text_result{0, nullptr, 0, nullptr, 0};
  if (!olb_global) return OLB_TEXT_NO_MEMORY;
  return set_paragraph(*input, result);
}

void olb_text_release(olb_text_result *result) {
  free(result->breaks);
  free(result->edits);
  *result = olb_text_result{0, nullptr, 0, nullptr, 0};
}

}  // extern "C"
