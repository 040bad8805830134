;;; olb-filter.el --- The olb-fill shell filter  -*- lexical-binding: t; -*-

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

;; The Lisp side of bin/olb-fill, which runs it in a batch Emacs:
;; `olb-filter-main' reads the files named after "--" on the command
;; line, or standard input when there are none, fills them in the
;; given major mode and writes them to standard output.  Indentation,
;; quote prefixes, list items and blank lines are kept, as adaptive
;; fill keeps them.
;;
;; It exits with status 0 on success, 1 when a file cannot be read and
;; 2 for bad usage, and never shows a Lisp backtrace: every error ends
;; in one line on standard error.

;;; Code:

(require 'olb)
(require 'olb-fill)

(defvar olb-filter--paragraph 0
  "Number of the paragraph being filled, for the explanations.")

(defun olb-filter--explain (m breaks cost)
  "Write the cost of the measured paragraph M, set at BREAKS, to standard error.
COST is its total demerits."
  (setq olb-filter--paragraph (1+ olb-filter--paragraph))
  (message "paragraph %d: %d words, %d lines, cost %s"
           olb-filter--paragraph (olb-measure-count m) (length breaks) cost))

(defun olb-filter--fill (width justify mode explain)
  "Fill the current buffer at WIDTH columns in MODE, a major mode function.
JUSTIFY non-nil justifies the lines.  EXPLAIN non-nil writes each
paragraph's cost to standard error."
  (funcall mode)
  (setq fill-column width)
  (let ((olb-fill-after-paragraph-functions
         (if explain (list #'olb-filter--explain) nil))
        (justify (and justify 'full)))
    (cond
     ((derived-mode-p 'text-mode)
      (olb-fill-region (point-min) (point-max) justify))
     ((derived-mode-p 'prog-mode)
      ;; A program's comments are filled as M-q fills each of them, and
      ;; nothing else: M-q on a line of code may join it to the next.
      ;; The lines of a comment already filled are filled again, which
      ;; leaves them as they are.
      (let ((line (point-min-marker)))
        (while (< line (point-max))
          (goto-char line)
          (when (olb-filter--goto-comment)
            (olb-fill-paragraph justify))
          (goto-char line)
          (forward-line 1)
          (set-marker line (point)))
        (set-marker line nil)))
     (t
      ;; Other modes fill what their own paragraph function fills.
      (goto-char (point-min))
      (while (progn (skip-chars-forward " \t\n") (not (eobp)))
        (let ((here (point)))
          (olb-fill-paragraph justify)
          (goto-char here)
          (forward-paragraph 1)
          (when (<= (point) here)
            (forward-line 1))))))))

(defun olb-filter--goto-comment ()
  "Move into the comment on the line at point; nil when it has none."
  (let ((eol (line-end-position)))
    (skip-chars-forward " \t" eol)
    (or (and (nth 4 (syntax-ppss)) (< (point) eol))
        (comment-search-forward eol t))))

(defun olb-filter-main (width justify mode-string explain hyphenate)
  "Fill the files after \"--\" on the command line to standard output.
WIDTH is the fill column, JUSTIFY non-nil justifies, MODE-STRING names
the major mode, EXPLAIN non-nil writes each paragraph's cost to
standard error and HYPHENATE non-nil hyphenates.  Then exit Emacs."
  (let* ((files (cdr (member "--" command-line-args-left)))
         (mode (intern mode-string))
         (status 0))
    (setq command-line-args-left nil)
    (unless (and (string-suffix-p "-mode" mode-string) (commandp mode))
      (message "olb-fill: no such major mode: %s" mode-string)
      (kill-emacs 2))
    (condition-case err
        (progn
          (when hyphenate
            (if (require 'olb-hyphen nil t)
                (setq olb-fill-hyphenate t)
              (message "olb-fill: hyphenation is not available")))
          (dolist (file (or files '("-")))
            (with-temp-buffer
              (if (not (condition-case nil
                           (progn
                             (insert-file-contents
                              (if (equal file "-") "/dev/stdin" file))
                             t)
                         (file-error nil)))
                  (progn
                    (message "olb-fill: cannot read %s" file)
                    (setq status 1))
                (olb-filter--fill width justify mode explain)
                ;; `princ' writes to the standard output that Emacs
                ;; was given, where a file opened anew could clobber
                ;; what others write to it.
                (princ (buffer-string))))))
      (error
       (message "olb-fill: %s" (error-message-string err))
       (setq status 1)))
    (kill-emacs status)))

(provide 'olb-filter)

;;; olb-filter.el ends here
