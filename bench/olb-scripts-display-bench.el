;;; olb-scripts-display-bench.el --- Every script on the screen, in a graphical Emacs  -*- lexical-binding: t; -*-

;;; Commentary:

;; Run by bench/olb-scripts-display-bench in a graphical Emacs on a
;; virtual X server:
;;
;;   emacs -Q -l bench/olb-scripts-display-bench.el \
;;     --eval '(olb-sdb-main LISP-DIR MODULE OUT WORK SMOKE)'
;;
;; The paragraphs of Emacs's tutorials, each on one long line, are shown
;; by `olb-visual-mode' in a window 50 columns wide, ragged and
;; justified, with Debian's fonts for every script.  A screen line that
;; did not fit the window would be wrapped again by Emacs: the table
;; counts the logical lines whose screen lines are not exactly those
;; that the breaks make, and the breaks that would drop a character.
;; Emacs exits with status 0, or 1 on an error.

;;; Code:

(require 'cl-lib)

(defvar olb-sdb-lisp nil)
(defvar olb-sdb-out nil)
(defvar olb-sdb-work nil)
(defvar olb-sdb-smoke nil)
(defvar olb-visual-justify)
(defvar olb-module-file)
(declare-function olb-visual-mode "olb-visual")

(defconst olb-sdb-languages '("ja" "cn" "zh" "ko" "th" "he" "ru" "de" "fr"))

(defun olb-sdb-paragraphs (language)
  "The paragraphs of the tutorial in LANGUAGE, each on one line."
  (with-temp-buffer
    (insert-file-contents
     (expand-file-name (concat "tutorials/TUTORIAL." language) data-directory))
    (text-mode)
    (let ((fill-column most-positive-fixnum))
      (fill-region (point-min) (point-max)))
    ;; Underlined headings are no prose: their underline is one word
    ;; wider than the window.
    (let ((lines (cl-remove-if (lambda (l) (or (< (string-width l) 60)
                                               (string-match-p "[-=]\\{8\\}" l)))
                               (split-string (buffer-string) "\n"))))
      (if olb-sdb-smoke (cl-subseq lines 0 (min 3 (length lines))) lines))))

(defun olb-sdb-breaks (window bol eol)
  "Start positions of the screen lines that the wrapping's breaks give BOL..EOL."
  (sort (cl-loop for o in (overlays-in bol eol)
                 when (and (eq (overlay-get o 'olb-visual) window)
                           (eq (overlay-get o 'olb-visual-kind) 'break)
                           (<= (overlay-end o) eol))
                 collect (overlay-end o))
        #'<))

(defun olb-sdb-rows (window bol eol)
  "Start positions of the screen lines after the first of BOL..EOL in WINDOW."
  (save-excursion
    (goto-char bol)
    (let ((starts nil) (last bol))
      (while (and (= (vertical-motion 1 window) 1) (< (point) eol) (> (point) last))
        (push (point) starts)
        (setq last (point)))
      (nreverse starts))))

(defun olb-sdb-lone-wide-word-p (window bol)
  "Non-nil when a screen line of the line at BOL in WINDOW is meant wider than it."
  (let ((rec (cl-find-if (lambda (o) (and (eq (overlay-get o 'olb-visual) window)
                                          (eq (overlay-get o 'olb-visual-kind) 'line)))
                         (overlays-at bol))))
    (and rec (cl-some (lambda (w) (> w (window-body-width window t)))
                      (overlay-get rec 'olb-visual-widths)))))

(defun olb-sdb-language (language justify)
  "Show LANGUAGE's paragraphs; return (LINES SCREEN-LINES MISFITS LOST)."
  (let ((buf (get-buffer-create (format "*%s*" language)))
        (lines 0) (rows 0) (misfits 0) (lost 0))
    (switch-to-buffer buf)
    (delete-other-windows)
    (erase-buffer)
    (insert (mapconcat #'identity (olb-sdb-paragraphs language) "\n\n"))
    (text-mode)
    (setq-local olb-visual-justify justify)
    (olb-visual-mode 1)
    (goto-char (point-min))
    (let ((window (selected-window)))
      (while (not (eobp))
        (unless (eolp)
          (set-window-start window (point))
          (redisplay t)
          (let* ((bol (point)) (eol (line-end-position))
                 (breaks (olb-sdb-breaks window bol eol)))
            (setq lines (1+ lines)
                  rows (+ rows 1 (length breaks)))
            ;; Under bidi reordering the motion code starts a screen line
            ;; at the first character it shows, not the first in logical
            ;; order: there, only the count of the lines can tell.
            (unless (or (if (save-excursion (re-search-forward "\\cR" eol t))
                            (= (length (olb-sdb-rows window bol eol)) (length breaks))
                          (equal (olb-sdb-rows window bol eol) breaks))
                        ;; A word wider than the window has a line of its
                        ;; own, which Emacs wraps again.
                        (olb-sdb-lone-wide-word-p window bol))
              (setq misfits (1+ misfits)))
            (dolist (o (overlays-in bol eol))
              (when (eq (overlay-get o 'olb-visual-kind) 'break)
                (let ((text (buffer-substring-no-properties (overlay-start o) (overlay-end o))))
                  (unless (or (string-match-p "\\`[ \t]+\\'" text)
                              (string-prefix-p text (overlay-get o 'display)))
                    (setq lost (1+ lost))))))))
        (forward-line 1)))
    (kill-buffer buf)
    (list lines rows misfits lost)))

