;;; olb-hyphen.el --- Hyphenation points from Liang's patterns  -*- lexical-binding: t; -*-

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

;; Where a word may be broken with a hyphen, found by Liang's algorithm
;; over the pattern dictionaries that Debian's hyphen-* packages install
;; in /usr/share/hyphen/ (hyph_en_US.dic from hyphen-en-us, and so on).
;;
;;   (olb-hyphen-points "hyphenation")   ;=> (2 6), as in hy-phen-ation
;;
;; `olb-hyphen-points' returns the offsets K at which WORD may break
;; between its characters K-1 and K; `olb-hyphen-dictionary' returns the
;; dictionary of the current buffer, which a caller that hyphenates many
;; words should look up once and pass along.
;;
;; A dictionary file holds its character set on the first line (UTF-8,
;; ISO8859-1, ...), then LEFTHYPHENMIN and RIGHTHYPHENMIN, the fewest
;; characters a break leaves before and after it (2 and 2 when absent),
;; then one pattern a line.  Lines starting with `%' are comments.  The
;; compound settings and NOHYPHEN are read and not used; patterns of the
;; non-standard kind, which change the spelling around a break
;; (libhyphen's "pattern/replacement,start,cut"), are skipped, since the
;; caller can only add a hyphen.  With NEXTLEVEL the file holds two sets
;; of patterns (compound boundaries, then syllables): a point of either
;; set is a point.  A file is read once, when first needed; a file that
;; is missing, unreadable or malformed is reported once, with its name
;; and the line at fault, and then stands for no dictionary: nothing
;; here signals, so callers in redisplay are safe.
;;
;; The buffer's language is `ispell-local-dictionary' or
;; `ispell-dictionary', else the environment's: LC_ALL, LANG, then
;; `current-language-environment'.  (The environment is read again
;; when `process-environment' becomes another list, so a `setenv' of
;; LANG takes effect after `olb-hyphen-reset'.)
;; `olb-hyphen-dictionary-alist' maps a language to its file; a
;; language it does not name is looked for as hyph_LANG.dic in
;; `olb-hyphen-directory', first as given ("en_US.UTF-8" is read as
;; "en_US"), then without its territory ("en").  When the environment's
;; language has no file, English (hyph_en_US.dic) is used if it is
;; installed.  A buffer that names its ispell dictionary is in that
;; language, so there English is not put in its place.
;;
;; What a word is:
;; - Leading and trailing characters that are not letters (quotes,
;;   brackets, commas, periods) are not part of it; offsets still count
;;   from the start of the string given.
;; - It is matched downcased, character by character, so the offsets
;;   hold for the word as written; a typographic apostrophe (U+2019) is
;;   matched as the ASCII one that the patterns use.
;; - A word with a digit, "://" or "@" anywhere, one that starts with
;;   "www.", one whose letters are interrupted by anything but an
;;   apostrophe or a hyphen (paths, file names, "e.g.") and one shorter
;;   than the two minimums together is never hyphenated.
;; - A hyphen in the word allows a break right after it (the caller
;;   sees "-" before the offset and adds none); each piece between
;;   hyphens is hyphenated as a word of its own, minimums included.
;; - `olb-hyphen-exceptions' lists words with their hyphens written in;
;;   they replace the patterns for a piece that matches them, ignoring
;;   case.  The minimums apply to them as to the patterns.
;;
;; Every dictionary keeps a word cache: an `equal' hash table from each
;; word string it was asked about (a copy, without text properties) to
;; its list of offsets, which `olb-hyphen-points' returns itself.  It
;; is flushed when `olb-hyphen-exceptions' becomes another list, when
;; it reaches `olb-hyphen-cache-limit' words, and by `olb-hyphen-reset',
;; which also forgets the dictionaries.
;;
;; With the module loaded, `olb-hyphen-compiled' hands a dictionary's
;; automata and exceptions over to it once, so that filling hyphenates
;; a paragraph's words of printable ASCII in the module, with the same
;; points; every other word is still hyphenated here.

;;; Code:

(require 'cl-lib)
(require 'subr-x)

(require 'olb)

(defgroup olb-hyphen nil
  "Hyphenation by the patterns of hyphenation dictionaries."
  :group 'olb
  :prefix "olb-hyphen-")

(defcustom olb-hyphen-directory "/usr/share/hyphen/"
  "Directory that holds the hyphenation dictionaries (hyph_LANG.dic files).
Relative file names in `olb-hyphen-dictionary-alist' are read from it."
  :type 'directory
  :group 'olb-hyphen)

