;;; olb-shr-fixtures.el --- HTML pages and EPUB books made from real prose  -*- lexical-binding: t; -*-

;;; Commentary:

;; The shr suites and the shr benchmark read prose rendered from HTML:
;; a local page, and an EPUB book that `zip' packs here from the same
;; kind of text.  Both are made from plain-text files whose paragraphs
;; are separated by blank lines, such as Debian's license texts.
;;
;; A rendering is judged against shr's own: while shr renders, the
;; paragraphs it is asked to fill are recorded (where each starts and
;; ends, counted in characters that are not whitespace, its first and
;; continuation indentation, the width it fills to), and the screen
;; lines are read back from the display engine.

;;; Code:

(require 'cl-lib)
(require 'subr-x)
(require 'shr)

(defun olb-sf-paragraphs (file &optional limit)
  "The paragraphs of the text FILE, each a string on one line.
LIMIT, if given, is the most paragraphs returned."
  (with-temp-buffer
    (insert-file-contents file)
    (let ((paragraphs
           (cl-loop for p in (split-string (buffer-string) "\n[ \t]*\n" t)
                    for text = (string-trim (replace-regexp-in-string
                                             "[ \t\n\f]+" " " p))
                    unless (string-empty-p text) collect text)))
      (if limit (seq-take paragraphs limit) paragraphs))))

(defun olb-sf-escape (text)
  "TEXT with the characters that HTML gives a meaning escaped."
  (replace-regexp-in-string
   "[&<>]" (lambda (c) (pcase c ("&" "&amp;") ("<" "&lt;") (_ "&gt;")))
   text t t))

(defun olb-sf-body (paragraphs)
  "PARAGRAPHS as the HTML of a body: paragraphs, with an emphasis and a link."
  (mapconcat
   (lambda (p)
     (let ((words (split-string (olb-sf-escape p) " ")))
       ;; Some markup inside, as real pages have.
       (when (> (length words) 12)
         (setf (nth 3 words) (format "<em>%s</em>" (nth 3 words)))
         (setf (nth 8 words) (format "<a href=\"https://example.org/%d\">%s %s</a>"
                                     (length words) (nth 8 words) (nth 9 words)))
         (setf (nth 9 words) nil))
       (format "<p>%s</p>\n" (mapconcat #'identity (delq nil words) " "))))
   paragraphs ""))

(defun olb-sf-html (paragraphs &optional lang title)
  "An XHTML page of PARAGRAPHS in the language LANG, with TITLE."
  (format "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"%s\" xml:lang=\"%s\">
<head><title>%s</title></head>
<body>
<h1>%s</h1>
%s</body>
</html>
" (or lang "en") (or lang "en") (or title "Text") (or title "Text")
          (olb-sf-body paragraphs)))

(defun olb-sf-write (file text)
  "Write TEXT to FILE in UTF-8."
  (let ((coding-system-for-write 'utf-8))
    (write-region text nil file nil 'silent)))

(defun olb-sf-epub (file chapters &optional lang)
  "Make the EPUB book FILE of CHAPTERS, a list of (TITLE . PARAGRAPHS).
LANG is the language of the book.  The book is packed with `zip', the
mimetype first and stored, as the format asks."
  (let ((dir (make-temp-file "olb-epub" t))
        (lang (or lang "en"))
        (ids (cl-loop for i from 1 to (length chapters) collect (format "ch%d" i))))
    (unwind-protect
        (progn
          (make-directory (expand-file-name "META-INF" dir))
          (make-directory (expand-file-name "OEBPS" dir))
          (olb-sf-write (expand-file-name "mimetype" dir) "application/epub+zip")
          (olb-sf-write (expand-file-name "META-INF/container.xml" dir)
                        "<?xml version=\"1.0\"?>
<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">
<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>
</container>
")
          (olb-sf-write
           (expand-file-name "OEBPS/content.opf" dir)
           (format "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"id\">
<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">
<dc:title>Licenses</dc:title><dc:language>%s</dc:language><dc:identifier id=\"id\">olb-test-book</dc:identifier>
</metadata>
<manifest>
<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>
%s</manifest>
<spine toc=\"ncx\">
%s</spine>
</package>
" lang
                   (mapconcat (lambda (id)
                                (format "<item id=\"%s\" href=\"%s.xhtml\" media-type=\"application/xhtml+xml\"/>\n" id id))
                              ids "")
                   (mapconcat (lambda (id) (format "<itemref idref=\"%s\"/>\n" id)) ids "")))
          (olb-sf-write
           (expand-file-name "OEBPS/toc.ncx" dir)
           (format "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">
<head><meta name=\"dtb:uid\" content=\"olb-test-book\"/></head>
<docTitle><text>Licenses</text></docTitle>
<navMap>
%s</navMap>
</ncx>
" (cl-loop for id in ids for (title . _) in chapters for i from 1
           concat (format "<navPoint id=\"n%s\" playOrder=\"%d\"><navLabel><text>%s</text></navLabel><content src=\"%s.xhtml\"/></navPoint>\n"
                          id i (olb-sf-escape title) id))))
          (cl-loop for id in ids for (title . paragraphs) in chapters
                   do (olb-sf-write (expand-file-name (format "OEBPS/%s.xhtml" id) dir)
                                    (olb-sf-html paragraphs lang (olb-sf-escape title))))
          (when (file-exists-p file) (delete-file file))
          (let ((default-directory (file-name-as-directory dir))
                (out (expand-file-name file)))
            (unless (and (eql 0 (call-process "zip" nil nil nil "-X0q" out "mimetype"))
                         (eql 0 (call-process "zip" nil nil nil "-Xrq9" out
                                              "META-INF" "OEBPS")))
              (error "zip could not pack %s" out)))
          file)
      (delete-directory dir t))))

