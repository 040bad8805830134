;;; olb-install-support.el --- Helpers for the tests that install olb  -*- lexical-binding: t; -*-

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

;; The tests that install olb as a user would run the build steps and
;; further Emacs processes, each started afresh, as a user's next
;; session is.  A child Emacs runs the forms it is given and prints
;; their value on a line of its own; `olb-install-emacs' reads it back.
;; Native compilation, where it happens, writes into the test's own
;; folder, not the user's.

;;; Code:

(require 'ert)
(require 'cl-lib)

(defvar olb-test-source-dir nil
  "Top directory of the source tree, set on the command line.")
(defvar olb-test-work-dir nil
  "A folder of the build tree that the tests may write in, set on the command line.")

(defconst olb-install-emacs-program
  (expand-file-name invocation-name invocation-directory)
  "The Emacs that runs the tests, which the child processes run too.")

(defconst olb-install-colour-environment
  '("CLICOLOR_FORCE=1" "TERM=xterm-256color")
  "An environment in which build tools colour their output.")

(defun olb-install-fresh-dir (name)
  "Return the empty folder NAME in the work folder, made anew."
  (let ((dir (file-name-as-directory (expand-file-name name olb-test-work-dir))))
    (when (file-exists-p dir)
      (delete-directory dir t))
    (make-directory dir t)
    dir))

(defun olb-install-eln-form (dir)
  "A form that makes native compilation write into DIR and never defer."
  `(when (featurep 'native-compile)
     (setq native-comp-eln-load-path
           (list ,(expand-file-name "eln/" dir) (car (last native-comp-eln-load-path))))
     (setq native-comp-deferred-compilation nil)))

(defun olb-install-call (program &rest args)
  "Run PROGRAM with ARGS; return its output, or fail with it."
  (with-temp-buffer
    (let ((status (apply #'call-process program nil t nil args)))
      (unless (eq status 0)
        (ert-fail (list program args status (buffer-string))))
      (buffer-string))))

(defun olb-install-emacs (&rest forms)
  "Run FORMS in a new batch Emacs; return the value of the last one.
The child's environment makes build tools colour their output."
  (let* ((marker "olb-install-result: ")
         (program `(condition-case err
                       (let ((value (progn ,@forms)))
                         (princ (concat "\n" ,marker (prin1-to-string value) "\n")))
                     (error (princ (format "\nchild error: %S\n" err))
                            (kill-emacs 3))))
         (process-environment (append olb-install-colour-environment
                                      process-environment))
         (output (olb-install-call olb-install-emacs-program "-Q" "--batch"
                                   "--eval" (prin1-to-string program))))
    (if (string-match (concat "^" (regexp-quote marker)) output)
        (car (read-from-string output (match-end 0)))
      (ert-fail (list "no result from the child Emacs" output)))))

(defconst olb-install-compile-form
  '(let ((done nil))
     (add-hook 'compilation-finish-functions
               (lambda (_buffer status) (setq done status)))
     (olb-module-compile)
     ;; The build's output, and its end, arrive as the process runs.
     (while (not done)
       (accept-process-output nil 1))
     (let ((log (with-current-buffer "*compilation*" (buffer-string))))
       (list :status done
             :log log
             :colour-codes (and (string-match-p "\e\\[" log) t)
             :module (expand-file-name olb-module-file)
             :exists (file-exists-p olb-module-file)
             :backend (olb-backend))))
  "A form that builds the module with `olb-module-compile' and waits for it.
Its value tells how the build ended and what it left.")

(defun olb-install-check-build (build dir)
  "Check that BUILD, a value of `olb-install-compile-form', made the module in DIR."
  (ert-info ((plist-get build :log) :prefix "build log: ")
    (should (equal (plist-get build :status) "finished\n"))
    (should-not (plist-get build :colour-codes))
    (should (plist-get build :exists))
    (should (file-in-directory-p (plist-get build :module) dir))
    (should (eq (plist-get build :backend) 'module))))

(defun olb-install-copy-sources (dir)
  "Copy what `olb-module-compile' builds from into DIR: CMakeLists.txt and src/."
  (copy-file (expand-file-name "CMakeLists.txt" olb-test-source-dir)
             (expand-file-name "CMakeLists.txt" dir))
  (copy-directory (expand-file-name "src" olb-test-source-dir)
                  (expand-file-name "src" dir)))

(defun olb-install-lisp-sources ()
  "The package's Lisp sources in the source tree, without generated files."
  (seq-remove (lambda (file) (string-match-p "-\\(autoloads\\|pkg\\)\\.el\\'" file))
              (directory-files (expand-file-name "lisp" olb-test-source-dir)
                               t "\\`[^.].*\\.el\\'")))

(defconst olb-install-paragraph
  (concat "In the morning the first passengers are the bakers' children, "
          "who carry baskets of bread to the island and come back with "
          "empty baskets and wet shoes.  They count the gulls on the "
          "railings and argue about the numbers, because the gulls refuse "
          "to stay still long enough to be counted properly.\n")
  "A paragraph that Emacs's greedy filling and olb set differently at 50 columns.")

(provide 'olb-install-support)

;;; olb-install-support.el ends here
