/* The engine's interface used from plain C: the headers compile as C99 and
 * a C program can break a paragraph, alone and in a batch. */
#include <stdio.h>
#include <stdlib.h>

#include "olb_kp.h"
#include "worker_pool.h"

/* Four boxes of 20, 30, 20 and 30 with glue 6 (shrink 2, stretch 6) on
 * lines of 56: two lines, each set exactly, 100 demerits apiece. */
static const int32_t ideal[] = {0, 20, 56, 82, 118};
static const int32_t minimum[] = {0, 20, 54, 78, 112};
static const int32_t maximum[] = {0, 20, 62, 94, 130};
static const int32_t glue_ideals[] = {0, 6, 6, 6};
static const int32_t glue_shrinks[] = {0, 2, 2, 2};
static const int32_t glue_stretches[] = {0, 6, 6, 6};

static int check(const olb_result *r, const char *what) {
  if (!r || r->break_count != 2 || r->breaks[0] != 2 || r->breaks[1] != 4 ||
      r->line_slack[0] != 0 || r->line_slack[1] != 0 || r->total_cost != 200.0) {
    fprintf(stderr, "%s: unexpected result\n", what);
    return 1;
  }
  return 0;
}

int main(void) {
  int failures = 0;
  olb_paragraph p = {ideal, minimum, maximum, glue_ideals, glue_shrinks,
                     glue_stretches, 4, NULL, 0, 0, 56, NULL, NULL, NULL, 0,
                     NULL, 0, 0};
  olb_paragraph batch[2];
  olb_result **results;

  olb_result *alone = olb_break_with_prefixes(
      ideal, minimum, maximum, glue_ideals, glue_shrinks, glue_stretches, 4,
      NULL, 0, 0, 56, NULL, NULL, NULL, 0, NULL, 0, 0);
  failures += check(alone, "olb_break_with_prefixes");
  olb_result_destroy(alone);

  if (olb_init() != 0) return 1;
  batch[0] = p;
  batch[1] = p;
  results = olb_break_batch(batch, 2);
  if (!results) return 1;
  failures += check(results[0], "olb_break_batch[0]");
  failures += check(results[1], "olb_break_batch[1]");
  if (!olb_global->pool || olb_global->pool->thread_count != olb_pool_default_threads()) {
    fprintf(stderr, "the batch did not run on a default pool\n");
    ++failures;
  }
  olb_result_destroy(results[0]);
  olb_result_destroy(results[1]);
  free(results);
  olb_cleanup();
  return failures != 0;
}
