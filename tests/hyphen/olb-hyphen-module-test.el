;;; olb-hyphen-module-test.el --- The module's hyphenation against the Lisp one  -*- lexical-binding: t; -*-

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

;; The module hyphenates the words of a paragraph it fills with its own
;; copy of a dictionary.  `olb-hyphen-points' is the oracle: on every
;; word of printable ASCII the module must give its points, with the
;; English patterns and with small dictionaries whose minimums and
;; levels differ, exceptions included; on any other word it declines.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'olb)
(require 'olb-hyphen)

(declare-function olb-c-hyphen-points "ext:olb-c" (dictionary word))
(declare-function olb-c-hyphen-patterns "ext:olb-c" (left right levels))
(declare-function olb-c-hyphen-exceptions "ext:olb-c" (dictionary words points))

;; The module is loaded when the backend is first asked for.
(olb-backend)

(defvar olb-hyphen-module-test--dir nil
  "The temporary dictionary directory of the running test.")

(defmacro olb-hyphen-module-test--with-dir (&rest body)
  "Run BODY with `olb-hyphen-directory' a fresh directory, no dictionary known."
  (declare (indent 0) (debug t))
  `(let* ((olb-hyphen-module-test--dir (file-name-as-directory
                                        (make-temp-file "olb-hyphen-" t)))
          (olb-hyphen-directory olb-hyphen-module-test--dir)
          (olb-hyphen-exceptions nil))
     (unwind-protect
         (progn (olb-hyphen-reset) ,@body)
       (olb-hyphen-reset)
       (delete-directory olb-hyphen-module-test--dir t))))

(defun olb-hyphen-module-test--load (text)
  "The dictionary whose file holds TEXT, written to a file of its own."
  (let ((name (format "hyph_m%d.dic" (random 1000000000)))
        (coding-system-for-write 'utf-8-unix))
    (write-region text nil (expand-file-name name olb-hyphen-module-test--dir)
                  nil 'silent)
    (olb-hyphen-load name)))

(defun olb-hyphen-module-test--agree (dict words)
  "Check that the module hyphenates WORDS as `olb-hyphen-points' does with DICT.
Return the number of words that have a point."
  (let ((compiled (olb-hyphen-compiled dict)) (hyphenated 0))
    (should compiled)
    (dolist (word words)
      (let ((lisp (olb-hyphen-points word dict))
            (module (olb-c-hyphen-points compiled word)))
        (if (string-match-p "\\`[!-~]*\\'" word)
            (should (equal (list word module) (list word lisp)))
          (should (equal (list word module) (list word t))))
        (when lisp (setq hyphenated (1+ hyphenated)))))
    hyphenated))

(defun olb-hyphen-module-test--variants (word)
  "WORD and what a text makes of it: capitals, punctuation, compounds."
  (list word (upcase word) (capitalize word) (concat "\"" word "\",")
        (concat "(" word ")") (concat word ".") (concat word "'s")
        (concat word "-" word) (concat word "--" (upcase word))
        (concat "'" word "'") (concat word "’s")))

(defun olb-hyphen-module-test--random-words (alphabet count seed)
  "COUNT words of 1 to 12 characters from the string ALPHABET, from SEED."
  (random seed)
  (let ((words nil))
    (dotimes (_ count)
      (let ((word (make-string (1+ (random 12)) ?a)))
        (dotimes (i (length word))
          (aset word i (aref alphabet (random (length alphabet)))))
        (push word words)))
    words))

