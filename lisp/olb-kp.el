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
;; `olb-kp-set-penalties'.

;;; Code:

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
  "Multiplier for the shortfall of a short last line, a float.")
(defvar olb-kp-extra-stretch 0
  "Stretch granted to every line in every pass, a nonnegative integer.")
(defvar olb-kp-emergency-stretch 0
  "Stretch granted to every line in the final pass, a nonnegative integer.")

(define-error 'olb-kp-invalid-input "Invalid OLB paragraph or setting")

(defconst olb-kp--max-finite 1.7976931348623157e+308
  "The largest finite float: a gap whose total exceeds it is unreached.")

(defun olb-kp--int32-p (x)
  (and (integerp x) (<= -2147483648 x 2147483647)))

(defun olb-kp--invalid (message)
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
ITEMS is the vector of the fifteen paragraph items.  The rules are
those of the module, so both accept the same paragraphs."
  (let ((vector-items '(0 1 2 3 4 5 6 9 10 11 12)))
    (dolist (k vector-items)
      (unless (vectorp (aref items k))
        (olb-kp--invalid "OLB paragraph array fields must be vectors")))
    (let* ((len (length (aref items 0)))
           (n (1- len)))
      (when (or (< len 2) (> len 2147483647))
        (olb-kp--invalid "OLB prefix vectors must contain 2..INT32_MAX elements"))
      (dolist (k '(1 2 9 10 12))
        (unless (= (length (aref items k)) len)
          (olb-kp--invalid "OLB paragraph vector lengths are inconsistent")))
      (dolist (k '(3 4 5))
        (unless (= (length (aref items k)) n)
          (olb-kp--invalid "OLB paragraph vector lengths are inconsistent")))
      (dolist (k vector-items)
        (let* ((v (aref items k))
               (e (length v))
               x)
          (while (> e 0)
            (setq e (1- e) x (aref v e))
            (unless (and (integerp x) (>= x -2147483648) (<= x 2147483647))
              (olb-kp--invalid
               "OLB paragraph vectors require signed 32-bit integers")))))
      (dolist (k '(7 8 13 14))
        (unless (olb-kp--int32-p (aref items k))
          (olb-kp--invalid "OLB paragraph scalars require signed 32-bit integers")))
      (when (<= (aref items 8) 0)
        (olb-kp--invalid "OLB line width must be positive"))
      (when (or (< (aref items 7) 0) (< (aref items 13) 0))
        (olb-kp--invalid "OLB hyphen width and protrusion must be nonnegative"))
      (let ((prev -1))
        (mapc (lambda (h)
                (when (or (< h 0) (>= h n) (<= h prev))
                  (olb-kp--invalid
                   "OLB hyphen positions must be unique sorted box indices"))
                (setq prev h))
              (aref items 6)))
      (let ((prev 0))
        (mapc (lambda (f)
                (when (or (<= f 0) (> f n) (<= f prev))
                  (olb-kp--invalid
                   "OLB forbidden positions must be unique sorted gap indices"))
                (setq prev f))
              (aref items 11))))))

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
;; below, in the search's loop and in `olb-kp-line-figures' alike.  They
;; read the variables of the scope they expand in, named as in the
;; search: the paragraph's vectors, i, j, n, the start's width wi and
;; its prefix bases ib, mnb and mxb, its lead space run, h and e for a
;; hyphen break, the extra stretch xs and the pass's emergency stretch x.

