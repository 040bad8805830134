;;; olb-fill.el --- Fill paragraphs by total fit  -*- lexical-binding: t; -*-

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

;; Hard filling with the olb line breaker: `olb-fill-paragraph',
;; `olb-fill-region' and the minor modes `olb-fill-mode' and
;; `global-olb-fill-mode'.
;;
;; Every fill command of Emacs, in every major mode, ends in
;; `fill-region-as-paragraph': `fill-paragraph', `fill-region',
;; `fill-individual-paragraphs', and the `fill-paragraph-function's of
;; the modes that fill comments, citations or Org paragraphs.  Under
;; the mode that one function is replaced by `olb-fill--as-paragraph',
;; which finds the region, the fill prefix, the margins and the
;; justification exactly as Emacs does, and changes only the choice of
;; the line breaks.
;;
;; It changes the buffer as little as it can: the paragraph is
;; measured as it stands (`olb-measure-columns'), broken, and only the
;; whitespace between two words that must change is replaced.  A
;; paragraph whose breaks stay as they are is left untouched, with no
;; undo entry, and markers on the words (point among them) stay on
;; their characters.
;;
;; Forbidden breaks (`fill-nobreak-predicate' and the rest of
;; `fill-nobreak-p') are asked about lazily: only the breaks that the
;; search chose are checked, and a refused one is forbidden and the
;; paragraph broken again.  The answer is the same as with every gap
;; checked beforehand whenever the search's choice does not depend on
;; the gaps it never chose, and it saves asking about every gap.

;;; Code:

(require 'cl-lib)
(require 'olb)
(require 'olb-measure)
(require 'olb-hyphen)

(defvar olb-fill-mode)
(declare-function olb-c-fill-text "ext:olb-c"
                  (text base start prefix-ends squeeze-from unit width
                        first-width tab-width double-space colon-double-space
                        justify stretch ragged emergency retry forbidden
                        newline word-widths keep-last-words))

(defgroup olb-fill nil
  "Filling paragraphs by total fit: the text's own line ends change."
  :group 'olb
  :prefix "olb-fill-")

(defcustom olb-fill-hyphenate nil
  "Non-nil means that filling hyphenates words where that sets lines better.
The hyphens are written into the text, marked so that filling again
joins the words they split; hyphens typed by hand are never removed,
unless `olb-fill-remove-line-end-hyphens' says so."
  :type 'boolean
  :group 'olb-fill)

(defcustom olb-fill-remove-line-end-hyphens nil
  "Non-nil means that filling removes a hyphen at a line end where words may break.
Filling joins a word that a line-end hyphen parts: a hyphen that olb
wrote is removed, and any other is kept, since it may be part of the
word (\"well-known\").  A hyphen that olb wrote loses its mark when the
text is saved and visited again or yanked without properties; with
this option on, a line-end hyphen goes as well where the
hyphenation patterns of the buffer's language have a point in the
joined word.

The risk: a hyphen that belongs to the word goes too when it falls on
such a point, as \"re-cover\" split at a line end comes back as
\"recover\"."
  :type 'boolean
  :group 'olb-fill)

(defvar olb-fill--active nil
  "Non-nil while an olb fill command runs: fill with olb in any buffer.")

(defun olb-fill--columns (string)
  "Columns that STRING takes at the start of a line, tabs included."
  (if (not (string-search "\t" string))
      (string-width string)
    (let ((col 0))
      (dolist (c (string-to-list string) col)
        (setq col (if (eq c ?\t)
                      (* tab-width (1+ (/ col tab-width)))
                    (+ col (char-width c))))))))

(defun olb-fill--indentation (columns)
  "Return the whitespace with which `indent-to' reaches COLUMNS from column 0."
  (if (and indent-tabs-mode (>= columns tab-width))
      (concat (make-string (/ columns tab-width) ?\t)
              (make-string (% columns tab-width) ?\s))
    (make-string columns ?\s)))

(defvar olb-fill--prefix-regexp nil
  "The last prefix given to `olb-fill--prefix-regexp', and its regexp.")

(defun olb-fill--prefix-regexp (prefix)
  "The regexp that `fill-delete-prefix' deletes at a line start for PREFIX."
  (if (and prefix (not (string-match "\\`[ \t]*\\'" prefix)))
      (if (equal (car olb-fill--prefix-regexp) prefix)
          (cdr olb-fill--prefix-regexp)
        (cdr (setq olb-fill--prefix-regexp
                   (cons prefix
                         (concat "[ \t]*\\("
                                 (replace-regexp-in-string
                                  "[ \t]+" "[ \t]*" (regexp-quote prefix))
                                 "\\)?[ \t]*")))))
    "[ \t]*"))

;;; Breaking a measured paragraph

(defun olb-fill--break-run (m from to justify)
  "Break boxes FROM..TO-1 of M; return (BREAKS . COST).
BREAKS is an ascending list of box indices.  Breaks that
`olb-measure-nobreak-p' refuses are forbidden and the run broken
again, until every chosen break is allowed.  One refused only for a
single space after a sentence end is allowed again where the run is
set with a line too wide that holds it."
  (let ((forbidden (olb-measured-forbidden m)) (checked nil) (result nil)
        (soft nil) (items nil) (again t))
    (while again
      (setq again nil)
      (setq items (olb-measure-items m from to justify forbidden)
            result (olb-break items (olb-measured-unit m) justify))
      (setq result (cond ((null result)
                          ;; Only absurd settings give no result: one line.
                          (cons (list to) 0.0))
                         ((= from 0) result)
                         (t (cons (mapcar (lambda (g) (+ g from)) (car result))
                                  (cdr result)))))
      (dolist (g (car result))
        (when (and (< g to) (not (memq g checked)))
          (push g checked)
          (let ((why (olb-measure-nobreak-p m g)))
            (when why
              (when (eq why 'sentence) (push g soft))
              (setq forbidden (sort (cons g forbidden) #'<)
                    again t)))))
      (when (and soft (not again))
        (let ((line-start from))
          (dolist (line-end (car result))
            (when (olb-fill--too-wide-p m line-start line-end)
              (dolist (g soft)
                (when (and (> g line-start) (< g line-end))
                  (push g (olb-measured-allowed m))
                  (setq soft (delq g soft)
                        forbidden (delq g forbidden)
                        again t))))
            (setq line-start line-end)))))
    ;; Only a line too wide can hold a run that no line holds.
    (or (and (olb-break-overfull-p items (mapcar (lambda (g) (- g from))
                                                  (car result)))
             (olb-fill--set-wide-run-apart m from to justify (car result)))
        result)))

(defun olb-fill--too-wide-p (m from to)
  "Non-nil when boxes FROM..TO-1 of M, two or more, are too wide for one line."
  (and (> (- to from) 1)
       (> (+ (olb-fill--natural-width m from to)
             (if (and (< to (olb-measure-count m))
                      (memql (1- to) (olb-measured-hyphens m)))
                 (olb-measured-hyphen-width m)
               0))
          (if (= from 0) (olb-measured-first-width m)
            (olb-measured-width m)))))

(defun olb-fill--natural-width (m from to)
  "Width of boxes FROM..TO-1 of M on one line with their spaces, in units."
  (let ((widths (olb-measured-widths m))
        (spaces (olb-measured-spaces m)))
    (cl-loop for k from from below to
             sum (+ (aref widths k) (if (> k from) (aref spaces k) 0)))))

(defun olb-fill--set-wide-run-apart (m from to justify breaks)
  "Set apart a run of boxes too wide for a line that no break may split.
BREAKS are the line ends the search chose for boxes FROM..TO-1 of M.
Words joined by forbidden breaks and wider than a line leave the
search no line that fits, and its last resort may put more words on
that overfull line.  When a line of BREAKS holds such a run, return
\(BREAKS . COST) with the run alone on its line and the boxes around it
broken apart, as for a word too wide for any line; else nil."
  (let ((line-start from) (found nil))
    (dolist (line-end breaks)
      (when (and (not found) (> (- line-end line-start) 1)
                 (> (olb-fill--natural-width m line-start line-end)
                    (if (= line-start 0) (olb-measured-first-width m)
                      (olb-measured-width m))))
        (let ((run-start line-start) (k (1+ line-start)))
          (while (and (not found) (<= k line-end))
            (when (or (= k line-end) (not (olb-measure-nobreak-p m k)))
              (when (and (> (- k run-start) 1)
                         (> (olb-fill--natural-width m run-start k)
                            (if (= run-start 0) (olb-measured-first-width m)
                              (olb-measured-width m))))
                (setq found (cons run-start k)))
              (setq run-start k))
            (setq k (1+ k)))))
      (setq line-start line-end))
    (when found
      (let ((before (and (> (car found) from)
                         (olb-fill--break-run m from (car found) justify)))
            (after (and (< (cdr found) to)
                        (olb-fill--break-run m (cdr found) to justify))))
        (cons (append (car before) (list (cdr found)) (car after))
              (+ (or (cdr before) 0.0) (or (cdr after) 0.0)))))))

(defun olb-fill-breaks (m justify)
  "Break the measured paragraph M; return (BREAKS . COST).
BREAKS is the ascending list of the paragraph's line ends: each entry
is the index of the box in front of which a line ends, the last the
number of boxes.  COST is the total demerits.  A word too wide for any
line stands on a line of its own, with the words that no break may
part from it.  JUSTIFY non-nil breaks for justified lines."
  ;; Where no break may part a too-wide word from its neighbours, they
  ;; stay in one run, and `olb-fill--set-wide-run-apart' sets them alone.
  (olb-measure-break-runs m
                          (lambda (from to)
                            (olb-fill--break-run m from to justify))
                          (lambda (k)
                            (let ((why (olb-measure-nobreak-p m k)))
                              ;; Kept with the word, the space after a
                              ;; sentence end would be on a line too wide.
                              (if (eq why 'sentence)
                                  (progn (push k (olb-measured-allowed m)) nil)
                                why)))))

(defvar olb-fill--capture nil
  "When non-nil, a function that takes each measured paragraph instead of filling.
It is called with the measured paragraph, its line ends, its total
demerits, whether it is justified, and the edits that would set it
\(as `olb-fill--edits' gives them); the buffer is left as it is.")

(defvar olb-fill-after-paragraph-functions nil
  "Functions called after olb has broken a paragraph for filling.
Each is called with the measured paragraph, the list of its line ends
and its total demerits, before the buffer is changed.")

;;; Applying the breaks

(defun olb-fill--line-spaces (m start end width)
  "Spaces between the boxes START..END-1 of M when justified to WIDTH units.
Return a vector of the column counts in front of boxes START+1..END-1:
the canonical spaces, widened by the line's slack in proportion to
their stretch, as the search set them.  One space after a sentence
end stays one where another space can take the slack, since two would
end the sentence for the next fill."
  (let* ((spaces (olb-measured-spaces m))
         (widths (olb-measured-widths m))
         (unit (olb-measured-unit m))
         (count (- end start 1))
         ;; A line that ends at a hyphen is set with the hyphen.
         (natural (+ (aref widths start)
                     (if (memql (1- end) (olb-measured-hyphens m))
                         (olb-measured-hyphen-width m)
                       0)))
         (total 0)
         (shares (make-vector (max count 0) 0))
         (out (make-vector (max count 0) 0)))
    (dotimes (i count)
      (let ((k (+ start 1 i)))
        (setq natural (+ natural (aref spaces k) (aref widths k)))
        (unless (olb-measure-one-space-after-end-p m k)
          (aset shares i (aref spaces k))
          (setq total (+ total (aref spaces k))))
        (aset out i (/ (aref spaces k) unit))))
    (when (= total 0)
      (dotimes (i count)
        (aset shares i (aref spaces (+ start 1 i)))
        (setq total (+ total (aref shares i)))))
    (let ((slack (/ (- width natural) unit)))
      (when (and (> slack 0) (> total 0))
        ;; Each space takes its share of the slack, rounded so that the
        ;; shares add up to the slack exactly.
        (let ((cum 0) (given 0))
          (dotimes (i count)
            (setq cum (+ cum (aref shares i)))
            (let ((upto (/ (+ (* 2 slack cum) total) (* 2 total))))
              (aset out i (+ (aref out i) (- upto given)))
              (setq given upto))))))
    out))

(defun olb-fill--separator-is (beg end string)
  "Non-nil when the text from BEG to END is STRING."
  (and (= (- end beg) (length string))
       (string= (buffer-substring-no-properties beg end) string)))

(defun olb-fill--spaces-are (beg end count)
  "Non-nil when the text from BEG to END is COUNT spaces."
  (and (= (- end beg) count)
       (save-excursion (goto-char beg)
                       (= (skip-chars-forward " " end) count))))

(defun olb-fill--with-fill-space (newline fill-space)
  "Return NEWLINE, a string that begins with a line end, standing for FILL-SPACE.
The line end carries FILL-SPACE as its `fill-space' property, as
Emacs's fill gives it, so that joining the lines again puts
FILL-SPACE in its place."
  (let ((s (copy-sequence newline)))
    (put-text-property 0 1 'fill-space fill-space s)
    s))

(defun olb-fill--edits (m breaks justify squeeze-from newline indent-by-mode)
  "Return the edits that set the measured paragraph M at BREAKS.
Return a list of (BEG END STRING), last first: the text from BEG to
END becomes STRING.  JUSTIFY is the justification; spaces in front of
words before SQUEEZE-FROM are kept as written unless they hold a line
end.  NEWLINE is what a break becomes: a newline, the left margin and
the fill prefix.  INDENT-BY-MODE non-nil means a break is a newline
that the major mode indents, whatever indentation it has now."
  (let* ((starts (olb-measured-starts m))
         (ends (olb-measured-ends m))
         (spaces (olb-measured-spaces m))
         (unit (olb-measured-unit m))
         (n (length starts))
         (edits nil)
         (line-start 0))
    (dolist (line-end breaks)
      (let ((justified (and (eq justify 'full) (< line-end n)
                            (olb-fill--line-spaces
                             m line-start line-end
                             (if (= line-start 0) (olb-measured-first-width m)
                               (olb-measured-width m))))))
        (let ((k (1+ line-start)))
          (while (< k line-end)
            (let* ((beg (aref ends (1- k)))
                   (end (aref starts k))
                   (count (if justified (aref justified (- k line-start 1))
                            (/ (aref spaces k) unit))))
              (unless (or ;; Pieces of a word that stay joined, as they are.
                          (and (= (aref spaces k) 0) (= beg end))
                          (olb-fill--spaces-are beg end count)
                          ;; Spaces written by hand stay, unless a line
                          ;; end among them goes.
                          (and (not justified) (< end squeeze-from)
                               (not (save-excursion
                                      (goto-char beg)
                                      (search-forward "\n" end t)))))
                (push (list beg end (make-string count ?\s)) edits)))
            (setq k (1+ k))))
        (when (< line-end n)
          (let* ((beg (aref ends (1- line-end)))
                 (end (aref starts line-end))
                 (fill-space (olb-measure-fill-space m line-end))
                 (newline (cond ((memql (1- line-end) (olb-measured-hyphens m))
                                 (concat (propertize "-" 'olb-hyphen t) newline))
                                (fill-space
                                 (olb-fill--with-fill-space newline fill-space))
                                (t newline))))
            (unless (and
                     (equal fill-space (and (eq (char-after beg) ?\n)
                                            (get-text-property beg 'fill-space)))
                     (if indent-by-mode
                        (save-excursion
                          (goto-char beg)
                          (and (eq (char-after) ?\n)
                               (progn (forward-char 1)
                                      (skip-chars-forward " \t" end)
                                      (= (point) end))))
                      (olb-fill--separator-is beg end newline)))
              (push (list beg end newline) edits))))
        (setq line-start line-end)))
    edits))

(defun olb-fill--properties-at (pos)
  "The text properties at POS that whitespace put in its place takes.
They are those of `fill-text-properties-at', without the mark of a
hyphen that filling wrote."
  (let ((props (fill-text-properties-at pos)))
    (if (plist-member props 'olb-hyphen)
        (cl-loop for (p v) on props by #'cddr
                 unless (eq p 'olb-hyphen) append (list p v))
      props)))

(defun olb-fill--new-text (beg end string)
  "STRING with the text properties it takes in place of the text BEG..END.
Whitespace takes those of the first character it replaces, as the
newline and the spaces of Emacs's own fill do, and none where it
replaces nothing, inside a word; a hyphen that filling adds takes
those of the letter before it.  So no property spreads from a word
onto the whitespace after it."
  (let* ((props (and (< beg end) (olb-fill--properties-at beg)))
         ;; The line end's `fill-space' is the edit's own, never the
         ;; replaced text's.
         (props (if (plist-member props 'fill-space)
                    (cl-loop for (p v) on props by #'cddr
                             unless (eq p 'fill-space) append (list p v))
                  props))
         (nl (string-search "\n" string))
         (fill-space (and nl (get-text-property nl 'fill-space string))))
    (unless (and (null props)
                 (not (and (> (length string) 0) (eq (aref string 0) ?-)))
                 (null (text-properties-at 0 string))
                 (null (next-property-change 0 string)))
      (setq string (copy-sequence string))
      (set-text-properties 0 (length string) props string)
      (when fill-space
        (put-text-property nl (1+ nl) 'fill-space fill-space string)))
    (when (and (> (length string) 0) (eq (aref string 0) ?-))
      (set-text-properties 0 1 (append (list 'olb-hyphen t)
                                       (and (> beg (point-min))
                                            (olb-fill--properties-at (1- beg))))
                           string))
    (when (and fill-nobreak-invisible (plist-get props 'invisible))
      ;; No line may end in invisible text: a newline is never made so.
      (let ((nl (string-search "\n" string)))
        (when nl (remove-text-properties nl (1+ nl) '(invisible nil) string))))
    string))

(defun olb-fill--apply (edits indent-by-mode)
  "Make the edits EDITS, a list of (BEG END STRING) from last to first.
The new text goes in before the old one is deleted, so that markers
at the start of a word stay there.  INDENT-BY-MODE non-nil indents
each new line by the major mode."
  (dolist (edit edits)
    (olb-fill--apply-one (nth 0 edit) (nth 1 edit) (nth 2 edit) indent-by-mode)))

(defun olb-fill--apply-one (beg end string indent-by-mode)
  "Replace the text from BEG to END by STRING, as in `olb-fill--apply'.
INDENT-BY-MODE is as for it."
  (goto-char beg)
  (insert (olb-fill--new-text beg end string))
  (delete-region (point) (+ (point) (- end beg)))
  (when (and indent-by-mode (string-prefix-p "\n" string))
    (indent-according-to-mode)))

(defun olb-fill--as-one-change (beg end function)
  "Call FUNCTION, which edits the text from BEG to END, as one change.
The change hooks run once and the undo list gets one entry, as with
`combine-change-calls'.  That macro finds its changes on the undo
list by the entry in front of them, and says the list is broken when
there is none, as right after `buffer-enable-undo': a boundary stands
in for the missing entry while it runs, and goes again.  With no undo
and no change hook, as in a buffer whose name starts with a space,
there is nothing to combine."
  (cond
   ((and (eq buffer-undo-list t) (not before-change-functions)
         (not after-change-functions))
    (funcall function))
   ((or (eq buffer-undo-list t) buffer-undo-list)
    (combine-change-calls beg end (funcall function)))
   (t
    (let ((stand-in (list nil)))
      (setq buffer-undo-list stand-in)
      (unwind-protect
          (combine-change-calls beg end (funcall function))
        (if (eq buffer-undo-list stand-in)
            (setq buffer-undo-list nil)
          (let ((cell buffer-undo-list))
            (while (and (consp (cdr cell)) (not (eq (cdr cell) stand-in)))
              (setq cell (cdr cell)))
            (when (eq (cdr cell) stand-in)
              (setcdr cell nil)))))))))

;;; The replacement of `fill-region-as-paragraph'

(defun olb-fill--as-paragraph (orig from to &optional justify nosqueeze
                                    squeeze-after)
  "Fill the region FROM TO as one paragraph, breaking it by total fit.
This does what `fill-region-as-paragraph', which is ORIG, does with
the same arguments JUSTIFY, NOSQUEEZE and SQUEEZE-AFTER, and returns
what it returns: the fill prefix used."
  (unless (memq justify '(t nil none full center left right))
    (setq justify 'full))
  (goto-char (min from to))
  (setq to (max from to))
  ;; The bounds, as Emacs finds them: blank lines at the start do not
  ;; count, and one newline at the end stays outside.
  (skip-chars-forward " \t\n")
  (let ((from-plus-indent (point))
        (oneleft nil))
    (beginning-of-line)
    (setq from (max (point) from))
    (goto-char to)
    (while (and (> (point) from) (eq ?\n (char-after (1- (point)))))
      (if (and oneleft
               (not (and use-hard-newlines
                         (get-text-property (1- (point)) 'hard))))
          (delete-char -1)
        (backward-char 1)
        (setq oneleft t)))
    (setq to (copy-marker (point) t))
    (goto-char from-plus-indent))
  (cond
   ((not (> to (point))) nil)
   ((not (or justify (setq justify (current-justification))))
    ;; Filling is off here: Emacs only checks the indentation.
    (funcall orig from to justify nosqueeze squeeze-after))
   (t
    (prog1
        (let ((fill-prefix fill-prefix))
          (when (and adaptive-fill-mode
                     (or (null fill-prefix) (string= fill-prefix "")))
            (setq fill-prefix (fill-context-prefix from to))
            (when (and fill-prefix fill-indent-according-to-mode
                       (string-match "\\`[ \t]*\\'" fill-prefix))
              (setq fill-prefix nil)))
          (goto-char from)
          (beginning-of-line)
          (when use-hard-newlines
            (remove-list-of-text-properties from to '(hard)))
          (when (or (memq justify '(right center))
                    (< (current-indentation) (current-left-margin)))
            (fill-indent-to-left-margin))
          (olb-fill--set-paragraph from to justify nosqueeze squeeze-after)
          fill-prefix)
      (goto-char to)
      (unless (eobp) (forward-char 1))
      (set-marker to nil)))))

(defun olb-fill--mode-indentation (start to)
  "Return the mode's indentation of a line that filling begins in START..TO.
The mode is asked about a line started in front of the second word
after START, which is put back as it was at once, leaving no undo
entry and the modified flag as it was.  Without a second word, 0."
  (save-excursion
    (goto-char start)
    (skip-chars-forward "^ \t\n" to)
    (skip-chars-forward " \t\n" to)
    (if (>= (point) to)
        0
      (let ((pos (point)))
        (with-silent-modifications
          (insert "\n")
          (unwind-protect
              (progn (indent-according-to-mode) (current-indentation))
            (delete-region pos (progn (goto-char (1+ pos))
                                      (skip-chars-forward " \t")
                                      (point)))
            (syntax-ppss-flush-cache pos)))))))

(defvar olb-fill--newline (cons "" "\n")
  "The last prefix given to `olb-fill--newline', and its line end.")

(defun olb-fill--newline (prefix)
  "What a line end becomes with no left margin and the fill prefix PREFIX.
The string is the same for the same prefix, since it is only read
and copied: most paragraphs of a buffer share one."
  (if (equal-including-properties (car olb-fill--newline) prefix)
      (cdr olb-fill--newline)
    (cdr (setq olb-fill--newline (cons prefix (concat "\n" prefix))))))

(defun olb-fill--set-paragraph (from to justify nosqueeze squeeze-after)
  "Break the paragraph from FROM to TO with `fill-prefix' and JUSTIFY.
Point is on its first line, FROM at that line's start.  NOSQUEEZE and
SQUEEZE-AFTER are those of `fill-region-as-paragraph'."
  (let* ((prefix-regexp (olb-fill--prefix-regexp fill-prefix))
         (fill-col (current-fill-column))
         (margin (current-left-margin))
         (indent-by-mode (and (not fill-prefix) fill-indent-according-to-mode))
         (prefix (or fill-prefix ""))
         (newline (cond (indent-by-mode "\n")
                        ((= margin 0) (olb-fill--newline prefix))
                        (t (concat "\n" (olb-fill--indentation margin) prefix))))
         (start (progn (goto-char from)
                       (when (looking-at prefix-regexp)
                         (goto-char (match-end 0)))
                       (skip-chars-forward " \t" to)
                       (point)))
         (first-col (current-column))
         (squeeze-from (cond ((eq justify 'full) start)
                             (nosqueeze most-positive-fixnum)
                             (squeeze-after (max start squeeze-after))
                             (t start)))
         (width (if indent-by-mode
                    (- fill-col (max margin (olb-fill--mode-indentation start to)))
                  (- fill-col margin (olb-fill--columns prefix))))
         (first-width (- fill-col first-col)))
    (unless (olb-fill--set-in-one-call
             from to start prefix-regexp width first-width squeeze-from
             justify newline indent-by-mode)
      (let ((m (olb-measure-columns start to prefix-regexp width first-width
                                    squeeze-from
                                    (and olb-fill-hyphenate
                                         (olb-hyphen-dictionary))
                                    (and olb-fill-remove-line-end-hyphens
                                         (olb-hyphen-dictionary)))))
        (when (and olb-fill--capture (> (olb-measure-count m) 0))
          (let ((result (olb-fill-breaks m (eq justify 'full))))
            (funcall olb-fill--capture m (car result) (cdr result)
                     (eq justify 'full)
                     (olb-fill--edits m (car result) justify squeeze-from newline
                                      indent-by-mode))
            (setq m nil)))
        (when (and m (> (olb-measure-count m) 0))
          (let* ((result (olb-fill-breaks m (eq justify 'full)))
                 (breaks (car result))
                 (edits (olb-fill--edits m breaks justify squeeze-from newline
                                         indent-by-mode))
                 (last-end (aref (olb-measured-ends m)
                                 (1- (olb-measure-count m)))))
            (run-hook-with-args 'olb-fill-after-paragraph-functions
                                m breaks (cdr result))
            ;; Emacs drops the spaces that end a paragraph it squeezes.
            (when (and (< last-end to) (< squeeze-from most-positive-fixnum))
              (push (list last-end (marker-position to) "") edits)
              (setq edits (sort edits (lambda (a b) (> (car a) (car b))))))
            (olb-fill--set-edits from to edits justify indent-by-mode)))))))

(defun olb-fill--set-edits (from to edits justify indent-by-mode)
  "Apply EDITS, listed last first, to the paragraph from FROM to TO.
JUSTIFY and INDENT-BY-MODE are as for `olb-fill--edits'."
  (cond
   ((null edits))
   ((null (cdr edits)) (olb-fill--apply edits indent-by-mode))
   (t (olb-fill--as-one-change
       from to (lambda () (olb-fill--apply edits indent-by-mode)))))
  (when (memq justify '(right center))
    ;; These are set as Emacs sets them, line by line.
    (goto-char from)
    (while (< (point) to)
      (let ((eop (>= (line-end-position) to)))
        (justify-current-line justify eop t))
      (forward-line 1))))

;;; Filling in one call

;; Most paragraphs are plain text in columns.  The module reads such a
;; paragraph from one string as `olb-measure-columns' reads the buffer,
;; breaks it, and lists the changes that set it, which saves making
;; the measured paragraph and the engine's items in Lisp.  What it
;; cannot read exactly as Lisp does, it declines, and the paragraph
;; goes the long way; so does every paragraph that
;; `olb-fill--one-call-p' turns away.  Either way the text comes out
;; the same.

(defvar olb-fill--one-call t
  "Non-nil lets the module measure, break and set a paragraph in one call.
The text comes out the same either way; nil measures every paragraph
in Lisp, as the fallback does.")

(defvar olb-fill--one-call-count 0
  "Paragraphs that one module call has set so far.")

(defvar olb-fill--spaced nil
  "The last `fill-nospace-between-words-table' that `olb-fill--spaced-p' read.
It is the table, once it is known to keep a space between words in
printable ASCII; a fill command forgets it when it starts, so that
it reads a table changed in place again.")

(defun olb-fill--spaced-p ()
  "Non-nil when words in printable ASCII keep a space across a line end.
That is what `fill-nospace-between-words-table' says of them; the
module reads them so."
  (let ((table fill-nospace-between-words-table))
    (or (eq table olb-fill--spaced)
        (let ((c ?!) (spaced t))
          (while (and spaced (<= c ?~))
            (when (aref table c) (setq spaced nil))
            (setq c (1+ c)))
          (when spaced (setq olb-fill--spaced table))
          spaced))))

(defun olb-fill--one-call-p (start to)
  "Non-nil when the module may set the paragraph from START to TO in one call.
The module declines on its own what it cannot read; this turns away
what it is not told about.  Point moves."
  (and olb-fill--one-call
       (not olb-fill--capture)
       (not olb-fill-after-paragraph-functions)
       (fboundp 'olb-c-fill-text)
       (eq (olb-backend) 'module)
       ;; Hyphenation needs the dictionary, and the hyphens of an
       ;; earlier fill are marked in text properties.
       (not (and olb-fill-hyphenate (olb-hyphen-dictionary)))
       (not (text-property-not-all start to 'olb-hyphen nil))
       (not (and fill-prefix (string-search "\n" fill-prefix)))
       ;; A line end that an earlier fill wrote says what it stands for.
       (not (text-property-not-all start to 'fill-space nil))
       ;; Only words across a line end may join with no space, and
       ;; those of a word hyphenated there join so.
       (or (not (progn (goto-char start) (search-forward "\n" to t)))
           (and (olb-fill--spaced-p)
                (not (progn (goto-char start) (re-search-forward "-[ \t]*\n" to t)))))))

(defconst olb-fill--one-call-scripts '(latin greek cyrillic symbol)
  "Scripts whose words the module may set, beside printable ASCII.
The words of other scripts may have their own break rules, which only
the long way knows.")

(defun olb-fill--word-widths (start to)
  "The columns of the words between START and TO that are not printable ASCII.
Return nil when there is none, else a vector of pairs START COLUMNS,
the column counts that `olb-measure-columns' gives them.  Return
`decline' when such a word has a character of a script outside
`olb-fill--one-call-scripts', one that joins words across a line
end with no space, or at its start or end one whose category a line
end beside it must heed.  Point moves."
  (goto-char start)
  (let ((widths nil) (declined nil))
    (while (and (not declined)
                (progn (skip-chars-forward " -~\t\n" to) (< (point) to)))
      (let ((beg (save-excursion (skip-chars-backward "^ \t\n" start) (point)))
            (end (save-excursion (skip-chars-forward "^ \t\n" to) (point))))
        (while (and (not declined) (< (point) end))
          (let ((c (char-after)))
            (when (or (not (memq (aref char-script-table c) olb-fill--one-call-scripts))
                      (aref fill-nospace-between-words-table c)
                      ;; Beside a character of category `|' a line
                      ;; end keeps its space in `fill-space'; with
                      ;; kinsoku, a line may not end after one of
                      ;; category `<', nor start with one of `>'.
                      (and (or (= (point) beg) (= (1+ (point)) end))
                           (/= (logand (olb-measure--class
                                        c (olb-measure--class-table))
                                       (if enable-kinsoku 7 1))
                               0)))
              (setq declined t)))
          (forward-char 1)
          (skip-chars-forward "!-~" end))
        (push beg widths)
        (push (string-width (buffer-substring-no-properties beg end)) widths)))
    (cond (declined 'decline)
          (widths (vconcat (nreverse widths))))))

(defun olb-fill--prefix-ends (start to prefix-regexp)
  "Return where the text after each line end between START and TO begins.
That is past what PREFIX-REGEXP matches there, as
`olb-measure-columns' skips it; nil when the regexp skips only
spaces and tabs, which the module skips itself.  Point moves."
  (unless (equal prefix-regexp "[ \t]*")
    (goto-char start)
    (let ((ends nil))
      (while (search-forward "\n" to t)
        (push (if (looking-at prefix-regexp) (min to (match-end 0)) (point))
              ends))
      (vconcat (nreverse ends)))))

(defconst olb-fill--spaces
  (let ((v (make-vector 16 nil)))
    (dotimes (k 16) (aset v k (make-string k ?\s)))
    v)
  "Strings of 0 to 15 spaces.")

(defun olb-fill--spaces (count)
  "A string of COUNT spaces, which nobody may change."
  (if (< count 16) (aref olb-fill--spaces count) (make-string count ?\s)))

(defun olb-fill--clamp (units)
  "UNITS as a width that the engine takes."
  (max 1 (min 2147483647 units)))

(defun olb-fill--set-in-one-call (from to start prefix-regexp width first-width
                                       squeeze-from justify newline
                                       indent-by-mode)
  "Set the paragraph from FROM to TO by one module call a search; non-nil if done.
Its words start at START; PREFIX-REGEXP, WIDTH, FIRST-WIDTH and
SQUEEZE-FROM are as for `olb-measure-columns', JUSTIFY, NEWLINE and
INDENT-BY-MODE as for `olb-fill--edits'.  Only the chosen breaks are
asked about `fill-nobreak-p'; a refused one is forbidden and the
paragraph broken again.  nil means that the paragraph must be
measured in Lisp, and nothing was changed."
  (let* ((unit olb-measure-column-unit)
         (full (eq justify 'full))
         (width (* unit width))
         (first-width (* unit first-width)))
    (when (and (olb-fill--one-call-p start to)
               ;; A justified line's slack is counted from its real width.
               (not (and full (not (and (= width (olb-fill--clamp width))
                                        (= first-width
                                           (olb-fill--clamp first-width)))))))
      (let* ((word-widths (olb-fill--word-widths start to))
             (base (max (point-min) (- start 8)))
             (text (buffer-substring-no-properties base to))
             (prefix-ends (olb-fill--prefix-ends start to prefix-regexp))
             (emergency (olb--emergency-stretch full))
             (width (olb-fill--clamp width))
             (squeeze (and (< squeeze-from most-positive-fixnum) squeeze-from))
             (first-width (olb-fill--clamp first-width))
             (ragged (olb--units olb-ragged-stretch unit))
             (emergency-units (if emergency (olb--units emergency unit) width))
             (newline-arg (and (not indent-by-mode) newline))
             (forbidden nil) (checked nil) (result nil) (again t))
        ;; The module reads the penalties that were last pushed.
        (unless olb--pushed (olb--push-settings unit full nil))
        ;; The module reads text as Unicode: raw bytes, as in the
        ;; paragraph before, are not.
        (when (or (eq word-widths 'decline)
                  (progn (goto-char base)
                         (skip-chars-forward "^\x3fff80-\x3fffff" to)
                         (< (point) to)))
          (setq again nil))
        (while again
          (setq again nil
                result (olb-c-fill-text
                        text base start prefix-ends squeeze unit width first-width
                        tab-width sentence-end-double-space colon-double-space full
                        olb-space-stretch ragged emergency-units (and emergency t)
                        (and forbidden (vconcat forbidden)) newline-arg
                        word-widths olb-avoid-one-word-last-line))
          (when result
            (let ((breaks (aref result 1)) (i 0))
              (unless checked
                (setq checked (make-bool-vector (1+ (aref result 0)) nil)))
              (while (< i (length breaks))
                (let ((box (aref breaks i)))
                  (unless (aref checked box)
                    (aset checked box t)
                    (when (olb-measure-gap-nobreak-p (aref breaks (+ i 1))
                                                     (aref breaks (+ i 2))
                                                     (aref breaks (+ i 3)))
                      (setq forbidden (sort (cons box forbidden) #'<)
                            again t))))
                (setq i (+ i 4))))))
        (when result
          (setq olb-fill--one-call-count (1+ olb-fill--one-call-count))
          (when (> (aref result 0) 0)
            (olb-fill--set-module-edits from to (aref result 2) newline justify
                                        indent-by-mode))
          t)))))

(defun olb-fill--set-module-edits (from to vector newline justify indent-by-mode)
  "Apply the edits VECTOR that the module listed to the paragraph from FROM to TO.
VECTOR holds triples BEG END SPACES, last first: the text from BEG to
END becomes SPACES spaces, or NEWLINE where SPACES is -1.  This is
`olb-fill--set-edits' on the same edits, JUSTIFY and INDENT-BY-MODE as
for it, made straight from the vector: a list of the edits would be
garbage the moment they are made."
  (let ((apply (lambda ()
                 (let ((i 0) (n (length vector)))
                   (while (< i n)
                     (let ((spaces (aref vector (+ i 2))))
                       (olb-fill--apply-one (aref vector i) (aref vector (+ i 1))
                                            (if (< spaces 0) newline
                                              (olb-fill--spaces spaces))
                                            indent-by-mode))
                     (setq i (+ i 3)))))))
    (cond
     ((= (length vector) 0))
     ((= (length vector) 3) (funcall apply))
     (t (olb-fill--as-one-change from to apply))))
  (olb-fill--set-edits from to nil justify indent-by-mode))

(defun olb-fill--around (orig &rest args)
  "Fill with olb where it is on, else call ORIG with ARGS.
This is the advice on `fill-region-as-paragraph'."
  (if (or olb-fill-mode olb-fill--active)
      (apply #'olb-fill--as-paragraph orig args)
    (apply orig args)))

;;; Commands and modes

;;;###autoload
(defun olb-fill-paragraph (&optional justify region)
  "Fill the paragraph at or after point, breaking its lines by total fit.
This is `fill-paragraph' with olb's line breaks: JUSTIFY and REGION
are its arguments, and the value is what it returns."
  (interactive (progn
                 (barf-if-buffer-read-only)
                 (list (if current-prefix-arg 'full) t)))
  (setq olb-fill--spaced nil)
  (olb-fill--call #'fill-paragraph justify region))

;;;###autoload
(defun olb-fill-region (from to &optional justify nosqueeze to-eop)
  "Fill each paragraph between FROM and TO, breaking lines by total fit.
This is `fill-region' with olb's line breaks: JUSTIFY, NOSQUEEZE and
TO-EOP are its arguments, and the value is what it returns."
  (interactive (progn
                 (barf-if-buffer-read-only)
                 (list (region-beginning) (region-end)
                       (if current-prefix-arg 'full))))
  (setq olb-fill--spaced nil)
  (olb-fill--call #'fill-region from to justify nosqueeze to-eop))

(defun olb-fill--text-with (m edits)
  "The text of the measured paragraph M once EDITS are made, as a string.
It runs from the start of the paragraph's first line to the end of
its last box; EDITS are those of `olb-fill--edits'."
  (let ((beg (save-excursion (goto-char (aref (olb-measured-starts m) 0))
                             (line-beginning-position)))
        (end (aref (olb-measured-ends m) (1- (olb-measure-count m)))))
    (let ((text (buffer-substring-no-properties beg end)))
      (with-temp-buffer
        (insert text)
        ;; Last first, so that the positions of the rest hold.
        (dolist (edit edits)
          (when (and (>= (nth 0 edit) beg) (<= (nth 1 edit) end))
            (goto-char (1+ (- (nth 0 edit) beg)))
            (delete-char (- (nth 1 edit) (nth 0 edit)))
            (insert (nth 2 edit))))
        (buffer-substring-no-properties (point-min) (point-max))))))

(defun olb-fill-setting (&optional from to justify)
  "Return how olb would fill a paragraph, leaving the buffer as it is.
With FROM and TO the paragraph is the region between them, as
`fill-region-as-paragraph' takes it; else it is the paragraph at or
after point, as `fill-paragraph' finds it in the buffer's major mode
\(a comment, a citation, an Org paragraph).  JUSTIFY is the
justification, as for those functions.

The paragraph is measured and broken as filling would, and nothing
is written: the value is nil when there is no paragraph to fill,
else a plist of
  :measured  the measured paragraph, an `olb-measured' record whose
             positions are those of the buffer;
  :breaks    its line ends, as `olb-fill-breaks' returns them;
  :cost      their total demerits;
  :justify   non-nil when the lines are justified;
  :prefix    the fill prefix of the lines after the first, or nil;
  :text      the paragraph as filling would write it, from the start
             of its first line to the end of its last word.
Where the major mode fills several paragraphs at once, this is the
first of them."
  (let* ((setting nil)
         (capture
          (lambda (m breaks cost justified edits)
            (unless setting
              (setq setting (list :measured m :breaks breaks :cost cost
                                  :justify justified :prefix fill-prefix
                                  :text (olb-fill--text-with m edits))))))
         (modified (buffer-modified-p))
         ;; Filling may set the left margin before it measures: that
         ;; goes again, with whatever else a mode's filling changed.
         (group (prepare-change-group)))
    (olb-fill--install)
    (unwind-protect
        (progn
          (activate-change-group group)
          (let ((olb-fill--capture capture)
                (olb-fill--active t))
            (save-excursion
              (if from
                  (fill-region-as-paragraph from to justify)
                (fill-paragraph justify)))))
      (cancel-change-group group)
      (restore-buffer-modified-p modified)
      (olb-fill--uninstall))
    setting))

(defun olb-fill--install ()
  "Put olb's breaks into `fill-region-as-paragraph', where it is on."
  ;; Adding an advice that is there already costs more than a fill.
  (unless (advice-member-p #'olb-fill--around 'fill-region-as-paragraph)
    (advice-add 'fill-region-as-paragraph :around #'olb-fill--around))
  ;; AUCTeX's own filler, advised before it is defined if need be:
  ;; the advice waits for its definition.
  (unless (advice-member-p #'olb-fill--latex-around 'LaTeX-fill-region-as-para-do)
    (advice-add 'LaTeX-fill-region-as-para-do :around #'olb-fill--latex-around)))

(defun olb-fill--call (function &rest args)
  "Call FUNCTION with ARGS and return its value, filling with olb meanwhile.
Where `olb-fill-mode' has not advised Emacs's and AUCTeX's paragraph
fillers, they are replaced for the call alone: adding advice and
removing it again takes longer than filling a short paragraph.  An
AUCTeX filler that is yet to be loaded is advised as the mode does,
since only advice waits for its definition."
  (let ((latex (symbol-function 'LaTeX-fill-region-as-para-do)))
    (if (or (advice-member-p #'olb-fill--around 'fill-region-as-paragraph)
            (autoloadp latex))
        (progn
          (olb-fill--install)
          (unwind-protect
              (let ((olb-fill--active t))
                (apply function args))
            (olb-fill--uninstall)))
      (let ((olb-fill--active t)
            (emacs-filler (symbol-function 'fill-region-as-paragraph)))
        ;; Emacs's arguments, spelt out: a list of them would be made
        ;; for every paragraph.
        (cl-letf (((symbol-function 'fill-region-as-paragraph)
                   (lambda (from to &optional justify nosqueeze squeeze-after)
                     (olb-fill--as-paragraph emacs-filler from to justify
                                             nosqueeze squeeze-after))))
          (if (not latex)
              (apply function args)
            (cl-letf (((symbol-function 'LaTeX-fill-region-as-para-do)
                       (lambda (&rest filler-args)
                         (apply #'olb-fill--latex-around latex filler-args))))
              (apply function args))))))))

(defun olb-fill--latex-around (orig &rest args)
  "Fill with olb where it is on, else call ORIG, AUCTeX's filler, with ARGS.
AUCTeX fills with a copy of `fill-region-as-paragraph' of its own,
which takes the same arguments and indents every line it starts by
the mode, as `fill-indent-according-to-mode' asks."
  (if (or olb-fill-mode olb-fill--active)
      (let ((fill-indent-according-to-mode t))
        (apply #'olb-fill--as-paragraph orig args))
    (apply orig args)))

(defun olb-fill--uninstall ()
  "Take olb's advice off `fill-region-as-paragraph' unless it is still needed.
It is needed while an olb fill command runs and while any buffer has
`olb-fill-mode' on."
  (unless (or olb-fill--active
              (cl-some (lambda (buffer) (buffer-local-value 'olb-fill-mode buffer))
                       (buffer-list)))
    (olb-fill--remove-advice)))

(defun olb-fill--remove-advice ()
  "Take olb's advice off Emacs's and AUCTeX's paragraph fillers."
  (advice-remove 'fill-region-as-paragraph #'olb-fill--around)
  (advice-remove 'LaTeX-fill-region-as-para-do #'olb-fill--latex-around))

;;;###autoload
(define-minor-mode olb-fill-mode
  "Toggle breaking lines by total fit in this buffer's fill commands.
While the mode is on, \\[fill-paragraph], `fill-region' and every
other command that fills a paragraph choose the line breaks with the
least total demerits, as TeX does, instead of filling each line as
full as it goes.  The fill prefix, margins and justification are
found as Emacs finds them."
  :lighter " OLB"
  :group 'olb-fill
  (if olb-fill-mode
      (olb-fill--install)
    (olb-fill--uninstall)))

;;;###autoload
(define-globalized-minor-mode global-olb-fill-mode olb-fill-mode
  olb-fill--turn-on
  :group 'olb-fill)

(defun olb-fill--turn-on ()
  "Turn on `olb-fill-mode' in a buffer that is not a minibuffer."
  (unless (minibufferp)
    (olb-fill-mode 1)))

(defun olb-fill-unload-function ()
  "Turn olb's filling off everywhere before `olb-fill' is unloaded."
  (global-olb-fill-mode -1)
  (dolist (buffer (buffer-list))
    (with-current-buffer buffer
      (when olb-fill-mode
        (olb-fill-mode -1))))
  (olb-fill--remove-advice)
  (olb-unload-leftovers)
  ;; Go on with the standard unloading.
  nil)

(provide 'olb-fill)

;;; olb-fill.el ends here
