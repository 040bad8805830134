;;; olb-bench.el --- The olb module inside Emacs, against its floor and peers  -*- lexical-binding: t; -*-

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

;; Run as
;;
;;   emacs -Q --batch -l bench/olb-bench.el -- OPTION...
;;
;;   --module FILE    the olb module (olb.so)
;;   --floor FILE     the benchmark-only floor module (olb_floor.so)
;;   --lisp DIR       the directory holding olb-kp.el
;;   --work DIR       where the compiled Lisp goes (never the source tree)
;;   --text FILE      a text to measure; repeatable; default Emacs's NEWS files
;;   --rounds N       rounds per measurement; the median is reported
;;   --columns N      line width in columns (10 pixels each)
;;   --smoke          one round on a few paragraphs
;;   --memory WHAT    instead of timing, break every paragraph in one batch
;;                    with WHAT (module or floor) and report peak memory
;;
;; Every paragraph is measured in the monospace model: 10 pixels a
;; character, glue 10 pixels that stretches by 5 and shrinks by 3.  The
;; measurements are taken in turn within every round, each after a full
;; garbage collection, so slow drifts of the machine touch them all
;; alike; the time spent collecting garbage during a measurement is
;; reported apart from its total.  Results are printed one per line as
;; tab-separated fields for bench/run-all:
;;
;;   time NAME MEDIAN-SECONDS MEDIAN-GC-SECONDS MEDIAN-GCS PARAGRAPHS BOXES
;;   memory NAME PEAK-KB RSS-BEFORE-KB PARAGRAPHS BOXES BUFFER-BYTES
;;   check NAME yes|no
;;   skip NAME REASON

;;; Code:

