/* Hyphenation points of words, by Liang's patterns, inside the module.
 *
 * The Lisp side reads a dictionary file once and builds, for each level of
 * its patterns, an automaton that matches them all in one pass over a word;
 * it hands that automaton over once, with the exceptions, so that a
 * paragraph's words are hyphenated here without a round trip per word.  The
 * walk is the Lisp one step by step, so both give the same points.
 *
 * Only words of printable ASCII are hyphenated here: the rules of a word
 * (which characters are letters, how they are downcased) need the editor's
 * tables for anything else, and the caller measures such a paragraph the
 * long way.
 */
#ifndef OLB_HYPHEN_H
#define OLB_HYPHEN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct olb_hyphen_dict olb_hyphen_dict;

/* A dictionary with no patterns, LEFT and RIGHT its fewest characters before
 * and after a break; null when memory runs out or they are negative. */
olb_hyphen_dict *olb_hyphen_create(int32_t left, int32_t right);
void olb_hyphen_destroy(olb_hyphen_dict *dict);

/* Adds one level of patterns: NODES states, EDGE_COUNT triples (NODE CHAR
 * CHILD), the fail state of each node, and OUTPUT_COUNT triples (NODE BACK
 * DIGIT), BACK counting gaps back from the last character read.  Returns 0,
 * or 1 when the tables do not make an automaton, 2 when memory runs out. */
int olb_hyphen_add_level(olb_hyphen_dict *dict, int32_t nodes, const int32_t *edges,
                         int64_t edge_count, const int32_t *fail,
                         const int32_t *output, int64_t output_count);

/* Replaces the exceptions: COUNT words, word I being KEYS[KEY_STARTS[I]] up
 * to KEYS[KEY_STARTS[I + 1]] (downcased, the ASCII apostrophe for the
 * typographic one), with the points POINTS[POINT_STARTS[I]] up to
 * POINTS[POINT_STARTS[I + 1]], ascending offsets into the word.  A later
 * word wins over an earlier one that is the same.  Returns 0, 1 for bad
 * tables, 2 when memory runs out. */
int olb_hyphen_set_exceptions(olb_hyphen_dict *dict, int64_t count, const uint32_t *keys,
                              const int64_t *key_starts, const int32_t *points,
                              const int64_t *point_starts);

/* The points of WORD, N code points, into OUT (room for N + 1), ascending:
 * offsets K at which the word may break between its characters K-1 and K
 * (0 < K < N unless a minimum is 0).  Returns their number; -1 when the
 * word has a character other than printable ASCII, which only the editor
 * can read; -2 when memory runs out.  The dictionary keeps the points of the words
 * it was asked about, so it serves one thread at a time. */
int64_t olb_hyphen_points(olb_hyphen_dict *dict, const uint32_t *word, int64_t n,
                          int32_t *out);

/* The fewest characters before and after a break. */
int32_t olb_hyphen_left(const olb_hyphen_dict *dict);
int32_t olb_hyphen_right(const olb_hyphen_dict *dict);

#ifdef __cplusplus
}
#endif

#endif /* OLB_HYPHEN_H */
