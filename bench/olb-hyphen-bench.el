;;; olb-hyphen-bench.el --- Cost of hyphenating a word, in byte-compiled Lisp  -*- lexical-binding: t; -*-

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

;; Run as
;;
;;   emacs -Q --batch -l bench/olb-hyphen-bench.el -- OPTION...
;;
;;   --lisp DIR    the directory holding olb-hyphen.el
;;   --work DIR    where the compiled Lisp goes (never the source tree)
;;   --text FILE   a text whose tokens are hyphenated; repeatable;
;;                 default Emacs's NEWS files
;;   --rounds N    rounds per measurement; the median is reported
;;   --module FILE the olb module, whose copy of the dictionary is timed
;;                 beside the Lisp hyphenator
;;   --smoke       one round on a few hundred tokens, nothing judged
;;
;; The words are the distinct whitespace-separated tokens of the texts,
;; as a filler hands them over, punctuation and all.  A new word is
;; timed by hyphenating every token once with the word cache emptied
;; first; a repeated word by hyphenating them all again.  Garbage
;; collection during a measurement counts, since a caller pays it too.
;; Prints a small table to stdout.

;;; Code:

(require 'bytecomp)
(require 'cl-lib)

(defvar olb-hyphen-bench-lisp-dir nil)
(defvar olb-hyphen-bench-work-dir nil)
(defvar olb-hyphen-bench-texts nil)
(defvar olb-hyphen-bench-rounds 5)
(defvar olb-hyphen-bench-smoke nil)
(defvar olb-hyphen-bench-module nil)
(defvar olb-module-file)
(defconst olb-hyphen-bench-dictionary "/usr/share/hyphen/hyph_en_US.dic")

(defun olb-hyphen-bench--parse-args ()
  (let ((args command-line-args-left))
    (setq command-line-args-left nil)
    (while args
      (let ((flag (pop args)))
        (pcase flag
          ("--" nil)
          ("--lisp" (setq olb-hyphen-bench-lisp-dir (expand-file-name (pop args))))
          ("--work" (setq olb-hyphen-bench-work-dir (expand-file-name (pop args))))
          ("--text" (push (expand-file-name (pop args)) olb-hyphen-bench-texts))
          ("--rounds" (setq olb-hyphen-bench-rounds (string-to-number (pop args))))
          ("--module" (setq olb-hyphen-bench-module (expand-file-name (pop args))))
          ("--smoke" (setq olb-hyphen-bench-smoke t))
          (_ (error "olb-hyphen-bench: unknown option %s" flag)))))
    (setq olb-hyphen-bench-texts
          (or (nreverse olb-hyphen-bench-texts)
              (directory-files data-directory t "\\`NEWS")))
    (when olb-hyphen-bench-smoke
      (setq olb-hyphen-bench-rounds 1))))

(defun olb-hyphen-bench--load ()
  "Byte-compile olb-hyphen.el into the work directory and load it from there."
  (make-directory olb-hyphen-bench-work-dir t)
  (let ((elc (expand-file-name "olb-hyphen.elc" olb-hyphen-bench-work-dir))
        ;; What olb-hyphen.el requires loads from the sources.
        (load-path (cons olb-hyphen-bench-lisp-dir load-path)))
    (let ((byte-compile-dest-file-function (lambda (_) elc))
          (byte-compile-verbose nil))
      (unless (byte-compile-file
               (expand-file-name "olb-hyphen.el" olb-hyphen-bench-lisp-dir))
        (error "olb-hyphen-bench: cannot byte-compile olb-hyphen.el")))
    (load elc nil t t)
    (unless (byte-code-function-p (symbol-function 'olb-hyphen-points))
      (error "olb-hyphen-bench: olb-hyphen-points is not byte-compiled"))))

(defun olb-hyphen-bench--tokens ()
  "The distinct tokens of the texts, a vector in the order first seen."
  (let ((seen (make-hash-table :test #'equal))
        (tokens nil))
    (dolist (file olb-hyphen-bench-texts)
      (with-temp-buffer
        (insert-file-contents file)
        (dolist (token (split-string (buffer-string) "[ \t\n\f\r]+" t))
          (unless (gethash token seen)
            (puthash token t seen)
            (push token tokens)))))
    (setq tokens (nreverse tokens))
    (vconcat (if olb-hyphen-bench-smoke (seq-take tokens 300) tokens))))

(defun olb-hyphen-bench--median (values)
  (let ((sorted (sort (copy-sequence values) #'<)))
    (nth (/ (length sorted) 2) sorted)))

(defmacro olb-hyphen-bench--seconds (&rest body)
  "Seconds BODY takes, after a full collection."
  `(progn
     (garbage-collect)
     (let ((start (float-time)))
       ,@body
       (- (float-time) start))))

;; The timed loops, byte-compiled like the code they call (this file
;; itself is only loaded).
(defun olb-hyphen-bench--pass (tokens dict passes)
  "Seconds per token to hyphenate TOKENS with DICT, PASSES times over."
  (/ (olb-hyphen-bench--seconds
      (dotimes (_ passes)
        (dotimes (i (length tokens))
          (olb-hyphen-points (aref tokens i) dict))))
     (* passes (length tokens))))

(defun olb-hyphen-bench--pass-looked-up (tokens)
  "Seconds per token to hyphenate TOKENS with the buffer's dictionary."
  (/ (olb-hyphen-bench--seconds
      (dotimes (i (length tokens))
        (olb-hyphen-points (aref tokens i))))
     (length tokens)))

(declare-function olb-c-hyphen-points "ext:olb-c" (dictionary word))

(defun olb-hyphen-bench--pass-module (tokens compiled)
  "Seconds per token to hyphenate TOKENS with the module's copy COMPILED."
  (/ (olb-hyphen-bench--seconds
      (dotimes (i (length tokens))
        (olb-c-hyphen-points compiled (aref tokens i))))
     (length tokens)))

(byte-compile 'olb-hyphen-bench--pass-module)
(byte-compile 'olb-hyphen-bench--pass)
(byte-compile 'olb-hyphen-bench--pass-looked-up)

(defun olb-hyphen-bench--judge (value target)
  (cond (olb-hyphen-bench-smoke "not judged (smoke)")
        ((< value target) "met")
        (t "NOT met")))

(defun olb-hyphen-bench-main ()
  (olb-hyphen-bench--parse-args)
  (olb-hyphen-bench--load)
  (princ "\nHyphenation (olb-hyphen-points, byte-compiled Lisp)\n")
  (if (not (file-readable-p olb-hyphen-bench-dictionary))
      (princ (format "  skipped: %s is missing (Debian: hyphen-en-us)\n"
                     olb-hyphen-bench-dictionary))
    (let* ((tokens (olb-hyphen-bench--tokens))
           (n (length tokens))
           (words (vconcat (cl-remove-if-not
                            (lambda (w) (string-match-p "\\`[[:alpha:]]+\\'" w))
                            tokens)))
           (dict nil)
           (cache nil)
           (ascii (vconcat (cl-remove-if-not
                            (lambda (w) (string-match-p "\\`[!-~]+\\'" w))
                            tokens)))
           (loads nil) (misses nil) (word-misses nil) (hits nil) (lookups nil)
           (ascii-misses nil) (module-words nil))
      (when olb-hyphen-bench-module
        (setq olb-module-file olb-hyphen-bench-module)
        (unless (eq (olb-backend) 'module)
          (setq olb-hyphen-bench-module nil)))
      (dotimes (_ olb-hyphen-bench-rounds)
        (olb-hyphen-reset)
        (push (olb-hyphen-bench--seconds
               (setq dict (olb-hyphen-load olb-hyphen-bench-dictionary)))
              loads)
        (setq cache (olb-hyphen--dict-cache dict))
        (clrhash cache)
        (push (olb-hyphen-bench--pass words dict 1) word-misses)
        (clrhash cache)
        (push (olb-hyphen-bench--pass tokens dict 1) misses)
        (when olb-hyphen-bench-module
          (clrhash cache)
          (push (olb-hyphen-bench--pass ascii dict 1) ascii-misses)
          (let ((compiled (olb-hyphen-compiled dict)))
            (push (olb-hyphen-bench--pass-module ascii compiled) module-words)))
        ;; Every token is cached now.
        (push (olb-hyphen-bench--pass tokens dict 3) hits)
        (let ((olb-hyphen-directory (file-name-directory olb-hyphen-bench-dictionary))
              (process-environment (cons "LANG=en_US.UTF-8" process-environment)))
          (unless (eq (olb-hyphen-dictionary) dict)
            (error "olb-hyphen-bench: the buffer's dictionary is not %s"
                   olb-hyphen-bench-dictionary))
          (push (olb-hyphen-bench--pass-looked-up tokens) lookups)))
      (let ((load (* 1e3 (olb-hyphen-bench--median loads)))
            (miss (* 1e6 (olb-hyphen-bench--median misses)))
            (word-miss (* 1e6 (olb-hyphen-bench--median word-misses)))
            (hit (* 1e6 (olb-hyphen-bench--median hits)))
            (lookup (* 1e6 (olb-hyphen-bench--median lookups))))
        (princ (format "  %s, %d distinct tokens (%d of letters only) of %d texts; median of %d rounds\n"
                       (file-name-nondirectory olb-hyphen-bench-dictionary)
                       n (length words) (length olb-hyphen-bench-texts)
                       olb-hyphen-bench-rounds))
        (princ (format "  %-44s %10s %10s\n" "" "result" "target"))
        (princ (format "  %-44s %7.1f ms %10s\n" "reading the dictionary, once" load "-"))
        (princ (format "  %-44s %7.2f us %7s us  %s\n" "new word (cache emptied), any token"
                       miss "< 30" (olb-hyphen-bench--judge miss 30)))
        (princ (format "  %-44s %7.2f us %10s\n" "new word, letters only" word-miss "-"))
        (princ (format "  %-44s %7.2f us %7s us  %s\n" "repeated word (cache hit)"
                       hit "< 2" (olb-hyphen-bench--judge hit 2)))
        (princ (format "  %-44s %7.2f us %10s\n" "repeated word, buffer's dictionary each call"
                       lookup "-"))
        (when module-words
          (let ((lisp (* 1e6 (olb-hyphen-bench--median ascii-misses)))
                (module (* 1e6 (olb-hyphen-bench--median module-words))))
            (princ (format "  %-44s %7.2f us %10s\n"
                           (format "new word of ASCII (%d tokens), Lisp" (length ascii))
                           lisp "-"))
            (princ (format "  %-44s %7.2f us %10s  %.0f times as fast\n"
                           "the same, the module's copy (no cache)" module "-"
                           (/ lisp module)))))))))

(olb-hyphen-bench-main)

;;; olb-hyphen-bench.el ends here
