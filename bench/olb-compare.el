;;; olb-compare.el --- Write what olb makes of the benchmark texts  -*- lexical-binding: t; -*-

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

;; Run by bench/olb-compare, once for each checkout and engine:
;;
;;   emacs -Q --batch -l bench/olb-compare.el -- --root CHECKOUT \
;;     --engine module|lisp --out DIR [--text FILE]... [--elisp FILE] \
;;     [--c FILE] [--html FILE] [--smoke]
;;
;; and in a graphical Emacs with --gui, where only the display is
;; written, in pixels.  It loads CHECKOUT's Lisp files (byte-compiled by
;; its `make build') and module, and writes into DIR one file for each
;; thing it sets: the fill commands' text (ragged, justified and
;; hyphenated, by the module's one call a paragraph and by the long way
;; through Lisp), the overlays with which `olb-visual-mode' would show
;; each line, and the buffer that shr renders under `olb-shr-mode'.
;; Two checkouts whose files are the same make the same output; the
;; shell script compares them.
;;
;; The files are written with `prin1', text properties and all, but
;; for the faces and fontification that depend on redisplay.

;;; Code:

(require 'cl-lib)
(require 'subr-x)

(defvar olb-compare-root nil "The checkout whose Lisp files are loaded.")
(defvar olb-compare-engine "module" "`module' or `lisp'.")
(defvar olb-compare-out nil "Directory that receives the output.")
(defvar olb-compare-texts nil "Prose files, a paragraph a line, in text-mode.")
(defvar olb-compare-elisp nil "An Emacs Lisp file, filled in emacs-lisp-mode.")
(defvar olb-compare-c nil "A C file, filled in c-mode.")
(defvar olb-compare-html nil "An HTML file that shr renders.")
(defvar olb-compare-gui nil "Non-nil in a graphical Emacs: the display only.")
(defvar olb-compare-smoke nil "Non-nil for a short run on the first paragraphs.")

(let ((args (member "--" command-line-args)))
  (setq args (cdr args))
  (while args
    (pcase (pop args)
      ("--root" (setq olb-compare-root (file-name-as-directory
                                        (expand-file-name (pop args)))))
      ("--engine" (setq olb-compare-engine (pop args)))
      ("--out" (setq olb-compare-out (expand-file-name (pop args))))
      ("--text" (push (expand-file-name (pop args)) olb-compare-texts))
      ("--elisp" (setq olb-compare-elisp (expand-file-name (pop args))))
      ("--c" (setq olb-compare-c (expand-file-name (pop args))))
      ("--html" (setq olb-compare-html (expand-file-name (pop args))))
      ("--gui" (setq olb-compare-gui t))
      ("--smoke" (setq olb-compare-smoke t))
      (_ nil)))
  (setq olb-compare-texts (nreverse olb-compare-texts))
  (setq command-line-args-left nil))

(make-directory olb-compare-out t)
(add-to-list 'load-path (expand-file-name "lisp" olb-compare-root))
(setq load-prefer-newer t)
(set-default 'olb-module-file
             (if (equal olb-compare-engine "lisp")
                 (expand-file-name "no-module.so" olb-compare-out)
               (expand-file-name "build/olb.so" olb-compare-root)))
(let ((inhibit-message t))
  (require 'olb)
  (require 'olb-fill)
  (require 'olb-visual)
  (require 'olb-shr))
(unless (equal (symbol-name (olb-backend)) olb-compare-engine)
  (error "olb-compare: the engine is %s, not %s" (olb-backend) olb-compare-engine))

(defvar olb-fill--one-call)
(defvar olb-fill-hyphenate)
(defvar olb-avoid-one-word-last-line)
(defvar olb-visual-justify)
(defvar olb-visual-width)
(defvar olb-visual-hyphenate)
(defvar olb-shr-justify)
(defvar olb-shr-hyphenate)
(defvar shr-width)
(declare-function olb-backend "olb")
(declare-function olb-fill-region "olb-fill")
(declare-function olb-visual--state "olb-visual")
(declare-function olb-visual--key "olb-visual")
(declare-function olb-visual--ensure "olb-visual")
(declare-function olb-shr-mode "olb-shr")

(defconst olb-compare--dropped '(face fontified font-lock-face syntax-table
                                      font-lock-multiline help-echo)
  "Text properties that redisplay or the major mode's fontification put there.")

(defun olb-compare--clean (string)
  "STRING without the properties of `olb-compare--dropped'."
  (let ((s (copy-sequence string)))
    (remove-list-of-text-properties 0 (length s) olb-compare--dropped s)
    s))

(defun olb-compare--write (name value)
  "Write VALUE with `prin1' to the file NAME in the output directory."
  (let ((print-length nil) (print-level nil) (print-circle nil)
        (coding-system-for-write 'utf-8-emacs-unix))
    (with-temp-file (expand-file-name name olb-compare-out)
      (prin1 value (current-buffer))
      (insert "\n"))))

(defun olb-compare--paragraphs (file)
  "The text of FILE, cut to its first paragraphs in a smoke run."
  (with-temp-buffer
    (insert-file-contents file)
    (when olb-compare-smoke
      (goto-char (point-min))
      (forward-line 60)
      (delete-region (point) (point-max)))
    (buffer-string)))

;;; Filling

(defun olb-compare--fill (name text mode justify hyphenate one-call
                                &optional column alone again)
  "Fill TEXT in MODE with olb; write the result as NAME.
JUSTIFY is the justification, HYPHENATE `olb-fill-hyphenate' and
ONE-CALL whether the module may set a paragraph in one call.  COLUMN
is the fill column, 72 by default; ALONE non-nil lets a last word
stand alone (`olb-avoid-one-word-last-line' nil).  AGAIN, a column,
fills the result once more at that column, which joins the words
that the first fill hyphenated."
  (with-temp-buffer
    (insert text)
    (let ((inhibit-message t)) (funcall mode))
    (setq fill-column (or column 72))
    (let ((olb-fill-hyphenate hyphenate)
          (olb-fill--one-call one-call)
          (olb-avoid-one-word-last-line (not alone)))
      (olb-fill-region (point-min) (point-max) justify)
      (when again
        (setq fill-column again)
        (olb-fill-region (point-min) (point-max) justify)))
    (olb-compare--write name (olb-compare--clean (buffer-string)))))

(defun olb-compare-fills ()
  "Fill every text every way; write the results."
  (let ((sources (append (mapcar (lambda (f) (list f #'text-mode)) olb-compare-texts)
                         (and olb-compare-elisp
                              (list (list olb-compare-elisp #'emacs-lisp-mode)))
                         (and olb-compare-c (list (list olb-compare-c #'c-mode)))))
        (calls (if (equal olb-compare-engine "module") '(t nil) '(nil))))
    (dolist (source sources)
      (let ((text (olb-compare--paragraphs (car source)))
            (base (file-name-nondirectory (car source))))
        (dolist (one-call calls)
          (dolist (justify '(nil full))
            (dolist (hyphenate (if (eq (cadr source) #'text-mode) '(nil t) '(nil)))
              (olb-compare--fill
               (format "fill-%s-%s-%s-%s%s" base olb-compare-engine
                       (if one-call "one-call" "lisp-path")
                       (if justify "justified" "ragged")
                       (if hyphenate "-hyphenated" ""))
               text (cadr source) justify hyphenate one-call)))
          ;; Narrow lines, where words too wide for a line and the
          ;; emergency stretch are common, and a lone last word let be.
          (when (eq (cadr source) #'text-mode)
            (dolist (justify '(nil full))
              (olb-compare--fill
               (format "fill-%s-%s-%s-%s-20-columns" base olb-compare-engine
                       (if one-call "one-call" "lisp-path")
                       (if justify "justified" "ragged"))
               text #'text-mode justify nil one-call 20)
              (olb-compare--fill
               (format "fill-%s-%s-%s-%s-hyphenated-refilled" base olb-compare-engine
                       (if one-call "one-call" "lisp-path")
                       (if justify "justified" "ragged"))
               text #'text-mode justify t one-call 40 nil 55)
              (olb-compare--fill
               (format "fill-%s-%s-%s-%s-last-word-alone" base olb-compare-engine
                       (if one-call "one-call" "lisp-path")
                       (if justify "justified" "ragged"))
               text #'text-mode justify nil one-call nil t))))))))

;;; Display-only wrapping

(defun olb-compare--overlay (o)
  "What the overlay O shows, as a list."
  (list (overlay-start o) (overlay-end o) (overlay-get o 'olb-visual-kind)
        (overlay-get o 'display) (overlay-get o 'before-string)
        (overlay-get o 'line-prefix) (overlay-get o 'wrap-prefix)
        (overlay-get o 'priority)))

(defun olb-compare--visual (text columns justify hyphenate)
  "The overlays with which olb-visual-mode shows each line of TEXT.
The lines are COLUMNS wide; JUSTIFY and HYPHENATE are those options."
  (let ((window (selected-window)) (out nil))
    (with-current-buffer (get-buffer-create "*olb-compare*")
      (erase-buffer)
      (insert text)
      (text-mode)
      (set-window-buffer window (current-buffer))
      (let* ((olb-visual-width columns)
             (olb-visual-justify justify)
             (olb-visual-hyphenate hyphenate)
             (st (olb-visual--state window))
             (key (olb-visual--key window st)))
        (goto-char (point-min))
        (while (not (eobp))
          (let* ((bol (point)) (eol (line-end-position))
                 (rec (olb-visual--ensure window st bol eol key)))
            (push (list bol (overlay-get rec 'olb-visual-rows)
                        (overlay-get rec 'olb-visual-widths)
                        (overlay-get rec 'line-prefix) (overlay-get rec 'wrap-prefix)
                        (sort (mapcar #'olb-compare--overlay
                                      (overlay-get rec 'olb-visual-children))
                              (lambda (a b) (or (< (car a) (car b))
                                                (and (= (car a) (car b))
                                                     (< (cadr a) (cadr b)))))))
                  out))
          (forward-line 1))
        (remove-overlays))
      (kill-buffer))
    (nreverse out)))

(defun olb-compare-visuals ()
  "Wrap every prose text for display every way; write the results."
  (dolist (file olb-compare-texts)
    (let ((text (olb-compare--paragraphs file)))
      (dolist (columns '(65 40 20))
        (dolist (justify '(nil t))
          (dolist (hyphenate '(nil t))
            (olb-compare--write
             (format "visual-%s-%s-%s-%d-%s%s" (if olb-compare-gui "pixels" "columns")
                     (file-name-nondirectory file) olb-compare-engine columns
                     (if justify "justified" "ragged")
                     (if hyphenate "-hyphenated" ""))
             (olb-compare--visual text columns justify hyphenate))))))))

;;; shr

(defun olb-compare-shr ()
  "Render the HTML file with olb-shr-mode every way; write the results."
  (when olb-compare-html
    (let ((dom (with-temp-buffer
                 (insert-file-contents olb-compare-html)
                 (libxml-parse-html-region (point-min) (point-max)))))
      (olb-shr-mode 1)
      (dolist (justify '(nil t))
        (dolist (hyphenate '(nil t))
          (with-current-buffer (get-buffer-create "*olb-compare-shr*")
            (erase-buffer)
            (set-window-buffer (selected-window) (current-buffer))
            (let ((olb-shr-justify justify)
                  (olb-shr-hyphenate hyphenate)
                  (shr-width 70))
              (shr-insert-document dom))
            (olb-compare--write
             (format "shr-%s-%s-%s%s" (if olb-compare-gui "pixels" "columns")
                     olb-compare-engine (if justify "justified" "ragged")
                     (if hyphenate "-hyphenated" ""))
             (olb-compare--clean (buffer-string)))
            (kill-buffer))))
      (olb-shr-mode -1))))

(defun olb-compare-main ()
  "Write everything that this Emacs can set."
  (when olb-compare-gui
    ;; The fonts are there once the frame has been drawn.
    (redisplay t))
  (unless olb-compare-gui
    (olb-compare-fills))
  (olb-compare-visuals)
  (olb-compare-shr))

(if noninteractive
    (olb-compare-main)
  (condition-case err
      (progn (olb-compare-main) (kill-emacs 0))
    (error (message "olb-compare: %S" err)
           (with-temp-file (expand-file-name "gui-error" olb-compare-out)
             (prin1 err (current-buffer)))
           (kill-emacs 1))))

;;; olb-compare.el ends here
