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
;; Filling's rules against breaks (`olb-fill-nobreak-p': kinsoku,
;; `fill-nobreak-predicate' and the rest of `fill-nobreak-p', and the
;; sentence ends that a line end would make or unmake) live here, and
;; the breaking room, `olb-break-paragraph', asks them lazily: only
;; the breaks that the search chose are checked, and a refused one is
;; forbidden and the paragraph broken again.  The answer is the same as with every gap
;; checked beforehand whenever the search's choice does not depend on
;; the gaps it never chose, and it saves asking about every gap.

;;; Code:

(require 'cl-lib)
(require 'olb)
(require 'olb-measure)
(require 'olb-break)
(require 'olb-hyphen)
(require 'olb-text)

(defvar olb-fill-mode)
(declare-function olb-c-fill-text "ext:olb-c"
                  (text base start prefix-ends squeeze-from unit width
                        first-width tab-width double-space colon-double-space
                        justify stretch ragged emergency retry forbidden
                        newline word-widths keep-last-words &optional
                        pieces nospace-newlines hyphenate unhyphenate marked
                        hyphen-protrude))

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

;;; Filling's rules against breaks

;; Filling refuses a line end where `fill-nobreak-p' would, and where
;; a line end would make the next fill read a sentence's end that is
;; none, or miss one.  These are rules of filled text, which is joined
;; and filled again; the display, which never joins lines, has its own
;; (see `olb-visual-mode').

(defun olb-fill--joined-nobreak-p (end start columns)
  "Ask `fill-nobreak-predicate' about the gap from END to START.
The gap holds a line end.  Filling asks its predicates once the line
end and the prefix after it have become COLUMNS spaces, and they are
written for that text: they look back over the spaces at the word
before.  So the gap is made so while they run, and put back
afterwards with its properties, leaving no undo entry and the
modified flag as it was.  Point is left at START."
  (let ((gap (buffer-substring end start))
        (spaces (make-string columns ?\s)))
    (with-silent-modifications
      (unwind-protect
          (progn
            (goto-char end)
            (insert spaces)
            (delete-region (point) (+ (point) (length gap)))
            (run-hook-with-args-until-success 'fill-nobreak-predicate))
        ;; The gap goes in before the spaces go, so that markers at
        ;; the start of the next word stay there.
        (goto-char end)
        (insert gap)
        (delete-region (point) (+ (point) columns))
        (syntax-ppss-flush-cache end)))))

(defun olb-fill-one-space-after-end-p (m k)
  "Non-nil when one space parts box K of M from a sentence end before it.
With `colon-double-space', a colon counts as a sentence end.  A line
end there, or a second space, would make the next fill read the end
of a sentence."
  (and (= (aref (olb-measured-spaces m) k) (olb-measured-unit m))
       (olb-fill--ends-sentence-p (aref (olb-measured-ends m) (1- k)))))

(defun olb-fill--ends-sentence-p (end)
  "Non-nil when the word ending at END ends a sentence for the next fill.
With `colon-double-space', a colon counts as a sentence end."
  (or (and sentence-end-double-space
           (olb-measure-sentence-end-p end))
      (and colon-double-space (eq (char-before end) ?:))))

(defun olb-fill-nobreak-p (m k)
  "Non-nil when no line of the measured paragraph M may end in front of box K.
This asks what `fill-nobreak-p' asks, with point at the start of box
K in the text as it stands: kinsoku, and what
`olb-fill-gap-nobreak-p' asks about the gap in front of box K.
The value is then t, or `sentence' where the only reason is one space
after a sentence end other than a period (or a colon), where two
would end it.  Emacs lets a line end there, olb only where every
other way has a line wider than the width (see
`olb-measured-allowed'): such a gap is nil once allowed."
  (if (olb-measure-kinsoku-p m k)
      t
    (let ((why (olb-fill-gap-nobreak-p (aref (olb-measured-ends m) (1- k))
                                       (aref (olb-measured-starts m) k)
                                       (/ (aref (olb-measured-spaces m) k)
                                          (olb-measured-unit m)))))
      (if (and (eq why 'sentence) (memq k (olb-measured-allowed m)))
          nil
        why))))

(defun olb-fill-gap-nobreak-p (end start columns)
  "Non-nil when no line may end in the gap from END to START.
END is the end of a word and START the start of the next, which
filling parts by COLUMNS spaces on one line.  This asks what
`fill-nobreak-p' asks, with point at START in the text as it stands:
`fill-nobreak-invisible', a period followed by one space, a period
that ends no sentence, text after the break that would start a
paragraph, and `fill-nobreak-predicate', which sees the gap as
filling leaves it on one line.  The value is then t.

It is `sentence' where the only reason is one space after another
sentence end (or a colon), where two would end it: a line end there
would make the next fill read the end of a sentence."
  (save-excursion
    (goto-char start)
    (cond
     ((or (and fill-nobreak-invisible (invisible-p start))
          (and (eq (char-before end) ?.)
               (or (and (= columns 1) (olb-fill--ends-sentence-p end))
                   (save-excursion
                     (goto-char (1- end))
                     (not (looking-at (sentence-end))))))
          (and (not use-hard-newlines)
               (looking-at paragraph-start))
          (and fill-nobreak-predicate
               (if (save-excursion (goto-char end) (search-forward "\n" start t))
                   (olb-fill--joined-nobreak-p end start columns)
                 (run-hook-with-args-until-success 'fill-nobreak-predicate))))
      t)
     ((and (= columns 1) (olb-fill--ends-sentence-p end))
      'sentence))))

(defun olb-fill-breaks (m justify)
  "Break the measured paragraph M; return (BREAKS . COST).
BREAKS is the ascending list of the paragraph's line ends: each entry
is the index of the box in front of which a line ends, the last the
number of boxes.  COST is the total demerits.  A word too wide for any
line stands on a line of its own, with the words that no break may
part from it.  JUSTIFY non-nil breaks for justified lines.  No line
ends where `olb-fill-nobreak-p' refuses it."
  (olb-break-paragraph m justify #'olb-fill-nobreak-p))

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
         (unit (olb-measured-unit m))
         (count (- end start 1))
         (total 0)
         (shares (make-vector (max count 0) 0))
         (out (make-vector (max count 0) 0)))
    (dotimes (i count)
      (let ((k (+ start 1 i)))
        (unless (olb-fill-one-space-after-end-p m k)
          (aset shares i (aref spaces k))
          (setq total (+ total (aref spaces k))))
        (aset out i (/ (aref spaces k) unit))))
    (when (= total 0)
      (dotimes (i count)
        (aset shares i (aref spaces (+ start 1 i)))
        (setq total (+ total (aref shares i)))))
    (let ((slack (/ (- width (olb-break-natural-width m start end)) unit)))
      (when (and (> slack 0) (> total 0))
        ;; Each space takes its share of the slack, rounded so that the
        ;; shares add up to the slack exactly.
        (let ((parts (olb-break-shares slack shares 0 count t)))
          (dotimes (i count)
            (aset out i (+ (aref out i) (aref parts i)))))))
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
                             (olb-break-line-width m line-start)))))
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
;; the same.  Without the module, `olb-text-fill' reads the string
;; the same way in Lisp and hands the Lisp search what it read.
;;
;; What only the editor's tables know, Lisp tells the module: the
;; columns of words other than printable ASCII, where a line may end
;; between two characters of a script without spaces, and which line
;; ends stand for no space.  The kinsoku rules at spaces and the
;; `fill-space' of each line end are Lisp's again after the call, on the
;; chosen breaks only, so the module needs no char-table.
;;
;; The module hyphenates too, with its copy of the dictionary
;; (`olb-hyphen-compiled'), and reads the hyphens an earlier fill wrote.
;; Where hyphens meet the rules of scripts without spaces, both of
;; which would mark the same line ends, the paragraph goes the long way.

(defvar olb-fill--one-call t
  "Non-nil lets one call measure, break and set a paragraph.
That is the module's call, or `olb-text-fill' without it.  The text
comes out the same either way; nil measures every paragraph the long
way, by `olb-measure-columns'.")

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
  (let ((hyphens (and (eq (olb-backend) 'module) (fboundp 'olb-c-hyphen-patterns))))
    (and olb-fill--one-call
         (not olb-fill--capture)
         (not olb-fill-after-paragraph-functions)
         ;; Only the module hyphenates, and reads the hyphens of an earlier
         ;; fill, marked in text properties, and words hyphenated by hand
         ;; across a line end.
         (or hyphens
             (and (not (and olb-fill-hyphenate (olb-hyphen-dictionary)))
                  (not (text-property-not-all start to 'olb-hyphen nil))))
         (not (and fill-prefix (string-search "\n" fill-prefix)))
         ;; Only words across a line end may join with no space, and
         ;; those of a word hyphenated there join so.
         (or (not (progn (goto-char start) (search-forward "\n" to t)))
             (and (olb-fill--spaced-p)
                  (or hyphens
                      (not (progn (goto-char start)
                                  (re-search-forward "-[ \t]*\n" to t)))))))))

(defvar olb-fill--ascii-case nil
  "The last case table that `olb-fill--ascii-case-p' found plain in ASCII.
A fill command forgets it when it starts, so that it reads a table
changed in place again.")

(defun olb-fill--ascii-case-p ()
  "Non-nil when the case table downcases ASCII letters as the module does."
  (or (eq (current-case-table) olb-fill--ascii-case)
      (let ((c ?A) (plain t))
        (while (and plain (<= c ?Z))
          (setq plain (and (eq (downcase c) (+ c 32)) (eq (upcase (+ c 32)) c))
                c (1+ c)))
        (when plain (setq olb-fill--ascii-case (current-case-table)))
        plain)))

(defun olb-fill--fill-spaces-empty-p (start to)
  "Non-nil when each `fill-space' from START to TO is an empty one of a line end.
An earlier fill wrote such line ends for no space; the module reads
them with hyphens, and the line ends it writes so it marks itself."
  (let ((pos (text-property-not-all start to 'fill-space nil)) (empty t))
    (while (and pos empty)
      (if (and (eq (char-after pos) ?\n)
               (equal (get-text-property pos 'fill-space) ""))
          (setq pos (text-property-not-all (1+ pos) to 'fill-space nil))
        (setq empty nil)))
    empty))

(defun olb-fill--marked-hyphens (start to)
  "The positions between START and TO of hyphens that filling wrote, or nil.
They are the characters with the `olb-hyphen' property, in a vector."
  (let ((pos (text-property-not-all start to 'olb-hyphen nil)) (marks nil))
    (while pos
      (push pos marks)
      (setq pos (text-property-not-all (1+ pos) to 'olb-hyphen nil)))
    (and marks (vconcat (nreverse marks)))))

(defvar olb-fill--widths (make-vector 256 0)
  "A growing vector into which `olb-fill--word-widths' writes before it copies.")

(defun olb-fill--word-widths (start to base)
  "The columns of the words between START and TO that are not printable ASCII.
Return nil when there is none, else (WIDTHS PIECES . RULES).  WIDTHS is
nil or a vector of pairs START COLUMNS, the column counts that
`olb-measure-columns' gives such words.  PIECES is nil, or a string of
a byte for each character from BASE to TO, nonzero where a piece of a
word starts: a line may end with no space in front of each piece but
the word's first, as `olb-measure-run-cuts' finds them, and each byte
is 1 more than its piece's columns, measured as `olb-measure-columns'
measures it.  Such a word has no pair.  RULES is non-nil when a word
has a character of category `|' or Thai, or one at its edge that the
kinsoku rules heed: only then may a line end have a `fill-space' of
its own or a space break the kinsoku rules.  Return `decline' for a
piece too wide for a byte.  Point moves."
  (goto-char start)
  (let* ((widths olb-fill--widths) (n 0) (pieces nil) (declined nil) (rules nil)
         ;; A line may end inside a word only beside a character of
         ;; category `|', or between Thai words: the search for the next
         ;; one is in C, and most paragraphs have none.
         (breaking "\\c|\\|\\ct")
         (next (and (re-search-forward breaking to t) (match-beginning 0))))
    (goto-char start)
    (while (and (not declined)
                (progn (skip-chars-forward " -~\t\n" to) (< (point) to)))
      (let* ((beg (save-excursion (skip-chars-backward "^ \t\n" start) (point)))
             (end (progn (skip-chars-forward "^ \t\n" to) (point)))
             (breaks (progn
                       (when (and next (< next beg))
                         (goto-char beg)
                         (setq next (and (re-search-forward breaking to t)
                                         (match-beginning 0))))
                       (and next (< next end))))
             (inside (and breaks (olb-measure-run-cuts beg end))))
        (goto-char end)
        (when (or breaks (olb-measure-kinsoku-edges-p beg end))
          (setq rules t))
        (if (null inside)
            (progn
              (when (>= (1+ n) (length widths))
                (let ((new (make-vector (* 2 (length widths)) 0)))
                  (dotimes (k n) (aset new k (aref widths k)))
                  (setq widths new olb-fill--widths new)))
              (aset widths n beg)
              (aset widths (1+ n) (string-width (buffer-substring-no-properties beg end)))
              (setq n (+ n 2)))
          ;; A string of bytes costs the collector a byte a character;
          ;; a piece for nearly every character of Chinese or Japanese
          ;; would cost it a pair of slots.
          (unless pieces (setq pieces (make-string (- to base) 0)))
          (let ((from beg))
            ;; Each piece is measured as the sum of its characters, as the
            ;; long way measures the pieces of such a word.
            (while (and from (not declined))
              (let ((cut (if inside (car inside) end)) (columns 0) (p from))
                (while (< p cut)
                  (setq columns (+ columns (char-width (char-after p))) p (1+ p)))
                (if (> columns 126)
                    (setq declined t)
                  (aset pieces (- from base) (1+ columns)))
                (setq from (and inside cut) inside (cdr inside))))))))
    (cond (declined 'decline)
          ((or (> n 0) pieces)
           (cons (and (> n 0) (substring widths 0 n)) (cons pieces rules))))))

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
               (not (and full
                         (not (and (= width (olb-break-engine-width width))
                                   (= first-width
                                      (olb-break-engine-width first-width)))))))
      (let* ((base (max (point-min) (- start 8)))
             (words (olb-fill--word-widths start to base))
             (marked (text-property-not-all start to 'fill-space nil))
             ;; Only a line end beside a character other than ASCII, or
             ;; one that an earlier fill marked, may stand for no space.
             (nospace (and (or words marked)
                           (olb-measure-nospace-newlines start to prefix-regexp)))
             ;; Only there, inside a word that breaks, or beside a
             ;; character of the rules, may a line end carry a
             ;; `fill-space' of its own or a space break kinsoku.
             (script (or marked nospace (eq words 'decline)
                         (cadr words) (cddr words)))
             (text (buffer-substring-no-properties base to))
             (prefix-ends (olb-fill--prefix-ends start to prefix-regexp))
             (emergency (olb-emergency-stretch-columns full))
             (width (olb-break-engine-width width))
             (squeeze (and (< squeeze-from most-positive-fixnum) squeeze-from))
             (first-width (olb-break-engine-width first-width))
             (ragged (olb-units olb-ragged-stretch unit))
             (emergency-units (if emergency (olb-units emergency unit) width))
             (newline-arg (and (not indent-by-mode) newline))
             (module (and (eq (olb-backend) 'module) (fboundp 'olb-c-fill-text)))
             (dictionary (and (or olb-fill-hyphenate olb-fill-remove-line-end-hyphens)
                              (olb-hyphen-dictionary)))
             (hyphenate (and olb-fill-hyphenate dictionary))
             (unhyphenate (and olb-fill-remove-line-end-hyphens dictionary))
             (hyphenate-c (and module hyphenate (olb-hyphen-compiled hyphenate)))
             (unhyphenate-c (and module unhyphenate (olb-hyphen-compiled unhyphenate)))
             (hyphens-marked (and module (fboundp 'olb-c-hyphen-patterns)
                                  (olb-fill--marked-hyphens start to)))
             (protrude (olb-units olb-hyphen-protrude unit))
             (hyphen-args (or hyphenate-c unhyphenate-c hyphens-marked))
             (forbidden nil) (checked nil) (result nil) (again t))
        ;; The module reads the penalties that were last pushed.
        (olb-hold-penalties unit full)
        ;; The module reads text as Unicode: raw bytes, as in the
        ;; paragraph before, are not.
        (when (or (eq words 'decline)
                  ;; Only the module reads the cuts inside words and
                  ;; the line ends that stand for no space.
                  (and (not module) (or (cadr words) nospace))
                  ;; A dictionary the module has no copy of, or a case
                  ;; table that it would not follow, is the long way's.
                  (and hyphenate (not hyphenate-c))
                  (and unhyphenate (not unhyphenate-c))
                  (and (or hyphenate unhyphenate) (not (olb-fill--ascii-case-p)))
                  ;; So are hyphens beside the rules of scripts without
                  ;; spaces, which Lisp applies to the chosen line ends.
                  ;; Of those, the module reads only the line ends that
                  ;; an earlier fill wrote for no space.
                  (and hyphen-args
                       (or (cadr words) (cddr words)
                           (and marked (not (olb-fill--fill-spaces-empty-p start to)))))
                  (progn (goto-char base)
                         (skip-chars-forward "^\x3fff80-\x3fffff" to)
                         (< (point) to)))
          (setq again nil))
        (while again
          (setq again nil
                result (funcall
                        (if module #'olb-c-fill-text #'olb-text-fill)
                        text base start prefix-ends squeeze unit width first-width
                        tab-width sentence-end-double-space colon-double-space full
                        olb-space-stretch ragged emergency-units (and emergency t)
                        (and forbidden (vconcat forbidden)) newline-arg
                        (car words) olb-avoid-one-word-last-line (cadr words)
                        nospace hyphenate-c unhyphenate-c hyphens-marked protrude))
          (when result
            (let ((breaks (aref result 1)) (i 0))
              (unless checked
                (setq checked (make-bool-vector (1+ (aref result 0)) nil)))
              (while (< i (length breaks))
                (let ((box (aref breaks i)))
                  (unless (aref checked box)
                    (aset checked box t)
                    (when (or (and script
                                   (olb-measure-gap-kinsoku-p (aref breaks (+ i 1))
                                                              (aref breaks (+ i 2))
                                                              (aref breaks (+ i 3))))
                              (olb-fill-gap-nobreak-p (aref breaks (+ i 1))
                                                      (aref breaks (+ i 2))
                                                      (aref breaks (+ i 3))))
                      (setq forbidden (sort (cons box forbidden) #'<)
                            again t))))
                (setq i (+ i 4))))))
        (when result
          (setq olb-fill--one-call-count (1+ olb-fill--one-call-count))
          (when (> (aref result 0) 0)
            (let ((line-ends (and script (not hyphen-args)
                                  (olb-fill--fill-spaces (aref result 1)))))
              (if (null line-ends)
                  (olb-fill--set-module-edits from to (aref result 2) newline justify
                                              indent-by-mode)
                (let ((vector (aref result 2)) (edits nil) (i 0))
                  (while (< i (length vector))
                    (push (list (aref vector i) (aref vector (+ i 1))
                                (olb-fill--edit-text (aref vector (+ i 2)) newline))
                          edits)
                    (setq i (+ i 3)))
                  (olb-fill--set-edits
                   from to (olb-fill--mark-line-ends (nreverse edits) line-ends newline)
                   justify indent-by-mode)))))
          t)))))

(defun olb-fill--edit-text (spaces newline)
  "The text that the module's edit SPACES stands for, a line end being NEWLINE.
SPACES is a count of spaces, or -1 for a line end, -2 for a hyphen
that filling writes and a line end, -3 for a line end that stands for
no space."
  (cond ((= spaces -1) newline)
        ((= spaces -2) (concat (propertize "-" 'olb-hyphen t) newline))
        ((< spaces 0) (olb-fill--with-fill-space newline ""))
        (t (olb-fill--spaces spaces))))

(defun olb-fill--fill-spaces (breaks)
  "Return the line ends of BREAKS that have or get a `fill-space'.
BREAKS are the flat quadruples (BOX END START COLUMNS) of the module.
Return a list of (END START FILL-SPACE CHANGED) for each line end that
has a `fill-space' now or gets one, as `olb-fill--edits' gives it:
CHANGED is non-nil when the line end there has another now."
  (let ((i 0) (found nil))
    (while (< i (length breaks))
      (let* ((end (aref breaks (+ i 1)))
             (start (aref breaks (+ i 2)))
             (fill-space (olb-measure-gap-fill-space end start (aref breaks (+ i 3))))
             (now (and (eq (char-after end) ?\n)
                       (get-text-property end 'fill-space))))
        (when (or fill-space now)
          (push (list end start fill-space (not (equal fill-space now))) found)))
      (setq i (+ i 4)))
    found))

(defun olb-fill--mark-line-ends (edits marked newline)
  "EDITS, last first, with the line ends MARKED by `olb-fill--fill-spaces'.
A line end that EDITS rewrite as NEWLINE carries its `fill-space'; one
they leave as it is but whose `fill-space' changes is written anew."
  (let ((edits (mapcar (lambda (edit)
                         (let ((mark (and (eq (nth 2 edit) newline)
                                          (assq (car edit) marked))))
                           (if (null mark)
                               edit
                             (setq marked (delq mark marked))
                             (list (nth 0 edit) (nth 1 edit)
                                   (if (nth 2 mark)
                                       (olb-fill--with-fill-space newline (nth 2 mark))
                                     newline)))))
                       edits)))
    (dolist (mark marked)
      (when (nth 3 mark)
        (push (list (nth 0 mark) (nth 1 mark)
                    (if (nth 2 mark)
                        (olb-fill--with-fill-space newline (nth 2 mark))
                      newline))
              edits)))
    (sort edits (lambda (a b) (> (car a) (car b))))))

(defun olb-fill--set-module-edits (from to vector newline justify indent-by-mode)
  "Apply the edits VECTOR that the module listed to the paragraph from FROM to TO.
VECTOR holds triples BEG END SPACES, last first: the text from BEG to
END becomes what `olb-fill--edit-text' makes of SPACES.  This is
`olb-fill--set-edits' on the same edits, JUSTIFY and INDENT-BY-MODE as
for it, made straight from the vector: a list of the edits would be
garbage the moment they are made."
  (let ((apply (lambda ()
                 (let ((i 0) (n (length vector)))
                   (while (< i n)
                     (let ((spaces (aref vector (+ i 2))))
                       (olb-fill--apply-one (aref vector i) (aref vector (+ i 1))
                                            (olb-fill--edit-text spaces newline)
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
  (setq olb-fill--spaced nil olb-fill--ascii-case nil)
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
  (setq olb-fill--spaced nil olb-fill--ascii-case nil)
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
