;;; olb-visual-test-support.el --- Running ERT on a screen, and reading lines back  -*- lexical-binding: t; -*-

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

;; The display-only wrapping can only be judged on a screen, so its
;; suites run in an interactive Emacs: a graphical one under a virtual
;; X server, or one in a text terminal inside tmux.  Neither has a
;; terminal to print to, so the results go, test by test, to a log
;; file that the driving script prints; the session then exits with
;; status 0 when every test passed and 1 otherwise.
;;
;; The helpers read the screen lines of a logical line back from the
;; display engine, with `vertical-motion' and `posn-at-point' in the
;; window that shows them, and compare them with what the measure and
;; the search said.

;;; Code:

(require 'cl-lib)
(require 'ert)

(defvar olb-vt-log-file nil
  "File that receives the results, test by test.")

(defvar olb-vt-source-dir nil
  "Top directory of the source tree.")

(defvar olb-vt-output-dir nil
  "Directory of the build tree where screenshots are saved.")

(defun olb-vt-log (format-string &rest args)
  "Append FORMAT-STRING formatted with ARGS, and a newline, to the log file."
  (let ((text (concat (apply #'format format-string args) "\n"))
        (coding-system-for-write 'utf-8))
    (write-region text nil olb-vt-log-file 'append 'silent)))

(defun olb-vt--listener (event &rest args)
  "ERT listener that logs each result as `ert-run-tests-batch' prints it.
EVENT and ARGS are those of an ERT listener."
  (pcase event
    ('run-started
     (olb-vt-log "Running %d tests (%s)" (length (ert--stats-tests (car args)))
                 (format-time-string "%F %T")))
    ('test-started
     (olb-vt-log "  %s ..." (ert-test-name (cadr args))))
    ('test-ended
     (let* ((stats (car args)) (test (cadr args)) (result (nth 2 args))
            (expected (ert-test-result-expected-p test result)))
       (ignore stats)
       (olb-vt-log "  %s %s (%.3f s)"
                   (cond ((ert-test-skipped-p result) "skipped")
                         ((ert-test-passed-p result) "passed")
                         (expected "failed as expected")
                         (t "FAILED"))
                   (ert-test-name test)
                   (or (ert-test-result-duration result) 0))
       (when (and (not expected) (ert-test-result-with-condition-p result))
         (let ((print-length 50) (print-level 8))
           (olb-vt-log "%s" (ert-test-result-messages result))
           (olb-vt-log "    %s"
                       (replace-regexp-in-string
                        "\n" "\n    "
                        (pp-to-string
                         (ert-test-result-with-condition-condition result))))
           (unless (ert-test-failed-p result)
             (olb-vt-log "%s" (backtrace-to-string
                               (ert-test-result-with-condition-backtrace result))))))
       (when (ert-test-skipped-p result)
         (olb-vt-log "    %s" (cadr (ert-test-result-with-condition-condition
                                     result))))))
    ('run-ended
     (let ((stats (car args)))
       (olb-vt-log "\nRan %d tests, %d results as expected, %d unexpected%s"
                   (ert-stats-total stats)
                   (ert-stats-completed-expected stats)
                   (ert-stats-completed-unexpected stats)
                   (if (> (ert-stats-skipped stats) 0)
                       (format ", %d skipped" (ert-stats-skipped stats))
                     ""))))))

(defun olb-vt--run (selector)
  "Run the tests that SELECTOR selects and exit with their status."
  (let ((status 2))
    (unwind-protect
        ;; Not a plain `condition-case': a handler of `error' here would
        ;; keep ERT's debugger from seeing the failures of the tests.
        (condition-case-unless-debug err
            (let ((stats (ert-run-tests selector #'olb-vt--listener)))
              (setq status (if (zerop (ert-stats-completed-unexpected stats)) 0 1)))
          (error (olb-vt-log "The test session failed: %S" err)))
      (kill-emacs status))))

(defun olb-vt-main (selector)
  "Run the tests of SELECTOR once the session's first frame is shown.
Set the faces to DejaVu Sans Mono (fixed) and DejaVu Sans
\(proportional) first."
  ;; Compiling the package to native code in the background would
  ;; write to the user's Emacs directory while the tests run.
  (setq native-comp-deferred-compilation nil)
  (setq message-log-max t
        inhibit-startup-screen t
        ring-bell-function #'ignore
        blink-cursor-mode nil)
  (when (display-graphic-p)
    (set-face-attribute 'default nil :family "DejaVu Sans Mono" :height 110)
    (set-face-attribute 'variable-pitch nil :family "DejaVu Sans" :height 110))
  (add-hook 'window-setup-hook
            (lambda () (run-with-timer 0 nil #'olb-vt--run selector))))

;;; Reading the screen lines back

(defun olb-vt-line-end (pos)
  "End of the logical line at POS."
  (save-excursion (goto-char pos) (skip-chars-forward "^\n") (point)))

(defun olb-vt-rows (window bol &optional limit)
  "Screen lines of the logical line at BOL in WINDOW, as WINDOW lays them out.
With LIMIT, only those that start before it.
Return a list of (START END X), one per screen line: the positions
where it starts and where the next one starts (or the line end), and
the x coordinate, in pixels from the left of the text area, where its
text ends, that is, in front of the whitespace that ends it."
  (with-selected-window window
    (save-excursion
      (let* ((eol (olb-vt-line-end bol))
             (rows nil))
        (goto-char bol)
        (while (let ((start (point)))
                 (vertical-motion 1 window)
                 (let* ((next (if (or (> (point) eol) (<= (point) start)) eol (point)))
                        (end (save-excursion
                               (goto-char next)
                               (skip-chars-backward " \t" start)
                               (point)))
                        (posn (posn-at-point end window)))
                   (push (list start next
                               (if (and (< next eol) (= end next) (> end start))
                                   ;; Inside a word: the end of its last glyphs.
                                   (olb-vt-glyphs-end (1- end) window)
                                 (and posn (car (posn-x-y posn)))))
                         rows)
                   (and (< next eol) (> next start) (or (null limit) (< next limit))))))
        (nreverse rows)))))

(defun olb-vt-glyphs-end (pos window)
  "Where the glyphs that show the character at POS end on its screen line.
The character may be shown by a display string, such as itself
followed by a hyphen: the glyphs of the string are read back one by
one from the display engine with `posn-at-x-y', up to the end of its
screen line.  Return the x coordinate in pixels, or nil when POS is
not shown."
  (let ((posn (posn-at-point pos window)))
    (when posn
      (let* ((x (car (posn-x-y posn)))
             (y (cdr (posn-x-y posn)))
             (end (+ x (car (posn-object-width-height posn))))
             (more t))
        (while more
          (let* ((next (posn-at-x-y end y window))
                 (string (posn-string next))
                 (w (car (posn-object-width-height next))))
            (if (and string (eq (posn-point next) pos)
                     (> (cdr string) 0) w (> w 0)
                     (/= (aref (car string) (cdr string)) ?\n))
                (setq end (+ end w))
              (setq more nil))))
        end))))

(defun olb-vt-text-width (window)
  "Width in pixels (columns in a terminal) of WINDOW's text area."
  (window-body-width window t))

(defun olb-vt-overlays (&optional kind window)
  "The wrapping's overlays in the current buffer, of KIND in WINDOW if given."
  (cl-remove-if-not
   (lambda (o)
     (and (overlay-get o 'olb-visual)
          (or (null kind) (eq (overlay-get o 'olb-visual-kind) kind))
          (or (null window) (eq (overlay-get o 'window) window))))
   (overlays-in (point-min) (point-max))))

(defun olb-vt-break-positions (window bol)
  "Start positions of the screen lines that WINDOW's breaks give the line at BOL."
  (sort (mapcar #'overlay-end
                (cl-remove-if-not
                 (lambda (o) (and (>= (overlay-start o) bol)
                                  (<= (overlay-end o) (olb-vt-line-end bol))))
                 (olb-vt-overlays 'break window)))
        #'<))

(defun olb-vt-settle ()
  "Redisplay until the wrapping has nothing left to do."
  (redisplay t)
  ;; A refontification may ask for one more redisplay through a timer.
  (let ((n 0))
    (while (and (< n 5) (cl-some (lambda (b) (buffer-local-value 'olb-visual--timer b))
                                 (buffer-list)))
      (dolist (b (buffer-list))
        (let ((timer (buffer-local-value 'olb-visual--timer b)))
          (when timer
            (cancel-timer timer)
            (apply (timer--function timer) (timer--args timer)))))
      (redisplay t)
      (setq n (1+ n)))))

;;; Typing through the command loop

(defun olb-vt-type (keys)
  "Type KEYS, a string or vector, one key at a time through the command loop.
Return a list of (TEXT . POINT), the buffer's text and point after
each key.  A timer hands each key to the command loop through
`unread-command-events'; the next step is armed only when the loop
starts the key's command, so the command, the post-command hook, the
loop's adjustment of point and a redisplay all come before the next
key, as when a person types.  A recursive edit runs the loop; the
last step leaves it."
  (let ((events (append (if (stringp keys) (listify-key-sequence keys) keys) nil))
        (states nil) (failure nil) (started nil))
    (cl-labels ((arm ()
                  (remove-hook 'pre-command-hook #'arm)
                  (run-with-timer 0 nil #'step))
                (step ()
                  (condition-case err
                      (progn
                        (redisplay)
                        (when started
                          (push (cons (buffer-substring-no-properties (point-min) (point-max))
                                      (point))
                                states))
                        (setq started t)
                        (if events
                            (progn
                              (add-hook 'pre-command-hook #'arm)
                              (setq unread-command-events (list (pop events))))
                          (exit-recursive-edit)))
                    (error (setq failure err)
                           (exit-recursive-edit)))))
      (run-with-timer 0 nil #'step)
      (unwind-protect (recursive-edit)
        (remove-hook 'pre-command-hook #'arm)))
    (when failure (signal (car failure) (cdr failure)))
    (nreverse states)))

(provide 'olb-visual-test-support)

;;; olb-visual-test-support.el ends here
