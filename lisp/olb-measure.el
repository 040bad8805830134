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
It is 0 where no hyphen is added.  A line measured in pixels has a
width for each hyphen, in the font of the word that it ends."
  (let ((each (and (olb-measured-pixels-p m) (olb-measured-pixels-hyphen-widths m))))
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
  (and enable-kinsoku
       (> (aref (olb-measured-spaces m) k) 0)
       (let ((before (char-before (aref (olb-measured-ends m) (1- k))))
             (after (char-after (aref (olb-measured-starts m) k))))
         (and (or (>= before 128) (>= after 128))
              (let ((table (olb-measure--class-table)))
                (or (and (>= before 128)
                         (/= (logand (olb-measure--class before table) 4) 0))
                    (and (>= after 128)
                         (/= (logand (olb-measure--class after table) 2) 0))))))))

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
  (let* ((end (aref (olb-measured-ends m) (1- k)))
         (start (aref (olb-measured-starts m) k))
         (columns (/ (aref (olb-measured-spaces m) k) (olb-measured-unit m))))
    (cond
     ;; A hyphen added at the line end is joined by its own property.
     ((memql (1- k) (olb-measured-hyphens m)) nil)
     ((= columns 0)
      (unless (olb-measure--joins-without-space-p (char-before end)
                                                  (char-after start))
        ""))
     ((let ((table (olb-measure--class-table)))
        (or (= (logand (olb-measure--class (char-before end) table) 1) 1)
            (= (logand (olb-measure--class (char-after start) table) 1) 1)))
      (make-string columns ?\s)))))

;;; Text in columns

(defconst olb-measure--closers "]\"')}»›”’"
  "Characters that may follow a sentence's end mark before its spaces.")

