;;; olb-visual.el --- Display-only total-fit wrapping of long lines  -*- lexical-binding: t; -*-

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
;; A paragraph, as `forward-paragraph' sees it, is wrapped line by
;; line: a hard newline inside it stays a break, and the line before
;; it is set as a last line.  The paragraph's indentation, or the
;; prefix that `adaptive-fill-regexp' finds, is the continuation lines'
;; indentation.
;;
;; Left as they are, greedily wrapped by `visual-line-mode': lines
;; that `paragraph-separate' matches (blank lines, tables in Org, but
;; not Org's list items), and lines with right-to-left text (the bidi
;; reordering of a line is not what the measure walks).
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
(require 'olb-hyphen)

(defvar-local olb-visual--windows nil
  "Alist of (WINDOW . STATE) for the windows this buffer is wrapped for.")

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
  :group 'olb)

(defcustom olb-visual-center nil
  "Whether text narrower than its window is centred in it.
This matters only when `olb-visual-width' is set."
  :type 'boolean
  :initialize #'custom-initialize-default
  :set #'olb-visual--set-option
  :group 'olb)

(defcustom olb-visual-justify nil
  "Whether wrapped lines end at the right edge of the text.
When non-nil, the spaces of every line but a paragraph's last are
widened, or narrowed a little, so that the line is exactly as wide as
the text."
  :type 'boolean
  :initialize #'custom-initialize-default
  :set #'olb-visual--set-option
  :group 'olb)

(defcustom olb-visual-hyphenate t
  "Whether words are hyphenated when a dictionary exists for the buffer.
The dictionary is the one `olb-hyphen-dictionary' finds.  The hyphen
is only shown at the end of a screen line; the buffer does not change."
  :type 'boolean
  :initialize #'custom-initialize-default
  :set #'olb-visual--set-option
  :group 'olb)

;;;; Per-window state

(cl-defstruct (olb-visual--state (:constructor olb-visual--state-create)
                                 (:copier nil))
  "What a buffer keeps for one window that shows it."
  (key nil :documentation "What the records were made for.")
  (records nil :documentation "The record overlays, newest first.")
  (faces nil :documentation "Alist (FACE . FONT-NAME) of the faces measured.")
  (dictionary nil :documentation "The hyphenation dictionary, or nil for none.")
  (generation 0 :documentation "Counts the updates, to tell records seen.")
  (done nil :documentation
        "What the last full update saw: window start and height, the
buffer's modification tick and its count of dropped records.  While
they stay the same, there is nothing to wrap."))

;;;; Showing the breaks

(defvar olb-visual--spare nil
  "Overlays of WINDOW's line being wrapped again, to be moved rather than made.
Typing re-wraps a line at every key; moving its overlays spares the
garbage collector and Emacs's overlay lists the churn.")

(defun olb-visual--overlay (window kind beg end &rest props)
  "An overlay of KIND on BEG..END that shows only in WINDOW.
It is one of `olb-visual--spare' when there is one.  PROPS are
further properties and values."
  (let ((o (pop olb-visual--spare)))
    (if o
        (progn
          (move-overlay o beg end)
          (overlay-put o 'display nil)
          (overlay-put o 'line-prefix nil)
          (overlay-put o 'priority nil))
      (setq o (make-overlay beg end nil t nil))
      (overlay-put o 'olb-visual window)
      (overlay-put o 'window window))
    (overlay-put o 'olb-visual-kind kind)
    (while props
      (overlay-put o (car props) (cadr props))
      (setq props (cddr props)))
    o))

(defun olb-visual--set-row (window m a b target kids)
  "Give the spaces between boxes A..B-1 of M widths that make the row TARGET wide.
TARGET nil keeps the row as wide as the search measured it, which
differs from the text only when `olb-space-width' is not 1.  Return
KIDS with the overlays made."
  (let* ((widths (olb-measured-widths m))
         (spaces (olb-measured-spaces m))
         (starts (olb-measured-starts m))
         (ends (olb-measured-ends m))
         (natural (aref widths a))
         (total 0)
         (k (1+ a)))
    (while (< k b)
      (setq natural (+ natural (aref spaces k) (aref widths k))
            total (+ total (aref spaces k))
            k (1+ k)))
    (when (and (< b (olb-measure-count m)) (olb-measured-pixels-hyphen-widths m))
      (setq natural (+ natural (aref (olb-measured-pixels-hyphen-widths m) (1- b)))))
    (let ((extra (if target (- target natural) 0)))
      (when (and (> b (1+ a)) (> total 0) (> (+ total extra) 0))
        ;; Spread the difference in proportion to each space's width,
        ;; rounding the running sum so that the parts add up exactly.
        (let ((k (1+ a)) (cum 0) (given 0))
          (while (< k b)
            (let* ((g (aref spaces k))
                   (share (- (floor (* extra (setq cum (+ cum g))) total) given)))
              (setq given (+ given share))
              ;; The pieces of a hyphenated word have nothing between them.
              (when (> g 0)
                (push (olb-visual--overlay
                       window 'space (aref ends (1- k)) (aref starts k)
                       'display `(space :width (,(max 0 (+ g share)))))
                      kids)))
            (setq k (1+ k)))))
      kids)))

(defun olb-visual--show (window rec m breaks offset prefix eol &optional foreign)
  "Show the breaks BREAKS of the measured line M in WINDOW.
REC is the line's record; OFFSET and PREFIX, in pixels, are the
centring offset and the width of the line's own indentation, which
the lines after a break get as `line-prefix'.  The record keeps, in
`olb-visual-widths', where each screen line is meant to end.
FOREIGN, for a line that another mode gave prefixes, is (TAIL . FIRST):
the lines after a break get TAIL, that mode's `wrap-prefix', as their
`line-prefix', and PREFIX is its width; the first line's text starts
FIRST pixels from the left."
  (let* ((n (olb-measure-count m))
         (starts (olb-measured-starts m))
         (ends (olb-measured-ends m))
         (widths (olb-measured-widths m))
         (spaces (olb-measured-spaces m))
         (justify olb-visual-justify)
         (hyphens (olb-measured-pixels-hyphen-widths m))
         (respace (or justify (/= olb-space-width 1)))
         (kids nil) (rows nil) (a 0))
    (dolist (b breaks)
      (let ((target (and justify (< b n)
                         ;; Pieces of one word have no space to widen.
                         (cl-loop for k from (1+ a) below b
                                  thereis (> (aref spaces k) 0))
                         (if (= a 0) (olb-measured-first-width m)
                           (olb-measured-width m)))))
        (when respace
          (setq kids (olb-visual--set-row window m a b target kids)))
        (push (+ (if (and foreign (= a 0)) (cdr foreign) (+ offset prefix))
                 (or target
                     (let ((w (aref widths a)) (k (1+ a)))
                       (while (< k b)
                         (setq w (+ w (aref spaces k) (aref widths k)) k (1+ k)))
                       (if (and hyphens (< b n)) (+ w (aref hyphens (1- b))) w))))
              rows))
      (when (< b n)
        (push (let ((end (aref ends (1- b))))
                (if (< end (aref starts b))
                    (olb-visual--overlay window 'break end (aref starts b) 'display "\n")
                  ;; Inside a word there is no whitespace to show as the
                  ;; line end, so the piece's last character shows itself,
                  ;; the hyphen if one is added, and the line end.  A string
                  ;; without a face of its own takes that of the character.
                  (olb-visual--overlay
                   window 'break (1- end) end
                   'display (concat (buffer-substring-no-properties (1- end) end)
                                    (if (and hyphens (> (aref hyphens (1- b)) 0)) "-" "")
                                    "\n"))))
              kids)
        (when (and (= a 0) (or foreign (> (+ offset prefix) 0)))
          (push (olb-visual--overlay window 'tail (aref starts b) eol
                                     'line-prefix
                                     (if foreign (car foreign)
                                       `(space :width (,(+ offset prefix))))
                                     'priority 1)
                kids)))
      (setq a b))
    (overlay-put rec 'olb-visual-children kids)
    (overlay-put rec 'olb-visual-widths (nreverse rows))))

(defun olb-visual--note-faces (st faces frame)
  "Remember in ST the fonts of the faces named by the face values FACES."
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

(defun olb-visual--layout (window st rec bol eol key)
  "Wrap the logical line BOL..EOL for WINDOW; REC is its record overlay.
ST is WINDOW's state and KEY its wrapping key.  Return the number of
screen lines."
  (save-excursion
    (goto-char bol)
    (if (or (olb-visual--separator-p)
            (re-search-forward "\\cR" eol t)
            (olb-visual--prefixed-p window bol))
        (olb-visual--layout-prefixed window st rec bol eol key)
      (goto-char bol)
      (when (and adaptive-fill-mode adaptive-fill-regexp
                 (looking-at adaptive-fill-regexp))
        (goto-char (min eol (match-end 0))))
      (skip-chars-forward " \t" eol)
      (let* ((pstart (point))
             (offset (nth 1 key))
             (prefix (if (> pstart bol) (olb-measure-pixel-width window bol pstart) 0))
             (width (- (nth 0 key) prefix)))
        (when (> (+ offset prefix) 0)
          (overlay-put rec 'wrap-prefix `(space :width (,(+ offset prefix)))))
        (when (> offset 0)
          (overlay-put rec 'line-prefix `(space :width (,offset))))
        (if (or (<= width 0) (>= pstart eol))
            1
          (let* ((unit (nth 5 key))
                 (m (setq olb-visual--last-measured
                          (olb-measure-pixels window pstart eol width unit
                                              olb-visual--last-measured
                                              (olb-visual--state-dictionary st))))
                 (n (olb-measure-count m)))
            (olb-visual--note-faces st (olb-measured-pixels-faces m)
                                    (window-frame window))
            (if (< n 2)
                1
              (let ((breaks (olb-visual--breaks m)))
                (olb-visual--show window rec m breaks offset prefix eol)
                (length breaks)))))))))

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
  "Wrap BOL..EOL with the foreign prefixes, as `olb-visual--layout-prefixed' says.
WINDOW, ST, REC and KEY are those of `olb-visual--layout'."
  (let* ((wrap (olb-visual--foreign window bol 'wrap-prefix))
         (pstart (save-excursion (goto-char bol) (skip-chars-forward " \t" eol) (point)))
         (wrap-width (and (< pstart eol) (olb-visual--prefix-width window bol wrap)))
         ;; The display engine counts the `line-prefix' in.
         (first-x (and wrap-width
                       (if (> pstart bol)
                           (olb-measure-pixel-width window bol pstart)
                         (olb-visual--prefix-width
                          window bol (olb-visual--foreign window bol 'line-prefix))))))
    (if (not (and first-x (> (- (nth 0 key) first-x) 0) (> (- (nth 0 key) wrap-width) 0)))
        1
      (let* ((m (setq olb-visual--last-measured
                      (olb-measure-pixels window pstart eol (- (nth 0 key) wrap-width)
                                          (nth 5 key) olb-visual--last-measured
                                          (olb-visual--state-dictionary st))))
             (n (olb-measure-count m)))
        (setf (olb-measured-first-width m) (- (nth 0 key) first-x))
        (olb-visual--note-faces st (olb-measured-pixels-faces m) (window-frame window))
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

(defun olb-visual--breaks (m)
  "The line ends of the measured line M, as an ascending list of gaps.
Any gap may end a line: the rules of filling that keep a break away
from a period with one space after it, or from what looks like a
paragraph start, guard text that filling joins again, and a display
never does.  A word wider than a line stands on a line of its own,
and the words around it are broken on their own: a search over the
whole line could as well bridge it with one overfull line holding
them all."
  (let ((unit (olb-measured-unit m)))
    (car (olb-measure-break-runs
          m (lambda (from to)
              (let ((result (olb-break (olb-measure-items m from to
                                                          olb-visual-justify)
                                       unit olb-visual-justify)))
                (cond ((null result) (cons (list to) 0.0))
                      ((= from 0) result)
                      (t (cons (mapcar (lambda (g) (+ g from)) (car result))
                               (cdr result))))))))))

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
  "What the wrapping of the current buffer in WINDOW depends on, as a list.
It holds the width for the search (the text width less the pixel or
column kept free at the right edge), the left offset that centres the
text, whether lines are justified, whether the frame is graphical,
the buffer's face remapping, which text scaling changes, the units of
a column and the space width of the model; last, the file of the
hyphenation dictionary, or nil, which is kept in ST.  ST is WINDOW's state; the
width of a column, which costs a window selection to find, is taken
from its key while the rest stays the same."
  (let* ((graphic (display-graphic-p (window-frame window)))
         (area (- (window-body-width window t)
                  (if (bound-and-true-p display-line-numbers)
                      (with-selected-window window (line-number-display-width t))
                    0)))
         (old (olb-visual--state-key st))
         (column (if (and old (equal (nthcdr 7 old)
                                     (list area graphic face-remapping-alist
                                           olb-visual-width olb-visual-center)))
                     (nth 5 old)
                   (if graphic (olb-visual--column-px window) 1)))
         (measure (if olb-visual-width (min area (* olb-visual-width column)) area))
         (offset (if (and olb-visual-center (< measure area))
                     (/ (- area measure) 2)
                   0)))
    (list (1- measure) offset (and olb-visual-justify t) graphic
          face-remapping-alist column olb-space-width
          area graphic face-remapping-alist olb-visual-width olb-visual-center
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
  "The record of WINDOW for the line BOL..EOL, wrapping the line if needed."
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
  "Screen lines of the record REC from the one that holds POS on."
  (let ((rows 1))
    (dolist (o (overlay-get rec 'olb-visual-children))
      (when (and (eq (overlay-get o 'olb-visual-kind) 'break)
                 (> (overlay-end o) pos))
        (setq rows (1+ rows))))
    rows))

(defun olb-visual--line-end ()
  "End of the line at point, ignoring fields."
  (save-excursion (skip-chars-forward "^\n") (point)))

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
  "Wrap the lines of the current buffer that WINDOW shows from START.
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
          (let* ((bol (point)) (eol (olb-visual--line-end)))
            (if (= bol eol)
                (setq rows (1+ rows))
              (let ((rec (olb-visual--ensure window st bol eol key)))
                (overlay-put rec 'olb-visual-seen gen)
                (setq seen (1+ seen))
                (setq rows (+ rows (olb-visual--rows-from rec from))))))
          (setq from (point-min) more (olb-visual--next-visible-line)))))
    ;; Keep the records of a window near what it shows: far away ones
    ;; would only slow down redisplay and editing.
    (let ((records (cl-delete-if-not #'overlay-buffer (olb-visual--state-records st))))
      (when (> (length records) (+ 64 (* 4 seen)))
        (setq records
              (cl-delete-if (lambda (rec)
                              (unless (eql (overlay-get rec 'olb-visual-seen) gen)
                                (olb-visual--delete-record rec)
                                t))
                            records)))
      (setf (olb-visual--state-records st) records))))

(defun olb-visual--align-start (window start)
  "Move WINDOW's START back to the start of the screen line that holds it.
Redisplay may have chosen START on lines as Emacs wraps them; once
they are wrapped anew, START can fall inside a screen line, which
would then be shown in part."
  (let ((rec (save-excursion
               (goto-char start)
               (forward-line 0)
               (olb-visual--record-at window (point) (olb-visual--line-end)))))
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
  "Wrap what WINDOW shows of the current buffer, from START or its start."
  (when (and olb-visual-mode
             (window-live-p window)
             (eq (window-buffer window) (current-buffer))
             (not (window-minibuffer-p window)))
    (let ((st (olb-visual--state window))
          (key (olb-visual--key window (olb-visual--state window)))
          (olb-visual--updating t))
      (unless (and (equal key (olb-visual--state-key st))
                   (not (olb-visual--faces-changed-p st window)))
        (olb-visual--drop st)
        (setf (olb-visual--state-done st) nil)
        (setf (olb-visual--state-key st) (copy-tree key)
              (olb-visual--state-faces st)
              (list (cons 'default (face-font 'default (window-frame window))))))
      (when (> (car key) 0)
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
  "Wrap what WINDOW shows from its new START."
  (olb-visual--guard (olb-visual--update window start)))

(defun olb-visual--forget-lines (beg end)
  "Delete the records of every window for the lines of the text BEG..END.
END is exclusive: a line that starts at END is not touched.  Return
non-nil if there was a record."
  (save-excursion
    (olb-visual--forget (progn (goto-char beg) (line-beginning-position))
                        (progn (goto-char (max beg (1- end))) (olb-visual--line-end)))))

(defun olb-visual--after-change (beg end _length)
  "Drop the records of the lines that the change of BEG..END touched."
  (olb-visual--guard (olb-visual--forget-lines beg end)))

(defun olb-visual--fontified (beg end)
  "Drop the records of the lines in BEG..END, whose faces were just renewed.
Outside an update this runs from redisplay, which then shows the lines
as Emacs wraps them: a redisplay is asked for to wrap them again."
  (olb-visual--guard
    (when (and (olb-visual--forget-lines beg end)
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
  (force-window-update (current-buffer)))

(defun olb-visual--cancel-timer ()
  "Cancel the pending redisplay of the current buffer."
  (when olb-visual--timer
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
  :group 'olb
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
  :group 'olb)

(provide 'olb-visual)

;;; olb-visual.el ends here
