;;; olb-oracle-test.el --- The module against the plain Lisp search  -*- lexical-binding: t; -*-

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

;; Seeded random paragraphs, each broken under its own random penalty
;; settings by the module and by the byte-compiled Lisp search: both
;; must give the same breaks and the same cost, float bit for bit.
;; `olb-oracle-size' chooses small paragraphs (for a run under
;; --module-assertions) or long ones.

;;; Code:

(require 'ert)
(require 'olb-kp)
(require 'olb-test-support)

(defvar olb-oracle-size 'small
  "`small' or `large', set on the command line.")

(declare-function olb-c-init "olb-c")
(declare-function olb-c-set-penalties "olb-c")
(declare-function olb-c-break-with-arrays "olb-c")
(declare-function olb-c-break-batch "olb-c")

(defmacro olb-oracle--no-gc (&rest body)
  "Run BODY, a module call, without a garbage collection inside it.
Emacs saves a copy of its C stack when it collects; under
AddressSanitizer that copy reads the red zones of the module's frames
and is reported, although neither side is at fault."
  `(let ((gc-cons-threshold most-positive-fixnum))
     ,@body))

(defun olb-oracle--load ()
  (unless (featurep 'olb-c)
    (module-load olb-test-module))
  (should (olb-c-init)))

(defun olb-oracle--same-p (a b)
  "Non-nil when the results A and B agree, costs compared with `eql'."
  (or (and (null a) (null b))
      (and (consp a) (consp b)
           (equal (car a) (car b))
           (eql (cdr a) (cdr b)))))

(defun olb-oracle--set-both (settings)
  (should (eq t (apply #'olb-c-set-penalties settings)))
  (should (eq t (apply #'olb-kp-set-penalties settings))))

(defun olb-oracle--run (seed count max-boxes)
  "Compare COUNT paragraphs of up to MAX-BOXES boxes from SEED.
Return the number of mismatches, after printing each one."
  (olb-test-seed seed)
  (let ((mismatches 0) (nils 0) (zero-costs 0))
    (dotimes (k count)
      (let* ((settings (olb-test-random-settings))
             (items (olb-test-random-paragraph max-boxes)))
        (olb-oracle--set-both settings)
        (let ((module (olb-oracle--no-gc
                       (apply #'olb-c-break-with-arrays items)))
              (lisp (apply #'olb-kp-break-with-arrays items)))
          (unless module (setq nils (1+ nils)))
          (when (and module (= (cdr module) 0.0))
            (setq zero-costs (1+ zero-costs)))
          (unless (olb-oracle--same-p module lisp)
            (setq mismatches (1+ mismatches))
            (message "MISMATCH seed %d paragraph %d\n  settings %S\n  items %S\n  module %S\n  lisp   %S"
                     seed k settings items module lisp)))))
    (message "seed %d: %d paragraphs, %d without result, %d at cost 0, %d mismatches"
             seed count nils zero-costs mismatches)
    mismatches))

(ert-deftest olb-oracle-single-paragraphs ()
  "The module and the Lisp search agree on random paragraphs."
  (olb-oracle--load)
  (unwind-protect
      (if (eq olb-oracle-size 'small)
          (should (= 0 (+ (olb-oracle--run 1 1500 6)
                          (olb-oracle--run 2 1500 14))))
        (should (= 0 (+ (olb-oracle--run 3 1000 60)
                        (olb-oracle--run 4 200 400)))))
    (olb-c-set-penalties 10 50 100 0.5 100 50.0)))

(ert-deftest olb-oracle-batch ()
  "A batch gives, in order, what the Lisp search gives for each paragraph."
  (olb-oracle--load)
  (olb-test-seed (if (eq olb-oracle-size 'small) 5 6))
  (unwind-protect
      (let* ((count (if (eq olb-oracle-size 'small) 40 1500))
             (max-boxes (if (eq olb-oracle-size 'small) 10 80))
             (paragraphs (make-vector count nil)))
        (olb-oracle--set-both (olb-test-random-settings))
        (dotimes (k count)
          (aset paragraphs k (vconcat (olb-test-random-paragraph max-boxes))))
        (let ((module (olb-oracle--no-gc (olb-c-break-batch paragraphs)))
              (lisp (olb-kp-break-batch paragraphs)))
          (should (= (length module) count))
          (dotimes (k count)
            (should (equal (list k (aref module k)) (list k (aref lisp k))))
            (should (or (null (aref lisp k))
                        (eql (cdr (aref module k)) (cdr (aref lisp k))))))))
    (olb-c-set-penalties 10 50 100 0.5 100 50.0)))

;;; olb-oracle-test.el ends here
