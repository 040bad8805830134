;;; olb-install-test.el --- olb installed from the source tree, as the README says  -*- lexical-binding: t; -*-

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

;; A copy of the source tree's lisp/, CMakeLists.txt and src/ is built
;; as `make build' builds lisp/ (byte-compiled and, where Emacs can,
;; native-compiled files beside the sources, and olb-autoloads.el).
;; Then this Emacs, which has loaded nothing of olb, puts lisp/ on its
;; load path and requires `olb-autoloads', as the README says, and runs
;; each command of the package once, `olb-module-compile' first.
;; `olb-test-source-dir' and `olb-test-work-dir' are set on the command
;; line.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'olb-install-support)

;; Defined by the autoloads file and the files it loads, in the test.
(defvar olb-fill-mode)
(defvar global-olb-fill-mode)
(defvar olb-visual-mode)
(declare-function olb-fill-paragraph "olb-fill")

(defun olb-install-test--greedy (text width)
  "TEXT filled by Emacs's own `fill-paragraph' at WIDTH columns."
  (with-temp-buffer
    (insert text)
    (text-mode)
    (setq fill-column width)
    (goto-char (point-min))
    (fill-paragraph)
    (buffer-string)))

(defun olb-install-test--olb (text width)
  "TEXT filled by `olb-fill-paragraph' at WIDTH columns."
  (with-temp-buffer
    (insert text)
    (text-mode)
    (setq fill-column width)
    (goto-char (point-min))
    (olb-fill-paragraph)
    (buffer-string)))