(defmacro olb-kp--available ()
  "Available width of the line: its width plus the protrusion at its end."
  '(+ wi (if h hyphen-protrude (aref tail-protrudes j))))

(defmacro olb-kp--raw ()
  "Natural width of the line before its space runs are stripped."
  '(- (aref ideal-prefix j) ib))

(defmacro olb-kp--strip ()
  "Width of the space runs that the line's ends lose, at most its raw width."
  '(let ((raw (olb-kp--raw)) (sum (+ lead (aref trail-spaces j))))
     (if (<= raw sum) raw sum)))

(defmacro olb-kp--natural ()
  "Natural width of the line, `strip' bound."
  '(+ (- (olb-kp--raw) strip) e))

(defmacro olb-kp--minimum ()
  "Width of the line with its glue shrunk, `strip' bound."
  '(+ (- (aref min-prefix j) mnb strip) e))

(defmacro olb-kp--maximum ()
  "Width of the line with its glue and the extra stretch stretched."
  '(+ (- (aref max-prefix j) mxb strip) e xs))

(defmacro olb-kp--rate-line ()
  "Rate a line that fits: set its badness b, fitness class cls and demerits d.
Besides the variables of the measuring macros it reads slack, nat,
mn, mx, final, emergency, the start's class ci and hyphen run ri, and
the settings lpf, hp2, fpf, chpf, ratio and llsp."
  '(if (and (= j n) (/= j (1+ i)))
       ;; Last line: only its fill is judged.
       (let* ((fill (/ (float nat) a))
              (short (if (< fill ratio)
                         (* (- 1.0 fill) llsp)
                       0.0))
              (y (+ lpf short)))
         (setq d (* y y)))
     (setq b (cond
              ((= slack 0) 0.0)
              ((= j (1+ i))
               ;; A single box: badness from the slack itself, or from
               ;; the emergency stretch.
               (cond
                ((or (< slack 0) (not final))
                 (olb-kp--badness (float slack)))
                ((> emergency 0)
                 (let ((r (/ (float slack) emergency)))
                   (setq cls (olb-kp--fitness-class r))
                   (olb-kp--badness r)))
                (t 10000.0)))
              (t
               ;; ratio = slack / stretch or slack / shrink
               (let ((r (/ (float slack)
                           (if (> slack 0)
                               (+ (- mx nat) x)
                             (- nat mn)))))
                 (setq cls (olb-kp--fitness-class r))
                 (olb-kp--badness r)))))
     ;; demerits = (line penalty + badness)^2
     ;;   + hyphen penalty^2 + fitness penalty
     ;;   + consec penalty * (run + 1) * (run + 1)
     (setq d (let ((y (+ lpf b))) (* y y)))
     (when h (setq d (+ d hp2)))
     (when (> (abs (- cls ci)) 1)
       (setq d (+ d fpf)))
     (when h
       (setq d (+ d (* (* chpf (1+ ri)) (1+ ri)))))))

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
that the module would reject."
  (olb-kp--check-paragraph
   (vector ideal-prefix min-prefix max-prefix glue-ideals glue-shrinks
           glue-stretches hyphen-pos hyphen-width line-width lead-spaces
           trail-spaces forbidden-pos tail-protrudes hyphen-protrude
           first-line-width))
  (let* ((n (1- (length ideal-prefix)))
         (w line-width)
         (w0 (if (<= first-line-width 0) line-width first-line-width))
         (lpf (float olb-kp-line-penalty))
         (hp2 (let ((x (float olb-kp-hyphen-penalty))) (* x x)))
         (fpf (float olb-kp-fitness-penalty))
         (ratio olb-kp-last-line-ratio)
         (chpf (float olb-kp-consec-hyphen-penalty))
         (llsp olb-kp-last-line-short-penalty)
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
                           (a (olb-kp--available))
                           (strip (olb-kp--strip))
                           (nat (olb-kp--natural))
                           (mn (olb-kp--minimum))
                           (mx (olb-kp--maximum)))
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
                          (olb-kp--rate-line)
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
ITEMS is the vector of the fifteen paragraph items.  START-CLASS and
START-RUN are the fitness class (1 when nil) and the hyphen run (0)
of the line before; FINAL non-nil rates it as the final pass does.
Return a plist with :slack, :outcome (`feasible', `overfull',
`too-loose' or `forbidden'), and for a feasible line :badness,
:class and :demerits, all under the current settings."
  (let* ((ideal-prefix (aref items 0)) (min-prefix (aref items 1))
         (max-prefix (aref items 2)) (glue-ideals (aref items 3))
         (glue-shrinks (aref items 4)) (glue-stretches (aref items 5))
         (hyphen-width (aref items 7)) (line-width (aref items 8))
         (lead-spaces (aref items 9)) (trail-spaces (aref items 10))
         (tail-protrudes (aref items 12)) (hyphen-protrude (aref items 13))
         (first-line-width (aref items 14))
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
         (lpf (float olb-kp-line-penalty))
         (hp2 (let ((p (float olb-kp-hyphen-penalty))) (* p p)))
         (fpf (float olb-kp-fitness-penalty))
         (chpf (float olb-kp-consec-hyphen-penalty))
         (ratio olb-kp-last-line-ratio)
         (llsp olb-kp-last-line-short-penalty)
         (ci (or start-class 1))
         (ri (or start-run 0))
         (h (and (memql (1- j) (append (aref items 6) nil)) t))
         (e (if h hyphen-width 0))
         (a (olb-kp--available))
         (strip (olb-kp--strip))
         (nat (olb-kp--natural))
         (mn (olb-kp--minimum))
         (mx (olb-kp--maximum))
         (slack (- a nat)))
    (cond
     ((and (< j n) (memql j (append (aref items 11) nil)))
      (list :slack slack :outcome 'forbidden))
     ((or (> mn a) (and (= j n) (> nat a)))
      (list :slack slack :outcome 'overfull))
     ((and (< (+ mx x) a) (< j n))
      (list :slack slack :outcome 'too-loose))
     (t
      (let ((cls 1) (b 0.0) (d nil))
        (olb-kp--rate-line)
        (list :slack slack :outcome 'feasible :badness b :class cls
              :demerits d))))))

(defun olb-kp-break-batch (paragraphs)
  "Break every paragraph of the vector PARAGRAPHS with the Lisp search.
Each element is a vector of the fifteen items of
`olb-kp-break-with-arrays'.  Return a vector of (BREAKS . COST) or nil
values in input order, as `olb-c-break-batch' does; nil for an empty
PARAGRAPHS."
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

(provide 'olb-kp)

;;; olb-kp.el ends here
