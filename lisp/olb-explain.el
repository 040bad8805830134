;;; olb-explain.el --- Show why olb broke a paragraph where it did  -*- lexical-binding: t; -*-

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

;; `olb-explain-paragraph' shows why olb sets the paragraph at point
;; as it does.  A window at the bottom of the frame shows the
;; paragraph twice, line for line: as olb would set it at the current
;; fill column, and as Emacs's own greedy fill (which puts as many
;; words on a line as fit) sets it.  Beside each line stand its slack
;; (the columns it lacks to the fill column), its badness, its fitness
;; class and its demerits, as olb's search rates them; under each
;; setting its total demerits, and below both a legend.
;;
;; When the buffer's own lines are the ones olb would choose, its
;; lines also show their figures at their ends.  Lines that olb would
;; not choose are not rated in place: their figures would explain a
;; setting that olb does not make.
;;
;; The paragraph is found and measured by the fill commands
;; themselves (`olb-fill-setting'), so that comments, citations and
;; Org paragraphs are explained as they are filled; the greedy lines
;; are those of `fill-region-as-paragraph' on a copy of it.  Nothing
;; in the buffer changes.  A second call removes the explanation, and
;; so does the next change to the paragraph.

;;; Code:

(require 'cl-lib)
(require 'olb)
(require 'olb-measure)
(require 'olb-break)
(require 'olb-fill)

(defface olb-explain '((t :inherit shadow))
  "Face of the figures that `olb-explain-paragraph' shows."
  :group 'olb)

(defconst olb-explain--buffer-name "*olb explain*"
  "Name of the buffer that shows the explanation.")

(defconst olb-explain--classes ["tight" "decent" "loose" "very loose"]
  "Names of the fitness classes 0 to 3.")

(defconst olb-explain--fill-variables
  '(fill-column left-margin tab-width indent-tabs-mode default-justification
    sentence-end-double-space sentence-end-without-period
    sentence-end-without-space sentence-end sentence-end-base
    colon-double-space fill-nobreak-predicate fill-nobreak-invisible
    fill-separate-heterogeneous-words-with-space enable-kinsoku
    adaptive-fill-mode adaptive-fill-regexp adaptive-fill-first-line-regexp
    adaptive-fill-function
    olb-fill-hyphenate olb-fill-remove-line-end-hyphens)
  "The variables that decide how a paragraph is filled, for its copy.")

(defvar-local olb-explain--overlays nil
  "The overlays of the explanation in this buffer.")

(defvar olb-explain--source nil
  "The buffer whose paragraph is explained, or nil.")

