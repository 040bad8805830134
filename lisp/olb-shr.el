;;; olb-shr.el --- Total-fit line breaking for shr's HTML rendering  -*- lexical-binding: t; -*-

;;; Commentary:

;; shr, the HTML renderer of eww, nov-mode, elfeed and the mail
;; readers, fills each paragraph it renders itself, greedily: it moves
;; to the width it fills to and backs up to the last space.
;; `olb-shr-mode' makes every shr rendering break its paragraphs by the
;; total-fit search instead, measured in pixels with the fonts and
;; faces that shr gave the text, for the width shr fills to.
;;
;; The hook point is `shr-fill-line', which shr calls for every line
;; that it marked for filling, with point at its start.  The mode does
;; what shr's own filler does, in the same order and with shr's own
;; helpers (`shr-indent', `shr-face-background'): the line's
;; indentation goes in front, and at each break the space goes, a
;; newline and the continuation indentation come in with the
;; background of the text, and a link that goes on past the break
;; stays one link.  Only where the breaks fall changes.  Everything
;; that shr does not fill (pre blocks, the rows of tables) is never
;; reached, and lines that shr breaks between characters rather than
;; at spaces (Chinese, Japanese) are left to shr.  Table cells are left
;; to shr too: shr sizes a table's columns from the lines of its cells
;; as it fills them, so other breaks there would give another table.
;;
;; The breaks come from the breaking room, `olb-break-paragraph', which
;; is asked to keep a paragraph's last word off a line of its own
;; whenever no line is then too wide: shr's lines are read as pages,
;; where a lone last word stands out.
;;
;; `olb-shr-justify' widens the spaces of every line but a paragraph's
;; last with `(space :width)' display properties, so that the line
;; ends at the width shr fills to.  `olb-shr-hyphenate' hyphenates on
;; the screen only: a word broken at a hyphen keeps its text whole,
;; and its piece before the break displays itself, the hyphen and a
;; line end, with the continuation indentation as `line-prefix' of the
;; piece after it.  The language is the one the document's `html' or
;; `body' element declares with `lang', else the buffer's dictionary
;; (see `olb-hyphen-dictionary').
;;
;; A page that is rendered again (eww's `eww-reload', nov-mode's
;; rendering of a chapter) is filled again for the width of the
;; window at that time; turning the mode off gives shr's own filling
;; back from the next rendering on.

;;; Code:

(require 'cl-lib)
(require 'dom)
(require 'shr)
(require 'olb)
(require 'olb-measure)
(require 'olb-pixel)
(require 'olb-break)
(require 'olb-hyphen)

(defgroup olb-shr nil
  "Breaking the lines of HTML that shr renders by total fit."
  :group 'olb
  :prefix "olb-shr-")

(defcustom olb-shr-justify nil
  "Whether `olb-shr-mode' sets the lines of shr's paragraphs justified.
When non-nil, every line of a paragraph but its last ends at the
width that shr fills to."
  :type 'boolean
  :group 'olb-shr)

(defcustom olb-shr-hyphenate nil
  "Whether `olb-shr-mode' hyphenates words, on the screen only.
The dictionary follows the document's `lang', else the buffer's
dictionary.  The hyphen is only displayed; the text stays whole.
Justified lines gain most from it; it costs rendering time."
  :type 'boolean
  :group 'olb-shr)

(defvar ispell-local-dictionary)

(defvar olb-shr--in-cell nil
  "Non-nil while shr renders a table cell, which it fills itself.")

(defvar olb-shr--language nil
  "The language of the document that shr renders, or nil.")

(defvar olb-shr--dictionary 'unknown
  "The hyphenation dictionary of the rendering, nil, or `unknown' before use.")

(defun olb-shr--document-language (dom)
  "The language that DOM's `html' or `body' element declares, or nil."
  (cl-loop for tag in '(html body)
           for node = (if (eq (dom-tag dom) tag) dom (car (dom-by-tag dom tag)))
           for lang = (and node (or (dom-attr node 'lang) (dom-attr node 'xml:lang)))
           when (and (stringp lang) (not (string-empty-p lang)))
           return lang))

(defun olb-shr--dictionary ()
  "The hyphenation dictionary for the text being rendered, or nil."
  (when (eq olb-shr--dictionary 'unknown)
    (setq olb-shr--dictionary
          (and olb-shr-hyphenate
               (if olb-shr--language
                   (let ((ispell-local-dictionary olb-shr--language))
                     (olb-hyphen-dictionary))
                 (olb-hyphen-dictionary)))))
  olb-shr--dictionary)

(defun olb-shr--insert-document (insert dom)
  "Call INSERT, shr's `shr-insert-document', on DOM with its language known."
  (let ((olb-shr--language (olb-shr--document-language dom))
        (olb-shr--dictionary 'unknown))
    (funcall insert dom)))

(defun olb-shr--render-cell (render &rest args)
  "Call RENDER, shr's renderer of a table cell, with ARGS.
Its filling is left to shr."
  (let ((olb-shr--in-cell t))
    (apply render args)))

;;; Filling a line

(defun olb-shr--ours-p ()
  "Whether the line at point is one that the search breaks.
It is not when its indentation leaves no room, and when it has
characters that shr breaks between rather than at spaces."
  (let ((indentation (or (get-text-property (point) 'shr-indentation)
                         shr-indentation))
        (continuation (get-text-property (point) 'shr-continuation-indentation)))
    (and (< (max indentation (or continuation 0)) shr-internal-width)
         (not (save-excursion (re-search-forward "\\c|" (line-end-position) t))))))

(defun olb-shr--with-window (function)
  "Call FUNCTION with a window that displays the current buffer.
The measure needs one; a buffer that no window shows is shown in the
selected window meanwhile, as shr does to measure it."
  (let ((window (get-buffer-window (current-buffer) t)))
    (if window
        (funcall function window)
      (save-window-excursion
        (set-window-dedicated-p nil nil)
        (set-window-buffer nil (current-buffer))
        (funcall function (selected-window))))))

(defvar olb-shr--spaces (make-vector 64 nil)
  "Display values of spaces by width in pixels, each made once.
A page has thousands of justified spaces and few widths among them.")

(defun olb-shr--space (width)
  "The `display' value of a space WIDTH pixels wide."
  (if (and (>= width 0) (< width (length olb-shr--spaces)))
      (or (aref olb-shr--spaces width)
          (aset olb-shr--spaces width `(space :width (,width))))
    `(space :width (,width))))

(defun olb-shr--justify-row (m a b target space)
  "Widen the spaces between boxes A..B-1 of M so that the row is TARGET wide.
SPACE turns a width in M's units into a `display' value."
  (let* ((spaces (olb-measured-spaces m))
         (starts (olb-measured-starts m))
         (ends (olb-measured-ends m))
         (extra (- target (olb-break-natural-width m a b)))
         (total (cl-loop for k from (1+ a) below b sum (aref spaces k))))
    (when (and (> total 0) (> (+ total extra) 0))
      ;; Each space takes its share of the difference, by its width.
      (let ((parts (olb-break-shares extra spaces (1+ a) b)))
        (cl-loop for k from (1+ a) below b
                 for g = (aref spaces k)
                 when (> g 0)
                 do (put-text-property (aref ends (1- k)) (aref starts k)
                                       'display
                                       (funcall space (+ g (aref parts (- k a 1))))))))))

(defun olb-shr--break-at-space (from to continuation)
  "End a line by replacing the whitespace FROM..TO, as `shr-fill-line' does.
The next line gets CONTINUATION as its indentation, the background of
the text after the break, and the link it goes on with."
  (goto-char from)
  (delete-region from to)
  (let ((gap-start (point))
        (face (get-text-property (point) 'face)))
    (insert ?\n)
    (let ((shr-indentation continuation))
      (shr-indent))
    (when face
      (put-text-property gap-start (point) 'face (shr-face-background face)))
    (when (and (> (1- gap-start) (point-min))
               (get-text-property (point) 'shr-url)
               (equal (get-text-property (point) 'shr-url)
                      (get-text-property (1- gap-start) 'shr-url)))
      ;; One link on both sides: joined logically, so that link motion
      ;; sees one, with no underline on the indentation.
      (let* ((props (copy-sequence (text-properties-at (point))))
             (face (plist-get props 'face)))
        (when face
          (setq props (plist-put props 'face (shr-face-background face))))
        (add-text-properties gap-start (point) props)))))

(defun olb-shr--break-in-word (m b space continuation)
  "Show a line end between boxes B-1 and B of M, pieces of one word.
The text does not change: the piece's last character displays itself,
the hyphen if one is added, and a line end, and the next piece starts
its screen line with CONTINUATION, a width that SPACE turns into a
`display' value, as `line-prefix'."
  (let ((end (aref (olb-measured-ends m) (1- b)))
        (next (aref (olb-measured-starts m) b)))
    ;; The character and the hyphen take the text's face, and the line
    ;; end the default, so that a link's underline stops at the hyphen.
    (put-text-property (1- end) end 'display
                       (concat (buffer-substring-no-properties (1- end) end)
                               (if (> (olb-measure-hyphen-width m (1- b)) 0) "-" "")
                               (propertize "\n" 'face 'default)))
    (when (> continuation 0)
      (put-text-property next (aref (olb-measured-ends m) b)
                         'line-prefix (funcall space continuation)))))

(defun olb-shr--fill (window)
  "Fill the line at point, which shr marked for filling, for WINDOW's fonts.
This is `shr-fill-line' with the breaks of the total-fit search."
  (let* ((indentation (or (get-text-property (point) 'shr-indentation)
                          shr-indentation))
         (continuation (or (get-text-property (point) 'shr-continuation-indentation)
                           indentation))
         (prefix (get-text-property (point) 'shr-prefix-length))
         (face (get-text-property (point) 'face))
         (background-start (point))
         (graphic (display-graphic-p (window-frame window)))
         (pixels (or shr-use-fonts (not graphic)))
         ;; Pixels and columns in a graphical frame; columns in a
         ;; terminal, where a pixel is a column; and without shr's
         ;; fonts, columns of the measure in columns.
         (unit (cond ((not graphic) 1)
                     (pixels (frame-char-width (window-frame window)))
                     (t olb-measure-column-unit)))
         (scale (if pixels 1 olb-measure-column-unit))
         (space (if pixels
                    #'olb-shr--space
                  (lambda (w) `(space :width ,(/ w (float scale)))))))
    (put-text-property (point) (1+ (point)) 'shr-indentation nil)
    (let ((shr-indentation indentation))
      (shr-indent))
    (when face
      (put-text-property background-start (point) 'face (shr-face-background face)))
    (let* ((start (point))
           (eol (line-end-position))
           ;; A list item's bullet belongs to its first line.
           (text-start (save-excursion
                         (forward-char (min (or prefix 0) (- eol start)))
                         (skip-chars-forward " " eol)
                         (point)))
           (lead (cond ((= text-start start) 0)
                       (pixels (olb-pixel-text-width window start text-start))
                       (t (string-width (buffer-substring start text-start)))))
           (first-width (* scale (- shr-internal-width indentation lead)))
           (width (* scale (- shr-internal-width continuation)))
           (dictionary (olb-shr--dictionary))
           (m (and (> first-width 0) (< text-start eol)
                   (let ((olb-space-width 1.0))
                     (if pixels
                         (olb-pixel-measure window text-start eol width unit
                                            nil dictionary)
                       (olb-measure-columns text-start eol "" (/ width scale)
                                            (/ first-width scale) eol
                                            dictionary))))))
      (when (and m (> (olb-measure-count m) 1)
                 ;; A paragraph that fits on its first line stays there.
                 (> (olb-break-natural-width m 0 (olb-measure-count m)) first-width))
        (setf (olb-measured-first-width m) first-width)
        (let* ((n (olb-measure-count m))
               (ends (olb-measured-ends m))
               (starts (olb-measured-starts m))
               (spaces (olb-measured-spaces m))
               (rows nil) (a 0))
          ;; The search charges nothing for a short last line, and a
          ;; reader's eye stops at one word alone.
          (dolist (b (car (olb-break-paragraph m olb-shr-justify nil t)))
            (push (cons a b) rows)
            (setq a b))
          ;; From the last line back, so that each edit leaves the
          ;; positions of the lines before it as measured.
          (dolist (row rows)
            (let ((a (car row)) (b (cdr row)))
              (when (< b n)
                (if (< (aref ends (1- b)) (aref starts b))
                    (olb-shr--break-at-space (aref ends (1- b)) (aref starts b)
                                             continuation)
                  (olb-shr--break-in-word m b space continuation))
                (when (and olb-shr-justify
                           (cl-loop for k from (1+ a) below b
                                    thereis (> (aref spaces k) 0)))
                  (olb-shr--justify-row m a b (olb-break-line-width m a) space))))))))
    (goto-char (point-max))))

(defun olb-shr--fill-line (fill-line)
  "Fill the line at point by the search, or call FILL-LINE, shr's own filler."
  (if (or olb-shr--in-cell (not (olb-shr--ours-p)))
      (funcall fill-line)
    (olb-shr--with-window #'olb-shr--fill)))

;;;###autoload
(define-minor-mode olb-shr-mode
  "Toggle total-fit line breaking of every shr rendering.
With it, eww, nov-mode, elfeed, the HTML parts of mail and everything
else that renders HTML with shr break their paragraphs by the
total-fit search, in pixels, for the width shr fills to; links,
faces, images, indentation and tables stay as shr makes them.  See
`olb-shr-justify' and `olb-shr-hyphenate'.  Pages rendered after the
mode changes show the change."
  :global t
  :group 'olb-shr
  (if olb-shr-mode
      (progn
        (advice-add 'shr-fill-line :around #'olb-shr--fill-line)
        (advice-add 'shr-insert-document :around #'olb-shr--insert-document)
        (advice-add 'shr-render-td-1 :around #'olb-shr--render-cell))
    (advice-remove 'shr-fill-line #'olb-shr--fill-line)
    (advice-remove 'shr-insert-document #'olb-shr--insert-document)
    (advice-remove 'shr-render-td-1 #'olb-shr--render-cell)))

(defun olb-shr-unload-function ()
  "Give shr its own filling back before `olb-shr' is unloaded."
  (olb-shr-mode -1)
  (olb-unload-leftovers)
  ;; Go on with the standard unloading.
  nil)

(provide 'olb-shr)

;;; olb-shr.el ends here