(defmacro olb-install-test--in-text (&rest body)
  "Run BODY in a `text-mode' buffer holding the test paragraph, 50 columns."
  (declare (indent 0))
  `(with-temp-buffer
     (insert olb-install-paragraph)
     (text-mode)
     (setq fill-column 50)
     (goto-char (point-min))
     ,@body))

(defvar olb-install-test--tree nil
  "The copy of the source tree that the commands run in.")

(defconst olb-install-test--emacs-fill (symbol-function 'fill-region-as-paragraph)
  "Emacs's own `fill-region-as-paragraph', before olb advises it.")

(defun olb-install-test--advised-p ()
  "Non-nil when `fill-region-as-paragraph' is not Emacs's own."
  (not (eq (symbol-function 'fill-region-as-paragraph) olb-install-test--emacs-fill)))

(defconst olb-install-test--commands
  `((olb-module-compile
     . ,(lambda ()
          (let ((process-environment (append olb-install-colour-environment
                                             process-environment)))
            (olb-install-check-build (eval olb-install-compile-form t)
                                     (expand-file-name "build" olb-install-test--tree)))))
    (olb-fill-paragraph
     . ,(lambda ()
          (olb-install-test--in-text
            (call-interactively 'olb-fill-paragraph)
            ;; The command advises filling only while it runs.
            (should-not (olb-install-test--advised-p))
            (should-not (equal (buffer-string)
                               (olb-install-test--greedy olb-install-paragraph 50)))
            (should (equal (split-string (buffer-string))
                           (split-string olb-install-paragraph)))
            (dolist (line (split-string (buffer-string) "\n"))
              (should (<= (string-width line) 50))))))
    (olb-fill-region
     . ,(lambda ()
          (olb-install-test--in-text
            (insert olb-install-paragraph "\n")
            (push-mark (point-min) t t)
            (goto-char (point-max))
            (call-interactively 'olb-fill-region)
            (let ((one (olb-install-test--olb olb-install-paragraph 50)))
              (should (equal (buffer-string) (concat one "\n" one)))))))
    (olb-fill-mode
     . ,(lambda ()
          (olb-install-test--in-text
            (call-interactively 'olb-fill-mode)
            (should olb-fill-mode)
            (fill-paragraph)
            (should (equal (buffer-string)
                           (olb-install-test--olb olb-install-paragraph 50)))
            (should (olb-install-test--advised-p))
            (call-interactively 'olb-fill-mode)
            (should-not olb-fill-mode)
            (should-not (olb-install-test--advised-p)))))
    (global-olb-fill-mode
     . ,(lambda ()
          (call-interactively 'global-olb-fill-mode)
          (unwind-protect
              (olb-install-test--in-text
                (should olb-fill-mode)
                (fill-paragraph)
                (should (equal (buffer-string)
                               (olb-install-test--olb olb-install-paragraph 50))))
            (call-interactively 'global-olb-fill-mode))
          (should-not global-olb-fill-mode)
          (should-not (olb-install-test--advised-p))
          ;; Turned off, M-q is Emacs's own again.
          (should (equal (olb-install-test--greedy olb-install-paragraph 50)
                         (olb-install-test--in-text
                           (should-not olb-fill-mode)
                           (fill-paragraph)
                           (buffer-string))))))
    (olb-visual-mode
     . ,(lambda ()
          (olb-install-test--in-text
            (call-interactively 'olb-visual-mode)
            (should olb-visual-mode)
            (should visual-line-mode)
            (call-interactively 'olb-visual-mode)
            (should-not olb-visual-mode)
            (should-not visual-line-mode))))
    (olb-shr-mode
     . ,(lambda ()
          (call-interactively 'olb-shr-mode)
          (unwind-protect
              (with-temp-buffer
                (should olb-shr-mode)
                (should (advice-member-p 'olb-shr--fill-line 'shr-fill-line))
                (let ((shr-width 30) (shr-use-fonts nil))
                  (shr-insert-document
                   (list 'body nil (list 'p nil olb-install-paragraph))))
                (should (equal (split-string (buffer-string))
                               (split-string olb-install-paragraph)))
                (dolist (line (split-string (buffer-string) "\n"))
                  (should (<= (string-width line) 30))))
            (call-interactively 'olb-shr-mode))
          (should-not olb-shr-mode)
          (should-not (advice-member-p 'olb-shr--fill-line 'shr-fill-line))))
    (global-olb-visual-mode
     . ,(lambda ()
          (call-interactively 'global-olb-visual-mode)
          (unwind-protect
              (olb-install-test--in-text
                (should olb-visual-mode))
            (call-interactively 'global-olb-visual-mode))
          (olb-install-test--in-text
            (should-not olb-visual-mode))))
    (olb-explain-paragraph
     . ,(lambda ()
          (olb-install-test--in-text
            (call-interactively 'olb-explain-paragraph)
            ;; The paragraph as olb sets it, then as Emacs does, each
            ;; with its total.
            (with-current-buffer "*olb explain*"
              (goto-char (point-min))
              (let ((olb (string-trim-right
                          (olb-install-test--olb olb-install-paragraph 50) "\n")))
                (should (re-search-forward "^olb .*[0-9]+ demerits$" nil t))
                ;; Past the heads of the columns.
                (forward-line 1)
                (dolist (line (split-string olb "\n"))
                  (forward-line 1)
                  (should (looking-at (concat (regexp-quote line) " +│ +[0-9.]+ "))))))
            (should (equal (buffer-string) olb-install-paragraph))
            (call-interactively 'olb-explain-paragraph)
            (should-not (get-buffer "*olb explain*"))))))
  "Each command of the package, and a check that it did its work once run.")

(defun olb-install-test--autoloaded-commands (file)
  "The commands that the autoloads file FILE defines."
  (with-temp-buffer
    (insert-file-contents file)
    (let ((commands nil))
      (condition-case nil
          (while t
            (let ((form (read (current-buffer))))
              ;; (autoload 'NAME FILE DOC INTERACTIVE TYPE)
              (when (and (eq (car-safe form) 'autoload) (nth 4 form))
                (push (cadr (cadr form)) commands))))
        (end-of-file nil))
      commands)))

(ert-deftest olb-install-from-the-source-tree ()
  "Built as `make build' builds it, olb offers every command from its autoloads."
  (let* ((tree (olb-install-fresh-dir "source-tree"))
         (lisp (expand-file-name "lisp" tree)))
    (setq olb-install-test--tree tree)
    (make-directory lisp)
    (dolist (file (olb-install-lisp-sources))
      (copy-file file (expand-file-name (file-name-nondirectory file) lisp)))
    (olb-install-copy-sources tree)
    ;; What `make build' runs on lisp/.
    (olb-install-call olb-install-emacs-program "-Q" "--batch"
                      "--eval" (prin1-to-string (olb-install-eln-form tree))
                      "-l" (expand-file-name "build-aux/olb-build.el" olb-test-source-dir)
                      "-f" "olb-build-lisp" lisp "2")
    (dolist (file (directory-files lisp t "\\.el\\'"))
      (unless (string-suffix-p "-autoloads.el" file)
        (should (file-exists-p (concat file "c")))))
    ;; As the README installs it, in this Emacs, which has loaded
    ;; nothing of olb yet.
    (should-not (featurep 'olb))
    (eval (olb-install-eln-form tree) t)
    (add-to-list 'load-path lisp)
    (require 'olb-autoloads)
    (let ((autoloaded (olb-install-test--autoloaded-commands
                       (expand-file-name "olb-autoloads.el" lisp))))
      ;; Every command is in the table, and only commands are.
      (should (equal (sort (copy-sequence autoloaded) #'string<)
                     (sort (mapcar #'car olb-install-test--commands) #'string<)))
      (dolist (command autoloaded)
        (should (autoloadp (symbol-function command)))
        (should (commandp command))))
    (pcase-dolist (`(,command . ,check) olb-install-test--commands)
      (ert-info ((symbol-name command) :prefix "command: ")
        (funcall check)
        ;; It ran from a compiled file, native where Emacs can.
        (let ((f (indirect-function command)))
          (should (if (and (fboundp 'native-comp-available-p) (native-comp-available-p))
                      (subr-native-elisp-p f)
                    (byte-code-function-p f))))))))

(ert-deftest olb-install-require-olb-alone ()
  "After `make build', (require \\='olb) alone makes every command available."
  (let* ((tree (olb-install-fresh-dir "require-alone"))
         (lisp (expand-file-name "lisp" tree)))
    (make-directory lisp)
    (dolist (file (olb-install-lisp-sources))
      (copy-file file (expand-file-name (file-name-nondirectory file) lisp)))
    (olb-install-call olb-install-emacs-program "-Q" "--batch"
                      "--eval" (prin1-to-string (olb-install-eln-form tree))
                      "-l" (expand-file-name "build-aux/olb-build.el" olb-test-source-dir)
                      "-f" "olb-build-lisp" lisp "2")
    (let ((commands (mapcar #'car olb-install-test--commands)))
      (should (equal (olb-install-emacs
                      (olb-install-eln-form tree)
                      `(add-to-list 'load-path ,lisp)
                      '(require 'olb)
                      `(mapcar (lambda (c) (and (commandp c) c)) ',commands))
                     commands)))))

;;; olb-install-test.el ends here