(defcustom olb-hyphen-dictionary-alist
  '(("en" . "hyph_en_US.dic")
    ("american" . "hyph_en_US.dic")
    ("english" . "hyph_en_US.dic")
    ("british" . "hyph_en_GB.dic")
    ("de" . "hyph_de_DE.dic")
    ("deutsch" . "hyph_de_DE.dic")
    ("deutsch8" . "hyph_de_DE.dic")
    ("german" . "hyph_de_DE.dic")
    ("german8" . "hyph_de_DE.dic"))
  "Alist from a language to its hyphenation dictionary file.
A language is an ispell dictionary name (\"american\") or a locale
name (\"en_US\", \"en\", \"de_DE\"), matched ignoring case.  A file name
is relative to `olb-hyphen-directory'.  Languages not listed are
looked for as hyph_LANG.dic in that directory, which covers the locale
names of Debian's hyphen-* packages."
  :type '(alist :key-type (string :tag "Language")
                :value-type (file :tag "Dictionary file"))
  :group 'olb-hyphen)

(defcustom olb-hyphen-exceptions nil
  "Words with their hyphenation points written in as hyphens, like \"ta-ble\".
They win over the patterns of every dictionary and are matched
ignoring case.  A word listed without a hyphen is never hyphenated."
  :type '(repeat (string :tag "Word with hyphens"))
  :safe (lambda (value) (and (listp value) (cl-every #'stringp value)))
  :group 'olb-hyphen)

(defcustom olb-hyphen-cache-limit 100000
  "Words a dictionary's word cache holds before it is emptied."
  :type 'natnum
  :group 'olb-hyphen)

;;;; Dictionaries

(cl-defstruct (olb-hyphen--dict (:constructor olb-hyphen--make-dict)
                                (:copier nil))
  "One hyphenation dictionary, read from FILE."
  file
  (left 2)
  (right 2)
  ;; One automaton per level of patterns, see `olb-hyphen--make-trie'.
  levels
  ;; The value of `olb-hyphen-exceptions' that EXCEPTIONS and CACHE
  ;; were made for.
  (exceptions-source 'olb-hyphen--unset)
  exceptions
  (cache (make-hash-table :test #'equal))
  ;; The module's copy, once made, or `none' where it cannot be; and the
  ;; exceptions it was given, as EXCEPTIONS-SOURCE above.
  compiled
  (compiled-exceptions 'olb-hyphen--unset))

(defun olb-hyphen-dictionary-file (dictionary)
  "Return the file DICTIONARY was read from."
  (olb-hyphen--dict-file dictionary))

(defun olb-hyphen-dictionary-minimums (dictionary)
  "Return (LEFT . RIGHT), DICTIONARY's fewest characters around a break."
  (cons (olb-hyphen--dict-left dictionary) (olb-hyphen--dict-right dictionary)))

;; The patterns of a level are matched by an Aho-Corasick automaton,
;; so a word is read once from left to right instead of once from
;; every position: that halves the lookups of a plain trie walk.  Its
;; states are the nodes of the trie of the patterns' letters.  A level
;; is a vector [EDGES FAIL OUTPUT] of vectors indexed by node.  EDGES
;; holds each node's edges as an alist (CHAR . CHILD): most nodes have
;; a handful, and `assq' on them beats hashing (measured: 15 % faster
;; than one `eql' table of all edges).  FAIL maps a node to the node of
;; its longest proper suffix that is also a node, and OUTPUT to the
;; digits of every pattern that ends the text read so far, as a flat
;; list (BACK DIGIT BACK DIGIT ...), BACK counting gaps back from the
;; last character read.  Only nonzero digits are kept.  The walk makes
;; no garbage.
;;
;; While a file is read, a level under construction is a list
;; (EDGES NODES . OWN): EDGES is an `eql' hash table in which the child
;; of node N by character C is found under N * 2^22 + C (characters
;; stay below 2^22), NODES the count of nodes so far and OWN an alist
;; from node to its own pattern's digits as (OFFSET DIGIT ...), OFFSET
;; counting gaps from the pattern's start.

(defconst olb-hyphen--char-space 4194304
  "Larger than every character code: the stride of node numbers in a key.")

(defun olb-hyphen--make-trie ()
  "Return an empty level under construction."
  (list (make-hash-table :test #'eql :size 32768) 1))

(defun olb-hyphen--finish-trie (trie)
  "Turn TRIE, a level under construction, into its automaton."
  (let* ((edges (car trie))
         (nodes (cadr trie))
         (kids (make-vector nodes nil))
         (depth (make-vector nodes 0))
         (own (make-vector nodes nil))
         (fail (make-vector nodes 0))
         (output (make-vector nodes nil))
         (layer (list 0)))
    (maphash (lambda (key child)
               (push (cons (logand key (1- olb-hyphen--char-space)) child)
                     (aref kids (/ key olb-hyphen--char-space))))
             edges)
    (dolist (entry (cddr trie))
      (aset own (car entry) (append (cdr entry) (aref own (car entry)))))
    ;; Layer by layer, so that a node's suffixes are done before it.
    (while layer
      (let ((next nil))
        (dolist (node layer)
          (dolist (edge (aref kids node))
            (let ((c (car edge))
                  (child (cdr edge)))
              (aset depth child (1+ (aref depth node)))
              (unless (= node 0)
                (let ((f (aref fail node))
                      (target nil))
                  (while (and (not (setq target (gethash (+ (* f olb-hyphen--char-space) c)
                                                         edges)))
                              (> f 0))
                    (setq f (aref fail f)))
                  (aset fail child (or target 0))))
              (let ((back (aref output (aref fail child)))
                    (p (aref own child)))
                (while p
                  (setq back (cons (- (aref depth child) (car p))
                                   (cons (cadr p) back))
                        p (cddr p)))
                (aset output child back))
              (push child next))))
        (setq layer next)))
    (vector kids fail output)))

(define-error 'olb-hyphen--malformed "Malformed hyphenation dictionary")

(defun olb-hyphen--coding-system (name)
  "Return the coding system that the charset line NAME names, or nil."
  (let ((name (downcase name)))
    (cl-find-if #'coding-system-p
                (mapcar #'intern
                        (list name
                              (replace-regexp-in-string "\\`iso8859" "iso-8859" name)
                              (replace-regexp-in-string "\\`microsoft-" "" name))))))

