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
(require 'olb-hyphen)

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
  (hyphen-width 0 :documentation "Width of a hyphen, in units.")
  (forbidden nil :documentation
             "Ascending list of the gaps at which no line may end.
They join the pieces of a word that an earlier fill hyphenated there,
where it may no longer break."))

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
         ;; Rigid glue has the same sums for all three widths: one vector
         ;; serves as the three.
         (minimum (if (> shrink 0) (make-vector (1+ n) 0) ideal))
         (maximum (if (> stretch 0) (make-vector (1+ n) 0) ideal))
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
    (if (and (eq minimum ideal) (eq maximum ideal))
        (while (< k n)
          (let ((space (if (= k 0) 0 (aref spaces (+ from k)))))
            (aset glue-ideals k space)
            (setq i (+ i (aref widths (+ from k)) space)
                  k (1+ k))
            (aset ideal k i)))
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
          (aset maximum k mx))))
    (let ((zeros (olb-measure--zeros (1+ n))))
      (vector ideal minimum maximum glue-ideals glue-shrinks glue-stretches
              hyphens (if (> (length hyphens) 0) (olb-measured-hyphen-width m) 0)
              (max 1 (olb-measured-width m))
              zeros zeros forb zeros
              (if (> (length hyphens) 0)
                  (olb--units olb-hyphen-protrude (olb-measured-unit m))
                0)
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

(defvar olb-measure--scratch (make-vector 4 nil)
  "Growing vectors that a measurement fills before it copies them out.
They are the starts, ends, widths and spaces of the boxes.")

(defun olb-measure--scratch (n)
  "The scratch vectors, each with room for at least N boxes."
  (when (< (length (or (aref olb-measure--scratch 0) [])) n)
    (let ((size (max n (* 2 (length (or (aref olb-measure--scratch 0) []))) 64)))
      (dotimes (i 4)
        (let ((v (make-vector size 0))
              (old (aref olb-measure--scratch i)))
          (when old
            (dotimes (k (length old)) (aset v k (aref old k))))
          (aset olb-measure--scratch i v)))))
  olb-measure--scratch)

(defun olb-measure-columns (from to prefix-regexp width first-width
                                 &optional nosqueeze-before hyphenation)
  "Measure the words between FROM and TO in columns; return an `olb-measured'.
Words are runs of characters other than spaces, tabs and newlines.
After each line end inside the region, the text that PREFIX-REGEXP
matches is a line prefix and no part of any word.  WIDTH and
FIRST-WIDTH are the columns available to a line and to the first
line.  Spaces in front of the words that start before
NOSQUEEZE-BEFORE, a position, are measured as they are written;
after it they are the canonical ones of filling.  HYPHENATION, a
dictionary of `olb-hyphen', splits words where they may be
hyphenated."
  (let* ((join-next nil) (joins nil)
         (unit olb-measure-column-unit)
         (nosqueeze-before (or nosqueeze-before from))
         (scratch (olb-measure--scratch 64))
         (starts (aref scratch 0)) (ends (aref scratch 1))
         (widths (aref scratch 2)) (spaces (aref scratch 3))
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
          ;; A hyphen that an earlier fill put at a line end is no part
          ;; of the word, which goes on after the line end.
          (let ((joined (and (> (point) (1+ start))
                             (eq (char-before) ?-)
                             (get-text-property (1- (point)) 'olb-hyphen))))
            (when joined
              (setq cols (1- cols)))
          (when (= n (length starts))
            (setq scratch (olb-measure--scratch (1+ n))
                  starts (aref scratch 0) ends (aref scratch 1)
                  widths (aref scratch 2) spaces (aref scratch 3)))
          (aset starts n start)
          (aset ends n (if joined (1- (point)) (point)))
          (aset widths n (* unit cols))
          (aset spaces n
                (cond ((null prev-end) 0)
                      (join-next (push n joins) 0)
                      ;; One space between two words stays one space.
                      ((and (= start (1+ prev-end))
                            (eq (char-after prev-end) ?\s))
                       unit)
                      (t (* unit (olb-measure--space
                                  prev-end start
                                  (>= prev-end nosqueeze-before))))))
          (setq prev-end (point)
                join-next joined
                n (1+ n))))))
    (let ((m (olb-measured--make
              :starts (substring starts 0 n)
              :ends (substring ends 0 n)
              :widths (substring widths 0 n)
              :spaces (substring spaces 0 n)
              :unit unit
              :width (* unit width)
              :first-width (* unit first-width)
              :hyphen-width unit
              :forbidden (nreverse joins))))
      (if hyphenation
          (olb-measure--hyphenate m hyphenation)
        m))))

(defun olb-measure--hyphenate (m dictionary)
  "The measured paragraph M with its words split where DICTIONARY hyphenates them.
A word becomes pieces with no space between them; a hyphen may end
a line after each piece but the last, and a hyphen the word already
has ends a line with none added.  The pieces of a word that an
earlier fill hyphenated stay pieces, forbidden to break where the
word is no longer hyphenated."
  (let* ((starts (olb-measured-starts m)) (ends (olb-measured-ends m))
         (spaces (olb-measured-spaces m))
         (unit (olb-measured-unit m))
         (joins (olb-measured-forbidden m))
         (n (length starts))
         (new-starts nil) (new-ends nil) (new-widths nil) (new-spaces nil)
         (hyphens nil) (forbidden nil)
         (count 0) (k 0))
    (while (< k n)
      ;; A word: box K and the boxes joined to it.
      (let ((last k))
        (while (and joins (< (car joins) (1+ last))) (pop joins))
        (while (and joins (= (car joins) (1+ last)))
          (setq last (1+ last))
          (pop joins))
        (let* ((runs (cl-loop for b from k to last
                              collect (cons (aref starts b) (aref ends b))))
               (text (mapconcat (lambda (r)
                                  (buffer-substring-no-properties (car r) (cdr r)))
                                runs ""))
               (points (and (>= (length text) 4)
                            (olb-hyphen-points text dictionary)))
               (offset 0)
               (first t))
          (dolist (r runs)
            (let* ((len (- (cdr r) (car r)))
                   (cuts (cl-remove-if-not (lambda (p) (and (> p offset)
                                                            (< p (+ offset len))))
                                           points))
                   (from (car r)))
              (dolist (c (append cuts (list (+ offset len))))
                (let ((to (+ (car r) (- c offset))))
                  (push from new-starts)
                  (push to new-ends)
                  (push (* unit (string-width (buffer-substring-no-properties from to)))
                        new-widths)
                  (push (if first (aref spaces k) 0) new-spaces)
                  (setq first nil count (1+ count) from to)
                  (cond
                   ((= c (+ offset len))
                    ;; The end of a run: a join to the next run, if any.
                    (when (< (cdr r) (cdr (car (last runs))))
                      (if (memql c points)
                          (push (1- count) hyphens)
                        (push count forbidden))))
                   ((eq (char-before to) ?-))
                   (t (push (1- count) hyphens)))))
              (setq offset (+ offset len)))))
        (setq k (1+ last))))
    (olb-measured--make
     :starts (vconcat (nreverse new-starts))
     :ends (vconcat (nreverse new-ends))
     :widths (vconcat (nreverse new-widths))
     :spaces (vconcat (nreverse new-spaces))
     :unit unit
     :width (olb-measured-width m)
     :first-width (olb-measured-first-width m)
     :hyphens (nreverse hyphens)
     :hyphen-width (olb-measured-hyphen-width m)
     :forbidden (nreverse forbidden))))

;;; Forbidden breaks

(defun olb-measure--joined-nobreak-p (end start columns)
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

(defun olb-measure-one-space-after-end-p (m k)
  "Non-nil when one space parts box K of M from a sentence end before it.
With `colon-double-space', a colon counts as a sentence end.  A line
end there, or a second space, would make the next fill read the end
of a sentence."
  (let ((end (aref (olb-measured-ends m) (1- k))))
    (and (= (aref (olb-measured-spaces m) k) (olb-measured-unit m))
         (or (and sentence-end-double-space
                  (olb-measure--sentence-end-p end))
             (and colon-double-space (eq (char-before end) ?:))))))

(defun olb-measure-nobreak-p (m k)
  "Non-nil when no line of the measured paragraph M may end in front of box K.
This asks what `fill-nobreak-p' asks, with point at the start of box
K in the text as it stands: `fill-nobreak-invisible', a sentence end
(or a colon) followed by one space where two would end it, a period
that ends no sentence, text after the break that would start a
paragraph, and `fill-nobreak-predicate', which sees the gap in front
of box K as filling leaves it on one line."
  (let ((start (aref (olb-measured-starts m) k))
        (end (aref (olb-measured-ends m) (1- k))))
    (save-excursion
      (goto-char start)
      (or (and fill-nobreak-invisible (invisible-p start))
          ;; A line end there would be two spaces to the next fill, so
          ;; the break would not survive it.  Emacs refuses it after a
          ;; period; the same holds after the other sentence ends.
          (olb-measure-one-space-after-end-p m k)
          (and (eq (char-before end) ?.)
               (save-excursion
                 (goto-char (1- end))
                 (not (looking-at (sentence-end)))))
          (and (not use-hard-newlines)
               (looking-at paragraph-start))
          (and fill-nobreak-predicate
               (if (save-excursion (goto-char end) (search-forward "\n" start t))
                   (olb-measure--joined-nobreak-p
                    end start (/ (aref (olb-measured-spaces m) k)
                                 (olb-measured-unit m)))
                 (run-hook-with-args-until-success 'fill-nobreak-predicate)))))))

(provide 'olb-measure)

;;; olb-measure.el ends here