(defvar olb-explain-map
  (let ((map (make-sparse-keymap)))
    (set-keymap-parent map special-mode-map)
    (define-key map "q" #'olb-explain-quit)
    map)
  "Keymap of the buffer that shows the explanation.")

(defun olb-explain--remove (&rest _)
  "Remove the explanation: its window, its buffer and its overlays."
  (when (buffer-live-p olb-explain--source)
    (with-current-buffer olb-explain--source
      (mapc #'delete-overlay olb-explain--overlays)
      (setq olb-explain--overlays nil)))
  (setq olb-explain--source nil)
  (let ((buffer (get-buffer olb-explain--buffer-name)))
    (when buffer
      (dolist (window (get-buffer-window-list buffer nil t))
        (when (window-live-p window)
          (ignore-errors (delete-window window))))
      (kill-buffer buffer))))

(defun olb-explain-quit ()
  "Remove the explanation of a paragraph: its window and its figures."
  (interactive)
  (olb-explain--remove))

(defun olb-explain--lines (m)
  "The line ends of the measured paragraph M as its buffer has them now."
  (let ((starts (olb-measured-starts m))
        (ends (olb-measured-ends m))
        (breaks nil))
    (dotimes (i (1- (olb-measure-count m)))
      (let ((k (1+ i)))
        (when (save-excursion
                (goto-char (aref ends (1- k)))
                (search-forward "\n" (aref starts k) t))
          (push k breaks))))
    (nreverse (cons (olb-measure-count m) breaks))))

(defun olb-explain--figures (m breaks justify &optional pass)
  "The figures of the lines of the measured paragraph M that end at BREAKS.
JUSTIFY non-nil rates them as justified lines, and PASS, when given,
in that pass of the search (see `olb-line-figures')."
  (olb-break-figures m justify breaks pass))

(defun olb-explain--total (figures)
  "Sum of the demerits of FIGURES; lines the search cannot rate add none."
  (apply #'+ 0.0 (mapcar (lambda (f) (or (plist-get f :demerits) 0.0)) figures)))

(defun olb-explain--greedy (setting pass)
  "Set the paragraph of SETTING as Emacs's own greedy fill does.
SETTING is what `olb-fill-setting' gave for the paragraph.  A copy of
it, with the variables that decide filling, is filled by
`fill-region-as-paragraph' with olb off.  Return (TEXT . FIGURES):
the greedy lines and the figures olb's search gives them in PASS,
the pass in which it rated olb's lines."
  (let* ((m (plist-get setting :measured))
         (justify (plist-get setting :justify))
         (beg (save-excursion (goto-char (aref (olb-measured-starts m) 0))
                              (line-beginning-position)))
         (text (buffer-substring beg (aref (olb-measured-ends m)
                                           (1- (olb-measure-count m)))))
         (values (mapcar (lambda (v) (cons v (symbol-value v)))
                         olb-explain--fill-variables))
         (prefix (plist-get setting :prefix)))
    (with-temp-buffer
      (pcase-dolist (`(,var . ,value) values)
        (set (make-local-variable var) value))
      (setq-local fill-prefix prefix)
      (insert text)
      (fill-region-as-paragraph (point-min) (point-max) (and justify 'full))
      (let* ((greedy (buffer-substring-no-properties (point-min) (point-max)))
             (copy (olb-fill-setting (point-min) (point-max)
                                     (and justify 'full)))
             (cm (plist-get copy :measured)))
        (cons greedy
              (and cm (olb-explain--figures cm (olb-explain--lines cm)
                                            justify pass)))))))

(defun olb-explain--figure-columns (f)
  "The figures F of a line as the four columns of the explanation."
  (cond
   ((plist-get f :last)
    (format "%7.1f %9s  %-10s %9.0f" (plist-get f :slack) "-" "last line"
            (plist-get f :demerits)))
   ((eq (plist-get f :outcome) 'feasible)
      (format "%7.1f %9.1f  %-10s %9.0f"
              (plist-get f :slack) (plist-get f :badness)
              (aref olb-explain--classes (plist-get f :class))
              (plist-get f :demerits)))
   (t (format "%7.1f %9s  %-10s %9s" (plist-get f :slack)
              (plist-get f :outcome) "-" "-"))))

(defun olb-explain--in-line (f)
  "The short text of the figures F that stands at the end of a line."
  (cond
   ((plist-get f :last)
    (format "  slack %.1f, last line, demerits %.0f"
            (plist-get f :slack) (plist-get f :demerits)))
   ((eq (plist-get f :outcome) 'feasible)
      (format "  slack %.1f, badness %.1f, %s, demerits %.0f"
              (plist-get f :slack) (plist-get f :badness)
              (aref olb-explain--classes (plist-get f :class))
              (plist-get f :demerits)))
   (t (format "  slack %.1f, %s" (plist-get f :slack) (plist-get f :outcome)))))

(defun olb-explain--untabify (text)
  "TEXT with its tabs as the spaces they show as at `tab-width'."
  (if (not (string-search "\t" text))
      text
    (let ((width tab-width))
      (with-temp-buffer
        (setq tab-width width)
        (insert text)
        (untabify (point-min) (point-max))
        (buffer-string)))))

(defun olb-explain--insert-setting (kind title lines figures width)
  "Insert the setting KIND (`olb' or `greedy') under TITLE.
LINES are its lines and FIGURES theirs, one a line; the lines are
padded to WIDTH columns."
  (let ((total (olb-explain--total figures))
        (unrated (cl-count-if-not (lambda (f) (plist-get f :demerits)) figures)))
    (insert (propertize (format "%s: %d lines, %.0f demerits%s\n"
                                title (length lines) total
                                (if (> unrated 0)
                                    (format ", and %d line%s the search cannot take"
                                            unrated (if (= unrated 1) "" "s"))
                                  ""))
                        'face 'bold))
    (insert (propertize (concat (make-string width ?\s) " │"
                                (format "%7s %9s  %-10s %9s\n"
                                        "slack" "badness" "fit" "demerits"))
                        'face 'olb-explain))
    (cl-mapc (lambda (line f)
               (insert (propertize line 'olb-explain kind)
                       (make-string (max 0 (- width (string-width line))) ?\s)
                       (propertize (concat " │" (olb-explain--figure-columns f))
                                   'face 'olb-explain)
                       "\n"))
             lines figures)))

(defun olb-explain--legend (justify)
  "The legend of the figures, with the settings in force.
JUSTIFY non-nil explains justified lines."
  (mapconcat
   (lambda (row)
     (concat (format "%-9s %s" (car row) (cadr row))
             (mapconcat (lambda (more) (concat "\n          " more)) (cddr row) "")))
   `(("slack" "columns a line with plain spaces lacks to the fill column (below 0: too wide)")
     ("badness" "100 × (slack ÷ stretch)³, at most 10000, where a line"
      ,(if justify
           "stretches in its spaces; one word alone has none to stretch"
         (format "stretches %s columns at its end (`olb-ragged-stretch'); one word alone, none"
                 olb-ragged-stretch)))
     ("fit" ,(format "tight, decent, loose or very loose; %s more two classes from the line before"
                     olb-fitness-penalty))
     ("demerits" ,(format "(%s + badness)², %s² more after a hyphen; a last line pays %s²%s"
                          olb-line-penalty olb-hyphen-penalty olb-line-penalty
                          (if (> olb-last-line-short-penalty 0) ", more when short" ""))
      "olb sets the lines of the least total"))
   "\n"))

(defun olb-explain--fit (window)
  "Make WINDOW as tall as its buffer, up to two thirds of its frame."
  (fit-window-to-buffer window (floor (* 2 (frame-height (window-frame window))) 3)))

(defconst olb-explain--passes
  '((first . "as the search's first pass rates lines")
    (final . "with the emergency stretch, as the search rates lines that its first pass cannot set")
    (wide . "with a stretch as wide as the line, the search's last resort"))
  "How the figures of each pass of the search are described.")

(defun olb-explain--show (setting ours greedy own)
  "Show SETTING, olb's, with its figures OURS, beside GREEDY.
GREEDY is (TEXT . FIGURES) of Emacs's greedy fill.  OWN non-nil says
that the buffer's lines are SETTING's."
  (let* ((our-lines (split-string (olb-explain--untabify (plist-get setting :text))
                                  "\n"))
         (their-lines (split-string (olb-explain--untabify (car greedy)) "\n"))
         (width (apply #'max (current-fill-column)
                       (mapcar #'string-width (append our-lines their-lines))))
         (column (current-fill-column))
         (justify (plist-get setting :justify))
         (source (current-buffer))
         (buffer (get-buffer-create olb-explain--buffer-name)))
    (with-current-buffer buffer
      (buffer-disable-undo)
      (let ((inhibit-read-only t))
        (erase-buffer)
        (olb-explain--insert-setting
         'olb (format "olb at fill column %d, %s" column
                      (if justify "justified" "ragged right"))
         our-lines ours width)
        (insert "\n")
        (olb-explain--insert-setting
         'greedy "Emacs's greedy fill (fill-region-as-paragraph)"
         their-lines (cdr greedy) width)
        (insert "\n"
                "Both are rated "
                (cdr (assq (plist-get (car ours) :pass) olb-explain--passes))
                ".\n"
                (if own
                    (format "The lines of %s are olb's: they show their figures at their ends."
                            (buffer-name source))
                  (format "The lines of %s are not olb's, so they show no figures; %s."
                          (buffer-name source)
                          (substitute-command-keys
                           "\\[olb-fill-paragraph] sets them as above")))
                "\n\n" (olb-explain--legend justify) "\n")
        (goto-char (point-min)))
      (special-mode)
      (use-local-map olb-explain-map)
      (setq truncate-lines t))
    (display-buffer-in-side-window
     buffer '((side . bottom) (slot . 0) (window-height . olb-explain--fit)))))

;;;###autoload
(defun olb-explain-paragraph ()
  "Show how olb would set the paragraph at point, beside Emacs's greedy fill.
A window at the bottom shows the paragraph as olb would set it at
the current fill column and as Emacs's greedy fill sets it, each
line with its slack in columns, badness, fitness class and demerits,
and each setting with its total demerits.  When the paragraph's own
lines are olb's, they show their figures too.  Nothing in the buffer
changes.  The explanation goes away at the next call, when the
paragraph changes, or with \\<olb-explain-map>\\[olb-explain-quit] in its window."
  (interactive)
  (if olb-explain--overlays
      (olb-explain--remove)
    (olb-explain--remove)
    (let ((setting (olb-fill-setting)))
      (unless setting
        (user-error "No paragraph to explain here; move point into one"))
      (let* ((m (plist-get setting :measured))
             (n (olb-measure-count m))
             (ends (olb-measured-ends m))
             (own (equal (olb-explain--lines m) (plist-get setting :breaks)))
             (figures (olb-explain--figures m (plist-get setting :breaks)
                                            (plist-get setting :justify)))
             (whole (make-overlay (save-excursion
                                    (goto-char (aref (olb-measured-starts m) 0))
                                    (line-beginning-position))
                                  (aref ends (1- n)))))
        ;; The greedy lines are rated as olb's were, so that the
        ;; totals compare.
        (olb-explain--show setting figures
                           (olb-explain--greedy setting
                                                (plist-get (car figures) :pass))
                           own)
        (setq olb-explain--source (current-buffer))
        (overlay-put whole 'modification-hooks (list #'olb-explain--remove))
        (overlay-put whole 'insert-in-front-hooks (list #'olb-explain--remove))
        (overlay-put whole 'insert-behind-hooks (list #'olb-explain--remove))
        (push whole olb-explain--overlays)
        (when own
          (cl-mapc (lambda (end f)
                     (let ((ov (make-overlay (aref ends (1- end)) (aref ends (1- end)))))
                       (overlay-put ov 'after-string
                                    (propertize (olb-explain--in-line f)
                                                'face 'olb-explain))
                       (push ov olb-explain--overlays)))
                   (plist-get setting :breaks) figures))))))

(defun olb-explain-unload-function ()
  "Remove the explanation before `olb-explain' is unloaded."
  (olb-explain--remove)
  (dolist (buffer (buffer-list))
    (with-current-buffer buffer
      (mapc #'delete-overlay olb-explain--overlays)
      (setq olb-explain--overlays nil)))
  (olb-unload-leftovers)
  ;; Go on with the standard unloading.
  nil)

(provide 'olb-explain)

;;; olb-explain.el ends here
