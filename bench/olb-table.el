;;; olb-table.el --- One table from the results of bench/run-all  -*- lexical-binding: t; -*-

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

;; emacs -Q --batch -l bench/olb-table.el -- DIR CORES [--smoke]
;;
;; DIR holds engine.json (Google Benchmark), emacs.tsv and the two
;; memory-*.tsv files written by olb-bench.el.  Every ratio is formed
;; from numbers of the same run.

;;; Code:

(require 'cl-lib)
(require 'subr-x)

(defvar olb-table-args (delete "--" command-line-args-left))
(defvar olb-table-dir (nth 0 olb-table-args))
(defvar olb-table-cores (nth 1 olb-table-args))
(defvar olb-table-smoke (member "--smoke" olb-table-args))
(setq command-line-args-left nil)

(defun olb-table--file (name)
  (expand-file-name name olb-table-dir))

(defun olb-table--engine ()
  "Alist of benchmark name (without the run suffixes) to its record."
  (with-temp-buffer
    (insert-file-contents (olb-table--file "engine.json"))
    (let ((json (json-parse-buffer :object-type 'alist :array-type 'list)))
      (mapcar (lambda (b)
                (cons (replace-regexp-in-string
                       "/\\(iterations:[0-9]+\\|real_time\\)" ""
                       (alist-get 'run_name b))
                      b))
              (alist-get 'benchmarks json)))))

(defun olb-table--ns (record)
  "Nanoseconds of real time per iteration of RECORD."
  (* (alist-get 'real_time record)
     (pcase (alist-get 'time_unit record)
       ("ns" 1) ("us" 1e3) ("ms" 1e6) ("s" 1e9))))

(defun olb-table--tsv (name)
  "Rows of the tab-separated file NAME, each a list of fields."
  (with-temp-buffer
    (insert-file-contents (olb-table--file name))
    (mapcar (lambda (line) (split-string line "\t"))
            (split-string (buffer-string) "\n" t))))

(defun olb-table--row (rows kind name)
  (cl-find-if (lambda (r) (and (equal (nth 0 r) kind) (equal (nth 1 r) name)))
              rows))

(defun olb-table--judge (met)
  (cond (olb-table-smoke "not judged (smoke)")
        ((eq met 'unknown) "not measured")
        (met "met")
        (t "NOT met")))

(defun olb-table-main ()
  (let* ((engine (olb-table--engine))
         (rows (olb-table--tsv "emacs.tsv"))
         (memory (append (olb-table--tsv "memory-module.tsv")
                         (olb-table--tsv "memory-floor.tsv")))
         (per-box (lambda (name)
                    (let ((r (cdr (assoc name engine))))
                      (and r (/ (olb-table--ns r) (alist-get 'boxes r))))))
         (targets nil))
    (princ (format "olb benchmarks%s, on %s cores (nproc)\n\n"
                   (if olb-table-smoke " (smoke run: one pass on a tiny input)" "")
                   olb-table-cores))

    (princ "Engine alone, ns per box (olb_break_with_prefixes, one thread)\n")
    (princ (format "  %-22s %8s %8s %8s\n" "model / paragraphs" "40 col" "65 col" "100 col"))
    (dolist (model '("mono" "prop"))
      (dolist (kind '("corpus" "words:30" "words:300" "words:3000"))
        (princ (format "  %-22s" (format "%s / %s" model
                                         (if (equal kind "corpus") "NEWS paragraphs"
                                           (concat (substring kind 6) " words")))))
        (dolist (cols '(40 65 100))
          (let ((v (funcall per-box (format "engine/%s/%s/%dcol" kind model cols))))
            (princ (if v (format " %8.1f" v) (format " %8s" "-")))))
        (princ "\n")))
    (let ((v (funcall per-box "engine/corpus/mono/65col")))
      (push (list "engine < 80 ns/box (mono, 65 col)"
                  (if v (format "%.1f ns/box" v) "-")
                  (if v (< v 80) 'unknown))
            targets))

    (princ "\nBatch, olb_break_batch (mono, 65 col): serial path (no engine state) and pool of 4\n")
    (dolist (kind '(("news" . "NEWS paragraphs") ("words:200" . "paragraphs of 200 words")))
      (let* ((find (lambda (path)
                     (cl-find-if (lambda (e) (string-prefix-p
                                              (format "batch/%s/%s/" (car kind) path)
                                              (car e)))
                                 engine)))
             (serial (funcall find "serial"))
             (pool (funcall find "pool")))
        (when (and serial pool)
          (let ((s (olb-table--ns (cdr serial)))
                (p (olb-table--ns (cdr pool))))
            (princ (format "  %4d %-24s serial %9.3f ms   pool %9.3f ms   %5.2f x\n"
                           (alist-get 'paragraphs (cdr pool)) (cdr kind)
                           (/ s 1e6) (/ p 1e6) (/ s p)))
            (when (equal (car kind) "news")
              (push (list "batch on the pool >= 3 x serial (>= 4 cores)"
                          (format "%.2f x" (/ s p))
                          (if (>= (string-to-number olb-table-cores) 4) (>= (/ s p) 3) 'unknown))
                    targets))))))
    (let ((empty (cdr (assoc "pool/empty_tasks/1000" engine))))
      (when empty
        (princ (format "  pool hand-over alone: %.0f ns per task (1000 tasks that do nothing)\n"
                       (/ (olb-table--ns empty) 1000.0)))))

    (let* ((get (lambda (name)
                  (let ((r (olb-table--row rows "time" name)))
                    (and r (list (string-to-number (nth 2 r))
                                 (string-to-number (nth 3 r))
                                 (nth 4 r)
                                 (string-to-number (nth 5 r))
                                 (string-to-number (nth 6 r)))))))
           (any (cl-find-if (lambda (r) (equal (car r) "time")) rows))
           (module (funcall get "module-each")))
      (when any
        (princ (format "\nInside Emacs (emacs -Q --batch), %s paragraphs, %s boxes, 65 col; medians\n"
                       (nth 5 any) (nth 6 any)))
        (princ (format "  %-34s %10s %9s %4s %9s %9s\n"
                       "" "total ms" "of it GC" "GCs" "ns/box" "x module"))
        (dolist (entry '(("module-each" . "olb-c-break-with-arrays, each")
                         ("module-batch" . "olb-c-break-batch, all at once")
                         ("floor-each" . "floor module, each")
                         ("floor-batch" . "floor module, batch")
                         ("lisp-byte" . "Lisp search, byte-compiled")
                         ("lisp-native" . "Lisp search, native-compiled")
                         ("fill-region" . "fill-region (greedy), for scale")))
          (let ((v (funcall get (car entry)))
                (skip (olb-table--row rows "skip" (car entry))))
            (cond
             (v (princ (format "  %-34s %10.2f %9.2f %4s %9.0f %9.2f\n" (cdr entry)
                               (* 1e3 (nth 0 v)) (* 1e3 (nth 1 v)) (nth 2 v)
                               (/ (* 1e9 (nth 0 v)) (nth 4 v))
                               (if module (/ (nth 0 v) (nth 0 module)) 0))))
             (skip (princ (format "  %-34s skipped: %s\n" (cdr entry) (nth 2 skip)))))))
        (let ((floor (funcall get "floor-each"))
              (engine-ns (let ((r (cdr (assoc "engine/corpus/mono/65col" engine))))
                           (and r (olb-table--ns r)))))
          ;; Whatever validates, converts and breaks costs at least this much.
          (when (and floor engine-ns module)
            (let ((bound (+ (nth 0 floor) (* 1e-9 engine-ns))))
              (princ (format "  %-34s %10.2f %9s %4s %9.0f %9.2f\n"
                             "floor + engine alone (lower bound)" (* 1e3 bound) "" ""
                             (/ (* 1e9 bound) (nth 4 floor)) (/ bound (nth 0 module)))))))
        (dolist (check rows)
          (when (equal (car check) "check")
            (princ (format "  %s gives the module's breaks and costs on every paragraph: %s\n"
                           (nth 1 check) (nth 2 check)))))
        (let ((floor (funcall get "floor-each"))
              (batch (funcall get "module-batch"))
              (floor-batch (funcall get "floor-batch"))
              (byte (funcall get "lisp-byte")))
          (when (and module floor)
            (push (list "olb-c-break-with-arrays <= 1.15 x floor"
                        (format "%.2f x" (/ (nth 0 module) (nth 0 floor)))
                        (<= (/ (nth 0 module) (nth 0 floor)) 1.15))
                  targets))
          (when (and batch floor-batch)
            (push (list "(olb-c-break-batch vs. floor batch)"
                        (format "%.2f x" (/ (nth 0 batch) (nth 0 floor-batch)))
                        'unknown)
                  targets))
          (when (and module byte)
            (push (list "module >= 2.5 x faster than byte-compiled Lisp, GC incl."
                        (format "%.2f x" (/ (nth 0 byte) (nth 0 module)))
                        (>= (/ (nth 0 byte) (nth 0 module)) 2.5))
                  targets)))))

    (let ((m (olb-table--row memory "memory" "module"))
          (f (olb-table--row memory "memory" "floor")))
      (when (and m f)
        (let ((mp (string-to-number (nth 2 m)))
              (fp (string-to-number (nth 2 f)))
              (mb (string-to-number (nth 3 m)))
              (fb (string-to-number (nth 3 f))))
          (princ (format "\nPeak memory (VmHWM, reset just before the call), one batch of all %s paragraphs,\nseparate processes\n"
                         (nth 4 m)))
          (princ (format "  olb-c-break-batch     peak %9d kB  = %d kB before + %d kB\n"
                         mp mb (- mp mb)))
          (princ (format "  floor module batch    peak %9d kB  = %d kB before + %d kB\n"
                         fp fb (- fp fb)))
          (princ (format "  int32 conversion buffers the batch must hold at once: %d kB\n"
                         (/ (string-to-number (nth 6 m)) 1024)))
          (push (list "module peak memory within 10 % of the floor's"
                      (format "%+.1f %%" (* 100.0 (/ (- mp fp) (float fp))))
                      (<= mp (* 1.10 fp)))
                targets))))

    (princ "\nTargets\n")
    (dolist (target (nreverse targets))
      (princ (format "  %-58s %12s  %s\n" (nth 0 target) (nth 1 target)
                     (if (eq (nth 2 target) 'unknown)
                         (if (string-prefix-p "(" (nth 0 target)) "" (olb-table--judge 'unknown))
                       (olb-table--judge (nth 2 target))))))))

(olb-table-main)

;;; olb-table.el ends here
