;;; olb-break.el --- Break measured paragraphs into lines  -*- lexical-binding: t; -*-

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

;; The room that breaks: a measured paragraph (`olb-measured') goes in,
;; with a justification and the rules against breaks, and its breaks
;; come out in its own box numbering, with their cost.  Everything that
;; decides where lines end is here, and nowhere else:
;;
;; - the line width, the first line's too (`olb-break-line-width'), and
;;   the natural width of a line (`olb-break-natural-width');
;; - the engine's items, built from the measured paragraph
;;   (`olb-break-items'), and the search on them by the module or the
;;   Lisp search (`olb-break'), with the emergency-stretch retry and the
;;   retry that keeps a last word off a line of its own;
;; - a line too wide (`olb-break-overfull-p'), and a word or a run of
;;   words too wide for any line, set on a line of its own;
;; - the rules against breaks, asked as filling wants them (lazily,
;;   about the breaks the search chose) or given as a list of gaps, as
;;   the display has them (`olb-break-paragraph');
;; - the figures that explain shows (`olb-break-figures').
;;
;; Filling (`olb-fill-breaks'), the display (`olb-visual-mode') and
;; shr's rendering (`olb-shr-mode') all break through
;; `olb-break-paragraph'.  The settings that the engines take, and
;; pushing them, belong to olb.el, with the options.

;;; Code:

(require 'cl-lib)
(require 'olb)
(require 'olb-measure)

(declare-function olb-c-break-with-arrays "ext:olb-c"
                  (ideal-prefix min-prefix max-prefix glue-ideals glue-shrinks
                                glue-stretches hyphen-pos hyphen-width
                                line-width lead-spaces trail-spaces
                                forbidden-pos tail-protrudes hyphen-protrude
                                first-line-width))

;;; A measured paragraph's lines

(defsubst olb-break-line-width (m k)
  "Return the width, in M's units, of the line of M from box K on.
The first line, at box 0, has a width of its own."
  (if (= k 0) (olb-measured-first-width m) (olb-measured-width m)))

(defun olb-break-natural-width (m from to &optional bare)
  "Return the natural width of the line of boxes FROM..TO-1 of M, in its units.
That is the boxes with the spaces between them as measured, and the
hyphen that a line gains when it ends at one, unless BARE."
  (let ((widths (olb-measured-widths m))
        (spaces (olb-measured-spaces m))
        (w (+ (aref (olb-measured-widths m) from)
              (if (and (not bare) (< to (olb-measure-count m)))
                  (olb-measure-hyphen-width m (1- to))
                0)))
        (k (1+ from)))
    (while (< k to)
      (setq w (+ w (aref spaces k) (aref widths k)) k (1+ k)))
    w))

(defun olb-break-too-wide-p (m from to)
  "Non-nil when boxes FROM..TO-1 of M, two or more, are too wide for one line."
  (and (> (- to from) 1)
       (> (olb-break-natural-width m from to) (olb-break-line-width m from))))

(defun olb-break-shares (extra weights from to &optional nearest)
  "Return EXTRA parted among WEIGHTS FROM..TO-1 in proportion, as integers.
WEIGHTS is a vector of numbers whose sum over the range is above 0;
the value is a vector of the TO - FROM shares.  The running sum of
the shares is rounded down (to the nearest with NEAREST, a half up),
so that the shares add up to EXTRA exactly.  This is how a line's
slack is spread over its spaces."
  (let ((total 0) (i from))
    (while (< i to)
      (setq total (+ total (aref weights i)) i (1+ i)))
    (let ((out (make-vector (- to from) 0)) (cum 0) (given 0))
      (setq i from)
      (while (< i to)
        (setq cum (+ cum (aref weights i)))
        (let ((upto (if nearest
                        (floor (+ (* 2 extra cum) total) (* 2 total))
                      (floor (* extra cum) total))))
          (aset out (- i from) (- upto given))
          (setq given upto i (1+ i))))
      out)))

;;; The engine's items

(defvar olb-break--zeros (make-hash-table :test #'eql :weakness 'value)
  "Vectors of zeros by length, shared by every paragraph of that length.
The engine only reads its items, so one vector serves them all.")

(defun olb-break--zeros (n)
  "Return a vector of N zeros that nobody may change."
  (or (gethash n olb-break--zeros)
      (puthash n (make-vector n 0) olb-break--zeros)))

(defun olb-break-engine-width (units)
  "Return a line width of UNITS as the engine takes it, 1 to 2^31 - 1 units.
A fill column of nil reads as the largest fixnum: any width past what
the engine takes is as good as endless."
  (max 1 (min 2147483647 units)))

(defun olb-break-items (m from to justify &optional forbidden)
  "Return the engine's items, an `olb-items', for boxes FROM..TO-1 of M.
JUSTIFY non-nil lets the spaces stretch (and shrink, where M allows
it) as the model says; ragged text keeps its spaces as they are.
FORBIDDEN is an ascending list of the paragraph's gaps (box indices
of M) at which no line may end.  The first line of the run is a first
line only when FROM is 0."
  (let* ((n (- to from))
         (widths (olb-measured-widths m))
         (spaces (olb-measured-spaces m))
         (script (olb-measured-script-stretches m))
         (stretch (if justify olb-space-stretch 0))
         (shrink (if (and justify (olb-measured-shrinkable m))
                     olb-space-shrink 0))
         (ideal (make-vector (1+ n) 0))
         ;; Rigid glue has the same sums for all three widths: one vector
         ;; serves as the three.
         (minimum (if (> shrink 0) (make-vector (1+ n) 0) ideal))
         (maximum (if (> stretch 0) (make-vector (1+ n) 0) ideal))
         (glue-ideals (make-vector n 0))
         (glue-shrinks (if (> shrink 0) (make-vector n 0) (olb-break--zeros n)))
         (glue-stretches (if (> stretch 0) (make-vector n 0)
                           (olb-break--zeros n)))
         ;; Counted first, so that a hyphenated paragraph's points cost
         ;; no list of their own.
         (hyphens (let ((count 0) (i 0))
                    (dolist (b (olb-measured-hyphens m))
                      (when (and (>= b from) (< b to))
                        (setq count (1+ count))))
                    (let ((v (make-vector count 0)))
                      (dolist (b (olb-measured-hyphens m) v)
                        (when (and (>= b from) (< b to))
                          (aset v i (- b from))
                          (setq i (1+ i)))))))
         (forb (let (f)
                 (dolist (g forbidden (vconcat (nreverse f)))
                   (when (and (> g from) (< g to))
                     (push (- g from) f)))))
         (k 0) (i 0) (mn 0) (mx 0))
    (if (and (eq minimum ideal) (eq maximum ideal))
        (while (< k n)
          (let ((space (if (= k 0) 0 (aref spaces (+ from k)))))
            (aset glue-ideals k space)
            (setq i (+ i (aref widths (+ from k)) space)
                  k (1+ k))
            (aset ideal k i)))
      (while (< k n)
        (let* ((box (aref widths (+ from k)))
               (space (if (= k 0) 0 (aref spaces (+ from k))))
               (up (if (> stretch 0)
                       (if (and script (= space 0))
                           (aref script (+ from k))
                         (round (* stretch space)))
                     0))
               (down (if (> shrink 0) (round (* shrink space)) 0)))
          (aset glue-ideals k space)
          (when (> up 0) (aset glue-stretches k up))
          (when (> down 0) (aset glue-shrinks k down))
          (setq i (+ i box space)
                mn (+ mn box (- space down))
                mx (+ mx box space up))
          (setq k (1+ k))
          (aset ideal k i)
          (aset minimum k mn)
          (aset maximum k mx))))
    (let ((zeros (olb-break--zeros (1+ n))))
      (olb-items-create
       :ideal-prefix ideal :min-prefix minimum :max-prefix maximum
       :glue-ideals glue-ideals :glue-shrinks glue-shrinks
       :glue-stretches glue-stretches :hyphen-pos hyphens
       :hyphen-width (if (> (length hyphens) 0) (olb-measured-hyphen-width m) 0)
       :line-width (olb-break-engine-width (olb-measured-width m))
       :lead-spaces zeros :trail-spaces zeros :forbidden-pos forb
       :tail-protrudes zeros
       :hyphen-protrude (if (> (length hyphens) 0)
                            (olb-units olb-hyphen-protrude (olb-measured-unit m))
                          0)
       :first-line-width (if (= from 0)
                             (olb-break-engine-width (olb-measured-first-width m))
                           0)))))

;;; The search

(defun olb-break--search (items unit justify wide)
  "Break ITEMS measured at UNIT a column; WIDE for a line-wide emergency stretch.
JUSTIFY non-nil when the lines are justified."
  (let ((backend (olb-backend))
        (key (list unit (and justify t)
                   (and (or wide (null (olb-emergency-stretch-columns justify)))
                        (olb-items-line-width items)))))
    (apply #'olb-use-settings key)
    (funcall (if (eq backend 'module)
                 #'olb-c-break-with-arrays
               #'olb-kp-break-with-arrays)
             (olb-items-ideal-prefix items) (olb-items-min-prefix items)
             (olb-items-max-prefix items) (olb-items-glue-ideals items)
             (olb-items-glue-shrinks items) (olb-items-glue-stretches items)
             (olb-items-hyphen-pos items) (olb-items-hyphen-width items)
             (olb-items-line-width items) (olb-items-lead-spaces items)
             (olb-items-trail-spaces items) (olb-items-forbidden-pos items)
             (olb-items-tail-protrudes items) (olb-items-hyphen-protrude items)
             (olb-items-first-line-width items))))

(defun olb-break--items-line-width (items start)
  "The width of the line of ITEMS from gap START."
  (if (and (= start 0) (> (olb-items-first-line-width items) 0))
      (olb-items-first-line-width items)
    (olb-items-line-width items)))

;;;###autoload
(defun olb-break-overfull-p (items breaks)
  "Non-nil when a line of ITEMS that ends at BREAKS is too wide but not a lone box.
Such a line is the final pass's last resort where the emergency
stretch left a stretch of the paragraph too loose to set, or where
no break may part the words it holds.  A line is
too wide as the search judges it: when even its shrunk width exceeds
the width available, or for the last line its natural width."
  (let* ((ideal (olb-items-ideal-prefix items))
         (minimum (olb-items-min-prefix items))
         (glue (olb-items-glue-ideals items))
         (shrink (olb-items-glue-shrinks items))
         (hyphens (append (olb-items-hyphen-pos items) nil))
         (n (1- (length ideal)))
         (start 0) (found nil))
    (while (and breaks (not found))
      (let* ((end (car breaks))
             (hyphen (memql (1- end) hyphens))
             (set (if (= end n)
                      (- (aref ideal end) (aref ideal start) (aref glue start))
                    (- (aref minimum end) (aref minimum start)
                       (- (aref glue start) (aref shrink start)))))
             (available (+ (olb-break--items-line-width items start)
                           (if hyphen (olb-items-hyphen-protrude items)
                             (aref (olb-items-tail-protrudes items) end)))))
        (when (and (> end (1+ start))
                   (> (+ set (if hyphen (olb-items-hyphen-width items) 0))
                      available))
          (setq found t))
        (setq start end breaks (cdr breaks))))
    found))

(defun olb-break--once (items unit justify)
  "Break ITEMS at UNIT units a column as they are; JUSTIFY as for `olb-break'.
A paragraph that the emergency stretch cannot set, or sets only with
a line that is too wide, is broken again with a stretch as wide as
its lines."
  (let ((result (olb-break--search items unit justify nil)))
    (if (and (olb-emergency-stretch-columns justify)
             (or (null result)
                 (olb-break-overfull-p items (car result))))
        (or (olb-break--search items unit justify t) result)
      result)))

(defun olb-break--last-word-alone-p (items breaks)
  "Non-nil when BREAKS end ITEMS on a lone box that could join the one before.
That is a last line holding only the last box, after a line before
it, where the last two boxes would fit on one line together."
  (let* ((ideal (olb-items-ideal-prefix items))
         (n (1- (length ideal))))
    (and (cdr breaks) (>= n 2)
         (= (car (last breaks 2)) (1- n))
         (<= (- (aref ideal n) (aref ideal (- n 2))
                (aref (olb-items-glue-ideals items) (- n 2)))
             (+ (olb-break--items-line-width items (- n 2))
                (aref (olb-items-tail-protrudes items) n))))))

(defun olb-break--keep-last-words-together (items)
  "A copy of ITEMS in which no line may end in front of the last box."
  (let* ((n (1- (length (olb-items-ideal-prefix items))))
         (forbidden (olb-items-forbidden-pos items))
         (copy (copy-sequence items)))
    (unless (and (> (length forbidden) 0)
                 (= (aref forbidden (1- (length forbidden))) (1- n)))
      (setf (olb-items-forbidden-pos copy) (vconcat forbidden (list (1- n)))))
    copy))

;;;###autoload
(defun olb-break (items unit justify)
  "Break the measured paragraph ITEMS; return (BREAKS . COST) or nil.
ITEMS is an `olb-items' record, as `olb-break-items' makes it,
measured at UNIT units a column; JUSTIFY non-nil when the lines are to
be justified.  BREAKS is the ascending list of the gaps that end the
lines.  A paragraph that the emergency stretch cannot set, or sets
only with a line that is too wide, is broken again with a stretch as
wide as its lines.

With `olb-avoid-one-word-last-line', a paragraph that the search ends
on a line of its last word alone is broken again with the break in
front of that word forbidden, and the new setting wins unless it has
a line too wide.  The search alone prefers such a line to any
setting that needs the emergency stretch: a lone box on a line costs
much, but not without bound, and the emergency stretch is granted
only to a paragraph that has no setting without it."
  (let ((result (olb-break--once items unit justify)))
    (if (and result olb-avoid-one-word-last-line
             (olb-break--last-word-alone-p items (car result)))
        (let* ((together (olb-break--keep-last-words-together items))
               (again (olb-break--once together unit justify)))
          (if (and again (not (olb-break-overfull-p together (car again))))
              again
            result))
      result)))

(defun olb-break--rate-lines (items unit justify breaks final wide)
  "The figures of the lines of ITEMS that end at BREAKS; see `olb-line-figures'.
UNIT and JUSTIFY are as there.  FINAL non-nil rates them as the final
pass does, and WIDE non-nil with an emergency stretch as wide as the
line."
  (olb-push-settings unit justify
                      (and (or wide (null (olb-emergency-stretch-columns justify)))
                           (olb-items-line-width items))
                      t)
  (let ((hyphens (append (olb-items-hyphen-pos items) nil))
        (n (1- (length (olb-items-ideal-prefix items))))
        (start 0) (class 1) (run 0) (lines nil))
    (dolist (end breaks)
      (let ((f (olb-kp-line-figures items start end class run final)))
        (setq f (plist-put f :slack (/ (plist-get f :slack) (float unit))))
        (when (and (= end n) (> end (1+ start))
                   (eq (plist-get f :outcome) 'feasible))
          (setq f (plist-put f :last t)))
        (setq f (plist-put f :pass (cond (wide 'wide) (final 'final) (t 'first))))
        (push f lines)
        (setq class (or (plist-get f :class) 0)
              run (if (memql (1- end) hyphens) (1+ run) 0)
              start end)))
    (nreverse lines)))

;;;###autoload
(defun olb-line-figures (items unit justify breaks &optional pass)
  "Return how the search rates each line of ITEMS that ends at BREAKS.
ITEMS is an `olb-items' record, as `olb-break-items' makes it,
measured at UNIT units a column; JUSTIFY non-nil rates the lines as
justified.  BREAKS is an ascending list of line ends, the last the
number of boxes, as `olb-break' returns them; any other lines may be
rated too, such as those of another filler.

The value is a list of plists, one a line, as `olb-kp-line-figures'
gives them: :slack, in columns, :outcome, and for a line the search
may take :badness, :class (the fitness class, 0 tight to 3 very
loose) and :demerits, and :last non-nil for a last line of two
boxes or more, which the search rates by its fill alone, with no
badness or class of its own; :pass says how the lines were rated.

They are rated as the search's first pass rates them (:pass
`first'); where that pass cannot take one of them, all are rated as
the final pass, with the emergency stretch, rates them (`final');
and where even that leaves one it cannot take, with a stretch as
wide as the line (`wide'), as `olb-break' sets such a paragraph.
PASS, one of these symbols, rates them in that pass alone, as for
setting another filler's lines beside olb's.  The settings are those
in force; both engines rate a line alike, so the figures hold
whichever of them breaks."
  (let ((lines nil)
        (passes (if pass
                    (list (list (not (eq pass 'first)) (eq pass 'wide)))
                  (append '((nil nil) (t nil))
                          (and (olb-emergency-stretch-columns justify) '((t t)))))))
    (while passes
      (setq lines (apply #'olb-break--rate-lines items unit justify breaks (pop passes)))
      (unless (delq nil (mapcar (lambda (f)
                                  (not (eq (plist-get f :outcome) 'feasible)))
                                lines))
        (setq passes nil)))
    lines))

;;; A measured paragraph, broken

(defun olb-break-figures (m justify breaks &optional pass)
  "Return how the search rates the lines of the measured paragraph M.
The lines end at BREAKS, and are justified when JUSTIFY is non-nil;
PASS is as for `olb-line-figures', which gives the value."
  (olb-line-figures (olb-break-items m 0 (olb-measure-count m) justify)
                    (olb-measured-unit m) justify breaks pass))

(defun olb-break--shift (result from to)
  "Return RESULT, of breaking boxes FROM..TO-1, in the paragraph's numbering.
RESULT is (BREAKS . COST) with BREAKS counted from FROM; nil, which
only absurd settings give, is one line, ending at TO."
  (cond ((null result) (cons (list to) 0.0))
        ((= from 0) result)
        (t (cons (mapcar (lambda (g) (+ g from)) (car result)) (cdr result)))))

(defun olb-break--runs (m break &optional nobreak)
  "Break the measured paragraph M with a word too wide for any line set apart.
BREAK is called with the first box and the box after the last of each
run between such words, and returns (BREAKS . COST) for it, BREAKS
ascending box indices of M.  NOBREAK, a function of a box index K,
says whether no line may end in front of box K: a too-wide word is
parted from its neighbours only where a line may end, and otherwise
stays in their run.  Return (BREAKS . COST) for the whole paragraph."
  (let* ((n (olb-measure-count m))
         (widths (olb-measured-widths m))
         (from 0) (k 0) (breaks nil) (cost 0.0))
    (cl-flet ((run (to)
                (let ((r (funcall break from to)))
                  (setq breaks (nconc breaks (car r))
                        cost (+ cost (cdr r))))))
      (while (< k n)
        (when (> (aref widths k) (olb-break-line-width m k))
          (when (and (> k from) (not (and nobreak (funcall nobreak k))))
            (run k)
            (setq from k))
          (when (or (= (1+ k) n) (not (and nobreak (funcall nobreak (1+ k)))))
            (if (= from k)
                (setq breaks (nconc breaks (list (1+ k))))
              (run (1+ k)))
            (setq from (1+ k))))
        (setq k (1+ k)))
      (when (< from n) (run n)))
    (cons breaks cost)))

(defun olb-break--asking (m from to justify nobreak)
  "Break boxes FROM..TO-1 of M, asking NOBREAK about the breaks chosen.
Return (BREAKS . COST), BREAKS ascending box indices of M.  Breaks that
NOBREAK refuses are forbidden and the run broken again, until every
chosen break is allowed.  One refused softly (`sentence') is allowed
again where the run is set with a line too wide that holds it."
  (let ((forbidden (olb-measured-forbidden m)) (checked nil) (result nil)
        (soft nil) (items nil) (again t))
    (while again
      (setq again nil)
      (setq items (olb-break-items m from to justify forbidden)
            result (olb-break--shift
                    (olb-break items (olb-measured-unit m) justify) from to))
      (dolist (g (car result))
        (when (and (< g to) (not (memq g checked)))
          (push g checked)
          (let ((why (funcall nobreak m g)))
            (when why
              (when (eq why 'sentence) (push g soft))
              (setq forbidden (sort (cons g forbidden) #'<)
                    again t)))))
      (when (and soft (not again))
        (let ((line-start from))
          (dolist (line-end (car result))
            (when (olb-break-too-wide-p m line-start line-end)
              (dolist (g soft)
                (when (and (> g line-start) (< g line-end))
                  (push g (olb-measured-allowed m))
                  (setq soft (delq g soft)
                        forbidden (delq g forbidden)
                        again t))))
            (setq line-start line-end)))))
    ;; Only a line too wide can hold a run that no line holds.
    (or (and (olb-break-overfull-p items (mapcar (lambda (g) (- g from))
                                                  (car result)))
             (olb-break--set-wide-run-apart m from to justify nobreak (car result)))
        result)))

(defun olb-break--set-wide-run-apart (m from to justify nobreak breaks)
  "Set apart a run of boxes too wide for a line that no break may split.
BREAKS are the line ends the search chose for boxes FROM..TO-1 of M,
and NOBREAK the rules against breaks, as for `olb-break--asking'.
Words joined by forbidden breaks and wider than a line leave the
search no line that fits, and its last resort may put more words on
that overfull line.  When a line of BREAKS holds such a run, return
\(BREAKS . COST) with the run alone on its line and the boxes around it
broken apart, as for a word too wide for any line; else nil."
  (let ((line-start from) (found nil))
    (dolist (line-end breaks)
      (when (and (not found) (> (- line-end line-start) 1)
                 (> (olb-break-natural-width m line-start line-end t)
                    (olb-break-line-width m line-start)))
        (let ((run-start line-start) (k (1+ line-start)))
          (while (and (not found) (<= k line-end))
            (when (or (= k line-end) (not (funcall nobreak m k)))
              (when (and (> (- k run-start) 1)
                         (> (olb-break-natural-width m run-start k t)
                            (olb-break-line-width m run-start)))
                (setq found (cons run-start k)))
              (setq run-start k))
            (setq k (1+ k)))))
      (setq line-start line-end))
    (when found
      (let ((before (and (> (car found) from)
                         (olb-break--asking m from (car found) justify nobreak)))
            (after (and (< (cdr found) to)
                        (olb-break--asking m (cdr found) to justify nobreak))))
        (cons (append (car before) (list (cdr found)) (car after))
              (+ (or (cdr before) 0.0) (or (cdr after) 0.0)))))))

(defun olb-break--given (m from to justify forbidden keep-last-word)
  "Break boxes FROM..TO-1 of M with no line end at the gaps FORBIDDEN.
Return (BREAKS . COST), BREAKS ascending box indices of M.  Words
that no gap may part, wider than a line, leave no setting: then the
rules give way.  KEEP-LAST-WORD is as for `olb-break-paragraph'."
  (let* ((unit (olb-measured-unit m))
         (result (or (olb-break (olb-break-items m from to justify forbidden)
                                unit justify)
                     (and forbidden
                          (olb-break (olb-break-items m from to justify)
                                     unit justify)))))
    (when (and keep-last-word result (= to (olb-measure-count m)) (> (- to from) 2)
               (memql (- to from 1) (car result))
               (> (aref (olb-measured-spaces m) (1- to)) 0))
      (let* ((items (olb-break-items m from to justify
                                     (if (memql (1- to) forbidden) forbidden
                                       (append forbidden (list (1- to))))))
             (again (olb-break items unit justify)))
        (when (and again (not (olb-break-overfull-p items (car again))))
          (setq result again))))
    (olb-break--shift result from to)))

(defun olb-break-paragraph (m justify &optional rules keep-last-word)
  "Break the measured paragraph M into lines; return (BREAKS . COST).
BREAKS is the ascending list of the paragraph's line ends: each entry
is the index of the box in front of which a line ends, the last the
number of boxes.  COST is the total demerits.  JUSTIFY non-nil breaks
for justified lines.  A word too wide for any line stands on a line
of its own, and the words around it are broken on their own: a
search over the whole paragraph could as well bridge it with one
overfull line holding them all.

RULES are the rules against breaks:
- nil: a line may end at any gap;
- a list: the ascending gaps at which no line may end, unless the
  words they join are wider than a line, which no setting could hold
  otherwise;
- a function of M and a box index K, which says whether no line may
  end in front of box K: non-nil refuses the break, and `sentence'
  refuses it softly, where a line too wide is the only other way.  It
  is asked only about the breaks that the search chooses, and about
  the gaps around a word too wide for any line.  A run of words that
  no break may part and no line holds is set on a line of its own.
  The gaps allowed after all are noted in `olb-measured-allowed'.

KEEP-LAST-WORD non-nil breaks a paragraph whose last line holds its
last word alone again with its last two words kept together, and
sets it so when no line is then too wide, whether or not the two fit
on one line; `olb-avoid-one-word-last-line' asks that only where
they fit."
  (if (functionp rules)
      (olb-break--runs
       m (lambda (from to) (olb-break--asking m from to justify rules))
       (lambda (k)
         (let ((why (funcall rules m k)))
           ;; Kept with the word, the space after a sentence end
           ;; would be on a line too wide.
           (if (eq why 'sentence)
               (progn (push k (olb-measured-allowed m)) nil)
             why))))
    (olb-break--runs
     m (lambda (from to)
         (olb-break--given m from to justify rules keep-last-word))
     (and rules (lambda (k) (memq k rules))))))

(provide 'olb-break)

;;; olb-break.el ends here