(defun olb-hyphen--add-pattern (trie from to line)
  "Add the pattern between FROM and TO, on line LINE of the buffer, to TRIE.
TRIE is under construction.  The text is read in place, since a
dictionary has thousands of lines and a string for each is garbage."
  (let ((children (car trie))
        (node 0)
        (gap 0)
        (points nil)
        (after-digit nil)
        (final-dot nil)
        (letters 0)
        (pos from))
    (while (< pos to)
      (let ((c (char-after pos)))
        (cond
         ((and (<= ?0 c) (<= c ?9))
          (when after-digit
            (olb-hyphen--malformed line from to "has two digits in a row"))
          (setq after-digit t)
          (unless (eq c ?0)
            (push gap points)
            (push (- c ?0) points)))
         ((memq c '(?\s ?\t ?\f ?\v))
          (olb-hyphen--malformed line from to "is not one pattern (it holds a space)"))
         ((or final-dot (and (eq c ?.) (> gap 0) (setq final-dot t) nil))
          (olb-hyphen--malformed line from to "has a letter after its final \".\""))
         (t
          (unless (eq c ?.)
            (setq letters (1+ letters)))
          (let* ((key (+ (* node olb-hyphen--char-space) c))
                 (child (gethash key children)))
            (unless child
              (setq child (cadr trie))
              (setcar (cdr trie) (1+ child))
              (puthash key child children))
            (setq node child
                  gap (1+ gap)
                  after-digit nil)))))
      (setq pos (1+ pos)))
    (when (= letters 0)
      (olb-hyphen--malformed line from to "has no letters"))
    (when points
      (setcdr (cdr trie) (cons (cons node (nreverse points)) (cddr trie))))))

(defun olb-hyphen--malformed (line from to what)
  "Signal that the pattern between FROM and TO on LINE WHAT."
  (signal 'olb-hyphen--malformed
          (list line (format "the pattern %S %s"
                             (buffer-substring-no-properties from to) what))))

(defun olb-hyphen--read (file)
  "Read the dictionary FILE into a new dictionary object.
Signal `olb-hyphen--malformed' with (LINE REASON) for a bad line, and
a `file-error' when FILE cannot be read."
  (with-temp-buffer
    (set-buffer-multibyte nil)
    (insert-file-contents-literally file)
    (goto-char (point-min))
    (when (looking-at "\357\273\277")
      (delete-char 3))
    (let* ((charset (string-trim (buffer-substring (point) (line-end-position))))
           (coding (and (not (string-empty-p charset))
                        (olb-hyphen--coding-system charset)))
           (dict (olb-hyphen--make-dict :file file))
           (trie (olb-hyphen--make-trie))
           (levels nil)
           (line 2))
      (unless coding
        (signal 'olb-hyphen--malformed
                (list 1 (if (string-empty-p charset)
                            "the first line must name the character set, such as UTF-8"
                          (format "unknown character set %S on the first line" charset)))))
      (set-buffer-multibyte t)
      (decode-coding-region (point-min) (point-max) coding)
      (goto-char (point-min))
      (when (re-search-forward "[\x3fff80-\x3fffff]" nil t)
        (signal 'olb-hyphen--malformed
                (list (line-number-at-pos) (format "this line is not valid %s" charset))))
      (goto-char (point-min))
      (forward-line 1)
      (while (not (eobp))
        (skip-chars-forward " \t\r")
        (let* ((from (point))
               (to (progn (end-of-line) (skip-chars-backward " \t\r" from) (point))))
          (goto-char from)
          (cond
           ((or (= from to) (eq (char-after) ?%)))
           ;; Keywords are upper case, patterns hardly ever.
           ((not (and (<= ?A (char-after)) (<= (char-after) ?Z)))
            (unless (search-forward "/" to t)
              (olb-hyphen--add-pattern trie from to line)))
           ((looking-at "\\(LEFT\\|RIGHT\\|COMPOUNDLEFT\\|COMPOUNDRIGHT\\)HYPHENMIN\\_>")
            (let ((which (match-string 1)))
              (unless (looking-at "[A-Z]+[ \t]+\\([0-9]+\\)[ \t\r]*$")
                (signal 'olb-hyphen--malformed
                        (list line (format "%sHYPHENMIN needs a number" which))))
              (pcase which
                ("LEFT" (setf (olb-hyphen--dict-left dict)
                              (string-to-number (match-string 1))))
                ("RIGHT" (setf (olb-hyphen--dict-right dict)
                               (string-to-number (match-string 1)))))))
           ((looking-at "NOHYPHEN\\_>"))
           ((looking-at "NEXTLEVEL[ \t\r]*$")
            (push (olb-hyphen--finish-trie trie) levels)
            (setq trie (olb-hyphen--make-trie)))
           ((search-forward "/" to t))
           (t (olb-hyphen--add-pattern trie from to line))))
        (setq line (1+ line))
        (forward-line 1))
      (push (olb-hyphen--finish-trie trie) levels)
      (setf (olb-hyphen--dict-levels dict)
            (cl-remove-if (lambda (level) (null (aref (aref level 0) 0)))
                          (nreverse levels)))
      dict)))

(defvar olb-hyphen--loaded (make-hash-table :test #'equal)
  "Dictionary file name to its dictionary, or to `failed' once reported.")

(defun olb-hyphen--complain (file line reason)
  "Report once that FILE cannot be used, for REASON at LINE (or nil)."
  (message "%s" (if line
                    (format "olb: %s:%d: %s; hyphenation with this dictionary is off"
                            file line reason)
                  (format "olb: %s: %s; hyphenation with this dictionary is off"
                          file reason))))

(defun olb-hyphen-load (file)
  "Return the dictionary read from FILE, reading it when first asked.
FILE is relative to `olb-hyphen-directory'.  A file that is missing,
cannot be read or is malformed is reported once, by a message naming
it and the line at fault, and gives nil from then on."
  ;; The table is keyed by expanded names; expanding costs more than
  ;; the lookup, so a name found as given is not expanded.
  (let ((known (or (gethash file olb-hyphen--loaded)
                   (progn (setq file (expand-file-name file olb-hyphen-directory))
                          (gethash file olb-hyphen--loaded)))))
    (cond
     ((olb-hyphen--dict-p known) known)
     (known nil)
     (t
      (let ((dict
             (condition-case err
                 (if (file-exists-p file)
                     ;; Nearly all that reading allocates is the
                     ;; dictionary itself, so collecting on the way
                     ;; would only double the time (measured).
                     (let ((gc-cons-threshold (max gc-cons-threshold
                                                   (* 32 1024 1024))))
                       (save-match-data (olb-hyphen--read file)))
                   (olb-hyphen--complain
                    file nil (concat "no such file (install the hyphen-* package"
                                     " of its language, or customize"
                                     " `olb-hyphen-dictionary-alist')"))
                   nil)
               (olb-hyphen--malformed
                (olb-hyphen--complain file (nth 1 err) (nth 2 err))
                nil)
               (error
                (olb-hyphen--complain file nil (concat "cannot be read: "
                                                       (error-message-string err)))
                nil))))
        (puthash file (or dict 'failed) olb-hyphen--loaded)
        dict)))))

