;;; olb-measure.el --- Measure buffer text for the olb line breaker  -*- lexical-binding: t; -*-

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

;; The first room on the way a paragraph goes: buffer text in, a
;; measured paragraph out.  A measured paragraph (`olb-measured') holds
;; its boxes (words, or pieces of hyphenated words) by buffer position,
;; their widths, and the space in front of each.  The breaking room,
;; `olb-break', turns it into the items that the engine takes and
;; breaks it; the fill and display rooms read the box positions from
;; it and never measure again.  What a script says about breaks
;; (kinsoku, the words of Thai) is measuring's business too; the rules
;; of filling against a line end (`fill-nobreak-p') are filling's.
;;
;; Widths are integers in measuring units.  Text in columns is counted
;; at `olb-measure-column-unit' units a column, so that the model's
;; fractional stretch is an integer like every other width.
;;
;; `olb-measure-columns' walks a region of the buffer as `fill.el'
;; would see it once its prefixes are gone and its spaces made
;; canonical, without changing the buffer: the spaces it counts in
;; front of a word are those that `canonically-space-region' would
;; leave there, with two after a sentence end when
;; `sentence-end-double-space' asks for them.
;;
;; Text as a window shows it, in pixels, is measured beside this, in
;; `olb-pixel'.

;;; Code:

(require 'cl-lib)
(require 'olb)
(require 'olb-hyphen)

(defconst olb-measure-column-unit 100
  "Measuring units per column of text.")

(cl-defstruct (olb-measured (:constructor olb-measured--make)
                            (:copier nil))
  "A measured paragraph: boxes at buffer positions and their widths."
  (starts nil :documentation "Vector of the boxes' start positions.")
  (ends nil :documentation "Vector of the boxes' end positions.")
  (widths nil :documentation "Vector of the boxes' widths, in units.")
  (spaces nil :documentation
          "Vector: width of the space in front of each box, in units.
Entry 0 is unused.  A piece of a hyphenated word has 0 there.")
  (unit nil :documentation "Measuring units per column.")
  (shrinkable nil :documentation
              "Non-nil when spaces may be set narrower than their width.")
  (width nil :documentation "Width of every line but the first, in units.")
  (first-width nil :documentation "Width of the first line, in units.")
  (hyphens nil :documentation
           "Ascending list of the boxes after which a hyphen may break.")
  (hyphen-width 0 :documentation "Width of a hyphen, in units.")
  (hyphen-widths nil :documentation
                 "Vector: width of the hyphen after each box, 0 where none is added.
It is nil where every hyphen is `hyphen-width' wide, as in columns.
A line measured in pixels has one, since a hyphen takes the font of
the word it ends; the search is then given the widest of them as
`hyphen-width', so that a line it sets never overflows, and the line
that ends at a hyphen is set with its own.")
  (forbidden nil :documentation
             "Ascending list of the gaps at which no line may end.
They join the pieces of a word that an earlier fill hyphenated there,
where it may no longer break.")
  (allowed nil :documentation
           "Gaps where a line may end after all, though one space follows a
sentence end there: every way of setting the paragraph without a line
end there has a line wider than the width.")
  (script-stretches nil :documentation
                    "Vector: stretch of the glue in front of each box, or nil.
It is non-zero only where a line may end between two characters of a
script that writes no spaces, such as Chinese, Japanese or Thai; the
glue there has no width, and only justified lines stretch it."))

(defun olb-measure-count (m)
  "Number of boxes of the measured paragraph M."
  (length (olb-measured-starts m)))

(defun olb-measure-hyphen-width (m k)
  "Return the width of the hyphen that a line of M gains by ending after box K.
It is 0 where no hyphen is added; see `olb-measured-hyphen-widths'."
  (let ((each (olb-measured-hyphen-widths m)))
    ;; The widths of each hyphen are 0 where none is added: looked up,
    ;; they spare a walk over the list of hyphens for every line.
    (cond (each (aref each k))
          ((memql k (olb-measured-hyphens m)) (olb-measured-hyphen-width m))
          (t 0))))

;;; Breaks between characters

;; Chinese and Japanese write no spaces between their words, and a line
;; may end between any two of their characters.  Emacs says where with
;; categories: a line may end between two characters when one of them
;; has the category `|', as `fill-move-to-break-point' finds it, but
;; not in front of a character of category `>' or after one of
;; category `<' (the kinsoku rules of `kinsoku.el').  Such a run of
;; characters is measured as several boxes with glue of no width
;; between them, where a line may end with no space.  Thai writes no
;; spaces between its words either, but has no category for that:
;; its words are found by Emacs's own dictionary, `thai-word-table',
;; as `thai-forward-word' finds them.
;;
;; Where a line ends between two characters, the newline stands for no
;; space, and where it replaces a space next to such a character, for
;; that space; `olb-measure-fill-space' gives the newline the
;; `fill-space' property that tells Emacs's fill, and olb's, what to
;; put back when the lines are joined again.

(require 'kinsoku)

(defcustom olb-script-stretch 0.5
  "How far the glue between two characters of a script without spaces stretches.
It is counted in columns, for justified display (`olb-visual-justify'):
the slack of a line of Chinese, Japanese or Thai is spread between its
characters or words, as over the spaces of other text.  A
full-width character is two columns wide; 0.5, a quarter of one,
keeps such characters evenly spaced where they take a line's slack."
  :type 'number
  :group 'olb)

