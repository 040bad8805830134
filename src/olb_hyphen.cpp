// Liang's hyphenation over automata that the Lisp side built: the same walk
// as olb-hyphen.el's, so that a word gets the same points either way.

#include "olb_hyphen.h"

#include <algorithm>
#include <new>

#include "olb_array.h"

using olb_internal::array;

namespace {

// One level of patterns.  The edges of node I are EDGE_CHARS and
// EDGE_CHILDREN from EDGE_FIRST[I] to EDGE_FIRST[I + 1], by character; its
// outputs (BACK DIGIT) are OUT_BACKS and OUT_DIGITS from OUT_FIRST[I].
struct level {
  array<int32_t> edge_first, edge_chars, edge_children, fail;
  array<int32_t> out_first, out_backs, out_digits;
  // The root's children by ASCII character: every failure ends there.
  int32_t root[128] = {};

  int32_t child(int32_t node, uint32_t c) const {
    if (node == 0 && c < 128) return root[c];
    const int32_t *chars = edge_chars.data();
    int32_t lo = edge_first[node], hi = edge_first[node + 1];
    while (lo < hi) {
      int32_t mid = lo + (hi - lo) / 2;
      if (static_cast<uint32_t>(chars[mid]) < c) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo < edge_first[node + 1] && static_cast<uint32_t>(chars[lo]) == c
               ? edge_children[lo]
               : 0;
  }
};

bool is_alpha(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

uint32_t lower(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

// The points of the words met last, by a hash of the word: a text repeats
// its words, and a lookup costs a tenth of the walk.  Only short words of
// printable ASCII are kept; a point K is bit K of POINTS.
constexpr int kCachedLength = 24;
constexpr size_t kCacheSlots = 8192;

struct cached_word {
  uint8_t length;  // kEmpty when the slot holds no word
  char word[kCachedLength];
  uint32_t points;
};

constexpr uint8_t kEmpty = 0xFF;

size_t word_hash(const uint32_t *word, int64_t n) {
  uint32_t h = 2166136261u;
  for (int64_t i = 0; i < n; ++i) h = (h ^ word[i]) * 16777619u;
  return h & (kCacheSlots - 1);
}

struct olb_hyphen_dict {
  int32_t left = 2, right = 2;
  // Filled as words are hyphenated, emptied when the exceptions change; so a
  // dictionary is hyphenated with from one thread at a time.
  cached_word *cache = nullptr;

  void clear_cache() {
    if (!cache) return;
    for (size_t i = 0; i < kCacheSlots; ++i) cache[i].length = kEmpty;
  }
  array<level *> levels;
  // Exceptions: keys and points laid end to end, and the words in the
  // order of their keys, the later of two equal keys after the earlier.
  array<uint32_t> keys;
  array<int64_t> key_starts;
  array<int32_t> points;
  array<int64_t> point_starts;
  array<int64_t> order;

  ~olb_hyphen_dict() {
    free(cache);
    for (size_t i = 0; i < levels.size(); ++i) {
      levels[i]->~level();
      free(levels[i]);
    }
  }

  int compare_key(int64_t word, const uint32_t *text, int64_t n) const {
    const uint32_t *k = keys.data() + key_starts[word];
    int64_t len = key_starts[word + 1] - key_starts[word];
    for (int64_t i = 0; i < len && i < n; ++i) {
      if (k[i] != text[i]) return k[i] < text[i] ? -1 : 1;
    }
    return len < n ? -1 : len > n ? 1 : 0;
  }

  // The exception whose key is TEXT, the last listed of equal ones, or -1.
  int64_t exception(const uint32_t *text, int64_t n) const {
    int64_t lo = 0, hi = static_cast<int64_t>(order.size());
    // The first key greater than TEXT; the one before it is the last equal.
    while (lo < hi) {
      int64_t mid = lo + (hi - lo) / 2;
      if (compare_key(order[mid], text, n) <= 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo == 0 || compare_key(order[lo - 1], text, n) != 0) return -1;
    return order[lo - 1];
  }
};

namespace {

// Room for a word of up to SIZE characters on the stack, else on the heap:
// nearly every word fits, and a paragraph has thousands of them.
template <typename T, size_t SIZE>
class scratch {
 public:
  bool assign(size_t n, const T &value) {
    if (n > SIZE) {
      if (!heap_.assign(n, value)) return false;
      data_ = heap_.data();
    } else {
      for (size_t i = 0; i < n; ++i) local_[i] = value;
    }
    return true;
  }
  T &operator[](size_t i) { return data_[i]; }
  T *data() { return data_; }

 private:
  T local_[SIZE];
  T *data_ = local_;
  array<T> heap_;
};

// Marks into BREAKS (indexed by offset into the word) the points of the
// piece WORD[START..END), which holds no hyphen; false when memory runs out.
bool piece_points(const olb_hyphen_dict &d, const uint32_t *word, int64_t start,
                  int64_t end, bool *breaks) {
  const int64_t n = end - start;
  if (n < static_cast<int64_t>(d.left) + d.right) return true;
  scratch<uint32_t, 66> dotted;
  if (!dotted.assign(static_cast<size_t>(n + 2), '.')) return false;
  for (int64_t k = 0; k < n; ++k) dotted[k + 1] = lower(word[start + k]);
  if (!d.order.empty()) {
    int64_t e = d.exception(dotted.data() + 1, n);
    if (e >= 0) {
      for (int64_t i = d.point_starts[e]; i < d.point_starts[e + 1]; ++i) {
        int64_t k = d.points[i];
        if (k >= d.left && k <= n - d.right) breaks[start + k] = true;
      }
      return true;
    }
  }
  const int64_t m = n + 2;
  scratch<uint8_t, 67> values;
  if (!values.assign(static_cast<size_t>(m + 1), 0)) return false;
  const int64_t first = start + d.left, last = end - d.right;
  for (size_t l = 0; l < d.levels.size(); ++l) {
    const level &lv = *d.levels[l];
    for (int64_t g = 0; g <= m; ++g) values[g] = 0;
    int32_t state = 0;
    for (int64_t j = 0; j < m;) {
      uint32_t c = dotted[j];
      int32_t next;
      while ((next = lv.child(state, c)) == 0 && state > 0) state = lv.fail[state];
      state = next;
      ++j;
      for (int32_t o = lv.out_first[state]; o < lv.out_first[state + 1]; ++o) {
        int64_t gap = j - lv.out_backs[o];
        int32_t digit = lv.out_digits[o];
        if (gap >= 0 && gap <= m && digit > values[gap]) {
          values[gap] = static_cast<uint8_t>(digit);
        }
      }
    }
    // Gap K+1 of the dotted word lies between characters K-1 and K.
    for (int64_t k = first; k <= last; ++k) {
      if (values[k + 1 - start] & 1) breaks[k] = true;
    }
  }
  return true;
}

}  // namespace

namespace {

// Fills LV from the tables, which are known to be in range; 1 when two
// edges of a node have the same character, 2 when memory runs out.
int build_level(level *lv, int32_t nodes, const int32_t *edges, int64_t edge_count,
                const int32_t *fail, const int32_t *output, int64_t output_count) {
  const size_t n = static_cast<size_t>(nodes);
  if (!lv->edge_first.assign(n + 1, 0) || !lv->edge_chars.assign(edge_count, 0) ||
      !lv->edge_children.assign(edge_count, 0) || !lv->fail.assign(n, 0) ||
      !lv->out_first.assign(n + 1, 0) || !lv->out_backs.assign(output_count, 0) ||
      !lv->out_digits.assign(output_count, 0)) {
    return 2;
  }
  // Counting sorts by node, then each node's edges by character.
  for (int64_t i = 0; i < edge_count; ++i) ++lv->edge_first[edges[3 * i] + 1];
  for (size_t i = 0; i < n; ++i) lv->edge_first[i + 1] += lv->edge_first[i];
  array<int32_t> fill;
  if (!fill.assign(n, 0)) return 2;
  for (size_t i = 0; i < n; ++i) fill[i] = lv->edge_first[i];
  for (int64_t i = 0; i < edge_count; ++i) {
    int32_t at = fill[edges[3 * i]]++;
    lv->edge_chars[at] = edges[3 * i + 1];
    lv->edge_children[at] = edges[3 * i + 2];
  }
  for (size_t i = 0; i < n; ++i) {
    // Insertion sort: a node has a handful of edges, the root a few dozen.
    for (int32_t a = lv->edge_first[i] + 1; a < lv->edge_first[i + 1]; ++a) {
      int32_t c = lv->edge_chars[a], child = lv->edge_children[a], b = a;
      for (; b > lv->edge_first[i] && lv->edge_chars[b - 1] > c; --b) {
        lv->edge_chars[b] = lv->edge_chars[b - 1];
        lv->edge_children[b] = lv->edge_children[b - 1];
      }
      lv->edge_chars[b] = c;
      lv->edge_children[b] = child;
    }
    for (int32_t a = lv->edge_first[i] + 1; a < lv->edge_first[i + 1]; ++a) {
      if (lv->edge_chars[a] == lv->edge_chars[a - 1]) return 1;
    }
  }
  for (int32_t a = lv->edge_first[0]; a < lv->edge_first[1]; ++a) {
    if (lv->edge_chars[a] < 128) lv->root[lv->edge_chars[a]] = lv->edge_children[a];
  }
  for (size_t i = 0; i < n; ++i) lv->fail[i] = fail[i];
  for (int64_t i = 0; i < output_count; ++i) ++lv->out_first[output[3 * i] + 1];
  for (size_t i = 0; i < n; ++i) lv->out_first[i + 1] += lv->out_first[i];
  for (size_t i = 0; i < n; ++i) fill[i] = lv->out_first[i];
  for (int64_t i = 0; i < output_count; ++i) {
    int32_t at = fill[output[3 * i]]++;
    lv->out_backs[at] = output[3 * i + 1];
    lv->out_digits[at] = output[3 * i + 2];
  }
  return 0;
}

}  // namespace

extern "C" {

olb_hyphen_dict *olb_hyphen_create(int32_t left, int32_t right) {
  if (left < 0 || right < 0) return nullptr;
  void *memory = malloc(sizeof(olb_hyphen_dict));
  if (!memory) return nullptr;
  olb_hyphen_dict *d = new (memory) olb_hyphen_dict();
  d->left = left;
  d->right = right;
  // Without room for the cache, every word is walked.
  d->cache = static_cast<cached_word *>(malloc(kCacheSlots * sizeof(cached_word)));
  d->clear_cache();
  if (!d->key_starts.push_back(0) || !d->point_starts.push_back(0)) {
    olb_hyphen_destroy(d);
    return nullptr;
  }
  return d;
}

void olb_hyphen_destroy(olb_hyphen_dict *dict) {
  if (!dict) return;
  dict->~olb_hyphen_dict();
  free(dict);
}

int32_t olb_hyphen_left(const olb_hyphen_dict *dict) { return dict->left; }
int32_t olb_hyphen_right(const olb_hyphen_dict *dict) { return dict->right; }

int olb_hyphen_add_level(olb_hyphen_dict *dict, int32_t nodes, const int32_t *edges,
                         int64_t edge_count, const int32_t *fail,
                         const int32_t *output, int64_t output_count) {
  if (nodes < 1 || edge_count < 0 || output_count < 0 || edge_count >= INT32_MAX ||
      output_count >= INT32_MAX) {
    return 1;
  }
  for (int64_t i = 0; i < edge_count; ++i) {
    const int32_t *e = edges + 3 * i;
    if (e[0] < 0 || e[0] >= nodes || e[1] < 0 || e[2] < 1 || e[2] >= nodes) return 1;
  }
  for (int32_t i = 0; i < nodes; ++i) {
    if (fail[i] < 0 || fail[i] >= nodes) return 1;
  }
  for (int64_t i = 0; i < output_count; ++i) {
    const int32_t *o = output + 3 * i;
    if (o[0] < 0 || o[0] >= nodes || o[1] < 0 || o[2] < 0 || o[2] > 9) return 1;
  }
  void *memory = malloc(sizeof(level));
  if (!memory) return 2;
  level *lv = new (memory) level();
  int status = build_level(lv, nodes, edges, edge_count, fail, output, output_count);
  // A dictionary gets a level whole or not at all.
  if (status == 0 && !dict->levels.push_back(lv)) status = 2;
  if (status != 0) {
    lv->~level();
    free(memory);
  }
  return status;
}

int olb_hyphen_set_exceptions(olb_hyphen_dict *dict, int64_t count, const uint32_t *keys,
                              const int64_t *key_starts, const int32_t *points,
                              const int64_t *point_starts) {
  if (count < 0 || key_starts[0] != 0 || point_starts[0] != 0) return 1;
  for (int64_t i = 0; i < count; ++i) {
    if (key_starts[i + 1] < key_starts[i] || point_starts[i + 1] < point_starts[i]) return 1;
  }
  olb_hyphen_dict &d = *dict;
  d.clear_cache();
  d.keys.clear();
  d.key_starts.clear();
  d.points.clear();
  d.point_starts.clear();
  d.order.clear();
  if (!d.keys.reserve(key_starts[count]) || !d.points.reserve(point_starts[count]) ||
      !d.key_starts.reserve(count + 1) || !d.point_starts.reserve(count + 1) ||
      !d.order.reserve(count)) {
    d.key_starts.push_back(0);
    d.point_starts.push_back(0);
    return 2;
  }
  for (int64_t i = 0; i < key_starts[count]; ++i) d.keys.push_back(keys[i]);
  for (int64_t i = 0; i < point_starts[count]; ++i) d.points.push_back(points[i]);
  for (int64_t i = 0; i <= count; ++i) {
    d.key_starts.push_back(key_starts[i]);
    d.point_starts.push_back(point_starts[i]);
  }
  for (int64_t i = 0; i < count; ++i) d.order.push_back(i);
  std::sort(d.order.data(), d.order.data() + count, [&d](int64_t a, int64_t b) {
    int c = d.compare_key(a, d.keys.data() + d.key_starts[b],
                          d.key_starts[b + 1] - d.key_starts[b]);
    return c != 0 ? c < 0 : a < b;
  });
  return 0;
}

namespace {

int64_t compute_points(const olb_hyphen_dict &d, const uint32_t *word, int64_t n,
                       int32_t *out);

}  // namespace

int64_t olb_hyphen_points(olb_hyphen_dict *dict, const uint32_t *word, int64_t n,
                          int32_t *out) {
  cached_word *slot = nullptr;
  if (dict->cache && n <= kCachedLength) {
    for (int64_t i = 0; i < n; ++i) {
      if (word[i] < '!' || word[i] > '~') return -1;
    }
    slot = &dict->cache[word_hash(word, n)];
    bool same = slot->length == n;
    for (int64_t i = 0; same && i < n; ++i) same = slot->word[i] == static_cast<char>(word[i]);
    if (same) {
      int64_t count = 0;
      for (int64_t k = 0; k <= n; ++k) {
        if (slot->points & (1u << k)) out[count++] = static_cast<int32_t>(k);
      }
      return count;
    }
  }
  int64_t count = compute_points(*dict, word, n, out);
  if (slot && count >= 0) {
    slot->length = static_cast<uint8_t>(n);
    for (int64_t i = 0; i < n; ++i) slot->word[i] = static_cast<char>(word[i]);
    slot->points = 0;
    for (int64_t i = 0; i < count; ++i) slot->points |= 1u << out[i];
  }
  return count;
}

}  // extern "C"

namespace {

int64_t compute_points(const olb_hyphen_dict &d, const uint32_t *word, int64_t n,
                       int32_t *out) {
  bool digit_or_at = false;
  for (int64_t i = 0; i < n; ++i) {
    uint32_t c = word[i];
    if (c < '!' || c > '~') return -1;
    if ((c >= '0' && c <= '9') || c == '@') digit_or_at = true;
    if (c == ':' && i + 2 < n && word[i + 1] == '/' && word[i + 2] == '/') {
      digit_or_at = true;
    }
  }
  if (digit_or_at) return 0;
  // Letters, apostrophes and hyphens, between characters that are not
  // letters.
  int64_t start = 0, end = n;
  while (start < n && !is_alpha(word[start])) ++start;
  if (start == n) return 0;
  while (!is_alpha(word[end - 1])) --end;
  for (int64_t i = start; i < end; ++i) {
    uint32_t c = word[i];
    if (!is_alpha(c) && c != '\'' && c != '-') return 0;
  }
  if (end - start < static_cast<int64_t>(d.left) + d.right) return 0;
  if (end - start >= 4 && lower(word[start]) == 'w' && lower(word[start + 1]) == 'w' &&
      lower(word[start + 2]) == 'w' && word[start + 3] == '.') {
    return 0;
  }
  scratch<bool, 65> breaks;
  if (!breaks.assign(static_cast<size_t>(n + 1), false)) return -2;
  // Between pieces: a run of hyphens, with a break after its last.
  int64_t piece = start;
  for (int64_t i = start; i < end;) {
    if (word[i] != '-') {
      ++i;
      continue;
    }
    int64_t j = i;
    while (word[j] == '-') ++j;
    if (!piece_points(d, word, piece, i, breaks.data())) return -2;
    breaks[j] = true;
    piece = j;
    i = j;
  }
  if (!piece_points(d, word, piece, end, breaks.data())) return -2;
  int64_t count = 0;
  for (int64_t k = 0; k <= n; ++k) {
    if (breaks[k]) out[count++] = static_cast<int32_t>(k);
  }
  return count;
}

}  // namespace
