;;; olb-fill-cases.el --- Paragraphs in many modes, filled by Emacs and by olb  -*- lexical-binding: t; -*-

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

;; The table of fill cases and the means to fill one: a buffer set up in
;; the case's major mode, filled once by Emacs's own `fill-paragraph'
;; (olb off) and once by `olb-fill-paragraph', and the result cut into
;; lines of prefix and words.  The suites compare the two; the Lisp
;; fallback runs the same table in an Emacs without the module.
;;
;; A case is a name and a plist:
;;   :mode     major mode function
;;   :before :para :after   text around the paragraph, and the paragraph
;;   :column   `fill-column'
;;   :justify  the JUSTIFY argument of the fill command
;;   :locals   alist of buffer-local settings made after the mode
;;   :prefix   regexp matched at each line start of the paragraph: the
;;             whole match is not part of any word, its group 1 (or the
;;             whole match without one) is the prefix that is compared
;;   :suffix   regexp for a comment end the last line keeps, no word
;;   :point    regexp: point goes to the start of its first match in the
;;             paragraph (default: the paragraph's first word character)
;;   :mask     regexp for what a mode glues to the last word while it
;;             fills (C's comment end), no part of that word
;;   :undo-entries  non-nil when the mode itself records changes
;;             while it fills, which it undoes again (C's comment masks)
;;   :differs  nil when olb may set the paragraph as Emacs's greedy
;;             fill does; the paragraphs are chosen so that it mostly
;;             cannot
;;   :fills    nil when neither Emacs nor olb fills (filling is off)
;;   :joined   a list of (WORD . NEXT): no line may end between them
;;   :one-call nil when the paragraph goes the long way even where the
;;             module could set it in one call: a run of words that no
;;             line holds is set apart in Lisp, a sentence end allowed
;;             at a line end where the other way is a line too wide
;;   :lisp-one-call nil when only the module sets it in one call: the
;;             words hyphenated across a line end, which only it joins
;;   :oracle   the paragraph that Emacs fills instead of :para, where
;;             olb reads a word of :para otherwise than Emacs does (one
;;             hyphenated at a line end, which Emacs parts with a space):
;;             the same text with the words as olb must keep them
;;   :properties  text properties, by name, that the paragraph's words
;;             carry: each character of olb's result must have the
;;             values that Emacs's result gives it, whitespace included
;;   :setup    function called with no argument once the mode and the
;;             locals are set (a minor mode to turn on)

;;; Code:

(require 'cl-lib)
(require 'message)

;; Debian's packages of the modes of some cases (elpa-markdown-mode,
;; auctex), which `emacs -Q' does not activate.
(dolist (dir (file-expand-wildcards "/usr/share/emacs/site-lisp/elpa/markdown-mode-*"))
  (add-to-list 'load-path dir))
(autoload 'markdown-mode "markdown-mode" nil t)
(load "/usr/share/emacs/site-lisp/tex-site" t t)

(defconst olb-fill-cases--grimm
  "In olden times when wishing still helped one, there lived a king whose
daughters were all beautiful, but the youngest was so beautiful that the
sun itself, which has seen so much, was astonished whenever it shone in
her face.  Close by the king's castle lay a great dark forest, and under
an old lime tree in the forest was a well."
  "A paragraph that greedy and total-fit filling set differently at 40.")

(defun olb-fill-cases--lines (text prefix)
  "TEXT with PREFIX at the start of each of its lines, a newline at the end."
  (mapconcat (lambda (line) (concat prefix line "\n"))
             (split-string text "\n") ""))

(defun olb-fill-cases--nobreak-new-york-p ()
  "Forbid a line break between \"New\" and \"York\".
Written the way `fill.el's own predicates are: it looks back over the
spaces in front of point at the word before."
  (and (looking-at "York\\_>")
       (save-excursion
         (skip-chars-backward " \t")
         (looking-back "\\_<New" (- (point) 3)))))

(defconst olb-fill-cases--new-york
  "The train from Boston reached the city late at night, and we walked
from the station through the wet streets of New York until dawn came and
the shops opened their doors again for another long day of trade."
  "A paragraph whose best breaks at 40 columns include one after \"New\".")

(defconst olb-fill-cases--sentences
  "He said so.  Then he left, e.g. by the door on the left, and we saw him
no more.  Was it late?  It was, i.e. far past midnight.  Nobody knew what
to do next, so we all sat down and waited for the morning to come."
  "Sentences ended by two spaces, and periods followed by one.")

(defun olb-fill-cases--propertize (text specs)
  "TEXT with text properties: SPECS are (REGEXP PROPERTY VALUE).
Each match of REGEXP in TEXT gets PROPERTY with VALUE."
  (let ((text (copy-sequence text)))
    (pcase-dolist (`(,regexp ,property ,value) specs)
      (let ((start 0))
        (while (string-match regexp text start)
          (put-text-property (match-beginning 0) (match-end 0) property value text)
          (setq start (match-end 0)))))
    text))

