;;; olb-visual-bench.el --- olb-visual-mode timed in a graphical Emacs  -*- lexical-binding: t; -*-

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

;; Run by bench/olb-visual-bench in a graphical `emacs -Q' on a virtual
;; X server:
;;
;;   emacs -Q -l bench/olb-visual-bench.el --eval '(olb-vb-main ...)'
;;
;; (see `olb-vb-main' for the arguments).
;;
;; It times the display-only wrapping of a large Org file shown in a
;; frame of 1260 x 1000 pixels, in DejaVu Sans: opening it, scrolling
;; it by a screen, resizing its full-screen window, typing in a
;; paragraph of 500 words, and a screen redisplayed from scratch
;; against `visual-line-mode' redisplaying the same screen; then one
;; logical line of 1 MB and one of 10 MB, in both modes.  What is
;; timed as re-wrapping is the time spent in the mode's redisplay
;; hooks, where all of its work happens, garbage collection included;
;; the whole redisplay is reported beside it.  The results go to a file
;; as a Markdown table, each figure next to its target.

;;; Code:

(require 'cl-lib)
(require 'subr-x)

(defvar org-startup-folded)

(defvar olb-vb-smoke nil "Non-nil for one quick round that judges nothing.")
(defvar olb-vb-out nil "File that receives the table.")
(defvar olb-vb-work nil "Directory for the corpus and the compiled Lisp.")
(defvar olb-vb-corpus nil
  "File of paragraphs, each on one line, whose last lines are counted.")
(defvar olb-visual-justify)
(defvar olb-avoid-one-word-last-line)

(defvar olb-vb--hook-time 0.0
  "Seconds spent in the wrapping's redisplay hooks since the last reset.")

(defun olb-vb--timed (fn &rest args)
  "Call FN with ARGS, adding the time it takes to `olb-vb--hook-time'."
  (let ((t0 (float-time)))
    (unwind-protect (apply fn args)
      (setq olb-vb--hook-time (+ olb-vb--hook-time (- (float-time) t0))))))

(defun olb-vb--progress (what)
  "Note in the work directory that the benchmark reached WHAT."
  (write-region (format "%s %s\n" (format-time-string "%T") what) nil
                (expand-file-name "progress" olb-vb-work) 'append 'silent))

