;;; olb-package-file-test.el --- The package file, installed by package.el  -*- lexical-binding: t; -*-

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

;; `make package' writes a package file; `package-install-file'
;; installs it into a package directory of its own; there
;; `olb-module-compile' builds the module, with CMake and, where CMake
;; is missing, with the C++ compiler alone; and the next Emacs that
;; starts finds the module there and fills with it as the Lisp search
;; does.  Each step runs in an Emacs of its own.
;; `olb-test-source-dir' and `olb-test-work-dir' are set on the
;; command line.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'olb-install-support)

(declare-function olb-fill-paragraph "olb-fill")
(declare-function olb-backend "olb")

(defun olb-package-file-test--build-package (dir)
  "Write the package file into DIR as `make package' does; return its name."
  (let* ((output (olb-install-call olb-install-emacs-program "-Q" "--batch"
                                   "-l" (expand-file-name "build-aux/olb-build.el"
                                                          olb-test-source-dir)
                                   "-f" "olb-build-package" olb-test-source-dir dir))
         (tar (car (last (split-string output "\n" t)))))
    (should (string-suffix-p ".tar" tar))
    (should (file-exists-p tar))
    tar))

(defun olb-package-file-test--package-forms (elpa)
  "Forms that make the child use the package directory ELPA."
  `((setq package-user-dir ,elpa package-archives nil)
    ;; Not inside the package directory, whose folders are packages.
    ,(olb-install-eln-form (concat elpa "-native"))
    (package-initialize)))

(defun olb-package-file-test--without-cmake (dir)
  "A folder in DIR with the C++ compiler but no CMake, to be `exec-path'."
  (let ((bin (expand-file-name "bin" dir)))
    (make-directory bin t)
    (make-symbolic-link (executable-find "c++") (expand-file-name "c++" bin) t)
    bin))

(ert-deftest olb-package-file-installs-and-builds-its-module ()
  "The package file installs, builds its module there, and the next start uses it."
  (skip-unless (executable-find "c++"))
  (let* ((work (olb-install-fresh-dir "package-file"))
         (tar (olb-package-file-test--build-package work))
         ;; The Lisp search gives the module's breaks, and it runs in
         ;; any build of these tests, sanitized or not.
         (expected (progn
                     (set-default 'olb-module-file (expand-file-name "none.so" work))
                     (require 'olb-fill)
                     (should (eq (olb-backend) 'lisp))
                     (with-temp-buffer
                       (insert olb-install-paragraph)
                       (setq fill-column 50)
                       (goto-char (point-min))
                       (olb-fill-paragraph)
                       (buffer-string)))))
    (dolist (tool (if (executable-find "cmake") '(cmake compiler) '(compiler)))
      (ert-info ((symbol-name tool) :prefix "built with: ")
        (let* ((elpa (expand-file-name (format "elpa-%s" tool) work))
               (installed
                (apply #'olb-install-emacs
                       (append
                        (olb-package-file-test--package-forms elpa)
                        `((package-install-file ,tar)
                          ,@(when (eq tool 'compiler)
                              `((setq exec-path
                                      (list ,(olb-package-file-test--without-cmake work)
                                            exec-directory))))
                          (let* ((desc (cadr (assq 'olb package-alist)))
                                 (dir (package-desc-dir desc)))
                            (list
                             (list :version (package-version-join (package-desc-version desc))
                                   :dir dir
                                   :compiled (file-exists-p (expand-file-name "olb-fill.elc" dir))
                                   :autoloaded (and (commandp 'olb-fill-mode)
                                                    (commandp 'olb-visual-mode) t))
                             ,olb-install-compile-form))))))
               (build (cadr installed))
               (installed (car installed))
               (dir (plist-get installed :dir)))
          (should (equal (plist-get installed :version) "0.1.0"))
          (should (file-in-directory-p dir elpa))
          (should (plist-get installed :compiled))
          (should (plist-get installed :autoloaded))
          (olb-install-check-build build dir)
          ;; The next start: the package is activated and finds its module.
          (let ((next (apply #'olb-install-emacs
                             (append
                              (olb-package-file-test--package-forms elpa)
                              `((with-temp-buffer
                                  (insert ,olb-install-paragraph)
                                  (setq fill-column 50)
                                  (goto-char (point-min))
                                  (olb-fill-paragraph)
                                  (list :backend (olb-backend)
                                        :module (expand-file-name olb-module-file)
                                        :text (buffer-substring-no-properties
                                               (point-min) (point-max)))))))))
            (should (eq (plist-get next :backend) 'module))
            (should (file-in-directory-p (plist-get next :module) dir))
            (should (equal (plist-get next :text) expected))))))))

;;; olb-package-file-test.el ends here