(defun olb-sdb--start ()
  "Load the package, show every language, write the table and exit."
  (kill-emacs
   (condition-case err
       (progn
         (dolist (f (directory-files olb-sdb-lisp t "\\.el\\'"))
           (copy-file f (expand-file-name (file-name-nondirectory f) olb-sdb-work) t))
         (add-to-list 'load-path olb-sdb-work)
         (dolist (name '("olb-kp" "olb" "olb-hyphen" "olb-measure" "olb-pixel" "olb-break" "olb-visual"))
           (let ((source (expand-file-name (concat name ".el") olb-sdb-work)))
             (byte-compile-file source)
             (load (concat source "c") nil t)))
         (set-face-attribute 'default nil :family "DejaVu Sans Mono" :height 110)
         (set-frame-size (selected-frame) 50 30)
         (let ((table (concat
                       "\nolb-visual-mode, every script, 50 columns in a graphical frame"
                       (if olb-sdb-smoke " (smoke: a few paragraphs)" "") "\n\n"
                       "| lang | justified | lines | screen lines | lines Emacs wraps again (0) | characters dropped (0) |\n"
                       "|---|---|---|---|---|---|\n")))
           (dolist (language olb-sdb-languages)
             (dolist (justify '(nil t))
               (pcase-let ((`(,lines ,rows ,misfits ,lost) (olb-sdb-language language justify)))
                 (setq table (concat table (format "| %s | %s | %d | %d | %d | %d |\n"
                                                   language (if justify "yes" "no")
                                                   lines rows misfits lost))))))
           (let ((coding-system-for-write 'utf-8))
             (write-region table nil olb-sdb-out nil 'silent)))
         0)
     (error
      (let ((coding-system-for-write 'utf-8))
        (write-region (format "display of every script: %S\n" err) nil olb-sdb-out nil 'silent))
      1))))

(defun olb-sdb-main (lisp-dir module out work smoke)
  "Show the tutorials with the Lisp of LISP-DIR and MODULE; write the table to OUT.
WORK is a directory for the compiled Lisp; SMOKE non-nil shows a few
paragraphs a language."
  (setq olb-sdb-lisp lisp-dir olb-sdb-out out olb-sdb-work work olb-sdb-smoke smoke)
  (setq olb-module-file module)
  (add-hook 'window-setup-hook
            (lambda () (run-with-timer 0 nil #'olb-sdb--start))))

;;; olb-scripts-display-bench.el ends here