(defun olb-hyphen-module-test--english ()
  "The English dictionary, or nil when it is not installed."
  (let ((olb-hyphen-dictionary-alist '(("en_US" . "hyph_en_US.dic")))
        (file (expand-file-name "hyph_en_US.dic" olb-hyphen-directory)))
    (and (file-readable-p file) (olb-hyphen-load file))))

(defun olb-hyphen-module-test--tokens (limit)
  "The distinct whitespace-separated tokens of Emacs's NEWS files, LIMIT at most."
  (let ((seen (make-hash-table :test #'equal)) (tokens nil) (count 0))
    (catch 'full
      (dolist (file (directory-files data-directory t "\\`NEWS\\.2[0-9]\\'"))
        (with-temp-buffer
          (insert-file-contents file)
          (dolist (token (split-string (buffer-string) "[ \t\n\f\r]+" t))
            (unless (gethash token seen)
              (puthash token t seen)
              (push token tokens)
              (when (>= (setq count (1+ count)) limit) (throw 'full nil)))))))
    (nreverse tokens)))

(ert-deftest olb-hyphen-module/english-words ()
  "The English patterns give the module the Lisp points on the words of a text."
  (should (eq (olb-backend) 'module))
  (let ((dict (olb-hyphen-module-test--english)))
    (skip-unless dict)
    (let* ((tokens (olb-hyphen-module-test--tokens 400))
           (words (append tokens (mapcan #'olb-hyphen-module-test--variants
                                         (seq-take tokens 100)))))
      (should (> (olb-hyphen-module-test--agree dict words) 100))
      (let ((olb-hyphen-exceptions '("hy-phen-ation" "TA-BLE" "emacs" "re-dis-play")))
        (should (> (olb-hyphen-module-test--agree
                    dict (append '("hyphenation" "Table" "Emacs" "redisplay"
                                   "redisplay-table")
                                 words))
                   100)))
      ;; The exceptions go again with the binding.
      (should (> (olb-hyphen-module-test--agree dict '("hyphenation" "table")) 0)))))

(ert-deftest olb-hyphen-module/english-corpus ()
  "The module agrees with Lisp on every distinct token of Emacs's NEWS files."
  :tags '(large)
  (let ((dict (olb-hyphen-module-test--english)))
    (skip-unless dict)
    (let ((tokens (olb-hyphen-module-test--tokens most-positive-fixnum)))
      (should (> (length tokens) 10000))
      (should (> (olb-hyphen-module-test--agree dict tokens) 5000)))))

(ert-deftest olb-hyphen-module/small-dictionaries ()
  "Minimums, levels, word boundaries and exceptions, on words of few letters."
  (olb-hyphen-module-test--with-dir
    (let ((hyphenated 0))
      (pcase-dolist (`(,patterns ,alphabet ,exceptions)
                     '(("LEFTHYPHENMIN 1\nRIGHTHYPHENMIN 1\na1b\nb2c\nab2c\nabc3d\n"
                        "abcdAB.'-" nil)
                       ("LEFTHYPHENMIN 1\nRIGHTHYPHENMIN 0\n1a\nb1\n.c1\n1d.\n"
                        "abcdD-'." ("ab-cd" "a-b"))
                       ("LEFTHYPHENMIN 2\nRIGHTHYPHENMIN 3\n1a\n1b\n1c\n1d\n"
                        "abcdB-1@" ("abc-dab" "ab-cd-ab" "ABCD"))
                       ("LEFTHYPHENMIN 1\nRIGHTHYPHENMIN 1\na1b\nNEXTLEVEL\na2b\nc1d\nb3a\n"
                        "abcdC-'," ("b-a-b-a"))
                       ("LEFTHYPHENMIN 1\nRIGHTHYPHENMIN 2\n'1a\na1'\n1-\nw1w\n"
                        "aw'-.:/W" nil)))
        (let ((dict (olb-hyphen-module-test--load (concat "UTF-8\n" patterns)))
              (words (olb-hyphen-module-test--random-words alphabet 3000 patterns)))
          (ert-info (patterns)
            (should dict)
            (setq hyphenated (+ hyphenated (olb-hyphen-module-test--agree dict words)))
            (let ((olb-hyphen-exceptions exceptions))
              (olb-hyphen-module-test--agree
               dict (append exceptions (mapcar #'upcase exceptions) words)))
            ;; Words the module leaves to Lisp.
            (dolist (word '("äbc" "ab’cd" "naïve-ab"))
              (should (eq (olb-c-hyphen-points (olb-hyphen-compiled dict) word) t))))))
      (should (> hyphenated 1000))
      ;; With no minimum before a break, Lisp gives a point after a hyphen
      ;; twice, which the module does not copy.
      (should-not (olb-hyphen-compiled
                   (olb-hyphen-module-test--load
                    "UTF-8\nLEFTHYPHENMIN 0\nRIGHTHYPHENMIN 0\n1a\nb1\n"))))))

(ert-deftest olb-hyphen-module/bad-tables ()
  "Tables that make no automaton, and arguments of the wrong kind, are refused."
  (pcase-dolist (`(,left ,right ,levels)
                 '((-1 2 [])
                   (2 2 [[2 [0 97 1] [0 0] []] [0]])
                   (2 2 [[0 [] [] []]])
                   (2 2 [[2 [0 97 2] [0 0] []]])
                   (2 2 [[2 [0 97 1 0 97 1] [0 0] []]])
                   (2 2 [[2 [0 97 1] [0 5] []]])
                   (2 2 [[2 [0 97 1] [0 0] [1 0 10]]])
                   (2 2 [[2 [0 97 1] [0 0] [7 0 1]]])
                   (2 2 [[2 [0 97] [0 0] []]])
                   (2 2 [[2 [0 97 1] [0] []]])))
    (ert-info ((format "%S" (list left right levels)))
      (should-error (olb-c-hyphen-patterns left right levels)
                    :type 'olb-c-invalid-input)))
  (let ((dict (olb-c-hyphen-patterns 1 1 [[2 [0 97 1] [0 0] [1 1 1]]])))
    (should (equal (olb-c-hyphen-points dict "aaa") (olb-c-hyphen-points dict "AAA")))
    (should-error (olb-c-hyphen-points 'not-a-dictionary "aaa")
                  :type 'olb-c-invalid-input)
    (should-error (olb-c-hyphen-points dict 'not-a-string) :type 'olb-c-invalid-input)
    (should-error (olb-c-hyphen-exceptions dict ["ab"] []) :type 'olb-c-invalid-input)
    (should-error (olb-c-hyphen-exceptions dict ["ab"] [[1] [2]])
                  :type 'olb-c-invalid-input)
    (should (olb-c-hyphen-exceptions dict ["aaa" "aaa"] [[1] [2]]))
    ;; The later of two equal words wins.
    (should (equal (olb-c-hyphen-points dict "aaa") '(2)))))

(provide 'olb-hyphen-module-test)

;;; olb-hyphen-module-test.el ends here
