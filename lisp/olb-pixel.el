;;; olb-pixel.el --- Measure text in pixels for the olb line breaker  -*- lexical-binding: t; -*-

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

;; Measuring beside `olb-measure-columns', for the rooms that only
;; display: `olb-pixel-measure' measures a line as a window shows it,
;; in pixels with the faces of the text in a graphical frame, in
;; columns in a text terminal, and returns a measured paragraph of
;; its own kind (`olb-pixel-measured'), which the engine's items are
;; made from as from any other.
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

;;; Code:

(require 'cl-lib)
(require 'olb)
(require 'olb-measure)
(require 'olb-hyphen)

(cl-defstruct (olb-pixel-measured (:include olb-measured)
                                  (:constructor olb-pixel-measured--make)
                                  (:copier nil))
  "A line measured as a window shows it."
  (faces nil :documentation
         "The faces named by the face properties of the measured text."))

(defvar olb-pixel--font-widths (make-hash-table :test #'eq :weakness 'key)
  "Advance widths by font: font object -> char-table of widths in pixels.
An entry is a width, or `exact' for a character that the display
engine must measure in its context.")

(put 'olb-pixel-widths 'char-table-extra-slots 0)

;; A line's boxes are written into growing vectors and copied out at
;; the end, so a line costs four vectors whatever its length.
(defvar olb-pixel--scratch (make-vector 5 nil)
  "Growing vectors that a measure fills before it copies them out.
They are the starts, ends, widths and spaces of the boxes, and the
width of the hyphen after each box of `olb-pixel--hyphen-list', see
`olb-measure-scratch'.  Hyphen widths of other boxes are left over
from earlier lines.")
(defvar olb-pixel--hyphen-list nil
  "Scratch: the boxes after which a hyphen may break, newest first.")
(defvar olb-pixel--script-gaps nil
  "Scratch: the boxes with the glue of a script without spaces in front.")

(defun olb-pixel-text-width (window beg end)
  "Width of the text BEG..END as the display engine of WINDOW lays it out.
WINDOW shows the current buffer.  The width is in pixels, or columns
in a text terminal.  The buffer is narrowed to the text first, since
the engine measures from the start of the line."
  (save-restriction
    (narrow-to-region beg end)
    (car (window-text-pixel-size window beg end))))

(defun olb-pixel--font-table (font)
  "The char-table of advance widths of FONT."
  (or (gethash font olb-pixel--font-widths)
      (puthash font (make-char-table 'olb-pixel-widths)
               olb-pixel--font-widths)))

(defsubst olb-pixel--special-p (c)
  "Non-nil when the character C is not shown by its own advance width."
  (or (< c 32) (= c 127)
      (aref composition-function-table c)
      (and (>= c 128) (aref glyphless-char-display c))))

(defun olb-pixel--advance (font c pos window)
  "Advance width in pixels of the character C in the run at POS, or `exact'.
FONT is the font of the run around POS; a character beyond ASCII is
looked up in the font that the fontset gives the character at POS in
WINDOW, which is C itself."
  (if (olb-pixel--special-p c)
      'exact
    ;; The glyph of C itself, from a string: POS may hold another
    ;; character, as when the width of a space is wanted for a run.
    (let* ((f (if (< c 128) font (font-at pos window)))
           (glyphs (and f (font-get-glyphs f 0 1 (string c))))
           (glyph (and glyphs (aref glyphs 0))))
      (if glyph (aref glyph 4) 'exact))))

(defun olb-pixel--run-font (p end window)
  "Font of the run P..END in WINDOW, looked up at an ASCII character if any.
A character beyond ASCII may come from a fallback font that says
nothing about the others."
  (let ((q (save-excursion
             (goto-char p)
             (skip-chars-forward "^\0-\177" end)
             (if (< (point) end) (point) p))))
    (font-at q window)))

(defun olb-pixel--opaque (beg end)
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

(defun olb-pixel--run-end (p end splits)
  "End of the run of unchanging text properties from P, at most END.
SPLITS, sorted, are further positions where a run ends."
  (let ((e (next-property-change p nil end)))
    (while (and splits (<= (car splits) p)) (setq splits (cdr splits)))
    (if (and splits (< (car splits) e)) (car splits) e)))

(defun olb-pixel--width-of (c q graphic table font dt window)
  "Width of the character C at Q, or nil when only the display engine can tell.
GRAPHIC, TABLE, FONT and DT are the measure's frame kind, width
table, run font and display table; WINDOW shows the text."
  (cond
   ((and dt (aref dt c)) nil)
   ((not graphic) (if (olb-pixel--special-p c) nil (char-width c)))
   ((null table) nil)
   (t (let ((w (or (aref table c)
                   (aset table c (olb-pixel--advance font c q window)))))
        (and (integerp w) w)))))

(defun olb-pixel-measure (window from to width unit &optional reuse dictionary)
  "Measure the words between FROM and TO as WINDOW displays them.
Return an `olb-pixel-measured'.  The text holds no line end; words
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
         (opaque (olb-pixel--opaque from to))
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
         (run-end from) (table nil) (font nil) (space-w 1)
         (scratch (olb-measure-scratch olb-pixel--scratch 64))
         (starts (aref scratch 0)) (ends (aref scratch 1))
         (widths (aref scratch 2)) (spaces (aref scratch 3)))
    (setq olb-pixel--hyphen-list nil
          olb-pixel--script-gaps nil)
    (while (and intervals (<= (cdar intervals) from))
      (setq intervals (cdr intervals)))
    (cl-macrolet ((fetch ()
                    ;; The vectors again, after they may have grown.
                    '(setq starts (aref scratch 0) ends (aref scratch 1)
                           widths (aref scratch 2) spaces (aref scratch 3)))
                  (new-run (q)
                    `(progn
                       (setq run-end (olb-pixel--run-end ,q to splits))
                       (let ((f (get-text-property ,q 'face))
                             (g (get-text-property ,q 'font-lock-face)))
                         (when (and f (not (member f faces))) (push f faces))
                         (when (and g (not (member g faces))) (push g faces)))
                       (when graphic
                         (setq font (olb-pixel--run-font ,q run-end window)
                               table (and font (olb-pixel--font-table font))
                               space-w (or (and table
                                                (olb-pixel--width-of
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
              (when (>= n (length starts))
                (olb-measure-scratch scratch (1+ n))
                (fetch))
              (aset spaces n (cond ((= n 0) 0)
                                   ((= space-factor 1) space)
                                   (t (round (* space-factor space)))))
              (aset starts n p)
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
                                  (setq w (olb-pixel--width-of ch p graphic table
                                                               font dt window)))
                                (if w (setq box (+ box w)) (setq exact t)))
                              (setq p (1+ p))))))
                      (setq p end)))
                  (setq more (and (< p to)
                                  (or (and intervals (>= p (caar intervals)))
                                      (not (memq (char-after p) '(?\s ?\t)))))))
                ;; The fonts of the text after an opaque part are found anew.
                (when exact (setq run-end p))
                (aset ends n p)
                (aset widths n
                      (if exact
                          (olb-pixel-text-width window (aref starts n) p)
                        box))
                (let ((cuts (and (not opaque) (not plain)
                                 ;; Most words are ASCII, which has no cuts.
                                 (progn (goto-char start)
                                        (< (skip-chars-forward "\0-\177" p)
                                           (- p start)))
                                 (olb-measure-run-cuts start p))))
                  (setq n (cond
                           (cuts
                            (olb-pixel--split-script
                             n cuts (or exact mixed) window graphic table font dt))
                           ((and minimum (not exact) (not mixed)
                                 (>= (- p start) minimum))
                            (olb-pixel--split-word
                             n dictionary graphic table font dt window))
                           (t (1+ n))))
                  ;; Splitting may have grown them.
                  (fetch))))))))
    ;; The last word stays whole: split, it would make a last line of
    ;; one word look like a line of two boxes, which the search does not
    ;; keep from being the last.
    (while (and (> n 1) (= (aref spaces (1- n)) 0)
                (= (aref ends (- n 2)) (aref starts (1- n)))
                ;; Characters of a script without spaces are no word.
                (not (memq (1- n) olb-pixel--script-gaps)))
      (setq n (1- n))
      (aset ends (1- n) (aref ends n))
      (aset widths (1- n) (+ (aref widths (1- n)) (aref widths n)))
      (setq olb-pixel--hyphen-list
            (cl-remove-if (lambda (h) (>= h (1- n))) olb-pixel--hyphen-list)))
    ;; The list was pushed as measured: reversed, it is the boxes in
    ;; ascending order, and it becomes the result's own.
    (let ((hyphens (nreverse olb-pixel--hyphen-list)) (hyphen-width 0)
          (hyphen-widths (aref scratch 4))
          (script (and olb-pixel--script-gaps
                       (let ((v (make-vector n 0))
                             (stretch (olb-units olb-script-stretch unit)))
                         (dolist (k olb-pixel--script-gaps v)
                           (when (< k n) (aset v k stretch)))))))
      (setq olb-pixel--hyphen-list nil)
      (dolist (h hyphens)
        (setq hyphen-width (max hyphen-width (aref hyphen-widths h))))
      (if (and reuse (= (olb-measure-count reuse) n))
          (progn
            (dotimes (k n)
              (aset (olb-measured-starts reuse) k (aref starts k))
              (aset (olb-measured-ends reuse) k (aref ends k))
              (aset (olb-measured-widths reuse) k (aref widths k))
              (aset (olb-measured-spaces reuse) k (aref spaces k)))
            (setf (olb-measured-unit reuse) unit
                  (olb-measured-width reuse) width
                  (olb-measured-first-width reuse) width
                  (olb-pixel-measured-faces reuse) faces
                  (olb-measured-hyphens reuse) hyphens
                  (olb-measured-hyphen-width reuse) hyphen-width
                  (olb-measured-script-stretches reuse) script
                  (olb-measured-hyphen-widths reuse)
                  (and hyphens
                       (let ((v (or (olb-measured-hyphen-widths reuse)
                                    (make-vector n 0))))
                         (fillarray v 0)
                         (dolist (h hyphens v)
                           (aset v h (aref hyphen-widths h))))))
            reuse)
        (olb-pixel-measured--make
         :starts (substring starts 0 n)
         :ends (substring ends 0 n)
         :widths (substring widths 0 n)
         :spaces (substring spaces 0 n)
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
                                 (aset v h (aref hyphen-widths h))))))))))

(defun olb-pixel--split-script (n cuts exact window graphic table font dt)
  "Split box N of the scratch vectors at CUTS, ascending positions inside it.
The pieces have no space between them, only the glue of a script
without spaces, and their boxes go to `olb-pixel--script-gaps'.
Their widths add up their characters' widths, as GRAPHIC, TABLE, FONT,
DT and WINDOW give them to `olb-pixel--width-of', or come from the
display engine when EXACT.  Return the number of boxes now written."
  (let* ((scratch (olb-measure-scratch olb-pixel--scratch (+ n (length cuts) 1)))
         (starts (aref scratch 0)) (ends (aref scratch 1))
         (widths (aref scratch 2)) (spaces (aref scratch 3))
         (start (aref starts n))
         (end (aref ends n))
         (total (aref widths n))
         (used 0) (from start))
    (dolist (cut cuts)
      (let ((w (if exact
                   (olb-pixel-text-width window from cut)
                 (let ((w 0) (q from))
                   (while (< q cut)
                     (setq w (+ w (or (olb-pixel--width-of
                                       (char-after q) q graphic table font dt window)
                                      0))
                           q (1+ q)))
                   w))))
        (aset starts n from)
        (aset ends n cut)
        (aset widths n w)
        (setq used (+ used w) from cut n (1+ n))
        (aset spaces n 0)
        (push n olb-pixel--script-gaps)))
    (aset starts n from)
    (aset ends n end)
    ;; The display engine measures a run wider than the window only as
    ;; far as the window: the last piece is measured on its own too.
    (aset widths n (if exact
                       (olb-pixel-text-width window from end)
                     (max 0 (- total used))))
    (1+ n)))

(defun olb-pixel--split-word (n dictionary graphic table font dt window)
  "Split box N of the scratch vectors where DICTIONARY hyphenates its word.
The word is in one font, whose widths TABLE holds for every character
of it, or TABLE is nil in a text terminal: the widths of its pieces
are looked up only for the words that have a hyphenation point.
GRAPHIC, FONT, DT and WINDOW are as for `olb-pixel--width-of', which
gives the width of a hyphen in the word's font; a word whose hyphen
cannot be measured stays whole.  A piece of no width is never made:
its characters go to the next.  Push the hyphen positions to
`olb-pixel--hyphen-list' and return the number of boxes now written."
  (let* ((start (aref (aref olb-pixel--scratch 0) n))
         (end (aref (aref olb-pixel--scratch 1) n))
         (points (olb-hyphen-points (olb-measure-word start end) dictionary))
         ;; Measured only for a word with a point: most have none.
         (hyphen (and points
                      (olb-pixel--width-of ?- (1- end) graphic table
                                           font dt window))))
    (unless (and hyphen (> hyphen 0))
      (setq points nil))
    (if (null points)
        (1+ n)
      ;; A piece at each point at most, and one after the last.
      (let* ((scratch (olb-measure-scratch olb-pixel--scratch
                                           (+ n (length points) 1)))
             (starts (aref scratch 0)) (ends (aref scratch 1))
             (widths (aref scratch 2)) (spaces (aref scratch 3))
             (hyphen-widths (aref scratch 4))
             (total (aref widths n))
             (from 0) (k 0) (w 0) (used 0))
        (dolist (cut points)
          (while (< k cut)
            (let ((c (char-after (+ start k))))
              (setq w (+ w (if table (aref table c) (char-width c))) k (1+ k))))
          (when (and (> w 0) (< (+ used w) total))
            (when (> from 0)
              ;; Pieces after the first: no space in front.
              (aset spaces n 0)
              (aset starts n (+ start from)))
            (aset ends n (+ start cut))
            (aset widths n w)
            (unless (eq (char-before (+ start cut)) ?-)
              (aset hyphen-widths n hyphen)
              (push n olb-pixel--hyphen-list))
            (setq used (+ used w) w 0 from cut n (1+ n))))
        (when (> from 0)
          (aset spaces n 0)
          (aset starts n (+ start from)))
        (aset ends n end)
        (aset widths n (- total used))
        (1+ n)))))

(defun olb-pixel-unload-function ()
  "Remove the record type's tags before `olb-pixel' is unloaded."
  (olb-unload-leftovers)
  ;; Go on with the standard unloading.
  nil)

(provide 'olb-pixel)

;;; olb-pixel.el ends here
