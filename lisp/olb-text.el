;;; olb-text.el --- A paragraph of text set in one pass, in plain Lisp  -*- lexical-binding: t; -*-

;; Copyright (C) 2026 The olb developers

;; Author: The olb developers
;; Maintainer: The olb developers
;; SPDX-License-Identifier: GPL-3.0-or-later

;; This file is part of olb.

;; olb is free software: you can redistribute it and/or modify it
;; under the terms of the GNU General Public License as published by
;; the Free Software Foundation, either version 3 of the License, or
;; (at your option) any later version.

;; olb is distributed in the hope that it will be useful, but WITHOUT
;; ANY WARRANTY; without even the implied warranty of MERCHANTABILITY
;; or FITNESS FOR A PARTICULAR PURPOSE.  See the GNU General Public
;; License for more details.

;; You should have received a copy of the GNU General Public License
;; along with olb.  If not, see <https://www.gnu.org/licenses/>.

;;; Commentary:

;; `olb-text-fill' is `olb-c-fill-text' for an Emacs without the
;; module: it takes the same arguments and returns the same value.  A
;; paragraph's text comes as one string; its words and the spaces
;; between them are read in one pass over it, as `olb-measure-columns'
;; reads the buffer once the prefixes are gone and the spaces made
;; canonical; the prefix sums are built from them at once, the Lisp
;; search (`olb-kp-break-unchecked') breaks them, and what comes back
;; is the chosen breaks and the short list of changes that set the
;; paragraph.  No string is made for a word, and no measured paragraph
;; or item record: the vectors that hold the words are kept from one
;; paragraph to the next, so that a paragraph costs the vector of its
;; prefix sums, the search's own and the result.
;;
;; It reads the text exactly as the module does, and declines (returns
;; nil) on the same paragraphs: a word with a character outside
;; printable ASCII whose width it was not told, a word wider than a
;; line, a line too wide that the search could not avoid, widths out
;; of the engine's range.  Arguments that the module rejects signal
;; `olb-kp-invalid-input' here.  Since both searches make the same
;; float operations in the same order, the breaks are the module's
;; too.

;;; Code:

(require 'olb-kp)

(defconst olb-text--int32-max 2147483647
  "The largest width the engine takes.")

(defvar olb-text--boxes (make-vector 4 [])
  "The vectors kept from one paragraph to the next.
STARTS, ENDS, WIDTHS and SPACES of the words, as string offsets and
units; they grow as a paragraph needs.")

(defvar olb-text--items (make-vector 4 [])
  "The engine's items kept from one paragraph to the next.
GLUE, STRETCH and MAXIMUM prefix sums, and ZEROS, a vector of zeros
that stands for every item that a line in columns does not have.")

(defconst olb-text--kept 16384
  "The most words whose vectors are kept for the next paragraph.")

(defun olb-text--room (store slot size &optional zeros)
  "The vector in slot SLOT of STORE, made at least SIZE long.
A longer one is made when it is too short, of zeros if ZEROS."
  (let ((v (aref store slot)))
    (if (>= (length v) size)
        v
      (aset store slot (make-vector (max size (* 2 (length v))) (and zeros 0))))))

(defun olb-text--invalid (&optional forbidden)
  "Signal that an argument is one that the module rejects.
FORBIDDEN non-nil when it is the list of forbidden boxes."
  (signal 'olb-kp-invalid-input
          (list (if forbidden
                    "OLB forbidden positions must be unique sorted gap indices"
                  "OLB text filling needs a string, integer positions and widths, and vectors"))))

(defun olb-text--int64 (x)
  "Return X when the module takes it as an integer, else signal."
  (if (and (integerp x) (<= -9223372036854775808 x 9223372036854775807))
      x
    (olb-text--invalid)))

(defun olb-text--int32 (x)
  "X when it is a signed 32-bit integer, else signal."
  (if (and (integerp x) (<= -2147483648 x 2147483647))
      x
    (olb-text--invalid)))

(defun olb-text--string (s)
  "Return S when it is a string of Unicode characters, else signal.
That is what the module reads."
  (if (and (stringp s)
           (not (string-match-p (if (multibyte-string-p s) "[^\0-\U0010FFFF]" "[^\0-\177]")
                                s)))
      s
    (olb-text--invalid)))

(defun olb-text--integers (v &optional wrap)
  "Return V when it is nil or a vector of integers the module takes, else signal.
WRAP non-nil reads them as the module's 32-bit integers do: a vector
with one that is not is copied, wrapped."
  (cond
   ((null v) nil)
   ((not (vectorp v)) (olb-text--invalid))
   (t (let ((n (length v)) (i 0) (wide nil))
        (while (< i n)
          (let ((x (olb-text--int64 (aref v i))))
            (unless (<= -2147483648 x 2147483647) (setq wide t)))
          (setq i (1+ i)))
        (if (not (and wrap wide))
            v
          (vconcat (mapcar (lambda (x)
                             (let ((w (logand x #xffffffff)))
                               (if (>= w #x80000000) (- w #x100000000) w)))
                           v)))))))

(defsubst olb-text--sentence-end-p (text end)
  "Non-nil when a sentence end mark ends the word of TEXT that ends at END.
Closing quotes and brackets may follow the mark."
  (let ((limit (max 0 (- end 8))) (q end) (c nil))
    (while (and (> q limit)
                (memq (aref text (1- q)) '(?\] ?\" ?' ?\) ?} #xBB #x203A #x201D #x2019)))
      (setq q (1- q)))
    (and (> q 0)
         (progn (setq c (aref text (1- q)))
                (memq c '(?. ?? ?! #x2026 #x203D)))
         t)))

(defun olb-text--newline-between-p (text from to)
  "Non-nil when TEXT has a line end from FROM to TO."
  (let ((found nil))
    (while (and (not found) (< from to))
      (when (eq (aref text from) ?\n) (setq found t))
      (setq from (1+ from)))
    found))

(defun olb-text--space-columns (text end next squeeze tab-columns double-space
                                     colon-double)
  "Return the columns of space that filling puts from END to NEXT in TEXT.
END ends a word, NEXT starts the next.  SQUEEZE non-nil when the
spaces are made canonical; TAB-COLUMNS is the columns of a tab kept,
DOUBLE-SPACE and COLON-DOUBLE the settings of the names."
  (if squeeze
      (let ((wide (or (> (- next end) 1)
                      (olb-text--newline-between-p text end next))))
        (cond ((and double-space wide (olb-text--sentence-end-p text end)) 2)
              ((and colon-double wide (eq (aref text (1- end)) ?:)) 2)
              (t 1)))
    (let ((cols 0) (q end))
      (while (< q next)
        (let ((c (aref text q)))
          (cond ((eq c ?\s) (setq cols (1+ cols) q (1+ q)))
                ((eq c ?\t) (setq cols (+ cols tab-columns) q (1+ q)))
                ((eq c ?\n)
                 ;; What follows the line end up to NEXT is the prefix
                 ;; that goes.
                 (setq cols (+ cols (if (and double-space
                                             (olb-text--sentence-end-p text end))
                                        2 1))
                       q next))
                (t (setq q (1+ q))))))
      cols)))

(defun olb-text--read (text start prefix-ends squeeze-from unit tab-columns
                            double-space colon-double word-widths base)
  "Read the words of TEXT from START into `olb-text--boxes'.
