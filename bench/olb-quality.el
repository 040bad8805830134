;;; olb-quality.el --- How raggedly fillers break the lines of a prose corpus  -*- lexical-binding: t; -*-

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
;;   emacs -Q --batch -l bench/olb-quality.el -f olb-quality-main -- OPTION...
;;
;;   --corpus FILE    the prose, paragraphs separated by blank lines
;;                    (bench/olb-corpus builds one)
;;   --width N        the fill width in columns (default 65)
;;   --module FILE    the olb module, for the column model below
;;   --lisp DIR       the package's Lisp directory
;;   --smoke          say that the figures are not judged
;;   --limits         the table of one-word last lines: the least-squares
;;                    limits beside the fillers, olb as the filter
;;                    bin/olb-fill too, and olb's targets against the limit
;;
;; Every filler gets the whole corpus and its output is judged as text,
;; line by line, in columns (`string-width'):
;;
;;   - the shortfall of a line is the width minus its length, over every
;;     line but the last of each paragraph; its root mean square;
;;   - the lines 10 or more columns short;
;;   - one-word last lines: paragraphs of two lines or more whose last line
;;     is a single word;
;;   - lines wider than the width, except a lone word longer than it.
;;
;; The fillers are Emacs's greedy `fill-region', GNU fmt, par, and olb.
;; The corpus writes two spaces after a sentence end, so Emacs fills with
;; `sentence-end-double-space' on, as it does by default, in Text mode at
;; `fill-column' WIDTH.  fmt keeps two spaces after a sentence end too, but
;; counts bytes, not columns, in the few lines that are not ASCII.  par
;; counts characters (it runs in a UTF-8 locale) but writes one space
;; everywhere, which makes each of its lines with a sentence end inside it
;; a column shorter than the others' would be, and it splits the few words
;; longer than the width; the table says so below.  A filler whose program
;; is not installed is skipped with a note.
;;
;; olb is `olb-fill-region' when the package in --lisp provides it, in a
;; Text mode buffer like `fill-region'.  Otherwise it is the column model
;; that this file builds on the module itself (`olb-quality-model-fill'):
;; each word is a box as wide as its `string-width'; the space after it is
;; glue of one column, or two after a sentence end followed by two spaces,
;; that stretches by the space stretch and never shrinks; the ragged-right
;; stretch is the engine's extra stretch of every line, and the emergency
;; stretch its final-pass stretch.  As in `fill-region', a word wider than
;; the line stands alone, and under `sentence-end-double-space' no line
;; ends after a period that one space follows, since a refill would take
;; that period for a sentence end.  bench/olb-sweep chose
;; `olb-quality-model-defaults' by measurement; the model's other two
;; knobs, :keep-last and :fallback, are there for the sweep to try.

;;; Code:

(require 'cl-lib)
(require 'subr-x)

;; The module defines these when it is loaded.
(declare-function olb-c-init "ext:olb" ())
(declare-function olb-c-set-penalties "ext:olb"
                  (line hyphen fitness ratio &optional consec short extra emergency))
(declare-function olb-c-break-with-arrays "ext:olb"
                  (ideal minimum maximum glue-ideals glue-shrinks glue-stretches
                         hyphen-pos hyphen-width line-width lead-spaces
                         trail-spaces forbidden-pos tail-protrudes
                         hyphen-protrude first-line-width))

(defconst olb-quality-scale 100
  "Measuring units per column.")

(defconst olb-quality-model-defaults
  '(:space-stretch 0 :ragged 15 :emergency 65 :keep-last 0
    :line 10 :hyphen 50 :fitness 100 :ratio 0.5 :consec 100 :short 0)
  "The settings of the column model, as bench/olb-sweep chose them.
The three stretches are in columns; the emergency stretch is a whole
line, so that every line that is not too wide fits the final pass.  The
rest are the engine's penalty settings, with no charge for a short last
line.")

(defconst olb-quality-sentence-end "[.?!][])}\"']*\\'"
  "Matches a word that ends a sentence.")

;;;; Judging filled text

(cl-defstruct (olb-quality-stats (:constructor olb-quality--make-stats))
  (paragraphs 0) (words 0) (lines 0) (measured 0) (square-sum 0)
  (short10 0) (one-word 0) (over 0))

(defun olb-quality-paragraphs (text)
  "The paragraphs of TEXT, each a list of its lines without trailing blanks."
  (mapcar (lambda (block)
            (mapcar (lambda (line) (string-trim-right line))
                    (split-string block "\n")))
          (split-string text "\n\\(?:[ \t]*\n\\)+" t "[ \t\n]+")))

(defun olb-quality-count-line (stats line width last)
  "Add LINE, filled to WIDTH, to STATS; LAST says it ends its paragraph."
  (let ((columns (string-width line))
        (lone (not (string-match-p "[ \t]" (string-trim-left line)))))
    (cl-incf (olb-quality-stats-lines stats))
    (unless last
      (let ((short (- width columns)))
        (cl-incf (olb-quality-stats-measured stats))
        (cl-incf (olb-quality-stats-square-sum stats) (* short short))
        (when (>= short 10) (cl-incf (olb-quality-stats-short10 stats)))))
    (when (and (> columns width) (not lone))
      (cl-incf (olb-quality-stats-over stats)))
    lone))

(defun olb-quality-judge (text width)
  "Judge TEXT filled to WIDTH columns; return an `olb-quality-stats'."
  (let ((stats (olb-quality--make-stats)))
    (dolist (lines (olb-quality-paragraphs text))
      (cl-incf (olb-quality-stats-paragraphs stats))
      (cl-loop for (line . rest) on lines
               do (cl-incf (olb-quality-stats-words stats)
                           (length (split-string line "[ \t]+" t)))
               (when (and (olb-quality-count-line stats line width (null rest))
                          (null rest) (cdr lines))
                 (cl-incf (olb-quality-stats-one-word stats)))))
    stats))

(defun olb-quality-rms (stats)
  "Root mean square shortfall of STATS, in columns."
  (let ((n (olb-quality-stats-measured stats)))
    (if (zerop n) 0.0 (sqrt (/ (float (olb-quality-stats-square-sum stats)) n)))))

(defun olb-quality-one-word-percent (stats)
  "One-word last lines of STATS as a percentage of its paragraphs."
  (let ((n (olb-quality-stats-paragraphs stats)))
    (if (zerop n) 0.0 (/ (* 100.0 (olb-quality-stats-one-word stats)) n))))

;;;; Targets

(defun olb-quality-targets (stats greedy)
  "How STATS meets each target that GREEDY, the stats of `fill-region', sets.
A list of (NAME VALUE BOUND MET) with VALUE and BOUND as strings."
  (let ((rms (olb-quality-rms stats))
        (bound (* 1.05 (olb-quality-rms greedy))))
    (list
     (list "one-word last lines, at most 1 % of paragraphs"
           (format "%.2f %%" (olb-quality-one-word-percent stats)) "1 %"
           (<= (olb-quality-one-word-percent stats) 1.0))
     (list "RMS shortfall, at most 1.05 x fill-region's"
           (format "%.2f" rms) (format "%.2f" bound) (<= rms bound))
     (list "lines 10 or more columns short, no more than fill-region's"
           (format "%d" (olb-quality-stats-short10 stats))
           (format "%d" (olb-quality-stats-short10 greedy))
           (<= (olb-quality-stats-short10 stats)
               (olb-quality-stats-short10 greedy)))
     (list "lines over the width but a lone longer word"
           (format "%d" (olb-quality-stats-over stats)) "0"
           (zerop (olb-quality-stats-over stats))))))

(defconst olb-quality--before
  "olb-fill-region, one-word last lines left to the search"
  "The label of olb as it was before it kept last words company.")

(defun olb-quality-limit-targets (stats limit before)
  "How STATS meets the targets that LIMIT and BEFORE set.
LIMIT is the stats of the least-squares limit under Emacs's rule with
no one-word last line; BEFORE those of olb leaving one-word last lines
to the search, or nil.  A list of (NAME VALUE BOUND MET)."
  (let ((rms (olb-quality-rms stats))
        (short (olb-quality-stats-short10 stats))
        (one (olb-quality-one-word-percent stats)))
    (append
     (list
      (list "one-word last lines, at most 0.1 % of paragraphs"
            (format "%.2f %%" one) "0.1 %" (<= one 0.1))
      (list "one-word last lines, no more than the limit has (no setting avoids them)"
            (format "%d" (olb-quality-stats-one-word stats))
            (format "%d" (olb-quality-stats-one-word limit))
            (<= (olb-quality-stats-one-word stats)
                (olb-quality-stats-one-word limit)))
      (list "RMS shortfall, at most 1.01 x the limit's"
            (format "%.2f" rms) (format "%.2f" (* 1.01 (olb-quality-rms limit)))
            (<= rms (* 1.01 (olb-quality-rms limit))))
      (list "lines 10 or more columns short, at most 1.02 x the limit's"
            (format "%d" short)
            (format "%.0f" (* 1.02 (olb-quality-stats-short10 limit)))
            (<= short (* 1.02 (olb-quality-stats-short10 limit)))))
     (and before
          (list
           (list "RMS shortfall, within 1 % of olb's before"
                 (format "%.2f" rms) (format "%.2f" (* 1.01 (olb-quality-rms before)))
                 (<= rms (* 1.01 (olb-quality-rms before))))
           (list "lines 10 or more columns short, within 1 % of olb's before"
                 (format "%d" short)
                 (format "%.0f" (* 1.01 (olb-quality-stats-short10 before)))
                 (<= short (* 1.01 (olb-quality-stats-short10 before))))))
     (list
      (list "lines over the width but a lone longer word, no more than the limit's"
            (format "%d" (olb-quality-stats-over stats))
            (format "%d" (olb-quality-stats-over limit))
            (<= (olb-quality-stats-over stats)
                (olb-quality-stats-over limit)))))))

;;;; The column model on the module

(cl-defstruct (olb-quality-para (:constructor olb-quality--make-para))
  "A paragraph as the column model sees it."
  words    ; vector of strings
  spaces   ; vector: columns of the space after each word, 0 after the last
  columns  ; vector: entry k is the columns of words 0..k-1 and their spaces
  pieces)  ; list of (START . END): word ranges broken one by one

(defun olb-quality-prepare (lines width)
  "The `olb-quality-para' of the paragraph of LINES, filled to WIDTH.
A word wider than WIDTH stands alone on its line: the words before it
and after it are separate pieces, each broken on its own, as
`fill-region' does.  Without that, the engine's way out of an overfull
line could be any line that ends after the word, not the word alone."
  (let ((text (mapconcat #'identity lines "\n"))
        (words nil) (spaces nil) (start 0))
    (while (string-match "[^ \t\n]+" text start)
      (let ((word (match-string 0 text))
            (end (match-end 0)))
        (when words
          (let ((gap (substring text start (match-beginning 0))))
            (push (if (and (string-match-p olb-quality-sentence-end (car words))
                           (or (string-search "\n" gap)
                               (string-search "  " gap)))
                      2 1)
                  spaces)))
        (push word words)
        (setq start end)))
    (push 0 spaces)
    (let* ((words (vconcat (nreverse words)))
           (spaces (vconcat (nreverse spaces)))
           (n (length words))
           (columns (make-vector (1+ n) 0))
           (pieces nil)
           (from 0))
      (dotimes (k n)
        (let ((w (string-width (aref words k))))
          (aset columns (1+ k) (+ (aref columns k) w (aref spaces k)))
          (when (> w width)
            (when (> k from) (push (cons from k) pieces))
            (push (cons k (1+ k)) pieces)
            (setq from (1+ k)))))
      (when (> n from) (push (cons from n) pieces))
      (olb-quality--make-para :words words :spaces spaces :columns columns
                              :pieces (nreverse pieces)))))

(defun olb-quality-items (para piece width settings)
  "The fifteen items of `olb-c-break-with-arrays' for PIECE of PARA.
PIECE is (START . END); WIDTH is the line width in columns.  Of
SETTINGS, :space-stretch is the stretch of a space in columns, and a
non-zero :keep-last forbids the break before the last word of the
paragraph when the last two words fit on one line."
  (let* ((words (olb-quality-para-words para))
         (spaces (olb-quality-para-spaces para))
         (first (car piece))
         (n (- (cdr piece) first))
         (scale olb-quality-scale)
         (stretch (round (* (plist-get settings :space-stretch) scale)))
         (ideal (make-vector (1+ n) 0))
         (maximum (make-vector (1+ n) 0))
         (glue-ideals (make-vector n 0))
         (glue-stretches (make-vector n 0))
         (zeros (make-vector (1+ n) 0))
         (forbidden nil))
    (dotimes (k n)
      (when (> k 0)
        (let ((space (aref spaces (+ first k -1))))
          (aset glue-ideals k (* scale space))
          (aset glue-stretches k stretch)
          ;; What `fill-nobreak-p' refuses under `sentence-end-double-space'.
          (when (and (= space 1)
                     (string-suffix-p "." (aref words (+ first k -1))))
            (push k forbidden))))
      (let ((box (* scale (string-width (aref words (+ first k))))))
        (aset ideal (1+ k) (+ (aref ideal k) (aref glue-ideals k) box))
        (aset maximum (1+ k) (+ (aref maximum k) (aref glue-ideals k)
                                (aref glue-stretches k) box))))
    (when (and (not (memql (plist-get settings :keep-last) (quote (nil 0))))
               (= (cdr piece) (length words))
               (>= n 2)
               (<= (- (aref ideal n) (aref ideal (- n 2)) (aref glue-ideals (- n 2)))
                   (* scale width))
               (not (eql (car forbidden) (1- n))))
      (push (1- n) forbidden))
    (vector ideal ideal maximum glue-ideals (make-vector n 0) glue-stretches
            [] 0 (* scale width) zeros zeros (vconcat (nreverse forbidden))
            zeros 0 0)))

(defun olb-quality-set-model (settings)
  "Hand the penalties and stretches of SETTINGS, a plist, to the module."
  (let ((units (lambda (key) (round (* olb-quality-scale
                                       (plist-get settings key))))))
    (olb-c-set-penalties (plist-get settings :line) (plist-get settings :hyphen)
                         (plist-get settings :fitness)
                         (float (plist-get settings :ratio))
                         (plist-get settings :consec)
                         (float (plist-get settings :short))
                         (funcall units :ragged) (funcall units :emergency))))

(defun olb-quality-breaks (para items)
  "Break PARA with the module, given the ITEMS of each of its pieces.
Return the ascending end gaps of its lines, counted in words of PARA."
  (let ((breaks nil))
    (cl-loop for piece in (olb-quality-para-pieces para)
             for piece-items in items
             do (dolist (end (car (apply #'olb-c-break-with-arrays
                                         (append piece-items nil))))
                  (push (+ (car piece) end) breaks)))
    (nreverse breaks)))

(defun olb-quality-line-columns (para start end)
  "Columns of the line of PARA that holds words START..END-1."
  (let ((columns (olb-quality-para-columns para)))
    (- (aref columns end) (aref columns start)
       (aref (olb-quality-para-spaces para) (1- end)))))

(defun olb-quality-gave-up (para breaks width settings)
  "Non-nil when the BREAKS of PARA needed more than SETTINGS allow.
That is a line other than the last of a piece that falls short of WIDTH
by more than its stretch (ragged plus spaces), or a line of more than
one word wider than WIDTH: what the engine's final pass gives when the
first cannot set the paragraph."
  (let ((ends (mapcar #'cdr (olb-quality-para-pieces para)))
        (ragged (plist-get settings :ragged))
        (space (plist-get settings :space-stretch))
        (start 0))
    (cl-loop for end in breaks
             thereis (let ((columns (olb-quality-line-columns para start end))
                           (gaps (- end start 1)))
                       (prog1 (or (and (> columns width) (> gaps 0))
                                  (and (not (memq end ends))
                                       (> (- width columns)
                                          (+ ragged (* space gaps)))))
                         (setq start end))))))

(defun olb-quality-break-all (paras width settings items &optional first)
  "The breaks of every paragraph of the vector PARAS under SETTINGS.
ITEMS is called with a paragraph's index and a settings plist and returns
the items of each of its pieces.  When SETTINGS has a :fallback, every
paragraph that SETTINGS cannot set without giving up is broken again
under the settings of :fallback.  FIRST, when given, holds the breaks
that SETTINGS without its fallback gave.  Return a vector of break
lists."
  (let ((result (or (and first (copy-sequence first))
                    (progn
                      (olb-quality-set-model settings)
                      (cl-map 'vector
                              (lambda (k)
                                (olb-quality-breaks (aref paras k)
                                                    (funcall items k settings)))
                              (number-sequence 0 (1- (length paras)))))))
        (fallback (plist-get settings :fallback)))
    (when fallback
      (olb-quality-set-model fallback)
      (dotimes (k (length paras))
        (when (olb-quality-gave-up (aref paras k) (aref result k) width settings)
          (aset result k (olb-quality-breaks (aref paras k)
                                             (funcall items k fallback))))))
    result))

(defun olb-quality-model-fill (text width &optional settings)
  "Fill TEXT to WIDTH columns with the column model under SETTINGS.
SETTINGS defaults to `olb-quality-model-defaults'.  Return the filled
text, paragraphs separated by blank lines."
  (let* ((settings (or settings olb-quality-model-defaults))
         (paras (vconcat (mapcar (lambda (lines) (olb-quality-prepare lines width))
                                 (olb-quality-paragraphs text))))
         (all (olb-quality-break-all
               paras width settings
               (lambda (k settings)
                 (let ((para (aref paras k)))
                   (mapcar (lambda (piece)
                             (olb-quality-items para piece width settings))
                           (olb-quality-para-pieces para)))))))
    (olb-quality-set-text paras all)))

(defun olb-quality-set-text (paras all)
  "The text of the paragraphs PARAS set at the break lists ALL.
PARAS is a vector of `olb-quality-para', ALL a vector of their
ascending line ends; paragraphs are separated by blank lines."
  (let ((out nil))
    (cl-loop
     for para across paras
     for breaks across all
     do (let ((words (olb-quality-para-words para))
              (spaces (olb-quality-para-spaces para))
              (start 0)
              (filled nil))
          (dolist (end breaks)
            (let ((line nil))
              (cl-loop for k from start below end
                       do (push (aref words k) line)
                       (when (< k (1- end))
                         (push (make-string (aref spaces k) ?\s) line)))
              (push (apply #'concat (nreverse line)) filled))
            (setq start end))
          (push (mapconcat #'identity (nreverse filled) "\n") out)))
    (concat (mapconcat #'identity (nreverse out) "\n\n") "\n")))

;;;; The least-squares limits

(defconst olb-quality--lone-last-cost 1000000000000
  "What a one-word last line costs where the limit avoids it.
More than the squares of any paragraph's shortfalls add up to, so that
the limit takes one only where no other setting exists.")

(defun olb-quality-limit-breaks (para width keep-last period)
  "The line ends of PARA at WIDTH that minimise the sum of squared shortfalls.
Every line but the last counts its shortfall squared; the last is free.
A line of more than one word never exceeds WIDTH.  KEEP-LAST non-nil
takes a last line of one word only where no other setting exists.
PERIOD non-nil forbids a break after a word that ends in a period and
has one space after it, as Emacs's `fill-nobreak-p' does; where the
words between two allowed breaks are too wide for a line, they make
one line too wide.  An exact dynamic program over every line end."
  (let* ((words (olb-quality-para-words para))
         (spaces (olb-quality-para-spaces para))
         (columns (olb-quality-para-columns para))
         (n (length words))
         (best (make-vector (1+ n) nil))
         (from (make-vector (1+ n) 0)))
    (aset best 0 0)
    (cl-loop
     for j from 1 to n
     unless (and period (< j n) (= (aref spaces (1- j)) 1)
                 (string-suffix-p "." (aref words (1- j))))
     do (let ((i (1- j)))
          (while (>= i 0)
            (let ((len (- (aref columns j) (aref columns i)
                          (aref spaces (1- j)))))
              (if (and (> len width) (< i (1- j)))
                  (setq i -1)
                (when (aref best i)
                  (let ((cost (+ (aref best i)
                                 (cond ((< j n) (* (- width len) (- width len)))
                                       ((and keep-last (> i 0) (= i (1- n)))
                                        olb-quality--lone-last-cost)
                                       (t 0)))))
                    (when (or (null (aref best j)) (< cost (aref best j)))
                      (aset best j cost)
                      (aset from j i))))
                (setq i (1- i)))))
          ;; Words that no allowed break parts and that no line holds:
          ;; one line too wide from the nearest line end reached.
          (unless (aref best j)
            (let ((i (1- j)))
              (while (not (aref best i)) (setq i (1- i)))
              (aset best j (aref best i))
              (aset from j i)))))
    (let ((breaks nil) (k n))
      (while (> k 0)
        (push k breaks)
        (setq k (aref from k)))
      breaks)))

(defun olb-quality-limit-fill (text width keep-last period)
  "TEXT set at WIDTH by `olb-quality-limit-breaks' with KEEP-LAST and PERIOD."
  (unless (byte-code-function-p (symbol-function 'olb-quality-limit-breaks))
    (byte-compile 'olb-quality-limit-breaks))
  (let ((paras (vconcat (mapcar (lambda (lines) (olb-quality-prepare lines width))
                                (olb-quality-paragraphs text)))))
    (olb-quality-set-text
     paras (cl-map 'vector (lambda (para)
                             (olb-quality-limit-breaks para width keep-last
                                                       period))
                   paras))))

(defconst olb-quality-limits
  '(("limit: any break, one-word last lines allowed" nil nil)
    ("limit: any break, no one-word last line" t nil)
    ("limit: no break after a period and one space, no one-word last line"
     t t))
  "The limits the table shows: (LABEL KEEP-LAST PERIOD).
The last is the one that olb, under Emacs's rule, is judged against.")

;;;; The fillers

(defun olb-quality--emacs-fill (text width fill)
  "Fill TEXT to WIDTH in a Text mode buffer by calling FILL on the whole."
  (with-temp-buffer
    (insert text)
    (text-mode)
    (setq fill-column width)
    (setq-local sentence-end-double-space t)
    (funcall fill (point-min) (point-max))
    (buffer-string)))

(defun olb-quality--program (text program &rest args)
  "TEXT filtered through PROGRAM with ARGS, or nil when PROGRAM is missing."
  (when (executable-find program)
    (with-temp-buffer
      (insert text)
      ;; par counts columns by characters only in a UTF-8 locale.
      (let ((process-environment (cons "LC_ALL=C.UTF-8" process-environment))
            (coding-system-for-read 'utf-8)
            (coding-system-for-write 'utf-8))
        ;; Only the standard output is the text; the filter's notes
        ;; on its standard error are not.
        (unless (eql 0 (apply #'call-process-region (point-min) (point-max)
                              program t '(t nil) nil args))
          (error "%s failed: %s" program (buffer-string))))
      (buffer-string))))

(defvar olb-module-file)
(defvar olb-fill-hyphenate)
(defvar olb-avoid-one-word-last-line)

(defun olb-quality--filter (text width lisp-dir module)
  "TEXT through the filter bin/olb-fill next to LISP-DIR at WIDTH columns.
The filter is made to load MODULE: it runs an Emacs that a small
script starts with `olb-module-file' set."
  (let* ((dir (make-temp-file "olb-quality" t))
         (emacs (expand-file-name "emacs" dir)))
    (unwind-protect
        (progn
          (with-temp-file emacs
            (insert "#!/bin/sh\n"
                    ;; -Q and --batch come first, as the filter gives them.
                    "a=$1; b=$2; shift 2\n"
                    "exec " (shell-quote-argument
                             (expand-file-name invocation-name
                                               invocation-directory))
                    " \"$a\" \"$b\" --eval "
                    (shell-quote-argument
                     (format "(setq olb-module-file %S)" module))
                    " \"$@\"\n"))
          (set-file-modes emacs #o755)
          (let ((process-environment (cons (concat "EMACS=" emacs)
                                           process-environment)))
            (olb-quality--program
             text (expand-file-name "../bin/olb-fill" lisp-dir)
             "-w" (number-to-string width))))
      (delete-directory dir t))))

(defun olb-quality--package-fill-p (lisp-dir module)
  "Non-nil when the package in LISP-DIR provides `olb-fill-region'.
The package is told to load MODULE."
  (add-to-list 'load-path lisp-dir)
  (when module (setq olb-module-file module))
  (condition-case err
      (and (require 'olb nil t)
           (or (fboundp 'olb-fill-region)
               (and (require 'olb-fill nil t) (fboundp 'olb-fill-region))))
    (error (message "olb-quality: loading the package failed: %S" err)
           nil)))

(defun olb-quality-olb-filler (lisp-dir module)
  "The olb filler: (LABEL . FUNCTION of TEXT and WIDTH).
The package's `olb-fill-region' from LISP-DIR when it has one, else the
column model on MODULE; LABEL says which."
  (if (and lisp-dir (olb-quality--package-fill-p lisp-dir module))
      (cons (format "olb-fill-region (%s)"
                    (if (fboundp 'olb-backend) (funcall 'olb-backend) "?"))
            (lambda (text width)
              (olb-quality--emacs-fill text width 'olb-fill-region)))
    (unless (featurep 'olb-c)
      (module-load module))
    (olb-c-init)
    (cons "olb column model"
          (lambda (text width) (olb-quality-model-fill text width)))))

;;;; Main

(defun olb-quality--args ()
  "The options on the command line, as a plist."
  (let ((args command-line-args-left) (options (list :width 65)))
    (setq command-line-args-left nil)
    (while args
      (let ((flag (pop args)))
        (pcase flag
          ("--" nil)
          ("--corpus" (setq options (plist-put options :corpus (pop args))))
          ("--width" (setq options (plist-put options :width
                                              (string-to-number (pop args)))))
          ("--module" (setq options (plist-put options :module
                                               (expand-file-name (pop args)))))
          ("--lisp" (setq options (plist-put options :lisp
                                             (expand-file-name (pop args)))))
          ("--smoke" (setq options (plist-put options :smoke t)))
          ("--limits" (setq options (plist-put options :limits t)))
          (_ (error "olb-quality: unknown option %s" flag)))))
    (unless (plist-get options :corpus)
      (error "olb-quality: --corpus FILE is required"))
    options))

(defun olb-quality-read (file)
  "The contents of FILE as UTF-8 text."
  (with-temp-buffer
    (let ((coding-system-for-read 'utf-8))
      (insert-file-contents file))
    (buffer-string)))

(defun olb-quality--row (label stats)
  "One table row of LABEL and STATS."
  (format "| %s | %.2f | %d | %d (%.2f %%) | %d |" label
          (olb-quality-rms stats) (olb-quality-stats-short10 stats)
          (olb-quality-stats-one-word stats)
          (olb-quality-one-word-percent stats)
          (olb-quality-stats-over stats)))

(defun olb-quality-main ()
  "Print the quality table for the corpus and width on the command line."
  (let* ((options (olb-quality--args))
         (width (plist-get options :width))
         (text (olb-quality-read (plist-get options :corpus)))
         (corpus (olb-quality-judge text 100000))
         (olb (olb-quality-olb-filler (plist-get options :lisp)
                                      (plist-get options :module)))
         (limits (plist-get options :limits))
         (fillers
          (append
           (and limits
                (mapcar (lambda (limit)
                          (cons (car limit)
                                (lambda (text width)
                                  (apply #'olb-quality-limit-fill text width
                                         (cdr limit)))))
                        olb-quality-limits))
           (list (cons "Emacs fill-region (greedy)"
                      (lambda (text width)
                        (olb-quality--emacs-fill text width #'fill-region)))
                (cons (format "GNU fmt -w %d" width)
                      (lambda (text width)
                        (olb-quality--program text "fmt" "-w"
                                              (number-to-string width))))
                (cons (format "par %d" width)
                      (lambda (text width)
                        (olb-quality--program text "par"
                                              (number-to-string width))))
                olb)
           (if limits
               ;; The filler as it was, before it kept a paragraph's last
               ;; word off a line of its own; and the filter program.
               (list (and (boundp 'olb-avoid-one-word-last-line)
                          (cons olb-quality--before
                                (lambda (text width)
                                  (let ((olb-avoid-one-word-last-line nil))
                                    (olb-quality--emacs-fill
                                     text width 'olb-fill-region)))))
                     (and (plist-get options :lisp)
                          (cons (format "bin/olb-fill -w %d" width)
                                (lambda (text width)
                                  (olb-quality--filter
                                   text width (plist-get options :lisp)
                                   (plist-get options :module))))))
             ;; The package's filler once more, hyphenating: its
             ;; figures are shown beside the others, not judged.
             (list (and (boundp 'olb-fill-hyphenate)
                        (cons (concat (car olb) ", hyphenated")
                              (lambda (text width)
                                (let ((olb-fill-hyphenate t))
                                  (olb-quality--emacs-fill
                                   text width 'olb-fill-region)))))))))
         (greedy nil)
         (rows nil)
         (notes nil))
    (princ (format "Quality at %d columns: %d paragraphs, %d words%s\n\n"
                   width (olb-quality-stats-paragraphs corpus)
                   (olb-quality-stats-words corpus)
                   (if (plist-get options :smoke) " (smoke: not judged)" "")))
    (princ (format "| filler | RMS shortfall (columns) | lines 10 or more columns short | one-word last lines | lines over %d |\n|---|---|---|---|---|\n"
                   width))
    (dolist (filler (delq nil fillers))
      (let ((out (funcall (cdr filler) text width)))
        (if (null out)
            (princ (format "| %s | skipped: not installed | | | |\n"
                           (car filler)))
          (let ((stats (olb-quality-judge out width)))
            (unless (and (= (olb-quality-stats-paragraphs stats)
                            (olb-quality-stats-paragraphs corpus))
                         (= (olb-quality-stats-words stats)
                            (olb-quality-stats-words corpus)))
              (push (format "%s gave %d words in %d paragraphs, where the corpus has %d in %d"
                            (car filler)
                            (olb-quality-stats-words stats)
                            (olb-quality-stats-paragraphs stats)
                            (olb-quality-stats-words corpus)
                            (olb-quality-stats-paragraphs corpus))
                    notes))
            (when (and (string-prefix-p "par " (car filler))
                       (string-match-p "[.?!][])}\"']*  " text))
              (push (format "%s writes one space after a sentence end, where the corpus and the others have two"
                            (car filler))
                    notes))
            (when (and (not greedy) (string-prefix-p "Emacs " (car filler)))
              (setq greedy stats))
            (push (cons (car filler) stats) rows)
            (princ (concat (olb-quality--row (car filler) stats) "\n"))))))
    (dolist (note (reverse notes))
      (princ (format "Note: %s.\n" note)))
    (let ((olb-stats (cdr (assoc (car olb) rows))))
      (princ (format (if limits
                         "\nTargets for %s, set by the limit under Emacs's rule and by olb before:\n"
                       "\nTargets for %s, set by fill-region's figures:\n")
                     (car olb)))
      (dolist (target (if limits
                          (olb-quality-limit-targets
                           olb-stats
                           (cdr (assoc (car (car (last olb-quality-limits)))
                                       rows))
                           (cdr (assoc olb-quality--before rows)))
                        (olb-quality-targets olb-stats greedy)))
        (princ (format "  %-72s %10s  bound %-8s %s\n" (nth 0 target)
                       (nth 1 target) (nth 2 target)
                       (cond ((plist-get options :smoke) "not judged")
                             ((nth 3 target) "PASS")
                             (t "FAIL"))))))))

(provide 'olb-quality)

;;; olb-quality.el ends here
