;;; olb-kp.el --- Knuth-Plass total-fit line breaking in plain Emacs Lisp  -*- lexical-binding: t; -*-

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

;; The same optimal break search as the olb module, for an Emacs that
;; runs without the module.  `olb-kp-break-with-arrays' takes the
;; fifteen measured paragraph items of `olb-c-break-with-arrays', in the
;; same order, and returns (BREAKS . COST) or nil just as the module
;; does: the costs agree bit for bit, because every float operation is
;; made in the same order on the same values.
;;
;; A paragraph of n boxes has gaps 0..n; gap k lies in front of box k
;; and a line from gap i to gap j holds boxes i..j-1.  The search keeps,
;; for every gap, the cheapest chain of lines from gap 0 that ends
;; there.  A first pass accepts only lines that fit; when it leaves the
;; paragraph end unreached, a final pass starts afresh with the
;; emergency stretch and lets overfull lines bridge the gaps that no
;; acceptable line reaches.
;;
;; The eight penalty settings are the variables below, read once when a
;; search starts; bind them with `let' or set them all at once with
;; `olb-kp-set-penalties'.  They start at the module's own defaults,
;; so that a fresh Lisp search and a fresh module break alike; the
;; package does not rely on them, since olb.el hands both engines its
;; options (`olb-line-penalty' and the rest) before it breaks.

;;; Code:

(require 'cl-lib)

(defvar olb-kp-line-penalty 10
  "Base penalty of every line, an integer.")
(defvar olb-kp-hyphen-penalty 50
  "Penalty of a line that ends at a hyphen break, an integer.")
(defvar olb-kp-fitness-penalty 100
  "Penalty when a line's tightness class jumps by more than one, an integer.")
(defvar olb-kp-last-line-ratio 0.5
  "Fill ratio below which the last line is charged, a float in 0..1.")
(defvar olb-kp-consec-hyphen-penalty 100
  "Multiplier for runs of consecutive hyphenated lines, an integer.")
(defvar olb-kp-last-line-short-penalty 50.0
  "Multiplier for the shortfall of a short last line, a float.
50.0 is the module's default, which this search shares.  The
package sets every search to `olb-last-line-short-penalty' instead,
0.0 by default: its docstring says why.")
(defvar olb-kp-extra-stretch 0
  "Stretch granted to every line in every pass, a nonnegative integer.")
(defvar olb-kp-emergency-stretch 0
  "Stretch granted to every line in the final pass, a nonnegative integer.")

(define-error 'olb-kp-invalid-input "Invalid OLB paragraph or setting")

(cl-defstruct (olb-items (:type vector) (:constructor olb-items-create)
                         (:copier nil) (:predicate nil))
  "A measured paragraph's items, as both engines take them.
Widths are integers in the measuring unit.  The record is a vector
laid out as the arguments of `olb-c-break-with-arrays', which is also
the paragraph that `olb-c-break-batch' takes, so it goes to either
engine as it is."
  (ideal-prefix nil
   :documentation "Prefix sums of the boxes and glue at natural width, n+1.")
  (min-prefix nil
   :documentation "Prefix sums with the glue shrunk, n+1.")
  (max-prefix nil
   :documentation "Prefix sums with the glue stretched, n+1.")
  (glue-ideals nil
   :documentation "Natural width of the glue in front of each box, n.")
  (glue-shrinks nil
   :documentation "Shrink of the glue in front of each box, n.")
  (glue-stretches nil
   :documentation "Stretch of the glue in front of each box, n.")
  (hyphen-pos nil
   :documentation "Ascending boxes after which a line may end at a hyphen.")
  (hyphen-width 0
   :documentation "Width of the hyphen that such a line gains.")
  (line-width 1
   :documentation "Width of every line but the first.")
  (lead-spaces nil
   :documentation "Space that a line starting at each gap loses, n+1.")
  (trail-spaces nil
   :documentation "Space that a line ending at each gap loses, n+1.")
  (forbidden-pos nil
   :documentation "Ascending gaps at which no line may end.")
  (tail-protrudes nil
   :documentation "How far a line ending at each gap may protrude, n+1.")
  (hyphen-protrude 0
   :documentation "How far a line ending at a hyphen may protrude.")
  (first-line-width 0
   :documentation "Width of the first line; 0 for that of the others."))

(defconst olb-kp--max-finite 1.7976931348623157e+308
  "The largest finite float: a gap whose total exceeds it is unreached.")

(defun olb-kp--int32-p (x)
  "Non-nil when X is an integer in the range of a signed 32-bit integer."
  (and (integerp x) (<= -2147483648 x 2147483647)))

(defun olb-kp--invalid (message)
  "Signal `olb-kp-invalid-input' with MESSAGE."
  (signal 'olb-kp-invalid-input (list message)))

(defun olb-kp-set-penalties (line-penalty hyphen-penalty fitness-penalty
                                          last-line-ratio
                                          &optional consec-hyphen-penalty
                                          last-line-short-penalty
                                          extra-stretch emergency-stretch)
  "Replace the penalty settings of the Lisp search, all or none.
LINE-PENALTY, HYPHEN-PENALTY, FITNESS-PENALTY and CONSEC-HYPHEN-PENALTY
are signed 32-bit integers; LAST-LINE-RATIO is a number in 0..1 and
LAST-LINE-SHORT-PENALTY a nonnegative number; EXTRA-STRETCH and
EMERGENCY-STRETCH are nonnegative 32-bit integers.  When nil,
CONSEC-HYPHEN-PENALTY and LAST-LINE-SHORT-PENALTY keep their values
while EXTRA-STRETCH and EMERGENCY-STRETCH become 0, as with
`olb-c-set-penalties'.  Return t."
  (let ((consec (or consec-hyphen-penalty olb-kp-consec-hyphen-penalty))
        (short (or last-line-short-penalty olb-kp-last-line-short-penalty))
        (extra (or extra-stretch 0))
        (emergency (or emergency-stretch 0)))
    (dolist (x (list line-penalty hyphen-penalty fitness-penalty consec
                     extra emergency))
      (unless (olb-kp--int32-p x)
        (olb-kp--invalid "OLB penalties require finite signed 32-bit numbers")))
    (dolist (x (list last-line-ratio short))
      (unless (if (floatp x)
                  (and (= x x) (/= (abs x) 1.0e+INF))
                (olb-kp--int32-p x))
        (olb-kp--invalid "OLB penalties require finite signed 32-bit numbers")))
    (when (or (< last-line-ratio 0) (> last-line-ratio 1) (< short 0)
              (< extra 0) (< emergency 0))
      (olb-kp--invalid "OLB ratios and stretch values are outside valid ranges"))
    (setq olb-kp-line-penalty line-penalty
          olb-kp-hyphen-penalty hyphen-penalty
          olb-kp-fitness-penalty fitness-penalty
          olb-kp-last-line-ratio (float last-line-ratio)
          olb-kp-consec-hyphen-penalty consec
          olb-kp-last-line-short-penalty (float short)
          olb-kp-extra-stretch extra
          olb-kp-emergency-stretch emergency)
    t))

(defun olb-kp--check-paragraph (items)
  "Signal `olb-kp-invalid-input' unless ITEMS is a valid paragraph.
ITEMS is an `olb-items' record.  The rules are those of the module,
so both accept the same paragraphs."
  (let ((vectors (list (olb-items-ideal-prefix items) (olb-items-min-prefix items)
                       (olb-items-max-prefix items) (olb-items-glue-ideals items)
                       (olb-items-glue-shrinks items)
                       (olb-items-glue-stretches items)
                       (olb-items-hyphen-pos items) (olb-items-lead-spaces items)
                       (olb-items-trail-spaces items)
                       (olb-items-forbidden-pos items)
                       (olb-items-tail-protrudes items))))
    (dolist (v vectors)
      (unless (vectorp v)
        (olb-kp--invalid "OLB paragraph array fields must be vectors")))
    (let* ((len (length (olb-items-ideal-prefix items)))
           (n (1- len)))
      (when (or (< len 2) (> len 2147483647))
        (olb-kp--invalid "OLB prefix vectors must contain 2..INT32_MAX elements"))
      (dolist (v (list (olb-items-min-prefix items) (olb-items-max-prefix items)
                       (olb-items-lead-spaces items) (olb-items-trail-spaces items)
                       (olb-items-tail-protrudes items)))
        (unless (= (length v) len)
          (olb-kp--invalid "OLB paragraph vector lengths are inconsistent")))
      (dolist (v (list (olb-items-glue-ideals items) (olb-items-glue-shrinks items)
                       (olb-items-glue-stretches items)))
        (unless (= (length v) n)
          (olb-kp--invalid "OLB paragraph vector lengths are inconsistent")))
      (dolist (v vectors)
        (let* ((e (length v))
               x)
          (while (> e 0)
            (setq e (1- e) x (aref v e))
            (unless (and (integerp x) (>= x -2147483648) (<= x 2147483647))
              (olb-kp--invalid
               "OLB paragraph vectors require signed 32-bit integers")))))
      (dolist (x (list (olb-items-hyphen-width items) (olb-items-line-width items)
                       (olb-items-hyphen-protrude items)
                       (olb-items-first-line-width items)))
        (unless (olb-kp--int32-p x)
          (olb-kp--invalid "OLB paragraph scalars require signed 32-bit integers")))
      (when (<= (olb-items-line-width items) 0)
        (olb-kp--invalid "OLB line width must be positive"))
      (when (or (< (olb-items-hyphen-width items) 0)
                (< (olb-items-hyphen-protrude items) 0))
        (olb-kp--invalid "OLB hyphen width and protrusion must be nonnegative"))
      (let ((prev -1))
        (mapc (lambda (h)
                (when (or (< h 0) (>= h n) (<= h prev))
                  (olb-kp--invalid
                   "OLB hyphen positions must be unique sorted box indices"))
                (setq prev h))
              (olb-items-hyphen-pos items)))
      (let ((prev 0))
        (mapc (lambda (f)
                (when (or (<= f 0) (> f n) (<= f prev))
                  (olb-kp--invalid
                   "OLB forbidden positions must be unique sorted gap indices"))
                (setq prev f))
              (olb-items-forbidden-pos items))))))

(defmacro olb-kp--badness (x)
  "Badness of a line whose ratio (or slack) is the float X, capped at 10000."
  ;; 100 |x^3|, the cube taken as (x * x) * x.
  (let ((b (make-symbol "b")) (v (make-symbol "x")))
    `(let* ((,v ,x)
            (,b (* 100.0 (abs (* (* ,v ,v) ,v)))))
       (if (> ,b 10000.0) 10000.0 ,b))))

(defmacro olb-kp--fitness-class (r)
  "Tightness class 0..3 of a line set at ratio R."
  (let ((v (make-symbol "r")))
    `(let ((,v ,r))
       (cond ((< ,v -0.5) 0) ((< ,v 0.5) 1) ((< ,v 1.0) 2) (t 3)))))

;; A line from gap i to gap j is measured and rated by the macros
;; below, in the search's loop and in `olb-kp-line-figures' alike.
;; They are macros so that the search's inner loop makes no call; each
;; takes what it reads as arguments, and evaluates each argument once.

(cl-defstruct (olb-kp--costs (:type vector) (:constructor olb-kp--costs-create)
                             (:copier nil) (:predicate nil))
  "The penalty settings as a search reads them, floats where it counts in them."
  line-penalty hyphen-penalty-squared fitness-penalty consec-hyphen-penalty
  last-line-ratio last-line-short-penalty)

(defun olb-kp--costs ()
  "The current penalty settings, as an `olb-kp--costs' record."
  (olb-kp--costs-create
   :line-penalty (float olb-kp-line-penalty)
   :hyphen-penalty-squared (let ((x (float olb-kp-hyphen-penalty))) (* x x))
   :fitness-penalty (float olb-kp-fitness-penalty)
   :consec-hyphen-penalty (float olb-kp-consec-hyphen-penalty)
   :last-line-ratio olb-kp-last-line-ratio
   :last-line-short-penalty olb-kp-last-line-short-penalty))

(defmacro olb-kp--available (width hyphen hyphen-protrude tail-protrude)
  "Available width of a line WIDTH wide: plus its protrusion at its end.
That is HYPHEN-PROTRUDE when HYPHEN is non-nil, else TAIL-PROTRUDE."
  `(+ ,width (if ,hyphen ,hyphen-protrude ,tail-protrude)))

(defmacro olb-kp--strip (raw lead trail)
  "Width of the spaces that a line loses at its ends, at most its width RAW.
LEAD is the space the line loses at its start, TRAIL at its end."
  (macroexp-let2* nil ((raw raw) (sum `(+ ,lead ,trail)))
    `(if (<= ,raw ,sum) ,raw ,sum)))

(defmacro olb-kp--natural (raw strip hyphen-width)
  "Natural width of a line RAW wide before STRIP is stripped, plus HYPHEN-WIDTH."
  `(+ (- ,raw ,strip) ,hyphen-width))

(defmacro olb-kp--minimum (prefix base strip hyphen-width)
  "Width of a line with its glue shrunk.
PREFIX and BASE are the shrunk prefix sums at its end and start;
STRIP and HYPHEN-WIDTH are as for `olb-kp--natural'."
  `(+ (- ,prefix ,base ,strip) ,hyphen-width))

(defmacro olb-kp--maximum (prefix base strip hyphen-width extra)
  "Width of a line with its glue and EXTRA, the extra stretch, stretched.
PREFIX and BASE are the stretched prefix sums at its end and start;
STRIP and HYPHEN-WIDTH are as for `olb-kp--natural'."
  `(+ (- ,prefix ,base ,strip) ,hyphen-width ,extra))

(cl-defmacro olb-kp--rate-line ((badness class demerits)
                                &key costs last single slack natural available
                                minimum maximum stretch final emergency
                                start-class start-run hyphen)
  "Rate a line that fits: set the variables BADNESS, CLASS and DEMERITS.
COSTS is an `olb-kp--costs' record.  LAST non-nil for the paragraph's
last line, SINGLE for a line of one box.  SLACK is AVAILABLE minus
NATURAL; MINIMUM and MAXIMUM are the line's shrunk and stretched
widths, to which STRETCH, the pass's emergency stretch, adds.  FINAL
non-nil in the final pass, whose EMERGENCY stretch sets a lone box.
START-CLASS and START-RUN are the fitness class and the hyphen run of
the line before; HYPHEN non-nil for a line that ends at a hyphen."
  (let ((fill (make-symbol "fill")) (short (make-symbol "short"))
        (y (make-symbol "y")) (r (make-symbol "r")))
    (macroexp-let2* nil ((costs costs) (last last) (single single)
                         (slack slack) (natural natural)
                         (available available) (minimum minimum)
                         (maximum maximum) (stretch stretch) (final final)
                         (emergency emergency) (start-class start-class)
                         (start-run start-run) (hyphen hyphen))
      `(if (and ,last (not ,single))
           ;; Last line: only its fill is judged.
           (let* ((,fill (/ (float ,natural) ,available))
                  (,short (if (< ,fill (olb-kp--costs-last-line-ratio ,costs))
                              (* (- 1.0 ,fill)
                                 (olb-kp--costs-last-line-short-penalty ,costs))
                            0.0))
                  (,y (+ (olb-kp--costs-line-penalty ,costs) ,short)))
             (setq ,demerits (* ,y ,y)))
         (setq ,badness
               (cond
                ((= ,slack 0) 0.0)
                (,single
                 ;; A single box: badness from the slack itself, or from
                 ;; the emergency stretch.
                 (cond
                  ((or (< ,slack 0) (not ,final))
                   (olb-kp--badness (float ,slack)))
                  ((> ,emergency 0)
                   (let ((,r (/ (float ,slack) ,emergency)))
                     (setq ,class (olb-kp--fitness-class ,r))
                     (olb-kp--badness ,r)))
                  (t 10000.0)))
                (t
                 ;; ratio = slack / stretch or slack / shrink
                 (let ((,r (/ (float ,slack)
                              (if (> ,slack 0)
                                  (+ (- ,maximum ,natural) ,stretch)
                                (- ,natural ,minimum)))))
                   (setq ,class (olb-kp--fitness-class ,r))
                   (olb-kp--badness ,r)))))
         ;; demerits = (line penalty + badness)^2
         ;;   + hyphen penalty^2 + fitness penalty
         ;;   + consec penalty * (run + 1) * (run + 1)
         (setq ,demerits
               (let ((,y (+ (olb-kp--costs-line-penalty ,costs) ,badness)))
                 (* ,y ,y)))
         (when ,hyphen
           (setq ,demerits
                 (+ ,demerits (olb-kp--costs-hyphen-penalty-squared ,costs))))
         (when (> (abs (- ,class ,start-class)) 1)
           (setq ,demerits
                 (+ ,demerits (olb-kp--costs-fitness-penalty ,costs))))
         (when ,hyphen
           (setq ,demerits
                 (+ ,demerits (* (* (olb-kp--costs-consec-hyphen-penalty ,costs)
                                    (1+ ,start-run))
                                 (1+ ,start-run)))))))))

(defun olb-kp-break-with-arrays (ideal-prefix min-prefix max-prefix
                                              glue-ideals glue-shrinks
                                              glue-stretches hyphen-pos
                                              hyphen-width line-width
                                              lead-spaces trail-spaces
                                              forbidden-pos tail-protrudes
                                              hyphen-protrude
                                              first-line-width)
  "Break one measured paragraph by total fit; return (BREAKS . TOTAL-COST).
The arguments are those of `olb-c-break-with-arrays', in its order.
BREAKS lists the end gap of every line, the last being the box count;
TOTAL-COST is a float.  Return nil when no way of ending the paragraph
has finite demerits.  Signal `olb-kp-invalid-input' for a paragraph
that the module would reject.

IDEAL-PREFIX, MIN-PREFIX, MAX-PREFIX, GLUE-IDEALS, GLUE-SHRINKS,
GLUE-STRETCHES, HYPHEN-POS, HYPHEN-WIDTH, LINE-WIDTH, LEAD-SPACES,
TRAIL-SPACES, FORBIDDEN-POS, TAIL-PROTRUDES, HYPHEN-PROTRUDE and
FIRST-LINE-WIDTH are the paragraph's items."
  (olb-kp--check-paragraph
   (olb-items-create
    :ideal-prefix ideal-prefix :min-prefix min-prefix :max-prefix max-prefix
    :glue-ideals glue-ideals :glue-shrinks glue-shrinks
    :glue-stretches glue-stretches :hyphen-pos hyphen-pos
    :hyphen-width hyphen-width :line-width line-width
    :lead-spaces lead-spaces :trail-spaces trail-spaces
    :forbidden-pos forbidden-pos :tail-protrudes tail-protrudes
    :hyphen-protrude hyphen-protrude :first-line-width first-line-width))
  (olb-kp-break-unchecked ideal-prefix min-prefix max-prefix glue-ideals
                          glue-shrinks glue-stretches hyphen-pos hyphen-width
                          line-width lead-spaces trail-spaces forbidden-pos
                          tail-protrudes hyphen-protrude first-line-width))

(defun olb-kp-break-unchecked (ideal-prefix min-prefix max-prefix
                                            glue-ideals glue-shrinks
                                            glue-stretches hyphen-pos
                                            hyphen-width line-width
                                            lead-spaces trail-spaces
                                            forbidden-pos tail-protrudes
                                            hyphen-protrude first-line-width)
  "Break a paragraph by total fit, its items unchecked.
This is `olb-kp-break-with-arrays' for a caller that builds the items
itself and vouches for them, so that they are not read once more to
be checked.  IDEAL-PREFIX, MIN-PREFIX, MAX-PREFIX, GLUE-IDEALS,
GLUE-SHRINKS, GLUE-STRETCHES, HYPHEN-POS, HYPHEN-WIDTH, LINE-WIDTH,
LEAD-SPACES, TRAIL-SPACES, FORBIDDEN-POS, TAIL-PROTRUDES,
HYPHEN-PROTRUDE and FIRST-LINE-WIDTH are its arguments.  The box
count is one less than the length of IDEAL-PREFIX; the other vectors
may be longer than they need be, and a forbidden gap past the last
box is ignored, as the module ignores it."
  (let* ((n (1- (length ideal-prefix)))
         (w line-width)
         (w0 (if (<= first-line-width 0) line-width first-line-width))
         (costs (olb-kp--costs))
         (lpf (olb-kp--costs-line-penalty costs))
         (ratio (olb-kp--costs-last-line-ratio costs))
         (llsp (olb-kp--costs-last-line-short-penalty costs))
         (xs olb-kp-extra-stretch)
         (emergency olb-kp-emergency-stretch)
         ;; With no negative penalty every line costs at least
         ;; line penalty^2, so a start whose total plus that is already
         ;; no better than a gap's best need not rate its line there.
         (lp2 (and (>= olb-kp-line-penalty 0) (>= olb-kp-fitness-penalty 0)
                   (>= olb-kp-consec-hyphen-penalty 0)
                   (<= ratio 1) (>= llsp 0)
                   (* lpf lpf)))
         ;; The lists are sorted, so membership is what a binary search
         ;; finds: gap j is a hyphen break when box j-1 is listed.
         (hyph (make-bool-vector (1+ n) nil))
         (forb (make-bool-vector (1+ n) nil))
         ;; Per gap: the best chain's total, the start of its last line,
         ;; that line's fitness class and the run of hyphenated lines.
         (best (make-vector (1+ n) 1.0e+INF))
         (pred (make-vector (1+ n) -1))
         (fit (make-vector (1+ n) 1))
         (run (make-vector (1+ n) 0))
         ;; Final pass only: reached marks and overfull fallbacks (their
         ;; start's total, the start, its hyphen run, the line's hyphen).
         (mark nil) (fbp nil) (fbtotal nil) (fbstart nil) (fbrun nil)
         (fbhyph nil)
         (final nil)
         (done nil))
    (mapc (lambda (h) (aset hyph (1+ h) t)) hyphen-pos)
    (mapc (lambda (f) (when (< f n) (aset forb f t))) forbidden-pos)
    (aset best 0 0.0)
    (while (not done)
      (let ((i 0)
            ;; The emergency stretch counts in the final pass only.
            (x (if final emergency 0)))
        (while (< i n)
          (when (and final
                     (> (aref best i) olb-kp--max-finite)
                     (aref fbp i)
                     (not (aref mark i)))
            ;; Only overfull lines end here: adopt the cheapest as a
            ;; bridge that adds no demerits of its own.
            (aset pred i (aref fbstart i))
            (aset best i (aref fbtotal i))
            (aset fit i 0)
            (aset run i (if (aref fbhyph i) (1+ (aref fbrun i)) 0)))
          (let ((bi (aref best i)))
            (when (<= bi olb-kp--max-finite)
              (let* ((ci (aref fit i))
                     (ri (aref run i))
                     (wi (if (= i 0) w0 w))
                     (gi (aref glue-ideals i))
                     ;; The glue at the start gap leaves all three sums.
                     (ib (+ (aref ideal-prefix i) gi))
                     (mnb (+ (aref min-prefix i) (- gi (aref glue-shrinks i))))
                     (mxb (+ (aref max-prefix i) gi (aref glue-stretches i)))
                     (lead (aref lead-spaces i))
                     (bound (if lp2 (+ lp2 bi) -1.0e+INF))
                     (j (1+ i)))
                (while (<= j n)
                  (if (and (< j n) (aref forb j))
                      (setq j (1+ j))
                    (let* ((h (aref hyph j))
                           (e (if h hyphen-width 0))
                           (a (olb-kp--available wi h hyphen-protrude
                                                 (aref tail-protrudes j)))
                           (raw (- (aref ideal-prefix j) ib))
                           (strip (olb-kp--strip raw lead (aref trail-spaces j)))
                           (nat (olb-kp--natural raw strip e))
                           (mn (olb-kp--minimum (aref min-prefix j) mnb strip e))
                           (mx (olb-kp--maximum (aref max-prefix j) mxb strip e xs)))
                      (cond
                       ((or (> mn a) (and (= j n) (> nat a)))
                        ;; Overfull: no longer line from i can fit either.
                        (when (and final
                                   (or (not (aref fbp j))
                                       (< bi (aref fbtotal j))))
                          (aset fbp j t)
                          (aset fbtotal j bi)
                          (aset fbstart j i)
                          (aset fbrun j ri)
                          (aset fbhyph j h))
                        (setq j (1+ n)))
                       ((and (< (+ mx x) a) (< j n))
                        ;; Too loose: a longer line may still fit.
                        (when final (aset mark j t))
                        (setq j (1+ j)))
                       ((<= (aref best j) bound)
                        (when final (aset mark j t))
                        (setq j (1+ j)))
                       (t
                        (when final (aset mark j t))
                        (let ((slack (- a nat))
                              (cls 1)
                              (b 0.0)
                              (d nil))
                          (olb-kp--rate-line
                           (b cls d)
                           :costs costs :last (= j n) :single (= j (1+ i))
                           :slack slack :natural nat :available a
                           :minimum mn :maximum mx :stretch x :final final
                           :emergency emergency :start-class ci :start-run ri
                           :hyphen h)
                          (let ((total (+ d bi)))
                            (when (> (aref best j) total)
                              (aset best j total)
                              (aset pred j i)
                              (aset fit j cls)
                              (aset run j (if h (1+ ri) 0)))))
                        (setq j (1+ j))))))))))
            (setq i (1+ i))))
      (if (or final (<= (aref best n) olb-kp--max-finite))
          (setq done t)
        ;; The end is unreached: start again from nothing, with the
        ;; emergency stretch and the overfull fallbacks.
        (setq final t
              mark (make-bool-vector (1+ n) nil)
              fbp (make-bool-vector (1+ n) nil)
              fbhyph (make-bool-vector (1+ n) nil)
              fbtotal (make-vector (1+ n) 0.0)
              fbstart (make-vector (1+ n) 0)
              fbrun (make-vector (1+ n) 0))
        (fillarray best 1.0e+INF)
        (aset best 0 0.0)
        (fillarray pred -1)
        (fillarray fit 1)
        (fillarray run 0)))
    (when (and final
               (> (aref best n) olb-kp--max-finite)
               (aref fbp n)
               (not (aref mark n)))
      (aset pred n (aref fbstart n))
      (aset best n (aref fbtotal n)))
    (when (<= (aref best n) olb-kp--max-finite)
      (let ((k n) (breaks nil))
        (while (> k 0)
          (push k breaks)
          (setq k (aref pred k)))
        (cons breaks (aref best n))))))

(defun olb-kp-line-figures (items i j &optional start-class start-run final)
  "How the search rates the line from gap I to gap J of the paragraph ITEMS.
ITEMS is an `olb-items' record.  START-CLASS and
START-RUN are the fitness class (1 when nil) and the hyphen run (0)
of the line before; FINAL non-nil rates it as the final pass does.
Return a plist with :slack, :outcome (`feasible', `overfull',
`too-loose' or `forbidden'), and for a feasible line :badness,
:class and :demerits, all under the current settings."
  (let* ((ideal-prefix (olb-items-ideal-prefix items))
         (min-prefix (olb-items-min-prefix items))
         (max-prefix (olb-items-max-prefix items))
         (glue-ideals (olb-items-glue-ideals items))
         (glue-shrinks (olb-items-glue-shrinks items))
         (glue-stretches (olb-items-glue-stretches items))
         (hyphen-width (olb-items-hyphen-width items))
         (line-width (olb-items-line-width items))
         (lead-spaces (olb-items-lead-spaces items))
         (trail-spaces (olb-items-trail-spaces items))
         (tail-protrudes (olb-items-tail-protrudes items))
         (hyphen-protrude (olb-items-hyphen-protrude items))
         (first-line-width (olb-items-first-line-width items))
         (n (1- (length ideal-prefix)))
         (wi (if (and (= i 0) (> first-line-width 0)) first-line-width
               line-width))
         (gi (aref glue-ideals i))
         (ib (+ (aref ideal-prefix i) gi))
         (mnb (+ (aref min-prefix i) (- gi (aref glue-shrinks i))))
         (mxb (+ (aref max-prefix i) gi (aref glue-stretches i)))
         (lead (aref lead-spaces i))
         (xs olb-kp-extra-stretch)
         (emergency olb-kp-emergency-stretch)
         (x (if final emergency 0))
         (costs (olb-kp--costs))
         (ci (or start-class 1))
         (ri (or start-run 0))
         (h (and (memql (1- j) (append (olb-items-hyphen-pos items) nil)) t))
         (e (if h hyphen-width 0))
         (a (olb-kp--available wi h hyphen-protrude (aref tail-protrudes j)))
         (raw (- (aref ideal-prefix j) ib))
         (strip (olb-kp--strip raw lead (aref trail-spaces j)))
         (nat (olb-kp--natural raw strip e))
         (mn (olb-kp--minimum (aref min-prefix j) mnb strip e))
         (mx (olb-kp--maximum (aref max-prefix j) mxb strip e xs))
         (slack (- a nat)))
    (cond
     ((and (< j n) (memql j (append (olb-items-forbidden-pos items) nil)))
      (list :slack slack :outcome 'forbidden))
     ((or (> mn a) (and (= j n) (> nat a)))
      (list :slack slack :outcome 'overfull))
     ((and (< (+ mx x) a) (< j n))
      (list :slack slack :outcome 'too-loose))
     (t
      (let ((cls 1) (b 0.0) (d nil))
        (olb-kp--rate-line (b cls d)
          :costs costs :last (= j n) :single (= j (1+ i))
          :slack slack :natural nat :available a :minimum mn :maximum mx
          :stretch x :final final :emergency emergency :start-class ci
          :start-run ri :hyphen h)
        (list :slack slack :outcome 'feasible :badness b :class cls
              :demerits d))))))

(defun olb-kp-break-batch (paragraphs)
  "Break every paragraph of the vector PARAGRAPHS with the Lisp search.
Each element is an `olb-items' record, a vector of the fifteen
arguments of `olb-kp-break-with-arrays'.  Return a vector of
\(BREAKS . COST) or nil values in input order, as `olb-c-break-batch'
does; nil for an empty PARAGRAPHS."
  (unless (vectorp paragraphs)
    (olb-kp--invalid "OLB batch input must be a vector"))
  (when (> (length paragraphs) 0)
    (mapc (lambda (p)
            (unless (and (vectorp p) (= (length p) 15))
              (olb-kp--invalid "Each OLB batch paragraph must contain 15 fields"))
            (olb-kp--check-paragraph p))
          paragraphs)
    (let ((results (make-vector (length paragraphs) nil))
          (k 0))
      (while (< k (length paragraphs))
        (aset results k (apply #'olb-kp-break-with-arrays
                               (append (aref paragraphs k) nil)))
        (setq k (1+ k)))
      results)))

(defun olb-kp-unload-function ()
  "Remove the record types' tags before `olb-kp' is unloaded."
  (makunbound 'cl-struct-olb-items-tags)
  (makunbound 'cl-struct-olb-kp--costs-tags)
  ;; Go on with the standard unloading.
  nil)

(provide 'olb-kp)

;;; olb-kp.el ends here
