;;; olb-sweep.el --- Sweep the column model's settings over a prose corpus  -*- lexical-binding: t; -*-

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

;; bench/olb-sweep runs this in parallel parts and ranks what they find:
;;
;;   emacs -Q --batch -l bench/olb-sweep.el -f olb-sweep-main -- \
;;     --corpus FILE --module FILE [--width N] [--grid NAME] [--part K/N]
;;
;; prints one tab-separated line per setting of part K of N of the grid
;; NAME (see `olb-sweep-grids'): the settings, `olb-sweep--columns' (then
;; those of the fallback, or "-" for none), and the figures of
;; bench/olb-quality.el, RMS SHORT10 ONE-WORD OVER, counted from the breaks
;; of the column model (`olb-quality-model-fill') instead of its text.  And
;;
;;   emacs -Q --batch -l bench/olb-sweep.el -f olb-sweep-rank -- \
;;     --corpus FILE [--width N] [--top N] RESULTS...
;;
;; fills the corpus with `fill-region' for the targets and prints the
;; settings that meet them all, lowest RMS shortfall first, then, for each
;; target, the best settings that meet the other three, to show what it
;; costs.
;;
;; The hyphen penalties stay at the engine's defaults: the column model
;; has no hyphens, so they change nothing.
;;
;; What the grids found on the corpus of bench/olb-corpus at 65 columns:
;; no setting meets all four targets.  A line's demerits grow with the
;; cube of its shortfall, squared, so the search spreads shortfall over
;; the lines of a paragraph, while the count of lines 10 or more columns
;; short rewards putting it on few of them.  Held to 1 % of one-word last
;; lines, the fewest lines 10 or more columns short is about 1670 (S 0,
;; R 15, E a line), against fill-region's 1540; held to 1540, about 200
;; one-word last lines stay.  Keeping the last two words together (the
;; keep-last grid) or setting the paragraphs that a strict setting gives
;; up on again under a softer one (fallback) does not change that.

;;; Code:

(require 'cl-lib)
(require 'subr-x)
(add-to-list 'load-path (file-name-directory (or load-file-name buffer-file-name)))
(require 'olb-quality)

(declare-function olb-c-init "ext:olb" ())

(defconst olb-sweep--columns
  '(:space-stretch :ragged :emergency :keep-last :line :fitness :ratio :short)
  "The settings in the order of a result line.")

(defconst olb-sweep-grids
  '((single
     (:space-stretch 0 0.5 1)
     (:ragged 5 10 15 20 30 45 65 100)
     (:emergency 0 10 30 65)
     (:keep-last 0)
     (:line 1 5 10 20 50 100 300)
     (:fitness 0 100 1000 10000)
     (:last (0 0) (0.25 25) (0.25 100) (0.25 400) (0.5 25) (0.5 100) (0.5 400)
            (0.75 25) (0.75 100) (0.75 400)))
    (single-fine
     (:space-stretch 0 0.25 0.5)
     (:ragged 12 13 14 15 16 17 18 20 22 25)
     (:emergency 30 50 65 100 200)
     (:keep-last 0)
     (:line 1 5 10 20 50 100 300 1000)
     (:fitness 0 100 1000)
     (:last (0 0) (0.25 25) (0.5 25)))
    (keep-last
     (:space-stretch 0 0.5)
     (:ragged 5 8 9 10 12 15 20 30 65)
     (:emergency 0 10 20 30 65)
     (:keep-last 1)
     (:line 1 10 100 1000)
     (:fitness 0 100 1000)
     (:last (0 0) (0.5 25)))
    (fallback
     (:space-stretch 0)
     (:ragged 7 8 9)
     (:emergency 0)
     (:keep-last 0 1)
     (:line 10 100)
     (:fitness 100)
     (:last (0 0))
     (:fallback
      (:space-stretch 0 0.5)
      (:ragged 10 12 15 20 30)
      (:emergency 20 40 65)
      (:keep-last 0 1)
      (:line 1 10 100 1000)
      (:fitness 0 100 1000)
      (:last (0 0) (0.5 25)))))
  "The settings that the sweep tries, every combination of them.
Each grid lists the values of each setting; :last pairs the last-line
ratio with the last-line short penalty, since without a ratio the
penalty has nothing to charge.  A :fallback axis is a grid of its own,
for the paragraphs that the settings around it give up on.")

(defun olb-sweep--product (axes)
  "Every setting that AXES allow, a list of plists in a fixed order."
  (let ((all (list (list :hyphen 50 :consec 100))))
    (dolist (axis (reverse axes))
      (let ((key (car axis))
            (values (if (eq (car axis) :fallback)
                        (olb-sweep--product (cdr axis))
                      (cdr axis))))
        (setq all (cl-loop for value in values
                           nconc (mapcar (lambda (rest)
                                           (if (eq key :last)
                                               (append (list :ratio (car value)
                                                             :short (cadr value))
                                                       rest)
                                             (cons key (cons value rest))))
                                         all)))))
    all))

(defun olb-sweep--args ()
  "The options and the remaining file names on the command line."
  (let ((args command-line-args-left)
        (options (list :width 65 :grid 'single :part '(0 . 1) :top 10))
        (files nil))
    (setq command-line-args-left nil)
    (while args
      (let ((flag (pop args)))
        (pcase flag
          ("--" nil)
          ("--corpus" (setq options (plist-put options :corpus (pop args))))
          ("--module" (setq options (plist-put options :module
                                               (expand-file-name (pop args)))))
          ("--width" (setq options (plist-put options :width
                                              (string-to-number (pop args)))))
          ("--grid" (setq options (plist-put options :grid (intern (pop args)))))
          ("--top" (setq options (plist-put options :top
                                            (string-to-number (pop args)))))
          ("--part"
           (let ((part (split-string (pop args) "/")))
             (setq options (plist-put options :part
                                      (cons (string-to-number (car part))
                                            (string-to-number (cadr part)))))))
          (_ (push flag files)))))
    (cons options (nreverse files))))

(defun olb-sweep--figures (paras all width)
  "Judge the lines of PARAS broken at ALL, a vector of break lists.
Return the list (RMS SHORT10 ONE-WORD OVER)."
  (let ((measured 0) (squares 0) (short10 0) (one-word 0) (over 0))
    (cl-loop
     for para across paras
     for breaks across all
     do (let ((start 0)
              (last-end (car (last breaks))))
          (dolist (end breaks)
            (let ((columns (olb-quality-line-columns para start end)))
              (if (< end last-end)
                  (let ((short (- width columns)))
                    (cl-incf measured)
                    (cl-incf squares (* short short))
                    (when (>= short 10) (cl-incf short10)))
                (when (and (= end (1+ start)) (cdr breaks))
                  (cl-incf one-word)))
              (when (and (> columns width) (> end (1+ start)))
                (cl-incf over)))
            (setq start end))))
    (list (sqrt (/ (float squares) (max measured 1))) short10 one-word over)))

(defun olb-sweep--prepare (corpus width)
  "The paragraphs of the file CORPUS prepared for WIDTH, as a vector."
  (vconcat (mapcar (lambda (lines) (olb-quality-prepare lines width))
                   (olb-quality-paragraphs (olb-quality-read corpus)))))

(defun olb-sweep--fields (settings)
  "The result fields of SETTINGS, its fallback's included."
  (let ((own (mapcar (lambda (key) (format "%s" (plist-get settings key)))
                     olb-sweep--columns))
        (fallback (plist-get settings :fallback)))
    (append own (if fallback
                    (mapcar (lambda (key) (format "%s" (plist-get fallback key)))
                            olb-sweep--columns)
                  (make-list (length olb-sweep--columns) "-")))))

(defun olb-sweep-main ()
  "Print the figures of one part of a grid; see the commentary."
  (let* ((parsed (olb-sweep--args))
         (options (car parsed))
         (width (plist-get options :width))
         (part (plist-get options :part))
         (grid (or (cdr (assq (plist-get options :grid) olb-sweep-grids))
                   (error "olb-sweep: no grid %s" (plist-get options :grid))))
         (paras (olb-sweep--prepare (plist-get options :corpus) width))
         (cache nil)
         (items (lambda (k settings)
                  ;; The items depend on these two settings only.
                  (let* ((model (list (plist-get settings :space-stretch)
                                      (plist-get settings :keep-last)))
                         (made (or (cdr (assoc model cache))
                                   (cdar (push (cons model (make-vector
                                                            (length paras) nil))
                                               cache)))))
                    (or (aref made k)
                        (aset made k
                              (let ((para (aref paras k)))
                                (mapcar (lambda (piece)
                                          (olb-quality-items para piece width
                                                             settings))
                                        (olb-quality-para-pieces para))))))))
         (firsts nil)
         (index -1))
    (module-load (plist-get options :module))
    (olb-c-init)
    (dolist (settings (olb-sweep--product grid))
      (when (= (% (cl-incf index) (cdr part)) (car part))
        (let* ((own (cl-loop for (key value) on settings by #'cddr
                             unless (eq key :fallback) nconc (list key value)))
               (first (or (cdr (assoc own firsts))
                          (cdar (push (cons own (olb-quality-break-all
                                                 paras width own items))
                                      firsts))))
               (all (olb-quality-break-all paras width settings items first)))
          (princ (concat (string-join (olb-sweep--fields settings) "\t")
                         (apply #'format "\t%.4f\t%d\t%d\t%d\n"
                                (olb-sweep--figures paras all width)))))))))

;;;; Ranking

(defun olb-sweep--read-results (files)
  "The result lines of FILES, each (SETTINGS RMS SHORT10 ONE-WORD OVER)."
  (let ((rows nil)
        (size (length olb-sweep--columns)))
    (dolist (file files)
      (dolist (line (split-string (olb-quality-read file) "\n" t))
        (let* ((fields (split-string line "\t"))
               (plist (lambda (values)
                        (cl-loop for key in olb-sweep--columns
                                 for value in values
                                 nconc (list key (string-to-number value)))))
               (settings (funcall plist (seq-take fields size))))
          (unless (equal (nth size fields) "-")
            (setq settings (append settings
                                   (list :fallback
                                         (funcall plist (seq-subseq fields size
                                                                    (* 2 size)))))))
          (push (cons settings (mapcar #'string-to-number
                                       (nthcdr (* 2 size) fields)))
                rows))))
    rows))

(defun olb-sweep--describe-settings (s)
  "The settings plist S as text."
  (concat
   (apply #'format "S %s R %s E %s keep-last %s line %s fitness %s ratio %s short %s"
          (mapcar (lambda (key) (plist-get s key)) olb-sweep--columns))
   (if (plist-get s :fallback)
       (concat "; fallback "
               (olb-sweep--describe-settings (plist-get s :fallback)))
     "")))

(defun olb-sweep--describe (row)
  "ROW of the results as a line of text."
  (apply #'format "RMS %.3f  short10 %4d  one-word %3d  over %2d | %s"
         (append (cdr row) (list (olb-sweep--describe-settings (car row))))))

(defun olb-sweep-rank ()
  "Print the best settings of the result files; see the commentary."
  (let* ((parsed (olb-sweep--args))
         (options (car parsed))
         (width (plist-get options :width))
         (top (plist-get options :top))
         (text (olb-quality-read (plist-get options :corpus)))
         (greedy (olb-quality-judge
                  (olb-quality--emacs-fill text width #'fill-region) width))
         (paragraphs (olb-quality-stats-paragraphs greedy))
         (rms-bound (* 1.05 (olb-quality-rms greedy)))
         (short-bound (olb-quality-stats-short10 greedy))
         (rows (sort (olb-sweep--read-results (cdr parsed))
                     (lambda (a b) (< (nth 1 a) (nth 1 b)))))
         (misses (lambda (row)
                   (append
                    (and (> (* 100.0 (nth 3 row)) paragraphs) '(one-word))
                    (and (> (nth 1 row) rms-bound) '(rms))
                    (and (> (nth 2 row) short-bound) '(short10))
                    (and (> (nth 4 row) 0) '(over)))))
         (meeting (cl-remove-if misses rows)))
    (princ (format "fill-region: RMS %.3f (bound %.3f), short10 %d, one-word %d (bound %d)\n%d settings tried, %d meet every target\n\n"
                   (olb-quality-rms greedy) rms-bound short-bound
                   (olb-quality-stats-one-word greedy)
                   (floor paragraphs 100) (length rows) (length meeting)))
    (princ "Meeting every target, lowest RMS shortfall first:\n")
    (dolist (row (seq-take meeting top))
      (princ (concat "  " (olb-sweep--describe row) "\n")))
    (dolist (target '((one-word . 3) (rms . 1) (short10 . 2) (over . 4)))
      (let ((near (cl-remove-if-not (lambda (row)
                                      (equal (funcall misses row)
                                             (list (car target))))
                                    rows)))
        (when near
          (princ (format "\nMissing only %s, the closest first:\n" (car target)))
          (dolist (row (seq-take (sort near (lambda (a b)
                                              (< (nth (cdr target) a)
                                                 (nth (cdr target) b))))
                                 (min top 5)))
            (princ (concat "  " (olb-sweep--describe row) "\n"))))))))

(provide 'olb-sweep)

;;; olb-sweep.el ends here
