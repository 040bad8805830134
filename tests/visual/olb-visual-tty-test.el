;;; olb-visual-tty-test.el --- olb-visual-mode in a text terminal  -*- lexical-binding: t; -*-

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

;; Runs in `emacs -nw' inside a tmux pane of 80 x 24, and reads the
;; screen back with `tmux capture-pane': the lines there must be the
;; lines that the breaks make, none wider than the window, measured
;; in columns.

;;; Code:

(require 'cl-lib)
(require 'ert)
(require 'olb-visual-test-support)
(require 'olb-visual)
(require 'olb-hyphen)
(require 'olb-fill-cases)

(defvar olb-vt-tty-prose
  (concat
   "In the morning the first passengers are the bakers' children, who carry"
   " baskets of bread to the island and come back with empty baskets and wet"
   " shoes. They count the gulls on the railings and argue about the numbers,"
   " because the gulls refuse to stay still long enough to be counted properly."
   " At noon the tide turns and the water changes colour, from a muddy green to"
   " a clear and almost silver blue.")
  "A paragraph on one line.")

(defvar olb-vt-tty-wide
  (mapconcat #'identity
             (make-list 14 "\u6e21\u3057\u8239 \u306e\u6642\u523b wide \u5168\u89d2 ok")
             " ")
  "A line of double-width words among single-width ones.")

(defvar olb-vt--screen-count 0
  "Counts the screens read back, to tell a fresh one from an old one.")

(defun olb-vt-screen ()
  "The lines of the terminal as tmux shows them, after a redisplay.
The mode line carries a fresh token; the pane is read until it shows
it, so what is read is the frame that the last redisplay wrote."
  (let ((token (format "olb-screen-%d" (cl-incf olb-vt--screen-count)))
        (lines nil) (tries 0))
    (setq mode-line-format (list token))
    (force-mode-line-update)
    (redisplay t)
    (while (and (< tries 200)
                (not (cl-some (lambda (l) (string-match-p token l)) lines)))
      (setq tries (1+ tries))
      (with-temp-buffer
        (call-process "tmux" nil t nil "capture-pane" "-p")
        (setq lines (split-string (buffer-string) "\n")))
      (unless (cl-some (lambda (l) (string-match-p token l)) lines)
        ;; tmux reads the terminal's output on its own time.
        (sleep-for 0.02)))
    (should (cl-some (lambda (l) (string-match-p token l)) lines))
    lines))

(defun olb-vt-window-lines (window screen)
  "The parts of the terminal lines SCREEN that WINDOW's text area covers.
Trailing blanks are dropped."
  (pcase-let ((`(,left ,top ,right ,bottom) (window-body-edges window)))
    (mapcar (lambda (line)
              (let ((col 0) (from nil) (to nil) (k 0))
                ;; Columns, not characters: a double-width one takes two.
                (while (< k (length line))
                  (when (and (not from) (>= col left)) (setq from k))
                  (when (and (not to) (>= col right)) (setq to k))
                  (setq col (+ col (char-width (aref line k))) k (1+ k)))
                (string-trim-right (substring line (or from (length line))
                                              (or to (length line))))))
            (cl-subseq screen top (min bottom (length screen))))))

(defun olb-vt-shown-hyphen (window pos)
  "\"-\" when WINDOW's break in front of POS shows a hyphen, else \"\"."
  (if (cl-some (lambda (o) (and (= (overlay-end o) pos)
                                (string-suffix-p "-\n" (overlay-get o 'display))))
               (olb-vt-overlays 'break window))
      "-" ""))

(defun olb-vt-expected-rows (window bol)
  "The texts of the screen lines of the line at BOL, as the breaks make them.
A line that ends at a hyphen the wrapping shows ends in \"-\"."
  (mapcar (lambda (row)
            (concat (string-trim-right
                     (buffer-substring-no-properties (nth 0 row) (nth 1 row)))
                    (olb-vt-shown-hyphen window (nth 1 row))))
          (olb-vt-rows window bol)))

(defmacro olb-vt-tty-with-buffer (text justify &rest body)
  "Show TEXT alone with `olb-visual-mode', justified if JUSTIFY, and run BODY."
  (declare (indent 2) (debug t))
  `(let ((buf (generate-new-buffer "olb-vt")))
     (unwind-protect
         (progn
           (switch-to-buffer buf)
           (delete-other-windows)
           (insert ,text)
           (goto-char (point-min))
           (text-mode)
           (setq-local olb-visual-justify ,justify)
           (olb-visual-mode 1)
           (olb-vt-settle)
           ,@body)
       (kill-buffer buf))))

(ert-deftest olb-vt-tty-screen-shows-the-breaks ()
  "The terminal shows the lines the breaks make, each within the window."
  (should-not (display-graphic-p))
  (olb-vt-tty-with-buffer olb-vt-tty-prose nil
    (let* ((window (selected-window))
           (width (window-body-width window))
           (expected (olb-vt-expected-rows window (point-min)))
           (screen (olb-vt-window-lines window (olb-vt-screen))))
      (should (> (length expected) 3))
      (should (equal expected (cl-subseq screen 0 (length expected))))
      (dolist (row expected)
        (should (<= (string-width row) (1- width))))
      ;; Emacs's own wrapping of the same text is not the same.
      (olb-visual-mode -1)
      (visual-line-mode 1)
      (let ((greedy (cl-subseq (olb-vt-window-lines window (olb-vt-screen))
                               0 (length expected))))
        (should-not (equal expected greedy))))))

(ert-deftest olb-vt-tty-justified ()
  "Justified lines end in the window's last column but one."
  (olb-vt-tty-with-buffer olb-vt-tty-prose t
    (let* ((window (selected-window))
           (width (window-body-width window))
           (rows (olb-vt-rows window (point-min)))
           (screen (olb-vt-window-lines window (olb-vt-screen))))
      (dotimes (k (1- (length rows)))
        (should (equal (list k (1- width))
                       (list k (string-width (string-trim-right (nth k screen)))))))
      ;; The words are those of the text, in order.
      (should (equal (split-string (mapconcat #'identity
                                              (cl-subseq screen 0 (length rows))
                                              " "))
                     (split-string olb-vt-tty-prose))))))

(ert-deftest olb-vt-tty-double-width ()
  "Double-width characters count two columns."
  (olb-vt-tty-with-buffer olb-vt-tty-wide nil
    (let* ((window (selected-window))
           (width (window-body-width window))
           (expected (olb-vt-expected-rows window (point-min)))
           (screen (olb-vt-window-lines window (olb-vt-screen))))
      (should (> (length expected) 2))
      (should (equal expected (cl-subseq screen 0 (length expected))))
      (dolist (row expected)
        (should (<= (string-width row) (1- width)))))))

(ert-deftest olb-vt-tty-narrow-and-split ()
  "Two windows side by side each show their own breaks."
  (olb-vt-tty-with-buffer olb-vt-tty-prose nil
    (let* ((left (selected-window))
           (right (split-window-right 50)))
      (olb-vt-settle)
      (let* ((screen (olb-vt-screen))
             (lrows (olb-vt-expected-rows left (point-min)))
             (rrows (olb-vt-expected-rows right (point-min))))
        (should-not (equal lrows rrows))
        (should (equal lrows (cl-subseq (olb-vt-window-lines left screen)
                                        0 (length lrows))))
        (should (equal rrows (cl-subseq (olb-vt-window-lines right screen)
                                        0 (length rrows))))
        (dolist (row rrows)
          (should (<= (string-width row) (1- (window-body-width right)))))))))

(ert-deftest olb-vt-tty-hyphens ()
  "Long words in a narrow window end some lines in a hyphen on the screen."
  (skip-unless (with-temp-buffer (olb-hyphen-dictionary)))
  (olb-vt-tty-with-buffer
      (concat "Internationalization considerations notwithstanding, the"
              " incomprehensibilities characteristically accompanying"
              " institutionalized telecommunications bureaucracies"
              " overwhelmingly discourage straightforward responsibilities.")
      nil
    (set-buffer-modified-p nil)
    (let ((text (buffer-string))
          (window (split-window-right -24)))
      (olb-vt-settle)
      (let ((expected (olb-vt-expected-rows window (point-min)))
            (screen (olb-vt-window-lines window (olb-vt-screen))))
        (should (cl-some (lambda (row) (string-suffix-p "-" row)) expected))
        (should (equal expected (cl-subseq screen 0 (length expected))))
        (dolist (row expected)
          (should (<= (string-width row) (1- (window-body-width window)))))
        (should (equal (buffer-string) text))
        (should-not (buffer-modified-p))))))

(defun olb-vt-tty-shown-lines (text justify width)
  "The screen lines of TEXT wrapped at WIDTH columns, justified if JUSTIFY.
The mode is given a measure one column wider, since it keeps the last
column free, as a window's edge does.  Words are not hyphenated:
the settings tried are those of whole words."
  (let ((olb-visual-width (1+ width))
        (olb-visual-hyphenate nil))
    (olb-vt-tty-with-buffer text justify
      (let* ((window (selected-window))
             (rows (olb-vt-rows window (point-min))))
        (cl-subseq (olb-vt-window-lines window (olb-vt-screen))
                   0 (length rows))))))

(ert-deftest olb-vt-tty-one-word-last-line ()
  "The screen ends a line on one word only when no other setting fits.
Whether one fits is found over every setting, since a display may
break at any space.  The first paragraph ends on one word when the
search is left to itself."
  (pcase-dolist (`(,name ,text ,width ,settable-in-filling)
                 olb-fill-cases-last-words)
    (ert-info ((symbol-name name))
      (let ((settable (olb-fill-cases-settable-p text width)))
        (dolist (justify '(nil t))
          (ert-info ((format "justify %S" justify))
            (let ((screen (olb-vt-tty-shown-lines text justify width)))
              (should (equal (split-string (mapconcat #'identity screen " "))
                             (split-string text)))
              (dolist (row screen)
                (when (string-match-p " " row)
                  (should (<= (string-width row) width))))
              (should (eq (olb-fill-cases-one-word-last-p screen)
                          (not settable))))
            (when settable-in-filling
              (let ((olb-avoid-one-word-last-line nil))
                (should (olb-fill-cases-one-word-last-p
                         (olb-vt-tty-shown-lines text justify width)))))))))))

(ert-deftest olb-vt-tty-long-line ()
  "A long line, wrapped in spans, shows the lines its breaks make."
  (let ((olb-visual--long-line 1000)
        (olb-visual--span-size 300))
    (olb-vt-tty-with-buffer (mapconcat #'identity (make-list 5 olb-vt-tty-prose) " ") nil
      (let* ((window (selected-window))
             (width (window-body-width window))
             (expected (olb-vt-expected-rows window (point-min)))
             (rows (min (length expected) (1- (window-body-height window))))
             (screen (olb-vt-window-lines window (olb-vt-screen))))
        (should (> (length (cl-remove-if-not (lambda (o) (overlay-get o 'olb-visual-span))
                                             (olb-vt-overlays 'line window)))
                   1))
        (should (> rows 10))
        (should (equal (cl-subseq expected 0 rows) (cl-subseq screen 0 rows)))
        (dotimes (k rows)
          (should (<= (string-width (nth k screen)) (1- width))))))))

(provide 'olb-visual-tty-test)

;;; olb-visual-tty-test.el ends here