(require 'cl-lib)

(defvar olb-bench-module nil)
(defvar olb-bench-floor nil)
(defvar olb-bench-lisp-dir nil)
(defvar olb-bench-work-dir nil)
(defvar olb-bench-texts nil)
(defvar olb-bench-rounds 7)
(defvar olb-bench-columns 65)
(defvar olb-bench-smoke nil)
(defvar olb-bench-memory nil)

(defun olb-bench--parse-args ()
  (let ((args command-line-args-left))
    (setq command-line-args-left nil)
    (while args
      (let ((flag (pop args)))
        (pcase flag
          ("--" nil)
          ("--module" (setq olb-bench-module (expand-file-name (pop args))))
          ("--floor" (setq olb-bench-floor (expand-file-name (pop args))))
          ("--lisp" (setq olb-bench-lisp-dir (expand-file-name (pop args))))
          ("--work" (setq olb-bench-work-dir (expand-file-name (pop args))))
          ("--text" (push (expand-file-name (pop args)) olb-bench-texts))
          ("--rounds" (setq olb-bench-rounds (string-to-number (pop args))))
          ("--columns" (setq olb-bench-columns (string-to-number (pop args))))
          ("--smoke" (setq olb-bench-smoke t))
          ("--memory" (setq olb-bench-memory (intern (pop args))))
          (_ (error "olb-bench: unknown option %s" flag)))))
    (setq olb-bench-texts (nreverse olb-bench-texts))
    (unless olb-bench-texts
      (setq olb-bench-texts
            (directory-files data-directory t "\\`NEWS")))))

;;;; Corpus

(defun olb-bench--paragraphs (file)
  "Prose paragraphs of FILE, each a list of words.
A paragraph is a run of non-blank lines; it counts as prose when it has
ten words or more and no indented line, the rule the engine benchmark
applies too."
  (with-temp-buffer
    (insert-file-contents file)
    (let ((blocks (split-string (buffer-string) "\n\\([ \t\f\r]*\n\\)+" t))
          (result nil))
      (dolist (block blocks)
        (let ((lines (split-string block "\n")))
          (unless (cl-some (lambda (l) (string-match-p "\\`[ \t]" l)) lines)
            (let ((words (split-string block "[ \t\f\r\n]+" t)))
              (when (>= (length words) 10) (push words result))))))
      (nreverse result))))

(defun olb-bench--measure (words line-width)
  "The fifteen items of a paragraph of WORDS set on LINE-WIDTH pixels."
  (let* ((n (length words))
         (ideal (make-vector (1+ n) 0))
         (minimum (make-vector (1+ n) 0))
         (maximum (make-vector (1+ n) 0))
         (gi (make-vector n 10))
         (gs (make-vector n 3))
         (gt (make-vector n 5))
         (k 0))
    (aset gi 0 0)
    (aset gs 0 0)
    (aset gt 0 0)
    (dolist (w words)
      (let ((box (* 10 (length w))))
        (aset ideal (1+ k) (+ (aref ideal k) (aref gi k) box))
        (aset minimum (1+ k) (+ (aref minimum k) (- (aref gi k) (aref gs k)) box))
        (aset maximum (1+ k) (+ (aref maximum k) (aref gi k) (aref gt k) box)))
      (setq k (1+ k)))
    (vector ideal minimum maximum gi gs gt [] 0 line-width
            (make-vector (1+ n) 0) (make-vector (1+ n) 0) []
            (make-vector (1+ n) 0) 0 0)))

(defun olb-bench--corpus ()
  "Word lists of every prose paragraph of the texts."
  (let ((all (apply #'append (mapcar #'olb-bench--paragraphs olb-bench-texts))))
    (if olb-bench-smoke (seq-take all 20) all)))

;;;; Timing

(defmacro olb-bench--call (fn p)
  "Call FN with the fifteen items of the paragraph vector P."
  `(funcall ,fn ,@(mapcar (lambda (k) `(aref ,p ,k)) (number-sequence 0 14))))

(defun olb-bench--each (fn paragraphs)
  (let ((last nil))
    (dotimes (k (length paragraphs))
      (let ((p (aref paragraphs k)))
        (setq last (olb-bench--call fn p))))
    last))

(defun olb-bench--time (thunk)
  "Run THUNK after a full collection; return (SECONDS GC-SECONDS GCS)."
  (garbage-collect)
  (let ((gc0 gc-elapsed)
        (n0 gcs-done)
        (t0 (current-time)))
    (funcall thunk)
    (list (float-time (time-subtract (current-time) t0))
          (- gc-elapsed gc0)
          (- gcs-done n0))))

(defun olb-bench--median (xs)
  (let* ((s (sort (copy-sequence xs) #'<))
         (n (length s)))
    (if (cl-oddp n)
        (nth (/ n 2) s)
      (/ (+ (nth (1- (/ n 2)) s) (nth (/ n 2) s)) 2.0))))

;;;; The Lisp search, byte- and native-compiled

(defun olb-bench--functions ()
  "Alist of every olb-kp function symbol and its current definition."
  (let (found)
    (mapatoms (lambda (s)
                (when (and (fboundp s)
                           (string-prefix-p "olb-kp" (symbol-name s))
                           (not (macrop (symbol-function s))))
                  (push (cons s (symbol-function s)) found))))
    found))

(defun olb-bench--install (definitions)
  (dolist (d definitions) (fset (car d) (cdr d))))

(defun olb-bench--lisp-variants ()
  "Alist of (NAME . DEFINITIONS) for each compiled form of olb-kp.el.
Each is compiled into the work directory; the source tree stays clean."
  (let* ((source (expand-file-name "olb-kp.el" olb-bench-lisp-dir))
         (elc (expand-file-name "olb-kp.elc" olb-bench-work-dir))
         (variants nil))
    (make-directory olb-bench-work-dir t)
    (let ((byte-compile-dest-file-function (lambda (_) elc))
          (byte-compile-verbose nil))
      (unless (byte-compile-file source)
        (error "olb-bench: cannot byte-compile %s" source)))
    (load elc nil t)
    (push (cons 'lisp-byte (olb-bench--functions)) variants)
    (if (not (and (fboundp 'native-comp-available-p) (native-comp-available-p)))
        (princ "skip\tlisp-native\tno native compiler in this Emacs\n")
      (let* ((eln (expand-file-name "olb-kp.eln" olb-bench-work-dir))
             (native-comp-eln-load-path (list olb-bench-work-dir)))
        (native-compile source eln)
        (load eln nil t)
        (push (cons 'lisp-native (olb-bench--functions)) variants)))
    (nreverse variants)))

;;;; Greedy fill, for scale

(defun olb-bench--fill-text (corpus)
  (mapconcat (lambda (words) (mapconcat #'identity words " ")) corpus "\n\n"))

(defun olb-bench--fill (text)
  (with-temp-buffer
    (insert text)
    (let ((fill-column olb-bench-columns))
      (olb-bench--time (lambda () (fill-region (point-min) (point-max)))))))

;;;; Main

(defun olb-bench--boxes (paragraphs)
  (cl-loop for p across paragraphs sum (1- (length (aref p 0)))))

(defun olb-bench--buffer-bytes (paragraphs)
  "Bytes of the 32-bit buffers a batch of PARAGRAPHS converts into.
Eight buffers of n + 1 entries, three of n, and the hyphen and forbidden
lists, for every paragraph, all alive while the batch runs."
  (cl-loop for p across paragraphs
           sum (* 4 (+ (* 8 (length (aref p 0))) (* 3 (length (aref p 3)))
                       (length (aref p 6)) (length (aref p 11))))))

(defun olb-bench--status (field)
  (with-temp-buffer
    (insert-file-contents "/proc/self/status")
    (re-search-forward (concat "^" field ":[ \t]*\\([0-9]+\\)"))
    (string-to-number (match-string 1))))

(defun olb-bench--report-memory (paragraphs)
  (let ((fn (pcase olb-bench-memory
              ('module (olb-c-init) #'olb-c-break-batch)
              ('floor #'olb-floor-read-batch)
              (_ (error "olb-bench: --memory takes module or floor")))))
    (garbage-collect)
    ;; Writing 5 resets the high-water mark to the current resident size, so
    ;; the peak after the call is the call's own.
    (write-region "5" nil "/proc/self/clear_refs" nil 0)
    (let ((before (olb-bench--status "VmRSS")))
      (funcall fn paragraphs)
      (princ (format "memory\t%s\t%d\t%d\t%d\t%d\t%d\n" olb-bench-memory
                     (olb-bench--status "VmHWM") before
                     (length paragraphs) (olb-bench--boxes paragraphs)
                     (olb-bench--buffer-bytes paragraphs))))))

(defun olb-bench-main ()
  (olb-bench--parse-args)
  (module-load olb-bench-module)
  (module-load olb-bench-floor)
  (let* ((corpus (olb-bench--corpus))
         (width (* 10 olb-bench-columns))
         (paragraphs (vconcat (mapcar (lambda (w) (olb-bench--measure w width))
                                      corpus)))
         (count (length paragraphs))
         (boxes (olb-bench--boxes paragraphs)))
    (if olb-bench-memory
        (olb-bench--report-memory paragraphs)
      (olb-c-init)
      (let* ((variants (olb-bench--lisp-variants))
             (text (olb-bench--fill-text corpus))
             (rounds (if olb-bench-smoke 1 olb-bench-rounds))
             (runs
              (append
               (list (cons 'module-each
                           (lambda () (olb-bench--each #'olb-c-break-with-arrays
                                                       paragraphs)))
                     (cons 'module-batch
                           (lambda () (olb-c-break-batch paragraphs)))
                     (cons 'floor-each
                           (lambda () (olb-bench--each #'olb-floor-read
                                                       paragraphs)))
                     (cons 'floor-batch
                           (lambda () (olb-floor-read-batch paragraphs))))
               (mapcar (lambda (v)
                         (cons (car v)
                               (lambda ()
                                 (olb-bench--install (cdr v))
                                 (olb-bench--each #'olb-kp-break-with-arrays
                                                  paragraphs))))
                       variants)))
             (samples nil))
        ;; The Lisp search must give what the module gives, or its times
        ;; say nothing.
        (let ((expected (olb-c-break-batch paragraphs)))
          (dolist (v variants)
            (olb-bench--install (cdr v))
            (princ (format "check\t%s\t%s\n" (car v)
                           (if (cl-every #'equal expected
                                         (cl-map 'vector
                                                 (lambda (p)
                                                   (olb-bench--call
                                                    #'olb-kp-break-with-arrays p))
                                                 paragraphs))
                               "yes" "no")))))
        (dotimes (_ rounds)
          (dolist (run runs)
            (push (cons (car run) (olb-bench--time (cdr run))) samples))
          (push (cons 'fill-region (olb-bench--fill text)) samples))
        (dolist (name (append (mapcar #'car runs) '(fill-region)))
          (let ((mine (cl-loop for s in samples
                               when (eq (car s) name) collect (cdr s))))
            (princ (format "time\t%s\t%.6f\t%.6f\t%s\t%d\t%d\n" name
                           (olb-bench--median (mapcar #'car mine))
                           (olb-bench--median (mapcar #'cadr mine))
                           (olb-bench--median (mapcar #'caddr mine))
                           count boxes))))
        (olb-c-cleanup)))))

;; The drivers are timed too, so they run compiled.
(dolist (f '(olb-bench--each olb-bench--time))
  (byte-compile f))

(olb-bench-main)

;;; olb-bench.el ends here