(defun olb-measure-sentence-end-p (end)
  "Return non-nil when the word that ends at END ends a sentence.
That is a period, question or exclamation mark, perhaps followed by
closing quotes and brackets, as the function `sentence-end' has them."
  (save-excursion
    (goto-char end)
    (skip-chars-backward olb-measure--closers (- end 8))
    (memq (char-before) '(?. ?? ?! ?… ?‽))))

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

(defvar olb-measure--scratch (make-vector 4 nil)
  "Growing vectors that a measurement fills before it copies them out.
They are the starts, ends, widths and spaces of the boxes.")

(defun olb-measure--scratch (n)
  "The scratch vectors, each with room for at least N boxes."
  (when (< (length (or (aref olb-measure--scratch 0) [])) n)
    (let ((size (max n (* 2 (length (or (aref olb-measure--scratch 0) []))) 64)))
      (dotimes (i 4)
        (let ((v (make-vector size 0))
              (old (aref olb-measure--scratch i)))
          (when old
            (dotimes (k (length old)) (aset v k (aref old k))))
          (aset olb-measure--scratch i v)))))
  olb-measure--scratch)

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
         (scratch (olb-measure--scratch 64))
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
                  (setq scratch (olb-measure--scratch (1+ n))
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
            (setq scratch (olb-measure--scratch (1+ n))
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

(defvar olb-measure--pieces (make-vector 4 nil)
  "Growing vectors into which words are split before they are copied out.
They are the starts, ends, widths and spaces of the pieces.")

(defun olb-measure--pieces (n)
  "The vectors of `olb-measure--pieces', each with room for at least N boxes."
  (let ((old (aref olb-measure--pieces 0)))
    (when (< (length (or old [])) n)
      (let ((size (max n (* 2 (length (or old []))) 64)))
        (dotimes (i 4)
          (let ((v (make-vector size 0))
                (old (aref olb-measure--pieces i)))
            (when old
              (dotimes (k (length old)) (aset v k (aref old k))))
            (aset olb-measure--pieces i v))))))
  olb-measure--pieces)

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
         (scratch (olb-measure--pieces (max 64 n)))
         (new-starts (aref scratch 0)) (new-ends (aref scratch 1))
         (new-widths (aref scratch 2)) (new-spaces (aref scratch 3))
         (hyphens nil) (forbidden nil)
         (count 0) (k 0))
    (cl-macrolet ((piece (from to width space)
                    `(progn
                       (when (= count (length new-starts))
                         (setq scratch (olb-measure--pieces (1+ count))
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
                                (olb-hyphen-points (olb-measure--word start end)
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

;;; Text in pixels

;; The display-only wrapping measures a line as a window shows it:
;; in pixels with the faces of the text in a graphical frame, in
;; columns in a text terminal.
;;
;; A word's width is the sum of its characters' advance widths in the
;; font that the window uses for them, which is what the display
;; engine adds up for text that does not compose.  The fonts are found
;; once per run of unchanging text properties (`font-at'), and the
;; widths come from a cache: per font object, a char-table of advance
;; widths, filled from `font-get-glyphs' as characters are first met.
;; The cache needs no flushing: widths in a font never change, text
;; scaling or another family or weight is another font object, and the
;; table is weak on its keys, so the widths of a font that Emacs closes
;; go with it.
;;
;; What a sum of advances cannot tell is measured by the display engine
;; itself, with `window-text-pixel-size' over the word in the buffer:
;; characters that compose (emoji sequences, combining marks, anything
;; `composition-function-table' has rules for), characters that no
;; font has, control characters, display-table entries, and text under
;; a `display', `invisible' or `composition' property or an overlay
;; with such properties or with strings.  Such text is never broken
;; inside: the whitespace in it belongs to the box around it.  The
;; engine measures from the start of a line, so the buffer is narrowed
;; to the word first; a word costs about 10 us that way, against well
;; under 1 us from the cache.

(cl-defstruct (olb-measured-pixels (:include olb-measured)
                                   (:constructor olb-measured-pixels--make)
                                   (:copier nil))
  "A line measured as a window shows it."
  (faces nil :documentation
         "The faces named by the face properties of the measured text.")
  (hyphen-widths nil :documentation
                 "Vector: width of the hyphen after each box, 0 where none is added.
It is nil when no word is hyphenated.  The search is given the widest
of them as `hyphen-width', so that a line it sets never overflows;
the line that ends at a hyphen is then set with its own."))

(defvar olb-measure--font-widths (make-hash-table :test #'eq :weakness 'key)
  "Advance widths by font: font object -> char-table of widths in pixels.
An entry is a width, or `exact' for a character that the display
engine must measure in its context.")

(put 'olb-measure-widths 'char-table-extra-slots 0)

;; The walk writes its boxes into these and copies them out at the end,
;; so a line costs four vectors whatever its length.
(defvar olb-measure--starts (make-vector 64 0))
(defvar olb-measure--ends (make-vector 64 0))
(defvar olb-measure--widths (make-vector 64 0))
(defvar olb-measure--spaces (make-vector 64 0))
(defvar olb-measure--hyphen-list nil
  "Scratch: the boxes after which a hyphen may break, newest first.")
(defvar olb-measure--hyphen-widths (make-vector 64 0)
  "Scratch: the width of the hyphen after each box of `olb-measure--hyphen-list'.
Entries of other boxes are left over from earlier lines.")
(defvar olb-measure--script-gaps nil
  "Scratch: the boxes with the glue of a script without spaces in front.")

(defun olb-measure--grow (n)
  "Make the scratch vectors hold at least N + 1 boxes, keeping their contents."
  (when (>= n (length olb-measure--starts))
    (let ((size (* 2 (length olb-measure--starts))))
      (while (>= n size) (setq size (* 2 size)))
      (dolist (v '(olb-measure--starts olb-measure--ends olb-measure--widths
                                       olb-measure--spaces olb-measure--hyphen-widths))
        (set v (vconcat (symbol-value v)
                        (make-vector (- size (length (symbol-value v))) 0)))))))

(defun olb-measure-pixel-width (window beg end)
  "Width of the text BEG..END as the display engine of WINDOW lays it out.
WINDOW shows the current buffer.  The width is in pixels, or columns
in a text terminal.  The buffer is narrowed to the text first, since
the engine measures from the start of the line."
  (save-restriction
    (narrow-to-region beg end)
    (car (window-text-pixel-size window beg end))))

(defun olb-measure--font-table (font)
  "The char-table of advance widths of FONT."
  (or (gethash font olb-measure--font-widths)
      (puthash font (make-char-table 'olb-measure-widths)
               olb-measure--font-widths)))

(defsubst olb-measure--special-p (c)
  "Non-nil when the character C is not shown by its own advance width."
  (or (< c 32) (= c 127)
      (aref composition-function-table c)
      (and (>= c 128) (aref glyphless-char-display c))))

(defun olb-measure--advance (font c pos window)
  "Advance width in pixels of the character C in the run at POS, or `exact'.
FONT is the font of the run around POS; a character beyond ASCII is
looked up in the font that the fontset gives the character at POS in
WINDOW, which is C itself."
  (if (olb-measure--special-p c)
      'exact
    ;; The glyph of C itself, from a string: POS may hold another
    ;; character, as when the width of a space is wanted for a run.
    (let* ((f (if (< c 128) font (font-at pos window)))
           (glyphs (and f (font-get-glyphs f 0 1 (string c))))
           (glyph (and glyphs (aref glyphs 0))))
      (if glyph (aref glyph 4) 'exact))))

(defun olb-measure--run-font (p end window)
  "Font of the run P..END in WINDOW, looked up at an ASCII character if any.
A character beyond ASCII may come from a fallback font that says
nothing about the others."
  (let ((q (save-excursion
             (goto-char p)
             (skip-chars-forward "^\0-\177" end)
             (if (< (point) end) (point) p))))
    (font-at q window)))

(defun olb-measure--opaque (beg end)
  "Parts of BEG..END that only the display engine can measure, and font splits.
Return (SPLITS . INTERVALS): SPLITS, the sorted positions where the
face of an overlay starts or ends; INTERVALS, the sorted (START . END)
of text under a `display', `invisible' or `composition' property,
or under an overlay with such properties or with strings.  Overlays
with a non-nil `olb-visual' property are the wrapping's own and count
for nothing."
  (let ((intervals nil) (splits nil))
    (dolist (prop '(display invisible composition))
      (let ((p beg))
        (while (< p end)
          (let ((next (next-single-property-change p prop nil end)))
            (when (get-text-property p prop)
              (push (cons p next) intervals))
            (setq p next)))))
    (dolist (o (overlays-in beg end))
      (unless (overlay-get o 'olb-visual)
        (let ((s (max beg (overlay-start o))) (e (min end (overlay-end o))))
          (when (and (< s e) (or (overlay-get o 'display) (overlay-get o 'invisible)))
            (push (cons s e) intervals))
          (when (and (overlay-get o 'before-string) (< s end))
            (push (cons s (1+ s)) intervals))
          (when (and (overlay-get o 'after-string) (> e beg))
            (push (cons (1- e) e) intervals))
          (when (overlay-get o 'face)
            (push s splits)
            (push e splits)))))
    (cons (sort splits #'<)
          (sort intervals (lambda (a b) (< (car a) (car b)))))))

(defun olb-measure--run-end (p end splits)
  "End of the run of unchanging text properties from P, at most END.
SPLITS, sorted, are further positions where a run ends."
  (let ((e (next-property-change p nil end)))
    (while (and splits (<= (car splits) p)) (setq splits (cdr splits)))
    (if (and splits (< (car splits) e)) (car splits) e)))

(defun olb-measure--width-of (c q graphic table font dt window)
  "Width of the character C at Q, or nil when only the display engine can tell.
GRAPHIC, TABLE, FONT and DT are the measure's frame kind, width
table, run font and display table; WINDOW shows the text."
  (cond
   ((and dt (aref dt c)) nil)
   ((not graphic) (if (olb-measure--special-p c) nil (char-width c)))
   ((null table) nil)
   (t (let ((w (or (aref table c)
                   (aset table c (olb-measure--advance font c q window)))))
        (and (integerp w) w)))))

(defun olb-measure-pixels (window from to width unit &optional reuse dictionary)
  "Measure the words between FROM and TO as WINDOW displays them.
Return an `olb-measured-pixels'.  The text holds no line end; words
are separated by spaces and tabs.  Widths are pixels in a graphical
frame and columns in a text terminal; WIDTH is the width of every
line in the same units, and UNIT the units of a column.  A space is
as wide as in the font of the text around it, times
`olb-space-width'; a tab counts as `tab-width' spaces, the most it
can take.

REUSE, if given, is an earlier result that nobody needs any more:
when it has as many boxes, its vectors are filled and it is returned
instead of a new one, which spares the garbage collector while a line
is typed in.

DICTIONARY, a dictionary of `olb-hyphen', splits words where they may
be hyphenated, as `olb-measure-columns' does: the pieces are boxes with
no space between them, and a hyphen may end a line after each piece
but one that ends in a hyphen of its own.  The hyphen is measured in
the font of the character before it.  A word with text that only the
display engine can measure, or whose faces change inside it, stays
whole."
  ;; The loop is the hot path: no closures, whose captured variables
  ;; would each cost an indirection at every character.
  (let* ((graphic (display-graphic-p (window-frame window)))
         (opaque (olb-measure--opaque from to))
         (splits (car opaque))
         (intervals (cdr opaque))
         (dt (or (window-display-table window) buffer-display-table
                 standard-display-table))
         (space-factor olb-space-width)
         (faces nil)
         (minimum (and dictionary
                       (let ((m (olb-hyphen-dictionary-minimums dictionary)))
                         (max 2 (+ (car m) (cdr m))))))
         (p from) (n 0)
         ;; A line of ASCII has no word to cut between characters.
         (plain (save-excursion
                  (goto-char from)
                  (= (skip-chars-forward "\0-\177" to) (- to from))))
         (run-end from) (table nil) (font nil) (space-w 1))
    (setq olb-measure--hyphen-list nil
          olb-measure--script-gaps nil)
    (while (and intervals (<= (cdar intervals) from))
      (setq intervals (cdr intervals)))
    (cl-macrolet ((new-run (q)
                    `(progn
                       (setq run-end (olb-measure--run-end ,q to splits))
                       (let ((f (get-text-property ,q 'face))
                             (g (get-text-property ,q 'font-lock-face)))
                         (when (and f (not (member f faces))) (push f faces))
                         (when (and g (not (member g faces))) (push g faces)))
                       (when graphic
                         (setq font (olb-measure--run-font ,q run-end window)
                               table (and font (olb-measure--font-table font))
                               space-w (or (and table
                                                (olb-measure--width-of
                                                 ?\s ,q graphic table font dt window))
                                           (frame-char-width (window-frame window))))))))
      (save-excursion
        (while (< p to)
          (let ((space 0) (c nil))
            ;; The whitespace in front of the next box.
            (while (and (< p to)
                        (memq (setq c (char-after p)) '(?\s ?\t))
                        (not (and intervals (>= p (caar intervals)))))
              (when (>= p run-end) (new-run p))
              (setq space (+ space (if (eq c ?\t) (* tab-width space-w) space-w))
                    p (1+ p)))
            (when (< p to)
              (when (>= n (length olb-measure--starts))
                (olb-measure--grow n))
              (aset olb-measure--spaces n (cond ((= n 0) 0)
                                                ((= space-factor 1) space)
                                                (t (round (* space-factor space)))))
              (aset olb-measure--starts n p)
              (let ((box 0) (exact nil) (more t) (mixed nil) (opaque nil)
                    (start p))
                (while more
                  (if (and intervals (>= p (caar intervals)))
                      ;; Opaque text: the box runs at least to its end.
                      (setq exact t opaque t
                            p (max p (min to (cdar intervals)))
                            intervals (cdr intervals))
                    ;; A run of ordinary characters, up to the next
                    ;; whitespace or opaque text.
                    (goto-char p)
                    (skip-chars-forward "^ \t" (if intervals (min to (caar intervals)) to))
                    (let ((end (point)))
                      (unless exact
                        (while (and (< p end) (not exact))
                          (when (>= p run-end)
                            (when (> p start) (setq mixed t))
                            (new-run p))
                          (let ((stop (min end run-end)))
                            (while (and (< p stop) (not exact))
                              (let* ((ch (char-after p))
                                     (w (and table (not (and dt (aref dt ch)))
                                             (aref table ch))))
                                (unless (integerp w)
                                  (setq w (olb-measure--width-of ch p graphic table
                                                                 font dt window)))
                                (if w (setq box (+ box w)) (setq exact t)))
                              (setq p (1+ p))))))
                      (setq p end)))
                  (setq more (and (< p to)
                                  (or (and intervals (>= p (caar intervals)))
                                      (not (memq (char-after p) '(?\s ?\t)))))))
                ;; The fonts of the text after an opaque part are found anew.
                (when exact (setq run-end p))
                (aset olb-measure--ends n p)
                (aset olb-measure--widths n
                      (if exact
                          (olb-measure-pixel-width window (aref olb-measure--starts n) p)
                        box))
                (let ((cuts (and (not opaque) (not plain)
                                 ;; Most words are ASCII, which has no cuts.
                                 (progn (goto-char start)
                                        (< (skip-chars-forward "\0-\177" p)
                                           (- p start)))
                                 (olb-measure-run-cuts start p))))
                  (setq n (cond
                           (cuts
                            (olb-measure--split-script
                             n cuts (or exact mixed) window graphic table font dt))
                           ((and minimum (not exact) (not mixed)
                                 (>= (- p start) minimum))
                            (olb-measure--split-word
                             n dictionary graphic table font dt window))
                           (t (1+ n)))))))))))
    ;; The last word stays whole: split, it would make a last line of
    ;; one word look like a line of two boxes, which the search does not
    ;; keep from being the last.
    (while (and (> n 1) (= (aref olb-measure--spaces (1- n)) 0)
                (= (aref olb-measure--ends (- n 2)) (aref olb-measure--starts (1- n)))
                ;; Characters of a script without spaces are no word.
                (not (memq (1- n) olb-measure--script-gaps)))
      (setq n (1- n))
      (aset olb-measure--ends (1- n) (aref olb-measure--ends n))
      (aset olb-measure--widths (1- n) (+ (aref olb-measure--widths (1- n))
                                          (aref olb-measure--widths n)))
      (setq olb-measure--hyphen-list
            (cl-remove-if (lambda (h) (>= h (1- n))) olb-measure--hyphen-list)))
    ;; The list was pushed as measured: reversed, it is the boxes in
    ;; ascending order, and it becomes the result's own.
    (let ((hyphens (nreverse olb-measure--hyphen-list)) (hyphen-width 0)
          (script (and olb-measure--script-gaps
                       (let ((v (make-vector n 0))
                             (stretch (olb-units olb-script-stretch unit)))
                         (dolist (k olb-measure--script-gaps v)
                           (when (< k n) (aset v k stretch)))))))
      (setq olb-measure--hyphen-list nil)
      (dolist (h hyphens)
        (setq hyphen-width (max hyphen-width (aref olb-measure--hyphen-widths h))))
    (if (and reuse (= (olb-measure-count reuse) n))
        (progn
          (dotimes (k n)
            (aset (olb-measured-starts reuse) k (aref olb-measure--starts k))
            (aset (olb-measured-ends reuse) k (aref olb-measure--ends k))
            (aset (olb-measured-widths reuse) k (aref olb-measure--widths k))
            (aset (olb-measured-spaces reuse) k (aref olb-measure--spaces k)))
          (setf (olb-measured-unit reuse) unit
                (olb-measured-width reuse) width
                (olb-measured-first-width reuse) width
                (olb-measured-pixels-faces reuse) faces
                (olb-measured-hyphens reuse) hyphens
                (olb-measured-hyphen-width reuse) hyphen-width
                (olb-measured-script-stretches reuse) script
                (olb-measured-pixels-hyphen-widths reuse)
                (and hyphens
                     (let ((v (or (olb-measured-pixels-hyphen-widths reuse)
                                  (make-vector n 0))))
                       (fillarray v 0)
                       (dolist (h hyphens v)
                         (aset v h (aref olb-measure--hyphen-widths h))))))
          reuse)
      (olb-measured-pixels--make
       :starts (substring olb-measure--starts 0 n)
       :ends (substring olb-measure--ends 0 n)
       :widths (substring olb-measure--widths 0 n)
       :spaces (substring olb-measure--spaces 0 n)
       :unit unit
       :shrinkable t
       :width width
       :first-width width
       :faces faces
       :hyphens hyphens
       :hyphen-width hyphen-width
       :script-stretches script
       :hyphen-widths (and hyphens
                           (let ((v (make-vector n 0)))
                             (dolist (h hyphens v)
                               (aset v h (aref olb-measure--hyphen-widths h))))))))))

(defun olb-measure--split-script (n cuts exact window graphic table font dt)
  "Split box N of the scratch vectors at CUTS, ascending positions inside it.
The pieces have no space between them, only the glue of a script
without spaces, and their boxes go to `olb-measure--script-gaps'.
Their widths add up their characters' widths, as GRAPHIC, TABLE, FONT,
DT and WINDOW give them to `olb-measure--width-of', or come from the
display engine when EXACT.  Return the number of boxes now written."
  (let* ((start (aref olb-measure--starts n))
         (end (aref olb-measure--ends n))
         (total (aref olb-measure--widths n))
         (used 0) (from start))
    (dolist (cut cuts)
      (let ((w (if exact
                   (olb-measure-pixel-width window from cut)
                 (let ((w 0) (q from))
                   (while (< q cut)
                     (setq w (+ w (or (olb-measure--width-of
                                       (char-after q) q graphic table font dt window)
                                      0))
                           q (1+ q)))
                   w))))
        (when (>= (1+ n) (length olb-measure--starts)) (olb-measure--grow (1+ n)))
        (aset olb-measure--starts n from)
        (aset olb-measure--ends n cut)
        (aset olb-measure--widths n w)
        (setq used (+ used w) from cut n (1+ n))
        (aset olb-measure--spaces n 0)
        (push n olb-measure--script-gaps)))
    (aset olb-measure--starts n from)
    (aset olb-measure--ends n end)
    ;; The display engine measures a run wider than the window only as
    ;; far as the window: the last piece is measured on its own too.
    (aset olb-measure--widths n (if exact
                                    (olb-measure-pixel-width window from end)
                                  (max 0 (- total used))))
    (1+ n)))

(defvar olb-measure--keys (make-vector 48 nil)
  "Scratch strings by length, in which a plain word is looked up.
The word cache of `olb-hyphen' copies a key it keeps, so a
redisplay that hyphenates a line of known words makes no string.")

(defun olb-measure--word (start end)
  "The word between START and END as a string, a scratch one when it is ASCII."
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

(defun olb-measure--split-word (n dictionary graphic table font dt window)
  "Split box N of the scratch vectors where DICTIONARY hyphenates its word.
The word is in one font, whose widths TABLE holds for every character
of it, or TABLE is nil in a text terminal: the widths of its pieces
are looked up only for the words that have a hyphenation point.
GRAPHIC, FONT, DT and WINDOW are as for `olb-measure--width-of', which
gives the width of a hyphen in the word's font; a word whose hyphen
cannot be measured stays whole.  A piece of no width is never made:
its characters go to the next.  Push the hyphen positions to
`olb-measure--hyphen-list' and return the number of boxes now written."
  (let* ((start (aref olb-measure--starts n))
         (end (aref olb-measure--ends n))
         (points (olb-hyphen-points (olb-measure--word start end) dictionary))
         ;; Measured only for a word with a point: most have none.
         (hyphen (and points
                      (olb-measure--width-of ?- (1- end) graphic table
                                             font dt window))))
    (unless (and hyphen (> hyphen 0))
      (setq points nil))
    (if (null points)
        (1+ n)
      (let ((total (aref olb-measure--widths n))
            (from 0) (k 0) (w 0) (used 0))
        (dolist (cut points)
          (while (< k cut)
            (let ((c (char-after (+ start k))))
              (setq w (+ w (if table (aref table c) (char-width c))) k (1+ k))))
          (when (and (> w 0) (< (+ used w) total))
            (when (> from 0)
              ;; Pieces after the first: no space in front.
              (when (>= n (length olb-measure--starts)) (olb-measure--grow n))
              (aset olb-measure--spaces n 0)
              (aset olb-measure--starts n (+ start from)))
            (aset olb-measure--ends n (+ start cut))
            (aset olb-measure--widths n w)
            (unless (eq (char-before (+ start cut)) ?-)
              (aset olb-measure--hyphen-widths n hyphen)
              (push n olb-measure--hyphen-list))
            (setq used (+ used w) w 0 from cut n (1+ n))))
        (when (> from 0)
          (when (>= n (length olb-measure--starts)) (olb-measure--grow n))
          (aset olb-measure--spaces n 0)
          (aset olb-measure--starts n (+ start from)))
        (aset olb-measure--ends n end)
        (aset olb-measure--widths n (- total used))
        (1+ n)))))

(defun olb-measure-unload-function ()
  "Remove the record types' tags before `olb-measure' is unloaded."
  (olb-unload-leftovers)
  ;; Go on with the standard unloading.
  nil)

(provide 'olb-measure)

;;; olb-measure.el ends here