Return their number, or nil when TEXT holds something that this
reading does not cover.  START and SQUEEZE-FROM are string offsets;
PREFIX-ENDS and WORD-WIDTHS hold buffer positions, BASE past them.
UNIT, TAB-COLUMNS, DOUBLE-SPACE and COLON-DOUBLE are as for
`olb-text-fill'."
  (let* ((len (length text))
         ;; A word and a space at least each: this many words at most.
         (room (+ 2 (/ (- len start) 2)))
         (starts (olb-text--room olb-text--boxes 0 room))
         (ends (olb-text--room olb-text--boxes 1 room))
         (widths (olb-text--room olb-text--boxes 2 room))
         (spaces (olb-text--room olb-text--boxes 3 room))
         (prefix-count (length prefix-ends))
         (given 0) (given-count (/ (length word-widths) 2))
         (p start) (line-ends 0) (prev-end -1) (n 0)
         (declined nil) (done nil) (c 0))
    (while (not (or done declined))
      (while (and (< p len) (memq (aref text p) '(?\s ?\t)))
        (setq p (1+ p)))
      (while (and (not declined) (< p len) (eq (aref text p) ?\n))
        (let ((after (1+ p)))
          (when prefix-ends
            (if (>= line-ends prefix-count)
                (setq declined t)
              (let ((e (- (aref prefix-ends line-ends) base)))
                (if (< e after)
                    (setq declined t)
                  (setq after (min e len))))))
          (setq line-ends (1+ line-ends) p after)
          (while (and (< p len) (memq (aref text p) '(?\s ?\t)))
            (setq p (1+ p)))))
      (cond
       (declined)
       ((>= p len) (setq done t))
       (t
        (let ((word p) (plain t) (cols 0) (space 0))
          (while (and (< p len)
                      (progn (setq c (aref text p))
                             (not (or (eq c ?\s) (eq c ?\t) (eq c ?\n)))))
            (when (or (< c ?!) (> c ?~)) (setq plain nil))
            (setq p (1+ p)))
          (setq cols (- p word))
          (unless plain
            ;; The caller measured the word as Emacs shows it.
            (let ((at (+ word base)))
              (while (and (< given given-count) (< (aref word-widths (* 2 given)) at))
                (setq given (1+ given)))
              (if (or (>= given given-count) (/= (aref word-widths (* 2 given)) at))
                  (setq declined t)
                (setq cols (aref word-widths (1+ (* 2 given))))
                (when (< cols 0) (setq declined t)))))
          (unless declined
            (when (>= prev-end 0)
              (setq space
                    (if (and (= word (1+ prev-end)) (eq (aref text prev-end) ?\s))
                        1
                      (olb-text--space-columns text prev-end word
                                               (and squeeze-from
                                                    (>= prev-end squeeze-from))
                                               tab-columns double-space
                                               colon-double)))
              (when (< space 0) (setq declined t)))
            (let ((width (* cols unit)) (space (* space unit)))
              (if (or declined (> width olb-text--int32-max)
                      (> space olb-text--int32-max))
                  (setq declined t)
                (aset starts n word)
                (aset ends n p)
                (aset widths n width)
                (aset spaces n space)
                (setq n (1+ n) prev-end p))))))))
    (and (not declined) n)))

(defun olb-text--search (n ideal maximum glue stretch zeros width first-width
                           extra emergency forbidden)
  "The Lisp search's (BREAKS . COST) for N boxes, or nil.
IDEAL, MAXIMUM, GLUE and STRETCH are the items, ZEROS stands for the
others; WIDTH and FIRST-WIDTH are the lines' widths, EXTRA and
EMERGENCY the stretches of the search, FORBIDDEN the vector of
boxes no line ends before."
  (ignore n)
  (let ((olb-kp-extra-stretch extra)
        (olb-kp-emergency-stretch emergency))
    (olb-kp-break-unchecked ideal ideal maximum glue zeros stretch [] 0 width
                            zeros zeros (or forbidden []) zeros 0 first-width)))

(defun olb-text--overfull-p (n ideal glue breaks width first-width)
  "Non-nil when a line ending at BREAKS is too wide and not a lone box.
N, IDEAL and GLUE are the paragraph's; WIDTH and FIRST-WIDTH its
lines' widths.  Spaces in columns never shrink."
  (let ((start 0) (found nil))
    (while (and breaks (not found))
      (let ((end (car breaks)))
        (when (and (> end (1+ start))
                   (> (- (aref ideal end) (aref ideal start)
                         (if (< start n) (aref glue start) 0))
                      (if (= start 0) first-width width)))
          (setq found t))
        (setq start end breaks (cdr breaks))))
    found))

(defun olb-text--one-space-after-end-p (text spaces ends k unit double-space
                                             colon-double)
  "Non-nil when the one space in front of box K would end a sentence.
A line end or a second space there would read as one to the next
fill.  TEXT, SPACES, ENDS, UNIT, DOUBLE-SPACE and COLON-DOUBLE
are the paragraph's."
  (let ((end (aref ends (1- k))))
    (and (= (aref spaces k) unit)
         (or (and double-space (olb-text--sentence-end-p text end))
             (and colon-double (eq (aref text (1- end)) ?:))))))

(defun olb-text--line-spaces (text start end width unit double-space
                                   colon-double)
  "The spaces between the boxes START..END-1 justified to WIDTH units.
That is a vector of column counts: the canonical ones widened by
the line's slack in proportion to their width.  One space after a
sentence end stays one where another space can take the slack, since
two would end the sentence for the next fill.  TEXT, UNIT,
DOUBLE-SPACE and COLON-DOUBLE are the paragraph's."
  (let* ((widths (aref olb-text--boxes 2))
         (spaces (aref olb-text--boxes 3))
         (ends (aref olb-text--boxes 1))
         (count (- end start 1))
         (shares (make-vector count 0))
         (out (make-vector count 0))
         (natural (aref widths start))
         (total 0) (i 0))
    (while (< i count)
      (let ((k (+ start 1 i)))
        (setq natural (+ natural (aref spaces k) (aref widths k)))
        (unless (olb-text--one-space-after-end-p text spaces ends k unit double-space
                                                 colon-double)
          (aset shares i (aref spaces k))
          (setq total (+ total (aref spaces k))))
        (aset out i (/ (aref spaces k) unit)))
      (setq i (1+ i)))
    (when (= total 0)
      (setq i 0)
      (while (< i count)
        (aset shares i (aref spaces (+ start 1 i)))
        (setq total (+ total (aref shares i)) i (1+ i))))
    (let ((slack (/ (- width natural) unit)))
      (when (and (> slack 0) (> total 0))
        ;; Each space takes its share, rounded so that the shares add up
        ;; to the slack exactly.
        (let ((cum 0) (given 0))
          (setq i 0)
          (while (< i count)
            (setq cum (+ cum (aref shares i)))
            (let ((upto (/ (+ (* 2 slack cum) total) (* 2 total))))
              (aset out i (+ (aref out i) (- upto given)))
              (setq given upto))
            (setq i (1+ i))))))
    out))

(defun olb-text--spaces-p (text beg end count)
  "Non-nil when TEXT from BEG to END is COUNT spaces."
  (and (= (- end beg) count)
       (let ((q beg))
         (while (and (< q end) (eq (aref text q) ?\s))
           (setq q (1+ q)))
         (= q end))))

(defun olb-text--indented-newline-p (text beg end)
  "Non-nil when TEXT from BEG to END is a newline and blanks."
  (and (eq (aref text beg) ?\n)
       (let ((q (1+ beg)))
         (while (and (< q end) (memq (aref text q) '(?\s ?\t)))
           (setq q (1+ q)))
         (= q end))))

(defun olb-text--edits (text n breaks justify unit width first-width squeeze-from
                             newline double-space colon-double base)
  "Return what to change to set the N boxes at BREAKS, last first.
They come as a flat vector of triples BEG END SPACES, buffer
positions BASE past the string offsets, SPACES -1 for a line end.
TEXT, JUSTIFY, UNIT, WIDTH, FIRST-WIDTH, SQUEEZE-FROM, NEWLINE (nil:
a newline the mode indents), DOUBLE-SPACE and COLON-DOUBLE are the
paragraph's."
  (let* ((starts (aref olb-text--boxes 0))
         (ends (aref olb-text--boxes 1))
         (spaces (aref olb-text--boxes 3))
         (edits nil) (count 0) (line-start 0))
    (dolist (line-end breaks)
      (let* ((full (and justify (< line-end n)))
             (justified (and full (olb-text--line-spaces
                                   text line-start line-end
                                   (if (= line-start 0) first-width width)
                                   unit double-space colon-double)))
             (k (1+ line-start)))
        (while (< k line-end)
          (let* ((beg (aref ends (1- k))) (end (aref starts k))
                 (columns (if full (aref justified (- k line-start 1))
                            (/ (aref spaces k) unit))))
            ;; Spaces written by hand stay, unless a line end among them
            ;; goes.
            (unless (or (olb-text--spaces-p text beg end columns)
                        (and (not full) (or (null squeeze-from) (< end squeeze-from))
                             (not (olb-text--newline-between-p text beg end))))
              (setq edits (cons columns (cons (+ end base) (cons (+ beg base) edits)))
                    count (1+ count))))
          (setq k (1+ k)))
        (when (< line-end n)
          (let ((beg (aref ends (1- line-end))) (end (aref starts line-end)))
            (unless (if newline
                        (eq t (compare-strings text beg end newline nil nil))
                      (olb-text--indented-newline-p text beg end))
              (setq edits (cons -1 (cons (+ end base) (cons (+ beg base) edits)))
                    count (1+ count)))))
        (setq line-start line-end)))
    ;; A squeezed paragraph loses the spaces at its end.
    (when (and (> n 0) (< (aref ends (1- n)) (length text)) squeeze-from)
      (setq edits (cons 0 (cons (+ (length text) base)
                                (cons (+ (aref ends (1- n)) base) edits)))
            count (1+ count)))
    ;; The list holds the last change first, each as SPACES END BEG.
    (let ((v (make-vector (* 3 count) 0)) (i 0))
      (while edits
        (aset v (+ i 2) (car edits))
        (aset v (+ i 1) (cadr edits))
        (aset v i (car (cddr edits)))
        (setq edits (cdr (cddr edits)) i (+ i 3)))
      v)))

(defun olb-text-fill (text base start prefix-ends squeeze-from unit width
                           first-width tab-columns double-space colon-double
                           justify stretch ragged emergency retry forbidden
                           newline word-widths keep-last-words
                           &optional pieces nospace-newlines hyphenate
                           unhyphenate marked _hyphen-protrude)
  "Measure, break and set a paragraph of TEXT in columns, in plain Lisp.
This is `olb-c-fill-text' without the module: the arguments and the
value are the same, and so are the paragraphs it declines.

