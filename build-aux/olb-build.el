;;; olb-build.el --- Compile olb's Lisp files and build its package file  -*- lexical-binding: t; -*-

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

;; Two batch entry points, for the Makefile and the tests:
;;
;;   emacs -Q --batch -l build-aux/olb-build.el -f olb-build-lisp DIR [JOBS]
;;
;; byte-compiles the package's Lisp files in DIR beside their sources,
;; native-compiles them where this Emacs can (into the first folder of
;; `native-comp-eln-load-path', where loading the .elc finds them;
;; JOBS compilers at once), and writes DIR/olb-autoloads.el, which
;; defines every command as a package manager's autoloads file does
;; and provides `olb-autoloads'.
;;
;;   emacs -Q --batch -l build-aux/olb-build.el -f olb-build-package SOURCE OUT
;;
;; writes OUT/olb-VERSION.tar, the file that `package-install-file'
;; installs: olb-pkg.el, the Lisp files, the licence, and the C++
;; sources with the CMakeLists.txt that `olb-module-compile' builds
;; the module from.  The version and the requirements come from the
;; header of lisp/olb.el.

;;; Code:

(require 'package)
(require 'autoload)

(defun olb-build--lisp-files (dir)
  "The package's Lisp sources in DIR, without generated files."
  (seq-remove (lambda (file) (string-match-p "-\\(autoloads\\|pkg\\)\\.el\\'" file))
              (directory-files dir t "\\`[^.].*\\.el\\'")))

(defun olb-build--fail (format-string &rest args)
  "Print FORMAT-STRING formatted with ARGS and exit with status 1."
  (message "olb-build: %s" (apply #'format format-string args))
  (kill-emacs 1))

(defun olb-build-lisp ()
  "Compile the Lisp files of the folder named on the command line."
  (let* ((dir (file-name-as-directory (expand-file-name (pop command-line-args-left))))
         (jobs (let ((arg (pop command-line-args-left)))
                 (if arg (string-to-number arg) 0)))
         (files (olb-build--lisp-files dir))
         ;; A stale .elc of a file that another one requires must not
         ;; stand in for its newer source.
         (load-prefer-newer t)
         (load-path (cons dir load-path)))
    (dolist (file files)
      (unless (byte-compile-file file)
        (olb-build--fail "%s does not compile" file)))
    (when (and (fboundp 'native-comp-available-p) (native-comp-available-p))
      (olb-build--native-compile files jobs))
    (olb-build--autoloads dir)))

(defvar comp-files-queue)
(declare-function comp-async-runnings "comp" ())
(defvar native-comp-async-jobs-number)

(defun olb-build--native-compile (files jobs)
  "Native-compile FILES, JOBS at a time (0: half the processors)."
  (let ((native-comp-async-jobs-number jobs))
    (native-compile-async files)
    ;; The compilers run as subprocesses; their output arrives here.
    (while (or comp-files-queue (> (comp-async-runnings) 0))
      (accept-process-output nil 0.1))
    (dolist (file files)
      (unless (file-exists-p (comp-el-to-eln-filename file))
        (olb-build--fail "%s did not native-compile" file)))))

(defun olb-build--autoloads (dir)
  "Write DIR/olb-autoloads.el for the Lisp files in DIR."
  (let* ((file (expand-file-name "olb-autoloads.el" dir))
         (autoload-timestamps nil)
         (backup-inhibited t)
         (version-control 'never))
    (when (file-exists-p file)
      (delete-file file))
    ;; The "package" rubric puts DIR on the load path, the feature
    ;; lets (require 'olb-autoloads) load it.
    (write-region (autoload-rubric file "package" t) nil file nil 'silent)
    (make-directory-autoloads dir file)
    (let ((buffer (find-buffer-visiting file)))
      (when buffer (kill-buffer buffer)))))

(defun olb-build-package ()
  "Write the package file from the source tree named on the command line."
  (let* ((source (file-name-as-directory (expand-file-name (pop command-line-args-left))))
         (out (file-name-as-directory (expand-file-name (pop command-line-args-left))))
         (lisp (expand-file-name "lisp" source))
         (desc (with-temp-buffer
                 (insert-file-contents (expand-file-name "olb.el" lisp))
                 (package-buffer-info)))
         (name (format "olb-%s" (package-version-join (package-desc-version desc))))
         (stage (expand-file-name name out))
         (tar (expand-file-name (concat name ".tar") out)))
    (when (file-exists-p stage)
      (delete-directory stage t))
    (make-directory (expand-file-name "src" stage) t)
    (dolist (file (olb-build--lisp-files lisp))
      (copy-file file (expand-file-name (file-name-nondirectory file) stage)))
    (dolist (file '("LICENSE" "CMakeLists.txt"))
      (copy-file (expand-file-name file source) (expand-file-name file stage)))
    (dolist (file (directory-files (expand-file-name "src" source) t "\\.\\(cpp\\|h\\)\\'"))
      (copy-file file (expand-file-name (file-name-nondirectory file)
                                        (expand-file-name "src" stage))))
    (package-generate-description-file desc (expand-file-name "olb-pkg.el" stage))
    (when (file-exists-p tar)
      (delete-file tar))
    (unless (eq 0 (call-process "tar" nil nil nil "-cf" tar "-C" out name))
      (olb-build--fail "tar could not write %s" tar))
    (delete-directory stage t)
    (message "%s" tar)))

;;; olb-build.el ends here
