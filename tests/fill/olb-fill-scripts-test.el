;;; olb-fill-scripts-test.el --- Filling every script, against Emacs's own fill  -*- lexical-binding: t; -*-

;;; Commentary:

;; Paragraphs of Emacs's own translated tutorials, and a few written
;; for the case, filled by olb and by Emacs's fill.  Where Emacs can
;; break the text (Chinese and Japanese between characters, every
;; script at its spaces), Emacs's fill is the oracle: the same
;; characters, lines that Emacs's fill joins back into the paragraph
;; as it was, no line too wide where Emacs could break it, and no
;; kinsoku fault.  Thai, which Emacs cannot break,
;; is checked against the rules: lines break at the words of Emacs's
;; Thai dictionary, with no space added, and none is wider than the
;; fill column unless it holds a single word.  And the round trips:
;; filling at one width and then another, by olb or by Emacs, gives
;; back the spaces there were.

;;; Code:

(require 'cl-lib)
(require 'ert)
(require 'olb-fill)

(defun olb-fst-tutorial (language k)
  "The K-th paragraph of Emacs's tutorial in LANGUAGE, with a newline."
  (with-temp-buffer
    (insert-file-contents
     (expand-file-name (concat "tutorials/TUTORIAL." language) data-directory))
    (goto-char (point-min))
    (dotimes (_ k) (forward-paragraph))
    (skip-chars-forward " \t\n")
    (let ((start (point)))
      (forward-paragraph)
      (concat (string-trim-right (buffer-substring-no-properties start (point))) "\n"))))

(defun olb-fst-fill (text filler width &optional justify)
  "TEXT filled in `text-mode' at WIDTH by FILLER, `olb' or `emacs'.
JUSTIFY is the justification.  The text keeps its properties."
  (with-temp-buffer
    (insert text)
    (text-mode)
    (setq fill-column width)
    (let ((olb-fill-mode nil))
      (if (eq filler 'olb)
          (olb-fill-region (point-min) (point-max) justify)
        (fill-region (point-min) (point-max) justify)))
    (buffer-string)))

(defun olb-fst-join (text)
  "TEXT with its lines joined by Emacs's own fill."
  (olb-fst-fill text 'emacs most-positive-fixnum))

(defun olb-fst-ink (text)
  "TEXT without whitespace."
  (replace-regexp-in-string "[ \t\n]+" "" text))

(defun olb-fst-lines (text)
  "The lines of TEXT."
  (split-string (string-trim-right text "\n") "\n"))

(defun olb-fst-kinsoku-faults (text)
  "Line ends in TEXT against the kinsoku rules, next to characters of CJK."
  (cl-loop for (line next) on (olb-fst-lines text)
           for last = (and (> (length line) 0) (aref line (1- (length line))))
           for first = (and next (> (length (string-trim-left next)) 0)
                            (aref (string-trim-left next) 0))
           count (and last first
                      (or (eq (aref fill-find-break-point-function-table last) 'kinsoku)
                          (eq (aref fill-find-break-point-function-table first) 'kinsoku))
                      (or (aref (char-category-set last) ?<)
                          (aref (char-category-set first) ?>)))))

(defun olb-fst-breakable-p (line)
  "Non-nil when LINE holds a place where Emacs's fill may end a line.
That is a space, or a character of category `|' next to another, as
`fill-move-to-break-point' finds them."
  (string-match-p "[^ \t][ \t]+[^ \t]\\|\\c|.\\|.\\c|" (string-trim line)))

(defun olb-fst-wide-lines (text width)
  "Lines of TEXT wider than WIDTH that a break could have shortened."
  (cl-remove-if-not (lambda (line) (and (> (string-width line) width)
                                        (olb-fst-breakable-p line)))
                    (olb-fst-lines text)))

(defconst olb-fst-mixed
  "Mixed text: 日本語の文章は、英語の words と混ざっても（括弧の中でも）、句読点の規則「禁則」を守って、どの幅でも正しく折り返されます。Emacs の fill と同じ所で改行できます。\n"
  "Japanese with English words, brackets and punctuation, written for the case.")

(defconst olb-fst-cases
  `((japanese ,(olb-fst-tutorial "ja" 3) (40 24) nil)
    (japanese ,(olb-fst-tutorial "ja" 30) (40 17) full)
    (japanese-mixed ,olb-fst-mixed (40 30 11) nil)
    (chinese ,(olb-fst-tutorial "zh" 7) (40 26) nil)
    (chinese ,(olb-fst-tutorial "zh" 3) (40 33 22) nil)
    (chinese-simplified ,(olb-fst-tutorial "cn" 7) (40 21) nil)
    (chinese-simplified ,(olb-fst-tutorial "cn" 12) (40) full)
    (korean ,(olb-fst-tutorial "ko" 5) (40 30) nil)
    (hebrew ,(olb-fst-tutorial "he" 5) (40 30) nil)
    (russian ,(olb-fst-tutorial "ru" 5) (40) nil)
    (german ,(olb-fst-tutorial "de" 5) (40) nil)
    (french ,(olb-fst-tutorial "fr" 5) (40) full))
  "Cases that Emacs's fill can break: (NAME TEXT WIDTHS JUSTIFY).")

(ert-deftest olb-fill-scripts/as-well-as-emacs ()
  "Every script fills with the text Emacs's fill keeps, and no line Emacs would not set.
The text is each paragraph with its lines joined by Emacs's fill."
  (pcase-dolist (`(,name ,paragraph ,widths ,justify) olb-fst-cases)
    (let ((joined (olb-fst-join paragraph)))
      (dolist (width widths)
        (let* ((emacs (olb-fst-fill joined 'emacs width justify))
               (olb (olb-fst-fill joined 'olb width justify))
               (label (list name width justify)))
          ;; Olb breaks where Emacs's fill may break, too.
          (should (> (length (olb-fst-lines olb)) 1))
          (should (equal (cons label (olb-fst-ink olb)) (cons label (olb-fst-ink emacs))))
          (should (equal (cons label (olb-fst-join olb)) (cons label joined)))
          (should (equal (cons label (olb-fst-wide-lines olb width)) (list label)))
          (should (equal (list label (olb-fst-kinsoku-faults olb)) (list label 0)))
          ;; Filled again, by olb at the same width: nothing changes.
          (should (equal (cons label (olb-fst-fill olb 'olb width justify))
                         (cons label olb))))))))

(defconst olb-fst-korean-words
  (olb-fst-join (olb-fst-tutorial "ko" 9))
  "A paragraph of Korean, whose words are parted by spaces.")

(ert-deftest olb-fill-scripts/korean-keeps-its-words ()
  "Korean breaks at its spaces only, as Emacs's fill does."
  (dolist (width '(40 25))
    (let ((olb (olb-fst-fill olb-fst-korean-words 'olb width))
          (emacs (olb-fst-fill olb-fst-korean-words 'emacs width)))
      (should (> (length (olb-fst-lines olb)) 2))
      (dolist (text (list olb emacs))
        (should (equal (split-string text "[ \n]+" t)
                       (split-string olb-fst-korean-words "[ \n]+" t)))))))

(declare-function thai-find-word-boundaries "thai-word" (&optional limit))

(defun olb-fst-thai-boundaries (text)
  "Positions in the string TEXT where its Thai words meet, by Emacs's dictionary."
  (require 'thai-word)
  (with-temp-buffer
    (insert text)
    (goto-char (point-min))
    (mapcar #'1- (thai-find-word-boundaries))))

(defun olb-fst-thai-wide-lines (text width)
  "Lines of TEXT wider than WIDTH that hold more than one word.
Thai words are those of Emacs's dictionary."
  (cl-remove-if-not (lambda (line)
                      (let ((line (string-trim line)))
                        (and (> (string-width line) width)
                             (or (string-match-p "[ \t]" line)
                                 (olb-fst-thai-boundaries line)))))
                    (olb-fst-lines text)))

(ert-deftest olb-fill-scripts/thai-at-its-words ()
  "Thai breaks at its words, with no space added, lines fitting unless one word fills one.
Emacs's fill leaves the same paragraphs as wide as they come."
  (dolist (k '(3 9 20))
    (let* ((joined (olb-fst-join (olb-fst-tutorial "th" k)))
           (words (olb-fst-thai-boundaries joined))
           (inside 0))
      (dolist (width '(40 20))
        (let* ((olb (olb-fst-fill joined 'olb width))
               (label (list k width))
               (pos 0))
          (should (equal (cons label (olb-fst-join olb)) (cons label joined)))
          (should (equal (cons label (olb-fst-thai-wide-lines olb width)) (list label)))
          (should (equal (cons label (olb-fst-fill olb 'olb width)) (cons label olb)))
          ;; Each line end inside the text of the paragraph is at a
          ;; space or between two Thai words.
          (dolist (line (butlast (olb-fst-lines olb)))
            (setq pos (+ pos (length (string-trim line))))
            (if (eq (aref joined pos) ?\s)
                (while (eq (aref joined pos) ?\s) (setq pos (1+ pos)))
              (should (equal (list label pos) (list label (car (memq pos words)))))
              (setq inside (1+ inside))))))
      (should (> inside 0))
      ;; Emacs's own fill cannot break the Thai runs.
      (should (olb-fst-thai-wide-lines (olb-fst-fill joined 'emacs 20) 20)))))

(ert-deftest olb-fill-scripts/refill-round-trips ()
  "Filling at one width, then another, gives back the spaces beside the CJK run.
By olb after olb, Emacs after olb and olb after Emacs, at widths in a row."
  (let ((original "aaaa bbbb 漢字漢字漢字 cccc dddd\n"))
    (pcase-dolist (`(,fillers ,widths)
                   '(((olb olb) (12 40))
                     ((olb olb olb olb olb olb) (12 40 8 20 5 40))
                     ((olb emacs) (12 40))
                     ((emacs olb) (12 40))
                     ((olb emacs olb emacs) (8 17 5 40))))
      (let ((text original))
        (cl-mapc (lambda (filler width)
                   (setq text (olb-fst-fill text filler width))
                   (should (equal (olb-fst-ink text) (olb-fst-ink original))))
                 fillers widths)
        (should (equal (list fillers widths (substring-no-properties text))
                       (list fillers widths original)))))))

;;; One module call a paragraph, against the long way

(defun olb-fst-fill-by (text width one-call &optional justify locals emacs-first)
  "TEXT filled by olb at WIDTH, in one module call a paragraph if ONE-CALL.
JUSTIFY is the justification and LOCALS a list of (VARIABLE . VALUE)
set in the buffer.  EMACS-FIRST, a width, has Emacs's fill set the
text at that width first.  Return (TEXT CALLS): the text with its
properties and the paragraphs that one call set."
  (with-temp-buffer
    (insert text)
    (text-mode)
    (pcase-dolist (`(,var . ,value) locals)
      (set (make-local-variable var) value))
    (when emacs-first
      (let ((fill-column emacs-first) (olb-fill-mode nil))
        (fill-region (point-min) (point-max) justify)))
    (setq fill-column width)
    (let ((olb-fill-mode nil) (olb-fill--one-call one-call)
          (olb-fill--one-call-count 0))
      (olb-fill-region (point-min) (point-max) justify)
      (list (buffer-string) olb-fill--one-call-count))))

(defun olb-fst-properties (text)
  "TEXT as its characters and the runs of its text properties, compared by value."
  (cons (substring-no-properties text) (object-intervals text)))

(defun olb-fst-check-both-ways (label text width &optional justify locals emacs-first)
  "Fill TEXT at WIDTH both ways and require the same text and properties.
LABEL names the case; JUSTIFY, LOCALS and EMACS-FIRST are as for
`olb-fst-fill-by'.  Return the text filled the long way."
  (let ((long (olb-fst-fill-by text width nil justify locals emacs-first))
        (one (olb-fst-fill-by text width t justify locals emacs-first)))
    (should (equal (list label (nth 1 long)) (list label 0)))
    (should (equal (cons label (olb-fst-properties (nth 0 one)))
                   (cons label (olb-fst-properties (nth 0 long)))))
    ;; A hyphen at a line end may join a word across it, which only
    ;; the long way reads.
    (unless (string-match-p "-[ \t]*\n" text)
      (should (equal (list label (> (nth 1 one) 0)) (list label t))))
    (nth 0 long)))

(defconst olb-fst-both-ways-locals
  '(nil
    ((enable-kinsoku . nil))
    ((sentence-end-double-space . t) (colon-double-space . t))
    ((fill-separate-heterogeneous-words-with-space . t)))
  "Settings under which the paragraphs are filled both ways.")

(ert-deftest olb-fill-scripts/one-call-as-the-long-way ()
  "Every script comes out of one module call as the long way sets it.
The same characters, line ends and `fill-space' properties, at
several widths, under each of `olb-fst-both-ways-locals'; then again
over the text as the long way left it at another width, and as
Emacs's fill left it."
  (let ((cases (append
                olb-fst-cases
                `((thai ,(olb-fst-tutorial "th" 3) (40 20) nil)
                  (thai ,(olb-fst-tutorial "th" 20) (33) full)
                  (korean ,olb-fst-korean-words (25) nil)
                  (mixed-spaces "aaaa bbbb 漢字漢字漢字 cccc dddd。  Eeee 「ffff」 gggg\n"
                                (12 9 8) nil)))))
    (pcase-dolist (`(,name ,paragraph ,widths ,justify) cases)
      (dolist (locals olb-fst-both-ways-locals)
        (dolist (text (list paragraph (olb-fst-join paragraph)))
          (dolist (width widths)
            (let* ((label (list name width justify locals))
                   (long (olb-fst-check-both-ways label text width justify locals)))
              ;; Set already, at another width, and by Emacs.
              (olb-fst-check-both-ways (cons 'again label) long width justify locals)
              (olb-fst-check-both-ways (cons 'wider label) long (+ width 7) justify
                                       locals)
              (olb-fst-check-both-ways (cons 'after-emacs label) text width justify
                                       locals (+ width 5)))))))))

(ert-deftest olb-fill-scripts/tutorials-in-one-call ()
  "Emacs's tutorials of every script come out of one module call as the long way sets them.
Each whole file, with its lines broken as it comes, filled at two widths."
  :tags '(large)
  (dolist (language '("ja" "zh" "cn" "ko" "th"))
    (let ((text (with-temp-buffer
                  (insert-file-contents
                   (expand-file-name (concat "tutorials/TUTORIAL." language)
                                     data-directory))
                  (buffer-string))))
      (dolist (width '(40 24))
        (olb-fst-check-both-ways (list language width) text width)))))

(defvar olb-test-source-dir)

(ert-deftest olb-fill-scripts/the-filter-too ()
  "bin/olb-fill breaks CJK and Thai as the fill commands do."
  (let* ((text (concat olb-fst-mixed "\n"
                       (olb-fst-join (olb-fst-tutorial "th" 3)) "\n"
                       (olb-fst-join (olb-fst-tutorial "zh" 3))))
         (in (let ((coding-system-for-write 'utf-8))
               (make-temp-file "olb-in" nil nil text)))
         (process-environment
          (cons (concat "EMACS=" (expand-file-name invocation-name invocation-directory))
                process-environment)))
    (unwind-protect
        (let ((out (with-temp-buffer
                     (let ((coding-system-for-read 'utf-8))
                       (call-process "/bin/sh" in (list t nil) nil
                                     (expand-file-name "bin/olb-fill" olb-test-source-dir)
                                     "-w" "24"))
                     (buffer-string))))
          (should (equal out (substring-no-properties (olb-fst-fill text 'olb 24))))
          (should (> (length (olb-fst-lines out)) 20))
          (should-not (olb-fst-wide-lines out 24)))
      (delete-file in))))

(provide 'olb-fill-scripts-test)

;;; olb-fill-scripts-test.el ends here
