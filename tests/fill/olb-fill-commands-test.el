;;; olb-fill-commands-test.el --- The fill commands against Emacs's own  -*- lexical-binding: t; -*-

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

;; Every case of `olb-fill-cases' is filled by Emacs's `fill-paragraph'
;; and by `olb-fill-paragraph', and olb's result must keep what Emacs
;; keeps (the words, their order, the prefixes, the spaces inside a
;; line, the justification) while its breaks are those of the plain
;; Lisp search on the measured paragraph.  Then the promises of the
;; commands one by one: filling twice, the untouched buffer, point,
;; undo, wide characters, tabs, read-only buffers and the modes.
;;
;; Tests tagged `large' fill long paragraphs; the entry that runs under
;; --module-assertions leaves them out.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'olb)
(require 'olb-fill)
(require 'olb-fill-cases)

(ert-deftest olb-fill/the-module-breaks ()
  "The suite runs with the module, which the fallback suite compares with."
  (should (eq (olb-backend) 'module)))

;;; Checking one result

(defun olb-fill-test--shape (lines how column &optional forbidden)
  "Check that LINES, a filled paragraph, are set as HOW justifies at COLUMN.
FORBIDDEN lists the gaps, by the index of the word after them, that
no line may end at: a line of words joined by them that no line holds
is wider.
Emacs's own results pass this too: the suite runs it on both."
  (let ((count (length lines)) (first 0))
    (cl-loop
     for l in lines for i from 1
     do (let* ((line (plist-get l :line))
               (words (plist-get l :words))
               (width (olb-fill-cases-columns line))
               (room (- column (olb-fill-cases-columns (plist-get l :lead))))
               (lone-overlong
                (and (> width column)
                     (cl-loop for k from (1+ first) below (+ first (length words))
                              always (memq k forbidden))
                     (> (olb-fill-cases-columns
                         (mapconcat #'identity words " "))
                        room))))
          (ert-info ((format "line %d: %S" i line))
            (should-not (string-match-p "[ \t]\\'" line))
            ;; A word that fits on no line stands alone, but for the
            ;; words that no break may part from it.
            (dolist (word words)
              (when (> (string-width word) room)
                (should (cl-loop for k from (1+ first)
                                 below (+ first (length words))
                                 always (memq k forbidden)))))
            (unless lone-overlong
              (should (<= width column)))
            (pcase how
              ('full (when (and (< i count) (>= (length words) 2)
                                (not lone-overlong))
                       (should (= width column))))
              ('right (unless lone-overlong
                        (should (= width column))))
              ('center
               (let* ((text (string-trim-left line))
                      (indent (substring line 0 (- (length line) (length text)))))
                 (should (= (olb-fill-cases-columns indent)
                            (/ (- column (olb-fill-cases-columns text)) 2)))))))
          (setq first (+ first (length words)))))))

(defun olb-fill-test--positions (lines)
  "For each word of LINES, the whitespace after it on its line, or nil."
  (apply #'append
         (mapcar (lambda (l) (append (plist-get l :separators) '(nil))) lines)))

(defun olb-fill-test--line-words (words breaks)
  "WORDS cut into lines at BREAKS, a list of line ends."
  (let ((from 0))
    (mapcar (lambda (to) (prog1 (cl-subseq words from to) (setq from to)))
            breaks)))

(defun olb-fill-test--ends-between-p (lines word next)
  "Non-nil when a line of LINES ends with WORD and the next starts with NEXT."
  (cl-loop for (a b) on lines
           thereis (and b (equal (car (last (plist-get a :words))) word)
                        (equal (car (plist-get b :words)) next))))

(defun olb-fill-test--unmask (case words)
  "WORDS, measured while CASE's mode filled, without the mode's mask."
  (let ((mask (olb-fill-cases-get case :mask)))
    (if (and mask words (string-match mask (car (last words))))
        (append (butlast words)
                (list (substring (car (last words)) 0 (match-beginning 0))))
      words)))

(defun olb-fill-test--join-pieces (paragraph)
  "The words of PARAGRAPH, as recorded, with the pieces of a word joined.
A piece is a box that goes on the word before with no space between;
one where a line ends stays apart.  Return (WORDS BREAKS FORBIDDEN),
the line ends and the forbidden gaps counted in the joined words."
  (let* ((words (plist-get paragraph :words))
         (breaks (plist-get paragraph :breaks))
         (pieces (plist-get paragraph :pieces))
         (joined nil) (map (make-vector (1+ (length words)) 0)) (k 0))
    (dolist (word words)
      (if (and (memq k pieces) (not (memq k breaks)))
          (setcar joined (concat (car joined) word))
        (push word joined))
      (setq k (1+ k))
      (aset map k (length joined)))
    (list (nreverse joined)
          (mapcar (lambda (b) (aref map b)) breaks)
          (cl-loop for f in (plist-get paragraph :forbidden)
                   unless (memq f pieces) collect (aref map f)))))

(defun olb-fill-test--property-layout (case text properties)
  "The values of PROPERTIES over CASE's paragraph in TEXT, word by word.
TEXT is the whole buffer's text.  The value lists each word with the
values for each of its characters, and for the whitespace between two
words (with the line ends and prefixes in it) the distinct values
its characters have."
  (let* ((before (olb-fill-cases-get case :before ""))
         (after (olb-fill-cases-get case :after ""))
         (prefix-re (concat "\\`\\(?:"
                            (olb-fill-cases-get case :prefix "\\([ \t]*\\)")
                            "\\)"))
         (body (substring text (length before) (- (length text) (length after))))
         (values (lambda (i) (mapcar (lambda (p) (get-text-property i p body))
                                     properties)))
         (n (length body)) (i 0) (bol t) (gap nil) (layout nil))
    (while (< i n)
      (cond
       ((and bol (string-match prefix-re (substring body i))
             (> (match-end 0) 0))
        (dotimes (k (match-end 0)) (push (funcall values (+ i k)) gap))
        (setq i (+ i (match-end 0)) bol nil))
       ((memq (aref body i) '(?\s ?\t ?\n))
        (push (funcall values i) gap)
        (setq bol (eq (aref body i) ?\n) i (1+ i)))
       (t
        (let ((end (or (string-match "[ \t\n]" body i) n)))
          (push (cons :gap (delete-dups (nreverse gap))) layout)
          (push (cons (substring-no-properties body i end)
                      (cl-loop for k from i below end collect (funcall values k)))
                layout)
          (setq gap nil i end bol nil)))))
    (push (cons :gap (delete-dups (nreverse gap))) layout)
    (nreverse layout)))

(defun olb-fill-test--refill (case text)
  "Fill TEXT, CASE's buffer once filled, once more with olb.
Return (TEXT MODIFIED UNDO): the text after, whether the buffer was
marked modified, and what the undo list holds."
  (with-temp-buffer
    (olb-fill-cases-setup case)
    (erase-buffer)
    (insert text)
    (olb-fill-cases-goto-point case)
    (set-buffer-modified-p nil)
    (buffer-enable-undo)
    (setq buffer-undo-list nil)
    (olb-fill-cases-fill case 'olb)
    (list (buffer-string) (buffer-modified-p) buffer-undo-list)))

(defun olb-fill-test--check-case (case)
  "Fill CASE with Emacs and with olb, and compare."
  (let* ((input (concat (olb-fill-cases-get case :before "")
                        (olb-fill-cases-get case :para)
                        (olb-fill-cases-get case :after "")))
         (emacs (olb-fill-cases-run case 'emacs))
         (olb (olb-fill-cases-run case 'olb))
         (emacs-text (plist-get emacs :text))
         (olb-text (plist-get olb :text))
         (paragraphs (plist-get olb :paragraphs))
         (how (or (olb-fill-cases-justification case) 'left))
         (tab-width (olb-fill-cases-tab-width case))
         (column (olb-fill-cases-get case :column)))
    (should-not (plist-get emacs :paragraphs))
    (if (not (olb-fill-cases-get case :fills t))
        (progn
          (should (equal emacs-text input))
          (should (equal olb-text input))
          (should-not paragraphs))
      (let ((e (olb-fill-cases-paragraph-lines case emacs-text))
            (o (olb-fill-cases-paragraph-lines case olb-text)))
        ;; A case that Emacs sets on one line would show little.
        (should (> (length e) 2))
        (should (equal (olb-fill-cases-words o) (olb-fill-cases-words e)))
        (should (equal (plist-get (car o) :prefix) (plist-get (car e) :prefix)))
        (let ((continued (mapcar (lambda (l) (plist-get l :prefix)) (cdr e))))
          (dolist (l (cdr o))
            (should (member (plist-get l :prefix) continued))))
        (should (= (length paragraphs) 1))
        (let ((forbidden (nth 2 (olb-fill-test--join-pieces (car paragraphs)))))
          (ert-info ("Emacs's own result")
            (olb-fill-test--shape e how column forbidden))
          (ert-info ("olb's result")
            (olb-fill-test--shape o how column forbidden))
          ;; No line ends where a break is forbidden.
          (let ((k 0))
            (dolist (l (butlast o))
              (setq k (+ k (length (plist-get l :words))))
              (should-not (memq k forbidden)))))
        ;; Words together on a line wider than the column only where
        ;; Emacs sets some so.
        (cl-flet ((too-wide (l) (and (cdr (plist-get l :words))
                                     (> (olb-fill-cases-columns (plist-get l :line))
                                        column))))
          (unless (cl-some #'too-wide e)
            (dolist (l o)
              (ert-info ((plist-get l :line))
                (should-not (too-wide l))))))
        (unless (eq how 'full)
          ;; Two words on one line in both are as far apart in both.
          (cl-loop for a in (olb-fill-test--positions o)
                   for b in (olb-fill-test--positions e)
                   for k from 0
                   when (and a b)
                   do (ert-info ((format "after word %d" k))
                        (should (equal a b)))))
        (when (olb-fill-cases-get case :differs t)
          (should-not (equal olb-text emacs-text)))
        (let* ((p (car paragraphs))
               (search (plist-get p :search)))
          (should (equal (plist-get p :breaks) (car search)))
          ;; The costs of runs set apart are added in another order.
          (should (<= (abs (- (plist-get p :cost) (cdr search)))
                      (* 1e-12 (abs (cdr search)))))
          (let* ((joined (olb-fill-test--join-pieces
                          (plist-put (copy-sequence p) :words
                                     (olb-fill-test--unmask case (plist-get p :words)))))
                 (measured (car joined)))
            (should (equal (olb-fill-cases-words o) measured))
            (should (equal (mapcar (lambda (l) (plist-get l :words)) o)
                           (olb-fill-test--line-words measured (nth 1 joined))))))
        (let ((properties (olb-fill-cases-get case :properties)))
          (when properties
            (ert-info ("text properties")
              (should (equal (olb-fill-test--property-layout case olb-text properties)
                             (olb-fill-test--property-layout
                              case emacs-text properties))))))
        (dolist (pair (olb-fill-cases-get case :joined))
          (should-not (olb-fill-test--ends-between-p o (car pair) (cdr pair))))))
    ;; Adaptive fill takes the indentation that right justification
    ;; gave the second line for the paragraph's prefix, so a second
    ;; fill sets it at another width, Emacs's as well as olb's.
    (unless (eq how 'right)
      (ert-info ("filled once more")
        (let ((again (olb-fill-test--refill case olb-text)))
          (should (equal (nth 0 again) olb-text))
          (should-not (nth 1 again))
          ;; Centered lines are set again line by line, as Emacs sets
          ;; them, which leaves the text as it was but records it.
          (unless (or (eq how 'center) (olb-fill-cases-get case :undo-entries))
            (should-not (nth 2 again))))))))

(defmacro olb-fill-test--define-cases ()
  "One test for each case of `olb-fill-cases'."
  `(progn
     ,@(mapcar (lambda (case)
                 `(ert-deftest ,(intern (format "olb-fill-case/%s" (car case))) ()
                    ,(format "Case `%s' filled like Emacs fills it, by total fit."
                             (car case))
                    (olb-fill-test--check-case (assq ',(car case) olb-fill-cases))))
               olb-fill-cases)))

(olb-fill-test--define-cases)

;;; Both ways of filling

;; A plain paragraph is measured, broken and set by one module call;
;; any other goes the long way, measured in Lisp.  Both must give the
;; same text, point on the same character, and leave a paragraph that
;; is set as it is.

(defmacro olb-fill-test--define-both-ways ()
  "One test for each case of `olb-fill-cases', filled both ways."
  `(progn
     ,@(mapcar (lambda (case)
                 `(ert-deftest ,(intern (format "olb-fill-one-call/%s" (car case))) ()
                    ,(format "Case `%s' comes out the same in one module call."
                             (car case))
                    (olb-fill-cases-check-both-ways (assq ',(car case) olb-fill-cases))))
               olb-fill-cases)))

(olb-fill-test--define-both-ways)

(defconst olb-fill-test--regions
  `((closers
     :column 30 :locals ((sentence-end-double-space . t) (colon-double-space . t))
     :text "He said \"Stop.\"  Then (see above.)  We went on: slowly, and
then: faster.  One more?  Yes!  \"Really?\"  she asked, 'so.'  And [that.]
Then {this.} ended it all, e.g. here.\n")
    (sentence-ends-after-one-space
     :column 30 :locals ((sentence-end-double-space . t))
     :text ,(concat (replace-regexp-in-string "\\.  " ". " olb-fill-cases--sentences)
                    "\n\n" olb-fill-cases--grimm "\n"))
    (kept-spaces
     :column 28 :nosqueeze t
     :text "Two  spaces   stay\there when  the\ntext is filled with  nosqueeze
on,  and   tabs\ttoo, even after a sentence.  Or two.\n")
    (margin-and-tabs
     :column 40 :locals ((left-margin . 6) (indent-tabs-mode . t) (tab-width . 4))
     :text ,(concat olb-fill-cases--grimm "\n\n" olb-fill-cases--new-york "\n"))
    (fill-prefix
     :column 36 :locals ((fill-prefix . "> "))
     :text ,(olb-fill-cases--lines olb-fill-cases--grimm "> "))
    (justified
     :column 25 :justify full
     :text ,(concat olb-fill-cases--sentences "\n\n" olb-fill-cases--grimm "\n"))
    (centered
     :column 33 :justify center
     :text ,(concat olb-fill-cases--grimm "\n"))
    (last-word-kept-with-the-one-before
     :column 45
     :text ,(concat (nth 1 (assq 'set-otherwise olb-fill-cases-last-words)) "\n"))
    (last-word-kept-justified
     :column 45 :justify full
     :text ,(concat (nth 1 (assq 'set-otherwise olb-fill-cases-last-words)) "\n"))
    (last-word-left-to-the-search
     :column 45 :locals ((olb-avoid-one-word-last-line . nil))
     :text ,(concat (nth 1 (assq 'set-otherwise olb-fill-cases-last-words)) "\n"))
    (last-two-words-too-wide
     :column 36
     :text ,(concat (nth 1 (assq 'last-two-too-wide olb-fill-cases-last-words)) "\n"))
    (last-word-after-a-period
     :column 30
     :text ,(concat (nth 1 (assq 'after-one-space-after-a-period
                                 olb-fill-cases-last-words))
                    "\n"))
    (long-way-between
     :column 24 :one-call nil
     :text ,(concat olb-fill-cases--grimm "\n\n"
                    "A café owner, naïve and kind, served crème brûlée to
the king's daughters every day.\n\n"
                    "See https://example.org/a/very/long/path/that/fits/nowhere
for the details.\n\n"
                    olb-fill-cases--new-york "\n")))
  "Regions filled both ways: (NAME . PLIST) of :text, :column, :locals,
:justify and :nosqueeze, the arguments of `olb-fill-region'.
:one-call nil marks a region of which some paragraphs go the long way.")

(ert-deftest olb-fill-one-call/regions ()
  "Regions come out the same in one module call a paragraph as the long way.
Each is filled twice in a row; the second fill must change nothing
where the spaces are squeezed."
  (pcase-dolist (`(,name . ,plist) olb-fill-test--regions)
    (ert-info ((symbol-name name))
      (let ((results nil))
        (dolist (one-call '(nil t))
          (with-temp-buffer
            (insert (plist-get plist :text))
            (text-mode)
            (pcase-dolist (`(,var . ,value) (plist-get plist :locals))
              (set (make-local-variable var) value))
            (setq fill-column (plist-get plist :column))
            (let ((olb-fill--one-call one-call) (olb-fill--one-call-count 0))
              (olb-fill-cases-no-gc
               (olb-fill-region (point-min) (point-max) (plist-get plist :justify)
                                (plist-get plist :nosqueeze)))
              (let ((once (buffer-string)) (calls olb-fill--one-call-count))
                (olb-fill-cases-no-gc
                 (olb-fill-region (point-min) (point-max) (plist-get plist :justify)
                                  (plist-get plist :nosqueeze)))
                ;; Kept tabs count as wide spaces, and a line end among
                ;; them as one: with NOSQUEEZE a second fill may differ.
                ;; Adaptive fill reads centered lines' indentation as
                ;; their prefix.
                (unless (or (plist-get plist :nosqueeze)
                            (eq (plist-get plist :justify) 'center))
                  (should (equal (buffer-string) once)))
                (push (list once calls olb-fill--one-call-count) results)))))
        (pcase-let ((`((,one ,calls ,total) (,long ,long-calls ,_)) results))
          (should (= long-calls 0))
          (should (equal one long))
          (should (> calls 0))
          ;; A paragraph the module declines is declined again.
          (if (or (not (plist-member plist :one-call)) (plist-get plist :one-call))
              (should (= total (* 2 calls)))
            (should (< total (* 2 (length (split-string long "\n\n")))))))))))

;;; Both ways of hyphenating

(defconst olb-fill-test--hyphen-texts
  `((grimm ,(concat olb-fill-cases--grimm "\n"))
    (sentences ,(concat olb-fill-cases--sentences "\n"))
    (long-words "Incomprehensibilities notwithstanding, the electromagnetically
unconventional characterizations of internationalization were
counterrevolutionary: \"Photolithographically,\" (she wrote) 'and
uncharacteristically' -- self-explanatory, well-known, state-of-the-art
re-examinations of the WORLD-WIDE hyphenation possibilities.\n")
    (typed-hyphens "The remedy is well-
known to everyone, said Shin-
ichi, and the text is in the public-
domain, though pages 3-
4 are missing and the possibili-
ties are endless, as electromag-
netically minded re-
covery teams know.\n")
    (written-by-fill ,(concat "We counted all the hyphenation possibili"
                              (propertize "-" 'olb-hyphen t)
                              "\nties and wrote them down, electromagneti"
                              (propertize "-" 'olb-hyphen t)
                              "\ncally, as well-\nknown rules say; the "
                              "characteri" (propertize "-" 'olb-hyphen t)
                              "\nzations stay incomprehensi"
                              (propertize "-" 'olb-hyphen t) "\nble.\n"))
    (prefixed ,(olb-fill-cases--lines
                "Quoted mail keeps its prefix: internationalization and
localization of the characterizations, reconsidered and
reconstructed, photolithographically." "> "))
    (paths-and-numbers "Files like /usr/share/hyphen/hyph_en_US.dic and
addresses like someone@example.org or https://www.example.org/x or
www.example.org, numbers like 1234567890 and words like e.g. or
i.e. are never hyphenated, unlike extraordinarily long words.\n"))
  "Paragraphs that hyphenation changes, by name.")

(defun olb-fill-test--hyphenate-by (text column one-call locals justify)
  "Fill TEXT at COLUMN, then at COLUMN + 9, in one module call if ONE-CALL.
LOCALS is an alist of settings, JUSTIFY the justification.  Return
\(FIRST SECOND CALLS), the texts after each fill with their properties,
and the paragraphs set in one call."
  (with-temp-buffer
    (insert text)
    (text-mode)
    (pcase-dolist (`(,var . ,value) locals)
      (set (make-local-variable var) value))
    (setq fill-column column)
    (let ((olb-fill--one-call one-call) (olb-fill--one-call-count 0))
      (olb-fill-cases-no-gc (olb-fill-region (point-min) (point-max) justify))
      (let ((first (buffer-string)))
        ;; Filled again, the hyphens of the first fill join their words.
        (setq fill-column (+ column 9))
        (olb-fill-cases-no-gc (olb-fill-region (point-min) (point-max) justify))
        (list first (buffer-string) olb-fill--one-call-count)))))

(ert-deftest olb-fill-one-call/hyphenation ()
  "Hyphenated filling comes out the same in one module call as the long way.
Text, properties (the marks of the hyphens written, the `fill-space'
of line ends that stand for no space) and a second fill at another
width, which joins the words hyphenated by the first, all agree."
  (skip-unless (olb-hyphen-dictionary))
  (let ((hyphens 0) (calls 0))
    (pcase-dolist (`(,name ,text) olb-fill-test--hyphen-texts)
      (dolist (column '(14 22 31 47))
        (dolist (locals '(((olb-fill-hyphenate . t))
                          ((olb-fill-hyphenate . t) (olb-fill-remove-line-end-hyphens . t))
                          ((olb-fill-remove-line-end-hyphens . t))
                          ;; Each new line indented by the mode.
                          ((olb-fill-hyphenate . t) (fill-indent-according-to-mode . t))
                          ((olb-fill-hyphenate . t) (sentence-end-double-space . nil)
                           (olb-hyphen-exceptions . ("in-ter-na-tion-al-iza-tion"
                                                      "possibilities" "WELL-KNO-WN")))))
          (dolist (justify '(nil full))
            (ert-info ((format "%s at %d, %S, %s" name column locals justify))
              (let ((long (olb-fill-test--hyphenate-by text column nil locals justify))
                    (one (olb-fill-test--hyphenate-by text column t locals justify)))
                (should (= (nth 2 long) 0))
                (should (equal-including-properties (nth 0 one) (nth 0 long)))
                (should (equal-including-properties (nth 1 one) (nth 1 long)))
                (setq calls (+ calls (nth 2 one)))
                (when (text-property-any 0 (length (nth 0 one)) 'olb-hyphen t (nth 0 one))
                  (setq hyphens (1+ hyphens)))))))))
    ;; Words were hyphenated, and most paragraphs were set in one call.
    (should (> hyphens 50))
    (should (> calls (* 2 (length olb-fill-test--hyphen-texts) 4 5 2 0.8)))))

(ert-deftest olb-fill-one-call/hyphenation-declined ()
  "What the module cannot hyphenate exactly goes the long way, with the same text.
A word of other letters than ASCII, and a case table that downcases
an ASCII letter otherwise."
  (skip-unless (olb-hyphen-dictionary))
  (let ((text "The café owner, naïve and kind, served crème brûlée to the
extraordinarily hungry daughters of the incomprehensibly rich king.\n")
        (ascii (cadr (assq 'long-words olb-fill-test--hyphen-texts))))
    (pcase-dolist (`(,what ,text ,setup)
                   `(("other letters" ,text ignore)
                     ("case table" ,ascii
                      ,(lambda ()
                         (let ((table (copy-case-table (current-case-table))))
                           (set-case-syntax-pair ?I ?ı table)
                           (set-case-table table))))))
      (ert-info (what)
        (let ((results
               (mapcar
                (lambda (one-call)
                  (with-temp-buffer
                    (insert text)
                    (text-mode)
                    (funcall setup)
                    (setq fill-column 13)
                    (let ((olb-fill--one-call one-call) (olb-fill--one-call-count 0)
                          (olb-fill-hyphenate t))
                      (olb-fill-cases-no-gc (olb-fill-region (point-min) (point-max)))
                      (list (buffer-string) olb-fill--one-call-count))))
                '(nil t))))
          (should (equal-including-properties (car (nth 0 results)) (car (nth 1 results))))
          (should (text-property-any 0 (length (car (nth 1 results))) 'olb-hyphen t
                                     (car (nth 1 results))))
          (should (= (nth 1 (nth 1 results)) 0)))))))

(ert-deftest olb-fill-one-call/arguments ()
  "The one-call entry point sets a paragraph, and rejects arguments it cannot read.
A paragraph of three words that fits on one line needs no edit but
the spaces that end it; each row breaks one argument of that call."
  (let ((good (list "one two three  " 1 1 nil 1 100 6500 6500 8 t nil nil 1.0
                    1500 6500 nil nil "\n" nil nil)))
    (should (eq (olb-backend) 'module))
    (should (equal (apply #'olb-c-fill-text good) [3 [] [14 16 0]]))
    (should (equal (apply #'olb-c-fill-text (append good '(nil nil))) [3 [] [14 16 0]]))
    (should (equal (apply #'olb-c-fill-text (append good (list (make-string 15 0) nil)))
                   [3 [] [14 16 0]]))
    (pcase-dolist (`(,index ,value)
                   '((0 not-a-string) (1 "1") (2 0) (3 [a]) (5 0) (6 0) (7 -5)
                     (12 -1.0) (13 -1) (14 -1) (16 [2 1]) (16 [0]) (17 5)
                     (18 [1]) (18 [x 1]) (20 "ab") (20 [1])
                     (20 "ĀĀĀĀĀĀĀĀĀĀĀĀĀĀĀ") (21 [4 4]) (21 4)))
      (let ((args (append good '(nil nil))))
        (setf (nth index args) value)
        (ert-info ((format "argument %d is %S" index value))
          (should-error (apply #'olb-c-fill-text args)
                        :type 'olb-c-invalid-input))))))

(ert-deftest olb-fill-case/predicate-forbids-a-chosen-break ()
  "Without its predicate, the nobreak cases do break between the words."
  (dolist (name '(text-nobreak-predicate text-nobreak-predicate-across-lines))
    (let* ((case (assq name olb-fill-cases))
           (free (cons name (cl-loop for (k v) on (cdr case) by #'cddr
                                     unless (eq k :locals) append (list k v))))
           (result (olb-fill-cases-run free 'olb)))
      (ert-info ((symbol-name name))
        (dolist (pair (olb-fill-cases-get case :joined))
          (should (olb-fill-test--ends-between-p
                   (olb-fill-cases-paragraph-lines free (plist-get result :text))
                   (car pair) (cdr pair))))))))

;;; One paragraph, one command

(defun olb-fill-test--word-at-point (case)
  "Where point is among the words of CASE's paragraph: (WORD . OFFSET).
WORD counts the paragraph's words from 0, OFFSET the characters
into it; nil when point is on no word."
  (let ((here (point))
        (prefix-re (olb-fill-cases-get case :prefix "\\([ \t]*\\)"))
        (end (- (point-max) (length (olb-fill-cases-get case :after ""))))
        (k 0) (found nil))
    (save-excursion
      (goto-char (1+ (length (olb-fill-cases-get case :before ""))))
      (while (and (not found) (< (point) end))
        (let ((eol (line-end-position)))
          (when (looking-at prefix-re) (goto-char (match-end 0)))
          (while (and (not found) (re-search-forward "[^ \t\n]+" eol t))
            (when (and (>= here (match-beginning 0)) (< here (match-end 0)))
              (setq found (cons k (- here (match-beginning 0)))))
            (setq k (1+ k)))
          (forward-line 1))))
    found))

(defun olb-fill-test--goto-word (case word offset)
  "Put point OFFSET characters into word WORD of CASE's paragraph."
  (olb-fill-cases-goto-point case)
  (goto-char (1+ (length (olb-fill-cases-get case :before ""))))
  (let ((k -1) (prefix-re (olb-fill-cases-get case :prefix "\\([ \t]*\\)")))
    (while (< k word)
      (when (bolp)
        (when (looking-at prefix-re) (goto-char (match-end 0))))
      (skip-chars-forward " \t")
      (if (eolp)
          (forward-line 1)
        (setq k (1+ k))
        (when (< k word) (skip-chars-forward "^ \t\n"))))
    (forward-char offset)))

(ert-deftest olb-fill/point-stays-on-its-character ()
  "Point stays on the same character of the same word, wherever it is."
  (dolist (name '(text-left elisp-comment message-citation
                            text-nobreak-predicate-across-lines))
    (let* ((case (assq name olb-fill-cases))
           (input (olb-fill-cases-paragraph-lines
                   case (concat (olb-fill-cases-get case :before "")
                                (olb-fill-cases-get case :para)
                                (olb-fill-cases-get case :after ""))))
           (filled (olb-fill-cases-paragraph-lines
                    case (plist-get (olb-fill-cases-run case 'olb) :text)))
           (places nil))
      ;; The first and last characters of the words that start and end
      ;; the lines, as they were and as they become, and a middle one.
      (dolist (lines (list input filled))
        (let ((k 0))
          (dolist (l lines)
            (let* ((words (plist-get l :words))
                   (n (length words))
                   (last (car (last words))))
              (push (cons k 0) places)
              (push (cons k (/ (length (car words)) 2)) places)
              (push (cons (+ k n -1) (1- (length last))) places)
              (setq k (+ k n))))))
      (dolist (place (delete-dups places))
        (with-temp-buffer
          (olb-fill-cases-setup case)
          (olb-fill-test--goto-word case (car place) (cdr place))
          (ert-info ((format "%s, word %d, offset %d" name (car place) (cdr place)))
            (should (equal (olb-fill-test--word-at-point case) place))
            (let ((before (buffer-string)))
              (olb-fill-cases-no-gc (olb-fill-paragraph))
              (should-not (equal (buffer-string) before)))
            (should (equal (olb-fill-test--word-at-point case) place))))))))

(defun olb-fill-test--command (command &rest args)
  "Run COMMAND as a key would, between undo boundaries, with ARGS as prefix."
  (undo-boundary)
  (let ((this-command command)
        (current-prefix-arg (car args)))
    (olb-fill-cases-no-gc (call-interactively command)))
  (undo-boundary)
  (setq last-command command))

(defun olb-fill-test--messages (function)
  "Call FUNCTION; return the messages it showed, first first."
  (let* ((shown nil)
         (record (lambda (format &rest args)
                   (when format (push (apply #'format-message format args) shown)))))
    (advice-add 'message :before record)
    (unwind-protect (funcall function)
      (advice-remove 'message record))
    (nreverse shown)))

(ert-deftest olb-fill/one-undo-undoes-one-fill ()
  "One undo takes back one fill exactly, and only that one.
The fill comes from a key or from Lisp, under the mode or not, with
undo on from the buffer's start or just turned on; no fill complains
about the undo list."
  (dolist (name '(text-left elisp-comment c-block-comment message-citation
                            org-list-item justify-full text-properties-fill-prefix
                            text-typed-hyphens-at-line-ends))
    (pcase-dolist (`(,how . ,fill)
                   `((key . ,(lambda (justify)
                               (olb-fill-test--command
                                #'olb-fill-paragraph (and justify '(4)))))
                     (mode-key . ,(lambda (justify)
                                    (olb-fill-mode 1)
                                    (olb-fill-test--command
                                     (key-binding (kbd "M-q")) (and justify '(4)))))
                     (lisp . ,(lambda (justify)
                                (olb-fill-cases-no-gc (olb-fill-paragraph justify))))
                     (mode-lisp . ,(lambda (justify)
                                     (olb-fill-mode 1)
                                     (olb-fill-cases-no-gc (fill-paragraph justify))))
                     (mode-region . ,(lambda (justify)
                                       (olb-fill-mode 1)
                                       (olb-fill-cases-no-gc
                                        (fill-region (point-min) (point-max)
                                                     justify))))))
      (dolist (undo '(from-the-start just-enabled))
        (let ((case (assq name olb-fill-cases)))
          (ert-info ((format "%s, %s, undo %s" name how undo))
            (with-temp-buffer
              (when (eq undo 'from-the-start)
                (buffer-enable-undo)
                (olb-fill-cases-setup case)
                ;; The command loop's boundary after the text was typed.
                (undo-boundary))
              (when (eq undo 'just-enabled)
                (olb-fill-cases-setup case)
                (buffer-enable-undo))
              (let ((original (buffer-string)))
                (should-not (olb-fill-test--messages
                             (lambda ()
                               (funcall fill (olb-fill-cases-get case :justify)))))
                (should-not (equal (buffer-string) original))
                (if (memq how '(key mode-key))
                    (let ((last-command 'olb-fill-paragraph))
                      (undo))
                  (primitive-undo 1 buffer-undo-list))
                (should (equal (buffer-string) original))
                (let ((properties (olb-fill-cases-get case :properties)))
                  (when properties
                    (should (equal (olb-fill-test--property-layout
                                    case (buffer-string) properties)
                                   (olb-fill-test--property-layout
                                    case original properties)))))))))))))

(ert-deftest olb-fill/refill-leaves-the-modified-flag-as-emacs-does ()
  "A second fill that changes nothing marks the buffer modified only as Emacs's does.
From Lisp, `fill-paragraph' leaves the flag clear; C mode's M-q masks
the comment's end and sets it, with olb or without."
  (dolist (name '(c-block-comment c-star-comment text-left elisp-comment
                                  message-citation))
    (dolist (how '(key lisp))
      (dolist (undo '(from-the-start just-enabled))
        (let* ((case (assq name olb-fill-cases))
               (flags
                (mapcar
                 (lambda (mode)
                   (with-temp-buffer
                     (when (eq undo 'from-the-start) (buffer-enable-undo))
                     (olb-fill-cases-setup case)
                     (olb-fill-mode mode)
                     (cl-flet ((fill ()
                                 (olb-fill-cases-goto-point case)
                                 (if (eq how 'key)
                                     (olb-fill-test--command (key-binding (kbd "M-q")))
                                   (olb-fill-cases-no-gc (fill-paragraph)))))
                       (fill)
                       (let ((once (buffer-string)))
                         (when (eq undo 'just-enabled)
                           (buffer-disable-undo)
                           (buffer-enable-undo))
                         (set-buffer-modified-p nil)
                         (fill)
                         (should (equal (buffer-string) once))
                         (buffer-modified-p)))))
                 '(-1 1))))
          (ert-info ((format "%s, %s, undo %s" name how undo))
            (should (eq (nth 1 flags) (nth 0 flags)))
            (when (eq how 'lisp)
              (should-not (nth 1 flags)))))))))

(ert-deftest olb-fill/option-removes-hyphens-on-pattern-points ()
  "With the option, a line-end hyphen goes where the patterns break the joined word.
Without it, every hyphen that filling did not mark stays.  A text
hyphenated by filling and stripped of its marks comes back whole."
  (skip-unless (olb-hyphen-dictionary))
  (let ((outcomes nil))
    (dolist (pair '(("possibili" . "ties") ("re" . "cover") ("well" . "known")
                    ("self" . "contained") ("public" . "domain")
                    ("electromag" . "netically") ("Shin" . "ichi")))
      (let* ((joined (concat (car pair) (cdr pair)))
             (on-point (memql (length (car pair)) (olb-hyphen-points joined)))
             (text (format "The word %s-\n%s stays.\n" (car pair) (cdr pair))))
        (dolist (option '(nil t))
          (ert-info ((format "%S, option %s" pair option))
            (with-temp-buffer
              (text-mode)
              (setq fill-column 70)
              (insert text)
              (goto-char (point-min))
              (let ((olb-fill-remove-line-end-hyphens option))
                (olb-fill-cases-no-gc (olb-fill-paragraph)))
              (should (equal (buffer-string)
                             (format "The word %s stays.\n"
                                     (if (and option on-point) joined
                                       (concat (car pair) "-" (cdr pair)))))))))
        (push (and on-point t) outcomes)))
    ;; Both kinds of hyphen are in the table.
    (should (memq t outcomes))
    (should (memq nil outcomes)))
  (let ((hyphenated 0)
        (text (concat "The hyphenation possibilities of incomprehensible and "
                      "electromagnetically long words are thoroughly "
                      "investigated by typographers everywhere.\n")))
    (dolist (column '(16 19 22 25 28))
      (with-temp-buffer
        (text-mode)
        (insert text)
        (setq fill-column 200)
        (goto-char (point-min))
        (olb-fill-cases-no-gc (olb-fill-paragraph))
        (let ((wide (buffer-string)))
          (setq fill-column column)
          (let ((olb-fill-hyphenate t))
            (olb-fill-cases-no-gc (olb-fill-paragraph)))
          (when (text-property-any (point-min) (point-max) 'olb-hyphen t)
            (setq hyphenated (1+ hyphenated)))
          (set-text-properties (point-min) (point-max) nil)
          (setq fill-column 200)
          (let ((olb-fill-remove-line-end-hyphens t))
            (olb-fill-cases-no-gc (olb-fill-paragraph)))
          (ert-info ((format "at %d" column))
            (should (equal (buffer-string) wide))))))
    (should (> hyphenated 2))))

(ert-deftest olb-fill/undo-takes-back-the-last-fill-only ()
  "Of two fills in a row, one undo takes back the second."
  (with-temp-buffer
    (text-mode)
    (setq fill-column 40)
    (insert olb-fill-cases--grimm "\n\n" olb-fill-cases--new-york "\n")
    (buffer-enable-undo)
    (goto-char (point-min))
    (olb-fill-test--command #'olb-fill-paragraph)
    (let ((once (buffer-string)))
      (goto-char (point-max))
      (forward-line -2)
      (olb-fill-test--command #'olb-fill-paragraph)
      (should-not (equal (buffer-string) once))
      (let ((last-command 'olb-fill-paragraph))
        (undo))
      (should (equal (buffer-string) once)))))

(ert-deftest olb-fill/unchanged-breaks-leave-the-buffer-alone ()
  "Filling a paragraph whose breaks stay records nothing and marks nothing.
The cases' own second fills check the same for every case; here the
paragraph is filled by hand first, with spaces that filling keeps."
  (with-temp-buffer
    (text-mode)
    (setq fill-column 40)
    (insert olb-fill-cases--grimm "\n\nA second paragraph.\n")
    (goto-char (point-min))
    (olb-fill-cases-no-gc (olb-fill-paragraph))
    (let ((once (buffer-string)))
      (set-buffer-modified-p nil)
      (buffer-enable-undo)
      (setq buffer-undo-list nil)
      (dolist (fill (list (lambda () (olb-fill-paragraph))
                          (lambda () (olb-fill-paragraph nil t))
                          (lambda () (olb-fill-region (point-min) (point-max)))))
        (goto-char (point-min))
        (forward-line 2)
        (olb-fill-cases-no-gc (funcall fill))
        (should (equal (buffer-string) once))
        (should-not (buffer-modified-p))
        (should-not buffer-undo-list)))))

(ert-deftest olb-fill/read-only-buffer ()
  "M-q in a read-only buffer gives the usual error and changes nothing."
  (with-temp-buffer
    (olb-fill-cases-setup (assq 'text-left olb-fill-cases))
    (let ((original (buffer-string)))
      (set-buffer-modified-p nil)
      (setq buffer-read-only t)
      (should-error (call-interactively #'olb-fill-paragraph)
                    :type 'buffer-read-only)
      (set-mark (point-min))
      (goto-char (point-max))
      (should-error (call-interactively #'olb-fill-region)
                    :type 'buffer-read-only)
      (should (equal (buffer-string) original))
      (should-not (buffer-modified-p)))))

;;; What the table cannot compare with Emacs

(defun olb-fill-test--check-alone (case)
  "Fill CASE with olb; check its words, widths and breaks without Emacs.
Emacs fills the same text otherwise (the search is another), so it
cannot be the oracle there; the input's words are."
  (let* ((input (olb-fill-cases-paragraph-lines
                 case (concat (olb-fill-cases-get case :before "")
                              (olb-fill-cases-get case :para)
                              (olb-fill-cases-get case :after ""))))
         (olb (olb-fill-cases-run case 'olb))
         (o (olb-fill-cases-paragraph-lines case (plist-get olb :text)))
         (p (car (plist-get olb :paragraphs)))
         (column (olb-fill-cases-get case :column)))
    (should (= (length (plist-get olb :paragraphs)) 1))
    (should (> (length o) 2))
    ;; Lines may end inside a run of wide characters: the text is the
    ;; same, its words may be cut at the line ends.
    (should (equal (apply #'concat (olb-fill-cases-words o))
                   (apply #'concat (olb-fill-cases-words input))))
    (olb-fill-test--shape o (or (olb-fill-cases-justification case) 'left) column)
    (dolist (l o)
      (should (<= (string-width (plist-get l :line)) column)))
    (should (equal (plist-get p :breaks) (car (plist-get p :search))))
    ;; A run of wide characters is measured as pieces where a line may
    ;; end inside it: the lines hold the pieces' text, without spaces.
    (should (equal (mapcar (lambda (l) (apply #'concat (plist-get l :words))) o)
                   (mapcar (lambda (words) (apply #'concat words))
                           (olb-fill-test--line-words (plist-get p :words)
                                                      (plist-get p :breaks)))))
    (let ((again (olb-fill-test--refill case (plist-get olb :text))))
      (should (equal (nth 0 again) (plist-get olb :text)))
      (should-not (nth 1 again)))))

(ert-deftest olb-fill/wide-characters ()
  "CJK and emoji count by `string-width'; no line is wider than the column."
  (dolist (justify '(nil full))
    (olb-fill-test--check-alone
     `(wide :mode text-mode :column 24 :justify ,justify
            :para "日本語 の 文章 は 一字 が 二桁 の 幅 を 取る 😀 絵文字 も 同じ 🎉 です。 混ぜて ASCII words
and 漢字 together 🙂 in one 段落 that goes on 長く for a while 最後 まで.\n"))))

;;; One-word last lines

(defun olb-fill-test--filled-lines (text width justify)
  "The lines of TEXT filled by `olb-fill-region' at WIDTH with JUSTIFY."
  (with-temp-buffer
    (insert text "\n")
    (text-mode)
    (setq fill-column width)
    (olb-fill-cases-no-gc
     (olb-fill-region (point-min) (point-max) justify))
    (split-string (string-trim-right (buffer-string)) "\n")))

(ert-deftest olb-fill/one-word-last-line-only-when-nothing-else-fits ()
  "A paragraph ends on one word only when no other setting fits, however justified.
Whether one fits is found over every setting of the breaks that
Emacs's own `fill-nobreak-p' allows.  The first paragraph ends on one
word when the search is left to itself."
  (pcase-dolist (`(,name ,text ,width ,settable) olb-fill-cases-last-words)
    (ert-info ((symbol-name name))
      (should (eq (olb-fill-cases-settable-p text width #'fill-nobreak-p)
                  settable))
      (dolist (justify '(nil full left right center))
        (ert-info ((format "justify %S" justify))
          (let ((lines (olb-fill-test--filled-lines text width justify)))
            (should (equal (split-string (mapconcat #'identity lines " "))
                           (split-string text)))
            (dolist (line lines)
              (when (string-match-p " " (string-trim line))
                (should (<= (string-width line) width))))
            (should (eq (olb-fill-cases-one-word-last-p lines)
                        (not settable)))
            (when settable
              (let ((olb-avoid-one-word-last-line nil))
                (should (olb-fill-cases-one-word-last-p
                         (olb-fill-test--filled-lines text width
                                                      justify)))))))))))

;;; Round trips

(defun olb-fill-test--read-words ()
  "The words of the buffer, each a list of (CHARACTER . FACE).
A word hyphenated at a line end, a letter before the hyphen and one
after the line end, is one word: without the hyphen when filling
wrote it (its `olb-hyphen' property), with it otherwise."
  (let ((words nil) (pos (point-min)))
    (save-excursion
      (goto-char pos)
      (while (re-search-forward "[^ \t\n>]+" nil t)
        (let ((chars (cl-loop for p from (match-beginning 0) below (match-end 0)
                              collect (cons (char-after p)
                                            (get-text-property p 'face))))
              (continues (and words
                              (let ((prev (car words)))
                                (and (cdr prev)
                                     (eq (car (car (last prev))) ?-)
                                     (string-match-p
                                      "[[:alpha:]]"
                                      (string (car (nth (- (length prev) 2) prev))))))
                              (string-match-p "[[:alpha:]]" (string (char-after (match-beginning 0))))
                              (save-excursion
                                (goto-char (match-beginning 0))
                                (skip-chars-backward " \t>")
                                (eq (char-before) ?\n)))))
          (if continues
              (setcar words (append (if (get-text-property
                                         (save-excursion
                                           (goto-char (match-beginning 0))
                                           (skip-chars-backward " \t\n>")
                                           (1- (point)))
                                         'olb-hyphen)
                                        (butlast (car words))
                                      (car words))
                                    chars))
            (push chars words)))))
    (nreverse words)))

(defun olb-fill-test--kept-p (old new)
  "Non-nil when the word NEW is OLD with at most some hyphens added.
Both are lists of (CHARACTER . FACE): each character of OLD must be
in NEW with its face."
  (while (and old new)
    (if (equal (car old) (car new))
        (setq old (cdr old) new (cdr new))
      (if (eq (car (car new)) ?-)
          (setq new (cdr new))
        (setq new 'differs old nil))))
  (and (listp new) (null old) (cl-every (lambda (c) (eq (car c) ?-)) new)))

(defconst olb-fill-test--round-trips
  `((hyphenated-and-bold
     :text ,(olb-fill-cases--propertize
             (concat "We counted all the hyphenation possibilities electromagnetically, "
                     "and the well-known remedy is public-domain, said Shin-ichi to "
                     "everyone who would listen.  What then? Nothing at all! "
                     "https://example.com/urviq/ttyqyhnx?q=kxr&x=752 is where the "
                     "notes are kept, in a thoroughly incomprehensible notation.\n")
             '(("possibilities" face bold) ("well-known" face italic)
               ("incomprehensible" face bold) ("Nothing" face underline)))
     :steps ((fill 33 t) (fill 200) (fill 22 t) (fill 47 t) (fill 47) revisit
             (fill 200) (fill 25 t) yank (fill 70) (fill 18 t) (fill 70)))
    (quoted
     :text ,(olb-fill-cases--lines
             (olb-fill-cases--propertize
              "The remedy is well-
known to everyone, said Shin-
ichi, and the text is in the public-
domain; its possibili-
ties are endless and electromagnetically sound.  Really? Yes!"
              '(("remedy" face bold) ("endless" face italic)))
             "> ")
     :steps ((fill 30) (fill 26 t) (fill 60 t) yank (fill 14 t) revisit
             (fill 72) (fill 21 t) (fill 90))))
  "Texts, with the fills and the trips out of Emacs and back they go through.
A step is (fill COLUMN HYPHENATE), `revisit', saving the text and
reading it back, or `yank', killing it all and yanking it back
without its properties.")

(ert-deftest olb-fill/round-trips-keep-words-and-properties ()
  "Filled again and again, saved, yanked: no word gains or loses a space.
No typed character goes, a hyphen goes only where filling wrote it,
and a face stays on the characters it was on."
  (skip-unless (olb-hyphen-dictionary))
  (pcase-dolist (`(,name . ,plist) olb-fill-test--round-trips)
    (with-temp-buffer
      (text-mode)
      (insert (plist-get plist :text))
      (let ((words (olb-fill-test--read-words)) (faces t) (trip nil))
        (dolist (step (plist-get plist :steps))
          (push step trip)
          (pcase step
            (`(fill ,column . ,hyphenate)
             (setq fill-column column)
             (let ((olb-fill-hyphenate (car hyphenate)))
               (olb-fill-cases-no-gc (olb-fill-region (point-min) (point-max)))))
            ('revisit
             (let ((file (make-temp-file "olb-round-trip" nil ".txt")))
               (unwind-protect
                   (progn (write-region nil nil file nil 'silent)
                          (erase-buffer)
                          (insert-file-contents file))
                 (delete-file file)))
             (setq faces nil))
            ('yank
             (kill-region (point-min) (point-max))
             (let ((yank-excluded-properties t)) (yank))
             (setq faces nil))
            (_ (error "No such step: %S" step)))
          (ert-info ((format "%s after %S:\n%s" name (reverse trip)
                             (buffer-string)))
            (let ((now (olb-fill-test--read-words)))
              (should (= (length now) (length words)))
              (cl-loop for old in words for new in now
                       do (should (olb-fill-test--kept-p
                                   (if faces old
                                     (mapcar (lambda (c) (cons (car c) nil)) old))
                                   new))))
            ;; Whitespace, line ends and prefixes never take a face.
            (save-excursion
              (goto-char (point-min))
              (while (re-search-forward "[ \t\n>]" nil t)
                (should-not (get-text-property (match-beginning 0) 'face))))
            ;; Filled without hyphenation, the text keeps none of
            ;; filling's hyphens.
            (when (and (consp step) (not (nth 2 step)))
              (should-not (text-property-any (point-min) (point-max)
                                             'olb-hyphen t)))))))))

;;; The mode

(defun olb-fill-test--in-buffer (text mode fill)
  "TEXT after FILL, a function, has run in a new buffer in MODE at 40 columns."
  (with-temp-buffer
    (insert text)
    (funcall mode)
    (setq fill-column 40)
    (goto-char (point-min))
    (olb-fill-cases-no-gc (funcall fill))
    (buffer-string)))

(defconst olb-fill-test--mixed
  (concat olb-fill-cases--grimm "\n\n"
          (olb-fill-cases--lines olb-fill-cases--new-york "> ")
          "\n"
          (olb-fill-cases--lines olb-fill-cases--grimm "    "))
  "Paragraphs with and without prefixes, which fill individually.")

(ert-deftest olb-fill/mode-makes-the-fill-commands-use-olb ()
  "Under `olb-fill-mode' Emacs's fill commands give olb's results.
Off again, they give Emacs's own."
  (let* ((text olb-fill-test--mixed)
         (all (lambda () (list (point-min) (point-max)))))
    (pcase-dolist (`(,plain ,ours)
                   `((,(lambda () (fill-paragraph)) ,(lambda () (olb-fill-paragraph)))
                     (,(lambda () (call-interactively (key-binding (kbd "M-q"))))
                      ,(lambda () (olb-fill-paragraph)))
                     (,(lambda () (apply #'fill-region (funcall all)))
                      ,(lambda () (apply #'olb-fill-region (funcall all))))
                     (,(lambda () (apply #'fill-individual-paragraphs (funcall all)))
                      ,(lambda ()
                         ;; Each paragraph by itself, with its own prefix.
                         (while (progn (skip-chars-forward " \t\n") (not (eobp)))
                           (olb-fill-paragraph)
                           (forward-paragraph))))))
      (let ((emacs (olb-fill-test--in-buffer text 'text-mode plain))
            (olb (olb-fill-test--in-buffer text 'text-mode ours))
            (on (olb-fill-test--in-buffer
                 text 'text-mode (lambda () (olb-fill-mode 1) (funcall plain))))
            (off (olb-fill-test--in-buffer
                  text 'text-mode (lambda () (olb-fill-mode 1) (olb-fill-mode -1)
                                    (funcall plain)))))
        (should-not (equal olb emacs))
        (should (equal on olb))
        (should (equal off emacs))))))

(ert-deftest olb-fill/mode-in-a-mode-with-its-own-fill-function ()
  "Under the mode, M-q in Emacs Lisp fills the comment with olb."
  (let* ((case (assq 'elisp-comment olb-fill-cases))
         (olb (plist-get (olb-fill-cases-run case 'olb) :text))
         (emacs (plist-get (olb-fill-cases-run case 'emacs) :text)))
    (with-temp-buffer
      (olb-fill-cases-setup case)
      (olb-fill-mode 1)
      (olb-fill-cases-no-gc (call-interactively (key-binding (kbd "M-q"))))
      (should (equal (buffer-string) olb))
      (olb-fill-cases-setup case)
      (olb-fill-mode -1)
      (olb-fill-cases-no-gc (call-interactively (key-binding (kbd "M-q"))))
      (should (equal (buffer-string) emacs)))))

(ert-deftest olb-fill/commands-keep-other-advice-on-the-filler ()
  "Advice of another package on Emacs's filler stays through olb's commands.
The commands give the text they give without it, and leave no advice
of olb's behind, with `olb-fill-mode' off everywhere and with it on in
another buffer."
  (let* ((text olb-fill-test--mixed)
         (advice (lambda (orig &rest args) (apply orig args)))
         (all (lambda () (list (point-min) (point-max)))))
    (dolist (ours (list (lambda () (olb-fill-paragraph))
                        (lambda () (apply #'olb-fill-region (funcall all)))))
      (let ((expected (olb-fill-test--in-buffer text 'text-mode ours)))
        (should-not (equal expected text))
        (dolist (mode-elsewhere '(nil t))
          (ert-info ((format "olb-fill-mode in another buffer: %s" mode-elsewhere))
            (with-temp-buffer
              (when mode-elsewhere (olb-fill-mode 1))
              (advice-add 'fill-region-as-paragraph :around advice)
              (unwind-protect
                  (progn
                    (should (equal (olb-fill-test--in-buffer text 'text-mode ours)
                                   expected))
                    (should (advice-member-p advice 'fill-region-as-paragraph))
                    (should (eq (and (advice-member-p #'olb-fill--around
                                                      'fill-region-as-paragraph)
                                     t)
                                mode-elsewhere)))
                (advice-remove 'fill-region-as-paragraph advice)
                (olb-fill-mode -1)))
            (should-not (advice-member-p #'olb-fill--around
                                         'fill-region-as-paragraph))))))))

(ert-deftest olb-fill/global-mode ()
  "The global mode turns the mode on in every buffer but the minibuffer."
  (unwind-protect
      (progn
        (global-olb-fill-mode 1)
        (with-temp-buffer
          (text-mode)
          (should olb-fill-mode))
        (global-olb-fill-mode -1)
        (with-temp-buffer
          (text-mode)
          (should-not olb-fill-mode)))
    (global-olb-fill-mode -1)))

;;; Long paragraphs, without the module's assertions

(ert-deftest olb-fill/long-paragraphs ()
  "A 300-word paragraph, and a buffer of many, against Emacs and the search."
  :tags '(large)
  (let ((long (mapconcat #'identity
                         (make-list 5 (replace-regexp-in-string
                                       "\n" " " olb-fill-cases--grimm))
                         " ")))
    (olb-fill-test--check-case
     `(long :mode text-mode :column 65 :para ,(concat long "\n")))
    (olb-fill-test--check-case
     `(long-full :mode text-mode :column 72 :justify full
                 :para ,(concat long "\n")))
    (let* ((text (mapconcat #'identity (make-list 40 olb-fill-test--mixed) "\n"))
           (paragraphs nil)
           (olb-fill-after-paragraph-functions
            (list (lambda (m breaks cost)
                    (push (list (olb-measure-count m) breaks cost) paragraphs))))
           (emacs (olb-fill-test--in-buffer
                   text 'text-mode (lambda () (fill-region (point-min) (point-max)))))
           (olb (olb-fill-test--in-buffer
                 text 'text-mode (lambda () (olb-fill-region (point-min) (point-max))))))
      (should (= (length paragraphs) 120))
      (should (equal (remove ">" (split-string olb)) (remove ">" (split-string emacs))))
      (should-not (equal olb emacs))
      (dolist (line (split-string olb "\n"))
        (should (<= (string-width line) 40))))))

(provide 'olb-fill-commands-test)

;;; olb-fill-commands-test.el ends here
