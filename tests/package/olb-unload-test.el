;;; olb-unload-test.el --- Unloading olb leaves nothing behind  -*- lexical-binding: t; -*-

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

;; Every feature of the package is loaded and used (the fill modes,
;; the fill commands, display-only wrapping, explain, hyphenation),
;; then unloaded with `unload-feature'.  Afterwards no function or
;; variable of the package is defined, and no hook, list, timer,
;; advice or overlay anywhere names one.  The module stays: Emacs
;; cannot unload a module.  `olb-test-module' is set on the command
;; line to the built module.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'loadhist)

(defvar olb-test-module nil
  "File name of the built module, set on the command line.")

;; The package is loaded by the tests themselves, not before.
(defvar olb-fill-hyphenate)
(defvar olb-fill-mode)
(defvar olb-visual-mode)
(declare-function olb-backend "olb")
(declare-function olb-fill-mode "olb-fill")
(declare-function olb-fill-region "olb-fill")
(declare-function olb-fill-paragraph "olb-fill")
(declare-function global-olb-fill-mode "olb-fill")
(declare-function global-olb-visual-mode "olb-visual")
(declare-function olb-explain-paragraph "olb-explain")

;; Under AddressSanitizer a collection inside a module call reads the
;; red zones of the module's frames from the saved C stack: collect
;; only between tests.
(setq gc-cons-threshold (* 1024 1024 1024))

(defconst olb-unload-test--text
  (concat "In the morning the first passengers are the bakers' children, "
          "who carry baskets of bread to the island and come back with "
          "empty baskets and wet shoes.  They count the gulls on the "
          "railings and argue about the numbers.\n")
  "A paragraph that greedy filling and olb set differently at 50 columns.")

(defun olb-unload-test--ours-p (symbol)
  "Non-nil when SYMBOL is a name of the package's Lisp files.
The module's names (olb-c-...) and this test's own are not."
  (let ((name (symbol-name symbol)))
    (and (string-match-p "\\`\\(global-\\)?olb-" name)
         (not (string-match-p "\\`olb-c\\(-\\|\\'\\)" name))
         (not (string-prefix-p "olb-unload-test" name))
         (not (string-prefix-p "olb-test-" name)))))

(defun olb-unload-test--find (value depth)
  "A symbol of the package inside VALUE, looking DEPTH levels down, or nil."
  (cond
   ((symbolp value) (and (olb-unload-test--ours-p value) value))
   ((<= depth 0) nil)
   ((consp value)
    (let ((found nil) (n 0))
      ;; Lists of any length, but not round and round a circular one.
      (while (and (consp value) (not found) (< n 10000))
        (setq found (olb-unload-test--find (car value) (1- depth))
              value (cdr value)
              n (1+ n)))
      (or found (and value (olb-unload-test--find value (1- depth))))))
   ((or (vectorp value) (recordp value))
    (cl-loop for k below (min (length value) 1000)
             thereis (olb-unload-test--find (aref value k) (1- depth))))
   ((advice--p value)
    (let ((found nil))
      (while (and (advice--p value) (not found))
        (setq found (olb-unload-test--find (advice--car value) 1)
              value (advice--cdr value)))
      found))))

