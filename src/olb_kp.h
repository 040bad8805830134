/* Copyright (C) 2026 The olb developers
 * SPDX-License-Identifier: GPL-3.0-or-later (see LICENSE) */

/* Knuth-Plass total-fit line breaking over measured paragraphs.
 *
 * The caller measures a paragraph (in pixels) and passes prefix sums of its
 * ideal, minimum and maximum widths together with per-gap glue, hyphenation
 * and protrusion data.  A paragraph of n boxes has n + 1 gaps 0..n; gap k lies
 * in front of box k, and a line from gap i to gap j holds boxes i..j-1.
 *
 * This is a plain C interface: every function reports failure by its return
 * value and no C++ exception ever leaves it.
 */
#ifndef OLB_KP_H
#define OLB_KP_H

#include <stdint.h>

#ifndef OLB_API
#define OLB_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct olb_pool;

/* One measured paragraph.  Arrays belong to the caller and are only read. */
typedef struct olb_paragraph {
  const int32_t *ideal_prefix;   /* n + 1 entries, required */
  const int32_t *min_prefix;     /* n + 1 entries, required */
  const int32_t *max_prefix;     /* n + 1 entries, required */
  const int32_t *glue_ideals;    /* n entries, null reads as zero */
  const int32_t *glue_shrinks;   /* n entries, null reads as zero */
  const int32_t *glue_stretches; /* n entries, null reads as zero */
  uint64_t box_count;            /* n */
  const int32_t *hyphen_pos;     /* ascending box indices, may be null */
  uint64_t hyphen_count;
  int32_t hyphen_width;
  int32_t line_width;              /* every line but the first; > 0 */
  const int32_t *lead_spaces;      /* n + 1 entries, may be null */
  const int32_t *trail_spaces;     /* n + 1 entries, may be null */
  const int32_t *forbidden_pos;    /* ascending gap indices, may be null */
  uint64_t forbidden_count;
  const int32_t *tail_protrudes;   /* n + 1 entries, may be null */
  int32_t hyphen_protrude;
  int32_t first_line_width;        /* <= 0 means line_width */
} olb_paragraph;

/* The outcome of one search; release it with olb_result_destroy. */
typedef struct olb_result {
  int32_t *breaks;      /* end gap of each line, ascending, last is n */
  uint64_t break_count; /* number of lines, at least 1 */
  int64_t *line_slack;  /* available minus natural width of each line */
  double total_cost;    /* total demerits of the chosen lines */
} olb_result;

/* The penalty settings that every search reads, and the worker pool. */
typedef struct olb_global_state {
  struct olb_pool *pool;
  int32_t line_penalty;
  int32_t hyphen_penalty;
  int32_t fitness_penalty;
  double last_line_ratio;
  int32_t consec_hyphen_penalty;
  double last_line_short_penalty;
  int32_t extra_stretch;
  int32_t emergency_stretch;
} olb_global_state;

/* Null until olb_init and again after olb_cleanup. */
OLB_API extern olb_global_state *olb_global;

OLB_API olb_result *olb_break_with_prefixes(
    const int32_t *ideal_prefix, const int32_t *min_prefix,
    const int32_t *max_prefix, const int32_t *glue_ideals,
    const int32_t *glue_shrinks, const int32_t *glue_stretches,
    uint64_t box_count, const int32_t *hyphen_pos, uint64_t hyphen_count,
    int32_t hyphen_width, int32_t line_width, const int32_t *lead_spaces,
    const int32_t *trail_spaces, const int32_t *forbidden_pos,
    uint64_t forbidden_count, const int32_t *tail_protrudes,
    int32_t hyphen_protrude, int32_t first_line_width);

/* olb_break_with_prefixes over the fields of one record. */
static inline olb_result *olb_break_paragraph(const olb_paragraph *p) {
  return olb_break_with_prefixes(
      p->ideal_prefix, p->min_prefix, p->max_prefix, p->glue_ideals,
      p->glue_shrinks, p->glue_stretches, p->box_count, p->hyphen_pos,
      p->hyphen_count, p->hyphen_width, p->line_width, p->lead_spaces,
      p->trail_spaces, p->forbidden_pos, p->forbidden_count, p->tail_protrudes,
      p->hyphen_protrude, p->first_line_width);
}

/* Breaks count paragraphs, on the worker pool when that pays.  Returns a
 * heap array of count results (entries may be null) that the caller frees
 * with free() after destroying each entry, or null. */
OLB_API olb_result **olb_break_batch(const olb_paragraph *paragraphs,
                                     uint64_t count);

OLB_API void olb_result_destroy(olb_result *result);

/* 0 when the global state exists on return, -1 when it cannot be made. */
OLB_API int32_t olb_init(void);
OLB_API void olb_cleanup(void);

#ifdef __cplusplus
}
#endif

#endif /* OLB_KP_H */
