// libFuzzer target for the text reader: a paragraph of text in columns from
// its characters to the changes that set it.
//
// The input bytes describe any text the caller may hand over (characters
// from a small alphabet that has every kind the reader tells apart, word
// widths that may be missing, wrong or negative, pieces of words and line
// ends that stand for no space anywhere, in or out of order) and any settings.  The
// answer must be one of the statuses, and a paragraph set must list breaks
// and edits that lie inside the text, in order.
//
// Input layout (missing bytes read as zero):
//   u8 flags   bit 0 double space, 1 colon double space, 2 justify,
//              3 retry line-wide, 4 keep last words, 5 indent by mode,
//              6 prefix ends given, 7 squeeze from a position
//   u8 width, u8 first width, u8 tab width, u8 squeeze from, u8 start
//   u8 length  text length is length % 200
//   per char   u8 index into the alphabet
//   u8 count, then per entry u8 position and u8 columns: word widths
//   u8 flags   bit 0 pieces given, then per char u8: below 128 no piece
//              starts there, else one of 1 + byte % 8 columns
//   u8 count, then per entry u8 position: line ends that stand for no space
//   u8 count, then per entry u8 position: prefix ends
//   u8 count, then per entry u8 box index: forbidden breaks

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <vector>

#include "olb_kp.h"
#include "olb_text.h"

namespace {

class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

// Spaces, line ends, end marks and closers, a colon, CJK full stops and
// ideographs, a Thai letter and printable ASCII.
constexpr uint32_t kAlphabet[] = {' ', ' ', '\t', '\n', 'a', 'b', '.', '?', ':', ')',
                                  '"', 0x2019, 0x2026, 0x3002, 0xFF01, 0x6F22, 0x5B57,
                                  0x0E01, 0x300C, '-'};

[[noreturn]] void broken(const char *what) {
  fprintf(stderr, "olb_text_fuzz: %s\n", what);
  abort();
}

template <typename T>
std::vector<T> entries(Input &in, int per_entry) {
  std::vector<T> v;
  const int count = in.byte() % 32;
  for (int i = 0; i < count * per_entry; ++i) v.push_back(static_cast<T>(in.byte()));
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  const uint8_t flags = in.byte();
  const int32_t unit = 100;
  const int32_t width = (1 + in.byte() % 60) * unit;
  const int32_t first_width = (1 + in.byte() % 60) * unit;
  const int32_t tab_width = in.byte() % 9;
  const int64_t squeeze_from = in.byte();
  const uint8_t start_byte = in.byte();
  const size_t length = in.byte() % 200;
  std::vector<uint32_t> text;
  for (size_t i = 0; i < length; ++i) {
    text.push_back(kAlphabet[in.byte() % (sizeof kAlphabet / sizeof kAlphabet[0])]);
  }
  const int64_t start = length ? start_byte % (length + 1) : 0;
  std::vector<int64_t> word_widths = entries<int64_t>(in, 2);
  const bool has_pieces = in.byte() & 1;
  std::vector<uint8_t> pieces;
  for (size_t i = 0; has_pieces && i < length; ++i) {
    const uint8_t b = in.byte();
    pieces.push_back(b < 128 ? 0 : 1 + b % 8);
  }
  std::vector<int64_t> nospace = entries<int64_t>(in, 1);
  std::vector<int64_t> prefix_ends = entries<int64_t>(in, 1);
  std::vector<int32_t> forbidden = entries<int32_t>(in, 1);
  // Hyphens an earlier fill wrote, which join their words to the next.
  std::vector<int64_t> marked = entries<int64_t>(in, 1);
  std::sort(marked.begin(), marked.end());
  const uint32_t newline[] = {'\n', ' ', '>'};

  olb_text_input input = {
      text.data(), static_cast<int64_t>(text.size()), start,
      (flags & 64) ? prefix_ends.data() : nullptr,
      static_cast<int64_t>(prefix_ends.size()), (flags & 128) ? squeeze_from : INT64_MAX,
      unit, width, first_width, tab_width, flags & 1, (flags >> 1) & 1, (flags >> 2) & 1,
      1.0, 1500, width, (flags >> 3) & 1, forbidden.data(),
      static_cast<int64_t>(forbidden.size()), word_widths.data(),
      static_cast<int64_t>(word_widths.size() / 2), newline, 3, (flags >> 5) & 1,
      (flags >> 4) & 1, has_pieces ? pieces.data() : nullptr, nospace.data(),
      static_cast<int64_t>(nospace.size()), nullptr, nullptr, marked.data(),
      static_cast<int64_t>(marked.size()), static_cast<int32_t>(unit / 2)};

  if (olb_init() != 0) return 0;
  olb_text_result result;
  const int status = olb_text_set(&input, &result);
  if (status != OLB_TEXT_SET && status != OLB_TEXT_UNSUPPORTED &&
      status != OLB_TEXT_NO_MEMORY) {
    broken("an unknown status");
  }
  if (status == OLB_TEXT_SET) {
    const int64_t n = static_cast<int64_t>(text.size());
    for (int64_t i = 0; i < result.break_count; ++i) {
      const olb_text_break &b = result.breaks[i];
      if (b.box < 1 || b.box >= result.box_count) broken("a break outside the boxes");
      if (i > 0 && b.box <= result.breaks[i - 1].box) broken("breaks out of order");
      if (!(start <= b.end && b.end <= b.start && b.start < n)) {
        broken("a break outside the text");
      }
    }
    for (int64_t i = 0; i < result.edit_count; ++i) {
      const olb_text_edit &e = result.edits[i];
      if (!(start <= e.beg && e.beg <= e.end && e.end <= n)) {
        broken("an edit outside the text");
      }
      // A line end for no space (-3) comes only with hyphens; one with a
      // hyphen (-2) only with a dictionary, which this gives none.
      if (e.spaces < -3 || e.spaces == -2 || (e.spaces == -3 && marked.empty())) {
        broken("an edit of fewer than no spaces");
      }
      if (i > 0 && e.end > result.edits[i - 1].beg) broken("edits overlap or out of order");
    }
  }
  olb_text_release(&result);
  olb_cleanup();
  return 0;
}