TEXT is the paragraph's text, from buffer position BASE; its words
start at START.  PREFIX-ENDS is nil, or a vector of the positions
where the text after each line end of the paragraph starts, past its
fill prefix.  Spaces after words ending before SQUEEZE-FROM (nil:
every word) stay as written.  UNIT is the measuring units of a
column, WIDTH and FIRST-WIDTH the lines' widths in units, TAB-COLUMNS
the columns of a kept tab.  DOUBLE-SPACE and COLON-DOUBLE are
`sentence-end-double-space' and `colon-double-space'; JUSTIFY non-nil
sets justified lines, whose spaces stretch by STRETCH times their
width.  RAGGED is the stretch at a ragged line's end, EMERGENCY that
of the search, and RETRY non-nil searches again with one as wide as
the line when that sets a line too wide.  FORBIDDEN is nil or a
sorted vector of box indices no line ends before.  NEWLINE is what a
line end becomes, nil for a newline the mode indents.  WORD-WIDTHS
is nil, or a vector of pairs START COLUMNS, ascending: the columns
of each word that has characters other than printable ASCII.
KEEP-LAST-WORDS non-nil sets a paragraph that would end on a line of
its last word alone otherwise, where that has no line too wide.
PIECES and NOSPACE-NEWLINES, the cuts inside the words of scripts
without spaces and the line ends that stand for no space, and
HYPHENATE, UNHYPHENATE and MARKED, the module's dictionaries and the
hyphens of an earlier fill, only the module reads: given any of them,
this declines, and the protrusion of a hyphen matters only with
them.

