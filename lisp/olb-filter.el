;;; olb-filter.el --- The olb-fill shell filter  -*- lexical-binding: t; -*-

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

;; The Lisp side of bin/olb-fill, which runs it in a batch Emacs:
;; `olb-filter-main' reads the files named after "--" on the command
;; line, or standard input when there are none, fills them in the
;; given major mode and writes them to standard output.  Indentation,
;; quote prefixes, list items and blank lines are kept, as adaptive
;; fill keeps them.
;;
;; The input is read as bytes and written back as bytes: what is not
;; refilled comes out exactly as it came in, invalid UTF-8, NUL bytes,
;; CRLF line ends and a missing final newline included.  A file is
;; taken as UTF-8, unless the first line that holds a byte above 127
;; holds no UTF-8 character at all: then it is Latin-1.  A paragraph
;; whose lines all end in CRLF is filled with CRLF line ends.
;;
;; In text mode, fundamental mode and the mail modes, each paragraph
;; is written as soon as it and its blank line have been read, so the
;; filter runs in a pipe at the pace of its input and in memory that
;; does not grow with it.  A paragraph longer than
;; `olb-filter--window' bytes is set a window at a time, which keeps
;; the time linear in its length: the lines of each window but its
;; last few are final, and those few are set again with the next
;; window.  Other modes need the whole text for their syntax, so
;; their input is read to its end first.
;;
;; In mail mode (and message mode) the header block at the start of
;; the input and everything from the signature separator "-- " on are
;; written as they are, and lines of different citation levels are
;; never joined.
;;
;; It exits with status 0 on success, 1 when a file cannot be read and
;; 2 for bad usage, and never shows a Lisp backtrace: every error ends
;; in one line on standard error.

;;; Code:

