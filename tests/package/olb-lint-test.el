;;; olb-lint-test.el --- The package's files against package-lint and checkdoc  -*- lexical-binding: t; -*-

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

;; package-lint, with olb.el as the package's main file, check-declare,
;; and checkdoc over every Lisp file of the package.  Each test lists what it
;; finds, so that a failure names the file, the line and the finding.
;; `olb-test-source-dir' and `olb-lint-package-lint-dir' (the folder
;; of Debian's elpa-package-lint) are set on the command line.

;;; Code:

(require 'ert)
(require 'cl-lib)

(defvar olb-test-source-dir nil
  "Top directory of the source tree, set on the command line.")
(defvar olb-lint-package-lint-dir nil
  "The folder that holds package-lint.el, set on the command line.")

(defvar package-lint-main-file)
(declare-function package-lint-buffer "package-lint")

(defun olb-lint--files ()
  "The package's Lisp files, without generated ones."
  (seq-remove (lambda (file) (string-match-p "-\\(autoloads\\|pkg\\)\\.el\\'" file))
              (directory-files (expand-file-name "lisp" olb-test-source-dir)
                               t "\\`[^.].*\\.el\\'")))

(defconst olb-lint--accepted
  `(;; There is no public home to name.
    "Package should have a Homepage or URL header."
    ;; This package-lint counts Emacs 28 as unreleased; the Emacs
    ;; that runs it is 28 or newer, which proves that wrong.
    ,@(and (version<= "28.1" emacs-version)
           '("This makes the package uninstallable in all released Emacs versions.")))
  "The findings of package-lint that do not apply to this package.")

(ert-deftest olb-lint-package-lint ()
  "package-lint finds nothing in the package but what does not apply to it."
  (should (file-readable-p (expand-file-name "package-lint.el"
                                             olb-lint-package-lint-dir)))
  (add-to-list 'load-path olb-lint-package-lint-dir)
  (require 'package-lint)
  (let* ((files (olb-lint--files))
         (package-lint-main-file (expand-file-name "lisp/olb.el" olb-test-source-dir))
         (findings
          (cl-loop for file in files
                   append (with-temp-buffer
                            (insert-file-contents file)
                            (setq buffer-file-name file)
                            (emacs-lisp-mode)
                            (prog1
                                (mapcar (lambda (f)
                                          (list (file-name-nondirectory file)
                                                (nth 0 f) (nth 2 f) (nth 3 f)))
                                        (package-lint-buffer))
                              (setq buffer-file-name nil))))))
    (should (member "olb.el" (mapcar #'file-name-nondirectory files)))
    ;; The accepted findings are still made, so the lint did run and
    ;; the list of accepted ones stays true.
    (should (equal (sort (delete-dups (mapcar (lambda (f) (nth 3 f)) findings)) #'string<)
                   (sort (copy-sequence olb-lint--accepted) #'string<)))
    (let ((left (cl-remove-if (lambda (f) (member (nth 3 f) olb-lint--accepted))
                              findings)))
      (dolist (f left)
        (message "%s:%d: %s: %s" (nth 0 f) (nth 1 f) (nth 2 f) (nth 3 f)))
      (should-not left))))

(ert-deftest olb-lint-declarations ()
  "check-declare finds every function where its `declare-function' says."
  (require 'check-declare)
  (let* ((default-directory (expand-file-name "lisp/" olb-test-source-dir))
         (files (olb-lint--files)))
    ;; The files do declare functions, the module's among them.
    (should (cl-some (lambda (file)
                       (with-temp-buffer
                         (insert-file-contents file)
                         (search-forward "(declare-function olb-c-" nil t)))
                     files))
    (should-not (apply #'check-declare-files files))))

(ert-deftest olb-lint-checkdoc ()
  "checkdoc finds nothing in the package's files."
  (require 'checkdoc)
  (let ((findings nil))
    (dolist (file (olb-lint--files))
      (let ((checkdoc-diagnostic-buffer "*olb-checkdoc*"))
        (when (get-buffer checkdoc-diagnostic-buffer)
          (kill-buffer checkdoc-diagnostic-buffer))
        (with-current-buffer (find-file-noselect file)
          (checkdoc-current-buffer t)
          (kill-buffer))
        (with-current-buffer (get-buffer-create checkdoc-diagnostic-buffer)
          (goto-char (point-min))
          (while (re-search-forward "^\\([^:\n]+\\.el\\):\\([0-9]+\\): \\(.*\\)$" nil t)
            (push (list (match-string 1) (string-to-number (match-string 2))
                        (match-string 3))
                  findings)))))
    (setq findings (nreverse findings))
    ;; Each on a line of its own: ERT abbreviates long values.
    (dolist (f findings)
      (message "%s:%d: %s" (nth 0 f) (nth 1 f) (nth 2 f)))
    (should-not findings)))

;;; olb-lint-test.el ends here