(put 'olb-measure-classes 'char-table-extra-slots 0)

(defvar olb-measure--classes (make-hash-table :test #'eq :weakness 'key)
  "Break classes of characters by category table: a char-table each.
A class is the sum of 1 for the category `|', 2 for `>', 4 for `<'
and 8 for Thai (the category named t).")

(defun olb-measure--class-table ()
  "The char-table of break classes for the current buffer's categories."
  (let ((categories (category-table)))
    (or (gethash categories olb-measure--classes)
        (puthash categories (make-char-table 'olb-measure-classes)
                 olb-measure--classes))))

(defsubst olb-measure--class (c table)
  "The break class of the character C, found in TABLE and kept there."
  (or (aref table c)
      (aset table c
            (let ((set (char-category-set c)))
              (+ (if (aref set ?|) 1 0) (if (aref set ?>) 2 0)
                 (if (aref set ?<) 4 0) (if (aref set ?t) 8 0))))))

(defsubst olb-measure--char-break-p (before after)
  "Non-nil when a line may end between characters of classes BEFORE and AFTER."
  (and (or (= (logand before 1) 1) (= (logand after 1) 1))
       (not (and enable-kinsoku
                 (or (/= (logand after 2) 0) (/= (logand before 4) 0))))))

(defvar thai-word-table)
(declare-function thai-find-word-boundaries "thai-word" (&optional limit))

(defun olb-measure--thai-cuts (start end cuts)
  "CUTS with the word boundaries inside the Thai text START..END pushed on it."
  (require 'thai-word)
  (save-excursion
    (goto-char start)
    (let ((found (nreverse (thai-find-word-boundaries end))))
      (dolist (b found cuts)
        (when (and (> b start) (< b end))
          (push b cuts))))))

(defun olb-measure-run-cuts (start end)
  "Positions inside the word START..END where a line may end with no space.
The word is a run of characters other than whitespace; return an
ascending list, nil when there are none."
  (let ((p (save-excursion
             (goto-char start)
             (skip-chars-forward "\0-\177" end)
             (point))))
    (when (< p end)
      (let* ((table (olb-measure--class-table))
             (cuts nil) (thai nil)
            ;; Printable ASCII has kinsoku categories too.
            (before (and (> p start) (olb-measure--class (char-before p) table))))
        (while (< p end)
          (let* ((c (char-after p))
                 (class (olb-measure--class c table)))
            (if (/= (logand class 8) 0)
                (unless thai (setq thai p))
              (when thai
                (setq cuts (olb-measure--thai-cuts thai p cuts) thai nil)))
            (when (and before (olb-measure--char-break-p before class))
              (push p cuts))
            (setq before class p (1+ p))))
        (when thai
          (setq cuts (olb-measure--thai-cuts thai end cuts)))
        (nreverse cuts)))))

(defun olb-measure-kinsoku-p (m k)
  "Non-nil when the kinsoku rules keep a line of M from ending in front of box K.
This is for a space in front of box K: the line would end with a
character of category `<' that is not ASCII, such as an opening
bracket of Chinese, or the next start with one of category `>', such
as a closing one.  Emacs's fill checks the first; the second, which
it leaves to chance, is as bad a line start.  ASCII punctuation after
a space breaks as it does in Emacs."
  (olb-measure-gap-kinsoku-p (aref (olb-measured-ends m) (1- k))
                             (aref (olb-measured-starts m) k)
                             (aref (olb-measured-spaces m) k)))

(defun olb-measure-gap-kinsoku-p (end start space)
  "Non-nil when the kinsoku rules keep a line from ending in the gap END..START.
END is the end of a word and START the start of the next, SPACE the
width of the space between them on one line, in any unit: as for
`olb-measure-kinsoku-p', where the line would end at a space."
  (and enable-kinsoku
       (> space 0)
       (let ((before (char-before end))
             (after (char-after start)))
         (and (or (>= before 128) (>= after 128))
              (let ((table (olb-measure--class-table)))
                (or (and (>= before 128)
                         (/= (logand (olb-measure--class before table) 4) 0))
                    (and (>= after 128)
                         (/= (logand (olb-measure--class after table) 2) 0))))))))

(defun olb-measure-kinsoku-edges-p (start end)
  "Non-nil when the kinsoku rules may keep a line from ending beside a word.
The word runs from START to END: its first character is one that no
line may start with, or its last one that no line may end with, as
`olb-measure-gap-kinsoku-p' asks of a space in front of it or after it."
  (and enable-kinsoku
       (let ((first (char-after start)) (last (char-before end))
             (table (olb-measure--class-table)))
         (or (and (>= first 128) (/= (logand (olb-measure--class first table) 2) 0))
             (and (>= last 128) (/= (logand (olb-measure--class last table) 4) 0))))))

(defun olb-measure--joins-without-space-p (before after)
  "Non-nil when Emacs's fill joins lines at BEFORE and AFTER with no space.
BEFORE ends a line and AFTER starts the next: `fill-delete-newlines'
deletes the newline between them rather than make it a space."
  (and before after
       (let* ((table (olb-measure--class-table))
              (b (= (logand (olb-measure--class before table) 1) 1))
              (a (= (logand (olb-measure--class after table) 1) 1)))
         (if fill-separate-heterogeneous-words-with-space (and a b) (or a b)))
       (or (aref fill-nospace-between-words-table after)
           (aref fill-nospace-between-words-table before))
       t))

(defun olb-measure-fill-space (m k)
  "The `fill-space' of a newline that ends a line in front of box K of M, or nil.
It is what joining the lines again must put in the newline's place,
where Emacs's fill would not put it back by itself: no space where a
line ends between two characters and joining would add one, and the
space that the newline replaced next to a character of category `|',
which joining would drop.  Emacs's own fill marks its newlines the
same way."
  ;; A hyphen added at the line end is joined by its own property.
  (unless (memql (1- k) (olb-measured-hyphens m))
    (olb-measure-gap-fill-space (aref (olb-measured-ends m) (1- k))
                                (aref (olb-measured-starts m) k)
                                (/ (aref (olb-measured-spaces m) k)
                                   (olb-measured-unit m)))))

(defun olb-measure-gap-fill-space (end start columns)
  "The `fill-space' of a newline that ends a line in the gap END..START, or nil.
END is the end of a word and START the start of the next, which
filling parts by COLUMNS spaces on one line.  This is
`olb-measure-fill-space' for a line that ends in no hyphen added."
  (cond
   ((= columns 0)
    (unless (olb-measure--joins-without-space-p (char-before end)
                                                (char-after start))
      ""))
   ((let ((table (olb-measure--class-table)))
      (or (= (logand (olb-measure--class (char-before end) table) 1) 1)
          (= (logand (olb-measure--class (char-after start) table) 1) 1)))
    (make-string columns ?\s))))

(defun olb-measure-nospace-newlines (start to prefix-regexp)
  "The line ends between START and TO that stand for no space, as a vector.
Each is the first line end of the space between two words, after which
the text that PREFIX-REGEXP matches is a line prefix, as
`olb-measure-columns' reads it; it stands for no space where an earlier
fill ended a line between two characters (its `fill-space' is empty),
or where Emacs's fill would join the lines with none.  Return nil when
there is none.  START is the start of a word."
  (save-excursion
    (goto-char start)
    (let ((found nil))
      (while (search-forward "\n" to t)
        (let ((newline (1- (point))))
          (while (progn (when (looking-at prefix-regexp)
                          (goto-char (min to (match-end 0))))
                        (skip-chars-forward " \t" to)
                        (and (< (point) to) (eq (char-after) ?\n)))
            (forward-char 1))
          (when (and (< (point) to)
                     (let ((fill-space (get-text-property newline 'fill-space)))
                       (if fill-space
                           (equal fill-space "")
                         (olb-measure--joins-without-space-p
                          (char-before newline) (char-after)))))
            (push newline found))))
      (and found (vconcat (nreverse found))))))

;;; Text in columns

(defconst olb-measure--closers '(?\] ?\" ?' ?\) ?} ?» ?› ?” ?’)
  "Characters that may follow a sentence's end mark before its spaces.")

(defun olb-measure-sentence-end-p (end)
  "Return non-nil when the word that ends at END ends a sentence.
That is a period, question or exclamation mark, perhaps followed by
closing quotes and brackets, as the function `sentence-end' has them."
  ;; Asked of nearly every line end filling chooses: walked with
  ;; `char-before', it costs no marker.
  (let ((p end) (limit (max (point-min) (- end 8))))
    (while (and (> p limit) (memq (char-before p) olb-measure--closers))
      (setq p (1- p)))
    (memq (char-before p) '(?. ?? ?! ?… ?‽))))

(defun olb-measure--space (end next squeeze)
  "Columns of space that filling puts between the word ending at END and NEXT.
The text between them is whitespace, perhaps with line ends and the
prefixes after them.  SQUEEZE non-nil makes the spaces canonical, as
`canonically-space-region' does; otherwise they stay as written, a
line end counting as one space and a tab as `tab-width' columns."
  (let* ((newline (save-excursion (goto-char end) (search-forward "\n" next t)))
         (fill-space (and newline (get-text-property (1- newline) 'fill-space))))
    (cond
     ((equal fill-space "")
      ;; A line that an earlier fill ended between two characters.
      0)
     ((and newline (not fill-space)
           (olb-measure--joins-without-space-p (char-before (1- newline))
                                               (char-after next)))
      ;; Text without spaces between its words joins across the line end.
      0)
     (squeeze
      (if (and sentence-end-double-space
               (or (and (or newline (> (- next end) 1))
                        (olb-measure-sentence-end-p end))
                   ;; A full stop of CJK keeps two spaces where it has
                   ;; them, but gets none added at a line end.
                   (and (not newline) (> (- next end) 1)
                        (memq (char-before end) '(?。 ?． ?？ ?！)))))
          2
        (if (and colon-double-space (eq (char-before end) ?:)
                 (or newline (> (- next end) 1)))
            2
          1)))
     (t
      (let ((cols 0) (p end))
        (while (< p next)
          (let ((c (char-after p)))
            (cond ((eq c ?\s) (setq cols (1+ cols)))
                  ((eq c ?\t) (setq cols (+ cols tab-width)))
                  ((eq c ?\n)
                   ;; The line end becomes a space, two after a sentence.
                   (setq cols (+ cols (if (and sentence-end-double-space
                                               (olb-measure-sentence-end-p end))
                                          2 1)))
                   ;; What follows it up to NEXT is the prefix that goes.
                   (setq p next))))
          (setq p (1+ p)))
        cols)))))

(defun olb-measure--char-columns (from to)
  "Columns of the text FROM..TO, the sum of its characters' widths."
  (let ((cols 0))
    (while (< from to)
      (setq cols (+ cols (char-width (char-after from))) from (1+ from)))
    cols))

(defun olb-measure--space-before (n start prev-end join-next nosqueeze-before unit)
  "Units of space in front of box N, beginning at START, in a measure.
PREV-END ends the box before, JOIN-NEXT is non-nil when that box joins
this one, NOSQUEEZE-BEFORE and UNIT are those of `olb-measure-columns'."
  (cond ((or (null prev-end) join-next (= n 0)) 0)
        ((and (= start (1+ prev-end)) (eq (char-after prev-end) ?\s)) unit)
        (t (* unit (olb-measure--space prev-end start
                                      (>= prev-end nosqueeze-before))))))

(defun olb-measure-scratch (vectors n)
  "Grow each vector of VECTORS to hold at least N entries; return VECTORS.
VECTORS is a vector of vectors (nil before the first use) that a
measure writes its boxes into and copies out once at the end: kept
from one measure to the next, they cost no garbage.  A vector that
grows keeps its entries and at least doubles, so that boxes added one
by one are copied few times."
  (let ((old (length (or (aref vectors 0) []))))
    (when (< old n)
      (let ((size (max n (* 2 old) 64)))
        (dotimes (i (length vectors))
          (let ((v (aref vectors i)))
            (aset vectors i (if v
                                (vconcat v (make-vector (- size (length v)) 0))
                              (make-vector size 0))))))))
  vectors)

(defvar olb-measure--scratch (make-vector 4 nil)
  "Growing vectors that a measurement fills before it copies them out.
They are the starts, ends, widths and spaces of the boxes.")

(defun olb-measure--letter-p (c)
  "Non-nil when the character C is a letter."
  (and c (memq (get-char-code-property c 'general-category)
               '(Lu Ll Lt Lm Lo))))

(defun olb-measure--typed-hyphen-p (start end)
  "Non-nil when the word from START to END ends in a hyphen right after a letter."
  (and (> end (1+ start))
       (eq (char-before end) ?-)
       (olb-measure--letter-p (char-before (1- end)))))

(defun olb-measure-columns (from to prefix-regexp width first-width
                                 &optional nosqueeze-before hyphenation
                                 unhyphenate)
  "Measure the words between FROM and TO in columns; return an `olb-measured'.
Words are runs of characters other than spaces, tabs and newlines.
After each line end inside the region, the text that PREFIX-REGEXP
matches is a line prefix and no part of any word.  WIDTH and
FIRST-WIDTH are the columns available to a line and to the first
line.  Spaces in front of the words that start before
NOSQUEEZE-BEFORE, a position, are measured as they are written;
after it they are the canonical ones of filling.  HYPHENATION, a
dictionary of `olb-hyphen', splits words where they may be
hyphenated.

A line that ends in a hyphen right after a letter, with a letter at
the start of the next line, holds one word: it joins with no space.
A hyphen that an earlier fill wrote (its `olb-hyphen' property) is no
part of that word; any other stays in it, unless UNHYPHENATE, a
dictionary, has a hyphenation point there in the joined word."
  (let* ((join-next nil) (joins nil) (line-hyphen nil)
         (unit olb-measure-column-unit)
         (nosqueeze-before (or nosqueeze-before from))
         (scratch (olb-measure-scratch olb-measure--scratch 64))
         (starts (aref scratch 0)) (ends (aref scratch 1))
         (widths (aref scratch 2)) (spaces (aref scratch 3))
         (n 0) (prev-end nil))
    (save-excursion
      (goto-char from)
      (while (progn
               (skip-chars-forward " \t" to)
               (while (and (< (point) to) (eq (char-after) ?\n))
                 (forward-char 1)
                 (when (looking-at prefix-regexp)
                   (goto-char (min to (match-end 0))))
                 (skip-chars-forward " \t" to))
               (< (point) to))
        (let ((start (point))
              (cols nil) (cuts nil))
          ;; Printable ASCII is one column a character; anything else is
          ;; measured as a string, which is rare enough to afford.
          (skip-chars-forward "!-~" to)
          (if (or (>= (point) to) (memq (char-after) '(?\s ?\t ?\n)))
              (setq cols (- (point) start))
            (skip-chars-forward "^ \t\n" to)
            (setq cuts (olb-measure-run-cuts start (point)))
            ;; The pieces of a run that breaks are measured one by one.
            (setq cols (if cuts
                           (olb-measure--char-columns (car (last cuts)) (point))
                         (string-width (buffer-substring-no-properties
                                        start (point))))))
          ;; A hyphen that an earlier fill put at a line end is no part
          ;; of the word, which goes on after the line end.
          (let ((joined (and (> (point) (1+ start))
                             (eq (char-before) ?-)
                             (get-text-property (1- (point)) 'olb-hyphen))))
            (when joined
              (setq cols (1- cols)))
          ;; A word of a script without spaces: the pieces but the last,
          ;; with no space between them.
          (let ((from start))
            (dolist (cut cuts)
              (let ((w (olb-measure--char-columns from cut)))
                (when (= n (length starts))
                  (setq scratch (olb-measure-scratch olb-measure--scratch (1+ n))
                        starts (aref scratch 0) ends (aref scratch 1)
                        widths (aref scratch 2) spaces (aref scratch 3)))
                (aset starts n from)
                (aset ends n cut)
                (aset widths n (* unit w))
                (aset spaces n (if (= from start)
                                   (olb-measure--space-before
                                    n start prev-end join-next nosqueeze-before
                                    unit)
                                 0))
                (when (and join-next (= from start)) (push n joins))
                (setq from cut
                      prev-end cut
                      join-next nil
                      n (1+ n))))
            (setq start from))
          (when (= n (length starts))
            (setq scratch (olb-measure-scratch olb-measure--scratch (1+ n))
                  starts (aref scratch 0) ends (aref scratch 1)
                  widths (aref scratch 2) spaces (aref scratch 3)))
          (aset starts n start)
          (aset ends n (if joined (1- (point)) (point)))
          (aset widths n (* unit cols))
          (aset spaces n
                (cond ((null prev-end) 0)
                      (join-next (push n joins) 0)
                      ;; A word hyphenated across a line end.
                      ((and line-hyphen
                            (olb-measure--letter-p (char-after start))
                            (save-excursion
                              (goto-char prev-end)
                              (search-forward "\n" start t)))
                       (when (and unhyphenate
                                  (olb-measure--pattern-hyphen-p
                                   (aref starts (1- n)) prev-end start (point)
                                   unhyphenate))
                         ;; The hyphen goes, as one that filling wrote.
                         (aset ends (1- n) (1- prev-end))
                         (aset widths (1- n) (- (aref widths (1- n)) unit)))
                       (push n joins)
                       0)
                      ;; One space between two words stays one space.
                      ((and (= start (1+ prev-end))
                            (eq (char-after prev-end) ?\s))
                       unit)
                      ((= start prev-end) 0)
                      (t (* unit (olb-measure--space
                                  prev-end start
                                  (>= prev-end nosqueeze-before))))))
          (setq prev-end (point)
                join-next joined
                line-hyphen (and (not joined) (eq (char-before) ?-)
                                 (olb-measure--typed-hyphen-p start (point)))
                n (1+ n))))))
    (let ((m (olb-measured--make
              ;; The words are split straight from the scratch vectors:
              ;; copies of them would only be garbage.
              :starts (if hyphenation starts (substring starts 0 n))
              :ends (if hyphenation ends (substring ends 0 n))
              :widths (if hyphenation widths (substring widths 0 n))
              :spaces (if hyphenation spaces (substring spaces 0 n))
              :unit unit
              :width (* unit width)
              :first-width (* unit first-width)
              :hyphen-width unit
              :forbidden (nreverse joins))))
      (if hyphenation
          (olb-measure--hyphenate m hyphenation n)
        m))))

(defun olb-measure--pattern-hyphen-p (start hyphen-end next next-end dictionary)
  "Non-nil when DICTIONARY hyphenates the joined word at its line-end hyphen.
The word runs from START to HYPHEN-END, which is just after the
hyphen, and goes on from NEXT to NEXT-END on the next line."
  (let ((before (buffer-substring-no-properties start (1- hyphen-end))))
    (memql (length before)
           (olb-hyphen-points
            (concat before (buffer-substring-no-properties next next-end))
            dictionary))))

(defun olb-measure--columns-between (from to)
  "Columns of the text FROM..TO, as `string-width' counts them.
Printable ASCII is one column a character, read in place; other text
is measured as a string, which is rare enough to afford."
  (let ((p from) (c 0))
    (while (and (< p to) (<= ?! (setq c (char-after p))) (<= c ?~))
      (setq p (1+ p)))
    (if (= p to)
        (- to from)
      (string-width (buffer-substring-no-properties from to)))))

(defvar olb-measure--keys (make-vector 48 nil)
  "Scratch strings by length, in which a plain word is looked up.
The word cache of `olb-hyphen' copies a key it keeps, so a
redisplay that hyphenates a line of known words makes no string.")

(defun olb-measure-word (start end)
  "The word between START and END as a string, a scratch one when it is ASCII.
A scratch string is the same string for every word of its length, to
be read, such as by `olb-hyphen-points', and not kept: the next word
of that length overwrites it."
  (let ((len (- end start)))
    (if (>= len (length olb-measure--keys))
        (buffer-substring-no-properties start end)
      (let ((s (or (aref olb-measure--keys len)
                   (aset olb-measure--keys len (make-string len ?\s))))
            (i 0) (c 0))
        ;; Checked as copied: `skip-chars-forward' would parse its set
        ;; of characters anew for every word.
        (while (and (< i len) (< (setq c (char-after (+ start i))) 128))
          (aset s i c)
          (setq i (1+ i)))
        (if (< i len) (buffer-substring-no-properties start end) s)))))

(defvar olb-measure--pieces (make-vector 4 nil)
  "Growing vectors into which words are split before they are copied out.
They are the starts, ends, widths and spaces of the pieces, see
`olb-measure-scratch'.")

(defun olb-measure--hyphenate (m dictionary &optional n)
  "The measured paragraph M with its words split where DICTIONARY hyphenates them.
A word becomes pieces with no space between them; a hyphen may end
a line after each piece but the last, and a hyphen the word already
has ends a line with none added.  The pieces of a word that an
earlier fill hyphenated stay pieces, forbidden to break where the
word is no longer hyphenated.  N, if given, is the number of boxes
of M, whose vectors may then be longer."
  ;; The pieces are written into vectors of their own and copied out
  ;; once, and a word of one run is looked up in a scratch string:
  ;; most words have no point, and they cost no garbage.
  (let* ((starts (olb-measured-starts m)) (ends (olb-measured-ends m))
         (widths (olb-measured-widths m))
         (spaces (olb-measured-spaces m))
         (unit (olb-measured-unit m))
         (joins (olb-measured-forbidden m))
         (n (or n (length starts)))
         ;; A shorter word has no point (nor room for one of four).
         (shortest (max 4 (let ((mins (olb-hyphen-dictionary-minimums dictionary)))
                            (+ (car mins) (cdr mins)))))
         (scratch (olb-measure-scratch olb-measure--pieces (max 64 n)))
         (new-starts (aref scratch 0)) (new-ends (aref scratch 1))
         (new-widths (aref scratch 2)) (new-spaces (aref scratch 3))
         (hyphens nil) (forbidden nil)
         (count 0) (k 0))
    (cl-macrolet ((piece (from to width space)
                    `(progn
                       (when (= count (length new-starts))
                         (setq scratch (olb-measure-scratch olb-measure--pieces (1+ count))
                               new-starts (aref scratch 0) new-ends (aref scratch 1)
                               new-widths (aref scratch 2) new-spaces (aref scratch 3)))
                       (aset new-starts count ,from)
                       (aset new-ends count ,to)
                       (aset new-widths count ,width)
                       (aset new-spaces count ,space)
                       (setq count (1+ count)))))
      (while (< k n)
        ;; A word: box K and the boxes joined to it.
        (let ((last k))
          (while (and joins (< (car joins) (1+ last))) (pop joins))
          (while (and joins (= (car joins) (1+ last)))
            (setq last (1+ last))
            (pop joins))
          (let* ((start (aref starts k))
                 (runs (and (> last k)
                            (cl-loop for b from k to last
                                     collect (cons (aref starts b) (aref ends b)))))
                 ;; The last word stays whole: split, it would make a
                 ;; last line of one word look like a line of two boxes,
                 ;; which the search does not keep from being the last.
                 (points
                  (and (< last (1- n))
                       (if runs
                           (let ((text (mapconcat
                                        (lambda (r)
                                          (buffer-substring-no-properties (car r) (cdr r)))
                                        runs "")))
                             (and (>= (length text) 4)
                                  (olb-hyphen-points text dictionary)))
                         (let ((end (aref ends k)))
                           (and (>= (- end start) shortest)
                                (olb-hyphen-points (olb-measure-word start end)
                                                   dictionary)))))))
            (if (not (or runs points))
                ;; A box not joined to the next was measured as
                ;; `olb-measure--columns-between' measures it.
                (piece start (aref ends k)
                       (if (< k (1- n)) (aref widths k)
                         (* unit (olb-measure--columns-between start (aref ends k))))
                       (aref spaces k))
              ;; The pieces of a word: one run of text, or the runs of one
              ;; that an earlier fill hyphenated across line ends.
              (let ((runs (or runs (list (cons start (aref ends k)))))
                    (offset 0)
                    (first t))
                (dolist (r runs)
                  (let* ((len (- (cdr r) (car r)))
                         (cuts (cl-remove-if-not (lambda (p) (and (> p offset)
                                                                  (< p (+ offset len))))
                                                 points))
                         (from (car r)))
                    (dolist (c (append cuts (list (+ offset len))))
                      (let ((to (+ (car r) (- c offset))))
                        (piece from to (* unit (olb-measure--columns-between from to))
                               (if first (aref spaces k) 0))
                        (setq first nil from to)
                        (cond
                         ((= c (+ offset len))
                          ;; The end of a run: a join to the next run, if any.
                          (when (< (cdr r) (cdr (car (last runs))))
                            (cond ((and (< last (1- n)) (eq (char-before to) ?-)))
                                  ((memql c points) (push (1- count) hyphens))
                                  (t (push count forbidden)))))
                         ((eq (char-before to) ?-))
                         (t (push (1- count) hyphens)))))
                    (setq offset (+ offset len)))))))
          (setq k (1+ last)))))
    (olb-measured--make
     :starts (substring new-starts 0 count)
     :ends (substring new-ends 0 count)
     :widths (substring new-widths 0 count)
     :spaces (substring new-spaces 0 count)
     :unit unit
     :width (olb-measured-width m)
     :first-width (olb-measured-first-width m)
     :hyphens (nreverse hyphens)
     :hyphen-width (olb-measured-hyphen-width m)
     :forbidden (nreverse forbidden))))

(defun olb-measure-unload-function ()
  "Remove the record types' tags before `olb-measure' is unloaded."
  (olb-unload-leftovers)
  ;; Go on with the standard unloading.
  nil)

(provide 'olb-measure)

;;; olb-measure.el ends here