(require 'olb)
(require 'olb-fill)

(defvar mail-citation-prefix-regexp)
(defvar message-cite-prefix-regexp)

(defconst olb-filter--field "From \\|[!-9;-~]+:"
  "A mail header field's name and colon, or a mailbox's \"From \" line.")

(defvar olb-filter--paragraph 0
  "Number of the paragraph being filled, for the explanations.")

(defconst olb-filter--chunk (* 256 1024)
  "Bytes read from a file at a time, and the most text filled at once.")

(defconst olb-filter--window 16384
  "Length in bytes past which a paragraph is set a window at a time.
Total fit costs more than linearly in the length of a paragraph, so
a longer one is cut into windows about this long.")

(defconst olb-filter--overlap 16
  "Lines at the end of each window that are set again with the next.
The breaks of a window's last lines depend on the text that follows
them; a few lines back they no longer do.")

(defvar olb-filter--input nil
  "Unibyte buffer of the bytes read but not yet written.")

(defvar olb-filter--work nil
  "Buffer in the filter's major mode where the text is filled.")

(defvar olb-filter--justify nil
  "The justification to fill with: nil or `full'.")

(defvar olb-filter--stream nil
  "Non-nil when each paragraph is written as soon as it is read.")

(defvar olb-filter--mail nil
  "In the mail modes, the regexp of citation marks; else nil.
Headers, citation levels and the signature are kept there.")

(defvar olb-filter--coding nil
  "Encoding of the input being read: `utf-8', `latin-1', or nil before
the first byte above 127.")

(defvar olb-filter--state nil
  "Where the input being read is: `headers' before a mail header block,
`body' in the text to fill, `raw' where it is written as it is.")

(defvar olb-filter--carry nil
  "Line ends of the long paragraph that the work buffer holds the rest
of, `unix' or `dos'; nil when it holds none.")

(defun olb-filter--explain (m breaks cost)
  "Write the cost of the measured paragraph M, set at BREAKS, to standard error.
COST is its total demerits."
  (setq olb-filter--paragraph (1+ olb-filter--paragraph))
  (message "paragraph %d: %d words, %d lines, cost %s"
           olb-filter--paragraph (olb-measure-count m) (length breaks) cost))

;;; Modes

(defun olb-filter--mode-error (name)
  "Why the major mode called NAME cannot fill text, or nil when it can."
  (let ((mode (intern-soft name)))
    (when (and mode (autoloadp (symbol-function mode)))
      (ignore-errors (autoload-do-load (symbol-function mode) mode)))
    (cond
     ((not (and mode (string-suffix-p "-mode" name) (commandp mode)))
      (format "no such major mode: %s" name))
     ((not (or (eq mode 'fundamental-mode)
               (provided-mode-derived-p mode 'text-mode 'prog-mode)))
      (format "%s does not fill text: give a major mode derived from text-mode or prog-mode"
              name)))))

(defun olb-filter--fill-whole (justify)
  "Fill the work buffer, which holds a whole file, as its mode fills text.
JUSTIFY is passed to the fill functions."
  (cond
   ((derived-mode-p 'text-mode)
    (olb-fill-region (point-min) (point-max) justify))
   ((derived-mode-p 'prog-mode)
    ;; A program's comments are filled as M-q fills each of them, and
    ;; nothing else: M-q on a line of code may join it to the next.
    ;; The lines of a comment already filled are filled again, which
    ;; leaves them as they are.
    (let ((line (point-min-marker)))
      (while (< line (point-max))
        (goto-char line)
        (when (olb-filter--goto-comment)
          (olb-fill-paragraph justify))
        (goto-char line)
        (forward-line 1)
        (set-marker line (point)))
      (set-marker line nil)))
   (t
    ;; Other modes fill what their own paragraph function fills.
    (goto-char (point-min))
    (while (progn (skip-chars-forward " \t\n") (not (eobp)))
      (let ((here (point)))
        (olb-fill-paragraph justify)
        (goto-char here)
        (forward-paragraph 1)
        (when (<= (point) here)
          (forward-line 1)))))))

(defun olb-filter--goto-comment ()
  "Move into the comment on the line at point; nil when it has none."
  (let ((eol (line-end-position)))
    (skip-chars-forward " \t" eol)
    (or (and (nth 4 (syntax-ppss)) (< (point) eol))
        (comment-search-forward eol t))))

(defun olb-filter--fill-work ()
  "Fill the paragraphs of the work buffer, which holds whole lines."
  (if (not olb-filter--mail)
      (olb-fill-region (point-min) (point-max) olb-filter--justify)
    ;; Lines of different citation levels are filled apart, so that a
    ;; reply is never joined to what it quotes.
    (let ((end (make-marker)))
      (goto-char (point-min))
      (while (not (eobp))
        (let ((start (point))
              (level (olb-filter--citation)))
          (while (and (zerop (forward-line 1)) (not (eobp))
                      (equal (olb-filter--citation) level)))
          (set-marker end (point))
          (olb-fill-region start end olb-filter--justify)
          (goto-char end)))
      (set-marker end nil))))

(defun olb-filter--citation ()
  "The citation marks at the start of the line at point, without spaces."
  (if (looking-at olb-filter--mail)
      (replace-regexp-in-string "[ \t]+" "" (match-string-no-properties 0))
    ""))

;;; Bytes in and out

(defun olb-filter--write (bytes)
  "Write the unibyte string BYTES to standard output at once."
  (unless (equal bytes "")
    ;; In batch mode this writes the bytes to standard output as they
    ;; are and flushes them, where `princ' would write Emacs's inner
    ;; form of any raw byte.
    (send-string-to-terminal bytes)))

(defun olb-filter--take (end)
  "Remove the input buffer's bytes before END and return them."
  (prog1 (buffer-substring-no-properties (point-min) end)
    (delete-region (point-min) end)))

(defun olb-filter--note-coding (end)
  "Settle the input's encoding, if the bytes before END are the first to tell."
  (unless olb-filter--coding
    (save-excursion
      (goto-char (point-min))
      (skip-chars-forward "\0-\177" end)
      (when (< (point) end)
        (let ((line (buffer-substring-no-properties
                     (point) (min end (line-end-position)))))
          ;; Decoding joins the bytes of each UTF-8 character.
          (setq olb-filter--coding
                (if (< (length (decode-coding-string line 'utf-8-unix))
                       (length line))
                    'utf-8
                  'latin-1)))))))

(defun olb-filter--coding-system (eol)
  "The coding system of the input's encoding with line ends EOL."
  (intern (format "%s-%s" (if (eq olb-filter--coding 'latin-1) "iso-latin-1" "utf-8")
                  eol)))

(defun olb-filter--eol (bytes default)
  "The line ends of the unibyte string BYTES: `dos' when all are CRLF.
DEFAULT when BYTES has no line end."
  (cond
   ((not (string-search "\n" bytes)) default)
   ((and (string-search "\r\n" bytes)
         (not (string-match-p "\\(?:\\`\\|[^\r]\\)\n" bytes)))
    'dos)
   (t 'unix)))

(defun olb-filter--insert (bytes eol)
  "Insert the unibyte string BYTES into the work buffer, decoded, at its end.
EOL is the line ends they have."
  (with-current-buffer olb-filter--work
    (goto-char (point-max))
    (insert (decode-coding-string bytes (olb-filter--coding-system eol) t))))

(defun olb-filter--write-work (end eol)
  "Write the work buffer's text before END, and remove it.
It is encoded with the input's encoding and line ends EOL."
  (with-current-buffer olb-filter--work
    (olb-filter--write
     (encode-coding-string (buffer-substring-no-properties (point-min) end)
                           (olb-filter--coding-system eol) t))
    (delete-region (point-min) end)))

(defun olb-filter--fill-bytes (end)
  "Fill the paragraphs before END in the input buffer and write them."
  (olb-filter--note-coding end)
  (let* ((bytes (olb-filter--take end))
         (eol (olb-filter--eol bytes 'unix)))
    (olb-filter--insert bytes eol)
    (with-current-buffer olb-filter--work
      (olb-filter--fill-work)
      (olb-filter--write-work (point-max) eol))))

;;; Paragraphs, as they come in

(defun olb-filter--skip-blank-lines (limit)
  "Move over the blank lines at point, up to LIMIT."
  (while (and (< (point) limit) (looking-at "[ \t]*\r?\n"))
    (goto-char (match-end 0))))

(defun olb-filter--paragraph-end (limit final)
  "End of the paragraph at point: the start of the next blank line before LIMIT.
When there is none, LIMIT if FINAL is non-nil, else nil."
  (if (re-search-forward "^[ \t]*\r?\n" limit t)
      (match-beginning 0)
    (and final (marker-position limit))))

(defun olb-filter--flush (end)
  "Fill the whole paragraphs before END in the input buffer and write them."
  (when (> end (point-min))
    (let ((end (copy-marker end)))
      (goto-char (point-min))
      (if (not (and (search-forward "\r\n" end t)
                    (progn (goto-char (point-min))
                           (re-search-forward "\\(?:^\\|[^\r]\\)\n" end t))))
          (olb-filter--fill-bytes end)
        ;; Mixed line ends: each paragraph is filled with its own, and
        ;; the blank lines between them are written as they are.
        (while (< (point-min) end)
          (goto-char (point-min))
          (olb-filter--skip-blank-lines end)
          (olb-filter--write (olb-filter--take (point)))
          (when (< (point-min) end)
            (olb-filter--fill-bytes (olb-filter--paragraph-end end t)))))
      (set-marker end nil))))

(defun olb-filter--carry-in (bytes newline)
  "Add BYTES, lines of the long paragraph, to the work buffer.
NEWLINE non-nil ends them with a line end, which stands for the space
where they were cut from the rest."
  (let ((eol (olb-filter--eol bytes (or olb-filter--carry 'unix))))
    (when (and olb-filter--carry (not (eq eol olb-filter--carry)))
      (olb-filter--carry-out 0))
    (olb-filter--insert bytes eol)
    (when newline
      (with-current-buffer olb-filter--work (insert "\n")))
    (setq olb-filter--carry eol)))

(defun olb-filter--carry-out (keep)
  "Fill the long paragraph's lines in the work buffer and write them.
The last KEEP lines stay there, to be set again with what follows."
  (with-current-buffer olb-filter--work
    ;; The explanation is of the whole paragraph's last window only.
    (let ((olb-fill-after-paragraph-functions
           (and (zerop keep) olb-fill-after-paragraph-functions)))
      (olb-filter--fill-work))
    (goto-char (point-max))
    (forward-line (- keep))
    (olb-filter--write-work (line-beginning-position) olb-filter--carry)
    (when (zerop keep)
      (setq olb-filter--carry nil))))

(defun olb-filter--windows (end complete)
  "Set the long paragraph before END in the input buffer, a window at a time.
COMPLETE non-nil means it ends at END; else what may change with the
text that follows stays in the work buffer."
  (let ((more t))
    (olb-filter--note-coding end)
    (while more
      (let ((size (- end (point-min))))
        (goto-char (+ (point-min) (min size olb-filter--window)))
        (cond
         ((and complete (<= size olb-filter--window))
          (olb-filter--carry-in (olb-filter--take end) nil)
          (olb-filter--carry-out 0)
          (setq more nil))
         ((<= size olb-filter--window)
          (setq more nil))
         ;; A window ends at a line end, or at a single space between
         ;; ASCII characters after which no sentence or clause ends,
         ;; where a line end instead of the space makes filling
         ;; neither join the words without a space, nor see a sentence
         ;; end, nor allow a break it would refuse.
         ((re-search-forward "\n\\|[#$%&(*+,/0-9<=>@A-Z[\\^_`a-z{|~-]\\( \\)[!-~]" end t)
          (let ((space (match-beginning 1)))
            (if (not space)
                (olb-filter--carry-in (olb-filter--take (match-end 0)) nil)
              (olb-filter--carry-in (olb-filter--take space) t)
              (delete-region (point-min) (1+ (point-min)))))
          (olb-filter--carry-out olb-filter--overlap))
         (complete
          (olb-filter--carry-in (olb-filter--take end) nil)
          (olb-filter--carry-out 0)
          (setq more nil))
         (t (setq more nil)))))))

(defun olb-filter--paragraphs (limit final)
  "Fill and write the paragraphs at the start of the input buffer, up to LIMIT.
LIMIT is a marker.  FINAL non-nil means that no text follows LIMIT,
so that a paragraph that runs on to it ends there; otherwise a
paragraph is filled once the blank line after it has been read."
  (let ((to (point-min)) (more t))
    (while more
      (goto-char to)
      (unless olb-filter--carry
        (olb-filter--skip-blank-lines limit))
      (let* ((start (point))
             (end (and (< start limit) (olb-filter--paragraph-end limit final))))
        (cond
         ((>= start limit)
          (when final (setq to start))
          (setq more nil))
         ((and end (not olb-filter--carry) (<= (- end start) olb-filter--window))
          (setq to end)
          (when (>= (- to (point-min)) olb-filter--chunk)
            (olb-filter--flush to)
            (setq to (point-min))))
         ((or end olb-filter--carry (> (- limit start) olb-filter--window))
          (let ((stop (copy-marker (or end limit))))
            (olb-filter--flush start)
            (olb-filter--windows stop (and end t))
            ;; The rest of a paragraph not yet read holds up the text
            ;; after it.
            (setq more (and end t) to (point-min))
            (set-marker stop nil)))
         (t (setq more nil)))))
    (olb-filter--flush to)))

(defun olb-filter--drain (eof)
  "Fill and write what the input buffer holds that can be set now.
EOF non-nil means that the input has ended."
  (with-current-buffer olb-filter--input
    (cond
     ((not olb-filter--stream)
      (when eof
        (olb-filter--note-coding (point-max))
        (let* ((bytes (olb-filter--take (point-max)))
               (eol (olb-filter--eol bytes 'unix)))
          (olb-filter--insert bytes eol)
          (with-current-buffer olb-filter--work
            (olb-filter--fill-whole olb-filter--justify)
            (olb-filter--write-work (point-max) eol)))))
     (t
      (when (eq olb-filter--state 'headers)
        (olb-filter--headers eof))
      (when (eq olb-filter--state 'body)
        (let* ((signature (and olb-filter--mail (olb-filter--signature eof)))
               (limit (copy-marker (or signature (point-max)))))
          (olb-filter--paragraphs limit (or eof signature))
          (set-marker limit nil)
          (when signature
            (setq olb-filter--state 'raw))))
      (when (eq olb-filter--state 'raw)
        (olb-filter--write (olb-filter--take (point-max))))))))

(defun olb-filter--headers (eof)
  "Write a mail header block at the start of the input as it is.
EOF non-nil means that the input has ended."
  (goto-char (point-min))
  (cond
   ((not (or (save-excursion (search-forward "\n" nil t)) eof))
    ;; Wait for the first line.
    nil)
   ((not (looking-at olb-filter--field))
    (setq olb-filter--state 'body))
   ((re-search-forward "^[ \t]*\r?\n" nil t)
    (when (olb-filter--header-block-p (point))
      (olb-filter--write (olb-filter--take (point))))
    (setq olb-filter--state 'body))
   (eof
    (when (olb-filter--header-block-p (point-max))
      (olb-filter--write (olb-filter--take (point-max))))
    (setq olb-filter--state 'body))))

(defun olb-filter--header-block-p (end)
  "Non-nil when the input buffer's lines before END are mail headers.
That is, each is a field, a field's continuation, or a blank line, and
the first is a field or the \"From \" line of a mailbox."
  (save-excursion
    (goto-char (point-min))
    (and (looking-at olb-filter--field)
         (progn
           (while (and (< (point) end)
                       (or (looking-at olb-filter--field)
                           (looking-at "[ \t]\\|\r?\n")))
             (forward-line 1))
           (>= (point) end)))))

(defun olb-filter--signature (eof)
  "Start of the signature separator line in the input buffer, or nil.
EOF non-nil means that the input has ended, so that the last line is
whole."
  (save-excursion
    (goto-char (point-min))
    (and (re-search-forward (if eof "^-- \r?\\(?:\n\\|\\'\\)" "^-- \r?\n") nil t)
         (match-beginning 0))))

;;; Reading

(defun olb-filter--read-file (file)
  "Read the regular file FILE in chunks, filling as they come."
  (let ((offset 0) (more t))
    (while more
      (let ((n (with-current-buffer olb-filter--input
                 (goto-char (point-max))
                 (cadr (insert-file-contents-literally
                        file nil offset (+ offset olb-filter--chunk))))))
        (setq offset (+ offset n)
              more (= n olb-filter--chunk))
        (olb-filter--drain (not more))))
    t))

(defun olb-filter--read-stream (file)
  "Read FILE, a pipe or device, as it comes, filling as it comes.
Return non-nil when it was read to its end."
  (let ((own (format "/proc/%d/fd/0" (emacs-pid))))
    (cond
     ((not (equal file "/dev/stdin"))
      (olb-filter--read-process file))
     ;; A child reads Emacs's own standard input there.
     ((file-exists-p own)
      (olb-filter--read-process own))
     (t
      ;; Without that, standard input can only be read to its end.
      (with-current-buffer olb-filter--input
        (insert-file-contents-literally file))
      (olb-filter--drain t)
      t))))

(defun olb-filter--read-process (file)
  "Read FILE through a child process, filling as its bytes come.
Return non-nil when it was read to its end."
  (let* ((read-process-output-max olb-filter--chunk)
         (errors (get-buffer-create " *olb-fill errors*"))
         (process (make-process
                   :name "olb-fill-input" :command (list "cat" file)
                   :coding 'binary :connection-type 'pipe :noquery t
                   :stderr errors :sentinel #'ignore
                   :filter (lambda (_process bytes)
                             (with-current-buffer olb-filter--input
                               (goto-char (point-max))
                               (insert bytes))))))
    (process-send-eof process)
    (while (accept-process-output process)
      (olb-filter--drain nil))
    (while (process-live-p process)
      (accept-process-output process 0.05))
    (olb-filter--drain t)
    (zerop (process-exit-status process))))

(defun olb-filter--file (file)
  "Fill FILE, or standard input for \"-\", to standard output.
Return nil when it cannot be read."
  (setq olb-filter--coding nil
        olb-filter--state (if olb-filter--mail 'headers 'body)
        olb-filter--carry nil)
  (with-current-buffer olb-filter--input (erase-buffer))
  (with-current-buffer olb-filter--work (erase-buffer))
  (let ((name (if (equal file "-") "/dev/stdin" file)))
    (and (file-readable-p name)
         (not (file-directory-p name))
         (condition-case nil
             (if (file-regular-p name)
                 (olb-filter--read-file name)
               (olb-filter--read-stream name))
           (file-error nil)))))

(defun olb-filter--setup (width justify mode explain)
  "Make the buffers, once for all the files.
WIDTH, JUSTIFY, MODE and EXPLAIN are as for `olb-filter-main'."
  (setq olb-filter--input (get-buffer-create " *olb-fill input*")
        olb-filter--work (get-buffer-create " *olb-fill work*")
        olb-filter--justify (and justify 'full)
        olb-filter--mail nil)
  (with-current-buffer olb-filter--input
    (set-buffer-multibyte nil))
  (with-current-buffer olb-filter--work
    (funcall mode)
    (setq fill-column width)
    (cond
     ((derived-mode-p 'message-mode)
      (setq olb-filter--mail message-cite-prefix-regexp))
     ((derived-mode-p 'mail-mode)
      (setq olb-filter--mail mail-citation-prefix-regexp))))
  (setq olb-filter--stream (or olb-filter--mail
                               (memq mode '(text-mode fundamental-mode))))
  (when explain
    (add-hook 'olb-fill-after-paragraph-functions #'olb-filter--explain)))

(defun olb-filter-main (width justify mode-string explain hyphenate)
  "Fill the files after \"--\" on the command line to standard output.
WIDTH is the fill column, JUSTIFY non-nil justifies, MODE-STRING names
the major mode, EXPLAIN non-nil writes each paragraph's cost to
standard error and HYPHENATE non-nil hyphenates.  Then exit Emacs."
  (let* ((files (cdr (member "--" command-line-args-left)))
         (status 0)
         (bad-mode (olb-filter--mode-error mode-string)))
    (setq command-line-args-left nil)
    (when bad-mode
      (message "olb-fill: %s" bad-mode)
      (kill-emacs 2))
    ;; A run is short and its garbage small beside the text: collecting
    ;; less often saves a third of the time.
    (setq gc-cons-threshold (* 16 1024 1024))
    (condition-case err
        (progn
          (when hyphenate
            (if (require 'olb-hyphen nil t)
                (setq olb-fill-hyphenate t)
              (message "olb-fill: hyphenation is not available")))
          (olb-filter--setup width justify (intern mode-string) explain)
          (dolist (file (or files '("-")))
            (unless (olb-filter--file file)
              (message "olb-fill: cannot read %s" file)
              (setq status 1))))
      (error
       (message "olb-fill: %s" (error-message-string err))
       (setq status 1)))
    (kill-emacs status)))

(provide 'olb-filter)

;;; olb-filter.el ends here
