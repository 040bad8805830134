;;; olb-measure.el --- Measure buffer text for the olb line breaker  -*- lexical-binding: t; -*-

;;; Commentary:

;; The first room on the way a paragraph goes: buffer text in, a
;; measured paragraph out.  A measured paragraph (`olb-measured') holds
;; its boxes (words, or pieces of hyphenated words) by buffer position,
;; their widths, and the space in front of each; `olb-measure-items'
;; turns a run of its boxes into the fifteen items that the engine
;; takes.  The fill and display rooms read the box positions from it
;; and never measure again.
;;
;; Widths are integers in measuring units.  Text in columns is counted
;; at `olb-measure-column-unit' units a column, so that the model's
;; fractional stretch is an integer like every other width.
;;
;; `olb-measure-columns' walks a region of the buffer as `fill.el'
;; would see it once its prefixes are gone and its spaces made
;; canonical, without changing the buffer: the spaces it counts in
;; front of a word are those that `canonically-space-region' would
;; leave there, with two after a sentence end when
;; `sentence-end-double-space' asks for them.

;;; Code:

(require 'cl-lib)
(require 'olb)

(defconst olb-measure-column-unit 100
  "Measuring units per column of text.")

(cl-defstruct (olb-measured (:constructor olb-measured--make)
                            (:copier nil))
  "A measured paragraph: boxes at buffer positions and their widths."
  (starts nil :documentation "Vector of the boxes' start positions.")
  (ends nil :documentation "Vector of the boxes' end positions.")
  (widths nil :documentation "Vector of the boxes' widths, in units.")
  (spaces nil :documentation
          "Vector: width of the space in front of each box, in units.
Entry 0 is unused.  A piece of a hyphenated word has 0 there.")
  (unit nil :documentation "Measuring units per column.")
  (shrinkable nil :documentation
              "Non-nil when spaces may be set narrower than their width.")
  (width nil :documentation "Width of every line but the first, in units.")
  (first-width nil :documentation "Width of the first line, in units.")
  (hyphens nil :documentation
           "Ascending list of the boxes after which a hyphen may break.")
  (hyphen-width 0 :documentation "Width of a hyphen, in units."))

(defun olb-measure-count (m)
  "Number of boxes of the measured paragraph M."
  (length (olb-measured-starts m)))

;;; From a measured paragraph to the engine's items

(defvar olb-measure--zeros (make-hash-table :test #'eql :weakness 'value)
  "Vectors of zeros by length, shared by every paragraph of that length.
The engine only reads its items, so one vector serves them all.")

(defun olb-measure--zeros (n)
  "A vector of N zeros that nobody may change."
  (or (gethash n olb-measure--zeros)
      (puthash n (make-vector n 0) olb-measure--zeros)))

(defun olb-measure-items (m from to justify &optional forbidden)
  "The fifteen engine items for boxes FROM..TO-1 of the measured paragraph M.
JUSTIFY non-nil lets the spaces stretch (and shrink, where M allows
it) as the model says; ragged text keeps its spaces as they are.
FORBIDDEN is an ascending list of the paragraph's gaps (box indices
of M) at which no line may end.  The first line of the run is a first
line only when FROM is 0."
  (let* ((n (- to from))
         (widths (olb-measured-widths m))
         (spaces (olb-measured-spaces m))
         (stretch (if justify olb-space-stretch 0))
         (shrink (if (and justify (olb-measured-shrinkable m))
                     olb-space-shrink 0))
         (ideal (make-vector (1+ n) 0))
         (minimum (make-vector (1+ n) 0))
         (maximum (make-vector (1+ n) 0))
         (glue-ideals (make-vector n 0))
         (glue-shrinks (if (> shrink 0) (make-vector n 0) (olb-measure--zeros n)))
         (glue-stretches (if (> stretch 0) (make-vector n 0)
                           (olb-measure--zeros n)))
         (hyphens (let (h)
                    (dolist (b (olb-measured-hyphens m) (vconcat (nreverse h)))
                      (when (and (>= b from) (< b to))
                        (push (- b from) h)))))
         (forb (let (f)
                 (dolist (g forbidden (vconcat (nreverse f)))
                   (when (and (> g from) (< g to))
                     (push (- g from) f)))))
         (k 0) (i 0) (mn 0) (mx 0))
    (while (< k n)
      (let* ((box (aref widths (+ from k)))
             (space (if (= k 0) 0 (aref spaces (+ from k))))
             (up (if (> stretch 0) (round (* stretch space)) 0))
             (down (if (> shrink 0) (round (* shrink space)) 0)))
        (aset glue-ideals k space)
        (when (> up 0) (aset glue-stretches k up))
        (when (> down 0) (aset glue-shrinks k down))
        (setq i (+ i box space)
              mn (+ mn box (- space down))
              mx (+ mx box space up))
        (setq k (1+ k))
        (aset ideal k i)
        (aset minimum k mn)
        (aset maximum k mx)))
    (let ((zeros (olb-measure--zeros (1+ n))))
      (vector ideal minimum maximum glue-ideals glue-shrinks glue-stretches
              hyphens (if (> (length hyphens) 0) (olb-measured-hyphen-width m) 0)
              (max 1 (olb-measured-width m))
              zeros zeros forb zeros 0
              (if (= from 0) (max 1 (olb-measured-first-width m)) 0)))))

;;; Text in columns

(defconst olb-measure--closers "]\"')}»›”’"
  "Characters that may follow a sentence's end mark before its spaces.")

(defun olb-measure--sentence-end-p (end)
  "Non-nil when the word that ends at END ends a sentence.
That is a period, question or exclamation mark, perhaps followed by
closing quotes and brackets, as `sentence-end' has them."
  (save-excursion
    (goto-char end)
    (skip-chars-backward olb-measure--closers (- end 8))
    (memq (char-before) '(?. ?? ?! ?… ?‽))))

(defun olb-measure--space (end next squeeze)
  "Columns of space that filling leaves between the word ending at END and NEXT.
The text between them is whitespace, perhaps with line ends and the
prefixes after them.  SQUEEZE non-nil makes the spaces canonical, as
`canonically-space-region' does; otherwise they stay as written, a
line end counting as one space and a tab as `tab-width' columns."
  (let ((newline (save-excursion (goto-char end) (search-forward "\n" next t))))
    (cond
     ((and newline
           (or (aref fill-nospace-between-words-table (char-before end))
               (aref fill-nospace-between-words-table (char-after next))))
      ;; Text without spaces between its words joins across the line end.
      0)
     (squeeze
      (if (and sentence-end-double-space
               (or newline (> (- next end) 1))
               (olb-measure--sentence-end-p end))
          2
        (if (and colon-double-space (eq (char-before end) ?:)
                 (or newline (> (- next end) 1)))
            2
          1)))
     (t
      (let ((cols 0) (p end))
        (while (< p next)
          (let ((c (char-after p)))
            (cond ((eq c ?\s) (setq cols (1+ cols)))
                  ((eq c ?\t) (setq cols (+ cols tab-width)))
                  ((eq c ?\n)
                   ;; The line end becomes a space, two after a sentence.
                   (setq cols (+ cols (if (and sentence-end-double-space
                                               (olb-measure--sentence-end-p end))
                                          2 1)))
                   ;; What follows it up to NEXT is the prefix that goes.
                   (setq p next))))
          (setq p (1+ p)))
        cols)))))

(defun olb-measure-columns (from to prefix-regexp width first-width
                                 &optional nosqueeze-before)
  "Measure the words between FROM and TO in columns; return an `olb-measured'.
Words are runs of characters other than spaces, tabs and newlines.
After each line end inside the region, the text that PREFIX-REGEXP
matches is a line prefix and no part of any word.  WIDTH and
FIRST-WIDTH are the columns available to a line and to the first
line.  Spaces in front of the words that start before
NOSQUEEZE-BEFORE, a position, are measured as they are written;
after it they are the canonical ones of filling."
  (let ((starts nil) (ends nil) (widths nil) (spaces nil)
        (unit olb-measure-column-unit)
        (nosqueeze-before (or nosqueeze-before from))
        (n 0) (prev-end nil))
    (save-excursion
      (goto-char from)
      (while (progn
               (skip-chars-forward " \t" to)
               (while (and (< (point) to) (eq (char-after) ?\n))
                 (forward-char 1)
                 (when (looking-at prefix-regexp)
                   (goto-char (min to (match-end 0))))
                 (skip-chars-forward " \t" to))
               (< (point) to))
        (let ((start (point))
              (cols nil))
          ;; Printable ASCII is one column a character; anything else is
          ;; measured as a string, which is rare enough to afford.
          (skip-chars-forward "!-~" to)
          (if (or (>= (point) to) (memq (char-after) '(?\s ?\t ?\n)))
              (setq cols (- (point) start))
            (skip-chars-forward "^ \t\n" to)
            (setq cols (string-width (buffer-substring-no-properties
                                      start (point)))))
          (push start starts)
          (push (point) ends)
          (push (* unit cols) widths)
          (push (if prev-end
                    (* unit (olb-measure--space prev-end start
                                                (>= prev-end nosqueeze-before)))
                  0)
                spaces)
          (setq prev-end (point)
                n (1+ n)))))
    (olb-measured--make
     :starts (vconcat (nreverse starts))
     :ends (vconcat (nreverse ends))
     :widths (vconcat (nreverse widths))
     :spaces (vconcat (nreverse spaces))
     :unit unit
     :width (* unit width)
     :first-width (* unit first-width))))

;;; Forbidden breaks

(defun olb-measure-nobreak-p (m k)
  "Non-nil when no line of the measured paragraph M may end in front of box K.
This asks what `fill-nobreak-p' asks, with point at the start of box
K in the text as it stands: `fill-nobreak-invisible', a period that
is followed by one space or ends no sentence, text after the break
that would start a paragraph, and `fill-nobreak-predicate'."
  (let ((start (aref (olb-measured-starts m) k))
        (end (aref (olb-measured-ends m) (1- k))))
    (save-excursion
      (goto-char start)
      (or (and fill-nobreak-invisible (invisible-p start))
          (and (eq (char-before end) ?.)
               (or (and sentence-end-double-space
                        (= (aref (olb-measured-spaces m) k)
                           (olb-measured-unit m)))
                   (save-excursion
                     (goto-char (1- end))
                     (not (looking-at (sentence-end))))))
          (and (not use-hard-newlines)
               (looking-at paragraph-start))
          (run-hook-with-args-until-success 'fill-nobreak-predicate)))))

(provide 'olb-measure)

;;; olb-measure.el ends here
