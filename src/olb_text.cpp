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

// Whether a character of a word is one column wide as such.  The editor
// measures any other word as a string (its width table, compositions,
// control characters shown as escapes), and the caller passes that width.
bool is_plain(uint32_t c) { return c >= '!' && c <= '~'; }

struct boxes {
  array<int64_t> starts, ends;
  array<int32_t> widths, spaces;
};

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
      int64_t cols = p - start;
      if (!plain) {
        while (given_ < in_.word_width_count && in_.word_widths[2 * given_] < start) {
          ++given_;
        }
        if (given_ >= in_.word_width_count || in_.word_widths[2 * given_] != start) {
          return false;
        }
        cols = in_.word_widths[2 * given_ + 1];
        if (cols < 0) return false;
      }
      int64_t width = cols * in_.unit;
      if (width > kInt32Max) return false;
      int64_t space = 0;
      if (prev_end >= 0) {
        if (start == prev_end + 1 && t[prev_end] == ' ') {
          space = 1;
        } else {
          space = space_columns(prev_end, start, prev_end >= in_.squeeze_from);
          if (space < 0) return false;
        }
      }
      space *= in_.unit;
      if (space > kInt32Max) return false;
      if (!out->starts.push_back(start) || !out->ends.push_back(p) ||
          !out->widths.push_back(static_cast<int32_t>(width)) ||
          !out->spaces.push_back(static_cast<int32_t>(space))) {
        out_of_memory = true;
        return false;
      }
      prev_end = p;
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
  bool newline_between(int64_t from, int64_t to) const {
    for (int64_t q = from; q < to; ++q) {
      if (in_.text[q] == '\n') return true;
    }
    return false;
  }

  // Columns of space that filling leaves between the word ending at END and
  // the one at NEXT; -1 when that is not known here.
  int64_t space_columns(int64_t end, int64_t next, bool squeeze) const {
    const uint32_t *t = in_.text;
    // The caller vouches that no word here joins the next across a line
    // end with no space between them.
    bool newline = newline_between(end, next);
    if (squeeze) {
      bool wide = newline || next - end > 1;
      if (in_.double_space && wide && sentence_end(end)) return 2;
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
  int64_t given_ = 0;  // the next of the words whose width was given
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

olb_result *search(const olb_text_input &in, const items &it, int32_t emergency,
                   const int32_t *forbidden, int64_t forbidden_count) {
  const olb_global_state saved = *olb_global;
  olb_global->extra_stretch = in.justify ? 0 : in.ragged_stretch;
  olb_global->emergency_stretch = emergency;
  const int32_t *maximum = it.maximum.empty() ? it.ideal.data() : it.maximum.data();
  olb_result *r = olb_break_with_prefixes(
      it.ideal.data(), it.ideal.data(), maximum, it.glue.data(), nullptr,
      it.stretch.empty() ? nullptr : it.stretch.data(), it.glue.size(), nullptr, 0, 0,
      in.width, nullptr, nullptr, forbidden, static_cast<uint64_t>(forbidden_count),
      nullptr, 0, in.first_width);
  olb_global->extra_stretch = saved.extra_stretch;
  olb_global->emergency_stretch = saved.emergency_stretch;
  return r;
}

// A line that is too wide and not a lone box, as the search judges it: when
// even its shrunk width exceeds the width available, or for the last line
// its natural width.  Spaces in columns never shrink.
bool overfull(const olb_text_input &in, const items &it, const int32_t *breaks,
              uint64_t count) {
  const uint64_t n = it.glue.size();
  uint64_t start = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t end = static_cast<uint64_t>(breaks[i]);
    int64_t set = static_cast<int64_t>(it.ideal[end]) - it.ideal[start] -
                  (start < n ? it.glue[start] : 0);
    int64_t available = start == 0 ? in.first_width : in.width;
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
  int64_t natural = b.widths[start];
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
      if (!(in.indent_by_mode ? indented_newline(in, beg, end) : text_is(in, beg, end)) &&
          !edits->push_back(olb_text_edit{beg, end, -1})) {
        return false;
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
olb_result *search_once(const olb_text_input &in, const items &it,
                        const int32_t *forbidden, int64_t forbidden_count) {
  olb_result *found = search(in, it, in.emergency_stretch, forbidden, forbidden_count);
  if (in.retry_line_wide &&
      (!found || overfull(in, it, found->breaks, found->break_count))) {
    olb_result *wide = search(in, it, in.width, forbidden, forbidden_count);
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

// The given forbidden breaks, and with sentence-end-double-space every gap
// of one space after a word that ends in a period: filling never ends a
// line there, since the next fill would read the period as no sentence
// end.  Refused up front, such gaps cost the caller no search each.
bool forbidden_breaks(const olb_text_input &in, const boxes &b, array<int32_t> *out) {
  const size_t n = b.widths.size();
  int64_t given = 0;
  for (size_t k = 1; k < n; ++k) {
    while (given < in.forbidden_count && in.forbidden[given] < static_cast<int64_t>(k)) {
      if (!out->push_back(in.forbidden[given++])) return false;
    }
    bool listed = given < in.forbidden_count && in.forbidden[given] == static_cast<int64_t>(k);
    if (!listed && in.double_space && b.spaces[k] == in.unit &&
        in.text[b.ends[k - 1] - 1] == '.' && !out->push_back(static_cast<int32_t>(k))) {
      return false;
    }
  }
  while (given < in.forbidden_count) {
    if (!out->push_back(in.forbidden[given++])) return false;
  }
  return true;
}

int set_paragraph(const olb_text_input &in, olb_text_result *result) {
  boxes b;
  reader r(in);
  if (!r.read(&b)) return r.out_of_memory ? OLB_TEXT_NO_MEMORY : OLB_TEXT_UNSUPPORTED;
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

  array<int32_t> forbidden;
  if (!forbidden_breaks(in, b, &forbidden)) return OLB_TEXT_NO_MEMORY;
  olb_result *found = search_once(in, it, forbidden.data(),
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
    olb_result *again = search_once(in, it, together.data(),
                                    static_cast<int64_t>(together.size()));
    if (again && !overfull(in, it, again->breaks, again->break_count)) {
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
  if (overfull(in, it, breaks, count)) {
    // Words that no break may part and no line holds: set apart by the
    // caller, which knows the breaks.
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
