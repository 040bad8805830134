;;; olb-hyphen-pyphen-test.el --- Hyphenation points against pyphen's  -*- lexical-binding: t; -*-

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

;; Every distinct whitespace-separated token of the licenses in
;; /usr/share/common-licenses and of Emacs's NEWS file is hyphenated
;; by olb-hyphen and by pyphen (Debian's python3-pyphen, run by
;; /usr/bin/python3), both over /usr/share/hyphen/hyph_en_US.dic.
;;
;; Where olb-hyphen follows a rule of its own, `olb-hyphen-pyphen-rules'
;; names it and gives the reason; the points expected under the rule
;; are then built from pyphen's points for the parts of the token the
;; rule hyphenates (the word without its punctuation, the pieces
;; between hyphens), so pyphen stays the judge of what the patterns
;; say.  Every other token must get pyphen's points exactly.  The test
;; fails naming each token that gets neither.
;;
;; Without pyphen or the English patterns the test exits with 77,
;; which ctest reports as skipped.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'seq)
(require 'subr-x)
(require 'olb-hyphen)

(defconst olb-hyphen-pyphen-python "/usr/bin/python3"
  "The Python that Debian's python3-pyphen is installed for.")

(defconst olb-hyphen-pyphen-dictionary "/usr/share/hyphen/hyph_en_US.dic"
  "The patterns both sides read, from Debian's hyphen-en-us.")

(defconst olb-hyphen-pyphen-script
  (expand-file-name "pyphen-points.py"
                    (file-name-directory (or load-file-name buffer-file-name))))

(defconst olb-hyphen-pyphen-rules
  '((never
     . "a token with a digit, \"@\" or \"://\", one starting with \"www.\",
    and one with anything but letters, apostrophes and hyphens between its
    letters is never hyphenated: these are numbers, URLs, addresses and
    names, not words; pyphen hyphenates any string.  Nor is a word shorter
    than the two minimums together, though a hyphen in it would allow a
    break")
    (hyphen
     . "a hyphen allows a break right after it, where the caller adds no
    hyphen, and the pieces between hyphens are hyphenated as words of their
    own; pyphen reads one word with \"-\" as a letter and breaks before the
    hyphen")
    (punctuation
     . "leading and trailing punctuation is not part of the word; pyphen
    matches it against the patterns, which loses the word-boundary
    patterns, and counts it toward the minimums")
    (apostrophe
     . "the typographic apostrophe is matched as the ASCII one of the
    patterns; pyphen matches it as itself"))
  "The rules by which olb-hyphen differs from pyphen, with their reasons.")

(defun olb-hyphen-pyphen--skip (why)
  "Report WHY the comparison cannot run, and exit as skipped."
  (message "SKIPPED olb-hyphen-pyphen-test: %s" why)
  (kill-emacs 77))

(unless (file-readable-p olb-hyphen-pyphen-dictionary)
  (olb-hyphen-pyphen--skip
   (format "%s is missing; install Debian's hyphen-en-us" olb-hyphen-pyphen-dictionary)))
(unless (and (file-executable-p olb-hyphen-pyphen-python)
             (eq 0 (call-process olb-hyphen-pyphen-python nil nil nil
                                 "-c" "import pyphen")))
  (olb-hyphen-pyphen--skip
   (format "%s cannot import pyphen; install Debian's python3-pyphen"
           olb-hyphen-pyphen-python)))

(defun olb-hyphen-pyphen--corpus ()
  "The distinct tokens of the corpus, sorted."
  (auto-compression-mode 1)
  (let ((tokens (make-hash-table :test #'equal))
        (files (append (directory-files "/usr/share/common-licenses" t "\\`[^.]")
                       (list (expand-file-name "NEWS" data-directory)))))
    (dolist (file files)
      (when (file-regular-p file)
        (with-temp-buffer
          (insert-file-contents file)
          (dolist (token (split-string (buffer-string) "[ \t\n\f\r]+" t))
            (puthash token t tokens)))))
    (sort (hash-table-keys tokens) #'string<)))

(defun olb-hyphen-pyphen--points (strings)
  "Hash table from each of STRINGS to pyphen's points for it."
  (let ((input (make-temp-file "olb-pyphen-"))
        (table (make-hash-table :test #'equal))
        (coding-system-for-read 'utf-8)
        (coding-system-for-write 'utf-8))
    (unwind-protect
        (with-temp-buffer
          (with-temp-file input
            (insert (mapconcat #'identity strings "\n") "\n"))
          (let ((status (call-process olb-hyphen-pyphen-python input t nil
                                      olb-hyphen-pyphen-script
                                      olb-hyphen-pyphen-dictionary)))
            (unless (eq status 0)
              (error "pyphen-points.py failed (%s): %s" status (buffer-string))))
          (dolist (line (split-string (buffer-string) "\n" t))
            (let ((tab (string-search "\t" line)))
              (puthash (substring line 0 tab)
                       (mapcar #'string-to-number
                               (split-string (substring line (1+ tab)) " " t))
                       table))))
      (delete-file input))
    table))

(defun olb-hyphen-pyphen--parts (token shortest)
  "How the rules read TOKEN: (RULE . PIECES), PIECES nil when never hyphenated.
SHORTEST is the length of the shortest word that may be broken.
RULE is the first rule of `olb-hyphen-pyphen-rules' that applies, or
nil.  PIECES are (OFFSET . STRING), the parts hyphenated as words, with
the ASCII apostrophe; between two pieces lies a run of hyphens."
  (let* ((start (string-match-p "[[:alpha:]]" token))
         (end (and start (1+ (string-match-p "[[:alpha:]][^[:alpha:]]*\\'" token))))
         (core (and start (substring token start end))))
    (cond
     ((or (null start)
          (string-match-p "[0-9@]\\|://" token)
          (string-prefix-p "www." core t)
          (string-match-p "[^[:alpha:]'’-]" core)
          (< (length core) shortest))
      (list 'never))
     (t
      (let ((pieces nil)
            (from 0))
        (while (string-match "-+" core from)
          (push (cons (+ start from) (substring core from (match-beginning 0))) pieces)
          (setq from (match-end 0)))
        (push (cons (+ start from) (substring core from)) pieces)
        (cons (cond ((string-search "-" core) 'hyphen)
                    ((not (equal core token)) 'punctuation)
                    ((string-search "’" core) 'apostrophe))
              (mapcar (lambda (piece)
                        (cons (car piece) (string-replace "’" "'" (cdr piece))))
                      (nreverse pieces))))))))

(defun olb-hyphen-pyphen--expected (pieces pyphen)
  "The points of a token made of PIECES, from PYPHEN's points for them."
  (let ((points nil))
    (dolist (piece pieces)
      ;; Each piece after the first follows a run of hyphens.
      (unless (eq piece (car pieces))
        (push (car piece) points))
      (dolist (k (gethash (cdr piece) pyphen))
        (push (+ (car piece) k) points)))
    (sort points #'<)))

(ert-deftest olb-hyphen-pyphen-agreement ()
  "Every token gets pyphen's points, or those of a rule listed with its reason."
  (olb-hyphen-reset)
  (let* ((dict (or (olb-hyphen-load olb-hyphen-pyphen-dictionary)
                   (ert-fail (list "olb-hyphen cannot read" olb-hyphen-pyphen-dictionary))))
         (tokens (olb-hyphen-pyphen--corpus))
         (minimums (olb-hyphen-dictionary-minimums dict))
         (parts (mapcar (lambda (token)
                          (olb-hyphen-pyphen--parts token (+ (car minimums)
                                                             (cdr minimums))))
                        tokens))
         (pyphen (olb-hyphen-pyphen--points
                  (delete-dups (append tokens
                                       (mapcan (lambda (p) (mapcar #'cdr (cdr p)))
                                               parts)))))
         (by-rule nil)
         (unexplained nil)
         (plain 0))
    (cl-mapc
     (lambda (token part)
       (let ((ours (olb-hyphen-points token dict))
             (theirs (gethash token pyphen 'missing))
             (rule (car part)))
         (should-not (eq theirs 'missing))
         (unless rule
           (setq plain (1+ plain)))
         (unless (equal ours theirs)
           (let ((expected (and rule (olb-hyphen-pyphen--expected (cdr part) pyphen))))
             (if (and rule (equal ours expected))
                 (push token (alist-get rule by-rule))
               (push (list token :ours ours :pyphen theirs :rule rule
                           :expected expected)
                     unexplained))))))
     tokens parts)
    (message "%d distinct tokens, %d read as plain words; %d get pyphen's points"
             (length tokens) plain
             (- (length tokens) (length unexplained)
                (apply #'+ (mapcar (lambda (r) (length (cdr r))) by-rule))))
    (pcase-dolist (`(,rule . ,reason) olb-hyphen-pyphen-rules)
      (let ((differing (reverse (alist-get rule by-rule))))
        (message "  %d differ by rule `%s': %s" (length differing) rule reason)
        (when differing
          (message "    e.g. (ours/pyphen) %s"
                   (mapconcat (lambda (token)
                                (format "%S %S/%S" token
                                        (olb-hyphen-points token dict)
                                        (gethash token pyphen)))
                              (seq-take differing 4) ", ")))))
    (dolist (case (reverse unexplained))
      (message "DIFFERS: %S" case))
    ;; Enough plain prose that agreement means something.
    (should (> plain 2000))
    (should (equal (mapcar #'car (reverse unexplained)) nil))))

(provide 'olb-hyphen-pyphen-test)

;;; olb-hyphen-pyphen-test.el ends here
