// Breaks paragraphs with the engine called directly, for comparison with
// what the Lisp commands return.
//
// Input (standard input or the file named as the only argument), numbers
// separated by white space:
//   LINE HYPHEN FITNESS RATIO CONSEC SHORT EXTRA EMERGENCY  (the settings)
//   COUNT                                                 (paragraphs)
//   then per paragraph its fifteen items in argument order, a vector item
//   written as its length followed by its elements, a scalar as one number.
// Output: one line per paragraph, "nil" or the breaks followed by ":" and
// the total cost printed with %.17g.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "olb_kp.h"

namespace {

constexpr int kItems = 15;
constexpr bool kIsVector[kItems] = {true, true, true,  true,  true,  true, true, false,
                                    false, true, true, true, true, false, false};

bool read_int(FILE *in, long long *value) { return fscanf(in, "%lld", value) == 1; }

struct item {
  int32_t *values;
  uint64_t count;
  int32_t scalar;
};

// Returns 1 on malformed input, 0 when the paragraph was read.
int read_paragraph(FILE *in, item items[kItems]) {
  for (int i = 0; i < kItems; ++i) {
    long long value;
    items[i] = item{nullptr, 0, 0};
    if (!read_int(in, &value)) return 1;
    if (!kIsVector[i]) {
      items[i].scalar = static_cast<int32_t>(value);
      continue;
    }
    items[i].count = static_cast<uint64_t>(value);
    if (value > 0) {
      items[i].values = static_cast<int32_t *>(malloc(value * sizeof(int32_t)));
      if (!items[i].values) return 1;
    }
    for (long long k = 0; k < value; ++k) {
      long long element;
      if (!read_int(in, &element)) return 1;
      items[i].values[k] = static_cast<int32_t>(element);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  FILE *in = argc > 1 ? fopen(argv[1], "r") : stdin;
  if (!in) return 2;
  long long line, hyphen, fitness, consec, extra, emergency, count;
  double ratio, shortfall;
  if (fscanf(in, "%lld %lld %lld %lf %lld %lf %lld %lld %lld", &line, &hyphen,
             &fitness, &ratio, &consec, &shortfall, &extra, &emergency, &count) != 9 ||
      olb_init() != 0) {
    return 2;
  }
  olb_global->line_penalty = static_cast<int32_t>(line);
  olb_global->hyphen_penalty = static_cast<int32_t>(hyphen);
  olb_global->fitness_penalty = static_cast<int32_t>(fitness);
  olb_global->last_line_ratio = ratio;
  olb_global->consec_hyphen_penalty = static_cast<int32_t>(consec);
  olb_global->last_line_short_penalty = shortfall;
  olb_global->extra_stretch = static_cast<int32_t>(extra);
  olb_global->emergency_stretch = static_cast<int32_t>(emergency);

  for (long long p = 0; p < count; ++p) {
    item it[kItems];
    if (read_paragraph(in, it) != 0) return 2;
    olb_result *result = olb_break_with_prefixes(
        it[0].values, it[1].values, it[2].values, it[3].values, it[4].values,
        it[5].values, it[0].count - 1, it[6].values, it[6].count, it[7].scalar,
        it[8].scalar, it[9].values, it[10].values, it[11].values, it[11].count,
        it[12].values, it[13].scalar, it[14].scalar);
    if (!result) {
      puts("nil");
    } else {
      for (uint64_t k = 0; k < result->break_count; ++k) {
        printf(k ? " %d" : "%d", result->breaks[k]);
      }
      printf(":%.17g\n", result->total_cost);
    }
    olb_result_destroy(result);
    for (item &i : it) free(i.values);
  }
  olb_cleanup();
  return 0;
}