Return nil when the text needs the measuring of `olb-measure-columns',
else a vector [BOXES BREAKS EDITS]: the number of words, the flat
quadruples (BOX END START COLUMNS) of each line end but the last, and
the flat triples (BEG END SPACES), last first, of the changes that
set the paragraph: the text from BEG to END becomes SPACES spaces, a
line end when SPACES is -1.  The penalties are those of the Lisp
search, `olb-kp-line-penalty' and the rest."
  ;; The arguments are checked in the module's order, with its rules.
  (olb-text--string text)
  (olb-text--int64 base)
  (olb-text--int64 start)
  ;; An empty vector of prefix ends reads as none, as in the module.
  (let ((prefix-ends (and (not (equal prefix-ends []))
                          (olb-text--integers prefix-ends))))
    (when squeeze-from (olb-text--int64 squeeze-from))
    (dolist (x (list unit width first-width tab-columns ragged emergency))
      (olb-text--int32 x))
    (unless (if (floatp stretch)
                (and (= stretch stretch) (/= (abs stretch) 1.0e+INF))
              (olb-text--int32 stretch))
      (olb-text--invalid))
    (let ((forbidden (olb-text--integers forbidden t)))
      (when newline (olb-text--string newline))
      (let ((word-widths (olb-text--integers word-widths)))
        (when (or (/= (% (length word-widths) 2) 0)
                  (<= unit 0) (<= width 0) (<= first-width 0) (< ragged 0)
                  (< emergency 0) (< stretch 0)
                  (< start base) (> (- start base) (length text)))
          (olb-text--invalid))
        (let ((prev 0))
          (mapc (lambda (f)
                  (when (or (< f 1) (<= f prev)) (olb-text--invalid t))
                  (setq prev f))
                forbidden))
        (unless (or pieces nospace-newlines hyphenate unhyphenate marked)
          (prog1 (olb-text--set text base (- start base) prefix-ends
                                (and squeeze-from (- squeeze-from base))
                                unit width first-width tab-columns double-space
                                colon-double justify (float stretch) ragged
                                emergency retry forbidden newline word-widths
                                keep-last-words)
            ;; What a very long paragraph needed is not kept for the next.
            (when (> (length (aref olb-text--boxes 0)) olb-text--kept)
              (fillarray olb-text--boxes [])
              (fillarray olb-text--items []))))))))

