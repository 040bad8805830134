;;; olb-fill-bench.el --- The fill commands against Emacs's own, in one process  -*- lexical-binding: t; -*-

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

;; Run as
;;
;;   emacs -Q --batch -l bench/olb-fill-bench.el -- OPTION...
;;
;;   --lisp DIR       the package's lisp directory
;;   --module FILE    the olb module; a missing file means the Lisp search
;;   --work DIR       where the compiled Lisp goes (never the source tree)
;;   --text FILE      the corpus; repeatable
;;   --elisp FILE     an Emacs Lisp file, filled whole in emacs-lisp-mode
;;   --c FILE         a C file, filled whole in c-mode
;;   --native         native-compile the package instead (fewer rows)
;;   --smoke          one round on a few paragraphs
;;
;; It prints tab-separated rows for bench/run-all:
;;
;;   fill BACKEND COMPILED CORPUS FILL-REGION-S OLB-S RATIO TARGET WORDS
;;   hyphenated BACKEND COMPILED PLAIN-S HYPHENATING-S RATIO TARGET WORDS
;;   mq BACKEND COMPILED WORDS OLB-MS FILL-PARAGRAPH-MS
;;   memory BACKEND RSS-KB-AFTER-1000 RSS-KB-AFTER-10000
;;   fallback BACKEND COMPILED CORPUS FILL-REGION-S LONG-S ONE-PASS-S WORDS
;;   fallback-alloc BACKEND CORPUS WAY GCS CONSES FLOATS VECTOR-SLOTS STRING-CHARS
;;
;; The fallback rows, for the Lisp search only, set the paragraphs that
;; one call could set the long way (measured paragraph and items) and
;; in one pass over each paragraph's string, beside `fill-region'; the
;; allocation is counted over one fill each way.
;;
;; Every time is the median of its rounds and counts the garbage
;; collection that happens during it; the two fillers take turns in
;; every round, each on a fresh copy of the same text.  `fill-region'
;; and `fill-paragraph' are Emacs's own, compiled as installed.

;;; Code:

