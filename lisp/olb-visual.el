;;; olb-visual.el --- Display-only total-fit wrapping of long lines  -*- lexical-binding: t; -*-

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

;; `olb-visual-mode' shows every long line of a buffer broken at the
;; breaks of the total-fit search, for the width of each window that
;; shows it, without changing the buffer: its text, undo list and
;; modified flag stay as they are, and saving or copying gives the
;; original lines.
;;
;; How a break is shown.  The whitespace run at a chosen break gets an
;; overlay whose `display' is "\n".  A space that only stretches to
;; the right edge would be the obvious alternative, but Emacs's motion
;; code (`vertical-motion', `posn-at-point', `window-text-pixel-size')
;; then disagrees with what redisplay draws: a glyph that ends exactly
;; at the edge counts as overflowing, so cursor motion and the drawn
;; lines part ways.  With a displayed newline both agree, and C-a, C-e
;; and `line-move-visual' of `visual-line-mode' move by the lines the
;; user sees.  For the same reason no line is set wider than the text
;; area less one pixel (one column in a text terminal).
;;
;; A break between two pieces of a hyphenated word has no whitespace
;; to show as the line end.  The piece's last character gets an
;; overlay whose `display' is that character, the hyphen and "\n";
;; the string has no face, so it is drawn in the character's own.  A
;; `before-string' or `after-string' of "-\n" on an empty overlay at
;; the piece boundary draws the same, but `end-of-visual-line' then
;; runs on to the end of the logical line: the motion code does not
;; stop at a line end inside an overlay string.  With the display on
;; the character, C-e stops at that character, as it does in a word
;; that Emacs itself wraps.
;;
;; A displayed newline starts a line that is not a continuation line,
;; so `wrap-prefix' does not reach it: the rest of the line after its
;; first break gets `line-prefix' too.  `wrap-prefix' stays for the
;; lines that Emacs itself wraps, such as a word wider than the window.
;;
;; Justified lines get `(space :width (N))' on their inner whitespace
;; runs, N in pixels, so that they end one pixel short of the right
;; edge.
;;
;; Every overlay carries the window it belongs to in its `window'
;; property, so two windows of different widths each show their own
;; breaks.
;;
;; When it runs.  Only what a window shows is wrapped: from
;; `pre-redisplay-functions', which runs for each window about to be
;; redisplayed, and from `window-scroll-functions' when redisplay
;; itself moves the window start.  Each logical line that has been
;; wrapped for a window keeps a record overlay; lines without a record
;; are wrapped when they come into view, and a window start that falls
;; inside one of their screen lines is moved to its start.  A window
;; whose width, fonts or options change drops all its records.  An
;; edit marks the records of the lines it touched stale, and so does
;; refontification for the faces it renewed; a stale line is wrapped
;; again with its own overlays moved.  Records far from what a window
;; shows are deleted, so that the overlays stay few: Emacs's overlay
;; lists cost every edit and redisplay time in their length.
;;
;; A logical line too long to wrap whole at every edit is wrapped in
;; spans, each from the start of a screen line and a few screens'
;; worth of lines long at most (see `olb-visual--span'): the line's
;; start, the end of the span before, or, where nothing before it is
;; wrapped, the window's start.  A span's record stands for it as a
;; line's does, so what a screen costs, and a key typed in it, is
;; bounded by the screen and not by the line's length.
;;
;; A display replacing text that holds point would make the command
;; loop move point past it after the next key, and a key typed there
;; would vanish into it: no display overlay is ever made around a
;; window's point, and none grows over text typed at its edges.  A
;; clone of the buffer drops the overlays and state it copied.
;;
;; A paragraph, as `forward-paragraph' sees it, is wrapped line by
;; line: a hard newline inside it stays a break, and the line before
;; it is set as a last line.  The paragraph's indentation, or the
;; prefix that `adaptive-fill-regexp' finds, is the continuation lines'
;; indentation.
;;
;; The breaks come from the breaking room, `olb-break-paragraph', with
;; the display's own rules against breaks (`olb-visual--forbidden-gaps'):
;; kinsoku at spaces and the runs of bidirectional text.  Filling's
;; rules, which guard text that is joined and filled again, do not
;; apply to a display, which never joins lines.
;;
;; Lines with right-to-left text are wrapped like any other: the breaks
;; are chosen in the logical order of the text, and the display engine
;; reorders each screen line on its own, which changes no width.
;; Chinese and Japanese break between characters and Thai between its
;; words, as `olb-measure-run-cuts' finds them; justified, their lines
;; spread the slack over that glue too (`olb-visual--spread').
;;
;; Left as they are, greedily wrapped by `visual-line-mode': lines
;; that `paragraph-separate' matches (blank lines, tables in Org, but
;; not Org's list items).
;;
;; A line that already carries a `line-prefix' or `wrap-prefix' of
;; someone else (`org-indent-mode', `adaptive-wrap-prefix-mode') keeps
;; them as they are.  The display engine measures both; the first line
;; has the room its `line-prefix' leaves, the others the room its
;; `wrap-prefix' leaves, and the lines after a break get that
;; `wrap-prefix' as their `line-prefix', so that they start where
;; Emacs starts that mode's continuation lines.  Window margins
;; (olivetti, visual-fill-column, writeroom) narrow the text area,
;; whose width the wrapping follows.  Text under a
;; foreign `display', `invisible' or `composition' property, or under
;; an overlay with such properties or with strings, is never broken
;; inside and is measured by the display engine itself.

;;; Code:

(require 'cl-lib)
(require 'jit-lock)
(require 'olb)
(require 'olb-measure)
(require 'olb-pixel)
(require 'olb-break)
(require 'olb-hyphen)

(defvar-local olb-visual--windows nil
  "Alist of (WINDOW . STATE) for the windows this buffer is wrapped for.")

(defgroup olb-visual nil
  "Wrapping long lines by total fit for display only: the text stays as it is."
  :group 'olb
  :prefix "olb-visual-")

(defun olb-visual--set-option (symbol value)
  "Set SYMBOL to VALUE and redisplay every window of the mode."
  (set-default symbol value)
  (dolist (buffer (buffer-list))
    (when (buffer-local-value 'olb-visual--windows buffer)
      (force-window-update buffer))))

(defcustom olb-visual-width nil
  "Width of the wrapped text in columns, or nil for the window's width.
A column is as wide as a character of the buffer's default face.  A
window narrower than this wraps at its own width."
  :type '(choice (const :tag "The window's width" nil)
                 (integer :tag "Columns"))
  :initialize #'custom-initialize-default
  :set #'olb-visual--set-option
  :group 'olb-visual)

(defcustom olb-visual-center nil
  "Whether text narrower than its window is centred in it.
This matters only when `olb-visual-width' is set."
  :type 'boolean
  :initialize #'custom-initialize-default
  :set #'olb-visual--set-option
  :group 'olb-visual)

(defcustom olb-visual-justify nil
  "Whether wrapped lines end at the right edge of the text.
When non-nil, the spaces of every line but a paragraph's last are
widened, or narrowed a little, so that the line is exactly as wide as
the text."
  :type 'boolean
  :initialize #'custom-initialize-default
  :set #'olb-visual--set-option
  :group 'olb-visual)

(defcustom olb-visual-hyphenate t
  "Whether words are hyphenated when a dictionary exists for the buffer.
The dictionary is the one `olb-hyphen-dictionary' finds.  The hyphen
is only shown at the end of a screen line; the buffer does not change."
  :type 'boolean
  :initialize #'custom-initialize-default
  :set #'olb-visual--set-option
  :group 'olb-visual)

;;;; Per-window state

(cl-defstruct (olb-visual--state (:constructor olb-visual--state-create)
                                 (:copier nil))
  "What a buffer keeps for one window that shows it."
  (key nil :documentation "The `olb-visual--key' the records were made for.")
  (records nil :documentation "The record overlays, newest first.")
  (faces nil :documentation "Alist (FACE . FONT-NAME) of the faces measured.")
  (dictionary nil :documentation "The hyphenation dictionary, or nil for none.")
  (generation 0 :documentation "Counts the updates, to tell records seen.")
  (done nil :documentation
        "What the last full update saw: window start and height, the
buffer's modification tick and its count of dropped records.  While
they stay the same, there is nothing to wrap."))

(cl-defstruct (olb-visual--key (:constructor olb-visual--key-create)
                               (:copier olb-visual--key-copy))
  "What the wrapping of a buffer in a window depends on.
Two keys that are `equal' wrap alike; see `olb-visual--key'."
  (width 0 :documentation
         "Width for the search: the text width less the pixel or column
kept free at the right edge.")
  (offset 0 :documentation "Left offset that centres the text.")
  (justify nil :documentation "Whether the lines are justified.")
  (graphic nil :documentation "Whether the frame is graphical.")
  (remapping nil :documentation
             "The buffer's face remapping, which text scaling changes.")
  (column 1 :documentation "Units of a column: pixels, or 1 in a terminal.")
  (space-width 1.0 :documentation "The model's space width.")
  (area 0 :documentation "Width of the window's text area.")
  (visual-width nil :documentation "The value of `olb-visual-width'.")
  (center nil :documentation "The value of `olb-visual-center'.")
  (dictionary nil :documentation
              "The file of the hyphenation dictionary, or nil."))

;;;; Showing the breaks

(defvar olb-visual--spare nil
  "Overlays of WINDOW's line being wrapped again, to be moved rather than made.
Typing re-wraps a line at every key; moving its overlays spares the
garbage collector and Emacs's overlay lists the churn.")

(defun olb-visual--overlay (window kind beg end &rest props)
  "Return an overlay of KIND on BEG..END that WINDOW alone displays.
It is one of `olb-visual--spare' when there is one.  PROPS are
further properties and values."
  (let ((o (pop olb-visual--spare)))
    (if o
        (progn
          (move-overlay o beg end)
          (overlay-put o 'display nil)
          (overlay-put o 'line-prefix nil)
          (overlay-put o 'priority nil)
          (overlay-put o 'before-string nil))
      (setq o (make-overlay beg end nil t nil))
      (overlay-put o 'olb-visual window)
      (overlay-put o 'window window))
    (overlay-put o 'olb-visual-kind kind)
    (while props
      (overlay-put o (car props) (cadr props))
      (setq props (cddr props)))
    o))

(defvar olb-visual--point nil
  "Point of the window being wrapped, which the measuring moves about.")

(defun olb-visual--cover (window beg end width kids)
  "Push to KIDS overlays that show BEG..END as WIDTH pixels of space in WINDOW.
Return KIDS.  A point inside text that a display property replaces
is carried past that text by the command loop after the next key, so
the key's text would vanish into the display and the key after it
land beyond: where WINDOW's point is inside BEG..END, two overlays
meet at point, their widths adding up to WIDTH.  Neither grows over
text typed at its edges."
  (let ((pt olb-visual--point))
    (if (and pt (< beg pt end))
        (let ((part (/ (* width (- pt beg)) (- end beg))))
          (cons (olb-visual--overlay window 'space pt end
                                     'display `(space :width (,(- width part))))
                (cons (olb-visual--overlay window 'space beg pt
                                           'display `(space :width (,part)))
                      kids)))
      (cons (olb-visual--overlay window 'space beg end 'display `(space :width (,width)))
            kids))))

(defun olb-visual--line-end-gap (window beg end kids)
  "Push to KIDS an overlay that displays the whitespace BEG..END as a line end.
Return KIDS, the line end's overlay first.  Where WINDOW's point is
inside the whitespace, as after a space typed there, the part in
front of point shows nothing (see `olb-visual--cover')."
  (let ((pt olb-visual--point))
    (if (and pt (< beg pt end))
        (cons (olb-visual--overlay window 'break pt end 'display "\n")
              (olb-visual--cover window beg pt 0 kids))
      (cons (olb-visual--overlay window 'break beg end 'display "\n") kids))))

(defun olb-visual--set-row (window m a b target kids)
  "Give the spaces between boxes A..B-1 of M widths that make the row TARGET wide.
TARGET nil keeps the row as wide as the search measured it, which
differs from the text only when `olb-space-width' is not 1.  Return
KIDS with the overlays made, which only WINDOW displays."
  (let* ((spaces (olb-measured-spaces m))
         (starts (olb-measured-starts m))
         (ends (olb-measured-ends m))
         (natural (olb-break-natural-width m a b))
         (total (cl-loop for k from (1+ a) below b sum (aref spaces k))))
    (let ((extra (if target (- target natural) 0))
          (script (olb-measured-script-stretches m)))
      (if (and script (> extra 0)
               (cl-loop for k from (1+ a) below b thereis (> (aref script k) 0)))
          (olb-visual--spread window m a b extra kids)
        (when (and (> b (1+ a)) (> total 0) (> (+ total extra) 0))
          ;; The difference goes to the spaces in proportion to their
          ;; widths.
          (let ((parts (olb-break-shares extra spaces (1+ a) b))
                (k (1+ a)))
            (while (< k b)
              (let ((g (aref spaces k)))
                ;; The pieces of a hyphenated word have nothing between them.
                (when (> g 0)
                  (setq kids (olb-visual--cover window (aref ends (1- k)) (aref starts k)
                                                (max 0 (+ g (aref parts (- k a 1))))
                                                kids))))
              (setq k (1+ k)))))
        kids))))

(defun olb-visual--spread (window m a b extra kids)
  "Widen the gaps between boxes A..B-1 of M by EXTRA pixels in all.
Each gap takes a share in proportion to its stretch: a space by
`olb-space-stretch', the glue between two characters of a script
without spaces by its own, shown as a space in front of the next
character.  Return KIDS with the overlays made, which only WINDOW
displays."
  (let* ((spaces (olb-measured-spaces m))
         (script (olb-measured-script-stretches m))
         (starts (olb-measured-starts m))
         (ends (olb-measured-ends m))
         (stretch (lambda (k) (if (> (aref spaces k) 0)
                                  (* olb-space-stretch (aref spaces k))
                                (aref script k))))
         (weights (vconcat (cl-loop for k from (1+ a) below b
                                    collect (funcall stretch k))))
         (parts (olb-break-shares extra weights 0 (length weights)))
         (k (1+ a)))
    (while (< k b)
      (let ((g (aref spaces k))
            (share (aref parts (- k a 1))))
        (cond
         ((> g 0)
          (push (olb-visual--overlay
                 window 'space (aref ends (1- k)) (aref starts k)
                 'display `(space :width (,(+ g share))))
                kids))
         ((> share 0)
          (push (olb-visual--overlay
                 window 'space (aref starts k) (aref starts k)
                 'before-string (propertize " " 'display `(space :width (,share))))
                kids))))
      (setq k (1+ k)))
    kids))

(defun olb-visual--show (window rec m breaks offset prefix eol &optional foreign)
  "Show the breaks BREAKS of the measured line M in WINDOW.
REC is the line's record; OFFSET and PREFIX, in pixels, are the
centring offset and the width of the line's own indentation, which
the lines after a break up to EOL get as `line-prefix' (none when EOL
is nil).  The record keeps, in
`olb-visual-widths', where each screen line is meant to end.
FOREIGN, for a line that another mode gave prefixes, is (TAIL . FIRST):
the lines after a break get TAIL, that mode's `wrap-prefix', as their
`line-prefix', and PREFIX is its width; the first line's text starts
FIRST pixels from the left."
  (let* ((n (olb-measure-count m))
         (starts (olb-measured-starts m))
         (ends (olb-measured-ends m))
         (spaces (olb-measured-spaces m))
         (justify olb-visual-justify)
         (hyphens (olb-measured-hyphen-widths m))
         (respace (or justify (/= olb-space-width 1)))
         (kids nil) (rows nil) (a 0))
    (dolist (b breaks)
      (let ((target (and justify (< b n)
                         ;; Pieces of one word have no space to widen,
                         ;; characters of a script without spaces their glue.
                         (cl-loop with script = (olb-measured-script-stretches m)
                                  for k from (1+ a) below b
                                  thereis (or (> (aref spaces k) 0)
                                              (and script (> (aref script k) 0))))
                         (olb-break-line-width m a))))
        (when respace
          (setq kids (olb-visual--set-row window m a b target kids)))
        (push (+ (if (and foreign (= a 0)) (cdr foreign) (+ offset prefix))
                 (or target (olb-break-natural-width m a b)))
              rows))
      (when (< b n)
        (push (let ((end (aref ends (1- b))))
                (if (< end (aref starts b))
                    (progn
                      (setq kids (olb-visual--line-end-gap window end (aref starts b) kids))
                      (pop kids))
                  ;; Inside a word there is no whitespace to show as the
                  ;; line end, so the piece's last character shows itself,
                  ;; the hyphen if one is added, and the line end.  A string
                  ;; without a face of its own takes that of the character.
                  (let ((from (olb-visual--cluster-start
                               (aref starts (1- b)) end)))
                    (olb-visual--overlay
                     window 'break from end
                     'display (concat (buffer-substring-no-properties from end)
                                      (if (and hyphens (> (aref hyphens (1- b)) 0)) "-" "")
                                      "\n")))))
              kids)
        (when (and eol (= a 0) (or foreign (> (+ offset prefix) 0)))
          (push (olb-visual--overlay window 'tail (aref starts b) eol
                                     'line-prefix
                                     (if foreign (car foreign)
                                       `(space :width (,(+ offset prefix))))
                                     'priority 1)
                kids)))
      (setq a b))
    (overlay-put rec 'olb-visual-children kids)
    (overlay-put rec 'olb-visual-widths (nreverse rows))))

(defun olb-visual--cluster-start (start end)
  "Start of the last character of the piece START..END, with its accents.
Marks that combine with a character, such as the vowels and tones of
Thai, and the characters composed with it are shown with it: displayed
apart from it, a mark would stand alone and take a width of its own."
  (let* ((p (1- end))
         ;; Text that is not ASCII may compose; looking costs the display
         ;; engine's work, which a hyphenated word of ASCII is spared.
         (composed (and (>= (char-after p) 128) (find-composition p nil nil t))))
    ;; Automatic compositions too, such as a Thai consonant with SARA AM.
    (when (and composed (<= start (car composed) p) (< p (cadr composed)))
      (setq p (car composed)))
    (while (and (> p start) (= (char-width (char-after p)) 0))
      (setq p (1- p)))
    p))

(defun olb-visual--note-faces (st faces frame)
  "Remember in ST the fonts on FRAME of the faces named by the face values FACES."
  (dolist (value faces)
    (dolist (face (cond ((symbolp value) (list value))
                        ((keywordp (car-safe value)) nil)
                        ((consp value) value)))
      (when (and (symbolp face) (facep face)
                 (not (assq face (olb-visual--state-faces st))))
        (push (cons face (face-font face frame)) (olb-visual--state-faces st))))))

(defvar olb-visual--last-measured nil
  "The last line measured, whose vectors the next measure of as many boxes refills.
Nothing keeps a measured line once its breaks are shown.")

(defun olb-visual--layout (window st rec bol eol key &optional from cut)
  "Wrap the logical line BOL..EOL for WINDOW; REC is its record overlay.
ST is WINDOW's state and KEY its wrapping key.  Return the number of
screen lines.

FROM, if given, wraps only the span FROM..EOL of a long line, FROM
being the start of a screen line, and CUT says how the span ends:
`forced' where the next span starts, a screen line's start that
stays; `free' where the text was cut only to bound the work.  The
last lines before a free cut, which the cut would have set, are left
to the next span, and REC is moved to end where the lines kept end."
  (save-excursion
    (goto-char bol)
    (if (or (olb-visual--separator-p)
            (olb-visual--prefixed-p window bol))
        (cond
         (from
          ;; Left to Emacs: as many screen lines as it may make.
          (1+ (/ (* (- eol from) (olb-visual--key-column key))
                 (max 1 (olb-visual--key-width key)))))
         ((olb-visual--separator-p) 1)
         (t (olb-visual--layout-prefixed window st rec bol eol key)))
      (goto-char bol)
      (when (and adaptive-fill-mode adaptive-fill-regexp
                 (looking-at adaptive-fill-regexp))
        (goto-char (min eol (match-end 0))))
      (skip-chars-forward " \t" eol)
      (let* ((inner (and from (> from bol)))
             (pstart (if inner (max from (point)) (point)))
             (offset (olb-visual--key-offset key))
             (prefix (if (> (point) bol) (olb-pixel-text-width window bol (point)) 0))
             (width (- (olb-visual--key-width key) prefix)))
        (when (> (+ offset prefix) 0)
          (overlay-put rec 'wrap-prefix `(space :width (,(+ offset prefix)))))
        ;; Every line of a span inside the line is a continuation line.
        (let ((lead (if inner (+ offset prefix) offset)))
          (when (> lead 0)
            (overlay-put rec 'line-prefix `(space :width (,lead)))))
        (if (or (<= width 0) (>= pstart eol))
            1
          (let* ((unit (olb-visual--key-column key))
                 ;; ASCII has no right-to-left text and no kinsoku.
                 (plain (save-excursion
                          (goto-char pstart)
                          (= (skip-chars-forward "\0-\177" eol) (- eol pstart))))
                 (bidi (and (not plain)
                            (save-excursion (re-search-forward "\\cR" eol t))))
                 (m (setq olb-visual--last-measured
                          (olb-pixel-measure window pstart eol width unit
                                             olb-visual--last-measured
                                             (and (not bidi)
                                                  (olb-visual--state-dictionary st)))))
                 (n (olb-measure-count m)))
            (olb-visual--note-faces st (olb-pixel-measured-faces m)
                                    (window-frame window))
            (when (and (eq cut 'forced) (> n 0)
                       (< (aref (olb-measured-ends m) (1- n)) eol))
              (olb-visual--end-with-a-line m eol)
              (setq n (1+ n)))
            (if (or (< n 1) (and (< n 2) (not cut)))
                1
              (let* ((breaks (if (< n 2) (list n) (olb-visual--breaks m bidi plain)))
                     (breaks (if (eq cut 'forced) (butlast breaks) breaks))
                     (breaks (if (eq cut 'free)
                                 (butlast breaks (min 1 (1- (length breaks))))
                               breaks))
                     (last (car (last breaks)))
                     (end (if (< last n) (aref (olb-measured-starts m) last) eol)))
                (when (eq cut 'free)
                  (move-overlay rec (overlay-start rec) end))
                (olb-visual--show window rec m breaks offset prefix (and (not inner) end))
                (when (and cut (= last n) (> n 0)
                           (< (aref (olb-measured-ends m) (1- n)) eol))
                  ;; The span ends at a screen line's start.
                  (overlay-put rec 'olb-visual-children
                               (olb-visual--line-end-gap
                                window (aref (olb-measured-ends m) (1- n)) eol
                                (overlay-get rec 'olb-visual-children))))
                (length breaks)))))))))

(defun olb-visual--end-with-a-line (m end)
  "Add to the measured line M a box at END as wide as a line.
The box can only stand on a line of its own, the search's last: the
line before it, which ends at a span's forced end, is then set as any
other line, justified, rather than as a paragraph's last."
  (let ((n (olb-measure-count m)))
    (setf (olb-measured-starts m) (vconcat (olb-measured-starts m) (list end))
          (olb-measured-ends m) (vconcat (olb-measured-ends m) (list end))
          (olb-measured-widths m) (vconcat (olb-measured-widths m)
                                           (list (olb-measured-width m)))
          (olb-measured-spaces m) (vconcat (olb-measured-spaces m)
                                           (list (max 1 (aref (olb-measured-spaces m)
                                                              (max 0 (1- n)))))))
    (when (olb-measured-hyphen-widths m)
      (setf (olb-measured-hyphen-widths m)
            (vconcat (olb-measured-hyphen-widths m) (list 0))))
    (when (olb-measured-script-stretches m)
      (setf (olb-measured-script-stretches m)
            (vconcat (olb-measured-script-stretches m) (list 0))))))

(defun olb-visual--layout-prefixed (window st rec bol eol key)
  "Wrap the line BOL..EOL, to which another mode gave prefixes, for WINDOW.
ST, REC and KEY are those of `olb-visual--layout'.  The first line
has room for what that mode's `line-prefix' leaves, the others for
what its `wrap-prefix' leaves; the prefixes stay as they are, and
the lines after a break show the `wrap-prefix', as Emacs's own
continuation lines do.  A prefix whose width cannot be told leaves
the line to Emacs, as are a line that `paragraph-separate' matches
and one with right-to-left text, which may come here too."
  (goto-char bol)
  (if (or (olb-visual--separator-p)
          (re-search-forward "\\cR" eol t))
      1
    (olb-visual--layout-foreign window st rec bol eol key)))

(declare-function org-item-re "org-list")

(defun olb-visual--separator-p ()
  "Whether the line at point separates paragraphs and is left as it is.
Org counts its list items as separators, for they start paragraphs
of their own; they are wrapped like paragraphs."
  (and (looking-at paragraph-separate)
       (not (and (derived-mode-p 'org-mode) (fboundp 'org-item-re)
                 (looking-at-p (org-item-re))))))

(defun olb-visual--layout-foreign (window st rec bol eol key)
  "Wrap BOL..EOL with the foreign prefixes, as `olb-visual--layout-prefixed' asks.
WINDOW, ST, REC and KEY are those of `olb-visual--layout'."
  (let* ((wrap (olb-visual--foreign window bol 'wrap-prefix))
         (pstart (save-excursion (goto-char bol) (skip-chars-forward " \t" eol) (point)))
         (wrap-width (and (< pstart eol) (olb-visual--prefix-width window bol wrap)))
         ;; The display engine counts the `line-prefix' in.
         (first-x (and wrap-width
                       (if (> pstart bol)
                           (olb-pixel-text-width window bol pstart)
                         (olb-visual--prefix-width
                          window bol (olb-visual--foreign window bol 'line-prefix))))))
    (if (not (and first-x (> (- (olb-visual--key-width key) first-x) 0)
                  (> (- (olb-visual--key-width key) wrap-width) 0)))
        1
      (let* ((m (setq olb-visual--last-measured
                      (olb-pixel-measure window pstart eol
                                         (- (olb-visual--key-width key) wrap-width)
                                         (olb-visual--key-column key)
                                         olb-visual--last-measured
                                         (olb-visual--state-dictionary st))))
             (n (olb-measure-count m)))
        (setf (olb-measured-first-width m) (- (olb-visual--key-width key) first-x))
        (olb-visual--note-faces st (olb-pixel-measured-faces m) (window-frame window))
        (if (< n 2)
            1
          (let ((breaks (olb-visual--breaks m)))
            (olb-visual--show window rec m breaks 0 wrap-width eol
                              (cons (or wrap "") first-x))
            (length breaks)))))))

(defun olb-visual--foreign (window pos prop)
  "The value of PROP, `line-prefix' or `wrap-prefix', at POS, not ours in WINDOW."
  (or (cl-some (lambda (o)
                 (and (not (overlay-get o 'olb-visual))
                      (memq (overlay-get o 'window) (list nil window))
                      (overlay-get o prop)))
               (overlays-at pos))
      (get-text-property pos prop)))

(defun olb-visual--prefix-width (window bol prefix)
  "Width in pixels of PREFIX as the line prefix of the line at BOL in WINDOW.
The display engine tells it, from the line's first character shown
with PREFIX and with none, as another mode's strings and faces are
drawn: a prefix string takes the buffer's remapped default face."
  (if (null prefix)
      0
    (let ((o (make-overlay bol (1+ bol))))
      (unwind-protect
          (progn
            (overlay-put o 'window window)
            (overlay-put o 'priority most-positive-fixnum)
            (overlay-put o 'line-prefix prefix)
            (let ((with (car (window-text-pixel-size window bol (1+ bol)))))
              (overlay-put o 'line-prefix "")
              (- with (car (window-text-pixel-size window bol (1+ bol))))))
        (delete-overlay o)))))

(defun olb-visual--breaks (m &optional bidi plain)
  "The line ends of the measured line M, as an ascending list of gaps.
Any gap may end a line: the rules of filling that keep a break away
from a period with one space after it, or from what looks like a
paragraph start, guard text that filling joins again, and a display
never does.  A word wider than a line stands on a line of its own,
and the words around it are broken on their own: a search over the
whole line could as well bridge it with one overfull line holding
them all.  BIDI non-nil says that the line has right-to-left text,
PLAIN that it is all ASCII, as `olb-visual--forbidden-gaps' needs to
know."
  (car (olb-break-paragraph m olb-visual-justify
                            (and (not plain) (olb-visual--forbidden-gaps m bidi)))))

(defun olb-visual--forbidden-gaps (m bidi)
  "The gaps of the measured line M at which no screen line may end.
An ascending list.  The kinsoku rules hold at spaces: a screen line
of CJK text should no more start with a closing bracket or end with
an opening one than a filled line (between two characters the
measure has kept them already).  BIDI non-nil says that the line has
right-to-left text: the display engine reorders a displayed line end
that falls inside a run of left-to-right text with that run, and so
shows it elsewhere, so such a line ends only at a space that parts
no such run."
  (let ((n (olb-measure-count m)) (gaps nil) (k 1)
        (spaces (olb-measured-spaces m)))
    (while (< k n)
      (when (or (and enable-kinsoku (olb-measure-kinsoku-p m k))
                (and bidi
                     (or (= (aref spaces k) 0)
                         (and (olb-visual--strong-left-to-right-p
                               (aref (olb-measured-ends m) (1- k)) -1)
                              (olb-visual--strong-left-to-right-p
                               (aref (olb-measured-starts m) k) 1)))))
        (push k gaps))
      (setq k (1+ k)))
    (nreverse gaps)))

(defun olb-visual--strong-left-to-right-p (pos direction)
  "Non-nil when the next strong character from POS in DIRECTION is left to right.
DIRECTION is 1 to look forward from the character at POS, -1 to look
back from the one before it.  Punctuation and spaces take the
direction of the text around them, so they are looked past; numbers
count as left to right.  The search stops at the line's end."
  (let ((class nil) (p (if (> direction 0) pos (1- pos))))
    (while (and (>= p (point-min)) (< p (point-max))
                (not (eq (char-after p) ?\n))
                (not (memq (setq class (get-char-code-property (char-after p) 'bidi-class))
                           '(L R AL EN AN))))
      (setq class nil p (+ p direction)))
    (memq class '(L EN AN))))

(defun olb-visual--prefixed-p (window pos)
  "Whether the line at POS has a line or wrap prefix that is not ours in WINDOW."
  (or (get-text-property pos 'line-prefix)
      (get-text-property pos 'wrap-prefix)
      (cl-some (lambda (o)
                 (and (not (overlay-get o 'olb-visual))
                      (or (overlay-get o 'line-prefix) (overlay-get o 'wrap-prefix))
                      (memq (overlay-get o 'window) (list nil window))))
               (overlays-at pos))))

;;;; Records and windows

(defvar olb-visual-mode)

(defvar-local olb-visual--updating nil
  "Non-nil while this buffer is being wrapped for a window.")

(defvar-local olb-visual--timer nil
  "Timer of a pending redisplay after refontification, or nil.")

(defvar-local olb-visual--reported nil
  "Non-nil once an error of this buffer's wrapping has been reported.")

(defvar-local olb-visual--own-visual-line nil
  "Non-nil when the mode turned `visual-line-mode' on itself.")

(defvar-local olb-visual--owner nil
  "The buffer that this buffer's overlays and state of the mode belong to.
Cloning a buffer, as `clone-indirect-buffer' and `make-indirect-buffer'
do, copies its overlays and local variables into the clone, where
this then names another buffer.")

(defun olb-visual--adopt ()
  "Drop what the current buffer copied from the buffer it is a clone of.
The copied records would name overlays of that buffer, and their
windows; the clone wraps itself anew."
  (unless (eq olb-visual--owner (current-buffer))
    (save-restriction
      (widen)
      (dolist (o (overlays-in (point-min) (point-max)))
        (when (overlay-get o 'olb-visual)
          (delete-overlay o))))
    ;; New values: the copied ones are shared with the other buffer.
    (setq olb-visual--windows nil
          olb-visual--timer nil
          olb-visual--reported nil
          olb-visual--owner (current-buffer))))

(defun olb-visual--state (window)
  "The state of the current buffer for WINDOW, made when first needed."
  (or (cdr (assq window olb-visual--windows))
      (let ((st (olb-visual--state-create)))
        (push (cons window st) olb-visual--windows)
        st)))

(defun olb-visual--delete-record (rec)
  "Delete the record overlay REC and the overlays it made."
  (mapc #'delete-overlay (overlay-get rec 'olb-visual-children))
  (delete-overlay rec))

(defun olb-visual--drop (st)
  "Delete every record of the window state ST."
  (mapc #'olb-visual--delete-record (olb-visual--state-records st))
  (setf (olb-visual--state-records st) nil))

(defvar-local olb-visual--dropped 0
  "Counts the calls of `olb-visual--forget' that made records stale.")

(defun olb-visual--forget (beg end)
  "Mark stale the records of every window for the lines in BEG..END.
A stale record is wrapped again when its window next shows it.
Return non-nil if there was any."
  (let ((any nil))
    (dolist (o (overlays-in beg end))
      (when (eq (overlay-get o 'olb-visual-kind) 'line)
        (setq any t)
        (overlay-put o 'olb-visual-stale t)))
    (when any (cl-incf olb-visual--dropped))
    any))

(defun olb-visual--column-px (window)
  "Width in pixels of a column of the current buffer's default face in WINDOW."
  (window-font-width window))

(defun olb-visual--key (window st)
  "What the wrapping of the current buffer in WINDOW depends on.
Return an `olb-visual--key'.  ST is WINDOW's state, which keeps the
hyphenation dictionary; the width of a column, which costs a window
selection to find, is taken from its key while what it depends on
stays the same."
  (let* ((graphic (display-graphic-p (window-frame window)))
         (area (- (window-body-width window t)
                  (if (bound-and-true-p display-line-numbers)
                      (with-selected-window window (line-number-display-width t))
                    0)))
         (old (olb-visual--state-key st))
         (column (if (and old
                          (equal (olb-visual--key-area old) area)
                          (equal (olb-visual--key-graphic old) graphic)
                          (equal (olb-visual--key-remapping old)
                                 face-remapping-alist)
                          (equal (olb-visual--key-visual-width old)
                                 olb-visual-width)
                          (equal (olb-visual--key-center old) olb-visual-center))
                     (olb-visual--key-column old)
                   (if graphic (olb-visual--column-px window) 1)))
         (measure (if olb-visual-width (min area (* olb-visual-width column)) area))
         (offset (if (and olb-visual-center (< measure area))
                     (/ (- area measure) 2)
                   0)))
    (olb-visual--key-create
     :width (1- measure) :offset offset :justify (and olb-visual-justify t)
     :graphic graphic :remapping face-remapping-alist :column column
     :space-width olb-space-width :area area :visual-width olb-visual-width
     :center olb-visual-center
     :dictionary
     (let ((dictionary (and olb-visual-hyphenate (olb-hyphen-dictionary))))
       (setf (olb-visual--state-dictionary st) dictionary)
       (and dictionary (olb-hyphen-dictionary-file dictionary))))))

(defun olb-visual--faces-changed-p (st window)
  "Whether a face measured for ST now has another font in WINDOW's frame."
  (let ((frame (window-frame window)))
    (cl-some (lambda (cell) (not (equal (face-font (car cell) frame) (cdr cell))))
             (olb-visual--state-faces st))))

(defun olb-visual--record-at (window bol eol)
  "The record of WINDOW for the line BOL..EOL, or nil.
A record of WINDOW found there that does not span the line is deleted."
  (let ((found nil))
    (dolist (o (overlays-in bol (1+ bol)))
      (when (and (eq (overlay-get o 'olb-visual) window)
                 (eq (overlay-get o 'olb-visual-kind) 'line))
        (if (and (= (overlay-start o) bol) (= (overlay-end o) eol) (not found))
            (setq found o)
          (olb-visual--delete-record o))))
    found))

(defun olb-visual--ensure (window st bol eol key)
  "The record of WINDOW for the line BOL..EOL, wrapping the line if needed.
ST is WINDOW's state and KEY its wrapping key, as for `olb-visual--layout'."
  (when (and jit-lock-mode
             (text-property-any bol (min (1+ eol) (point-max)) 'fontified nil))
    ;; Faces first: the words are measured in them, and refontified
    ;; text drops the records made for its old faces.
    (jit-lock-fontify-now bol (1+ eol)))
  (let ((rec (olb-visual--record-at window bol eol)))
    (cond
     ((and rec (not (overlay-get rec 'olb-visual-stale)))
      rec)
     (rec
      ;; An edited line: wrapped again with its own overlays.
      (let ((olb-visual--spare (overlay-get rec 'olb-visual-children)))
        (overlay-put rec 'olb-visual-stale nil)
        (overlay-put rec 'olb-visual-children nil)
        (overlay-put rec 'wrap-prefix nil)
        (overlay-put rec 'line-prefix nil)
        (overlay-put rec 'olb-visual-widths nil)
        (overlay-put rec 'olb-visual-rows
                     (olb-visual--layout window st rec bol eol key))
        (mapc #'delete-overlay olb-visual--spare))
      rec)
     (t
      ;; Text typed at the end of the line belongs to the line, so the
      ;; record's end advances.
      (setq rec (make-overlay bol eol nil t t))
      (overlay-put rec 'olb-visual window)
      (overlay-put rec 'window window)
      (overlay-put rec 'olb-visual-kind 'line)
      (overlay-put rec 'olb-visual-rows
                   (olb-visual--layout window st rec bol eol key))
      (push rec (olb-visual--state-records st))
      rec))))

(defun olb-visual--rows-from (rec pos)
  "Screen lines of the record REC from the one containing POS on.
A span of a long line that ends at a screen line's start counts no
line after its last break; one left to Emacs counts as many lines as
its layout guessed."
  (let ((rows (if (overlay-get rec 'olb-visual-cut) 0 1)) (any nil))
    (dolist (o (overlay-get rec 'olb-visual-children))
      (when (eq (overlay-get o 'olb-visual-kind) 'break)
        (setq any t)
        (when (> (overlay-end o) pos)
          (setq rows (1+ rows)))))
    (if any rows (max 1 (or (overlay-get rec 'olb-visual-rows) 1)))))

(defun olb-visual--line-end ()
  "End of the line at point, ignoring fields."
  (save-excursion (skip-chars-forward "^\n") (point)))

(defvar olb-visual--long-line 12000
  "Length from which a logical line is wrapped in spans.
A shorter line is wrapped whole whenever a window shows some of it.")

(defvar olb-visual--span-size 2500
  "About how many characters of a long line a span measures.")

(defun olb-visual--line-end-within (pos)
  "End of the line at POS, or nil when it is over `olb-visual--long-line' away.
Neither the match data nor point change."
  (save-excursion
    (goto-char pos)
    (skip-chars-forward "^\n" (+ pos olb-visual--long-line))
    (and (or (eobp) (eq (char-after) ?\n)) (point))))

(defun olb-visual--span (window st bol pos key rows)
  "The record of WINDOW for the span around POS of the long line at BOL.
ST is WINDOW's state and KEY its wrapping key, as for `olb-visual--layout'.
A long line is wrapped in spans of about `olb-visual--span-size'
characters, each from the start of a screen line, so that the work
is bounded by what windows show, not by the line's length; a new
span is no longer than the ROWS screen lines still to fill need.  A span
starts at POS when none holds it, as when the window starts inside
the line, and ends where the next span of WINDOW starts if that is
near enough, else at the start of a screen line close to its size.
A stale span is wrapped anew from its start; stale spans after it
are dropped, to be made again from its new end."
  (let ((rec nil))
    (dolist (o (overlays-in pos (1+ pos)))
      (when (and (eq (overlay-get o 'olb-visual) window)
                 (eq (overlay-get o 'olb-visual-kind) 'line))
        (if (and (not rec) (overlay-get o 'olb-visual-span)
                 (< (overlay-start o) (overlay-end o)))
            (setq rec o)
          ;; A record of the whole line from before it was long, or
          ;; a span that an edit emptied or overlaps the first.
          (olb-visual--delete-record o))))
    (let* ((from (if rec (overlay-start rec) pos))
           (cap (min (point-max)
                     (+ from (if rec
                                 (max olb-visual--span-size (- (overlay-end rec) from))
                               (min olb-visual--span-size
                                    ;; A column is no narrower than most letters.
                                    (* (+ rows 2)
                                       (max 20 (/ (olb-visual--key-width key)
                                                  (olb-visual--key-column key))))))))))
      (when (and jit-lock-mode
                 (text-property-any from (min (1+ cap) (point-max)) 'fontified nil))
        (jit-lock-fontify-now from (min (1+ cap) (point-max))))
      (if (and rec (overlay-buffer rec) (not (overlay-get rec 'olb-visual-stale)))
          rec
        (when (and rec (not (overlay-buffer rec)))
          (setq rec nil))
        (let* ((eol (save-excursion
                      (goto-char from)
                      (skip-chars-forward "^\n" cap)
                      (and (or (eobp) (eq (char-after) ?\n)) (point))))
               (next (olb-visual--next-span window from (or eol cap)))
               (cut (cond (next 'forced) (eol nil) (t 'free)))
               (end (or next eol
                        (save-excursion
                          (goto-char cap)
                          (skip-chars-backward "^ \t" from)
                          (if (> (point) from) (point) cap)))))
          (if rec
              (move-overlay rec from end)
            (setq rec (make-overlay from end nil t t))
            (overlay-put rec 'olb-visual window)
            (overlay-put rec 'window window)
            (overlay-put rec 'olb-visual-kind 'line)
            (overlay-put rec 'olb-visual-span t)
            (push rec (olb-visual--state-records st)))
          ;; A span typed in is wrapped again with its own overlays.
          (let ((olb-visual--spare (overlay-get rec 'olb-visual-children)))
            (dolist (prop '(olb-visual-stale olb-visual-children wrap-prefix
                                             line-prefix olb-visual-widths))
              (overlay-put rec prop nil))
            (overlay-put rec 'olb-visual-cut (and cut t))
            (overlay-put rec 'olb-visual-rows
                         (olb-visual--layout window st rec bol end key from cut))
            (mapc #'delete-overlay olb-visual--spare))
          rec)))))

(defun olb-visual--next-span (window from limit)
  "Start of the first span of WINDOW after FROM and up to LIMIT, or nil.
Stale spans there are deleted, and so are spans that no longer start
after whitespace, the start of a screen line."
  (let ((next nil))
    (dolist (o (overlays-in (1+ from) (1+ limit)))
      (when (and (eq (overlay-get o 'olb-visual) window)
                 (overlay-get o 'olb-visual-span)
                 (> (overlay-start o) from)
                 (<= (overlay-start o) limit))
        (if (or (overlay-get o 'olb-visual-stale)
                (not (memq (char-before (overlay-start o)) '(?\s ?\t))))
            (olb-visual--delete-record o)
          (when (or (null next) (< (overlay-start o) next))
            (setq next (overlay-start o))))))
    next))

(defun olb-visual--next-visible-line ()
  "Move to the start of the next line that is not invisible; nil at the end."
  (let ((eol (olb-visual--line-end)))
    (when (< eol (point-max))
      (goto-char (1+ eol))
      (while (and (< (point) (point-max)) (invisible-p (point)))
        (goto-char (next-single-char-property-change (point) 'invisible))
        (forward-line 0)
        (when (invisible-p (point))
          (goto-char (1+ (olb-visual--line-end)))))
      t)))

(defun olb-visual--wrap-view (window st start key)
  "Wrap the lines of the current buffer that WINDOW displays from START.
ST is WINDOW's state and KEY its wrapping key, as for `olb-visual--layout'.
No more is wrapped: scrolling may then compute a new start on lines
that Emacs wraps, and `olb-visual--align-start' moves it to the start
of the screen line that holds it once they are wrapped anew."
  (let* ((screen (+ 2 (window-body-height window)))
         (gen (cl-incf (olb-visual--state-generation st)))
         (seen 0))
    (save-excursion
      (goto-char start)
      (forward-line 0)
      (let ((rows 0) (from start) (more t))
        (while (and more (< rows screen))
          (let* ((bol (point)) (eol (olb-visual--line-end-within bol)))
            (cond
             ((null eol)
              ;; A long line: its spans from the one that holds FROM.
              (let ((pos (max from bol)) (rec nil))
                (while (and pos (< rows screen))
                  (setq rec (olb-visual--span window st bol pos key (- screen rows)))
                  (overlay-put rec 'olb-visual-seen gen)
                  (setq seen (1+ seen)
                        rows (+ rows (olb-visual--rows-from rec pos))
                        pos (and (overlay-get rec 'olb-visual-cut) (overlay-end rec))))
                (if pos
                    (setq more nil)
                  (goto-char (overlay-end rec)))))
             ((= bol eol)
              (setq rows (1+ rows)))
             (t
              (let ((rec (olb-visual--ensure window st bol eol key)))
                (overlay-put rec 'olb-visual-seen gen)
                (setq seen (1+ seen))
                (setq rows (+ rows (olb-visual--rows-from rec from)))))))
          (setq from (point-min) more (and more (olb-visual--next-visible-line))))))
    ;; Keep the records of a window near what it shows: far away ones
    ;; would only slow down redisplay and editing.
    ;; Of the spans of long lines, as many are kept as are shown, the
    ;; newest: enough to scroll back by a screen.
    (let* ((records (cl-delete-if-not #'overlay-buffer (olb-visual--state-records st)))
           (crowded (> (length records) (+ 64 (* 4 seen))))
           (spans seen))
      (setq records
            (cl-delete-if (lambda (rec)
                            (unless (eql (overlay-get rec 'olb-visual-seen) gen)
                              (when (or crowded
                                        (and (overlay-get rec 'olb-visual-span)
                                             (< (cl-decf spans) 0)))
                                (olb-visual--delete-record rec)
                                t)))
                          records))
      (setf (olb-visual--state-records st) records))))

(defun olb-visual--align-start (window start)
  "Move WINDOW's START back to the start of its screen line.
Redisplay may have chosen START on lines as Emacs wraps them; once
they are wrapped anew, START can fall inside a screen line, which
would then be shown in part."
  (let ((rec (or (cl-find-if (lambda (o)
                               (and (eq (overlay-get o 'olb-visual) window)
                                    (overlay-get o 'olb-visual-span)
                                    (<= (overlay-start o) start)))
                             (overlays-in start (1+ start)))
                 (save-excursion
                   (goto-char start)
                   (forward-line 0)
                   (let ((eol (olb-visual--line-end-within (point))))
                     (and eol (olb-visual--record-at window (point) eol)))))))
    (when rec
      (let ((row (overlay-start rec)))
        (dolist (o (overlay-get rec 'olb-visual-children))
          (when (and (eq (overlay-get o 'olb-visual-kind) 'break)
                     (<= (overlay-end o) start)
                     (> (overlay-end o) row))
            (setq row (overlay-end o))))
        (unless (= row start)
          (set-window-start window row t))))))

(defun olb-visual--update (window &optional start)
  "Wrap what WINDOW displays of the current buffer, from START or its start."
  (when (and olb-visual-mode
             (window-live-p window)
             (eq (window-buffer window) (current-buffer))
             (not (window-minibuffer-p window)))
    (olb-visual--adopt)
    (let ((st (olb-visual--state window))
          (key (olb-visual--key window (olb-visual--state window)))
          (olb-visual--updating t)
          (olb-visual--point (window-point window)))
      (unless (and (equal key (olb-visual--state-key st))
                   (not (olb-visual--faces-changed-p st window)))
        (olb-visual--drop st)
        (setf (olb-visual--state-done st) nil)
        ;; The remapping can change in place: the state keeps a copy.
        (setf (olb-visual--state-key st) (olb-visual--key-copy key)
              (olb-visual--key-remapping (olb-visual--state-key st))
              (copy-tree (olb-visual--key-remapping key))
              (olb-visual--state-faces st)
              (list (cons 'default (face-font 'default (window-frame window))))))
      (when (> (olb-visual--key-width key) 0)
        (let* ((start (or start (window-start window)))
               (done (list start (window-body-height window)
                           (buffer-chars-modified-tick) olb-visual--dropped)))
          ;; Most redisplays follow a cursor motion that changed nothing.
          (unless (equal done (olb-visual--state-done st))
            (olb-visual--wrap-view window st start key)
            (olb-visual--align-start window start)
            (setf (olb-visual--state-done st)
                  (list (window-start window) (window-body-height window)
                        (buffer-chars-modified-tick) olb-visual--dropped)))))
      (olb-visual--prune))))

(defun olb-visual--prune ()
  "Forget the windows that no longer show the current buffer."
  (setq olb-visual--windows
        (cl-delete-if (lambda (cell)
                        (unless (and (window-live-p (car cell))
                                     (eq (window-buffer (car cell)) (current-buffer)))
                          (olb-visual--drop (cdr cell))
                          t))
                      olb-visual--windows)))

;;;; Hooks

(defmacro olb-visual--guard (&rest body)
  "Run BODY; report its first error in this buffer and signal nothing.
BODY runs from redisplay, where an error must not escape."
  (declare (indent 0) (debug t))
  `(condition-case err
       (progn ,@body)
     (error
      (unless olb-visual--reported
        (setq olb-visual--reported t)
        (message "olb-visual-mode in %s: %s" (buffer-name)
                 (error-message-string err))))))

(defun olb-visual--pre-redisplay (window)
  "Wrap what WINDOW is about to show."
  (olb-visual--guard (olb-visual--update window)))

(defun olb-visual--scrolled (window start)
  "Wrap what WINDOW displays from its new START."
  (olb-visual--guard (olb-visual--update window start)))

(defun olb-visual--forget-lines (beg end &optional exact)
  "Mark stale the records of every window for the lines of the text BEG..END.
END is exclusive: a line that starts at END is not touched.  In a
long line only the spans that BEG..END touches are, and the spans
next to it unless EXACT.  Return non-nil if there was a record."
  (save-excursion
    (let ((lbeg (progn (goto-char beg) (line-beginning-position)))
          (lend (olb-visual--line-end-within (max beg (1- end)))))
      (if (and lend (<= (- lend lbeg) olb-visual--long-line))
          (progn
            ;; A line that was long before the change is wrapped whole.
            (dolist (o (overlays-in lbeg lend))
              (when (overlay-get o 'olb-visual-span)
                (olb-visual--delete-record o)))
            (olb-visual--forget lbeg lend))
        (olb-visual--forget (max lbeg (if exact beg (1- beg)))
                            (min (point-max) (if exact end (1+ end))))))))

(defun olb-visual--after-change (beg end _length)
  "Drop the records of the lines that the change of BEG..END touched."
  (olb-visual--guard
    (olb-visual--adopt)
    (olb-visual--forget-lines beg end)
    ;; A base buffer and its indirect buffers share their text, but
    ;; only the buffer edited runs the hook.
    (let ((self (current-buffer))
          (text (or (buffer-base-buffer (current-buffer)) (current-buffer))))
      (dolist (b (buffer-list))
        (when (and (not (eq b self))
                   (eq (or (buffer-base-buffer b) b) text)
                   (buffer-local-value 'olb-visual-mode b))
          (with-current-buffer b
            (save-restriction
              (widen)
              (olb-visual--adopt)
              (olb-visual--forget-lines beg end))))))))

(defun olb-visual--fontified (beg end)
  "Drop the records of the lines in BEG..END, whose faces were just renewed.
Outside an update this runs from redisplay, which then shows the lines
as Emacs wraps them: a redisplay is asked for to wrap them again."
  (olb-visual--guard
    (olb-visual--adopt)
    (when (and (olb-visual--forget-lines beg end t)
               (not olb-visual--updating)
               (not olb-visual--timer))
      (setq olb-visual--timer
            (run-with-timer 0 nil #'olb-visual--refresh (current-buffer)))))
  nil)

(defun olb-visual--refresh (buffer)
  "Redisplay the windows of BUFFER, if it still lives."
  (when (buffer-live-p buffer)
    (with-current-buffer buffer
      (setq olb-visual--timer nil)
      (force-window-update buffer))))

;;;; The modes

(defun olb-visual--enable ()
  "Set up the current buffer for `olb-visual-mode'."
  (unless visual-line-mode
    (visual-line-mode 1)
    (setq olb-visual--own-visual-line t))
  (add-hook 'pre-redisplay-functions #'olb-visual--pre-redisplay nil t)
  (add-hook 'window-scroll-functions #'olb-visual--scrolled nil t)
  (add-hook 'after-change-functions #'olb-visual--after-change nil t)
  (add-hook 'change-major-mode-hook #'olb-visual--disable nil t)
  (add-hook 'kill-buffer-hook #'olb-visual--cancel-timer nil t)
  (jit-lock-register #'olb-visual--fontified)
  (setq olb-visual--owner (current-buffer))
  (force-window-update (current-buffer)))

(defun olb-visual--cancel-timer ()
  "Cancel the pending redisplay of the current buffer."
  ;; A clone's copy of the variable names its original's timer.
  (when (and olb-visual--timer (eq olb-visual--owner (current-buffer)))
    (cancel-timer olb-visual--timer)
    (setq olb-visual--timer nil)))

(defun olb-visual--disable ()
  "Remove everything `olb-visual-mode' added to the current buffer."
  (remove-hook 'pre-redisplay-functions #'olb-visual--pre-redisplay t)
  (remove-hook 'window-scroll-functions #'olb-visual--scrolled t)
  (remove-hook 'after-change-functions #'olb-visual--after-change t)
  (remove-hook 'change-major-mode-hook #'olb-visual--disable t)
  (remove-hook 'kill-buffer-hook #'olb-visual--cancel-timer t)
  (jit-lock-unregister #'olb-visual--fontified)
  (olb-visual--cancel-timer)
  (save-restriction
    (widen)
    (dolist (o (overlays-in (point-min) (point-max)))
      (when (overlay-get o 'olb-visual)
        (delete-overlay o))))
  (when olb-visual--own-visual-line
    (visual-line-mode -1))
  (kill-local-variable 'olb-visual--own-visual-line)
  (kill-local-variable 'olb-visual--windows)
  (kill-local-variable 'olb-visual--reported)
  (kill-local-variable 'olb-visual--owner)
  (force-window-update (current-buffer)))

;;;###autoload
(define-minor-mode olb-visual-mode
  "Toggle wrapping long lines at total-fit breaks, for display only.
Each long line is shown broken where the total-fit search puts its
breaks for the width of each window that shows it, or for
`olb-visual-width' columns.  With `olb-visual-justify' the lines end
exactly at the right edge.  The buffer's text does not change.  The
mode turns on `visual-line-mode', whose motion commands move by the
lines shown."
  :lighter " OLBv"
  :group 'olb-visual
  (if olb-visual-mode
      (olb-visual--enable)
    (olb-visual--disable)))

(defun olb-visual--turn-on ()
  "Turn on `olb-visual-mode' in a buffer of text."
  (when (and (derived-mode-p 'text-mode) (not (minibufferp)))
    (olb-visual-mode 1)))

;;;###autoload
(define-globalized-minor-mode global-olb-visual-mode olb-visual-mode
  olb-visual--turn-on
  :group 'olb-visual)

(defun olb-visual-unload-function ()
  "Turn display-only wrapping off everywhere before `olb-visual' is unloaded."
  (global-olb-visual-mode -1)
  (dolist (buffer (buffer-list))
    (with-current-buffer buffer
      (when olb-visual-mode
        (olb-visual-mode -1))))
  (olb-unload-leftovers)
  ;; Go on with the standard unloading.
  nil)

(provide 'olb-visual)

;;; olb-visual.el ends here
