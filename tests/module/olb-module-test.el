;;; olb-module-test.el --- ERT tests of the olb module  -*- lexical-binding: t -*-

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

;; Run through `olb-test-run', which loads the freshly built module.  Tests
;; tagged `large' touch many values per call and are run without
;; --module-assertions, whose cost grows with the square of that number.

(require 'ert)
(require 'cl-lib)
(require 'subr-x)

(defvar olb-test-engine-tool nil
  "Program that breaks paragraphs with the engine called directly.")

(defun olb-test-run (module tool selector)
  "Load MODULE, remember TOOL and run the tests that SELECTOR picks."
  (setq olb-test-engine-tool tool)
  (module-load module)
  (ert-run-tests-batch-and-exit selector))

;;;; Paragraphs

(defconst olb-test-default-settings '(10 50 100 0.5 100 50.0 0 0)
  "The eight settings that `olb-c-init' puts in place.")

(defun olb-test--spread (value count)
  "VALUE as a list of COUNT numbers: itself when a list, else repeated."
  (if (listp value) value (make-list count value)))

(cl-defun olb-test-paragraph (widths &key (glue 1) (shrink 0) (stretch 1)
                                     (line-width 20) (hyphens [])
                                     (forbidden []) (hyphen-width 1)
                                     (hyphen-protrude 0) (first-line-width 0)
                                     lead trail tail)
  "The fifteen items of the paragraph whose boxes are WIDTHS.
GLUE, SHRINK and STRETCH give the glue in front of boxes 1..n-1 (a number
for all, or a list of n entries for gaps 0..n-1); LEAD, TRAIL and TAIL are
lists of n+1 entries, zero when omitted."
  (let* ((n (length widths))
         (glue (if (listp glue) glue (cons 0 (make-list (1- n) glue))))
         (shrink (if (listp shrink) shrink (cons 0 (make-list (1- n) shrink))))
         (stretch (if (listp stretch) stretch (cons 0 (make-list (1- n) stretch))))
         (ideal (list 0)) (low (list 0)) (high (list 0)))
    (cl-loop for w in widths for g in glue for s in shrink for x in stretch
             do (push (+ (car ideal) g w) ideal)
             (push (+ (car low) (- g s) w) low)
             (push (+ (car high) g x w) high))
    (list (vconcat (nreverse ideal)) (vconcat (nreverse low))
          (vconcat (nreverse high)) (vconcat glue) (vconcat shrink)
          (vconcat stretch) hyphens hyphen-width line-width
          (vconcat (olb-test--spread (or lead 0) (1+ n)))
          (vconcat (olb-test--spread (or trail 0) (1+ n)))
          forbidden
          (vconcat (olb-test--spread (or tail 0) (1+ n)))
          hyphen-protrude first-line-width)))

(defun olb-test-default ()
  "Six boxes of 5 that set as three perfect lines of 11."
  (olb-test-paragraph '(5 5 5 5 5 5) :line-width 11))

(defun olb-test-with (items &rest changes)
  "ITEMS with the item at each index of CHANGES, a plist, replaced."
  (let ((copy (copy-sequence items)))
    (while changes
      (setf (nth (pop changes) copy) (pop changes)))
    copy))

(defun olb-test-break (items)
  (apply #'olb-c-break-with-arrays items))

(defun olb-test-batch (&rest paragraphs)
  (olb-c-break-batch (vconcat (mapcar #'vconcat paragraphs))))

(defmacro olb-test-error-of (form)
  "The error data that FORM signals, or the symbol `none'."
  `(condition-case err (progn ,form 'none) (error err)))

(defmacro olb-test-with-state (&rest body)
  "Run BODY with a fresh engine state of default settings."
  (declare (indent 0))
  `(progn (olb-c-cleanup)
          (should (eq (olb-c-init) t))
          (unwind-protect (progn ,@body) (olb-c-cleanup))))

(defun olb-test-pair-p (value n)
  "Whether VALUE has the shape (BREAKS . COST) for a paragraph of N boxes."
  (and (consp value) (floatp (cdr value)) (proper-list-p (car value))
       (car value) (cl-every #'integerp (car value))
       (equal (car (last (car value))) n)
       (equal (car value) (sort (copy-sequence (car value)) #'<))))

;;;; Seeded random paragraphs

(defvar olb-test--seed 1)

(defun olb-test--random (limit)
  "A number in 0..LIMIT-1 from a Park-Miller generator, the same everywhere."
  (setq olb-test--seed (% (* olb-test--seed 48271) 2147483647))
  (% olb-test--seed limit))

(defun olb-test--between (low high)
  (+ low (olb-test--random (1+ (- high low)))))

(defun olb-test--subset (low high percent)
  "A sorted vector of the numbers LOW..HIGH, each kept with PERCENT chance."
  (vconcat (cl-loop for k from low to high
                    when (< (olb-test--random 100) percent) collect k)))

(defun olb-test-random-paragraph (max-boxes)
  "A valid paragraph of 1..MAX-BOXES boxes with hyphens, forbidden gaps,
space runs and protrusion, drawn from the current seed."
  (let* ((n (olb-test--between 1 max-boxes))
         (widths (cl-loop repeat n collect (olb-test--between 1 12)))
         (glue (cons 0 (cl-loop repeat (1- n) collect (olb-test--between 1 4))))
         (shrink (mapcar (lambda (g) (min g (olb-test--random 3))) glue))
         (stretch (mapcar (lambda (_) (olb-test--random 4)) glue))
         (runs (lambda (percent)
                 (cl-loop repeat (1+ n) collect
                          (if (< (olb-test--random 100) percent)
                              (olb-test--between 1 3) 0)))))
    (olb-test-paragraph
     widths :glue glue :shrink shrink :stretch stretch
     :line-width (olb-test--between 12 50)
     :hyphens (olb-test--subset 0 (1- n) 30)
     :forbidden (olb-test--subset 1 n 10)
     :hyphen-width (olb-test--between 0 2)
     :hyphen-protrude (olb-test--between 0 1)
     :first-line-width (olb-test--between -5 50)
     :lead (funcall runs 10) :trail (funcall runs 10) :tail (funcall runs 20))))

(defun olb-test-random-paragraphs (seed count max-boxes)
  (setq olb-test--seed seed)
  (cl-loop repeat count collect (olb-test-random-paragraph max-boxes)))

;;;; The engine called directly

(defun olb-test--render (result)
  "RESULT, a (BREAKS . COST) or nil, in the engine tool's output form."
  (if result
      (format "%s:%.17g" (mapconcat #'number-to-string (car result) " ")
              (cdr result))
    "nil"))

(defun olb-test-engine (settings paragraphs)
  "What the engine gives for PARAGRAPHS under SETTINGS, in rendered form."
  (let ((input (make-temp-file "olb-engine-")))
    (unwind-protect
        (progn
          (with-temp-file input
            (insert (mapconcat (lambda (v) (format "%.17g" v)) settings " ")
                    (format "\n%d\n" (length paragraphs)))
            (dolist (items paragraphs)
              (dolist (item items)
                (insert (if (vectorp item)
                            (mapconcat #'number-to-string
                                       (cons (length item) (append item nil))
                                       " ")
                          (number-to-string item))
                        "\n"))))
          (with-temp-buffer
            (should (eql 0 (call-process olb-test-engine-tool input t nil)))
            (split-string (buffer-string) "\n" t)))
      (delete-file input))))

;;;; Settings probes

;; Paragraphs whose results depend on every one of the eight settings (the
;; test `olb-module-probes-see-every-setting' makes sure of that), so that
;; what `olb-c-set-penalties' stored can be compared with what the engine
;; gives when handed the expected settings directly.
(defun olb-test-probes ()
  (append
   (olb-test-random-paragraphs 7 10 24)
   (list
    ;; Hyphenated lines in a row, and a short last line.
    (olb-test-paragraph '(4 4 4 4 4 4 4 4 4) :glue 1 :stretch 1 :line-width 10
                        :hyphens [0 1 2 3 4 5 6 7])
    ;; Lines that cannot stretch to the measure: only a final pass with
    ;; emergency stretch sets them well.
    (olb-test-paragraph '(6 6 6 6) :glue 1 :stretch 0 :line-width 16)
    ;; Loose and tight lines next to each other.
    (olb-test-paragraph '(3 9 2 8 3 7 2 9 4) :glue 2 :shrink 1 :stretch 3
                        :line-width 17))))

(defun olb-test-module-fingerprint ()
  (mapcar (lambda (items) (olb-test--render (olb-test-break items)))
          (olb-test-probes)))

(defun olb-test-should-hold-settings (settings)
  "Check that the module's settings give what the engine gives with SETTINGS."
  (should (equal (olb-test-module-fingerprint)
                 (olb-test-engine settings (olb-test-probes)))))

;;;; Loading and housekeeping

(defconst olb-test-penalties-doc
  "Set Knuth-Plass algorithm penalties.

LINE-PENALTY: base penalty per line break (default 10)
HYPHEN-PENALTY: penalty for hyphenated breaks (default 50)
FITNESS-PENALTY: penalty for adjacent line tightness mismatch (default 100)
LAST-LINE-RATIO: minimum fill ratio for last line (default 0.5)
CONSEC-HYPHEN-PENALTY: multiplier for consecutive hyphen runs (default 100)
LAST-LINE-SHORT-PENALTY: multiplier for short last lines (default 50.0)
EXTRA-STRETCH: per-line non-justify flexibility in pixels (default 0)
EMERGENCY-STRETCH: fixed final-pass emergency stretch in pixels (default 0)

(fn LINE-PENALTY HYPHEN-PENALTY FITNESS-PENALTY LAST-LINE-RATIO &optional CONSEC-HYPHEN-PENALTY LAST-LINE-SHORT-PENALTY EXTRA-STRETCH EMERGENCY-STRETCH)")

(defconst olb-test-break-doc
  "Break lines using Elisp's pre-computed prefix arrays (preferred API).

IDEAL-PREFIX: vector of ideal width prefix sums (n+1 elements)
MIN-PREFIX: vector of min width prefix sums (n+1 elements)
MAX-PREFIX: vector of max width prefix sums (n+1 elements)
GLUE-IDEALS: vector of glue ideal widths (n elements)
GLUE-SHRINKS: vector of glue shrink amounts (n elements)
GLUE-STRETCHES: vector of glue stretch amounts (n elements)
HYPHEN-POS: vector of hyphenable box indices (sorted)
HYPHEN-WIDTH: pixel width of hyphen character
LINE-WIDTH: target line width in pixels
LEAD-SPACES: vector (n+1) of space-box run widths starting at box i
TRAIL-SPACES: vector (n+1) of space-box run widths ending at box k-1
FORBIDDEN-POS: vector of gap indices where breaking is forbidden (sorted)
TAIL-PROTRUDES: vector (n+1) of right-edge protrusion pixels per gap
HYPHEN-PROTRUDE: protrusion pixels for the soft hyphen
FIRST-LINE-WIDTH: width of line 0 (first-line indent); <=0 = LINE-WIDTH

Returns (BREAKS . TOTAL-COST) where BREAKS is list of box indices.
This API ensures C uses Elisp's font-dependent measurements.

(fn IDEAL-PREFIX MIN-PREFIX MAX-PREFIX GLUE-IDEALS GLUE-SHRINKS GLUE-STRETCHES HYPHEN-POS HYPHEN-WIDTH LINE-WIDTH LEAD-SPACES TRAIL-SPACES FORBIDDEN-POS TAIL-PROTRUDES HYPHEN-PROTRUDE FIRST-LINE-WIDTH)")

(defconst olb-test-batch-doc
  "Break multiple paragraphs in parallel.

PARAGRAPHS: vector of paragraph data, each element a vector of the
same 15 items `olb-c-break-with-arrays' takes, in the same order.

Returns vector of (BREAKS . COST) for each paragraph.
This is the high-performance API for multi-paragraph processing.

(fn PARAGRAPHS)")

(ert-deftest olb-module-functions-and-docstrings ()
  (pcase-dolist (`(,name ,arity ,doc)
                 `((olb-c-init (0 . 0) "Initialize OLB C module with thread pool.")
                   (olb-c-cleanup (0 . 0) "Cleanup OLB C module resources.")
                   (olb-c-set-penalties (4 . 8) ,olb-test-penalties-doc)
                   (olb-c-break-with-arrays (15 . 15) ,olb-test-break-doc)
                   (olb-c-version (0 . 0) "Return OLB C module version string.")
                   (olb-c-thread-count (0 . 0)
                                       "Return number of worker threads in the thread pool.")
                   (olb-c-break-batch (1 . 1) ,olb-test-batch-doc)))
    (should (module-function-p (symbol-function name)))
    (should (equal (func-arity name) arity))
    (should (equal (documentation name t) doc)))
  ;; The help buffer shows the names of the (fn ...) line.
  (should (equal (help-function-arglist 'olb-c-set-penalties t)
                 '(line-penalty hyphen-penalty fitness-penalty last-line-ratio
                   &optional consec-hyphen-penalty last-line-short-penalty
                   extra-stretch emergency-stretch))))

(ert-deftest olb-module-error-symbol-and-feature ()
  (should (featurep 'olb-c))
  (should (equal (get 'olb-c-invalid-input 'error-message) "Invalid OLB C module input"))
  (should (equal (get 'olb-c-invalid-input 'error-conditions)
                 '(olb-c-invalid-input error))))

(ert-deftest olb-module-version-is-a-string ()
  (should (equal (olb-c-version) "1.6")))

(ert-deftest olb-module-init-and-cleanup-return-t ()
  (olb-c-cleanup)
  (should (eq (olb-c-cleanup) t))
  (should (eq (olb-c-init) t))
  (should (eq (olb-c-init) t))
  (should (eq (olb-c-cleanup) t))
  (should (eq (olb-c-cleanup) t)))

(ert-deftest olb-module-commands-return-nil-without-state ()
  (let ((calls `((olb-c-break-with-arrays ,@(make-list 15 "junk"))
                 (olb-c-break-with-arrays ,@(olb-test-default))
                 (olb-c-break-batch "junk")
                 (olb-c-break-batch [[1 2 3]])
                 (olb-c-break-batch ,(vector (vconcat (olb-test-default))))
                 (olb-c-set-penalties "a" "b" "c" "d" "e" "f" "g" "h")
                 (olb-c-set-penalties 10 50 100 0.5))))
    ;; Never initialised in this test, then cleaned up after a life.
    (dolist (phase '(before after))
      (olb-c-cleanup)
      (when (eq phase 'after) (olb-c-init) (olb-c-cleanup))
      (dolist (call calls)
        (should (eq (olb-test-error-of (should (null (apply (car call) (cdr call)))))
                    'none))))
    (olb-test-with-state
      (should (olb-test-pair-p (olb-test-break (olb-test-default)) 6)))))

(ert-deftest olb-module-settings-survive-a-second-init ()
  (olb-test-with-state
    (should (eq (olb-c-set-penalties 30 70 20 0.8 5 9.5 2 3) t))
    (should (eq (olb-c-init) t))
    (olb-test-should-hold-settings '(30 70 20 0.8 5 9.5 2 3))
    (olb-c-cleanup)
    (olb-c-init)
    (olb-test-should-hold-settings olb-test-default-settings)))

(ert-deftest olb-module-thread-count ()
  (olb-c-cleanup)
  (should (eql (olb-c-thread-count) 4))
  (olb-test-with-state
    (should (eql (olb-c-thread-count) 4))
    (should (vectorp (olb-test-batch (olb-test-default) (olb-test-default)
                                     (olb-test-default))))
    ;; Now the count of the pool that the batch created.
    (should (eql (olb-c-thread-count) 4)))
  (should (eql (olb-c-thread-count) 4)))

;;;; Results

(ert-deftest olb-module-known-results ()
  (olb-test-with-state
    ;; Three perfect lines of 100 demerits each.
    (should (equal (olb-test-break (olb-test-default)) '((2 4 6) . 300.0)))
    ;; A last line 40 of 100 full: (10 + (1 - 0.4) * 50)^2.
    (should (equal (olb-test-break
                    (olb-test-paragraph '(20 20) :glue 0 :stretch 0 :line-width 100))
                   '((2) . 1600.0)))
    ;; A wider first line takes three boxes.
    (should (equal (olb-test-break
                    (olb-test-paragraph '(5 5 5 5 5 5 5) :line-width 11
                                        :first-line-width 17))
                   '((3 5 7) . 300.0)))
    ;; With no line penalty a perfect line costs nothing: still a float.
    (should (eq (olb-c-set-penalties 0 50 100 0.5) t))
    (let ((result (olb-test-break
                   (olb-test-paragraph '(20) :glue 0 :stretch 0 :line-width 20))))
      (should (equal result '((1) . 0.0)))
      (should (floatp (cdr result))))))

(ert-deftest olb-module-accepted-paragraphs ()
  (olb-test-with-state
    (pcase-dolist (`(,label ,items ,n)
                   `(("one box" ,(olb-test-paragraph '(8) :hyphens [0] :forbidden [1]) 1)
                     ("one box, no lists" ,(olb-test-paragraph '(8)) 1)
                     ("extreme hyphen and forbidden positions"
                      ,(olb-test-with (olb-test-default) 6 [0 5] 11 [1 6]) 6)
                     ("smallest widths"
                      ,(olb-test-with (olb-test-default) 8 1 7 0 13 0) 6)
                     ("negative first line" ,(olb-test-with (olb-test-default) 14 -5) 6)
                     ("int32 extremes in vectors"
                      ,(olb-test-with (olb-test-default)
                                      4 [-2147483648 0 0 0 0 2147483647]) 6)
                     ("int32 extremes in scalars"
                      ,(olb-test-with (olb-test-default) 7 2147483647 13 2147483647
                                      14 -2147483648 8 2147483647) 6)))
      (ert-info (label)
        (should (olb-test-pair-p (olb-test-break items) n))))))

(ert-deftest olb-module-empty-lists-match-irrelevant-ones ()
  (olb-test-with-state
    ;; The paragraph end is never forbidden, and no chosen line ends at the
    ;; hyphen of box 0.
    (let ((plain (olb-test-break (olb-test-default))))
      (should (equal (olb-test-break (olb-test-with (olb-test-default) 11 [6])) plain))
      (should (equal (olb-test-break (olb-test-with (olb-test-default) 6 [0])) plain)))))

(ert-deftest olb-module-paragraph-without-result ()
  (olb-test-with-state
    ;; A short last line charged 1e300 per missing fill costs infinity, so
    ;; the search finds no admissible end.
    (should (eq (olb-c-set-penalties 10 50 100 0.5 100 1e300) t))
    (let ((short (olb-test-paragraph '(5 5) :line-width 100))
          (full (olb-test-default)))
      (should (eq (olb-test-error-of (should (null (olb-test-break short)))) 'none))
      (let ((results (olb-test-batch full short full short)))
        (should (equal (length results) 4))
        (should (equal (aref results 0) '((2 4 6) . 300.0)))
        (should (null (aref results 1)))
        (should (equal (aref results 2) '((2 4 6) . 300.0)))
        (should (null (aref results 3)))))))

;;;; Validation

(defconst olb-test-msg-vectors "OLB C paragraph array fields must be vectors")
(defconst olb-test-msg-prefix "OLB C prefix vectors must contain 2..INT32_MAX elements")
(defconst olb-test-msg-lengths "OLB C paragraph vector lengths are inconsistent")
(defconst olb-test-msg-elements "OLB C paragraph vectors require signed 32-bit integers")
(defconst olb-test-msg-scalars "OLB C paragraph scalars require signed 32-bit integers")
(defconst olb-test-msg-line "OLB C line width must be positive")
(defconst olb-test-msg-hyphen "OLB C hyphen width and protrusion must be nonnegative")
(defconst olb-test-msg-hyphen-pos "OLB C hyphen positions must be unique sorted box indices")
(defconst olb-test-msg-forbidden "OLB C forbidden positions must be unique sorted gap indices")

(defun olb-test-invalid-cases ()
  "(LABEL CHANGES MESSAGE): the default paragraph, n = 6, with CHANGES."
  (let ((bignum (expt 2 70)))
    (append
     (mapcar (lambda (k) (list (format "list for item %d" k) (list k '(0)) olb-test-msg-vectors))
             '(0 1 2 3 4 5 6 9 10 11 12))
     `(("nil for HYPHEN-POS" (6 nil) ,olb-test-msg-vectors)
       ("nil for FORBIDDEN-POS" (11 nil) ,olb-test-msg-vectors)
       ("string for TAIL-PROTRUDES" (12 "abc") ,olb-test-msg-vectors)
       ;; `type-of' calls this a vector, `vectorp' does not.
       ("record named vector for IDEAL-PREFIX" (0 ,(record 'vector 0 5 11 17 23 29 35))
        ,olb-test-msg-vectors)
       ("prefix of one" (0 [0] 1 [0] 2 [0] 3 [] 4 [] 5 [] 9 [0] 10 [0] 12 [0])
        ,olb-test-msg-prefix)
       ("prefix of none" (0 [] 1 [] 2 [] 3 [] 4 [] 5 [] 9 [] 10 [] 12 []) ,olb-test-msg-prefix)
       ("MIN-PREFIX short" (1 [0 5 11 17 23 29]) ,olb-test-msg-lengths)
       ("MAX-PREFIX long" (2 [0 5 12 19 26 33 40 47]) ,olb-test-msg-lengths)
       ("GLUE-IDEALS of n + 1" (3 [0 1 1 1 1 1 1]) ,olb-test-msg-lengths)
       ("GLUE-SHRINKS short" (4 [0 0 0 0 0]) ,olb-test-msg-lengths)
       ("GLUE-STRETCHES long" (5 [0 1 1 1 1 1 1]) ,olb-test-msg-lengths)
       ("LEAD-SPACES of n" (9 [0 0 0 0 0 0]) ,olb-test-msg-lengths)
       ("TRAIL-SPACES long" (10 [0 0 0 0 0 0 0 0]) ,olb-test-msg-lengths)
       ("TAIL-PROTRUDES short" (12 [0]) ,olb-test-msg-lengths)
       ("glue consistent with a wrong GLUE-IDEALS" (3 [0 1 1 1 1] 4 [0 0 0 0 0] 5 [0 1 1 1 1])
        ,olb-test-msg-lengths)
       ("2147483648 in GLUE-SHRINKS" (4 [0 0 0 2147483648 0 0]) ,olb-test-msg-elements)
       ("-2147483649 in IDEAL-PREFIX" (0 [-2147483649 5 11 17 23 29 35]) ,olb-test-msg-elements)
       ("bignum in MAX-PREFIX" (2 ,(vector 0 5 12 19 26 33 bignum)) ,olb-test-msg-elements)
       ("float in TAIL-PROTRUDES" (12 [0 0 12.0 0 0 0 0]) ,olb-test-msg-elements)
       ("float in HYPHEN-POS" (6 [1.0]) ,olb-test-msg-elements)
       ("symbol in FORBIDDEN-POS" (11 [a]) ,olb-test-msg-elements)
       ("vector for LINE-WIDTH" (8 [11]) ,olb-test-msg-scalars)
       ("float HYPHEN-WIDTH" (7 1.0) ,olb-test-msg-scalars)
       ("string HYPHEN-PROTRUDE" (13 "0") ,olb-test-msg-scalars)
       ("2147483648 FIRST-LINE-WIDTH" (14 2147483648) ,olb-test-msg-scalars)
       ("bignum FIRST-LINE-WIDTH" (14 ,bignum) ,olb-test-msg-scalars)
       ("nil LINE-WIDTH" (8 nil) ,olb-test-msg-scalars)
       ("LINE-WIDTH 0" (8 0) ,olb-test-msg-line)
       ("LINE-WIDTH -1" (8 -1) ,olb-test-msg-line)
       ("HYPHEN-WIDTH -1" (7 -1) ,olb-test-msg-hyphen)
       ("HYPHEN-PROTRUDE -1" (13 -1) ,olb-test-msg-hyphen)
       ("hyphen at n" (6 [6]) ,olb-test-msg-hyphen-pos)
       ("hyphen at -1" (6 [-1]) ,olb-test-msg-hyphen-pos)
       ("hyphen repeated" (6 [3 3]) ,olb-test-msg-hyphen-pos)
       ("hyphens descending" (6 [4 3]) ,olb-test-msg-hyphen-pos)
       ("forbidden at 0" (11 [0]) ,olb-test-msg-forbidden)
       ("forbidden at n + 1" (11 [7]) ,olb-test-msg-forbidden)
       ("forbidden repeated" (11 [2 2]) ,olb-test-msg-forbidden)
       ("forbidden descending" (11 [3 2]) ,olb-test-msg-forbidden)
       ;; When several rules fail, the earliest check wins.
       ("list GLUE-IDEALS and LINE-WIDTH 0" (3 (0) 8 0) ,olb-test-msg-vectors)
       ("prefix of one and a list" (0 [0] 12 (0)) ,olb-test-msg-vectors)
       ("prefix of one and a float" (0 [0.5] 12 [0]) ,olb-test-msg-prefix)
       ("bad lengths and a vector LINE-WIDTH" (9 [0] 8 [1]) ,olb-test-msg-lengths)
       ("float in TAIL-PROTRUDES and LINE-WIDTH 0" (12 [0 0 12.0 0 0 0 0] 8 0)
        ,olb-test-msg-elements)
       ("float scalar and float element" (7 1.5 12 [0 0 0 0 0 0 0.5]) ,olb-test-msg-elements)
       ("LINE-WIDTH 0 and HYPHEN-WIDTH -1" (8 0 7 -1) ,olb-test-msg-line)
       ("HYPHEN-PROTRUDE -1 and bad hyphens" (13 -1 6 [9]) ,olb-test-msg-hyphen)
       ("bad hyphens and bad forbidden" (6 [3 3] 11 [0]) ,olb-test-msg-hyphen-pos)))))

(ert-deftest olb-module-validation-messages ()
  (olb-test-with-state
    (pcase-dolist (`(,label ,changes ,message) (olb-test-invalid-cases))
      (ert-info (label)
        (let ((items (apply #'olb-test-with (olb-test-default) changes))
              (expected (list 'olb-c-invalid-input message)))
          ;; Exactly one message as data, never the host's own type error.
          (should (equal (olb-test-error-of (olb-test-break items)) expected))
          (should (equal (olb-test-error-of (olb-test-batch (olb-test-default) items))
                         expected)))))))

;;;; Batch

(ert-deftest olb-module-batch-shapes ()
  (olb-test-with-state
    (should (null (olb-c-break-batch [])))
    (let ((p (vconcat (olb-test-default)))
          (vector-msg '(olb-c-invalid-input "OLB C batch input must be a vector"))
          (fields-msg '(olb-c-invalid-input
                        "Each OLB C batch paragraph must contain 15 fields")))
      (pcase-dolist (`(,label ,argument ,expected)
                     `(("nil" nil ,vector-msg)
                       ("a list of paragraphs" (,p ,p) ,vector-msg)
                       ("a string" "paragraphs" ,vector-msg)
                       ("a list paragraph first" [,(append p nil) ,p] ,fields-msg)
                       ("a list paragraph last" [,p ,p ,(append p nil)] ,fields-msg)
                       ("14 fields" [,p ,(substring p 0 14)] ,fields-msg)
                       ("16 fields" [,(vconcat p [0]) ,p] ,fields-msg)
                       ("a number" [,p 7] ,fields-msg)
                       ;; Records whose type is named `vector' are no vectors.
                       ("a record" ,(record 'vector p) ,vector-msg)
                       ("a record paragraph"
                        [,p ,(apply #'record 'vector (append (substring p 1) nil))]
                        ,fields-msg)))
        (ert-info (label)
          (should (equal (olb-test-error-of (olb-c-break-batch argument)) expected)))))))

(ert-deftest olb-module-batch-first-invalid-paragraph-wins ()
  (olb-test-with-state
    (let* ((good (olb-test-default))
           (line-zero (olb-test-with good 8 0))
           (bad-hyphens (olb-test-with good 6 [9]))
           (short (butlast good)))
      (pcase-dolist (`(,paragraphs ,message)
                     `(((,good ,good ,good ,line-zero ,good) "OLB C line width must be positive")
                       ((,good ,good ,good ,line-zero ,short)
                        "OLB C line width must be positive")
                       ((,good ,bad-hyphens ,good ,short ,good)
                        "OLB C hyphen positions must be unique sorted box indices")
                       ((,good ,good ,good ,short ,line-zero)
                        "Each OLB C batch paragraph must contain 15 fields")))
        (should (equal (olb-test-error-of (apply #'olb-test-batch paragraphs))
                       (list 'olb-c-invalid-input message)))))))

(defun olb-test-should-batch-match-singles (paragraphs)
  (let ((results (apply #'olb-test-batch paragraphs)))
    (should (equal (length results) (length paragraphs)))
    (cl-loop for items in paragraphs for j from 0
             do (should (equal (aref results j) (olb-test-break items))))))

(ert-deftest olb-module-batch-matches-single-command ()
  (olb-test-with-state
    (dolist (items (cons (olb-test-default) (olb-test-probes)))
      ;; A batch of one never touches the pool.
      (should (equal (olb-test-batch items) (vector (olb-test-break items)))))
    ;; Order is kept whatever order the workers finish in.
    (olb-test-should-batch-match-singles (olb-test-random-paragraphs 11 12 30))))

;;;; Penalty settings

(defconst olb-test-msg-kinds "OLB C penalties require finite signed 32-bit numbers")
(defconst olb-test-msg-ranges "OLB C ratios and stretch values are outside valid ranges")

(ert-deftest olb-module-probes-see-every-setting ()
  ;; Every setting, changed alone, changes what the probes give, so that the
  ;; comparisons below would notice a setting stored wrong.
  (let ((reference (olb-test-engine olb-test-default-settings (olb-test-probes))))
    (dotimes (k 8)
      (let ((changed (copy-sequence olb-test-default-settings)))
        (setf (nth k changed) (nth k '(31 -7 -300 0.9 -40 3.0 4 6)))
        (ert-info ((format "setting %d" k))
          (should-not (equal (olb-test-engine changed (olb-test-probes)) reference)))))))

(ert-deftest olb-module-penalties-accepted ()
  (olb-test-with-state
    (olb-test-should-hold-settings olb-test-default-settings)
    (pcase-dolist (`(,args ,expected)
                   `(((10 50 100 0.5) ,olb-test-default-settings)
                     ((12 -60 30 1 -7 2 5 8) (12 -60 30 1.0 -7 2.0 5 8))
                     ;; The two penalties stay, the stretches go back to 0.
                     ((-3 40 -200 0.25) (-3 40 -200 0.25 -7 2.0 0 0))
                     ((10 50 100 0 1 1e300 2147483647 0) (10 50 100 0.0 1 1e300 2147483647 0))
                     ((-2147483648 2147483647 -2147483648 -0.0 -2147483648 -0.0 0 0)
                      (-2147483648 2147483647 -2147483648 0.0 -2147483648 0.0 0 0))
                     ((10 50 100 0.5 100 50.0 0 3) (10 50 100 0.5 100 50.0 0 3))
                     ((10 50 100 0.5 100 50.0 6) (10 50 100 0.5 100 50.0 6 0))))
      (ert-info ((format "%S" args))
        (should (eq (apply #'olb-c-set-penalties args) t))
        (olb-test-should-hold-settings expected)))))

(ert-deftest olb-module-penalties-rejected ()
  (olb-test-with-state
    (let ((before '(12 -60 30 0.75 -7 2.0 5 8)))
      (should (eq (apply #'olb-c-set-penalties before) t))
      (pcase-dolist (`(,args ,message)
                     `(((10.0 50 100 0.5) ,olb-test-msg-kinds)
                       (("10" 50 100 0.5) ,olb-test-msg-kinds)
                       ((2147483648 50 100 0.5) ,olb-test-msg-kinds)
                       ((10 -2147483649 100 0.5) ,olb-test-msg-kinds)
                       ((10 50 ,(expt 2 70) 0.5) ,olb-test-msg-kinds)
                       ((10 50 100 "0.5") ,olb-test-msg-kinds)
                       ((10 50 100 2147483648) ,olb-test-msg-kinds)
                       ((10 50 100 0.0e+NaN) ,olb-test-msg-kinds)
                       ((10 50 100 ,(record 'float 0.5)) ,olb-test-msg-kinds)
                       ((10 50 100 0.5 nil) ,olb-test-msg-kinds)
                       ((10 50 100 0.5 1.0) ,olb-test-msg-kinds)
                       ((10 50 100 0.5 100 1.0e+INF) ,olb-test-msg-kinds)
                       ((10 50 100 0.5 100 -1.0e+INF) ,olb-test-msg-kinds)
                       ((10 50 100 0.5 100 0.0e+NaN) ,olb-test-msg-kinds)
                       ((10 50 100 0.5 100 50.0 0.0) ,olb-test-msg-kinds)
                       ((10 50 100 0.5 100 50.0 0 2147483648) ,olb-test-msg-kinds)
                       ((10 50 100 0.5 100 50.0 0 [1]) ,olb-test-msg-kinds)
                       ;; Every kind check comes before any range check.
                       ((10 50 100 2.0 "x") ,olb-test-msg-kinds)
                       ((10 50 100 0.5 100 -1.0 -1 nil) ,olb-test-msg-kinds)
                       ((10 50 100 2) ,olb-test-msg-ranges)
                       ((10 50 100 1.5) ,olb-test-msg-ranges)
                       ((10 50 100 -0.01) ,olb-test-msg-ranges)
                       ((10 50 100 0.5 100 -1) ,olb-test-msg-ranges)
                       ((10 50 100 0.5 100 -0.5) ,olb-test-msg-ranges)
                       ((10 50 100 0.5 100 50.0 -1) ,olb-test-msg-ranges)
                       ((10 50 100 0.5 100 50.0 0 -1) ,olb-test-msg-ranges)
                       ((10 50 100 0.5 100 50.0 -2147483648 0) ,olb-test-msg-ranges)))
        (ert-info ((format "%S" args))
          (should (equal (olb-test-error-of (apply #'olb-c-set-penalties args))
                         (list 'olb-c-invalid-input message)))))
      ;; No rejected call changed any setting, the four required ones included.
      (olb-test-should-hold-settings before))))

;;;; Lisp that runs inside a command

;; Advice, a redefinition or `debug-on-entry' can run any Lisp inside a
;; command: free the engine state, change the input, throw or quit.  The
;; commands call Lisp only to build results (`cons', `make-vector') and
;; error data (`list'); their checks and conversion call none, so advice on
;; `vectorp' or `floatp' cannot act at all.  The advice acts only while the
;; command runs, since ERT calls the same functions.

(defconst olb-test-advice-settings '(12 -60 30 0.75 -7 2.0 5 8)
  "The settings in place when an advised command starts.")

(defun olb-test--advised-call (name)
  "A fresh call of NAME for the advice cases, as (THUNK . SPOIL).
THUNK makes the call.  SPOIL, given the arguments of the advised function,
changes the call's input in place, the way Lisp inside the call could; a
command that read its input again afterwards would get an invalid
paragraph, or prefixes longer than their glue."
  (let ((list-glue '(0 1 1 1 1 1)))
    (pcase-exhaustive name
      ((or 'single 'single-invalid)
       (let ((items (if (eq name 'single) (olb-test-default)
                      (olb-test-with (olb-test-default) 3 list-glue))))
         (cons (lambda () (apply #'olb-c-break-with-arrays items))
               (lambda (_args)
                 (dolist (k '(0 1 2 9 10 12)) (fillarray (nth k items) 0.5))))))
      ((or 'batch 'batch-invalid)
       (let ((p (vconcat (olb-test-default)))
             (q (vconcat (if (eq name 'batch)
                             (olb-test-paragraph '(4 6 3 5 2) :line-width 9)
                           (olb-test-with (olb-test-default) 3 list-glue))))
             (long (make-vector 20001 0)))
         (let ((paragraphs (vector p q)))
           (cons (lambda () (olb-c-break-batch paragraphs))
                 ;; Only once P has been checked, that is when Lisp runs for
                 ;; anything but PARAGRAPHS, P or an item of P.
                 (lambda (args)
                   (unless (or (eq (car args) paragraphs) (eq (car args) p)
                               (memq (car args) (append p nil)))
                     (aset p 0 long)))))))
      ('settings (cons (lambda () (olb-c-set-penalties 40 50 100 1)) #'ignore))
      ('settings-invalid
       (cons (lambda () (olb-c-set-penalties 40 50 100 1 "x")) #'ignore)))))

(defun olb-test--advice-action (action spoil)
  "The body of advice that does ACTION, SPOIL being the input's spoiler.
It takes the original function and the argument list."
  (pcase-exhaustive action
    ('cleanup (lambda (original args) (olb-c-cleanup) (apply original args)))
    ('reinit (lambda (original args) (olb-c-cleanup) (olb-c-init) (apply original args)))
    ('spoil (lambda (original args) (funcall spoil args) (apply original args)))
    ('throw (lambda (_original _args) (throw 'olb-test-out 'thrown)))
    ('quit (lambda (_original _args) (signal 'quit nil)))
    ('error (lambda (_original _args) (signal 'error '("From the advice"))))
    (`(lie ,value) (lambda (_original _args) value))))

(defun olb-test--outcome (thunk &optional arm)
  "What calling THUNK gives: (value V), (signal ERROR) or `thrown'.
ARM is called with t just before THUNK and with nil as soon as it ended."
  (let* ((arm (or arm #'ignore))
         value
         (kind (catch 'olb-test-out
                 (condition-case err
                     (progn (funcall arm t) (setq value (funcall thunk)) 'value)
                   ((error quit) (setq value err) 'signal)))))
    (funcall arm nil)
    (if (eq kind 'thrown) kind (list kind value))))

(defvar comp-enable-subr-trampolines)

(defun olb-test-advised-outcome (function action thunk)
  "The outcome of THUNK while ACTION advises FUNCTION, which see
`olb-test--advice-action'.  The advice acts only during THUNK."
  (let* ((armed nil)
         (advice (lambda (original &rest args)
                   (if armed (funcall action original args) (apply original args))))
         ;; Without a trampoline, natively compiled code keeps calling the
         ;; primitive itself; only `funcall', as the module uses it, meets
         ;; the advice.  (The trampoline for `list' recurses without end.)
         (comp-enable-subr-trampolines nil))
    (advice-add function :around advice)
    (unwind-protect
        (olb-test--outcome thunk (lambda (on) (setq armed on)))
      (setq armed nil)
      (advice-remove function advice))))

(defun olb-test--outcome-matches (expected outcome)
  "Whether OUTCOME is EXPECTED, where (signal SYMBOL) stands for any data."
  (if (and (eq (car-safe expected) 'signal) (symbolp (cadr expected)))
      (and (eq (car-safe outcome) 'signal) (eq (car-safe (cadr outcome)) (cadr expected)))
    (equal expected outcome)))

(defun olb-test--state-fingerprint ()
  "The probes' results under the current state, or `absent'."
  (if (olb-test-break (olb-test-default)) (olb-test-module-fingerprint) 'absent))

(defun olb-test--advice-start ()
  "A fresh engine state holding `olb-test-advice-settings'."
  (olb-c-cleanup)
  (olb-c-init)
  (apply #'olb-c-set-penalties olb-test-advice-settings))

(defun olb-test-should-survive-advice (cases)
  "Run CASES, each (CALL FUNCTION ACTION EXPECTED).
EXPECTED is `ordinary' for the outcome and settings of the same call
without advice; `absent' or `defaults' for the ordinary outcome with the
engine state freed, or a fresh one in its place; otherwise the outcome,
with the settings unchanged."
  (olb-c-cleanup)
  (olb-c-init)
  (let ((defaults (olb-test--state-fingerprint))
        (before (progn (olb-test--advice-start) (olb-test--state-fingerprint))))
    (unwind-protect
        (pcase-dolist (`(,call ,function ,action ,expected) cases)
          (ert-info ((format "%s with %s doing %S" call function action))
            ;; The fixtures are what they claim to be: a spoilt input is
            ;; rejected, and so is an invalid one.
            (olb-test--advice-start)
            (unless (memq call '(settings settings-invalid))
              (let ((spoilt (olb-test--advised-call call)))
                (funcall (cdr spoilt) nil)
                (should (eq (car-safe (cadr (olb-test--outcome (car spoilt))))
                            'olb-c-invalid-input))))
            (olb-test--advice-start)
            (let* ((ordinary (olb-test--outcome (car (olb-test--advised-call call))))
                   (ordinary-state (olb-test--state-fingerprint))
                   (fresh (progn (olb-test--advice-start) (olb-test--advised-call call)))
                   (outcome (olb-test-advised-outcome
                             function (olb-test--advice-action action (cdr fresh))
                             (car fresh))))
              (should (if (string-suffix-p "invalid" (symbol-name call))
                          (eq (car-safe (cadr ordinary)) 'olb-c-invalid-input)
                        (and (eq (car ordinary) 'value) (cadr ordinary))))
              (should (olb-test--outcome-matches
                       (if (memq expected '(ordinary absent defaults)) ordinary expected)
                       outcome))
              (should (equal (olb-test--state-fingerprint)
                             (pcase expected
                               ('ordinary ordinary-state)
                               ('absent 'absent)
                               ('defaults defaults)
                               (_ before)))))))
      (olb-c-cleanup))))

(defconst olb-test-advice-calls
  '(single single-invalid batch batch-invalid settings settings-invalid))

(defconst olb-test-advice-actions '(cleanup reinit spoil throw quit error))

(ert-deftest olb-module-advice-on-predicates-never-acts ()
  ;; Whatever runs in `vectorp' or `floatp' would have acted between the
  ;; checks and the conversion, or between the checks and the store.
  (olb-test-should-survive-advice
   (cl-loop for call in olb-test-advice-calls
            nconc (cl-loop for function in '(vectorp floatp)
                           nconc (cl-loop for action in `(,@olb-test-advice-actions
                                                          (lie t) (lie nil))
                                          collect (list call function action 'ordinary))))))

(ert-deftest olb-module-accepted-settings-call-no-lisp ()
  (olb-test-should-survive-advice
   (cl-loop for function in '(cons list make-vector)
            nconc (cl-loop for action in `(,@olb-test-advice-actions (lie nil))
                           collect (list 'settings function action 'ordinary)))))

(ert-deftest olb-module-lisp-that-builds-results-and-errors ()
  (olb-test-should-survive-advice
   (append
    ;; The state may go or be replaced, since nothing reads it after the
    ;; engine has run; a throw, quit or error passes through untouched.
    (cl-loop for (call function) in '((single cons) (single-invalid list) (batch cons)
                                      (batch make-vector) (batch-invalid list)
                                      (settings-invalid list))
             nconc (cl-loop for (action expected)
                            in '((cleanup absent) (reinit defaults) (spoil ordinary)
                                 (throw thrown) (quit (signal (quit)))
                                 (error (signal (error "From the advice"))))
                            collect (list call function action expected)))
    ;; What a lying function returns is what the caller gets, or the host's
    ;; error when it is not a vector to fill.
    '((single cons (lie lie) (value lie))
      (batch cons (lie lie) (value [lie lie]))
      (batch make-vector (lie []) (signal args-out-of-range))
      (batch make-vector (lie (a b)) (signal wrong-type-argument))
      (single-invalid list (lie (lie)) (signal (olb-c-invalid-input lie)))
      (batch-invalid list (lie (lie)) (signal (olb-c-invalid-input lie)))
      (settings-invalid list (lie (lie)) (signal (olb-c-invalid-input lie)))))))

;;;; Large cases, run without --module-assertions

(ert-deftest olb-module-differential ()
  "Random paragraphs give the same through both commands and the engine."
  :tags '(large)
  (olb-test-with-state
    (pcase-dolist (`(,seed ,settings)
                   `((101 ,olb-test-default-settings)
                     (202 (20 80 150 0.7 300 80.0 2 0))
                     (303 (5 30 60 0.3 50 20.0 0 12))))
      (let ((paragraphs (olb-test-random-paragraphs seed 300 60)))
        (should (eq (apply #'olb-c-set-penalties settings) t))
        (let ((engine (olb-test-engine settings paragraphs))
              (single (mapcar (lambda (p) (olb-test--render (olb-test-break p)))
                              paragraphs))
              (batch (mapcar #'olb-test--render (apply #'olb-test-batch paragraphs))))
          (should (equal (length engine) (length paragraphs)))
          (should (equal single engine))
          (should (equal batch engine))
          ;; The paragraphs are varied enough to break into several lines.
          (should (cl-some (lambda (line) (string-match-p " " line)) engine)))))))

(ert-deftest olb-module-differential-small ()
  "The differential check with a few paragraphs, under module assertions too."
  (olb-test-with-state
    (let* ((paragraphs (olb-test-random-paragraphs 404 6 16))
           (engine (olb-test-engine olb-test-default-settings paragraphs)))
      (should (equal (mapcar (lambda (p) (olb-test--render (olb-test-break p))) paragraphs)
                     engine))
      (should (equal (mapcar #'olb-test--render (apply #'olb-test-batch paragraphs))
                     engine)))))

(ert-deftest olb-module-batch-beyond-the-ring ()
  "A batch larger than the pool's ring of 1023 queued tasks."
  :tags '(large)
  (olb-test-with-state
    (let* ((paragraphs (olb-test-random-paragraphs 505 2000 30))
           (results (apply #'olb-test-batch paragraphs)))
      (should (eql (olb-c-thread-count) 4))
      (should (equal (length results) 2000))
      (should (equal (mapcar #'olb-test--render results)
                     (olb-test-engine olb-test-default-settings paragraphs))))))

(ert-deftest olb-module-long-paragraphs ()
  :tags '(large)
  (olb-test-with-state
    (setq olb-test--seed 606)
    (let* ((widths (cl-loop repeat 5000 collect (olb-test--between 1 12)))
           (long (olb-test-paragraph widths :glue 2 :shrink 1 :stretch 2 :line-width 70
                                     :hyphens (olb-test--subset 0 4999 20)))
           (expected (olb-test-engine olb-test-default-settings (list long long)))
           (single (olb-test-break long)))
      (should (olb-test-pair-p single 5000))
      (should (> (length (car single)) 100))
      (should (equal (list (olb-test--render single) (olb-test--render single)) expected))
      (should (equal (mapcar #'olb-test--render (olb-test-batch long long)) expected)))))

;;; olb-module-test.el ends here
