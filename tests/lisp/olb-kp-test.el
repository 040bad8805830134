;;; olb-kp-test.el --- Edge cases of the plain Lisp break search  -*- lexical-binding: t; -*-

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

(require 'ert)
(require 'olb-kp)
(require 'olb-test-support)

(defmacro olb-kp-test--with-defaults (&rest body)
  "Run BODY with the default penalty settings."
  `(let ((olb-kp-line-penalty 10) (olb-kp-hyphen-penalty 50)
         (olb-kp-fitness-penalty 100) (olb-kp-last-line-ratio 0.5)
         (olb-kp-consec-hyphen-penalty 100)
         (olb-kp-last-line-short-penalty 50.0)
         (olb-kp-extra-stretch 0) (olb-kp-emergency-stretch 0))
     ,@body))

(defun olb-kp-test--break (boxes &rest keys)
  (apply #'olb-kp-break-with-arrays (apply #'olb-test-paragraph boxes keys)))

(defconst olb-kp-test--glue-6-2-6 (olb-test-glue-everywhere 5 6 2 6))

(defconst olb-kp-test--cases
  `(("one box 10 short: single-box badness 10000"
     (90) () ((1) . ,(* 10010.0 10010.0)))
    ("one box exactly the width" (100) () ((1) . 100.0))
    ("one box 10 too wide: the fallback costs nothing" (110) () ((1) . 0.0))
    ("three boxes each too wide" (110 120 130) () ((1 2 3) . 0.0))
    ("one box 4 short in the first pass: badness 6400"
     (96) () ((1) . ,(* 6410.0 6410.0)))
    ("one box 5 short: badness capped" (95) () ((1) . ,(* 10010.0 10010.0)))
    ("all gaps forbidden and too wide: one overfull line"
     (60 60 60) (:forbidden (1 2)) ((3) . 0.0))
    ("forbidden end gap is still a break" (100) (:forbidden (1)) ((1) . 100.0))
    ("overfull middle line bridges unreached gaps"
     (20 20 120 20 20) (:glue ,olb-kp-test--glue-6-2-6 :width 70)
     ((3 5) . 100.0))
    ("first line narrower than the others"
     (30 30 30 30) (:glue ,(olb-test-glue-everywhere 4 6 2 6) :width 70 :first 40)
     ((2 4) . 100.0))
    ("equal totals: the last line starting at the smaller gap wins"
     (50 50 0 30 30) () ((2 5) . 200.0))
    ("ordinary line at ratio 0.25, then a last line"
     (49 49 30 30) (:glue ((1 0 0 8)) :forbidden (1 3)) ((2 4) . 233.69140625))
    ("last line 40 percent full" (20 20) (:forbidden (1)) ((2) . 1600.0))
    ("last line 60 percent full" (30 30) (:forbidden (1)) ((2) . 100.0))
    ("class 3 after class 1 pays the fitness penalty"
     (50 50 40 40 30 30) (:glue ((3 0 0 20)) :forbidden (1 3 5))
     ((2 4 6) . ,(+ 100.0 (* 110.0 110.0) 100.0 100.0)))
    ("class 3 after class 2 does not"
     (45 45 40 40 30 30) (:glue ((1 0 0 20) (3 0 0 20)) :forbidden (1 3 5))
     ((2 4 6) . ,(+ (* 22.5 22.5) (* 110.0 110.0) 100.0)))
    ("the first line is compared against class 1"
     (40 40 30 30) (:glue ((1 0 0 20)) :forbidden (1 3))
     ((2 4) . ,(+ (* 110.0 110.0) 100.0 100.0)))
    ("a line after an adopted fallback is compared against class 0"
     (120 45 45 30 30) (:glue ((2 0 0 20)))
     ((1 3 5) . ,(+ 0.0 (* 22.5 22.5) 100.0 100.0)))
    ("two hyphenated lines in a run"
     (50 45 50 45 30 30) (:hyphens (1 3) :hyphen-width 5 :forbidden (1 3 5))
     ((2 4 6) . ,(+ (+ 100.0 2500.0 100.0) (+ 100.0 2500.0 400.0) 100.0)))
    ("a hyphenated last line gets the hyphen's width but no penalty"
     (20 20) (:hyphens (1) :hyphen-width 10 :forbidden (1)) ((2) . 100.0))
    ("hyphen protrusion replaces the tail protrusion"
     (50 52 30 30) (:hyphens (1) :hyphen-protrude 2 :tail ((2 . -50))
                    :forbidden (1 3))
     ((2 4) . ,(+ 100.0 2500.0 100.0 100.0)))
    ("negative tail protrusion narrows a line"
     (50 45 30 30) (:glue ((1 0 0 10)) :tail ((2 . -5)) :forbidden (1 3))
     ((2 4) . 200.0))
    ("space runs wider than the line's content strip it to nothing"
     (20 20) (:trail ((2 . 100)) :forbidden (1)) ((2) . 3600.0))
    ("a leading space run leaves the line"
     (50 50 30 100) (:lead ((2 . 30))) ((2 4) . 200.0))
    ("a last line wider than the line is overfull even if it could shrink"
     (60 50) (:glue ((1 10 30 0))) ((2) . 0.0))
    ("a single last box in the final pass without emergency stretch"
     (120 99) () ((1 2) . ,(* 10010.0 10010.0)))))

(ert-deftest olb-kp-edge-cases ()
  "Breaks and costs of small paragraphs under the default settings."
  (olb-kp-test--with-defaults
   (dolist (case olb-kp-test--cases)
     (let ((result (apply #'olb-kp-test--break (nth 1 case) (nth 2 case))))
       (should (equal (list (car case) result)
                      (list (car case) (nth 3 case))))
       (should (floatp (cdr result)))))))

(ert-deftest olb-kp-emergency-stretch ()
  "The final pass rates single boxes by the emergency stretch."
  (olb-kp-test--with-defaults
   ;; Both boxes are too loose alone in the first pass; with 20 of
   ;; emergency stretch each is a line at ratio 0.5 (badness 12.5).
   (let ((olb-kp-emergency-stretch 20))
     (should (equal (olb-kp-test--break '(90 90))
                    (cons '(1 2) (+ (* 22.5 22.5) (* 22.5 22.5))))))
   ;; Without it the first line stays too loose, gap 1 is marked, and
   ;; the end adopts the overfull line from gap 0.
   (should (equal (olb-kp-test--break '(90 90)) '((2) . 0.0)))
   ;; Extra stretch counts in the first pass too.
   (let ((olb-kp-extra-stretch 20))
     (should (equal (olb-kp-test--break '(90 90))
                    (cons '(1 2) (+ (* 10010.0 10010.0) (* 10010.0 10010.0))))))))

(ert-deftest olb-kp-no-finite-result ()
  "A short last line that costs infinitely much gives nil."
  (olb-kp-test--with-defaults
   (let ((olb-kp-last-line-short-penalty 1e300)
         (olb-kp-last-line-ratio 1.0))
     (should (null (olb-kp-test--break '(20 20) :forbidden '(1))))
     (should (equal (olb-kp-test--break '(50 50) :forbidden '(1))
                    '((2) . 100.0))))))

(ert-deftest olb-kp-set-penalties ()
  "Four arguments keep two settings and reset the two stretches."
  (olb-kp-test--with-defaults
   (should (eq t (olb-kp-set-penalties 1 2 3 1 4 5 6 7)))
   (should (equal (list olb-kp-line-penalty olb-kp-hyphen-penalty
                        olb-kp-fitness-penalty olb-kp-last-line-ratio
                        olb-kp-consec-hyphen-penalty
                        olb-kp-last-line-short-penalty
                        olb-kp-extra-stretch olb-kp-emergency-stretch)
                  '(1 2 3 1.0 4 5.0 6 7)))
   (should (eq t (olb-kp-set-penalties 10 50 100 0.5)))
   (should (equal (list olb-kp-consec-hyphen-penalty
                        olb-kp-last-line-short-penalty
                        olb-kp-extra-stretch olb-kp-emergency-stretch)
                  '(4 5.0 0 0)))
   (dolist (bad '((10 50 100 1.5) (10 50 100 0.5 1 -1.0)
                  (10 50 100 0.5 1 1 -1) (10.0 50 100 0.5)
                  (2147483648 50 100 0.5) (10 50 100 0.5 1 1.0e+INF)))
     (should (eq 'olb-kp-invalid-input
                 (car (should-error (apply #'olb-kp-set-penalties bad)))))
     (should (equal olb-kp-line-penalty 10)))))

(ert-deftest olb-kp-rejects-invalid-paragraphs ()
  "A paragraph that the module rejects is rejected here too."
  (let ((good (olb-test-paragraph '(10 20 30 40 50))))
    (should (consp (apply #'olb-kp-break-with-arrays good)))
    (dolist (change '((0 . [0])            ; too short a prefix
                      (3 . [0 0 0])        ; glue of the wrong length
                      (6 . [3 3])          ; hyphens not increasing
                      (6 . [5])            ; hyphen past the last box
                      (11 . [0])           ; gap 0 is never forbidden
                      (11 . (1))           ; a list, not a vector
                      (12 . [0 0 0 0 0 1.0]) ; a float element
                      (8 . 0)              ; line width
                      (7 . -1)))           ; hyphen width
      (let ((items (copy-sequence good)))
        (setf (nth (car change) items) (cdr change))
        (should (eq 'olb-kp-invalid-input
                    (car (should-error
                          (apply #'olb-kp-break-with-arrays items)))))))))

(ert-deftest olb-kp-batch ()
  "The batch gives each paragraph's own result, in order."
  (olb-kp-test--with-defaults
   (let ((a (olb-test-paragraph '(100)))
         (b (olb-test-paragraph '(20 20 120 20 20)
                                :glue olb-kp-test--glue-6-2-6 :width 70)))
     (should (equal (olb-kp-break-batch (vector (vconcat a) (vconcat b)
                                                (vconcat a)))
                    [((1) . 100.0) ((3 5) . 100.0) ((1) . 100.0)]))
     (should (null (olb-kp-break-batch [])))
     (should-error (olb-kp-break-batch (vector (vconcat (butlast a))))
                   :type 'olb-kp-invalid-input))))

;;; olb-kp-test.el ends here
