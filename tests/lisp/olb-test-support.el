;;; olb-test-support.el --- Paragraph builders for the Lisp suites  -*- lexical-binding: t; -*-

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

;;; Code:

(require 'cl-lib)

(defvar olb-test-module nil
  "File name of the built module, set on the command line.")
(defvar olb-test-source-dir nil
  "Top directory of the source tree, set on the command line.")

(cl-defun olb-test-paragraph (boxes &key glue (width 100) (first 0)
                                    hyphens (hyphen-width 0)
                                    (hyphen-protrude 0) forbidden
                                    lead trail tail)
  "The fifteen paragraph items, as a list, for BOXES (a list of widths).
GLUE is an alist (GAP IDEAL SHRINK STRETCH); LEAD, TRAIL and TAIL are
alists (GAP . WIDTH) for the space runs and protrusions; HYPHENS and
FORBIDDEN are lists of box and gap indices."
  (let* ((n (length boxes))
         (ideal (make-vector (1+ n) 0))
         (minimum (make-vector (1+ n) 0))
         (maximum (make-vector (1+ n) 0))
         (gi (make-vector n 0))
         (gs (make-vector n 0))
         (gt (make-vector n 0))
         (fill-alist (lambda (alist)
                       (let ((v (make-vector (1+ n) 0)))
                         (dolist (cell alist v) (aset v (car cell) (cdr cell)))))))
    (dolist (g glue)
      (aset gi (nth 0 g) (nth 1 g))
      (aset gs (nth 0 g) (nth 2 g))
      (aset gt (nth 0 g) (nth 3 g)))
    (dotimes (k n)
      (let ((box (nth k boxes)))
        (aset ideal (1+ k) (+ (aref ideal k) box (aref gi k)))
        (aset minimum (1+ k) (+ (aref minimum k) box (- (aref gi k) (aref gs k))))
        (aset maximum (1+ k) (+ (aref maximum k) box (aref gi k) (aref gt k)))))
    (list ideal minimum maximum gi gs gt (vconcat hyphens) hyphen-width width
          (funcall fill-alist lead) (funcall fill-alist trail)
          (vconcat forbidden) (funcall fill-alist tail) hyphen-protrude first)))

(defun olb-test-glue-everywhere (n ideal shrink stretch)
  "Glue alist with the same glue at gaps 1..N-1."
  (cl-loop for g from 1 below n collect (list g ideal shrink stretch)))

;;; Seeded paragraphs

(defvar olb-test--state 1)

(defun olb-test-seed (seed)
  (setq olb-test--state (logand (+ (* seed 2654435761) 1) #xffffffff)))

(defun olb-test-random (limit)
  "A pseudo-random integer in 0..LIMIT-1 (a 32-bit xorshift)."
  (let ((x olb-test--state))
    (setq x (logand (logxor x (ash x 13)) #xffffffff))
    (setq x (logxor x (ash x -17)))
    (setq x (logand (logxor x (ash x 5)) #xffffffff))
    (setq olb-test--state (if (= x 0) 1 x))
    (% olb-test--state limit)))

(defun olb-test-between (lo hi)
  (+ lo (olb-test-random (1+ (- hi lo)))))

(defun olb-test-chance (percent)
  (< (olb-test-random 100) percent))

(defun olb-test-random-settings ()
  "Eight random penalty settings, as arguments of `olb-c-set-penalties'."
  (list (olb-test-between -20 60)
        (olb-test-between -10 120)
        (olb-test-between -50 250)
        (nth (olb-test-random 6) (list 0 0 0.3 0.5 1 (/ (olb-test-random 1001) 1000.0)))
        (olb-test-between -50 250)
        (cond ((olb-test-chance 3) 1e300)
              ((olb-test-chance 20) 0)
              (t (/ (olb-test-random 20000) 100.0)))
        (if (olb-test-chance 70) 0 (olb-test-between 0 12))
        (if (olb-test-chance 40) 0 (olb-test-between 0 60))))

(defun olb-test-random-paragraph (max-boxes)
  "A valid random paragraph of 1..MAX-BOXES boxes, as a list of items.
Mostly text-like boxes and glue, with space runs, hyphens, forbidden
gaps, negative protrusions and odd first-line widths; now and then
values near the ends of the signed 32-bit range."
  (let* ((n (olb-test-between 1 max-boxes))
         (wild (olb-test-chance 4))
         ;; Widths on a grid of 10 and rigid glue make many chains and
         ;; fallbacks cost exactly the same, which exercises tie-breaks.
         (grid (and (not wild) (olb-test-chance 30)))
         (spaces (make-bool-vector n nil))
         (boxes nil) (glue nil) (hyphens nil) (forbidden nil)
         (lead nil) (trail nil) (tail nil))
    (dotimes (k n)
      (let ((space (and (> k 0) (olb-test-chance 12))))
        (aset spaces k space)
        (push (cond (grid (* 10 (olb-test-between 0 (if (olb-test-chance 10) 12 4))))
                    (space (olb-test-between 0 8))
                    ((olb-test-chance 3) (- (olb-test-between 0 5)))
                    (t (olb-test-between 0 60)))
              boxes)
        (when (or (> k 0) (olb-test-chance 10))
          (let ((ideal (if grid (* 10 (olb-test-random 2)) (olb-test-between 0 12))))
            (push (if grid
                      (list k ideal 0 (* 10 (olb-test-random 2)))
                    (list k ideal
                        (if (olb-test-chance 5) (olb-test-between -3 15)
                          (olb-test-between 0 ideal))
                        (olb-test-between 0 15)))
                  glue)))
        (when (olb-test-chance 20) (push k hyphens))
        (when (and (> k 0) (olb-test-chance 15)) (push k forbidden))))
    (when (olb-test-chance 10) (push n forbidden))
    (setq boxes (nreverse boxes))
    ;; Space runs: the width of the run of space boxes starting at box i
    ;; and of the run ending at box k-1.
    (let ((k n) (run 0))
      (while (> k 0)
        (setq k (1- k))
        (setq run (if (aref spaces k) (+ run (nth k boxes)) 0))
        (when (> run 0) (push (cons k run) lead))))
    (let ((k 0) (run 0))
      (while (< k n)
        (setq run (if (aref spaces k) (+ run (nth k boxes)) 0))
        (setq k (1+ k))
        (when (> run 0) (push (cons k run) trail))))
    (dotimes (k (1+ n))
      (when (olb-test-chance 15) (push (cons k (olb-test-between -6 4)) tail)))
    (let ((items (olb-test-paragraph
                  boxes :glue glue
                  :width (if grid (* 10 (olb-test-between 3 12))
                           (olb-test-between 20 160))
                  :first (cond ((olb-test-chance 50) 0)
                               ((olb-test-chance 20) (- (olb-test-between 1 10)))
                               (grid (* 10 (olb-test-between 1 20)))
                               (t (olb-test-between 10 200)))
                  :hyphens (nreverse hyphens)
                  :hyphen-width (olb-test-between 0 8)
                  :hyphen-protrude (olb-test-between 0 4)
                  :forbidden (nreverse forbidden)
                  :lead lead :trail trail :tail tail)))
      (when wild
        ;; Any signed 32-bit values are valid: no ordering is required of
        ;; the sums, so widths and slacks reach far beyond 32 bits.
        (dolist (k '(0 1 2 3 4 5 9 10 12))
          (let ((v (nth k items)))
            (dotimes (e (length v))
              (when (olb-test-chance 30)
                (aset v e (if (olb-test-chance 50)
                              (- (olb-test-random 2147483648))
                            (olb-test-random 2147483648)))))))
        (setf (nth 8 items) (1+ (olb-test-random 2147483647)))
        (setf (nth 14 items) (- (olb-test-random 4294967296) 2147483648)))
      items)))

(provide 'olb-test-support)

;;; olb-test-support.el ends here
