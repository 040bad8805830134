;;; olb-explain.el --- Show why olb broke a paragraph where it did  -*- lexical-binding: t; -*-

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

;; `olb-explain-paragraph' shows, at the end of each line of the
;; paragraph at point, how the search rates that line: its slack (the
;; columns it lacks to the fill column), its badness, its fitness class
;; and its demerits; and, beside them, the same figures for the line of
;; the same number that Emacs's greedy fill, which puts as many words
;; on a line as fit, would have made.  The last line also shows both
;; paragraphs' totals.
;;
;; The figures are overlays only.  A second call removes them, and so
;; does the next change to the paragraph.
;;
;; The paragraph is found and measured by the fill commands themselves,
;; with the buffer left as it is, so that comments, citations and Org
;; paragraphs are explained as they are filled.

;;; Code:

(require 'olb)
(require 'olb-kp)
(require 'olb-measure)
(require 'olb-fill)

(defface olb-explain '((t :inherit shadow))
  "Face of the figures that `olb-explain-paragraph' shows."
  :group 'olb)

(defvar-local olb-explain--overlays nil
  "The overlays that show the figures in this buffer.")

(defun olb-explain--remove (&rest _)
  "Remove the figures from the current buffer."
  (mapc #'delete-overlay olb-explain--overlays)
  (setq olb-explain--overlays nil))

(defun olb-explain--greedy (m)
  "The line ends that a greedy fill gives the measured paragraph M.
Each line takes words for as long as they fit at their natural width."
  (let* ((n (olb-measure-count m))
         (widths (olb-measured-widths m))
         (spaces (olb-measured-spaces m))
         (k 1) (line (aref widths 0)) (limit (olb-measured-first-width m))
         (breaks nil))
    (while (< k n)
      (let ((longer (+ line (aref spaces k) (aref widths k))))
        (if (<= longer limit)
            (setq line longer)
          (push k breaks)
          (setq line (aref widths k)
                limit (olb-measured-width m))))
      (setq k (1+ k)))
    (nreverse (cons n breaks))))

(defun olb-explain--current (m)
  "The line ends of the measured paragraph M as the buffer has them now."
  (let ((starts (olb-measured-starts m))
        (ends (olb-measured-ends m))
        (breaks nil))
    (dotimes (i (1- (olb-measure-count m)))
      (let ((k (1+ i)))
        (when (save-excursion
                (goto-char (aref ends (1- k)))
                (search-forward "\n" (aref starts k) t))
          (push k breaks))))
    (nreverse (cons (olb-measure-count m) breaks))))

(defun olb-explain-figures (m breaks justify)
  "Figures of the lines of the measured paragraph M that end at BREAKS.
JUSTIFY non-nil rates them as justified lines.  Return a list of
plists, one a line, as `olb-kp-line-figures' gives them, with the
slack in columns."
  (let ((items (olb-measure-items m 0 (olb-measure-count m) justify))
        (unit (olb-measured-unit m))
        (start 0) (class 1) (run 0) (lines nil))
    (olb--push-settings unit justify
                        (and (null (olb--emergency-stretch justify)) (aref items 8))
                        t)
    (dolist (end breaks)
      (let ((f (or (olb-kp-line-figures items start end class run)
                   nil)))
        (unless (eq (plist-get f :outcome) 'feasible)
          ;; The final pass sets what the first cannot.
          (setq f (olb-kp-line-figures items start end class run t)))
        (setq f (plist-put f :slack (/ (plist-get f :slack) (float unit))))
        (push f lines)
        (setq class (or (plist-get f :class) 0)
              run (if (memql (1- end) (append (aref items 6) nil)) (1+ run) 0)
              start end)))
    (nreverse lines)))

(defun olb-explain--format (f)
  "A short text for the line figures F."
  (if (eq (plist-get f :outcome) 'feasible)
      (format "slack %.1f bad %.1f fit %d dem %.0f"
              (plist-get f :slack) (plist-get f :badness)
              (plist-get f :class) (plist-get f :demerits))
    (format "slack %.1f %s" (plist-get f :slack) (plist-get f :outcome))))

(defun olb-explain--total (figures)
  "Sum of the demerits of FIGURES; overfull lines add none."
  (apply #'+ 0.0 (mapcar (lambda (f) (or (plist-get f :demerits) 0.0)) figures)))

(defun olb-explain--show (m _breaks _cost justify)
  "Show the figures of the measured paragraph M: its lines as they are, and greedy.
JUSTIFY non-nil rates them as justified lines."
  (let* ((current (olb-explain--current m))
         (greedy (olb-explain--greedy m))
         (ours (olb-explain-figures m current justify))
         (theirs (olb-explain-figures m greedy justify))
         (ends (olb-measured-ends m))
         (whole (make-overlay (aref (olb-measured-starts m) 0)
                              (aref ends (1- (olb-measure-count m))))))
    (overlay-put whole 'modification-hooks (list #'olb-explain--remove))
    (overlay-put whole 'insert-in-front-hooks (list #'olb-explain--remove))
    (overlay-put whole 'insert-behind-hooks (list #'olb-explain--remove))
    (push whole olb-explain--overlays)
    (let ((k 0) (last (1- (length current))))
      (dolist (end current)
        (let* ((pos (aref ends (1- end)))
               (ov (make-overlay pos pos))
               (g (nth k theirs))
               (text (concat "  " (olb-explain--format (nth k ours))
                             "  │ greedy: "
                             (if g (olb-explain--format g) "-")
                             (if (= k last)
                                 (format "\n  total %.0f  │ greedy total %.0f (%d lines)%s"
                                         (olb-explain--total ours)
                                         (olb-explain--total theirs)
                                         (length greedy)
                                         (mapconcat
                                          (lambda (g)
                                            (concat "\n  greedy: "
                                                    (olb-explain--format g)))
                                          (nthcdr (1+ k) theirs) ""))
                               ""))))
          (overlay-put ov 'after-string (propertize text 'face 'olb-explain))
          (push ov olb-explain--overlays))
        (setq k (1+ k))))))

;;;###autoload
(defun olb-explain-paragraph ()
  "Show how olb rates each line of the paragraph at point, beside greedy filling.
At the end of each line this shows its slack in columns, badness,
fitness class and demerits, and the same for the line that Emacs's
greedy fill would make; the last line also shows both totals.  The
figures go away at the next call, or when the paragraph changes."
  (interactive)
  (if olb-explain--overlays
      (olb-explain--remove)
    (let ((olb-fill--capture #'olb-explain--show)
          (olb-fill--active t)
          (modified (buffer-modified-p)))
      (olb-fill--install)
      (save-excursion
        (fill-paragraph))
      (restore-buffer-modified-p modified)
      (unless olb-explain--overlays
        (user-error "No paragraph to explain here; move point into one")))))

(defun olb-explain-unload-function ()
  "Remove the figures from every buffer before `olb-explain' is unloaded."
  (dolist (buffer (buffer-list))
    (with-current-buffer buffer
      (olb-explain--remove)))
  (olb-unload-leftovers)
  ;; Go on with the standard unloading.
  nil)

(provide 'olb-explain)

;;; olb-explain.el ends here