(require 'cl-lib)

(defvar olb-fill-bench-lisp nil)
(defvar olb-fill-bench-module nil)
(defvar olb-fill-bench-work nil)
(defvar olb-fill-bench-texts nil)
(defvar olb-fill-bench-smoke nil)
(defvar olb-fill-bench-elisp nil)
(defvar olb-fill-bench-c nil)
(defvar olb-fill-bench-native nil)

(let ((args command-line-args-left))
  (setq command-line-args-left nil)
  (while args
    (pcase (pop args)
      ("--" nil)
      ("--lisp" (setq olb-fill-bench-lisp (expand-file-name (pop args))))
      ("--module" (setq olb-fill-bench-module (expand-file-name (pop args))))
      ("--work" (setq olb-fill-bench-work (expand-file-name (pop args))))
      ("--text" (push (expand-file-name (pop args)) olb-fill-bench-texts))
      ("--elisp" (setq olb-fill-bench-elisp (expand-file-name (pop args))))
      ("--c" (setq olb-fill-bench-c (expand-file-name (pop args))))
      ("--native" (setq olb-fill-bench-native t))
      ("--smoke" (setq olb-fill-bench-smoke t))
      (flag (error "Unknown option %s" flag)))))

;; Compile the package where the benchmark may write, and load it from there.
(make-directory olb-fill-bench-work t)
(dolist (f (directory-files olb-fill-bench-lisp t "\\.el\\'"))
  (copy-file f (expand-file-name (file-name-nondirectory f) olb-fill-bench-work) t))
(add-to-list 'load-path olb-fill-bench-work)
(require 'bytecomp)
(defconst olb-fill-bench--files
  '("olb-kp" "olb" "olb-hyphen" "olb-measure" "olb-text" "olb-break" "olb-fill")
  "The package's files that filling loads, in the order they require each other.")
(let ((byte-compile-verbose nil) (load-prefer-newer t) (inhibit-message t))
  (dolist (f (directory-files olb-fill-bench-work t "\\.el\\'"))
    (byte-compile-file f))
  (when olb-fill-bench-native
    ;; Each file compiled after those it requires, which are loaded.
    (dolist (f olb-fill-bench--files)
      (let ((el (expand-file-name (concat f ".el") olb-fill-bench-work)))
        (native-compile el (expand-file-name (concat f ".eln") olb-fill-bench-work))
        (load (expand-file-name (concat f ".eln") olb-fill-bench-work) nil t t)))))
;; Set before olb is loaded, so that its default does not apply.
(set-default 'olb-module-file olb-fill-bench-module)
;; Compiling one file loads the sources it requires; load the compiled
;; files again, so that what runs is what was compiled.
(let ((inhibit-message t))
  (dolist (f olb-fill-bench--files)
    (load (expand-file-name (concat f (if olb-fill-bench-native ".eln" ".elc"))
                            olb-fill-bench-work)
          nil t t)))
(defconst olb-fill-bench--compiled (if olb-fill-bench-native "native" "byte")
  "How the package was compiled for this run.")
(declare-function olb-backend "olb")
(declare-function olb-fill-region "olb-fill")
(declare-function olb-fill-paragraph "olb-fill")

(defun olb-fill-bench--text ()
  "The corpus: the texts, joined; in smoke mode a few paragraphs of them."
  (with-temp-buffer
    (dolist (f (reverse olb-fill-bench-texts))
      (insert-file-contents f)
      (goto-char (point-max))
      (insert "\n\n"))
    (when olb-fill-bench-smoke
      (goto-char (point-min))
      (forward-paragraph 20)
      (delete-region (point) (point-max)))
    (buffer-substring-no-properties (point-min) (point-max))))

(defun olb-fill-bench--time (fn)
  "Seconds that FN takes, garbage collection included, after a full collection."
  (garbage-collect)
  (let ((start (float-time)))
    (funcall fn)
    (- (float-time) start)))

(defun olb-fill-bench--median (xs)
  (let ((s (sort (copy-sequence xs) #'<)))
    (nth (/ (length s) 2) s)))

(defun olb-fill-bench--in-buffer (text mode fn)
  "Call FN with TEXT in a fresh MODE buffer filled at 65 columns."
  (with-temp-buffer
    (insert text)
    (funcall mode)
    (setq fill-column 65)
    (buffer-disable-undo)
    (olb-fill-bench--time (lambda () (funcall fn (point-min) (point-max))))))

(defun olb-fill-bench--words (text)
  (length (split-string text "[ \t\n]+" t)))

(defun olb-fill-bench--file (file)
  "FILE's text, its first lines only in smoke mode."
  (with-temp-buffer
    (insert-file-contents file)
    (when olb-fill-bench-smoke
      (goto-char (point-min))
      (forward-line 200)
      (delete-region (point) (point-max)))
    (buffer-substring-no-properties (point-min) (point-max))))

(defun olb-fill-bench--prefilled (text)
  "TEXT as Emacs's own `fill-region' sets it at 72 columns."
  (with-temp-buffer
    (insert text)
    (text-mode)
    (setq fill-column 72)
    (fill-region (point-min) (point-max))
    (buffer-string)))

(defun olb-fill-bench--region (name mode text backend)
  "Time `fill-region' and `olb-fill-region' on TEXT in MODE; print a row for NAME."
  (let ((rounds (if olb-fill-bench-smoke 1 7)) (greedy nil) (ours nil))
    (dotimes (_ rounds)
      (push (olb-fill-bench--in-buffer text mode #'fill-region) greedy)
      (push (olb-fill-bench--in-buffer text mode #'olb-fill-region) ours))
    (let ((g (olb-fill-bench--median greedy)) (o (olb-fill-bench--median ours)))
      (princ (format "fill\t%s\t%s\t%s\t%.4f\t%.4f\t%.2f\t%s\t%d\n"
                     backend olb-fill-bench--compiled name g o (/ g o)
                     (if (eq backend 'module) "1.5" "1.0")
                     (olb-fill-bench--words text))))))

(defvar olb-fill--one-call)

(defun olb-fill-bench--allocation (text mode one-call)
  "What one `olb-fill-region' of TEXT in MODE allocates, ONE-CALL as given.
A list of the collections made, conses, floats, vector slots and
string characters."
  (with-temp-buffer
    (insert text)
    (funcall mode)
    (setq fill-column 65)
    (buffer-disable-undo)
    (garbage-collect)
    (let ((olb-fill--one-call one-call)
          (gcs gcs-done)
          (before (memory-use-counts)))
      (olb-fill-region (point-min) (point-max))
      (let ((after (memory-use-counts)))
        (list (- gcs-done gcs)
              (- (nth 0 after) (nth 0 before)) (- (nth 1 after) (nth 1 before))
              (- (nth 2 after) (nth 2 before)) (- (nth 4 after) (nth 4 before)))))))

(defun olb-fill-bench--fallback (name mode text backend)
  "Time the Lisp search's fill of TEXT in MODE both ways; print rows for NAME.
Beside `fill-region', `olb-fill-region' sets each paragraph the long
way and in one pass over its string; the three take turns."
  (let ((rounds (if olb-fill-bench-smoke 1 5)) (greedy nil) (long nil) (one nil))
    (dotimes (_ rounds)
      (push (olb-fill-bench--in-buffer text mode #'fill-region) greedy)
      (let ((olb-fill--one-call nil))
        (push (olb-fill-bench--in-buffer text mode #'olb-fill-region) long))
      (let ((olb-fill--one-call t))
        (push (olb-fill-bench--in-buffer text mode #'olb-fill-region) one)))
    (princ (format "fallback\t%s\t%s\t%s\t%.4f\t%.4f\t%.4f\t%d\n"
                   backend olb-fill-bench--compiled name
                   (olb-fill-bench--median greedy) (olb-fill-bench--median long)
                   (olb-fill-bench--median one) (olb-fill-bench--words text)))
    (dolist (way '(long one-pass))
      (princ (format "fallback-alloc\t%s\t%s\t%s\t%s\n" backend name way
                     (mapconcat #'number-to-string
                                (olb-fill-bench--allocation text mode (eq way 'one-pass))
                                "\t"))))))

(defun olb-fill-bench--paragraph (text words)
  "A paragraph of WORDS words drawn in order from TEXT, on one line."
  (let ((all (split-string text "[ \t\n]+" t)))
    (while (< (length all) words) (setq all (append all all)))
    (mapconcat #'identity (cl-subseq all 0 words) " ")))

(defun olb-fill-bench--mq-time (para count fill)
  "Mean milliseconds of one FILL, called as M-q is, on PARA, COUNT times."
  (let ((total 0.0))
    (with-temp-buffer
      (text-mode)
      (setq fill-column 65)
      (buffer-disable-undo)
      (dotimes (_ count)
        (erase-buffer)
        (insert para "\n")
        (goto-char (point-min))
        (setq total (+ total (olb-fill-bench--time fill)))))
    (/ (* 1000 total) count)))

(defun olb-fill-bench--mq (text backend)
  "M-q on paragraphs of 30, 300 and 3000 words that need filling, beside Emacs's."
  (dolist (words '(30 300 3000))
    (let* ((para (olb-fill-bench--paragraph text words))
           (count (if olb-fill-bench-smoke 2 (max 10 (/ 60000 words))))
           (rounds (if olb-fill-bench-smoke 1 5))
           (ours nil) (greedy nil))
      (dotimes (_ rounds)
        (push (olb-fill-bench--mq-time para count #'olb-fill-paragraph) ours)
        (push (olb-fill-bench--mq-time para count #'fill-paragraph) greedy))
      (princ (format "mq\t%s\t%s\t%d\t%.3f\t%.3f\n" backend olb-fill-bench--compiled
                     words (olb-fill-bench--median ours)
                     (olb-fill-bench--median greedy))))))

(defun olb-fill-bench--rss ()
  "This process's resident set size, in kilobytes."
  (with-temp-buffer
    (insert-file-contents "/proc/self/status")
    (if (re-search-forward "^VmRSS:[ \t]*\\([0-9]+\\)" nil t)
        (string-to-number (match-string 1))
      0)))

(defun olb-fill-bench--memory (text backend)
  "RSS after 1000 and after 10000 M-q on the same paragraph, undo on."
  (let ((para (olb-fill-bench--paragraph text 300))
        (after-1000 0)
        (count (if olb-fill-bench-smoke 20 10000)))
    (with-temp-buffer
      (text-mode)
      (setq fill-column 65)
      (insert para "\n")
      (dotimes (k count)
        ;; Alternate the width so that every M-q really changes the text.
        (setq fill-column (if (cl-evenp k) 65 60))
        (goto-char (point-min))
        (olb-fill-paragraph)
        (when (= (1+ k) (/ count 10))
          (garbage-collect)
          (setq after-1000 (olb-fill-bench--rss))))
      (garbage-collect)
      (princ (format "memory\t%s\t%d\t%d\t%d\n" backend after-1000
                     (olb-fill-bench--rss) count)))))

(declare-function olb-measured-spaces "olb-measure")
(declare-function olb-measured-widths "olb-measure")
(declare-function olb-measured-width "olb-measure")
(declare-function olb-measured-first-width "olb-measure")
(declare-function olb-measured-hyphens "olb-measure")
(declare-function olb-measured-hyphen-width "olb-measure")
(defvar olb-space-stretch)
(defvar olb-fill-hyphenate)
(defvar olb-fill-after-paragraph-functions)

(defun olb-fill-bench--ratios (m breaks)
  "Adjustment ratios of the justified lines of M ending at BREAKS.
The last line, and lines with no space to stretch, have none."
  (let ((widths (olb-measured-widths m)) (spaces (olb-measured-spaces m))
        (start 0) (ratios nil))
    (dolist (end (butlast breaks))
      (let ((natural (aref widths start)) (stretch 0))
        (cl-loop for k from (1+ start) below end do
                 (setq natural (+ natural (aref spaces k) (aref widths k))
                       stretch (+ stretch (round (* olb-space-stretch (aref spaces k))))))
        (when (memql (1- end) (olb-measured-hyphens m))
          (setq natural (+ natural (olb-measured-hyphen-width m))))
        (let ((slack (- (if (= start 0) (olb-measured-first-width m)
                          (olb-measured-width m))
                        natural)))
          ;; A line of one word, or of the pieces of one, has no space
          ;; to stretch: it has no ratio.
          (when (> stretch 0)
            (push (/ (float slack) stretch) ratios))))
      (setq start end))
    ratios))

(defun olb-fill-bench--justified (text backend)
  "Justify TEXT at 40 columns with and without hyphenation; report the ratios."
  (dolist (hyphenate '(nil t))
    (let* ((ratios nil)
           (olb-fill-hyphenate hyphenate)
           (olb-fill-after-paragraph-functions
            (list (lambda (m breaks _cost)
                    (setq ratios (nconc (olb-fill-bench--ratios m breaks) ratios)))))
           (seconds
            (with-temp-buffer
              (insert text)
              (text-mode)
              (setq fill-column 40)
              (buffer-disable-undo)
              (olb-fill-bench--time
               (lambda () (olb-fill-region (point-min) (point-max) 'full))))))
      (let* ((over (cl-count-if (lambda (r) (> r 1.0)) ratios))
             (rms (sqrt (/ (apply #'+ (mapcar (lambda (r) (* r r)) ratios))
                           (max 1 (length ratios))))))
        (princ (format "justify\t%s\t%s\t%d\t%.2f\t%.3f\t%.3f\n" backend
                       (if hyphenate "hyphenated" "plain")
                       (length ratios) (/ (* 100.0 over) (max 1 (length ratios)))
                       rms seconds))))))

(declare-function olb-hyphen-dictionary "olb-hyphen")

(defun olb-fill-bench--hyphenated (text backend)
  "Fill TEXT at 65 columns with and without hyphenation; report the ratio.
The rounds alternate, so that a machine busy for a while slows both
alike.  The dictionary is read first: reading it is a cost paid once
a session, which the hyphenation benchmark times on its own."
  (let ((rounds (if olb-fill-bench-smoke 1 5)) (plain nil) (hyphenated nil))
    (with-temp-buffer
      (text-mode)
      (unless (olb-hyphen-dictionary)
        (setq rounds 0)))
    (dotimes (_ rounds)
      (let ((olb-fill-hyphenate nil))
        (push (olb-fill-bench--in-buffer text 'text-mode #'olb-fill-region) plain))
      (let ((olb-fill-hyphenate t))
        (push (olb-fill-bench--in-buffer text 'text-mode #'olb-fill-region)
              hyphenated)))
    (when (> rounds 0)
      (let ((p (olb-fill-bench--median plain)) (h (olb-fill-bench--median hyphenated)))
        (princ (format "hyphenated\t%s\t%s\t%.4f\t%.4f\t%.2f\t1.5\t%d\n" backend
                       olb-fill-bench--compiled p h (/ h p)
                       (olb-fill-bench--words text)))))))

(let ((text (olb-fill-bench--text))
      (backend (olb-backend)))
  (olb-fill-bench--region "prose, a line a paragraph" 'text-mode text backend)
  (olb-fill-bench--region "prose, lines of 72" 'text-mode
                          (olb-fill-bench--prefilled text) backend)
  (when olb-fill-bench-elisp
    (olb-fill-bench--region (format "Emacs Lisp, %s"
                                    (file-name-nondirectory
                                     (file-name-sans-extension olb-fill-bench-elisp)))
                            'emacs-lisp-mode
                            (olb-fill-bench--file olb-fill-bench-elisp) backend))
  (when olb-fill-bench-c
    (olb-fill-bench--region (format "C, %s" (file-name-nondirectory olb-fill-bench-c))
                            'c-mode (olb-fill-bench--file olb-fill-bench-c) backend))
  (when (eq backend 'lisp)
    (olb-fill-bench--fallback "prose, a line a paragraph" 'text-mode text backend)
    (olb-fill-bench--fallback "prose, lines of 72" 'text-mode
                              (olb-fill-bench--prefilled text) backend)
    (when olb-fill-bench-elisp
      (olb-fill-bench--fallback "Emacs Lisp" 'emacs-lisp-mode
                                (olb-fill-bench--file olb-fill-bench-elisp) backend)))
  (olb-fill-bench--hyphenated text backend)
  (olb-fill-bench--mq text backend)
  (unless olb-fill-bench-native
    (olb-fill-bench--memory text backend)
    (when (eq backend 'module)
      (olb-fill-bench--justified text backend))))

;;; olb-fill-bench.el ends here