;;;; Choosing a dictionary

(defvar olb-hyphen--files (make-hash-table :test #'equal)
  "Language to the dictionary file found for it, or to `none'.")

(defvar olb-hyphen--files-source nil
  "The alist and directory that `olb-hyphen--files' was filled under.")

(defun olb-hyphen--language-candidates (language)
  "LANGUAGE, then without its codeset and modifier, then without its territory."
  (let* ((plain (replace-regexp-in-string "[.@].*\\'" "" language))
         (variant (replace-regexp-in-string "-.*\\'" "" plain))
         (short (replace-regexp-in-string "_.*\\'" "" variant)))
    (delete-dups (delete "" (list language plain variant short)))))

(defun olb-hyphen--file-for (language)
  "Return the dictionary file for LANGUAGE, or nil when it has none."
  (unless (and (eq (car olb-hyphen--files-source) olb-hyphen-dictionary-alist)
               (eq (cdr olb-hyphen--files-source) olb-hyphen-directory))
    (clrhash olb-hyphen--files)
    (setq olb-hyphen--files-source
          (cons olb-hyphen-dictionary-alist olb-hyphen-directory)))
  (let ((known (gethash language olb-hyphen--files)))
    (if known
        (and (stringp known) known)
      (let ((file
             (cl-loop
              for name in (olb-hyphen--language-candidates language)
              for entry = (assoc-string name olb-hyphen-dictionary-alist t)
              for guess = (expand-file-name (format "hyph_%s.dic" name)
                                            olb-hyphen-directory)
              if entry
              ;; A listed file is used even when missing, so that its
              ;; absence is reported.
              return (expand-file-name (cdr entry) olb-hyphen-directory)
              else if (file-exists-p guess) return guess)))
        (puthash language (or file 'none) olb-hyphen--files)
        file))))

(defvar olb-hyphen--environment nil
  "(ENVIRONMENT LANGUAGE-ENVIRONMENT . LANGUAGE), the last language found.
ENVIRONMENT is the `process-environment' it was read from.")

(defun olb-hyphen--environment-language ()
  "The language of the environment, a locale name such as \"de_DE\", or nil."
  ;; Reading the variables costs more than hyphenating a word, so the
  ;; answer is kept for as long as the same lists stand.
  (if (and (eq (car olb-hyphen--environment) process-environment)
           (eq (cadr olb-hyphen--environment) current-language-environment))
      (cddr olb-hyphen--environment)
    (let ((language
           (or (cl-loop for variable in '("LC_ALL" "LANG")
                        for value = (getenv variable)
                        when (and value (not (string-empty-p value)))
                        return (and (not (string-match-p
                                          "\\`\\(?:C\\|POSIX\\)\\(?:[.@]\\|\\'\\)"
                                          value))
                                    value))
               (cl-loop for (locale . info) in locale-language-names
                        when (and (consp info)
                                  (cdr info)
                                  (equal (car info) current-language-environment)
                                  (string-match-p "\\`[a-z][a-z][a-z]?\\'" locale))
                        return locale))))
      (setq olb-hyphen--environment
            (cons process-environment (cons current-language-environment language)))
      language)))

