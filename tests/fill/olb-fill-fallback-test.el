;;; olb-fill-fallback-test.el --- The fill commands without the module  -*- lexical-binding: t; -*-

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

;; An Emacs whose `olb-module-file' names no file fills every case of
;; the table; this one, with the module, fills them too.  The other
;; must settle on the Lisp search, say so once, never fail, and give
;; the same text.

;;; Code:

(require 'ert)
(require 'seq)
(require 'olb)
(require 'olb-fill)
(require 'olb-fill-cases)

(defun olb-fill-fallback--other-emacs (&rest args)
  "Run another batch Emacs on this one's load path with ARGS.
Return (STATUS STDOUT STDERR)."
  (let ((stderr (make-temp-file "olb-stderr")))
    (unwind-protect
        (with-temp-buffer
          (let ((status
                 (apply #'call-process
                        (expand-file-name invocation-name invocation-directory)
                        nil (list t stderr) nil
                        "-Q" "--batch"
                        (append (mapcan (lambda (dir) (list "-L" dir))
                                        (seq-filter
                                         (lambda (dir)
                                           (or (locate-file "olb" (list dir) '(".elc" ".el"))
                                               (locate-file "olb-fill-cases" (list dir)
                                                            '(".el"))))
                                         load-path))
                                args))))
            (list status (buffer-string)
                  (with-temp-buffer (insert-file-contents stderr) (buffer-string)))))
      (delete-file stderr))))

(ert-deftest olb-fill-fallback/same-text-without-the-module ()
  "Without the module, M-q uses the Lisp search, says so once, fills alike."
  (should (eq (olb-backend) 'module))
  (let* ((missing (expand-file-name "no-such-dir/olb.so" temporary-file-directory))
         (run (olb-fill-fallback--other-emacs
               "--eval" (format "(setq olb-module-file %S)" missing)
               "-l" "olb-fill" "-l" "olb-fill-cases"
               "-f" "olb-fill-cases-print"))
         (stderr (nth 2 run))
         (printed (read (nth 1 run))))
    (should (equal (car run) 0))
    (should (eq (car printed) 'lisp))
    (let ((says 0) (start 0))
      (while (string-match "^olb: using the Lisp search: \\(.*\\)$" stderr start)
        (should (string-match-p (regexp-quote missing) (match-string 1 stderr)))
        (setq says (1+ says) start (match-end 0)))
      (should (= says 1)))
    (should-not (string-match-p "Debugger entered\\|^Error:" stderr))
    (should (= (length (cdr printed)) (length olb-fill-cases)))
    (dolist (case olb-fill-cases)
      (ert-info ((symbol-name (car case)))
        (should (equal (cdr (assq (car case) (cdr printed)))
                       (plist-get (olb-fill-cases-run case 'olb) :text)))))))

(ert-deftest olb-fill-fallback/no-module-support ()
  "An Emacs that cannot load modules falls back the same way."
  (let* ((run (olb-fill-fallback--other-emacs
               "--eval" "(fset 'module-load nil)"
               "-l" "olb-fill" "-l" "olb-fill-cases"
               "--eval" "(progn (prin1 (olb-backend)) (terpri))"))
         (stderr (nth 2 run)))
    (should (equal (car run) 0))
    (should (equal (nth 1 run) "lisp\n"))
    (should (string-match-p "^olb: using the Lisp search: this Emacs has no module support$"
                            stderr))))

(provide 'olb-fill-fallback-test)

;;; olb-fill-fallback-test.el ends here
