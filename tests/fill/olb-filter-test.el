;;; olb-filter-test.el --- bin/olb-fill run from the shell  -*- lexical-binding: t; -*-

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

;; The filter is run as a user runs it, by /bin/sh, with this Emacs as
;; its Emacs.  What it writes must be what the fill commands make of
;; the same text in this Emacs, and Emacs's own `fill-region' keeps
;; the same words and blank lines; its exit status and messages are
;; those it promises, and no output ever holds a Lisp backtrace.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'olb)
(require 'olb-fill)
(require 'olb-fill-cases)

(defvar olb-test-source-dir nil
  "Top directory of the source tree, set on the command line.")

(defconst olb-filter-test--text
  (concat olb-fill-cases--grimm "\n\n"
          (olb-fill-cases--lines olb-fill-cases--new-york "    ")
          "\n\n"
          (olb-fill-cases--lines olb-fill-cases--sentences "> ")
          "\n"
          "- " (replace-regexp-in-string "\n" " " olb-fill-cases--new-york) "\n\n"
          "- A short item.\n\nShort.\n")
  "Plain, indented and quoted paragraphs, list items and blank lines.")

(defconst olb-filter-test--lisp
  ";;; f.el --- A file

;; In olden times when wishing still helped one, there lived a king whose daughters were all beautiful.
;; But the youngest was so beautiful.

(defun f (x)
  \"Return X; a docstring that is long enough to be filled, but that no comment filler should ever touch.\"
  ;; Close by the king's castle lay a great dark forest, and under an old lime tree in the forest was a well.
  (let ((y (list x
                 x)))   ; a trailing comment that is long enough to need filling at the narrow width here
    (g y \"; not a comment, though it is long enough to be filled if it were one\")))
"
  "Emacs Lisp with comments to fill and code, strings included, to keep.")

(defun olb-filter-test--script ()
  "The filter's file name."
  (expand-file-name "bin/olb-fill" olb-test-source-dir))

(defun olb-filter-test--run (args &optional input)
  "Run the filter with ARGS, INPUT (a string) on its standard input.
Return (STATUS STDOUT STDERR)."
  (let ((in (make-temp-file "olb-in" nil nil (or input "")))
        (err (make-temp-file "olb-err"))
        (process-environment
         (cons (concat "EMACS=" (expand-file-name invocation-name
                                                  invocation-directory))
               process-environment)))
    (unwind-protect
        (with-temp-buffer
          (let* ((coding-system-for-read 'utf-8)
                 (status (apply #'call-process "/bin/sh" in (list t err) nil
                                (olb-filter-test--script) args)))
            (list status (buffer-string)
                  (with-temp-buffer
                    (let ((coding-system-for-read 'utf-8))
                      (insert-file-contents err))
                    (buffer-string)))))
      (delete-file in)
      (delete-file err))))

(defun olb-filter-test--messages (stderr)
  "The lines of STDERR, but the one that says the Lisp search is in use.
Which engine the filter loads depends on the build it finds; both give
the same breaks."
  (cl-remove-if (lambda (line)
                  (or (string= line "")
                      (string-prefix-p "olb: using the Lisp search: " line)))
                (split-string stderr "\n")))

(defun olb-filter-test--no-backtrace (run)
  "Check that neither output of RUN holds a Lisp backtrace."
  (dolist (output (list (nth 1 run) (nth 2 run)))
    (should-not (string-match-p
                 "Debugger entered\\|^Error: \\|^  [a-z-]+(\\|command-line-1\\|backtrace"
                 output))))

(defun olb-filter-test--expected (text width &optional justify)
  "TEXT filled at WIDTH in text mode by this Emacs, as the filter fills it.
JUSTIFY non-nil justifies."
  (with-temp-buffer
    (insert text)
    (text-mode)
    (setq fill-column width)
    (olb-fill-cases-no-gc
     (olb-fill-region (point-min) (point-max) (and justify 'full)))
    (buffer-string)))

(defun olb-filter-test--emacs-fill (text width)
  "TEXT filled at WIDTH by Emacs's own `fill-region' in text mode."
  (with-temp-buffer
    (insert text)
    (text-mode)
    (setq fill-column width)
    (fill-region (point-min) (point-max))
    (buffer-string)))

(defun olb-filter-test--check-filled (output text width)
  "Check OUTPUT, TEXT filled at WIDTH, against Emacs's own fill of TEXT."
  (let ((emacs (olb-filter-test--emacs-fill text width)))
    (should-not (equal output emacs))
    (should (equal (remove ">" (split-string output)) (remove ">" (split-string emacs))))
    (should (equal (cl-count "" (split-string output "\n") :test #'equal)
                   (cl-count "" (split-string emacs "\n") :test #'equal)))
    (dolist (line (split-string output "\n"))
      (should (<= (string-width line) width)))))

;;; Bytes

(defun olb-filter-test--run-bytes (args input)
  "Run the filter with ARGS on INPUT, a unibyte string, as its standard input.
Return (STATUS STDOUT STDERR), STDOUT as a unibyte string."
  (let ((in (make-temp-file "olb-in"))
        (err (make-temp-file "olb-err"))
        (process-environment
         (cons (concat "EMACS=" (expand-file-name invocation-name
                                                  invocation-directory))
               process-environment)))
    (unwind-protect
        (progn
          (let ((coding-system-for-write 'no-conversion))
            (write-region input nil in nil 'silent))
          (with-temp-buffer
            (set-buffer-multibyte nil)
            (let* ((coding-system-for-read 'no-conversion)
                   (status (apply #'call-process "/bin/sh" in (list t err) nil
                                  (olb-filter-test--script) args)))
              (list status (buffer-string)
                    (with-temp-buffer
                      (insert-file-contents err)
                      (buffer-string))))))
      (delete-file in)
      (delete-file err))))

(defun olb-filter-test--words (bytes)
  "The bytes of BYTES, a unibyte string, that are not spaces or line ends."
  (replace-regexp-in-string "[ \t\r\n]+" "" bytes t t))

(defconst olb-filter-test--long-words
  (concat "In olden times when wishing still helped one, there lived a king"
          " whose daughters were all beautiful, but the youngest was so"
          " beautiful that the sun itself was astonished.")
  "A sentence that fills at 30 columns into more lines than it has.")

(defun olb-filter-test--bytes (text)
  "TEXT, a string of characters below 256, as the unibyte string of those bytes."
  (apply #'unibyte-string (string-to-list text)))

;;; Success

(ert-deftest olb-filter/standard-input ()
  "With no file, the filter fills standard input at 70 columns."
  (let ((run (olb-filter-test--run nil olb-filter-test--text)))
    (should (equal (car run) 0))
    (should (equal (nth 1 run) (olb-filter-test--expected olb-filter-test--text 70)))
    (olb-filter-test--check-filled (nth 1 run) olb-filter-test--text 70)
    (should-not (olb-filter-test--messages (nth 2 run)))
    (olb-filter-test--no-backtrace run)))

(ert-deftest olb-filter/widths ()
  "-w WIDTH, -wWIDTH and --width=WIDTH set the width; - is standard input."
  (let ((expected (olb-filter-test--expected olb-filter-test--text 34)))
    (olb-filter-test--check-filled expected olb-filter-test--text 34)
    (dolist (args '(("-w" "34") ("-w34") ("--width=34") ("-w" "34" "-")))
      (ert-info ((format "%S" args))
        (let ((run (olb-filter-test--run args olb-filter-test--text)))
          (should (equal (car run) 0))
          (should (equal (nth 1 run) expected))
          (should-not (olb-filter-test--messages (nth 2 run))))))))

(ert-deftest olb-filter/files ()
  "Files are filled one after another, each by itself; UTF-8 stays UTF-8."
  (let* ((wide "日本語 の 文章 は 一字 が 二桁 の 幅 を 取る 😀 絵文字 も 同じ 🎉 です。\n")
         (one (make-temp-file "olb-one" nil ".txt" olb-filter-test--text))
         (two (make-temp-file "olb-two" nil ".txt" wide)))
    (unwind-protect
        (let ((run (olb-filter-test--run (list "-w" "30" one two one))))
          (should (equal (car run) 0))
          (should (equal (nth 1 run)
                         (concat (olb-filter-test--expected olb-filter-test--text 30)
                                 (olb-filter-test--expected wide 30)
                                 (olb-filter-test--expected olb-filter-test--text 30))))
          (should-not (olb-filter-test--messages (nth 2 run)))
          (olb-filter-test--no-backtrace run))
      (delete-file one)
      (delete-file two))))

(ert-deftest olb-filter/output-goes-where-standard-output-goes ()
  "The filled text lands between what the shell writes around it."
  (let ((file (make-temp-file "olb-in" nil ".txt" olb-filter-test--text))
        (out (make-temp-file "olb-out")))
    (unwind-protect
        (let* ((process-environment
                (cons (concat "EMACS=" (expand-file-name invocation-name
                                                         invocation-directory))
                      process-environment))
               (status (call-process
                        "/bin/sh" nil nil nil "-c"
                        (format "{ echo before; %s -w 40 %s %s; echo after; } > %s"
                                (shell-quote-argument (olb-filter-test--script))
                                (shell-quote-argument file)
                                (shell-quote-argument file)
                                (shell-quote-argument out)))))
          (should (equal status 0))
          (let ((filled (olb-filter-test--expected olb-filter-test--text 40)))
            (should (equal (with-temp-buffer
                             (let ((coding-system-for-read 'utf-8))
                               (insert-file-contents out))
                             (buffer-string))
                           (concat "before\n" filled filled "after\n")))))
      (delete-file file)
      (delete-file out))))

(ert-deftest olb-filter/justify ()
  "--justify sets every line but a paragraph's last at the full width."
  (let ((run (olb-filter-test--run '("--justify" "-w" "40") olb-fill-cases--grimm))
        (expected (olb-filter-test--expected olb-fill-cases--grimm 40 t)))
    (should (equal (car run) 0))
    (should (equal (nth 1 run) expected))
    (let ((lines (split-string (string-remove-suffix "\n" expected) "\n")))
      (should (> (length lines) 3))
      (dolist (line (butlast lines))
        (should (= (string-width line) 40)))
      (should (< (string-width (car (last lines))) 40)))))

(ert-deftest olb-filter/one-word-last-line-only-when-nothing-else-fits ()
  "The filter ends a paragraph on one word only when no other setting fits.
Whether one fits is found over every setting of the breaks that
Emacs's own `fill-nobreak-p' allows."
  (pcase-dolist (`(,name ,text ,width ,settable) olb-fill-cases-last-words)
    (ert-info ((symbol-name name))
      (should (eq (olb-fill-cases-settable-p text width #'fill-nobreak-p)
                  settable))
      (dolist (args (list (list "-w" (number-to-string width))
                          (list "-w" (number-to-string width) "--justify")))
        (ert-info ((format "%S" args))
          (let* ((run (olb-filter-test--run args (concat text "\n")))
                 (lines (split-string (string-trim-right (nth 1 run)) "\n")))
            (should (equal (car run) 0))
            (should (equal (split-string (nth 1 run)) (split-string text)))
            (should (eq (olb-fill-cases-one-word-last-p lines)
                        (not settable)))))))))

(ert-deftest olb-filter/emacs-lisp-fills-comments-only ()
  "--mode emacs-lisp-mode fills each comment as M-q does and keeps the code."
  (let* ((run (olb-filter-test--run '("--mode" "emacs-lisp-mode" "-w" "40")
                                    olb-filter-test--lisp))
         (output (nth 1 run))
         (code (lambda (text)
                 ;; The lines without their comments; no string here
                 ;; holds a semicolon after whitespace.
                 (mapcar (lambda (line) (replace-regexp-in-string "[ \t]+;.*" "" line))
                         (cl-remove-if (lambda (line) (string-match-p "^[ \t]*;" line))
                                       (split-string text "\n")))))
         (m-q (with-temp-buffer
                (insert olb-filter-test--lisp)
                (emacs-lisp-mode)
                (setq fill-column 40)
                (goto-char (point-min))
                (dolist (comment '("In olden" "Close by" "a trailing"))
                  (search-forward comment)
                  (olb-fill-cases-no-gc (olb-fill-paragraph)))
                (buffer-string))))
    (should (equal (car run) 0))
    (should-not (olb-filter-test--messages (nth 2 run)))
    (should (equal output m-q))
    ;; M-q itself leaves the code alone; every comment line is filled.
    (should (equal (funcall code output) (funcall code olb-filter-test--lisp)))
    (dolist (line (split-string output "\n"))
      (when (string-match-p "^[ \t]*;" line)
        (should (<= (string-width line) 40))))))

(ert-deftest olb-filter/explain ()
  "--explain writes one line of cost for each paragraph to standard error."
  (let* ((run (olb-filter-test--run '("--explain" "-w" "40") olb-filter-test--text))
         (paragraphs nil)
         (expected (let ((olb-fill-after-paragraph-functions
                          (list (lambda (m breaks cost)
                                  (push (list (olb-measure-count m) (length breaks) cost)
                                        paragraphs)))))
                     (olb-filter-test--expected olb-filter-test--text 40)))
         (lines (olb-filter-test--messages (nth 2 run))))
    (should (equal (car run) 0))
    (should (equal (nth 1 run) expected))
    (setq paragraphs (nreverse paragraphs))
    (should (= (length paragraphs) 6))
    (should (= (length lines) (length paragraphs)))
    (cl-loop for line in lines for (words count cost) in paragraphs for k from 1
             do (should (string-match
                         "\\`paragraph \\([0-9]+\\): \\([0-9]+\\) words, \\([0-9]+\\) lines, cost \\([-0-9.e+]+\\)\\'"
                         line))
             (should (= (string-to-number (match-string 1 line)) k))
             (should (= (string-to-number (match-string 2 line)) words))
             (should (= (string-to-number (match-string 3 line)) count))
             (should (= (string-to-number (match-string 4 line)) cost)))))

;;; What is not refilled, byte for byte

(ert-deftest olb-filter/bytes ()
  "Every byte that is not refilled comes out as it came in.
Paragraphs that are already set come out unchanged; refilled ones are
what this Emacs fills from the text in their encoding, written back in
it, and in both every byte but spaces and line ends stays."
  (let ((long olb-filter-test--long-words))
    (dolist (row
             `(;; Already set: the output is the input.
               ("invalid UTF-8 beside UTF-8" "caf\xc3\xa9 \xff\xfe ok \xc0\x80\n\nna\xc3\xafve\n" nil)
               ("Latin-1" "na\xefve caf\xe9\n\n\xe0 la carte\n" nil)
               ("CRLF, a blank line of spaces" "one line\r\n  \r\n\r\nsecond\r\n" nil)
               ("no final newline" "alpha beta\n\ngamma" nil)
               ("NUL bytes" "a\0b c\n\n\0\n" nil)
               ("trailing blank lines" "text\n\n\n\n" nil)
               ("CRLF and LF paragraphs" "crlf here\r\n\r\nlf here\n\ncrlf\r\n" nil)
               ("a lone CR in a line" "a\rb c\n" nil)
               ("a word longer than a read" ,(concat (make-string 300000 ?a) "\n\nnext\n") nil)
               ;; Refilled.
               ("invalid UTF-8, refilled"
                ,(concat "Caf\xc3\xa9 \xff bytes " long "\n\nset \xfe\n") utf-8-unix)
               ("Latin-1, refilled" ,(concat "Na\xefve caf\xe9 " long "\n") iso-latin-1-unix)
               ("CRLF, refilled"
                ,(concat (replace-regexp-in-string "were " "were\r\n" long) "\r\n\r\nend\r\n")
                utf-8-dos)
               ("no final newline, refilled" ,long utf-8-unix)
               ("NUL, refilled" ,(concat "a\0b " long "\n") utf-8-unix)
               ("CRLF, Latin-1, no final newline, refilled"
                ,(concat "\xe9t\xe9\r\n" long) iso-latin-1-dos)))
      (ert-info ((car row))
        (let* ((input (olb-filter-test--bytes (nth 1 row)))
               (coding (nth 2 row))
               (run (olb-filter-test--run-bytes '("-w" "30") input))
               (output (nth 1 run)))
          (should (equal (car run) 0))
          (should-not (olb-filter-test--messages (nth 2 run)))
          (should (equal (olb-filter-test--words output)
                         (olb-filter-test--words input)))
          (if (not coding)
              (should (equal output input))
            (should-not (equal output input))
            (should (equal output
                           (encode-coding-string
                            (olb-filter-test--expected
                             (decode-coding-string input coding) 30)
                            coding)))
            (should (equal (string-suffix-p "\n" output)
                           (string-suffix-p "\n" input)))))))))

(ert-deftest olb-filter/bytes-of-a-program ()
  "Outside its comments a program comes out byte for byte, CRLF and Latin-1 kept."
  (let* ((lisp (concat (replace-regexp-in-string "\n" "\r\n" olb-filter-test--lisp)
                       ";; caf\xe9\r\n"))
         (input (olb-filter-test--bytes lisp))
         (run (olb-filter-test--run-bytes '("--mode" "emacs-lisp-mode" "-w" "40") input))
         (expected (with-temp-buffer
                     (insert (decode-coding-string input 'iso-latin-1-dos))
                     (emacs-lisp-mode)
                     (setq fill-column 40)
                     (goto-char (point-min))
                     (dolist (comment '("In olden" "Close by" "a trailing"))
                       (search-forward comment)
                       (olb-fill-cases-no-gc (olb-fill-paragraph)))
                     (encode-coding-string (buffer-string) 'iso-latin-1-dos))))
    (should (equal (car run) 0))
    (should-not (olb-filter-test--messages (nth 2 run)))
    (should-not (equal (nth 1 run) input))
    (should (equal (nth 1 run) expected))))

;;; Mail

(defconst olb-filter-test--mail
  (concat "From: Someone <someone@example.com>\n"
          "Subject: a subject long enough that filling it would break it somewhere\n"
          "  and a continuation line\n"
          "To: you@example.com\n"
          "\n"
          "Hello there, this is the first paragraph of the reply, long enough to be filled.\n"
          "On Monday you wrote:\n"
          "> the quoted text that goes on long enough that it is filled within its\n"
          "> own lines\n"
          ">> and a deeper level that goes on long enough to be filled as well, within its marks\n"
          "And my answer to it, which goes on long enough to be filled again.\n"
          "\n"
          "-- \n"
          "Someone\n"
          "Example Inc., a signature line long enough that it would be filled\n")
  "A mail: headers, a reply around two levels of citation, a signature.")

(ert-deftest olb-filter/mail-mode ()
  "--mode mail-mode keeps the headers, the citation levels and the signature.
Each run of lines at one citation level is what this Emacs fills of it alone."
  (dolist (mode '("mail-mode" "message-mode"))
    (ert-info (mode)
      (let* ((run (olb-filter-test--run (list "--mode" mode "-w" "40") olb-filter-test--mail))
             (output (nth 1 run))
             (mail olb-filter-test--mail)
             (body-start (+ 2 (string-search "\n\n" mail)))
             (signature (string-search "-- \n" mail))
             (runs '(("Hello there" . "> the quoted") ("> the quoted" . ">> and")
                     (">> and" . "And my") ("And my" . "-- \n"))))
        (should (equal (car run) 0))
        (should-not (olb-filter-test--messages (nth 2 run)))
        (should (string-prefix-p (substring mail 0 body-start) output))
        (should (string-suffix-p (substring mail signature) output))
        (should (equal output
                       (concat (substring mail 0 body-start)
                               (mapconcat
                                (lambda (run)
                                  (with-temp-buffer
                                    (insert (substring mail (string-search (car run) mail)
                                                       (string-search (cdr run) mail)))
                                    (funcall (intern mode))
                                    (setq fill-column 40)
                                    (olb-fill-cases-no-gc
                                     (olb-fill-region (point-min) (point-max)))
                                    (buffer-string)))
                                runs "")
                               (substring mail signature))))
        (let ((body (substring output body-start (string-search "\n-- \n" output))))
          (should-not (equal body (substring mail body-start signature)))
          (dolist (line (split-string body "\n"))
            (should (<= (string-width line) 40))
            (should-not (string-match-p ".>" (replace-regexp-in-string "\\`[> ]+" "" line)))))))))

(ert-deftest olb-filter/mail-mode-without-headers ()
  "In mail mode a first paragraph that is not all header fields is filled."
  (dolist (mail '("A first line that is no header: a field name has no space, and this one goes on.\n"
                  "Note: a field, perhaps,\nbut this line is none, and it goes on long enough.\n\nMore.\n"))
    (ert-info (mail)
      (let ((run (olb-filter-test--run '("--mode" "mail-mode" "-w" "40") mail)))
        (should (equal (car run) 0))
        (should-not (equal (nth 1 run) mail))
        (should (equal (nth 1 run)
                       (with-temp-buffer
                         (insert mail)
                         (mail-mode)
                         (setq fill-column 40)
                         (olb-fill-cases-no-gc (olb-fill-region (point-min) (point-max)))
                         (buffer-string))))))))

;;; Streams

(ert-deftest olb-filter/paragraph-written-before-the-rest-is-read ()
  "A paragraph is written once its blank line has been read.
The rest of the input is sent only after the first paragraph is out."
  (let* ((process-environment
          (cons (concat "EMACS=" (expand-file-name invocation-name
                                                   invocation-directory))
                process-environment))
         (first (concat olb-fill-cases--grimm "\n\n"))
         (rest (concat olb-filter-test--long-words "\n"))
         (want-first (olb-filter-test--expected (concat olb-fill-cases--grimm "\n") 40))
         (output "")
         (done nil)
         (process (make-process
                   :name "olb-fill" :connection-type 'pipe :coding 'utf-8
                   :command (list "/bin/sh" (olb-filter-test--script) "-w" "40")
                   :filter (lambda (_p text) (setq output (concat output text)))
                   ;; Emacs runs the sentinel once all the output is read.
                   :sentinel (lambda (_p _event) (setq done t))
                   :stderr (get-buffer-create " *olb-fill test stderr*")))
         (deadline (+ (float-time) 120)))
    (unwind-protect
        (progn
          (process-send-string process first)
          ;; The latch: the first paragraph arriving while the input is
          ;; still open.  The deadline only turns a hang into a failure.
          (while (and (< (length output) (length want-first))
                      (process-live-p process)
                      (< (float-time) deadline))
            (accept-process-output process 1))
          (should (equal output want-first))
          (process-send-string process rest)
          (process-send-eof process)
          (while (and (not done) (< (float-time) deadline))
            (accept-process-output process 1))
          (should (equal (process-exit-status process) 0))
          (should (equal output (olb-filter-test--expected (concat first rest) 40))))
      (when (process-live-p process)
        (delete-process process)))))

(ert-deftest olb-filter/closed-pipe ()
  "When the reader of the output stops, the filter stops at once with status 0.
Its input never ends, so a filter that went on would never stop: one
paragraph without end, and paragraphs without end."
  (let ((status-file (make-temp-file "olb-status"))
        (err (make-temp-file "olb-err"))
        (process-environment
         (cons (concat "EMACS=" (expand-file-name invocation-name
                                                  invocation-directory))
               process-environment)))
    (unwind-protect
        (dolist (input '("aaa bbb ccc ddd eee fff" "aaa bbb ccc ddd eee fff\n"))
          (ert-info (input)
            (with-temp-buffer
              (let ((status (call-process
                             "/bin/sh" nil (list t err) nil "-c"
                             (format "yes '%s' | { timeout 120 %s -w 20; echo $? > %s; } | head -1"
                                     input
                                     (shell-quote-argument (olb-filter-test--script))
                                     (shell-quote-argument status-file))))
                    (line (string-remove-suffix "\n" (buffer-string))))
                (should (equal status 0))
                (should (<= 10 (string-width line) 20))
                (should (string-prefix-p (concat line " ")
                                         (mapconcat #'identity (make-list 10 input) " ")))
                (should (equal (with-temp-buffer
                                 (insert-file-contents status-file)
                                 (buffer-string))
                               "0\n"))
                (should (equal (with-temp-buffer
                                 (insert-file-contents err)
                                 (buffer-string))
                               ""))))))
      (delete-file status-file)
      (delete-file err))))

(ert-deftest olb-filter/long-paragraph ()
  "A paragraph much longer than a window keeps every word, in lines no wider.
As one line, as many lines, and with CRLF line ends."
  (let* ((words (mapconcat #'identity
                           (make-list 250 olb-filter-test--long-words) " "))
         (lines (with-temp-buffer
                  (insert words)
                  (let ((fill-column 55)) (fill-region (point-min) (point-max)))
                  (buffer-string))))
    (dolist (row `(("one line" ,(concat words "\n") "\n")
                   ("lines" ,(concat lines "\n\nend\n") "\n")
                   ("CRLF lines" ,(replace-regexp-in-string "\n" "\r\n" (concat lines "\n"))
                    "\r\n")))
      (ert-info ((car row))
        (let* ((input (olb-filter-test--bytes (nth 1 row)))
               (run (olb-filter-test--run-bytes '("-w" "40") input))
               (output (nth 1 run))
               (out-lines (split-string (string-remove-suffix (nth 2 row) output)
                                        (regexp-quote (nth 2 row)))))
          (should (> (length input) 40000))
          (should (equal (car run) 0))
          (should-not (olb-filter-test--messages (nth 2 run)))
          (should (equal (split-string output) (split-string input)))
          (should (string-suffix-p (nth 2 row) output))
          (when (equal (nth 2 row) "\r\n")
            (should-not (string-match-p "[^\r]\n" output)))
          (dolist (line out-lines)
            (should (<= (string-width line) 40))))))))

(ert-deftest olb-filter/help ()
  "--help prints the usage and every option with its default, and exits 0."
  (let* ((run (olb-filter-test--run '("--help")))
         (help (nth 1 run)))
    (should (equal (car run) 0))
    (should (equal (nth 2 run) ""))
    (should (string-prefix-p "usage: olb-fill " help))
    (dolist (option '(("-w WIDTH" . "default: 70") ("--justify" . "default: off")
                      ("--mode MODE" . "default: text-mode") ("--explain" . "default: off")
                      ("--hyphenate" . "default: off") ("-h, --help" . nil)))
      (ert-info ((car option))
        ;; An option's entry runs from its line to the next option's.
        (should (string-match (concat "^  " (regexp-quote (car option))
                                      "\\(?:.\\|\n    \\)*")
                              help))
        (when (cdr option)
          (should (string-search (cdr option) (match-string 0 help))))))
    (should (string-match-p "mail-mode keeps the mail headers, the citations" help))
    (should (string-match-p "signature" help))))

;;; Failure

(ert-deftest olb-filter/unreadable-file ()
  "A file that cannot be read gives status 1 and a message naming it.
The files that can be read are still filled."
  (let* ((good (make-temp-file "olb-good" nil ".txt" olb-fill-cases--grimm))
         (missing (concat good ".missing"))
         (directory temporary-file-directory))
    (unwind-protect
        (dolist (bad (list missing directory))
          (ert-info (bad)
            (let ((run (olb-filter-test--run (list "-w" "40" bad good))))
              (should (equal (car run) 1))
              (should (equal (olb-filter-test--messages (nth 2 run))
                             (list (format "olb-fill: cannot read %s" bad))))
              (should (equal (nth 1 run)
                             (olb-filter-test--expected olb-fill-cases--grimm 40)))
              (olb-filter-test--no-backtrace run))))
      (delete-file good))))

(ert-deftest olb-filter/bad-usage ()
  "Bad usage gives status 2, a message and the usage line, and no output."
  (dolist (case '((("-w" "0") . "the width must be a positive number")
                  (("-w" "abc") . "the width must be a positive number")
                  (("-w" "-3") . "the width must be a positive number")
                  (("-w" "99999999999999999999999") . "the width must be a positive number")
                  (("-w") . nil)
                  (("--frobnicate") . "unknown option --frobnicate")
                  (("-x" "file") . "unknown option -x")
                  (("--mode") . nil)
                  (("--mode" "no-such-mode") . "no such major mode: no-such-mode")
                  (("--mode" "text") . "no such major mode: text")
                  (("--mode" "(kill-emacs)") . "no such mode: (kill-emacs)")
                  (("--mode" "hexl-mode")
                   . "hexl-mode does not fill text: give a major mode derived from text-mode or prog-mode")
                  (("--mode" "auto-fill-mode")
                   . "auto-fill-mode does not fill text: give a major mode derived from text-mode or prog-mode")))
    (ert-info ((format "%S" (car case)))
      (let* ((run (olb-filter-test--run (car case) olb-fill-cases--grimm))
             (messages (olb-filter-test--messages (nth 2 run))))
        (should (equal (car run) 2))
        (should (equal (nth 1 run) ""))
        (should (string-prefix-p "usage: olb-fill " (car (last messages))))
        (when (cdr case)
          (should (equal messages
                         (list (concat "olb-fill: " (cdr case)) (car (last messages))))))
        (olb-filter-test--no-backtrace run)))))

(provide 'olb-filter-test)

;;; olb-filter-test.el ends here