(defun olb-hyphen-dictionary ()
  "Return the hyphenation dictionary of the current buffer, or nil.
The language is `ispell-local-dictionary' or `ispell-dictionary', else
the environment's, for which English is the fallback; see
`olb-hyphen-dictionary-alist'.  The dictionary is read when first
needed; a broken one is reported once and gives nil."
  (let* ((ispell (or (bound-and-true-p ispell-local-dictionary)
                     (bound-and-true-p ispell-dictionary)))
         (language (if (stringp ispell)
                       ispell
                     (olb-hyphen--environment-language)))
         (file (and language (olb-hyphen--file-for language))))
    (or (and file (olb-hyphen-load file))
        (and (not (stringp ispell))
             (let ((english (olb-hyphen--file-for "en_US")))
               (and english
                    ;; Only a fallback: its absence is no fault.
                    (or (gethash english olb-hyphen--loaded)
                        (file-exists-p english))
                    (olb-hyphen-load english)))))))

(defun olb-hyphen-reset ()
  "Forget every dictionary read and every word hyphenated.
Dictionaries are read again when next needed, so changes to their
files and to `olb-hyphen-directory' take effect."
  (interactive)
  (clrhash olb-hyphen--loaded)
  (clrhash olb-hyphen--files)
  (setq olb-hyphen--files-source nil
        olb-hyphen--environment nil))