(defun olb-unload-test--leftovers ()
  "What of the package is left in this Emacs: a list of descriptions."
  (let ((left nil))
    (mapatoms
     (lambda (symbol)
       (when (olb-unload-test--ours-p symbol)
         (when (and (fboundp symbol) (not (autoloadp (symbol-function symbol))))
           (push (list 'function symbol) left))
         ;; Emacs cannot unbind the default value of a variable that
         ;; is buffer-local wherever it is set; its local values go.
         (when (and (boundp symbol) (not (local-variable-if-set-p symbol)))
           (push (list 'variable symbol) left)))
       ;; Hooks, alists, lists of modes and timers, and advice on
       ;; other packages' functions.
       ;; The test harness's own state names the tests, not the package.
       (unless (or (memq symbol '(load-history features values command-history
                                               current-load-list obarray))
                   (string-prefix-p "ert-" (symbol-name symbol)))
         (when (and (boundp symbol) (not (keywordp symbol)))
           (let ((found (olb-unload-test--find (default-value symbol) 4)))
             (when found (push (list 'in symbol found) left))))
         (when (and (fboundp symbol) (advice--p (symbol-function symbol)))
           (let ((found (olb-unload-test--find (symbol-function symbol) 2)))
             (when found (push (list 'advice symbol found) left)))))))
    (dolist (timer (append timer-list timer-idle-list))
      (let ((found (olb-unload-test--find (timer--function timer) 1)))
        (when found (push (list 'timer found) left))))
    (dolist (buffer (buffer-list))
      (with-current-buffer buffer
        (pcase-dolist (`(,var . ,val) (buffer-local-variables))
          (if (olb-unload-test--ours-p var)
              (push (list 'local var (buffer-name)) left)
            (let ((found (olb-unload-test--find val 4)))
              (when found (push (list 'local-in var found (buffer-name)) left)))))
        (dolist (o (overlays-in (point-min) (point-max)))
          (let ((found (olb-unload-test--find (overlay-properties o) 3)))
            (when found (push (list 'overlay found (buffer-name)) left))))))
    left))

(defun olb-unload-test--features ()
  "The features of the package's Lisp files that are loaded."
  (seq-filter #'olb-unload-test--ours-p
              (cons 'olb (remq 'olb features))))

(defun olb-unload-test--unload-all ()
  "Unload every loaded feature of the package, dependents first."
  (let ((left (seq-filter (lambda (f) (featurep f))
                          (cons 'olb (seq-filter #'olb-unload-test--ours-p features)))))
    (while left
      ;; A feature that no other loaded one of ours requires.
      (let ((free (seq-find
                   (lambda (f)
                     (not (seq-some (lambda (g)
                                      (and (not (eq g f))
                                           (memq f (file-requires (feature-file g)))))
                                    left)))
                   left)))
        (should free)
        (unload-feature free)
        (setq left (delq free left))))))

(ert-deftest olb-unload-leaves-nothing-behind ()
  "After using every part of olb, unloading its features leaves no trace."
  (let ((before (olb-unload-test--leftovers)))
    ;; The test itself must start clean, or it could not see a change.
    (should-not before)
    (set-default 'olb-module-file olb-test-module)
    (require 'olb)
    (require 'olb-fill)
    (require 'olb-visual)
    (require 'olb-explain)
    (require 'olb-filter)
    (require 'olb-shr)
    (olb-shr-mode 1)
    (should (eq (olb-backend) 'module))
    (let ((filled (get-buffer-create "olb-unload-filled"))
          (shown (get-buffer-create "olb-unload-shown"))
          (explained (get-buffer-create "olb-unload-explained")))
      (with-current-buffer filled
        (insert olb-unload-test--text)
        (text-mode)
        (setq fill-column 50)
        (olb-fill-mode 1)
        (goto-char (point-min))
        (fill-paragraph)
        (let ((olb-fill-hyphenate t))
          (olb-fill-region (point-min) (point-max) 'full)))
      (global-olb-fill-mode 1)
      (global-olb-visual-mode 1)
      (with-current-buffer shown
        (insert olb-unload-test--text)
        (text-mode)
        (should olb-visual-mode)
        (should olb-fill-mode)
        (set-window-buffer (selected-window) shown)
        (redisplay t))
      (with-current-buffer explained
        (insert olb-unload-test--text)
        (text-mode)
        (setq fill-column 40)
        (goto-char (point-min))
        (olb-explain-paragraph)
        (should (overlays-in (point-min) (point-max)))
        (should (get-buffer-window "*olb explain*")))
      ;; In use, the package is everywhere the scan looks.
      (let ((used (olb-unload-test--leftovers)))
        (should (assq 'function used))
        (should (assq 'variable used))
        (should (assq 'in used))
        (should (assq 'overlay used))
        (should (assq 'advice used)))
      (olb-unload-test--unload-all)
      (should-not (olb-unload-test--features))
      (should-not (olb-unload-test--leftovers))
      (should-not (get-buffer "*olb explain*"))
      ;; The buffers keep their text and work as Emacs's own.
      (with-current-buffer filled
        (should (equal (seq-take (split-string (buffer-string)) 3)
                       '("In" "the" "morning")))
        (fill-paragraph))
      (mapc #'kill-buffer (list filled shown explained)))))

(ert-deftest olb-unload-and-load-again ()
  "After unloading, olb loads again and uses the module once more."
  (set-default 'olb-module-file olb-test-module)
  (require 'olb-fill)
  (olb-unload-test--unload-all)
  (set-default 'olb-module-file olb-test-module)
  (require 'olb-fill)
  (should (eq (olb-backend) 'module))
  (with-temp-buffer
    (insert olb-unload-test--text)
    (setq fill-column 50)
    (goto-char (point-min))
    (olb-fill-paragraph)
    (should (> (count-lines (point-min) (point-max)) 3)))
  (olb-unload-test--unload-all))

;;; olb-unload-test.el ends here
