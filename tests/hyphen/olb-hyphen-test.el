;;; olb-hyphen-test.el --- Tests of hyphenation by patterns  -*- lexical-binding: t; -*-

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

;; Most cases run on tiny dictionaries written for the test, whose
;; points follow from their patterns by hand.  The "every gap"
;; dictionary has the pattern 1x for every letter x, so it allows a
;; break in front of every letter: what is left is decided by the
;; rules around the patterns (minimums, word boundaries, exceptions).
;; Agreement with an independent implementation over the real English
;; patterns is the business of olb-hyphen-pyphen-test.el.

;;; Code:

(require 'ert)
(require 'ert-x)
(require 'cl-lib)
(require 'olb-hyphen)

(defvar olb-hyphen-test-dir
  (file-name-directory (or load-file-name buffer-file-name))
  "This directory, which holds the fixture files.")

(defvar ispell-local-dictionary)
(defvar ispell-dictionary)

(defvar olb-hyphen-test--dir nil
  "The temporary dictionary directory of the running test.")

(defun olb-hyphen-test--write (name bytes)
  "Write the unibyte string BYTES, unchanged, to NAME in the test directory."
  (let ((coding-system-for-write 'no-conversion))
    (write-region bytes nil (expand-file-name name olb-hyphen-test--dir) nil 'silent)))

(defmacro olb-hyphen-test--with-files (files &rest body)
  "Run BODY with `olb-hyphen-directory' a fresh directory holding FILES.
FILES is an alist (NAME . BYTES).  Every setting of olb-hyphen is at
its default inside, and no dictionary is known on entry or exit."
  (declare (indent 1) (debug t))
  `(let* ((olb-hyphen-test--dir (file-name-as-directory
                                 (make-temp-file "olb-hyphen-" t)))
          (olb-hyphen-directory olb-hyphen-test--dir)
          (olb-hyphen-exceptions nil)
          (olb-hyphen-cache-limit 100000)
          (olb-hyphen-dictionary-alist
           (eval (car (get 'olb-hyphen-dictionary-alist 'standard-value)) t)))
     (unwind-protect
         (progn
           (olb-hyphen-reset)
           (dolist (file ,files)
             (olb-hyphen-test--write (car file) (cdr file)))
           ,@body)
       (olb-hyphen-reset)
       (delete-directory olb-hyphen-test--dir t))))

(defun olb-hyphen-test--every-gap (&optional left right)
  "A dictionary that allows a break in front of every letter a..z.
LEFT and RIGHT are its minimums; nil leaves the keyword out."
  (concat "UTF-8\n"
          (if left (format "LEFTHYPHENMIN %d\n" left) "")
          (if right (format "RIGHTHYPHENMIN %d\n" right) "")
          (mapconcat (lambda (c) (string ?1 c)) (number-sequence ?a ?z) "\n")
          "\n"))

(defun olb-hyphen-test--load (bytes)
  "Load the dictionary BYTES, written to a file of its own."
  (let ((name (format "hyph_t%d.dic" (random 1000000000))))
    (olb-hyphen-test--write name bytes)
    (olb-hyphen-load name)))

;;;; Minimums and case

(ert-deftest olb-hyphen-test-minimums ()
  "Breaks keep the dictionary's minimums; 2 and 2 without the keywords."
  (olb-hyphen-test--with-files nil
    (pcase-dolist (`(,left ,right ,word)
                   '((1 1 "abcdef") (2 3 "abcdef") (3 3 "abcdef") (3 3 "abcde")
                     (2 2 "abcd") (2 2 "abc") (1 1 "ab") (1 1 "a") (4 1 "abcdef")
                     (nil nil "abcdef") (nil nil "abcd") (nil nil "abc")))
      (let* ((dict (olb-hyphen-test--load (olb-hyphen-test--every-gap left right)))
             (left (or left 2))
             (right (or right 2))
             (expected (number-sequence left (- (length word) right))))
        (should (equal (olb-hyphen-dictionary-minimums dict) (cons left right)))
        (should (equal (list left right word (olb-hyphen-points word dict))
                       (list left right word expected)))))))

(ert-deftest olb-hyphen-test-case ()
  "Words match the lower-case patterns in any case; offsets are the word's own."
  (olb-hyphen-test--with-files nil
    (let ((dict (olb-hyphen-test--load
                 "UTF-8\nLEFTHYPHENMIN 1\nRIGHTHYPHENMIN 1\nb1c\ni1b\n")))
      (should (equal (olb-hyphen-points "abcd" dict) '(2)))
      (dolist (word '("ABCD" "AbCd" "aBcD"))
        (should (equal (cons word (olb-hyphen-points word dict))
                       (cons word '(2)))))
      (should (equal (olb-hyphen-points "ibc" dict) '(1 2)))
      ;; The string downcase of U+0130 is two characters long: offsets
      ;; into the downcased string would put b-c at 4.
      (should (equal (olb-hyphen-points "xİbc" dict) '(3)))
      (should (equal (olb-hyphen-points "XİBC" dict) '(3))))))

(ert-deftest olb-hyphen-test-english ()
  "The installed English patterns give the textbook hy-phen-ation."
  (let ((file "/usr/share/hyphen/hyph_en_US.dic"))
    (skip-unless (file-readable-p file))
    (olb-hyphen-reset)
    (let ((dict (olb-hyphen-load file)))
      (should dict)
      (should (equal (olb-hyphen-dictionary-minimums dict) '(2 . 3)))
      (should (equal (olb-hyphen-points "hyphenation" dict) '(2 6)))
      (should (equal (olb-hyphen-points "HYPHENATION" dict) '(2 6)))
      (should (equal (olb-hyphen-points "table" dict) '(2)))
      (should (equal (olb-hyphen-points "“Hyphenation,”" dict) '(3 7))))))

;;;; What a word is

(ert-deftest olb-hyphen-test-punctuation ()
  "Punctuation around a word is not part of it; offsets count it all the same."
  (olb-hyphen-test--with-files nil
    (let ((dict (olb-hyphen-test--load (olb-hyphen-test--every-gap 1 1))))
      (pcase-dolist (`(,word ,expected)
                     '(("(abc)," (2 3))
                       ("\"abc\"" (2 3))
                       ("«abc»." (2 3))
                       ("...abc?!" (4 5))
                       ;; Inside, an apostrophe belongs to the word; there is
                       ;; no pattern for it, so no break in front of it.
                       ("abc's" (1 2 4))
                       ("abc'" (1 2))
                       ("'abc'" (2 3))))
        (should (equal (cons word (olb-hyphen-points word dict))
                       (cons word expected))))))
  (olb-hyphen-test--with-files nil
    (let ((dict (olb-hyphen-test--load
                 "UTF-8\nLEFTHYPHENMIN 1\nRIGHTHYPHENMIN 1\nc1'\n")))
      (should (equal (olb-hyphen-points "abc's" dict) '(3)))
      ;; The typographic apostrophe matches the patterns' ASCII one.
      (should (equal (olb-hyphen-points "abc’s" dict) '(3))))))

(ert-deftest olb-hyphen-test-never-hyphenated ()
  "Digits, URLs, e-mail addresses and non-words are never hyphenated."
  (olb-hyphen-test--with-files nil
    (let ((dict (olb-hyphen-test--load (olb-hyphen-test--every-gap 1 1))))
      ;; Without the feature that stops it, each would be hyphenated.
      (should (olb-hyphen-points "abcdef" dict))
      (should (olb-hyphen-points "(abcdef)" dict))
      (dolist (word '("abc2def" "2nd" "abcdef1" "x86" "(1990s)"
                      "http://abc.def/ghi" "https://abcdef" "file://abcdef"
                      "www.abcdef.org" "WWW.ABCDEF.ORG" "<www.abcdef.org>"
                      "someone@abcdef.org" "<someone@abcdef>"
                      "abc/def" "e.g." "abc.def" "abc_def" "abc—def" "abc+def"
                      "a" "" "---" "..."))
        (should (equal (cons word (olb-hyphen-points word dict))
                       (list word)))))))

(ert-deftest olb-hyphen-test-explicit-hyphens ()
  "A hyphen allows a break after it; each piece is hyphenated on its own."
  (olb-hyphen-test--with-files nil
    (let ((none (olb-hyphen-test--load
                 "UTF-8\nLEFTHYPHENMIN 2\nRIGHTHYPHENMIN 2\nz1z\n"))
          (every (olb-hyphen-test--load (olb-hyphen-test--every-gap 2 2))))
      (pcase-dolist (`(,word ,expected)
                     '(("self-evident" (5))
                       ("well--known" (6))
                       ("a-b-c" (2 4))
                       ("(xy-zw)," (4))
                       ;; Shorter than the minimums together: no break at all.
                       ("a-b" nil)
                       ("(x-y)," nil)
                       ("-leading" nil)
                       ("trailing-" nil)
                       ("--option" nil)))
        (should (equal (cons word (olb-hyphen-points word none))
                       (cons word expected))))
      ;; Pieces keep the minimums: "abc" is too short, "defgh" is not.
      (should (equal (olb-hyphen-points "abc-defgh" every) '(4 6 7)))
      (should (equal (olb-hyphen-points "defgh-abc" every) '(2 3 6))))))

(ert-deftest olb-hyphen-test-exceptions ()
  "Exceptions replace the patterns, ignoring case, within the minimums."
  (olb-hyphen-test--with-files nil
    (let ((dict (olb-hyphen-test--load (olb-hyphen-test--every-gap 1 1)))
          (strict (olb-hyphen-test--load (olb-hyphen-test--every-gap 2 2))))
      (should (equal (olb-hyphen-points "abcdef" dict) '(1 2 3 4 5)))
      (let ((olb-hyphen-exceptions '("ab-cd-ef" "ghijkl" "TA-BLE" "uv--wx-")))
        (pcase-dolist (`(,word ,expected)
                       '(("abcdef" (2 4))
                         ("ABCDEF" (2 4))
                         ("AbCdEf." (2 4))
                         ("ghijkl" nil)
                         ("table" (2))
                         ("Table" (2))
                         ("uvwx" (2))
                         ("xy-abcdef" (1 3 5 7))
                         ;; Not an exception: the patterns decide.
                         ("abcdefg" (1 2 3 4 5 6))))
          (should (equal (cons word (olb-hyphen-points word dict))
                         (cons word expected)))))
      ;; Leaving the binding flushes the words cached under it.
      (should (equal (olb-hyphen-points "abcdef" dict) '(1 2 3 4 5)))
      (let ((olb-hyphen-exceptions '("a-bcd-ef")))
        (should (equal (olb-hyphen-points "abcdef" strict) '(4)))))))

;;;; Dictionary files

(ert-deftest olb-hyphen-test-file-format ()
  "Charsets, line ends, comments, keywords, non-standard patterns, NEXTLEVEL."
  (olb-hyphen-test--with-files nil
    (pcase-dolist (`(,bytes ,word ,expected)
                   '(;; ISO8859-1: \344 is a-umlaut.
                     ("ISO8859-1\nLEFTHYPHENMIN 1\nRIGHTHYPHENMIN 1\n\3441b\n" "Äbc" (1))
                     ("UTF-8\r\nLEFTHYPHENMIN 1\r\nRIGHTHYPHENMIN 1\r\nb1c\r\n" "abcd" (2))
                     ("\357\273\277UTF-8\nLEFTHYPHENMIN 1\nRIGHTHYPHENMIN 1\nb1c\n" "abcd" (2))
                     ;; Two-byte UTF-8 letters: \303\244 is a-umlaut.
                     ("UTF-8\nLEFTHYPHENMIN 1\nRIGHTHYPHENMIN 1\n\303\2441b\n" "äbc" (1))
                     ("UTF-8\nLEFTHYPHENMIN 1\nRIGHTHYPHENMIN 1\n  b1c  \n\n" "abcd" (2))
                     ;; Read and not used; the non-standard pattern is skipped.
                     ("UTF-8\nLEFTHYPHENMIN 1\nRIGHTHYPHENMIN 1\nCOMPOUNDLEFTHYPHENMIN 2\nCOMPOUNDRIGHTHYPHENMIN 3\nNOHYPHEN ',-\n% c1d\nc1k/k=k,1,2\nb1c\n"
                      "abck" (2))
                     ;; Word boundaries: .a1 only at the start, 1z. only at the end.
                     ("UTF-8\nLEFTHYPHENMIN 1\nRIGHTHYPHENMIN 1\n.a1\n1z.\n" "aaazz" (1 4))
                     ;; Higher digits win, odd ones break.
                     ("UTF-8\nLEFTHYPHENMIN 1\nRIGHTHYPHENMIN 1\na1b\nb2c\nab2c\nabc3d\n" "abcd" (1 3))
                     ;; With NEXTLEVEL, a point of either level is a point,
                     ;; though the second level's 2 would cancel the first's 1.
                     ("UTF-8\nLEFTHYPHENMIN 1\nRIGHTHYPHENMIN 1\na1b\nNEXTLEVEL\na2b\nc1d\n" "abcd" (1 3))))
      (let ((dict (olb-hyphen-test--load bytes)))
        (should dict)
        (should (equal (list bytes word (olb-hyphen-points word dict))
                       (list bytes word expected)))))))

(defun olb-hyphen-test--messages-naming (messages file)
  "The lines of MESSAGES that name FILE."
  (cl-remove-if-not (lambda (line) (string-search file line))
                    (split-string messages "\n" t)))

(ert-deftest olb-hyphen-test-malformed-fixture ()
  "A malformed dictionary is reported once, by file and line, and gives nil."
  (olb-hyphen-reset)
  (let ((file (expand-file-name "malformed.dic" olb-hyphen-test-dir)))
    (ert-with-message-capture messages
      (should-not (olb-hyphen-load file))
      (should-not (olb-hyphen-load file))
      (let ((reports (olb-hyphen-test--messages-naming messages file)))
        (should (= (length reports) 1))
        (should (string-search (concat file ":7:") (car reports)))
        (should (string-search "two digits" (car reports)))))
    (olb-hyphen-reset)))

(ert-deftest olb-hyphen-test-malformed ()
  "Each kind of bad line is reported with its line number."
  (olb-hyphen-test--with-files nil
    (pcase-dolist (`(,bytes ,line ,what)
                   '(("" 1 "character set")
                     ("\n" 1 "character set")
                     ("NO-SUCH-CHARSET\na1b\n" 1 "unknown character set")
                     ("a1b\nb1c\n" 1 "unknown character set")
                     ("UTF-8\nLEFTHYPHENMIN\n" 2 "LEFTHYPHENMIN needs a number")
                     ("UTF-8\nLEFTHYPHENMIN 2\nRIGHTHYPHENMIN x\n" 3 "RIGHTHYPHENMIN needs a number")
                     ("UTF-8\na1b\nab c\n" 3 "space")
                     ("UTF-8\na1b\na.b\n" 3 "final \".\"")
                     ("UTF-8\n\n% none\n1\n" 4 "no letters")
                     ("UTF-8\n1.\n" 2 "no letters")
                     ("UTF-8\na1b\nx\377\376y\n" 3 "not valid UTF-8")))
      (ert-with-message-capture messages
        (let* ((name (format "hyph_bad%d.dic" line))
               (file (expand-file-name name olb-hyphen-test--dir)))
          (olb-hyphen-reset)
          (olb-hyphen-test--write name bytes)
          (should-not (olb-hyphen-load name))
          (should-not (olb-hyphen-load name))
          (let ((reports (olb-hyphen-test--messages-naming messages file)))
            (should (equal (list bytes (length reports)) (list bytes 1)))
            (should (string-search (format "%s:%d:" file line) (car reports)))
            (should (string-search what (car reports)))))))))

(ert-deftest olb-hyphen-test-missing-and-unreadable ()
  "A missing or unreadable file is reported once and gives nil."
  (olb-hyphen-test--with-files nil
    (make-directory (expand-file-name "hyph_dir.dic" olb-hyphen-test--dir))
    (pcase-dolist (`(,name ,what) '(("hyph_missing.dic" "no such file")
                                     ("hyph_dir.dic" "cannot be read")))
      (let ((file (expand-file-name name olb-hyphen-test--dir)))
        (ert-with-message-capture messages
          (should-not (olb-hyphen-load name))
          (should-not (olb-hyphen-load file))
          (let ((reports (olb-hyphen-test--messages-naming messages file)))
            (should (= (length reports) 1))
            (should (string-search what (car reports)))))))))

;;;; Choosing the dictionary

(defmacro olb-hyphen-test--in-environment (local global lc-all lang environment &rest body)
  "Run BODY in a buffer with these ispell dictionaries, locale and language environment."
  (declare (indent 5) (debug t))
  `(let ((process-environment
          (append (list (if ,lc-all (concat "LC_ALL=" ,lc-all) "LC_ALL")
                        (if ,lang (concat "LANG=" ,lang) "LANG"))
                  process-environment))
         (current-language-environment ,environment)
         (ispell-dictionary ,global))
     (with-temp-buffer
       (setq-local ispell-local-dictionary ,local)
       ,@body)))

(ert-deftest olb-hyphen-test-choice ()
  "The ispell dictionaries win over the environment; English is its fallback."
  (let ((valid "UTF-8\nb1c\n"))
    (olb-hyphen-test--with-files `(("hyph_en_US.dic" . ,valid)
                                   ("hyph_de_DE.dic" . ,valid)
                                   ("hyph_fr.dic" . ,valid))
      (pcase-dolist (`(,local ,global ,lc-all ,lang ,environment ,expected)
                     '((nil nil nil "de_DE.UTF-8" "English" "hyph_de_DE.dic")
                       (nil nil "fr_FR.UTF-8" "de_DE.UTF-8" "English" "hyph_fr.dic")
                       (nil nil "" "de_DE.UTF-8" "English" "hyph_de_DE.dic")
                       ("deutsch" nil nil "fr_FR.UTF-8" "English" "hyph_de_DE.dic")
                       ("fr_FR" "deutsch" nil "de_DE" "English" "hyph_fr.dic")
                       (nil "deutsch" nil "fr_FR" "English" "hyph_de_DE.dic")
                       ("en_GB-ise" nil nil "de_DE" "English" "hyph_en_US.dic")
                       ;; The language environment, when the locale says nothing.
                       (nil nil nil "C" "German" "hyph_de_DE.dic")
                       (nil nil "POSIX" "de_DE" "French" "hyph_fr.dic")
                       ;; English in place of a language without patterns...
                       (nil nil nil "xx_YY.UTF-8" "English" "hyph_en_US.dic")
                       (nil nil nil nil "UTF-8" "hyph_en_US.dic")
                       ;; ...but not in place of an ispell dictionary.
                       ("xx_YY" nil nil "de_DE" "English" nil)))
        (olb-hyphen-test--in-environment local global lc-all lang environment
          (let ((dict (olb-hyphen-dictionary)))
            (should (equal (list local global lc-all lang environment
                                 (and dict (file-name-nondirectory
                                            (olb-hyphen-dictionary-file dict))))
                           (list local global lc-all lang environment expected)))
            (when dict
              (should (eq dict (olb-hyphen-dictionary)))
              (should (equal (olb-hyphen-points "abcd") '(2))))))))))

(ert-deftest olb-hyphen-test-choice-alist ()
  "Listed files win over the file names guessed, and a missing one is reported."
  (olb-hyphen-test--with-files '(("hyph_en_US.dic" . "UTF-8\nb1c\n")
                                 ("klingon.dic" . "UTF-8\nc1d\n")
                                 ("hyph_de_DE.dic" . "UTF-8\na1b\n"))
    (let ((olb-hyphen-dictionary-alist '(("tlh" . "klingon.dic")
                                         ("de_DE" . "hyph_none.dic"))))
      (olb-hyphen-test--in-environment "tlh" nil nil nil "English"
        (should (equal (olb-hyphen-points "abcde") '(3))))
      (let ((missing (expand-file-name "hyph_none.dic" olb-hyphen-test--dir)))
        (ert-with-message-capture messages
          (olb-hyphen-test--in-environment "de_DE" nil nil nil "English"
            (should-not (olb-hyphen-dictionary))
            (should-not (olb-hyphen-points "abcde")))
          ;; From the environment, English takes the missing file's place.
          (olb-hyphen-test--in-environment nil nil nil "de_DE.UTF-8" "English"
            (should (equal (olb-hyphen-points "abcde") '(2))))
          (should (= (length (olb-hyphen-test--messages-naming messages missing))
                     1)))))))

(ert-deftest olb-hyphen-test-no-dictionary ()
  "Without any dictionary, nothing is hyphenated and nothing is reported."
  (olb-hyphen-test--with-files nil
    (ert-with-message-capture messages
      (olb-hyphen-test--in-environment nil nil nil "C" "UTF-8"
        (should-not (olb-hyphen-dictionary))
        (should-not (olb-hyphen-points "hyphenation")))
      (should (equal messages "")))))

;;;; The word cache

(ert-deftest olb-hyphen-test-cache ()
  "Repeated words come from the cache, keyed by copies without properties."
  (olb-hyphen-test--with-files nil
    (let* ((dict (olb-hyphen-test--load (olb-hyphen-test--every-gap 1 1)))
           (cache (olb-hyphen--dict-cache dict))
           (word (copy-sequence "abcdef")))
      (should (eq (olb-hyphen-points word dict) (olb-hyphen-points "abcdef" dict)))
      ;; A caller that reuses its string does not change what is cached.
      (aset word 0 ?-)
      (should (equal (olb-hyphen-points word dict) '(2 3 4 5)))
      (should (equal (olb-hyphen-points "abcdef" dict) '(1 2 3 4 5)))
      (olb-hyphen-points (propertize "ghij" 'face 'bold) dict)
      (maphash (lambda (key _) (should-not (text-properties-at 0 key))) cache)
      (let ((olb-hyphen-cache-limit 3))
        (dolist (w '("klm" "nopq" "rstuv" "wxyz" "abcdef"))
          (should (equal (olb-hyphen-points w dict)
                         (number-sequence 1 (1- (length w)))))
          (should (<= (hash-table-count cache) 3)))))))

(provide 'olb-hyphen-test)

;;; olb-hyphen-test.el ends here