;;;; Hyphenating a word

(defun olb-hyphen--key (chars)
  "The exception key of CHARS: downcased, with the ASCII apostrophe."
  (concat (mapcar (lambda (c) (if (eq c ?’) ?' (downcase c))) chars)))

(defun olb-hyphen--use-exceptions (dict)
  "Make DICT's exceptions and cache agree with `olb-hyphen-exceptions'."
  (let ((table (make-hash-table :test #'equal)))
    (dolist (entry olb-hyphen-exceptions)
      (when (stringp entry)
        (let ((points nil) (k 0))
          (dotimes (i (length entry))
            (if (eq (aref entry i) ?-)
                (unless (or (= k 0) (eql k (car points)))
                  (push k points))
              (setq k (1+ k))))
          (puthash (olb-hyphen--key (remq ?- (string-to-list entry)))
                   (nreverse (delq k points))
                   table))))
    (setf (olb-hyphen--dict-exceptions dict) table
          (olb-hyphen--dict-exceptions-source dict) olb-hyphen-exceptions)
    (clrhash (olb-hyphen--dict-cache dict))))

(defvar olb-hyphen--word (make-vector 64 0)
  "Scratch: the word being hyphenated, downcased, between two dots.")

(defvar olb-hyphen--values (make-vector 65 0)
  "Scratch: the highest digit found at each gap of `olb-hyphen--word'.")

(defun olb-hyphen--pattern-points (dict word start end)
  "Offsets into WORD at which WORD[START..END) may break by DICT's patterns."
  (let* ((n (- end start))
         (m (+ n 2))
         (first (+ start (olb-hyphen--dict-left dict)))
         (last (- end (olb-hyphen--dict-right dict)))
         (levels (olb-hyphen--dict-levels dict))
         (result nil))
    (when (> (1+ m) (length olb-hyphen--values))
      (setq olb-hyphen--word (make-vector (* 2 m) 0)
            olb-hyphen--values (make-vector (1+ (* 2 m)) 0)))
    (let ((dotted olb-hyphen--word)
          (values olb-hyphen--values))
      (aset dotted 0 ?.)
      (aset dotted (1- m) ?.)
      (dotimes (k n)
        (let ((c (aref word (+ start k))))
          (aset dotted (1+ k) (cond ((and (<= ?a c) (<= c ?z)) c)
                                    ((eq c ?’) ?')
                                    (t (downcase c))))))
      (dolist (level levels)
        (let ((edges (aref level 0))
              (fail (aref level 1))
              (output (aref level 2))
              (state 0)
              (j 0))
          (dotimes (g (1+ m))
            (aset values g 0))
          (while (< j m)
            (let ((c (aref dotted j))
                  (next nil))
              (while (and (not (setq next (cdr (assq c (aref edges state)))))
                          (> state 0))
                (setq state (aref fail state)))
              (setq state (or next 0)
                    j (1+ j))
              (let ((p (aref output state)))
                (while p
                  (let ((gap (- j (car p)))
                        (digit (cadr p)))
                    (when (> digit (aref values gap))
                      (aset values gap digit)))
                  (setq p (cddr p))))))
          ;; Gap K+1 of the dotted word lies between characters K-1 and K.
          (let ((k last))
            (while (>= k first)
              (when (and (= (logand (aref values (- (1+ k) start)) 1) 1)
                         (not (memq k result)))
                (push k result))
              (setq k (1- k)))))))
    (if (cdr levels)
        (sort result #'<)
      result)))

(defun olb-hyphen--piece-points (dict word start end)
  "Points of WORD[START..END), a piece without hyphens, as offsets into WORD.
DICT is the dictionary whose patterns and exceptions give them."
  (when (>= (- end start) (+ (olb-hyphen--dict-left dict)
                             (olb-hyphen--dict-right dict)))
    (let ((exception (if (= (hash-table-count (olb-hyphen--dict-exceptions dict)) 0)
                         'none
                       (gethash (olb-hyphen--key (substring word start end))
                                (olb-hyphen--dict-exceptions dict)
                                'none))))
      (if (eq exception 'none)
          (olb-hyphen--pattern-points dict word start end)
        (let ((first (olb-hyphen--dict-left dict))
              (last (- end start (olb-hyphen--dict-right dict)))
              (result nil))
          (dolist (k exception)
            (when (and (>= k first) (<= k last))
              (push (+ start k) result)))
          (nreverse result))))))

(defun olb-hyphen--compute (dict word)
  "The hyphenation points of WORD by DICT, without the cache."
  ;; Only the -p matchers, which leave the caller's match data alone.
  (when (and (not (string-match-p "[0-9@]\\|://" word))
             ;; Letters, apostrophes and hyphens, between non-letters.
             (string-match-p "\\`[^[:alpha:]]*[[:alpha:]'’-]*[^[:alpha:]]*\\'" word))
    (let ((start (string-match-p "[[:alpha:]]" word))
          (end (length word)))
      (when start
        (while (not (eql (string-match-p "[[:alpha:]]" word (1- end)) (1- end)))
          (setq end (1- end)))
        (unless (or (< (- end start) (+ (olb-hyphen--dict-left dict)
                                        (olb-hyphen--dict-right dict)))
                    (eq t (compare-strings "www." nil nil word start
                                           (min end (+ start 4)) t)))
          ;; Between pieces: a run of hyphens, with a break after its last.
          (let ((points nil)
                (piece start)
                (i start))
            (while (< i end)
              (if (not (eq (aref word i) ?-))
                  (setq i (1+ i))
                (let ((j i))
                  (while (eq (aref word j) ?-)
                    (setq j (1+ j)))
                  (setq points (nconc points
                                      (olb-hyphen--piece-points dict word piece i)
                                      (list j))
                        piece j
                        i j))))
            (nconc points (olb-hyphen--piece-points dict word piece end))))))))

(defun olb-hyphen-points (word &optional dictionary)
  "Return the offsets at which WORD may be hyphenated, ascending, or nil.
An offset K, with 0 < K < (length WORD), allows a break between the
characters K-1 and K.  Where the character before K is a hyphen, the
break needs none added.  DICTIONARY defaults to that of the current
buffer, see `olb-hyphen-dictionary'; pass it along when hyphenating
many words.  The list is shared with the word cache: do not modify it."
  (let ((dict (or dictionary (olb-hyphen-dictionary))))
    (when (and dict (stringp word))
      (unless (eq (olb-hyphen--dict-exceptions-source dict) olb-hyphen-exceptions)
        (olb-hyphen--use-exceptions dict))
      (let* ((cache (olb-hyphen--dict-cache dict))
             (points (gethash word cache 'none)))
        (when (eq points 'none)
          (setq points (olb-hyphen--compute dict word))
          (when (>= (hash-table-count cache) olb-hyphen-cache-limit)
            (clrhash cache))
          (puthash (substring-no-properties word) points cache))
        points))))

;;;; The module's copy

(declare-function olb-c-hyphen-patterns "ext:olb-c" (left right levels))
(declare-function olb-c-hyphen-exceptions "ext:olb-c" (dictionary words points))

(defun olb-hyphen--flat-level (level)
  "LEVEL, an automaton of `olb-hyphen--finish-trie', as the module takes it."
  (let* ((kids (aref level 0)) (fail (aref level 1)) (output (aref level 2))
         (edges nil) (outputs nil))
    (dotimes (node (length kids))
      (dolist (edge (aref kids node))
        (setq edges (cons (cdr edge) (cons (car edge) (cons node edges)))))
      (let ((p (aref output node)))
        (while p
          (setq outputs (cons (cadr p) (cons (car p) (cons node outputs)))
                p (cddr p)))))
    (vector (length kids) (vconcat (nreverse edges)) fail
            (vconcat (nreverse outputs)))))

(defun olb-hyphen-compiled (dictionary)
  "Return the module's copy of DICTIONARY, or nil when the module has none.
The module hyphenates words of printable ASCII with it as
`olb-hyphen-points' does, exceptions included; the copy is made when
first asked for and follows `olb-hyphen-exceptions'.  A dictionary
that allows a break before a word's first letter has none: its points
after a hyphen in the word come twice."
  (let ((compiled (olb-hyphen--dict-compiled dictionary)))
    ;; Until the module is loaded, nothing is known.
    (unless (or compiled (not (fboundp 'olb-c-hyphen-patterns)))
      (setq compiled
            (or (and (> (olb-hyphen--dict-left dictionary) 0)
                     (condition-case nil
                         (olb-c-hyphen-patterns
                          (olb-hyphen--dict-left dictionary)
                          (olb-hyphen--dict-right dictionary)
                          (vconcat (mapcar #'olb-hyphen--flat-level
                                           (olb-hyphen--dict-levels dictionary))))
                       (error nil)))
                'none))
      (setf (olb-hyphen--dict-compiled dictionary) compiled))
    (unless (memq compiled '(nil none))
      (unless (eq (olb-hyphen--dict-compiled-exceptions dictionary)
                  olb-hyphen-exceptions)
        (unless (eq (olb-hyphen--dict-exceptions-source dictionary)
                    olb-hyphen-exceptions)
          (olb-hyphen--use-exceptions dictionary))
        (let ((words nil) (points nil))
          (maphash (lambda (word offsets)
                     (push word words)
                     (push (vconcat offsets) points))
                   (olb-hyphen--dict-exceptions dictionary))
          (olb-c-hyphen-exceptions compiled (vconcat words) (vconcat points)))
        (setf (olb-hyphen--dict-compiled-exceptions dictionary) olb-hyphen-exceptions))
      compiled)))

(defun olb-hyphen-unload-function ()
  "Remove the record type's tags before `olb-hyphen' is unloaded."
  (olb-unload-leftovers)
  ;; Go on with the standard unloading.
  nil)

(provide 'olb-hyphen)

;;; olb-hyphen.el ends here
