/* A paragraph of text in columns, measured, broken and set in one go.
 *
 * The text is given as code points, with where each of its line prefixes
 * ends; the words and the spaces between them are read as `fill.el' reads
 * them once the prefixes are gone and the spaces made canonical, the prefix
 * sums built from them, the search run, and the changes that set the
 * paragraph at the chosen breaks listed.  Positions are code point offsets
 * into the text.
 *
 * What only the editor's tables know comes from the caller: the columns of
 * a word with characters other than printable ASCII, where inside a word a
 * line may end between two characters (scripts that write no spaces), and
 * which line ends join their lines with no space.
 *
 * Where this reading could differ from the measuring room's own (a word
 * with a character whose width only the editor knows and that it was not
 * told, a word too wide for a line, a line too wide that the search could
 * not avoid), olb_text_set answers
 * OLB_TEXT_UNSUPPORTED and the caller measures the paragraph the long way.
 * Every such case is decided in one place, the `unsupported' returns of
 * olb_text.cpp.
 */
#ifndef OLB_TEXT_H
#define OLB_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include "olb_hyphen.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct olb_text_input {
  const uint32_t *text;       /* the paragraph, as code points */
  int64_t length;
  int64_t start;              /* where its first word may start */
  const int64_t *prefix_ends; /* per line end after START: where the text
                                 after it starts; null: right after it */
  int64_t prefix_count;
  int64_t squeeze_from;       /* spaces after words ending before this stay */
  int32_t unit;               /* measuring units per column, > 0 */
  int32_t width;              /* of every line but the first, in units, > 0 */
  int32_t first_width;        /* of the first line, in units, > 0 */
  int32_t tab_width;          /* columns of a tab among spaces kept */
  int32_t double_space;       /* sentence-end-double-space, which also
                                 forbids a line end after a period and
                                 one space */
  int32_t colon_double_space; /* colon-double-space */
  int32_t justify;            /* nonzero: justified lines */
  double space_stretch;       /* of a justified space, times its width */
  int32_t ragged_stretch;     /* at the end of a ragged line, in units */
  int32_t emergency_stretch;  /* of the first search, in units */
  int32_t retry_line_wide;    /* search again with a line-wide one when the
                                 first finds nothing or a line too wide */
  const int32_t *forbidden;   /* ascending box indices no line ends before */
  int64_t forbidden_count;
  const int64_t *word_widths; /* ascending pairs (START COLUMNS) of the words
                                 with characters other than printable ASCII */
  int64_t word_width_count;   /* number of pairs */
  const uint32_t *newline;    /* what a line end becomes */
  int64_t newline_length;
  int32_t indent_by_mode;     /* a line end is a newline the mode indents */
  int32_t keep_last_words;    /* a last line of the last word alone, where
                                 it fits beside the word before, is set
                                 otherwise unless that has a line too wide */
  const uint8_t *pieces;      /* null, or one byte a code point of the text:
                                 nonzero where a piece of a word starts, 1
                                 more than the piece's columns; a line may
                                 end with no space in front of each piece but
                                 the word's first.  A word whose first byte is
                                 nonzero is measured by these alone */
  const int64_t *nospace_newlines; /* ascending: the first line end of each
                                      gap between words that stands for no
                                      space */
  int64_t nospace_newline_count;
  /* Hyphenation.  A word that ends in a hyphen after a letter, at a line
     end before a letter, is joined to the next word; so is one whose hyphen
     an earlier fill wrote (MARKED), without that hyphen. */
  olb_hyphen_dict *hyphenate;         /* split words where they may break,
                                         all but the last; or null */
  olb_hyphen_dict *unhyphenate;       /* a joining hyphen goes where the
                                         joined word has a point; or null */
  const int64_t *marked;      /* ascending positions of the hyphens an
                                 earlier fill wrote */
  int64_t marked_count;
  int32_t hyphen_protrude;    /* of a line ending at a hyphen, in units; the
                                 hyphen is one column wide */
} olb_text_input;

/* A gap at which a chosen line ends: in front of box BOX, from the end of
 * the word before (END) to the start of the word (START), and the columns of
 * space the gap counts as on one line. */
typedef struct olb_text_break {
  int32_t box;
  int64_t end;
  int64_t start;
  int32_t columns;
} olb_text_break;

/* The text from BEG to END becomes SPACES spaces, or, when SPACES is -1, a
 * line end; -2, a hyphen and a line end; -3, a line end after a hyphen
 * inside a word, which joins its lines again with no space. */
typedef struct olb_text_edit {
  int64_t beg;
  int64_t end;
  int32_t spaces;
} olb_text_edit;

typedef struct olb_text_result {
  int32_t box_count;
  olb_text_break *breaks; /* every line end but the paragraph's */
  int64_t break_count;
  olb_text_edit *edits;   /* last first, as they are applied */
  int64_t edit_count;
} olb_text_result;

enum olb_text_status {
  OLB_TEXT_SET = 0,
  OLB_TEXT_UNSUPPORTED = 1,
  OLB_TEXT_NO_MEMORY = 2,
};

/* Fills RESULT, which the caller releases with olb_text_release, also when
 * the answer is not OLB_TEXT_SET.  Reads the penalties of olb_global. */
int olb_text_set(const olb_text_input *input, olb_text_result *result);
void olb_text_release(olb_text_result *result);

#ifdef __cplusplus
}
#endif

#endif /* OLB_TEXT_H */