(defun olb-text--set (text base start prefix-ends squeeze-from unit width
                           first-width tab-columns double-space colon-double
                           justify stretch ragged emergency retry forbidden
                           newline word-widths keep-last-words)
  "Set the paragraph of TEXT; the arguments are those of `olb-text-fill'.
START and SQUEEZE-FROM are string offsets here, which BASE, the
buffer position of the string's start, turns into positions."
  (let ((n (olb-text--read text start prefix-ends squeeze-from unit tab-columns
                           double-space colon-double word-widths base)))
    (cond
     ((null n) nil)
     ((= n 0) (vector 0 [] []))
     ((> n (1- olb-text--int32-max)) nil)
     ;; A word too wide for its line is set apart from its neighbours
     ;; where a break may part them, which only the caller can say.
     ((let ((widths (aref olb-text--boxes 2)) (k 0) (wide nil))
        (while (and (not wide) (< k n))
          (when (> (aref widths k) (if (= k 0) first-width width))
            (setq wide t))
          (setq k (1+ k)))
        wide)
      nil)
     (t (olb-text--break text base n squeeze-from unit width first-width
                         double-space colon-double justify stretch ragged
                         emergency retry forbidden newline keep-last-words)))))

(defun olb-text--with-periods (text n unit double-space forbidden)
  "FORBIDDEN, a sorted vector or nil, with the gaps after a period and one space.
With DOUBLE-SPACE, filling never ends a line there, since the next
fill would read the period as no sentence end; refused before the
search, they cost the caller no search each, as in the module.  TEXT
holds the N words read, UNIT units a column."
  (if (not double-space)
      forbidden
    (let ((ends (aref olb-text--boxes 1)) (spaces (aref olb-text--boxes 3))
          (periods nil) (k 1))
      (while (< k n)
        (when (and (= (aref spaces k) unit)
                   (eq (aref text (1- (aref ends (1- k)))) ?.))
          (push k periods))
        (setq k (1+ k)))
      (if (null periods)
          forbidden
        (vconcat (sort (delete-dups (nconc (append forbidden nil) periods)) #'<))))))

(defun olb-text--break (text base n squeeze-from unit width first-width
                             double-space colon-double justify stretch ragged
                             emergency retry forbidden newline keep-last-words)
  "Break and set the N words read from TEXT; nil when they need Lisp's measure.
BASE and the other arguments are those of `olb-text--set'."
  (let* ((widths (aref olb-text--boxes 2))
         (spaces (aref olb-text--boxes 3))
         (stretchy (and justify (> stretch 0)))
         (ideal (make-vector (1+ n) 0))
         (glue (olb-text--room olb-text--items 0 n))
         (stretches (and stretchy (olb-text--room olb-text--items 1 n)))
         (maximum (and stretchy (olb-text--room olb-text--items 2 (1+ n))))
         (zeros (olb-text--room olb-text--items 3 (1+ n) t))
         (sum 0) (max-sum 0) (k 0) (fits t))
    (when maximum (aset maximum 0 0))
    (while (and fits (< k n))
      (let ((space (if (= k 0) 0 (aref spaces k))))
        (aset glue k space)
        (setq sum (+ sum (aref widths k) space))
        (if (> sum olb-text--int32-max)
            (setq fits nil)
          (aset ideal (1+ k) sum)
          (when stretchy
            ;; Rounded half to even, as the module rounds.
            (let ((up (round (* stretch space))))
              (if (> up olb-text--int32-max)
                  (setq fits nil)
                (aset stretches k up)
                (setq max-sum (+ max-sum (aref widths k) space up))
                (if (> max-sum olb-text--int32-max)
                    (setq fits nil)
                  (aset maximum (1+ k) max-sum)))))))
      (setq k (1+ k)))
    (when fits
      (let* ((extra (if justify 0 ragged))
             (max-items (or maximum ideal))
             (stretch-items (or stretches zeros))
             (search-once
              (lambda (forbidden)
                (let ((found (olb-text--search n ideal max-items glue stretch-items
                                               zeros width first-width extra
                                               emergency forbidden)))
                  (if (and retry
                           (or (not found)
                               (olb-text--overfull-p n ideal glue (car found)
                                                     width first-width)))
                      (or (olb-text--search n ideal max-items glue stretch-items
                                            zeros width first-width extra width
                                            forbidden)
                          found)
                    found))))
             (forbidden (olb-text--with-periods text n unit double-space forbidden))
             (found (funcall search-once forbidden)))
        (when (and found keep-last-words
                   (let ((breaks (car found)))
                     ;; The last line holds only the last box, after a
                     ;; line before it, and the last two boxes would fit
                     ;; on one line together.
                     (and (>= (length breaks) 2) (>= n 2)
                          (= (car (last breaks 2)) (1- n))
                          (<= (- (aref ideal n) (aref ideal (- n 2)) (aref glue (- n 2)))
                              (if (= n 2) first-width width)))))
          ;; The last two words kept together, unless that needs a line
          ;; too wide.
          (let* ((last (1- n))
                 (together (if (and forbidden (> (length forbidden) 0)
                                    (= (aref forbidden (1- (length forbidden))) last))
                               forbidden
                             (vconcat forbidden (list last))))
                 (again (funcall search-once together)))
            (when (and again (not (olb-text--overfull-p n ideal glue (car again)
                                                        width first-width)))
              (setq found again))))
        ;; Only absurd settings give no result: one line.
        (let ((breaks (if found (car found) (list n))))
          ;; Words that no break may part and no line holds are set
          ;; apart by the caller, which knows the breaks.
          (unless (olb-text--overfull-p n ideal glue breaks width first-width)
            (let* ((starts (aref olb-text--boxes 0))
                   (ends (aref olb-text--boxes 1))
                   (out (make-vector (* 4 (1- (length breaks))) 0))
                   (i 0))
              (dolist (b breaks)
                (when (< b n)
                  (aset out i b)
                  (aset out (+ i 1) (+ (aref ends (1- b)) base))
                  (aset out (+ i 2) (+ (aref starts b) base))
                  (aset out (+ i 3) (/ (aref spaces b) unit))
                  (setq i (+ i 4))))
              (vector n out
                      (olb-text--edits text n breaks justify unit width first-width
                                       squeeze-from newline double-space
                                       colon-double base)))))))))

(provide 'olb-text)

;;; olb-text.el ends here
