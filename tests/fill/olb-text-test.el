;;; olb-text-test.el --- The paragraph reader in Lisp against the module's  -*- lexical-binding: t; -*-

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

;; `olb-text-fill' stands in for `olb-c-fill-text' where the module is
;; missing.  The module is the oracle: many generated paragraphs, under
;; many settings, go to both, and the values (breaks and edits, or nil
;; where the module declines, or the error where it rejects an
;; argument) must agree.  Then the fill cases and some regions are
;; filled with the Lisp search standing in for the module, once
;; through the one pass and once the long way: the text must be the
;; same.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'olb)
(require 'olb-fill)
(require 'olb-text)
(require 'olb-fill-cases)

;;; The same value as the module's

(defconst olb-text-test--words
  '("a" "an" "the" "king" "forest" "beautiful" "astonished" "well." "so?"
    "yes!" "Dr." "e.g." "\"Stop.\"" "(see" "above.)" "'so.'" "[that.]"
    "note:" "then:" "x" "sun" "castle," "daughters" "youngest" "lime"
    "café" "naïve" "crème" "brûlée" "Ελλάδα" "москва" "end…" "why‽"
    "«quoted.»" "done.”" "it’s.")
  "Words of the generated paragraphs.")

(defconst olb-text-test--wide-words
  '("supercalifragilisticexpialidocious"
    "https://example.org/a/very/long/path/that/fits/nowhere")
  "Words wider than some lines, which the module leaves to Lisp.")

(defconst olb-text-test--separators
  '(" " " " " " " " " " "  " "   " "\t" " \t " "\n" "  \n" "\n\n")
  "What goes between two words; a line end takes the line's prefix after it.")

(defun olb-text-test--pick (list)
  "An element of LIST, at random."
  (nth (random (length list)) list))

(defun olb-text-test--paragraph (prefix)
  "A paragraph of generated words, as a string.
It starts with PREFIX, and so does each line after a line end."
  (let* ((parts (list prefix)) (count (1+ (random 60)))
         ;; Now and then a word wider than some lines, or one with a
         ;; control character, which the module measures as Emacs
         ;; shows it or never reads.
         (odd (and (= (random 6) 0) (random count))))
    (dotimes (i count)
      (let ((word (olb-text-test--pick olb-text-test--words)))
        (when (eql i odd)
          (setq word (if (= (random 2) 0)
                         (olb-text-test--pick olb-text-test--wide-words)
                       (concat word (olb-text-test--pick '("\f" "\r"))))))
        (push word parts)
        (when (< i (1- count))
          (let ((sep (olb-text-test--pick olb-text-test--separators)))
            (push sep parts)
            (when (string-suffix-p "\n" sep)
              (push prefix parts))))))
    (when (= (random 3) 0) (push "  " parts))
    (apply #'concat (nreverse parts))))

(defun olb-text-test--line-ends (text prefix)
  "The string offsets past PREFIX after each line end of TEXT."
  (let ((ends nil) (start 0))
    (while (string-match "\n" text start)
      (let ((after (match-end 0)))
        (push (if (string-prefix-p prefix (substring text after)) (+ after (length prefix))
                after)
              ends)
        (setq start after)))
    (nreverse ends)))

(defun olb-text-test--word-widths (text start base drop)
  "The pairs START COLUMNS of the words of TEXT that are not printable ASCII.
Positions are BASE past the string's; with DROP, one of them is left
out, as a caller that did not measure it would."
  (let ((pairs nil) (pos start))
    (while (string-match "[^ \t\n]+" text pos)
      (let ((word (match-string 0 text)))
        (when (string-match-p "[^!-~]" word)
          (push (list (+ base (match-beginning 0)) (string-width word)) pairs)))
      (setq pos (match-end 0)))
    (setq pairs (nreverse pairs))
    (when (and drop pairs)
      (setq pairs (remq (nth (random (length pairs)) pairs) pairs)))
    (and pairs (vconcat (apply #'append pairs)))))

(defun olb-text-test--arguments (n)
  "Generated arguments of `olb-c-fill-text', the Nth set of a table."
  (let* ((prefix (olb-text-test--pick '("" "" "> " "  | " "\t" ";; ")))
         (text (olb-text-test--paragraph prefix))
         (base (1+ (random 500)))
         (start (+ base (length prefix)))
         (unit (olb-text-test--pick '(100 100 100 1 7)))
         (columns (+ 12 (random 58)))
         (first (- columns (random 8)))
         (justify (= (random 3) 0))
         (squeeze (pcase (random 4)
                    (0 nil)
                    (1 (+ start (random (max 1 (- (length text) (length prefix))))))
                    (_ start)))
         (newline (pcase (random 4)
                    (0 nil)
                    (1 (concat "\n" prefix))
                    (_ "\n")))
         (drop (= (random 30) 0))
         (ends (mapcar (lambda (e) (+ base e)) (olb-text-test--line-ends text prefix))))
    (ignore n)
    ;; Now and then the ends are not those of the text: one missing,
    ;; or one in front of its line end.
    (when (and ends (= (random 10) 0))
      (if (= (random 2) 0)
          (setq ends (butlast ends))
        (setcar (last ends) (- (car (last ends)) 2))))
    (list text base start
          ;; Prefixes the module skips itself need no ends.
          (if (and (member prefix '("" "\t")) (= (random 2) 0))
              nil
            (vconcat ends))
          squeeze unit (* unit columns) (* unit first)
          (olb-text-test--pick '(8 8 4 1))
          (= (random 2) 0) (= (random 3) 0) justify
          (olb-text-test--pick '(1.0 1.0 0.5 0.0 2))
          (olb-text-test--pick (list (* unit 15) (* unit 3) 0))
          (olb-text-test--pick (list (* unit columns) (* unit 3) 0))
          (= (random 3) 0)
          nil newline
          (olb-text-test--word-widths text (length prefix) base drop)
          (= (random 2) 0))))

(defun olb-text-test--outcome (function args)
  "What FUNCTION makes of ARGS: its value, or (error) when it signals."
  (condition-case nil
      (apply function args)
    ((olb-c-invalid-input olb-kp-invalid-input) '(error))))

(defmacro olb-text-test--with-penalties (penalties &rest body)
  "Run BODY with the options of PENALTIES in force in both engines.
PENALTIES is a list of (OPTION VALUE)."
  (declare (indent 1))
  `(cl-progv (mapcar #'car ,penalties) (mapcar #'cadr ,penalties)
     (olb-push-settings olb-measure-column-unit nil nil)
     (unwind-protect (progn ,@body)
       (setq olb--pushed nil))))

(ert-deftest olb-text/same-value-as-the-module ()
  "Generated paragraphs get the module's breaks and edits, or its refusal."
  (should (eq (olb-backend) 'module))
  (let ((kinds (make-hash-table)) (seed 0))
    (dolist (penalties '(()
                         ((olb-last-line-short-penalty 50.0) (olb-line-penalty 30))
                         ((olb-fitness-penalty 3000) (olb-last-line-ratio 0.9))))
      (olb-text-test--with-penalties penalties
        (dotimes (n 700)
          (random (format "olb-text-%d" (setq seed (1+ seed))))
          (let* ((args (olb-text-test--arguments n))
                 (module (olb-text-test--outcome #'olb-c-fill-text args)))
            ;; Forbidden gaps among the words that the module found.
            (when (and (vectorp module) (> (aref module 0) 2) (= (random 3) 0))
              (let ((gaps (cl-loop for k from 1 below (aref module 0)
                                   when (= (random 4) 0) collect k)))
                (setf (nth 16 args) (and gaps (vconcat gaps))
                      module (olb-text-test--outcome #'olb-c-fill-text args))))
            (let ((lisp (olb-text-test--outcome #'olb-text-fill args)))
              (puthash (cond ((equal module '(error)) 'error)
                             ((null module) 'declined)
                             ((> (length (aref module 1)) 0) 'broken)
                             (t 'one-line))
                       t kinds)
              (unless (equal lisp module)
                (ert-fail (list :seed seed :args args :module module :lisp lisp))))))))
    ;; A paragraph longer than any kept for the next, and a short one
    ;; after it.
    (olb-text-test--with-penalties nil
      (dolist (count '(9000 30))
        (let* ((text (mapconcat (lambda (k) (nth (% (* k 7) (length olb-text-test--words))
                                                  olb-text-test--words))
                                (number-sequence 1 count) " "))
               (args (list text 1 1 nil 1 100 6500 6500 8 t nil nil 1.0 1500 6500 t nil
                           "\n" (olb-text-test--word-widths text 0 1 nil) t))
               (module (olb-text-test--outcome #'olb-c-fill-text args)))
          (should (vectorp module))
          (should (equal (olb-text-test--outcome #'olb-text-fill args) module)))))
    ;; Paragraphs that end on a lone word unless it is kept with the
    ;; one before, where that fits.
    (olb-text-test--with-penalties nil
      (let ((changed nil))
        (pcase-dolist (`(,_ ,text ,columns ,_) olb-fill-cases-last-words)
          (dolist (justify '(nil t))
            (let ((values
                   (mapcar (lambda (keep)
                             (let* ((args (list text 1 1 nil 1 100 (* 100 columns)
                                                (* 100 columns) 8 t nil justify 1.0
                                                1500 (* 100 columns) t nil "\n" nil keep))
                                    (module (olb-text-test--outcome #'olb-c-fill-text args)))
                               (should (equal (olb-text-test--outcome #'olb-text-fill args)
                                              module))
                               module))
                           '(nil t))))
              (unless (equal (car values) (cadr values)) (setq changed t)))))
        (should changed)))
    ;; The table reaches every kind of answer.
    (dolist (kind '(broken one-line declined))
      (should (gethash kind kinds)))))

(ert-deftest olb-text/same-refusals-as-the-module ()
  "Arguments that the module rejects or declines, the Lisp reader does too."
  (let ((good (list "one two three  " 1 1 nil 1 100 6500 6500 8 t nil nil 1.0
                    1500 6500 nil nil "\n" nil nil)))
    (should (eq (olb-backend) 'module))
    (olb-text-test--with-penalties nil
      (should (equal (olb-text-test--outcome #'olb-text-fill good)
                     (olb-text-test--outcome #'olb-c-fill-text good)))
      (pcase-dolist (`(,index ,value)
                     `((0 not-a-string) (0 ,(string ?a ?\s #x3fffa0 ?b))
                       (0 ,(string-to-unibyte "caf\351 two"))
                       (0 ,(string ?a ?\s #x110000)) (1 "1") (1 1.0) (2 0) (2 100)
                       (3 [a]) (3 []) (3 [1]) (3 (1)) (4 x) (5 0) (5 -1) (6 0)
                       (6 ,(expt 2 31)) (7 -5) (8 ,(expt 2 40)) (12 -1.0) (12 1.0e+INF)
                       (12 0.0e+NaN) (12 3) (13 -1) (14 -1) (16 [2 1]) (16 [0])
                       (16 [1 1]) (16 (1)) (16 [1 2]) (17 5) (17 ,(string #x3fff90))
                       (18 [1]) (18 [x 1]) (18 [2 -1]) (18 [2 3])
                       (18 [,(expt 2 64) 1]) (3 [,(expt 2 70)])
                       (16 [,(1+ (expt 2 32))]) (16 [1 ,(- (expt 2 32) 1)])))
        (let ((args (copy-sequence good)))
          (setf (nth index args) value)
          (ert-info ((format "argument %d is %S" index value))
            (should (equal (olb-text-test--outcome #'olb-text-fill args)
                           (olb-text-test--outcome #'olb-c-fill-text args)))))))))

;;; The fill commands with the Lisp search

(defmacro olb-text-test--with-lisp (&rest body)
  "Run BODY with the Lisp search breaking lines, the module loaded or not."
  `(let ((olb--backend 'lisp) (olb--pushed nil))
     (unwind-protect (progn ,@body)
       (setq olb--pushed nil))))

(defmacro olb-text-test--define-cases ()
  "One test for each case of `olb-fill-cases', filled both ways by Lisp."
  `(progn
     ,@(mapcar (lambda (case)
                 `(ert-deftest ,(intern (format "olb-text-case/%s" (car case))) ()
                    ,(format "Case `%s' comes out the same from the Lisp one pass."
                             (car case))
                    (olb-text-test--with-lisp
                     (olb-fill-cases-check-both-ways
                      (assq ',(car case) olb-fill-cases) t))))
               olb-fill-cases)))

(olb-text-test--define-cases)

(defconst olb-text-test--regions
  `((plain :column 40
           :text ,(concat olb-fill-cases--grimm "\n\n" olb-fill-cases--new-york "\n"))
    (double-space :column 30
                  :locals ((sentence-end-double-space . t) (colon-double-space . t))
                  :text ,(concat olb-fill-cases--sentences "\n\nHe said \"Stop.\"  Then
(see above.)  We went on: slowly, and then: faster.  One more?  Yes!\n"))
    (kept-spaces :column 28 :nosqueeze t
                 :text "Two  spaces   stay\there when  the\ntext is filled with  nosqueeze
on,  and   tabs\ttoo, even after a sentence.  Or two.\n")
    (margin-and-tabs :column 40
                     :locals ((left-margin . 6) (indent-tabs-mode . t) (tab-width . 4))
                     :text ,(concat olb-fill-cases--grimm "\n\n" olb-fill-cases--new-york "\n"))
    (fill-prefix :column 36 :locals ((fill-prefix . "> "))
                 :text ,(olb-fill-cases--lines olb-fill-cases--grimm "> "))
    (justified :column 25 :justify full
               :text ,(concat olb-fill-cases--sentences "\n\n" olb-fill-cases--grimm "\n"))
    (last-word :column 45
               :text ,(concat (nth 1 (assq 'set-otherwise olb-fill-cases-last-words)) "\n\n"
                              (nth 1 (assq 'last-two-too-wide olb-fill-cases-last-words))
                              "\n"))
    (accents-and-wide-words :column 24
                            :text "A café owner, naïve and kind, served crème brûlée to
the king's daughters every day.\n\nSee https://example.org/a/very/long/path/that/fits/nowhere
for the details.\n"))
  "Regions filled both ways with the Lisp search: (NAME . PLIST) of :text,
:column, :locals, :justify and :nosqueeze, the arguments of `olb-fill-region'.")

(ert-deftest olb-text/regions ()
  "Regions come out the same from the Lisp one pass as the long way."
  (pcase-dolist (`(,name . ,plist) olb-text-test--regions)
    (ert-info ((symbol-name name))
      (let ((results nil))
        (dolist (one-call '(nil t))
          (olb-text-test--with-lisp
           (with-temp-buffer
             (insert (plist-get plist :text))
             (text-mode)
             (pcase-dolist (`(,var . ,value) (plist-get plist :locals))
               (set (make-local-variable var) value))
             (setq fill-column (plist-get plist :column))
             (let ((olb-fill--one-call one-call) (olb-fill--one-call-count 0))
               (olb-fill-region (point-min) (point-max) (plist-get plist :justify)
                                (plist-get plist :nosqueeze))
               (push (cons (buffer-string) olb-fill--one-call-count) results)))))
        (pcase-let ((`((,one . ,calls) (,long . ,long-calls)) results))
          (should (= long-calls 0))
          (should (> calls 0))
          (should (equal one long)))))))

(provide 'olb-text-test)

;;; olb-text-test.el ends here