(defconst olb-fill-cases--grimm-properties
  '(("\\_<king\\_>" face bold)
    ("beautiful" face italic)
    ("sun itself" mouse-face highlight)
    ("castle" help-echo "the castle")
    ("great dark forest" face bold)
    ("lay" face underline)
    ("the forest was" help-echo "a well"))
  "Properties on the words of `olb-fill-cases--grimm', some across spaces.")

(defconst olb-fill-cases--url
  "aaa bbb ccc dfipy! https://example.com/urviq/ttyqyhnx?q=kxr&x=752 74103 ddd"
  "A sentence end with one space in front of a word too wide for a line.")

(defconst olb-fill-cases
  `((text-left
     :mode text-mode :column 40 :para ,(concat olb-fill-cases--grimm "\n")
    )
    (text-narrow
     :mode text-mode :column 30 :para ,(concat olb-fill-cases--grimm "\n")
     :after "\nAnother paragraph that stays as it is.\n")
    (text-indented
     :mode text-mode :column 44
     :before "Intro line.\n\n"
     :para ,(olb-fill-cases--lines olb-fill-cases--grimm "    ")
     :after "\nTrailer.\n")
    (text-first-line-indented
     :mode text-mode :column 46
     :para ,(concat "      " olb-fill-cases--grimm "\n"))
    (text-fill-prefix
     :mode text-mode :column 43 :locals ((fill-prefix . "  | "))
     :para ,(olb-fill-cases--lines olb-fill-cases--grimm "  | ")
     :prefix "\\(  | \\)")
    (text-tab-indented
     :mode text-mode :column 45
     :para ,(olb-fill-cases--lines olb-fill-cases--grimm "\t"))
    (text-tab-fill-prefix
     :mode text-mode :column 41
     :locals ((fill-prefix . "\t") (tab-width . 4))
     :para ,(olb-fill-cases--lines olb-fill-cases--grimm "\t"))
    (text-double-space
     :mode text-mode :column 36 :locals ((sentence-end-double-space . t))
     :para ,(concat olb-fill-cases--sentences "\n")
     :joined (("e.g." . "by") ("i.e." . "far")))
    (text-question-marks
     :one-call nil
     :mode text-mode :column 13 :locals ((sentence-end-double-space . t))
     :para "Who was at the door? The king. What did he want? Nobody knew! He
stood in the rain for an hour, then left. Why? Was he lost? Did he wait
for us? Ask him! He may know.\n")
    (text-colon-double-space
     :mode text-mode :column 32 :locals ((colon-double-space . t))
     :para "We needed three things: bread, wood and salt. The note said: come
early. We read it twice: once aloud, once in silence. Then: nothing.
The boat: gone.\n")
    (text-single-space
     :mode text-mode :column 34 :locals ((sentence-end-double-space . nil))
     :para ,(concat (replace-regexp-in-string "\\.  " ". "
                                              olb-fill-cases--sentences)
                    "\n"))
    (text-nobreak-predicate
     :mode text-mode :column 42
     :locals ((fill-nobreak-predicate olb-fill-cases--nobreak-new-york-p))
     :para ,(concat olb-fill-cases--new-york "\n")
     :joined (("New" . "York")) :differs nil)
    (text-nobreak-predicate-across-lines
     :mode text-mode :column 42
     :locals ((fill-nobreak-predicate olb-fill-cases--nobreak-new-york-p))
     :para "The train from Boston reached the city late at night, and we
walked from the station through the wet streets of New
York until dawn came and the shops opened their doors again for
another long day of trade.\n"
     :joined (("New" . "York")) :differs nil)
    (text-unbreakable-run
     :one-call nil
     :mode text-mode :column 24
     :para "We wrote to the new tenant of the old mill, Mr. Higginbottom-Smithers,
about the rent that was due at the end of the month and still unpaid.\n"
     :differs nil)
    (text-overlong-word-joined
     :one-call nil
     :mode text-mode :column 20
     :para "We wrote to the new tenant of the old mill, Mr. Higginbottom-Smithers,
about the rent that was due at the end of the month and still unpaid.\n"
     :differs nil)
    (text-over-wide-after-exclamation
     :one-call nil
     :mode text-mode :column 22 :locals ((sentence-end-double-space . t))
     :para ,(concat olb-fill-cases--url "\n") :differs nil)
    (text-over-wide-after-question-mark
     :one-call nil
     :mode text-mode :column 30 :locals ((sentence-end-double-space . t))
     :para "The form asks you one thing: why? https://example.org/forms/a/long/path?id=12
and nothing else, then it says thanks! https://example.org/thanks/for/the/answer
goodbye.\n"
     :differs nil)
    (text-over-wide-after-colon
     :one-call nil
     :mode text-mode :column 26 :locals ((colon-double-space . t))
     :para "All the notes are at: https://example.org/notes/from/the/meeting/on/monday
and the minutes are kept there as well.\n"
     :differs nil)
    (text-typed-hyphens-at-line-ends
     :lisp-one-call nil
     :mode text-mode :column 30
     :para "The remedy is well-
known to everyone, said Shin-
ichi, and the text is in the public-
domain, though pages 3-
4 are missing and the possibili-
ties are endless.\n"
     :oracle "The remedy is well-known to everyone, said Shin-ichi, and the
text is in the public-domain, though pages 3-
4 are missing and the possibili-ties are endless.\n")
    (text-hyphens-written-by-fill
     :lisp-one-call nil
     :mode text-mode :column 30
     :para ,(concat "We counted all the hyphenation possibili"
                    (propertize "-" 'olb-hyphen t)
                    "\nties and wrote them down, electromagneti"
                    (propertize "-" 'olb-hyphen t)
                    "\ncally, as well-\nknown rules say.\n")
     :oracle "We counted all the hyphenation possibilities and wrote them down,
electromagnetically, as well-known rules say.\n"
     :differs nil)
    (text-properties
     :mode text-mode :column 40
     :para ,(olb-fill-cases--propertize
             (concat olb-fill-cases--grimm "\n") olb-fill-cases--grimm-properties)
     :properties (face mouse-face help-echo))
    (text-properties-fill-prefix
     :mode text-mode :column 10
     ;; `invisible' as a property that hides nothing here, which keeps
     ;; every word as wide as it is written.
     :locals ((fill-prefix . "> ") (buffer-invisibility-spec . (hidden)))
     :para ,(olb-fill-cases--propertize
             "aaaa bbbb cccc dddd eeee ffff gggg\n"
             '(("bbbb" face bold) ("cccc" invisible shown)
               ("dddd eeee" help-echo "two") ("gggg" face bold)))
     :prefix "\\(> \\)" :properties (face help-echo invisible) :differs nil)
    (text-properties-across-lines
     :mode text-mode :column 43
     :para ,(olb-fill-cases--propertize
             (olb-fill-cases--lines olb-fill-cases--grimm "> ")
             '(("whose\n" face bold) ("so much" face italic)
               ("forest,\n> and" mouse-face highlight)))
     :prefix "\\(> \\)" :properties (face mouse-face) :differs nil)
    (full-properties
     :mode text-mode :column 40 :justify full
     :para ,(olb-fill-cases--propertize
             (concat olb-fill-cases--grimm "\n") olb-fill-cases--grimm-properties)
     :properties (face mouse-face help-echo))
    (text-dashes-and-curly-quotes
     :mode text-mode :column 28
     :para "The miller said \u201cwait\u201d \u2014 and they waited \u2014 for the rain
to stop; \u2019twas the last of the summer, and \u201cnobody\u201d knew it then.\n"
     :differs nil)
    (text-overlong-word
     :one-call nil
     :mode text-mode :column 34
     :para "See the page at https://example.org/a/very/long/path/that/fits/nowhere for the
details of the plan, and then tell us what you think of it soon.\n")
    ,@(mapcar (lambda (how)
                `(,(intern (format "justify-%s" how))
                  :mode text-mode :column 40 :justify ,how
                  :para ,(concat olb-fill-cases--grimm "\n")
                  :prefix ,(if (memq how '(right center)) "[ \t]*\\(\\)"
                             "\\([ \t]*\\)")
))
              '(left full right center none))
    ,@(mapcar (lambda (how)
                `(,(intern (format "default-justification-%s" how))
                  :mode text-mode :column 40
                  :locals ((default-justification . ,how))
                  :para ,(concat olb-fill-cases--grimm "\n")
                  :prefix ,(if (memq how '(right center)) "[ \t]*\\(\\)"
                             "\\([ \t]*\\)")
                  :fills ,(not (eq how 'none))))
              '(left full right center none))
    (full-sentences
     :mode text-mode :column 34 :justify full
     :para ,(concat olb-fill-cases--sentences "\n")
     :joined (("e.g." . "by") ("i.e." . "far")))
    (full-fill-prefix
     :mode text-mode :column 43 :justify full :locals ((fill-prefix . "  | "))
     :para ,(olb-fill-cases--lines olb-fill-cases--grimm "  | ")
     :prefix "\\(  | \\)")
    (elisp-comment
     :mode emacs-lisp-mode :column 48
     :before "(defun f ()\n"
     :para ,(olb-fill-cases--lines olb-fill-cases--grimm "  ;; ")
     :after "  (g))\n"
     :prefix "\\([ \t]*;+ *\\)")
    (elisp-comment-full
     :mode emacs-lisp-mode :column 48 :justify full
     :before "(defun f ()\n"
     :para ,(olb-fill-cases--lines olb-fill-cases--grimm "  ;; ")
     :after "  (g))\n"
     :prefix "\\([ \t]*;+ *\\)")
    (elisp-top-comment
     :mode emacs-lisp-mode :column 41
     :before "(require 'cl-lib)\n\n"
     :para ,(concat ";;; " (replace-regexp-in-string "\n" " " olb-fill-cases--grimm)
                    "\n")
     :after "\n(provide 'f)\n"
     :prefix "\\(;+ *\\)")
    (c-block-comment
     :mode c-mode :column 45
     :before "int x;\n\n"
     :para ,(concat "/* " (replace-regexp-in-string "\n" "\n * " olb-fill-cases--grimm)
                    " */\n")
     :after "\nint y;\n"
     :prefix "\\([ \t]*\\(?:/\\*\\|\\*\\)[ \t]+\\)" :suffix "[ \t]+\\*/"
     :mask "x\\*/\\'" :undo-entries t)
    (c-star-comment
     :mode c-mode :column 40
     :before "int x;\n\n/*\n"
     :para ,(olb-fill-cases--lines olb-fill-cases--grimm " * ")
     :after " */\nint y;\n"
     :prefix "\\([ \t]*\\*[ \t]+\\)")
    (c-line-comment
     :mode c-mode :column 40
     :before "int x;\n\n"
     :para ,(olb-fill-cases--lines olb-fill-cases--grimm "// ")
     :after "int y;\n"
     :prefix "\\([ \t]*// *\\)")
    (message-citation
     :mode message-mode :column 42
     :before ,(concat "To: someone@example.org\nSubject: The well\n"
                      mail-header-separator "\nSomeone wrote:\n\n")
     :para ,(olb-fill-cases--lines olb-fill-cases--grimm "> ")
     :after "\nA reply that stays as it is.\n"
     :prefix "\\(\\(?:> *\\)+\\)")
    (message-nested-citation
     :mode message-mode :column 40
     :before ,(concat "To: someone@example.org\nSubject: The well\n"
                      mail-header-separator "\n")
     :para ,(olb-fill-cases--lines olb-fill-cases--grimm ">> ")
     :after "> Nothing else.\n"
     :prefix "\\(\\(?:> *\\)+\\)")
    (org-paragraph
     :mode org-mode :column 40
     :before "* The well\n\n"
     :para ,(concat olb-fill-cases--grimm "\n")
     :after "\n- an item\n")
    (org-list-item
     :mode org-mode :column 41
     :before "* The well\n\n"
     :para ,(concat "- " (replace-regexp-in-string "\n" "\n  " olb-fill-cases--grimm)
                    "\n")
     :after "- an item\n" :point "olden"
     :prefix "\\([ \t]*\\(?:- \\)?\\)")
    (org-paragraph-indented
     :mode org-mode :column 40 :setup org-indent-mode
     :before "* The well\n** Under the lime tree\n\n"
     :para ,(concat olb-fill-cases--grimm "\n")
     :after "\n- an item\n")
    (org-list-item-indented
     :mode org-mode :column 41 :setup org-indent-mode
     :before "* The well\n** Under the lime tree\n\n"
     :para ,(concat "- " (replace-regexp-in-string "\n" "\n  " olb-fill-cases--grimm)
                    "\n")
     :after "- an item\n" :point "olden"
     :prefix "\\([ \t]*\\(?:- \\)?\\)")
    (org-nested-item-indented
     :mode org-mode :column 44 :setup org-indent-mode
     :before "* The well\n- an item\n"
     :para ,(concat "  1. " (replace-regexp-in-string "\n" "\n     " olb-fill-cases--grimm)
                    "\n")
     :after "- another item\n" :point "olden"
     :prefix "\\([ \t]*\\(?:1\\. \\)?\\)")
    (markdown-paragraph
     :mode markdown-mode :column 40
     :before "# The well\n\n"
     :para ,(concat olb-fill-cases--grimm "\n")
     :after "\n## Next\n")
    (markdown-list-item
     :mode markdown-mode :column 41
     :before "# The well\n\n"
     :para ,(concat "- " (replace-regexp-in-string "\n" "\n  " olb-fill-cases--grimm)
                    "\n")
     :after "- an item\n" :point "olden"
     :prefix "\\([ \t]*\\(?:- \\)?\\)")
    (markdown-numbered-item
     :mode markdown-mode :column 42
     :before "# The well\n\n"
     :para ,(concat "1. " (replace-regexp-in-string "\n" "\n   " olb-fill-cases--grimm)
                    "\n")
     :after "2. an item\n" :point "olden"
     :prefix "\\([ \t]*\\(?:1\\. \\)?\\)")
    (markdown-block-quote
     :mode markdown-mode :column 42
     :before "# The well\n\n"
     :para ,(olb-fill-cases--lines olb-fill-cases--grimm "> ")
     :after "\nAfter the quote.\n"
     :prefix "\\(\\(?:> *\\)+\\)")
    (latex-paragraph
     :mode LaTeX-mode :column 40
     :before "\\documentclass{article}\n\\begin{document}\n\n"
     :para ,(concat olb-fill-cases--grimm "\n")
     :after "\n\\end{document}\n")
    (latex-environment
     :mode LaTeX-mode :column 42
     :before "\\documentclass{article}\n\\begin{document}\n\\begin{quote}\n"
     :para ,(olb-fill-cases--lines olb-fill-cases--grimm "  ")
     :after "\\end{quote}\n\\end{document}\n")
    (latex-item
     :mode LaTeX-mode :column 38
     :before "\\documentclass{article}\n\\begin{document}\n\\begin{itemize}\n"
     :para ,(concat "\\item " (replace-regexp-in-string "\n" "\n  " olb-fill-cases--grimm)
                    "\n")
     :after "\\item Another.\n\\end{itemize}\n\\end{document}\n" :point "olden")
    (message-signature
     :mode message-mode :column 40
     :before ,(concat "To: someone@example.org\nSubject: The well\n"
                      mail-header-separator "\n")
     :para ,(concat olb-fill-cases--grimm "\n")
     :after "\n-- \nA. Person, by the well\n")
    (message-citation-and-signature
     :mode message-mode :column 42
     :before ,(concat "To: someone@example.org\nSubject: The well\n"
                      mail-header-separator "\nSomeone wrote:\n\n")
     :para ,(olb-fill-cases--lines olb-fill-cases--grimm "> ")
     :after "-- \nA. Person\n"
     :prefix "\\(\\(?:> *\\)+\\)"))
  "The fill cases: (NAME . PLIST), described in the file's commentary.")

(defun olb-fill-cases-get (case key &optional default)
  "The value of KEY in CASE, DEFAULT when CASE does not give it."
  (let ((tail (plist-member (cdr case) key)))
    (if tail (cadr tail) default)))

;;; Filling a case

(defvar olb-fill-cases--paragraphs nil
  "The paragraphs olb broke during the last fill, last first.
Each is a plist: :words, the boxes' text; :breaks and :cost from the
hook; :search, the plain Lisp search's (BREAKS . COST) on the same
measured items; :forbidden, the gaps that forbid a break.")

(declare-function olb-measure-count "olb-measure")
(declare-function olb-break-items "olb-break")
(declare-function olb-fill-nobreak-p "olb-fill")
(declare-function olb-measured-starts "olb-measure")
(declare-function olb-measured-ends "olb-measure")
(declare-function olb-measured-widths "olb-measure")
(declare-function olb-measured-spaces "olb-measure")
(declare-function olb-measured-width "olb-measure")
(declare-function olb-measured-forbidden "olb-measure")
(declare-function olb-measured-first-width "olb-measure")
(declare-function olb-kp-break-with-arrays "olb-kp")
(declare-function olb-fill-paragraph "olb-fill")
(declare-function olb-backend "olb")
(defvar olb-fill-after-paragraph-functions)

(defvar olb-fill-cases--justify nil
  "Non-nil while the paragraphs being filled are fully justified.")

(defun olb-fill-cases--search (m forbidden)
  "The plain Lisp search's (BREAKS . COST) for the measured paragraph M.
No line may end at a gap in FORBIDDEN.  A run of words joined by
forbidden gaps that no line holds (a single word, often) stands alone,
and the runs between such are searched apart."
  (let* ((n (olb-measure-count m))
         (widths (olb-measured-widths m))
         (spaces (olb-measured-spaces m))
         (from 0) (start 0) (width (aref widths 0))
         (breaks nil) (cost 0.0))
    (cl-flet ((search (to)
                (let ((r (apply #'olb-kp-break-with-arrays
                                (append (olb-break-items
                                         m from to olb-fill-cases--justify
                                         forbidden)
                                        nil))))
                  (setq breaks (append breaks (mapcar (lambda (g) (+ g from))
                                                      (car r)))
                        cost (+ cost (cdr r))))))
      ;; START..K-1 are words joined by forbidden gaps, WIDTH wide.
      (cl-loop
       for k from 1 to n
       if (and (< k n) (memq k forbidden))
       do (setq width (+ width (aref spaces k) (aref widths k)))
       else do
       (when (> width (if (= start 0) (olb-measured-first-width m)
                        (olb-measured-width m)))
         (when (> start from) (search start))
         (setq breaks (append breaks (list k))
               from k))
       (when (< k n)
         (setq start k width (aref widths k))))
      (when (< from n) (search n)))
    (cons breaks cost)))

(defun olb-fill-cases--record (m breaks cost)
  "Note the paragraph M that olb set at BREAKS for COST.
The buffer still holds the text as it was measured."
  (let* ((n (olb-measure-count m))
         (forbidden (cl-loop for k from 1 below n
                             when (or (memq k (olb-measured-forbidden m))
                                      (olb-fill-nobreak-p m k))
                             collect k)))
    (push (list :words (cl-loop for k below n collect
                                (buffer-substring-no-properties
                                 (aref (olb-measured-starts m) k)
                                 (aref (olb-measured-ends m) k)))
                :breaks breaks :cost cost :forbidden forbidden
                ;; Boxes that go on the word before: no space between.
                :pieces (cl-loop for k from 1 below n
                                 when (= (aref (olb-measured-spaces m) k) 0)
                                 collect k)
                ;; The settings for this paragraph are in force now.
                :search (olb-fill-cases--search m forbidden))
          olb-fill-cases--paragraphs)))

(defmacro olb-fill-cases-no-gc (&rest body)
  "Run BODY without a garbage collection.
Emacs copies its C stack when it collects; under AddressSanitizer that
copy reads the red zones of the module's frames and is reported,
although neither side is at fault."
  `(let ((gc-cons-threshold most-positive-fixnum))
     ,@body))

(defun olb-fill-cases-setup (case &optional para)
  "Fill the current buffer with CASE's text and settings; point to its place.
PARA, if given, stands for CASE's paragraph."
  (erase-buffer)
  (insert (olb-fill-cases-get case :before "")
          (or para (olb-fill-cases-get case :para))
          (olb-fill-cases-get case :after ""))
  (funcall (olb-fill-cases-get case :mode))
  (dolist (local (olb-fill-cases-get case :locals))
    (set (make-local-variable (car local)) (cdr local)))
  (when (olb-fill-cases-get case :setup)
    (funcall (olb-fill-cases-get case :setup)))
  (setq fill-column (olb-fill-cases-get case :column))
  (olb-fill-cases-goto-point case))

(defun olb-fill-cases-goto-point (case)
  "Put point where CASE fills from."
  (goto-char (1+ (length (olb-fill-cases-get case :before ""))))
  (re-search-forward (olb-fill-cases-get case :point "\\w"))
  (goto-char (match-beginning 0)))

(defun olb-fill-cases-justification (case)
  "The justification that filling CASE uses, as `current-justification' has it."
  (or (olb-fill-cases-get case :justify)
      (with-temp-buffer
        (dolist (local (olb-fill-cases-get case :locals))
          (set (make-local-variable (car local)) (cdr local)))
        (current-justification))))

(defun olb-fill-cases-fill (case filler)
  "Fill CASE's paragraph in the current buffer with FILLER.
FILLER is `emacs' for `fill-paragraph' with olb off, `olb' for
`olb-fill-paragraph'.  The buffer must hold the case, set up.  Return
the paragraphs olb broke, first first."
  (let ((olb-fill-cases--paragraphs nil)
        (olb-fill-cases--justify (eq (olb-fill-cases-justification case) 'full))
        (olb-fill-after-paragraph-functions
         (cons #'olb-fill-cases--record olb-fill-after-paragraph-functions))
        (justify (olb-fill-cases-get case :justify)))
    (olb-fill-cases-no-gc
     (pcase filler
       ('emacs (fill-paragraph justify))
       ('olb (olb-fill-paragraph justify))))
    (reverse olb-fill-cases--paragraphs)))

(defun olb-fill-cases-run (case filler)
  "Set CASE up in a new buffer and fill it with FILLER; return the result.
The result is a plist: :text, the buffer's text afterwards, and
:paragraphs, those olb broke (see `olb-fill-cases-fill')."
  (with-temp-buffer
    (olb-fill-cases-setup case (and (eq filler 'emacs)
                                    (olb-fill-cases-get case :oracle)))
    (let ((paragraphs (olb-fill-cases-fill case filler)))
      (list :text (buffer-string) :paragraphs paragraphs))))

;;; One call against the long way

;; A plain paragraph is measured, broken and set by one call; any
;; other goes the long way, measured in Lisp.  Both must give the same
;; text, point on the same character, and leave a paragraph that is
;; set as it is.

(defvar olb-fill--one-call)
(defvar olb-fill--one-call-count)

(defun olb-fill-cases-fill-by (case one-call)
  "Fill CASE with `olb-fill-paragraph', in one call if ONE-CALL.
Return (TEXT POINT CALLS AGAIN): the text and point afterwards, the
paragraphs set in one call, and whether filling once more left the
buffer unmodified with no undo entry."
  (with-temp-buffer
    (olb-fill-cases-setup case)
    (let ((olb-fill--one-call one-call) (olb-fill--one-call-count 0)
          (justify (olb-fill-cases-get case :justify)))
      (olb-fill-cases-no-gc (olb-fill-paragraph justify))
      (let ((text (buffer-string)) (point (point)) (calls olb-fill--one-call-count))
        (set-buffer-modified-p nil)
        (buffer-enable-undo)
        (setq buffer-undo-list nil)
        (olb-fill-cases-goto-point case)
        (olb-fill-cases-no-gc (olb-fill-paragraph justify))
        (list text point calls
              (and (equal (buffer-string) text) (not (buffer-modified-p))
                   (null buffer-undo-list)))))))

(defun olb-fill-cases-check-both-ways (case &optional lisp)
  "Fill CASE in one call and the long way; compare.
LISP non-nil says that the Lisp search breaks the lines, whose one pass
declines what only the module reads (see :lisp-one-call)."
  (let ((long (olb-fill-cases-fill-by case nil))
        (one (olb-fill-cases-fill-by case t)))
    (should (= (nth 2 long) 0))
    (should (equal (nth 0 one) (nth 0 long)))
    ;; The whitespace that either way writes takes the same properties.
    (let ((props (olb-fill-cases-get case :properties)))
      (dotimes (i (length (nth 0 one)))
        (dolist (prop props)
          (should (equal (list i prop (get-text-property i prop (nth 0 one)))
                         (list i prop (get-text-property i prop (nth 0 long))))))))
    (should (= (nth 1 one) (nth 1 long)))
    (should (eq (nth 3 one) (nth 3 long)))
    (when (and (olb-fill-cases-get case :fills t)
               (olb-fill-cases-get case :one-call t)
               (or (not lisp) (olb-fill-cases-get case :lisp-one-call t)))
      (should (> (nth 2 one) 0)))))

;;; Reading a result

(defun olb-fill-cases-tab-width (case)
  "The `tab-width' of CASE's buffer."
  (alist-get 'tab-width (olb-fill-cases-get case :locals)
             (default-value 'tab-width)))

(defun olb-fill-cases-columns (string)
  "Columns that STRING takes from the start of a line: tabs to their stops.
The stops are `tab-width' apart."
  (let ((col 0))
    (dolist (c (string-to-list string) col)
      (setq col (if (eq c ?\t) (* tab-width (1+ (/ col tab-width)))
                  (+ col (char-width c)))))))

(defun olb-fill-cases-paragraph-lines (case text)
  "The lines of CASE's paragraph in TEXT, the whole filled buffer.
TEXT must keep the text around the paragraph as it was; the value is
a list of plists :line, :prefix, :lead (all that the prefix regexp
matched), :words and :separators, the whitespace after each word but
the line's last."
  (let* ((before (olb-fill-cases-get case :before ""))
         (after (olb-fill-cases-get case :after ""))
         (prefix-re (olb-fill-cases-get case :prefix "\\([ \t]*\\)"))
         (suffix-re (olb-fill-cases-get case :suffix)))
    (unless (and (string-prefix-p before text) (string-suffix-p after text)
                 (>= (length text) (+ (length before) (length after))))
      (error "The text around the paragraph changed:\n%s" text))
    (let* ((body (substring text (length before) (- (length text) (length after))))
           (lines (split-string (string-remove-suffix "\n" body) "\n"))
           (count (length lines)))
      (cl-loop
       for line in lines for i from 1
       collect
       (let* ((matched (and (string-match prefix-re line) (= (match-beginning 0) 0)))
              (rest (if matched (substring line (match-end 0)) line))
              (lead (if matched (match-string 0 line) ""))
              (prefix (cond ((not matched) "")
                            ((match-beginning 1) (match-string 1 line))
                            (t lead)))
              (words nil) (separators nil))
         (when (and suffix-re (= i count)
                    (string-match (concat suffix-re "\\'") rest))
           (setq rest (substring rest 0 (match-beginning 0))))
         (let ((pos 0))
           (while (string-match "[^ \t]+" rest pos)
             (when words
               (push (substring rest pos (match-beginning 0)) separators))
             (push (match-string 0 rest) words)
             (setq pos (match-end 0))))
         (list :line line :prefix prefix
               :lead lead
               :words (nreverse words) :separators (nreverse separators)))))))

(defun olb-fill-cases-words (lines)
  "Every word of LINES, from `olb-fill-cases-paragraph-lines', in order."
  (apply #'append (mapcar (lambda (l) (plist-get l :words)) lines)))

;;; For another Emacs

(defun olb-fill-cases-print ()
  "Print what olb makes of every case, for the Emacs that started this one.
The value printed is (BACKEND (NAME . TEXT)...), TEXT the buffer's
text once `olb-fill-paragraph' has filled it, called as M-q calls it
for the first case."
  (let ((results nil))
    (dolist (case olb-fill-cases)
      (with-temp-buffer
        (olb-fill-cases-setup case)
        (olb-fill-cases-no-gc
         (if results
             (olb-fill-paragraph (olb-fill-cases-get case :justify))
           (let ((current-prefix-arg (and (olb-fill-cases-get case :justify) '(4))))
             (call-interactively #'olb-fill-paragraph))))
        ;; Some modes' properties (Org's indentation) print unreadably.
        (push (cons (car case) (buffer-substring-no-properties (point-min) (point-max)))
              results)))
    (prin1 (cons (olb-backend) (nreverse results)))
    (terpri)))

;;; Paragraphs that may end on a line of one word

(defconst olb-fill-cases-last-words
  '((set-otherwise
     "If its value is t, then any non-nil `invisible' property makes a character invisible."
     45 t)
    (last-two-too-wide
     "When you want to inherit text properties, use the new functions insert-and-inherit or insert-before-markers-and-inherit."
     36 nil)
    (after-one-space-after-a-period
     "In the notes the honour of the discovery is credited to Prof. Thomas Underwoodsworthington."
     30 nil))
  "Paragraphs on one line whose last line may be one word: (NAME TEXT WIDTH SETTABLE).
SETTABLE says whether filling at WIDTH columns can end the paragraph
on two words or more: the first is ended on one word by a search that
keeps its lone last word; the second cannot end otherwise, since its
last two words are wider than a line; the third cannot in filling,
which never breaks after a period with one space after it, but can in
a display, which may break anywhere.")

(defun olb-fill-cases-settable-p (text width &optional nobreak)
  "Whether TEXT can be set at WIDTH columns without a one-word last line.
TEXT is one line of words.  A line of two words or more may not be
wider than WIDTH, and no line may end in front of a word where
NOBREAK, called with point at its start in a Text mode buffer holding
TEXT, says no.  Every setting is tried, by reaching each word from
the line ends before it."
  (with-temp-buffer
    (insert text)
    (text-mode)
    (let ((starts nil) (ends nil))
      (goto-char (point-min))
      (while (re-search-forward "[^ ]+" nil t)
        (push (match-beginning 0) starts)
        (push (match-end 0) ends))
      (let* ((starts (vconcat (nreverse starts)))
             (ends (vconcat (nreverse ends)))
             (n (length starts))
             ;; reached[k]: some setting ends a line in front of word k.
             (reached (make-vector (1+ n) nil))
             (fits (lambda (i j)
                     (<= (string-width (buffer-substring (aref starts i)
                                                         (aref ends (1- j))))
                         width))))
        (aset reached 0 t)
        (dotimes (k n)
          (let ((j (1+ k)))
            (when (or (= j n)
                      (not (and nobreak
                                (save-excursion (goto-char (aref starts j))
                                                (funcall nobreak)))))
              (dotimes (i j)
                (when (and (aref reached i)
                           (or (= (- j i) 1) (funcall fits i j))
                           (or (< j n) (= i 0) (>= (- j i) 2)))
                  (aset reached j t))))))
        (and (aref reached n) (> n 1) t)))))

(defun olb-fill-cases-one-word-last-p (lines)
  "Non-nil when LINES, two or more, end on a line of one word."
  (and (cdr lines)
       (= (length (split-string (car (last lines)) "[ \t]+" t)) 1)))

(provide 'olb-fill-cases)

;;; olb-fill-cases.el ends here