(defun olb-vb--log (format-string &rest args)
  "Append FORMAT-STRING formatted with ARGS and a newline to the output file."
  (write-region (concat (apply #'format format-string args) "\n") nil
                olb-vb-out 'append 'silent))

;;;; The corpus

(defun olb-vb--org-file (size)
  "Write an Org file of at least SIZE bytes from Emacs's NEWS files; return it.
Headings stay as they are, indented blocks too, and every other
paragraph becomes one long line, as Org and Markdown files keep them."
  (let ((file (expand-file-name "news.org" olb-vb-work))
        (sources (directory-files data-directory t "\\`NEWS")))
    (with-temp-buffer
      (while (< (buffer-size) size)
        (dolist (source (if (< size 100000) (list (car sources)) sources))
          (let ((text (with-temp-buffer
                        (insert-file-contents source)
                        (buffer-string))))
            (dolist (block (split-string text "\n\\([ \t\f]*\n\\)+" t))
              (when (< (buffer-size) size)
                (insert
                 (if (string-match-p "\\`\\*\\|\n[ \t]\\|\\`[ \t]" block)
                     block
                   (replace-regexp-in-string "[ \t]*\n[ \t]*" " " block))
                 "\n\n"))))))
      (write-region nil nil file nil 'silent))
    file))

(defun olb-vb--paragraph (words)
  "A paragraph of WORDS words of prose, on one line."
  (let* ((source (with-temp-buffer
                   (insert-file-contents (expand-file-name "NEWS.27" data-directory))
                   (split-string (buffer-string) "[ \t\n]+" t "[*+]+")))
         (source (cl-remove-if (lambda (w) (string-match-p "[^[:alnum:],.;:'()-]" w))
                               source)))
    (mapconcat #'identity (cl-subseq source 1000 (+ 1000 words)) " ")))

;;;; Timing

(defun olb-vb--median (xs)
  "The median of the numbers XS."
  (let ((sorted (sort (copy-sequence xs) #'<)))
    (nth (/ (length sorted) 2) sorted)))

(defun olb-vb--measure (action)
  "Run ACTION, redisplay, and return (HOOK-MS . REDISPLAY-MS)."
  (funcall action)
  (setq olb-vb--hook-time 0.0)
  (let ((t0 (float-time)))
    (redisplay t)
    (cons (* 1000 olb-vb--hook-time) (* 1000 (- (float-time) t0)))))

(defun olb-vb--rows (window)
  "Screen lines that the last redisplay drew in WINDOW."
  (1+ (nth 1 (window-line-height -1 window))))

(defun olb-vb--judge (value target)
  "Whether VALUE is under TARGET, as the table says it."
  (cond (olb-vb-smoke "not judged (smoke)")
        ((< value target) "met")
        (t "NOT met")))

(defun olb-vb--row (what samples target)
  "Log a table row for WHAT from SAMPLES, a list of (HOOK-MS . REDISPLAY-MS).
TARGET is the bound in ms on the hook time, judged on its median, or
nil."
  (let ((hooks (mapcar #'car samples)))
    (olb-vb--log "| %s | %.2f | %.2f | %.2f | %s | %s |"
                 what (olb-vb--median hooks) (apply #'max hooks)
                 (olb-vb--median (mapcar #'cdr samples))
                 (if target (format "< %g ms" target) "")
                 (if target (olb-vb--judge (olb-vb--median hooks) target) ""))))

;;;; The benchmarks

(defun olb-vb--setup-frame ()
  "Fonts of the tests, and a frame of 1260 x 1000 pixels."
  (set-face-attribute 'default nil :family "DejaVu Sans Mono" :height 110)
  (set-face-attribute 'variable-pitch nil :family "DejaVu Sans" :height 110)
  (setq blink-cursor-mode nil)
  (set-frame-size nil 1260 1000 t)
  (redisplay t))

(defun olb-vb--open (file)
  "Visit FILE in Org mode in variable pitch, all of it shown; return the buffer."
  (let ((org-startup-folded 'showeverything))
    (with-current-buffer (find-file-noselect file)
      (variable-pitch-mode 1)
      (current-buffer))))

(defun olb-vb-run ()
  "Run every benchmark and write the table."
  (olb-vb--progress "setup")
  (olb-vb--setup-frame)
  (olb-vb--progress "corpus")
  (let* ((size (if olb-vb-smoke 50000 2000000))
         (rounds (if olb-vb-smoke 2 9))
         (file (olb-vb--org-file size))
         (buffer (olb-vb--open file))
         (window (selected-window))
         (open nil) (scroll nil) (resize nil) (typing nil)
         (ours nil) (plain nil) (rows 0))
    (switch-to-buffer buffer)
    (delete-other-windows)
    (redisplay t)
    (olb-vb--log "Display-only wrapping (`olb-visual-mode'), %s engine, %s Lisp, in a graphical frame of %d x %d pixels (text area %d x %d) in DejaVu Sans; %s, %.1f MB."
                 (olb-backend) (if olb-vb--native "native-compiled" "byte-compiled")
                 (frame-pixel-width) (frame-pixel-height)
                 (window-body-width window t) (window-body-height window t)
                 (file-name-nondirectory file) (/ (buffer-size) 1e6))
    (olb-vb--log "Times in ms: the wrapping's own work (its redisplay hooks) as median and maximum, then the whole redisplay's median.\n")
    (olb-vb--log "| | median ms | max ms | redisplay ms | target | |")
    (olb-vb--log "|---|---|---|---|---|---|")
    (olb-vb--progress "open")
    ;; Opening: the first screen of a freshly visited buffer.
    (dotimes (_ rounds)
      (goto-char (point-min))
      (set-window-start window (point-min))
      (push (olb-vb--measure (lambda () (olb-visual-mode 1))) open)
      (olb-visual-mode -1))
    (olb-visual-mode 1)
    (redisplay t)
    (olb-vb--row (format "open the %.1f MB Org file: first screen" (/ (buffer-size) 1e6))
                 open 20)
    (olb-vb--progress "scroll")
    ;; Scrolling by a screen, from a place in the middle.
    (goto-char (/ (point-max) 2))
    (set-window-start window (line-beginning-position))
    (redisplay t)
    (dotimes (_ (* 4 rounds))
      (push (olb-vb--measure #'scroll-up-command) scroll))
    (olb-vb--row "scroll by a screen (C-v)" scroll 20)
    (olb-vb--progress "resize")
    ;; Resizing: the full-screen window after a side-by-side split.
    (dotimes (_ rounds)
      (split-window-right)
      (redisplay t)
      (push (olb-vb--measure #'delete-other-windows) resize))
    (olb-vb--row "resize the full-screen window" resize 20)
    (olb-vb--progress "scratch")
    ;; A screen from scratch, against visual-line-mode on the same screen.
    (let ((start (window-start window)))
      (dotimes (_ rounds)
        (set-window-start window start)
        ;; The window's wrapping dropped, as a change of width drops it:
        ;; the text stays fontified, as it does for visual-line-mode.
        (push (olb-vb--measure
               (lambda ()
                 (dolist (cell olb-visual--windows)
                   (olb-visual--drop (cdr cell))
                   (aset (cdr cell) (cl-struct-slot-offset 'olb-visual--state 'done) nil))
                 (force-window-update window)))
              ours)
        (setq rows (olb-vb--rows window)))
      (olb-visual-mode -1)
      (visual-line-mode 1)
      (dotimes (_ rounds)
        (set-window-start window start)
        (push (olb-vb--measure (lambda () (force-window-update window))) plain))
      (olb-vb--row (format "one screen from scratch (%d screen lines)" rows) ours nil))
    (olb-vb--progress "typing")
    ;; Typing in the middle of a paragraph of 500 words.
    (goto-char (point-min))
    (insert (olb-vb--paragraph 500) "\n\n")
    (goto-char (/ (line-end-position 0) 2))
    (set-window-start window (point-min))
    (olb-visual-mode 1)
    (redisplay t)
    (let ((keys (string-to-list "quick brown fox jumps "))
          (gcs gcs-done) (gc-time gc-elapsed))
      (dotimes (k (* 10 rounds))
        (let ((key (nth (% k (length keys)) keys)))
          (push (olb-vb--measure (lambda () (let ((last-command-event key))
                                              (self-insert-command 1))))
                typing)))
      (setq gcs (- gcs-done gcs) gc-time (- gc-elapsed gc-time))
      (olb-vb--progress (format "typing: %d collections, %.0f ms" gcs (* 1000 gc-time)))
      (setq olb-vb--typing-gc (list gcs (* 1000 gc-time) (length typing))))
    (let ((hooks (mapcar #'car typing)))
      (olb-vb--log "| type in a 500-word paragraph, %s: per key, average | %.2f | %.2f | %.2f | < 5 ms | %s |"
                   (if (and olb-visual-hyphenate (olb-hyphen-dictionary))
                       "hyphenating" "NOT hyphenating (no dictionary)")
                   (/ (apply #'+ hooks) (length hooks)) (apply #'max hooks)
                   (olb-vb--median (mapcar #'cdr typing))
                   (olb-vb--judge (/ (apply #'+ hooks) (length hooks)) 5))
      (olb-vb--log "\nWhile typing, Emacs collected garbage %d times in %d keys, %.0f ms in all (%.1f ms a key, in the figures above wherever a collection fell inside a hook)."
                   (nth 0 olb-vb--typing-gc) (nth 2 olb-vb--typing-gc) (nth 1 olb-vb--typing-gc)
                   (/ (nth 1 olb-vb--typing-gc) (nth 2 olb-vb--typing-gc))))
    (set-buffer-modified-p nil)
    (let ((per-line (/ (* 1000 (olb-vb--median (mapcar #'cdr ours))) rows))
          (wrap-line (/ (* 1000 (olb-vb--median (mapcar #'car ours))) rows))
          (plain-line (/ (* 1000 (olb-vb--median (mapcar #'cdr plain))) rows)))
      (olb-vb--log "\nPer screen line, one screen of %d lines redisplayed from scratch: `olb-visual-mode' %.1f us (of which wrapping %.1f us), `visual-line-mode' %.1f us: %.2f times as long."
                   rows per-line wrap-line plain-line (/ per-line plain-line))))
  (olb-vb--progress "long lines")
  (olb-vb-long-lines)
  (when olb-vb-corpus
    (olb-vb--progress "last lines")
    (olb-vb--last-lines olb-vb-corpus)))

;;;; One-word last lines

(defun olb-vb--one-word-last-p (breaks n)
  "Non-nil when BREAKS, of N boxes, end on a line of the last box alone."
  (and (cdr breaks) (= (car (last breaks 2)) (1- n))))

(defun olb-vb--settable-p (m width)
  "Whether the measured line M can be set at WIDTH without a lone last box.
Every setting is tried: a line of two boxes or more may not be wider
than WIDTH, and any gap may end a line, as in the display."
  (let* ((widths (olb-measured-widths m))
         (spaces (olb-measured-spaces m))
         (n (length widths))
         (reached (make-vector (1+ n) nil)))
    (aset reached 0 t)
    (dotimes (i n)
      (when (aref reached i)
        (let ((j (1+ i))
              (line (aref widths i)))
          (while (<= j n)
            (unless (and (= j n) (= i (1- n)) (> i 0))
              (aset reached j t))
            (setq j (if (and (< j n)
                             (<= (setq line (+ line (aref spaces j) (aref widths j)))
                                 width))
                        (1+ j)
                      (1+ n)))))))
    (aref reached n)))

(defun olb-vb--last-lines (file)
  "Count the one-word last lines of FILE's paragraphs wrapped in pixels.
Each paragraph is one line of FILE; they are shown in DejaVu Sans and
broken as `olb-visual-mode' breaks them, at two text widths: 65 and
40 columns of the frame's monospace font.  Beside each count, the
paragraphs that the search alone ends on one word, and those that no
setting keeps off one word."
  (let ((buffer (generate-new-buffer "olb-vb-last-lines"))
        (window (selected-window)))
    (switch-to-buffer buffer)
    (insert-file-contents file)
    (text-mode)
    (variable-pitch-mode 1)
    (redisplay t)
    (let ((column (window-font-width window))
          (olb-visual-justify nil))
      (olb-vb--log "\nOne-word last lines in display-only wrapping, DejaVu Sans, %d px a column of the frame's monospace font:\n"
                   column)
      (olb-vb--log "| text width | paragraphs | one-word last lines | the search alone | no other setting fits | target |")
      (olb-vb--log "|---|---|---|---|---|---|")
      (dolist (columns '(65 40))
        ;; The mode keeps the last pixel of the text area free.
        (let ((width (1- (* columns column)))
              (paragraphs 0) (ours 0) (alone 0) (forced 0))
          (goto-char (point-min))
          (while (not (eobp))
            (let ((bol (point)) (eol (line-end-position)))
              (when (> eol bol)
                (let* ((m (olb-pixel-measure window bol eol width column))
                       (n (olb-measure-count m)))
                  (setq paragraphs (1+ paragraphs))
                  (when (> n 1)
                    (when (olb-vb--one-word-last-p (olb-visual--breaks m) n)
                      (setq ours (1+ ours)))
                    (let ((olb-avoid-one-word-last-line nil))
                      (when (olb-vb--one-word-last-p (olb-visual--breaks m) n)
                        (setq alone (1+ alone))))
                    (unless (olb-vb--settable-p m width)
                      (setq forced (1+ forced))))))
              (forward-line 1)))
          (olb-vb--log "| %d px (%d columns) | %d | %d (%.2f %%) | %d (%.2f %%) | %d (%.2f %%) | no more than cannot be avoided: %s |"
                       (1+ width) columns paragraphs
                       ours (/ (* 100.0 ours) (max 1 paragraphs))
                       alone (/ (* 100.0 alone) (max 1 paragraphs))
                       forced (/ (* 100.0 forced) (max 1 paragraphs))
                       (cond (olb-vb-smoke "not judged")
                             ((<= ours forced) "met")
                             (t "not met"))))))
    (kill-buffer buffer)))

;;;; Very long lines

(defun olb-vb--long-line (size)
  "A buffer of text holding one logical line of SIZE bytes of prose."
  (let ((block (concat (olb-vb--paragraph 2000) " ")))
    (with-current-buffer (generate-new-buffer (format "one line of %d bytes" size))
      (while (< (+ (buffer-size) (length block)) size)
        (insert block))
      (insert (substring block 0 (- size (buffer-size) 1)) ".")
      (text-mode)
      (variable-pitch-mode 1)
      (set-buffer-modified-p nil)
      (buffer-disable-undo)
      (goto-char (point-min))
      (current-buffer))))

(defun olb-vb--ms (action)
  "Milliseconds that ACTION and the redisplay after it take, after a collection."
  (garbage-collect)
  (let ((t0 (float-time)))
    (funcall action)
    (redisplay t)
    (* 1000 (- (float-time) t0))))

(defun olb-vb--overlays ()
  "The number of overlays in the current buffer."
  (save-restriction
    (widen)
    (length (overlays-in (point-min) (point-max)))))

(defun olb-vb--first-screen (mode)
  "Milliseconds of turning MODE on at the top of the current buffer and showing it."
  (funcall mode -1)
  (goto-char (point-min))
  (set-window-start (selected-window) (point-min))
  (redisplay t)
  (olb-vb--ms (lambda () (funcall mode 1))))

(defun olb-vb--first-screens (rounds)
  "Medians of the first screen in both modes and without hyphenation, over ROUNDS.
The three take turns, so that a machine busy for a while slows them
alike.  Return a plist of :plain, :ours and :ours-plain."
  (let ((plain nil) (ours nil) (ours-plain nil))
    (dotimes (_ rounds)
      (push (olb-vb--first-screen #'visual-line-mode) plain)
      (visual-line-mode -1)
      (push (olb-vb--first-screen #'olb-visual-mode) ours)
      (olb-visual-mode -1)
      (setq-local olb-visual-hyphenate nil)
      (push (olb-vb--first-screen #'olb-visual-mode) ours-plain)
      (olb-visual-mode -1)
      (kill-local-variable 'olb-visual-hyphenate))
    (list :plain (olb-vb--median plain) :ours (olb-vb--median ours)
          :ours-plain (olb-vb--median ours-plain))))

(defun olb-vb--long-line-figures (mode rounds keys)
  "Time MODE, `visual-line-mode' or `olb-visual-mode', on the current buffer.
Return a plist: :first, the median ms of turning MODE on and showing
the first screen, over ROUNDS rounds (see `olb-vb--first-screens' for
the figures judged); :key, the median ms of a key
typed in the middle of that screen and its redisplay, over KEYS keys;
:scroll, the median ms of scrolling by a screen, over 20 screens;
:overlays, the overlays in the buffer after them; :shown, those after
the first screen."
  (let ((window (selected-window)) (first nil) (typed nil) (scrolls nil) (shown 0))
    (dotimes (_ rounds)
      (push (olb-vb--first-screen mode) first))
    (setq shown (olb-vb--overlays))
    ;; In the middle of the screen, in the middle of a word.
    (goto-char (window-start window))
    (vertical-motion (/ (window-body-height window) 2) window)
    (forward-word 3)
    (backward-char 2)
    (redisplay t)
    (let ((at (point)))
      (dotimes (k keys)
        (push (olb-vb--ms (lambda ()
                            (let ((last-command-event (aref "quick brown fox " (% k 16))))
                              (self-insert-command 1))))
              typed))
      (delete-region at (point)))
    (goto-char (point-min))
    (set-window-start window (point-min))
    (redisplay t)
    (dotimes (_ 20)
      (push (olb-vb--ms (lambda () (condition-case nil (scroll-up-command)
                                     (end-of-buffer nil))))
            scrolls))
    (list :first (olb-vb--median first) :key (olb-vb--median typed)
          :scroll (olb-vb--median scrolls) :overlays (olb-vb--overlays) :shown shown
          :rows (window-body-height window))))

(defvar olb-vb-long-sizes nil
  "The lengths in bytes of the long lines timed, or nil for 1 MB and 10 MB.")

(defun olb-vb-long-lines ()
  "Time one logical line of 1 MB and of 10 MB in both modes, and log the table."
  (olb-vb--log "\nOne logical line of prose, in the same frame: the first screen (turning the mode on and the redisplay), a key typed in the middle of the screen (the command and the redisplay), and a scroll by a screen, median ms; the overlays in the buffer after 20 screens of scrolling, beside the screen lines a screen shows.\n")
  (olb-vb--log "| one logical line of | | `olb-visual-mode` | `visual-line-mode` | olb / visual-line-mode | target | |")
  (olb-vb--log "|---|---|---|---|---|---|---|")
  (dolist (size (or olb-vb-long-sizes (if olb-vb-smoke '(30000) '(1000000 10000000))))
    (olb-vb--progress (format "long line of %d bytes" size))
    (let* ((buffer (olb-vb--long-line size))
           (rounds (cond (olb-vb-smoke 1) ((> size 5000000) 9) (t 15)))
           (keys (cond (olb-vb-smoke 2) ((> size 5000000) 5) (t 10)))
           (plain nil) (ours nil)
           (what (if (>= size 1000000) (format "%g MB" (/ size 1e6)) (format "%d kB" (/ size 1000)))))
      (switch-to-buffer buffer)
      (delete-other-windows)
      (setq plain (olb-vb--long-line-figures #'visual-line-mode 1 keys))
      (visual-line-mode -1)
      (setq ours (olb-vb--long-line-figures #'olb-visual-mode 1 keys))
      (olb-visual-mode -1)
      (let ((first (olb-vb--first-screens rounds)))
        (setq plain (plist-put plain :first (plist-get first :plain))
              ours (plist-put ours :first (plist-get first :ours))
              ours (plist-put ours :first-plain (plist-get first :ours-plain))))
      (dolist (row '((:first "first screen" 1.5)
                     (:first-plain "first screen, not hyphenating" 1.5)
                     (:key "a key typed" 1.5)
                     (:scroll "scroll by a screen" nil)))
        (let* ((a (plist-get ours (car row)))
               (b (plist-get plain (if (eq (car row) :first-plain) :first (car row))))
               (ratio (/ a (max b 1e-3))))
          (olb-vb--log "| %s | %s | %.1f ms | %.1f ms | %.2f | %s | %s |"
                       what (nth 1 row) a b ratio
                       (if (nth 2 row) (format "<= %g" (nth 2 row)) "")
                       (if (nth 2 row)
                           (cond (olb-vb-smoke "not judged (smoke)")
                                 ((<= ratio (nth 2 row)) "met")
                                 (t "NOT met"))
                         ""))))
      ;; Kept: the spans shown and as many more, each a little longer
      ;; than the screen needs of it.
      (olb-vb--log "| %s | overlays after 20 screens | %d | %d | | <= 3 times the first screen's (%d, for %d screen lines) | %s |"
                   what (plist-get ours :overlays) (plist-get plain :overlays)
                   (plist-get ours :shown) (plist-get ours :rows)
                   (cond (olb-vb-smoke "not judged (smoke)")
                         ((<= (plist-get ours :overlays) (* 3 (plist-get ours :shown))) "met")
                         (t "NOT met")))
      (olb-visual-mode -1)
      (kill-buffer buffer))))

(defvar olb-vb--lisp-dir nil "The package's Lisp sources.")

(defvar olb-vb--native nil "Non-nil when the package runs native-compiled.")

(defvar olb-visual-hyphenate)
(declare-function olb-hyphen-dictionary "olb-hyphen")

(defvar olb-vb--typing-gc nil
  "Garbage collection while typing: (COLLECTIONS MS KEYS).")

(defun olb-vb-main (lisp-dir module out work smoke &optional corpus)
  "Benchmark with the Lisp of LISP-DIR and MODULE; write the table to OUT.
WORK is a directory for the corpus and the compiled Lisp; SMOKE
non-nil runs one quick round.  CORPUS, a file of paragraphs on a line
each, has its one-word last lines counted.  Emacs exits with status 0,
or 1 on an error, once the frame is up and the benchmark has run."
  (setq olb-vb--lisp-dir lisp-dir olb-vb-out out olb-vb-work work
        olb-vb-smoke smoke olb-vb-corpus corpus)
  (setq olb-module-file module)
  (add-hook 'window-setup-hook
            (lambda () (run-with-timer 0 nil #'olb-vb--start))))

(defun olb-vb--start ()
  "Compile and load the package, run the benchmark and exit."
  ;; Loading happens here, outside any function with arguments: an
  ;; interpreted function's lexical variables would clash with the
  ;; `defvar's of the files loaded inside it.
  (kill-emacs
   (condition-case err
       (progn
         ;; The package compiled into the work directory, never next
         ;; to its sources.
         (dolist (f (directory-files olb-vb--lisp-dir t "\\.el\\'"))
           (copy-file f (expand-file-name (file-name-nondirectory f) olb-vb-work) t))
         (add-to-list 'load-path olb-vb-work)
         ;; Native code where this Emacs has it, which is what its users
         ;; run once the package is installed; compiled here, before the
         ;; timing, instead of in the background while it runs.  The
         ;; smoke run keeps to byte code, which is quick to make.
         (setq olb-vb--native (and (not olb-vb-smoke)
                                   (fboundp 'native-comp-available-p)
                                   (native-comp-available-p)))
         (when olb-vb--native
           (setq native-comp-eln-load-path
                 (list (expand-file-name "eln-cache/" olb-vb-work))))
         (setq native-comp-deferred-compilation nil)
         (dolist (name '("olb-kp" "olb" "olb-hyphen" "olb-measure" "olb-pixel" "olb-break" "olb-visual"))
           (let ((source (expand-file-name (concat name ".el") olb-vb-work)))
             (byte-compile-file source)
             (if olb-vb--native
                 (load (native-compile source))
               (load (concat source "c")))))
         (require 'olb-visual)
         (advice-add 'olb-visual--pre-redisplay :around #'olb-vb--timed)
         (advice-add 'olb-visual--scrolled :around #'olb-vb--timed)
         (olb-vb-run)
         0)
     (error (olb-vb--log "The benchmark failed: %S" err) 1))))

(provide 'olb-visual-bench)

;;; olb-visual-bench.el ends here
