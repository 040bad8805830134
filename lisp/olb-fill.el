;;; olb-fill.el --- Fill plain text in columns by total fit  -*- lexical-binding: t; -*-

;;; Commentary:

;; A measuring front end in columns for the olb line breaker.  A
;; paragraph is split into words at whitespace; every word is a box as
;; wide as its `string-width', and every space between two words is
;; glue of one column that may stretch by half a column.  Widths are
;; counted in hundredths of a column (`olb-fill-scale'), so the stretch
;; is an integer like every other measure.
;;
;; The spaces do not shrink: a line is printed with one space between
;; its words, so a line that only fits by shrinking its spaces would be
;; printed wider than the fill width.
;;
;; `olb-fill-measure' builds the fifteen items that `olb-c-break-batch'
;; (or the plain Lisp `olb-kp-break-batch') takes for one paragraph, and
;; `olb-fill-lines' turns the breaks it returns into lines of text.

;;; Code:

(require 'olb-kp)

(defconst olb-fill-scale 100
  "Measuring units per column.")

(defvar olb-fill-space-stretch 50
  "How far a space may stretch, in hundredths of a column.")

(defvar olb-fill-space-shrink 0
  "How far a space may shrink, in hundredths of a column.
Zero, because filled lines are printed with single spaces: a line that
fits only by shrinking would be printed wider than the fill width.")

(defun olb-fill-emergency-stretch (width)
  "Emergency stretch for lines of WIDTH columns: a whole line.
With it the final pass accepts any line that is not too wide, so only
a word longer than WIDTH ever makes a line overfull."
  (* width olb-fill-scale))

(defun olb-fill-split-paragraphs (text)
  "Split TEXT into paragraphs at blank lines; return a list of strings.
Paragraphs without any word are dropped."
  (let ((paragraphs nil))
    (dolist (chunk (split-string text "\n\\(?:[ \t\f\r]*\n\\)+" t))
      (when (string-match-p "[^ \t\n\f\r]" chunk)
        (push chunk paragraphs)))
    (nreverse paragraphs)))

(defun olb-fill-split-words (paragraph)
  "Return the words of PARAGRAPH, a string, as a vector of strings."
  (vconcat (split-string paragraph "[ \t\n\f\r]+" t)))

(defun olb-fill-measure (words width)
  "Measure the vector WORDS for lines of WIDTH columns.
Return the vector of the fifteen paragraph items of
`olb-c-break-with-arrays'.  Entry k of a prefix sum counts words
0..k-1 together with the space in front of each of them; the first
word has no space in front."
  (let* ((n (length words))
         (ideal (make-vector (1+ n) 0))
         (minimum (make-vector (1+ n) 0))
         (maximum (make-vector (1+ n) 0))
         (glue-ideals (make-vector n olb-fill-scale))
         (glue-shrinks (make-vector n olb-fill-space-shrink))
         (glue-stretches (make-vector n olb-fill-space-stretch))
         (zeros (make-vector (1+ n) 0))
         (k 0))
    (when (> n 0)
      (aset glue-ideals 0 0)
      (aset glue-shrinks 0 0)
      (aset glue-stretches 0 0))
    (while (< k n)
      (let ((box (* olb-fill-scale (string-width (aref words k))))
            (glue (aref glue-ideals k)))
        (aset ideal (1+ k) (+ (aref ideal k) box glue))
        (aset minimum (1+ k) (+ (aref minimum k) box
                                (- glue (aref glue-shrinks k))))
        (aset maximum (1+ k) (+ (aref maximum k) box glue
                                (aref glue-stretches k))))
      (setq k (1+ k)))
    (vector ideal minimum maximum glue-ideals glue-shrinks glue-stretches
            [] 0 (* width olb-fill-scale) zeros zeros [] zeros 0 0)))

(defun olb-fill-lines (words breaks)
  "Return the lines of WORDS (a vector) that end at the gaps in BREAKS.
BREAKS is the ascending list of end gaps of (BREAKS . COST)."
  (let ((start 0) (lines nil))
    (dolist (end breaks)
      (push (mapconcat #'identity (append (substring words start end) nil) " ")
            lines)
      (setq start end))
    (nreverse lines)))

(defun olb-fill-text (text width break-batch)
  "Fill TEXT to WIDTH columns, breaking all its paragraphs at once.
BREAK-BATCH is called once with the vector of measured paragraphs and
returns a vector of (BREAKS . COST) or nil, like `olb-c-break-batch'.
Return a list with one element per paragraph: (LINES . COST), or
\(WORDS . nil) for a paragraph that got no result."
  (let* ((words (mapcar #'olb-fill-split-words
                        (olb-fill-split-paragraphs text)))
         (results (and words
                       (funcall break-batch
                                (vconcat (mapcar (lambda (w)
                                                   (olb-fill-measure w width))
                                                 words)))))
         (k -1))
    (mapcar (lambda (w)
              (let ((result (aref results (setq k (1+ k)))))
                (if result
                    (cons (olb-fill-lines w (car result)) (cdr result))
                  (cons (list (mapconcat #'identity (append w nil) " ")) nil))))
            words)))

(defun olb-fill-format (filled)
  "Format FILLED, as returned by `olb-fill-text', for printing.
Each paragraph's lines are followed by a line \";; cost C\" and
paragraphs are separated by a blank line."
  (mapconcat (lambda (paragraph)
               (concat (mapconcat #'identity (car paragraph) "\n") "\n"
                       (if (cdr paragraph)
                           (format ";; cost %S\n" (cdr paragraph))
                         ";; no result\n")))
             filled "\n"))

(provide 'olb-fill)

;;; olb-fill.el ends here