;;; Reading a rendering back

(require 'olb-visual-test-support)

(defvar olb-sf-target nil
  "The buffer whose filled paragraphs `olb-sf--record' records.")

(defvar olb-sf-paragraphs nil
  "The paragraphs shr was asked to fill, newest first.
Each is (START END INDENTATION CONTINUATION WIDTH), START and END
counted in characters that are not whitespace.")

(defun olb-sf-index (pos)
  "How many characters that are not whitespace come before POS."
  (save-restriction
    (widen)
    (how-many "[^ \t\n]" (point-min) pos)))

(defun olb-sf--record (&rest _)
  "Record the paragraph that shr is about to fill at point."
  (when (eq (current-buffer) olb-sf-target)
    (let* ((indentation (or (get-text-property (point) 'shr-indentation)
                            shr-indentation))
           (continuation (or (get-text-property (point) 'shr-continuation-indentation)
                             indentation))
           (start (olb-sf-index (point))))
      (push (list start (+ start (how-many "[^ \t\n]" (point) (line-end-position)))
                  indentation continuation shr-internal-width)
            olb-sf-paragraphs))))

(defmacro olb-sf-recording (buffer &rest body)
  "Run BODY, recording the paragraphs that shr fills in BUFFER; return them.
BUFFER is evaluated after BODY has started, when it is a function:
it is then called with no argument to find the buffer."
  (declare (indent 1) (debug t))
  `(let ((olb-sf-target ,buffer) (olb-sf-paragraphs nil))
     ;; Outermost, so that it sees the line before any filler does.
     (advice-add 'shr-fill-line :before #'olb-sf--record '((depth . -100)))
     (unwind-protect
         (progn ,@body)
       (advice-remove 'shr-fill-line #'olb-sf--record))
     (nreverse olb-sf-paragraphs)))

(defun olb-sf-chars (&optional beg end)
  "The characters of BEG..END that are not whitespace, with what shr gave them.
Each is (CHAR FACE LINK IMAGE): its face, its link and whether an
image shows it."
  (save-excursion
    (goto-char (or beg (point-min)))
    (let ((end (or end (point-max))) (chars nil))
      (while (re-search-forward "[^ \t\n]" end t)
        (let ((p (match-beginning 0)))
          (push (list (char-after p) (get-text-property p 'face)
                      (get-text-property p 'shr-url)
                      (eq (car-safe (get-text-property p 'display)) 'image))
                chars)))
      (nreverse chars))))

(defun olb-sf-words (&optional beg end)
  "The text of BEG..END with every run of whitespace, line ends too, one space."
  (string-trim (replace-regexp-in-string
                "[ \t\n]+" " "
                (buffer-substring-no-properties (or beg (point-min)) (or end (point-max))))))

(defun olb-sf-faults (window paragraphs &optional justify)
  "What is wrong with the screen lines of the filled PARAGRAPHS in WINDOW.
Every line with a space must fit the width shr fills to; every line
must start at its paragraph's indentation, or continuation
indentation after the first; with JUSTIFY every line but a
paragraph's last must end within a pixel of that width.  Return a
list of faults and a count of the lines judged: (FAULTS . LINES)."
  (let ((faults nil) (lines 0))
    (with-current-buffer (window-buffer window)
      (save-excursion
        (goto-char (point-min))
        (while (not (eobp))
          (unless (eolp)
            (dolist (row (olb-vt-rows window (point)))
              (let* ((p (save-excursion (goto-char (nth 0 row))
                                        (skip-chars-forward " \t" (nth 1 row))
                                        (point)))
                     (i (olb-sf-index p))
                     (par (cl-find-if (lambda (par) (and (<= (nth 0 par) i)
                                                         (< i (nth 1 par))))
                                      paragraphs)))
                ;; Only what the window shows can be judged.
                (when (and par (< p (nth 1 row)) (pos-visible-in-window-p p window))
                  (let* ((posn (posn-at-point p window))
                         (x0 (and posn (car (posn-x-y posn))))
                         (x (nth 2 row))
                         (width (nth 4 par))
                         (text (buffer-substring-no-properties p (nth 1 row)))
                         (spaced (string-match-p "[^ ] +[^ ]" (string-trim text)))
                         (last (>= (olb-sf-index (nth 1 row)) (nth 1 par))))
                    (setq lines (1+ lines))
                    (unless (eql x0 (if (= i (nth 0 par)) (nth 2 par) (nth 3 par)))
                      (push (list 'misplaced x0 :paragraph par :row text) faults))
                    (when (and x spaced (> x width))
                      (push (list 'too-wide x :width width :row text) faults))
                    (when (and justify x spaced (not last) (> (abs (- x width)) 1))
                      (push (list 'not-justified x :width width :row text) faults)))))))
          (forward-line 1))))
    (cons (nreverse faults) lines)))

(provide 'olb-shr-fixtures)

;;; olb-shr-fixtures.el ends here
