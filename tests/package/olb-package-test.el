;;; olb-package-test.el --- Settings, hyphenated filling and explain  -*- lexical-binding: t; -*-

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

;; The package around the fill commands: the customization group and
;; its checks, hard filling with hyphenation, and explain's figures.
;; `olb-test-module' is set on the command line to the built module.

;;; Code:

(require 'ert)
(require 'cl-lib)

(defvar olb-test-module nil
  "File name of the built module, set on the command line.")
(defvar olb-test-source-dir nil
  "Top directory of the source tree, set on the command line.")

(set-default 'olb-module-file olb-test-module)
(require 'olb)
(require 'olb-fill)
(require 'olb-explain)
(require 'olb-hyphen)

;; Under AddressSanitizer a collection inside a module call reads the
;; red zones of the module's frames from the saved C stack: collect
;; only between tests.
(setq gc-cons-threshold (* 1024 1024 1024))

(defconst olb-package-test--text
  (concat "Hyphenation of extraordinarily long words is particularly "
          "important for narrow measures, especially with justification, "
          "where unhyphenated paragraphs show rivers of white between "
          "their words and occasionally overfull lines.  A well-known "
          "remedy, implemented since the seventies, splits words at "
          "their syllables.\n")
  "A paragraph with long words and a hyphen typed by hand.")

(defmacro olb-package-test--with-text (text &rest body)
  "Run BODY in a `text-mode' buffer holding TEXT, point at its start."
  (declare (indent 1))
  `(with-temp-buffer
     (insert ,text)
     (text-mode)
     (setq fill-column 30)
     (goto-char (point-min))
     ,@body))

(defun olb-package-test--words (text)
  "The words of TEXT with the hyphens that olb inserted taken out again."
  (let ((s text) (k 0) (out nil))
    (while (< k (length s))
      (if (and (eq (aref s k) ?-) (get-text-property k 'olb-hyphen s)
               (< (1+ k) (length s)) (eq (aref s (1+ k)) ?\n))
          (progn (setq k (+ k 2))
                 ;; The line end after an inserted hyphen joins the pieces.
                 (while (and (< k (length s)) (memq (aref s k) '(?\s ?\t)))
                   (setq k (1+ k))))
        (push (aref s k) out)
        (setq k (1+ k))))
    (split-string (concat (nreverse out)) "[ \t\n]+" t)))

(defun olb-package-test--lines-fit (width)
  "Assert that every line of the buffer is at most WIDTH columns."
  (dolist (line (split-string (buffer-string) "\n"))
    (should (<= (string-width line) width))))

;;; Settings

(ert-deftest olb-package-settings-reach-both-engines ()
  "A setting that the engine accepts is used by the next search, module and Lisp."
  (let ((old olb-line-penalty))
    (unwind-protect
        (progn
          (customize-set-variable 'olb-line-penalty 37)
          (olb-package-test--with-text olb-package-test--text
            (olb-fill-paragraph))
          (should (= olb-kp-line-penalty 37))
          ;; The module's cost of a one-line paragraph is the square of
          ;; the line penalty: it holds the new setting too.
          (should (eq (olb-backend) 'module))
          (let ((cost nil))
            (olb-package-test--with-text "Short paragraph.\n"
              (let ((olb-fill-after-paragraph-functions
                     (list (lambda (_m _b c) (setq cost c)))))
                (olb-fill-paragraph)))
            (should (= cost (* 37.0 37.0)))))
      (customize-set-variable 'olb-line-penalty old))))

(ert-deftest olb-package-settings-rejected-keep-the-old-value ()
  "A value the engine rejects is a user error that names the option."
  (dolist (case '((olb-last-line-ratio 2.0)
                  (olb-last-line-short-penalty -1.0)
                  (olb-line-penalty 3000000000)
                  (olb-ragged-stretch -5.0)
                  (olb-emergency-stretch -1.0)))
    (let* ((symbol (car case))
           (old (symbol-value symbol))
           (err (should-error (customize-set-variable symbol (cadr case))
                              :type 'user-error)))
      (should (string-match-p (regexp-quote (symbol-name symbol))
                              (error-message-string err)))
      (should (equal (symbol-value symbol) old))
      ;; The engine still works with the old value.
      (olb-package-test--with-text olb-package-test--text
        (olb-fill-paragraph)
        (olb-package-test--lines-fit 30)))))

;;; Hyphenated filling

(ert-deftest olb-package-hyphenated-fill ()
  "Hyphenated filling fits the width, marks its hyphens, and refills stably."
  (skip-unless (olb-hyphen-dictionary))
  (dolist (justify '(nil full))
    (olb-package-test--with-text olb-package-test--text
      (setq fill-column 25)
      (let ((olb-fill-hyphenate t))
        (olb-fill-paragraph justify)
        (olb-package-test--lines-fit 25)
        (let ((once (buffer-string)))
          ;; Justified lines are set best with some word split, and
          ;; the hyphen is marked as olb's.
          (when (eq justify 'full)
            (should (string-match "[a-z]-\n" once))
            (should (get-text-property (1+ (match-beginning 0)) 'olb-hyphen once)))
          (should (equal (olb-package-test--words once)
                         (split-string olb-package-test--text)))
          ;; Filling again changes nothing, and touches nothing.
          (set-buffer-modified-p nil)
          (setq buffer-undo-list nil)
          (goto-char (point-min))
          (olb-fill-paragraph justify)
          (should (equal (buffer-string) once))
          (should-not (buffer-modified-p))
          (should-not buffer-undo-list))))))

(ert-deftest olb-package-hyphens-are-rejoined-and-typed-ones-kept ()
  "Filling without hyphenation joins olb's hyphens and keeps the author's."
  (skip-unless (olb-hyphen-dictionary))
  (let ((plain (olb-package-test--with-text olb-package-test--text
                 (olb-fill-paragraph)
                 (buffer-string))))
    (olb-package-test--with-text olb-package-test--text
      (let ((olb-fill-hyphenate t)) (olb-fill-paragraph))
      (goto-char (point-min))
      (let ((olb-fill-hyphenate nil)) (olb-fill-paragraph))
      (should (equal (buffer-string) plain))))
  ;; A hyphen typed at a line end stays, wherever the line breaks.
  (olb-package-test--with-text
      "The remedy is well-\nknown to everyone who sets type for a living.\n"
    (setq fill-column 60)
    (olb-fill-paragraph)
    ;; The word it parts is joined, the hyphen kept in it.
    (should (equal (split-string (buffer-string))
                   (split-string "The remedy is well-known to everyone who sets type for a living.")))))

(ert-deftest olb-package-filter-hyphenates ()
  "bin/olb-fill --hyphenate writes hyphenated lines that fit the width."
  (skip-unless (olb-hyphen-dictionary))
  (let* ((input (make-temp-file "olb-input" nil ".txt" olb-package-test--text))
         (output (with-temp-buffer
                   (let ((status (call-process
                                  (expand-file-name "bin/olb-fill" olb-test-source-dir)
                                  nil (list t nil) nil "-w" "25" "--justify"
                                  "--hyphenate" input)))
                     (should (= status 0)))
                   (buffer-string))))
    (delete-file input)
    (should (string-match-p "[a-z]-\n" output))
    (dolist (line (split-string output "\n"))
      (should (<= (string-width line) 25)))))

;;; Explain

(defun olb-package-test--explained ()
  "The settings that the explain window shows: an alist by kind.
Each entry is (KIND TOTAL ROWS), KIND `olb' or `greedy', TOTAL the
demerits its heading gives and ROWS (LINE SLACK BADNESS FIT DEMERITS)
for each line, the figures as strings."
  (with-current-buffer "*olb explain*"
    (let ((settings nil))
      (goto-char (point-min))
      (while (not (eobp))
        (let ((bol (point)) (eol (line-end-position)))
          (cond
           ((looking-at "\\(olb\\|Emacs's greedy\\).*: [0-9]+ lines, \\([0-9]+\\) demerits")
            (push (list (if (equal (match-string 1) "olb") 'olb 'greedy)
                        (string-to-number (match-string 2)) nil)
                  settings))
           ((get-text-property bol 'olb-explain)
            (should (eq (get-text-property bol 'olb-explain) (caar settings)))
            (let* ((bar (string-match " │" (buffer-substring bol eol)))
                   (line (string-trim-right (buffer-substring bol (+ bol bar))))
                   (figures (split-string (buffer-substring (+ bol bar 2) eol))))
              (push (list line (car figures) (cadr figures)
                          (string-join (butlast (cddr figures)) " ")
                          (car (last figures)))
                    (nth 2 (car settings)))))))
        (forward-line 1))
      (mapcar (lambda (s) (list (nth 0 s) (nth 1 s) (reverse (nth 2 s))))
              settings))))

(defun olb-package-test--in-line-figures ()
  "The figures that stand at the ends of the buffer's lines, in buffer order."
  (mapcar (lambda (o) (overlay-get o 'after-string))
          (sort (cl-remove-if-not (lambda (o) (overlay-get o 'after-string))
                                  (overlays-in (point-min) (point-max)))
                (lambda (a b) (< (overlay-start a) (overlay-start b))))))

(defun olb-package-test--filled (mode text column justify with-olb)
  "TEXT filled in MODE at COLUMN with JUSTIFY by olb, or by Emacs when WITH-OLB is nil.
Return (LINES . COST), COST olb's total demerits.  `olb-fill-hyphenate'
applies to olb's filling."
  (with-temp-buffer
    (insert text)
    (funcall mode)
    (setq fill-column column)
    (setq default-justification justify)
    (goto-char (point-min))
    (skip-chars-forward " ;")
    (let ((cost nil))
      (if with-olb
          (let ((olb-fill-after-paragraph-functions
                 (list (lambda (_m _b c) (setq cost c)))))
            (olb-fill-paragraph))
        (should-not olb-fill-mode)
        (fill-paragraph))
      (cons (split-string (string-trim-right (buffer-string) "\n+") "\n") cost))))

(defconst olb-package-test--explain-cases
  `((text-mode ,olb-package-test--text 33 left)
    (text-mode ,olb-package-test--text 36 full)
    (text-mode ,(concat "> " olb-package-test--text) 41 left)
    (emacs-lisp-mode
     ,(concat "  ;; In the morning the first passengers are the bakers' "
              "children, who carry baskets of bread to the island and come "
              "back with empty baskets and wet shoes.\n")
     42 left)
    (text-mode ,olb-package-test--text 25 full t))
  "Paragraphs to explain: (MODE TEXT FILL-COLUMN JUSTIFICATION HYPHENATE).")

(ert-deftest olb-package-explain-sets-the-paragraph-beside-greedy ()
  "Explain shows olb's lines and Emacs's greedy ones, each rated by the search."
  (pcase-dolist (`(,mode ,text ,column ,justify ,olb-fill-hyphenate)
                 olb-package-test--explain-cases)
    (ert-info ((format "%s at %d, %s%s" mode column justify
                       (if olb-fill-hyphenate ", hyphenating" "")))
     (when (or (not olb-fill-hyphenate) (olb-hyphen-dictionary))
      (let ((ours (olb-package-test--filled mode text column justify t))
            (greedy (olb-package-test--filled mode text column justify nil)))
        ;; The case shows something only when the two differ.
        (should-not (equal (car ours) (car greedy)))
        (should (eq (and olb-fill-hyphenate t)
                    (and (cl-some (lambda (line) (string-suffix-p "-" line)) (car ours))
                         t)))
        (with-temp-buffer
          (insert text)
          (funcall mode)
          (setq fill-column column default-justification justify)
          (set-buffer-modified-p nil)
          (goto-char (+ (point-min) 6))
          (olb-explain-paragraph)
          (let ((shown (olb-package-test--explained)))
            ;; Line for line as olb fills a copy, and as Emacs does.
            (should (equal (mapcar #'car (nth 2 (assq 'olb shown))) (car ours)))
            (should (equal (mapcar #'car (nth 2 (assq 'greedy shown))) (car greedy)))
            ;; olb's total is the search's cost; greedy's lines cost more.
            (should (= (nth 1 (assq 'olb shown)) (fround (cdr ours))))
            (should (> (nth 1 (assq 'greedy shown)) (nth 1 (assq 'olb shown))))
            (pcase-dolist (`(,_ ,total ,rows) shown)
              ;; The total of the lines, each rounded on its own.
              (should (<= (abs (- total (apply #'+ (mapcar (lambda (r)
                                                             (string-to-number (nth 4 r)))
                                                           rows))))
                          (/ (length rows) 2.0)))
              (let ((k 0))
                (pcase-dolist (`(,line ,slack ,badness ,fit ,_) rows)
                  (setq k (1+ k))
                  ;; Slack is what the line lacks to the fill column,
                  ;; set with its natural spaces.
                  (should (= (string-to-number slack)
                             (- column (string-width
                                        (if (eq justify 'full)
                                            (replace-regexp-in-string
                                             "\\([.?!]\\) \\([^ ]\\)" "\\1  \\2"
                                             (replace-regexp-in-string
                                              "\\([^ ]\\)  +" "\\1 " line))
                                          line)))))
                  (cond
                   ;; A word alone is rated by the emergency stretch.
                   ((= (length (split-string (string-trim-left line "[ >;]+"))) 1))
                   ((= k (length rows))
                    (should (equal fit "last line")))
                   ;; A line the search would not take is not rated.
                   ((member badness '("too-loose" "overfull"))
                    (should (equal fit "-")))
                   (t
                    (should (member fit '("tight" "decent" "loose" "very loose")))
                    ;; Ragged lines stretch by the ragged-right stretch.
                    (when (eq justify 'left)
                      (should (= (string-to-number badness)
                                 (/ (fround (* 10 (min 10000.0
                                                       (* 100 (expt (/ (string-to-number slack)
                                                                       olb-ragged-stretch)
                                                                    3)))))
                                    10)))))))))
            ;; The legend names every figure.
            (with-current-buffer "*olb explain*"
              (dolist (word '("slack" "badness" "fit" "demerits"))
                (goto-char (point-min))
                (should (re-search-forward (concat "^" word " ") nil t)))))
          ;; Lines that olb would not choose are not rated in place, and
          ;; the text stays as it was.
          (should-not (olb-package-test--in-line-figures))
          (should (equal (buffer-string) text))
          (should-not (buffer-modified-p))
          (olb-explain-paragraph)
          (should-not (get-buffer "*olb explain*"))))))))

(ert-deftest olb-package-explain-rates-the-text-only-when-olb-set-it ()
  "The buffer's own lines show their figures only when they are olb's."
  (dolist (with-olb '(t nil))
    (ert-info ((if with-olb "filled by olb" "filled by Emacs"))
      (olb-package-test--with-text olb-package-test--text
        ;; Where greedy lines are not olb's.
        (setq fill-column 33)
        (if with-olb (olb-fill-paragraph) (fill-paragraph))
        (set-buffer-modified-p nil)
        (let ((text (buffer-string)))
          (goto-char (point-min))
          (olb-explain-paragraph)
          (should (get-buffer-window "*olb explain*"))
          (let ((rows (nth 2 (assq 'olb (olb-package-test--explained))))
                (in-line (olb-package-test--in-line-figures)))
            (if (not with-olb)
                (should-not in-line)
              (should (equal (mapcar #'car rows) (split-string text "\n" t)))
              (should (= (length in-line) (length rows)))
              ;; The same figures as the window's.
              (cl-mapc (lambda (f row)
                         (should (string-match "slack \\([-0-9.]+\\), .*demerits \\([0-9]+\\)" f))
                         (should (equal (match-string 1 f) (nth 1 row)))
                         (should (equal (match-string 2 f) (nth 4 row))))
                       in-line rows)))
          ;; Overlays and a window only: the text and its modified flag
          ;; are as they were.
          (should (equal (buffer-string) text))
          (should-not (buffer-modified-p))
          ;; A second call removes them.
          (olb-explain-paragraph)
          (should-not (overlays-in (point-min) (point-max)))
          (should-not (get-buffer "*olb explain*"))
          ;; And so do q in its window and the next change to the
          ;; paragraph.
          (dolist (remove (list (lambda ()
                                  (with-current-buffer "*olb explain*"
                                    (call-interactively (key-binding "q"))))
                                (lambda ()
                                  (goto-char (+ (point-min) 3))
                                  (insert "x"))))
            (olb-explain-paragraph)
            (should (get-buffer "*olb explain*"))
            (should (overlays-in (point-min) (point-max)))
            (funcall remove)
            (should-not (overlays-in (point-min) (point-max)))
            (should-not (get-buffer "*olb explain*"))))))))

(ert-deftest olb-package-explain-needs-a-paragraph ()
  "Explain in a buffer without a paragraph is a user error."
  (with-temp-buffer
    (text-mode)
    (insert "\n\n")
    (should-error (olb-explain-paragraph) :type 'user-error)))

(ert-deftest olb-package-huge-fill-column ()
  "A fill column past what the engine can take joins the paragraph into one line."
  (dolist (column (list 1000000000 most-positive-fixnum))
    (olb-package-test--with-text "A paragraph\nbroken over\nthree lines.\n"
      (setq fill-column column)
      (olb-fill-paragraph)
      (should (equal (buffer-string) "A paragraph broken over three lines.\n")))))

;;; olb-package-test.el ends here
