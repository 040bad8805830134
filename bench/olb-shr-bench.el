;;; olb-shr-bench.el --- olb-shr-mode against shr's own filling, in eww and nov-mode  -*- lexical-binding: t; -*-

;;; Commentary:

;; Run by bench/olb-shr-bench in a graphical `emacs -Q' on a virtual X
;; server:
;;
;;   emacs -Q -l bench/olb-shr-bench.el --eval '(olb-sb-main ...)'
;;
;; (see `olb-sb-main' for the arguments).
;;
;; Debian's license texts become one local HTML page, shown in eww, and
;; an EPUB book of one chapter per license, shown in nov-mode, each at
;; 60 and 90 columns (`shr-width', `nov-text-width') in DejaVu Sans.
;; Each is rendered by shr's own filling, by `olb-shr-mode', and by
;; `olb-shr-mode' justified, without and with hyphenation.  For every rendering the table gives the
;; share of paragraphs whose last line holds one word, the lines wider
;; than shr's width, the justified lines that do not end within a
;; pixel of it, whether the text is shr's own with line breaks
;; ignored, and the time spent in `shr-insert-document', the fastest of
;; a few rounds, beside shr's own in the same session.

;;; Code:

(require 'cl-lib)
(require 'subr-x)

(defvar nov-text-width)
(defvar nov-save-place-file)
(defvar olb-shr-justify)
(defvar olb-shr-hyphenate)
(defvar olb-sf-target)
(declare-function olb-shr-mode "olb-shr")
(declare-function nov-goto-document "nov")
(declare-function olb-sf-paragraphs "olb-shr-fixtures")
(declare-function olb-sf-html "olb-shr-fixtures")
(declare-function olb-sf-epub "olb-shr-fixtures")
(declare-function olb-sf-words "olb-shr-fixtures")
(declare-function olb-sf-chars "olb-shr-fixtures")

(defvar olb-sb-out nil "File that receives the table.")
(defvar olb-sb-smoke nil "Non-nil for one quick round on a little text.")

(defvar olb-sb--time 0.0 "Seconds spent rendering since the last reset.")
(defvar olb-sb--renders 0 "Renderings finished.")
(defvar olb-sb--paragraphs nil "The paragraphs recorded, newest first.")

(defun olb-sb--timed (insert dom)
  "Call INSERT on DOM, adding the time it takes to `olb-sb--time'."
  (let ((t0 (float-time)))
    (unwind-protect (funcall insert dom)
      (setq olb-sb--time (+ olb-sb--time (- (float-time) t0))
            olb-sb--renders (1+ olb-sb--renders)))))

(defun olb-sb--log (format-string &rest args)
  "Append FORMAT-STRING formatted with ARGS and a newline to the output file."
  (write-region (concat (apply #'format format-string args) "\n") nil
                olb-sb-out 'append 'silent))

;;;; Reading the lines back

(defun olb-sb--rows (window bol eol)
  "The screen rows of the logical line BOL..EOL in WINDOW, each (START . END)."
  (save-excursion
    (goto-char bol)
    (let ((rows nil))
      (while (let ((start (point)))
               (vertical-motion 1 window)
               (let ((next (if (or (> (point) eol) (<= (point) start)) eol (point))))
                 (push (cons start next) rows)
                 (and (< next eol) (> next start)))))
      (nreverse rows))))

(defun olb-sb--row-end (window bol row)
  "Where the text of ROW ends, in pixels from the left of WINDOW's text area.
BOL is the start of its logical line."
  (let* ((start (car row))
         (end (save-excursion (goto-char (cdr row))
                              (skip-chars-backward " \t" start)
                              (point)))
         (prefix (and (> start bol) (get-text-property start 'line-prefix))))
    (+ (save-restriction
         (narrow-to-region start end)
         (car (window-text-pixel-size window start end)))
       ;; The measure starts the row as a line of its own, without the
       ;; indentation that a row after a hyphen gets as its prefix.
       (if (and prefix (eq (car-safe prefix) 'space))
           (car (plist-get (cdr prefix) :width))
         0))))

(defun olb-sb--judge (window paragraphs justify stats)
  "Add the figures of WINDOW's buffer, whose filled PARAGRAPHS are known, to STATS.
STATS is a plist of counts; JUSTIFY non-nil judges justification."
  (with-current-buffer (window-buffer window)
    (save-excursion
      (goto-char (point-min))
      (let ((index 0) (pars paragraphs))
        (while (not (eobp))
          (let* ((bol (point)) (eol (line-end-position)))
            (while (and pars (>= index (nth 1 (car pars))))
              (setq pars (cdr pars)))
            (when (and pars (>= index (nth 0 (car pars))) (< bol eol))
              (let ((par (car pars)) (width (nth 4 (car pars))) (i index))
                (dolist (row (olb-sb--rows window bol eol))
                  (let* ((text (string-trim (buffer-substring-no-properties
                                             (car row) (cdr row))))
                         (words (length (split-string text "[ \t]+" t)))
                         (n (how-many "[^ \t\n]" (car row) (cdr row)))
                         (last (>= (+ i n) (nth 1 par)))
                         (x (olb-sb--row-end window bol row)))
                    (cl-incf (plist-get stats :lines))
                    (when (and (> words 1) (> x width))
                      (cl-incf (plist-get stats :too-wide)))
                    (when (and justify (not last) (> words 1))
                      (cl-incf (plist-get stats :justifiable))
                      (when (> (abs (- x width)) 1)
                        (cl-incf (plist-get stats :off-edge))))
                    (when last
                      (cl-incf (plist-get stats :paragraphs))
                      (when (and (= words 1) (> i (nth 0 par)))
                        (cl-incf (plist-get stats :one-word))))
                    (setq i (+ i n))))))
            (setq index (+ index (how-many "[^ \t\n]" bol eol)))
            (forward-line 1)))))
    stats))

;;;; Rendering

(defun olb-sb--record (&rest _)
  "Record the paragraph that shr fills at point, in the rendering's buffer."
  (when (eq (current-buffer) olb-sf-target)
    (let* ((indentation (or (get-text-property (point) 'shr-indentation)
                            shr-indentation))
           (start (save-restriction (widen) (how-many "[^ \t\n]" (point-min) (point)))))
      (push (list start (+ start (how-many "[^ \t\n]" (point) (line-end-position)))
                  indentation nil shr-internal-width)
            olb-sb--paragraphs))))

(defun olb-sb--wait (count)
  "Wait until `olb-sb--renders' reaches COUNT, at most 60 s."
  (let ((deadline (+ (float-time) 60)))
    (while (and (< olb-sb--renders count) (< (float-time) deadline))
      (accept-process-output nil 0.01))))

(defun olb-sb--pages (source file width)
  "Render FILE in SOURCE, `eww' or `nov', at WIDTH; call a function per page.
Return a list of (TIME . PAGES): the seconds spent rendering, and for
each page (BUFFER WORDS CHARS PARAGRAPHS) as it was rendered.  The
paragraphs are recorded only when the time is not being taken."
  (let ((pages nil) (time 0.0))
    (pcase source
      ('eww
       (let ((shr-width width) (shr-max-width nil)
             (olb-sf-target (get-buffer-create "*eww*")))
         (setq olb-sb--paragraphs nil)
         (let ((n (1+ olb-sb--renders)))
           (setq olb-sb--time 0.0)
           (eww-open-file file)
           (olb-sb--wait n))
         (setq time olb-sb--time)
         (switch-to-buffer "*eww*")
         (push (list (current-buffer) (olb-sf-words) (olb-sf-chars)
                     (reverse olb-sb--paragraphs))
               pages)))
      ('nov
       (let ((nov-text-width width)
             (nov-save-place-file nil)
             (buffer (let ((auto-mode-alist (cons '("\\.epub\\'" . nov-mode)
                                                  auto-mode-alist)))
                       (find-file-noselect file))))
         (switch-to-buffer buffer)
         (setq header-line-format nil)
         (let ((olb-sf-target buffer))
           ;; The first document is the table of contents.
           (cl-loop for i from 1 below (length (symbol-value 'nov-documents))
                    do (setq olb-sb--paragraphs nil olb-sb--time 0.0)
                    (nov-goto-document i)
                    (setq header-line-format nil)
                    (setq time (+ time olb-sb--time))
                    (push (list buffer (olb-sf-words) (olb-sf-chars)
                                (reverse olb-sb--paragraphs))
                          pages))))))
    (cons time (nreverse pages))))

(defun olb-sb--run (source file width filler own rounds)
  "Judge FILE in SOURCE at WIDTH rendered by FILLER; OWN is shr's pages or nil.
FILLER is `shr', `olb', `justified' or `hyphenated' (and justified).
Return (TIME PAGES STATS), TIME the fastest of ROUNDS renderings after
one that is not timed."
  (olb-shr-mode (if (eq filler 'shr) -1 1))
  (let* ((olb-shr-justify (memq filler '(justified hyphenated)))
         (olb-shr-hyphenate (eq filler 'hyphenated))
         (times nil) (pages nil)
         (stats (list :lines 0 :too-wide 0 :justifiable 0 :off-edge 0
                      :paragraphs 0 :one-word 0 :equal t)))
    ;; A first round, untimed, loads the module and the dictionary.
    (dotimes (round (1+ rounds))
      (garbage-collect)
      (let ((r (olb-sb--pages source file width)))
        (when (> round 0) (push (car r) times))
        (setq pages (cdr r))))
    ;; Judged from the last round, one page at a time as it is shown
    ;; again; nov shows its chapters one after another in one buffer.
    (let ((k 0))
      (dolist (page pages)
        (when (eq source 'nov)
          (let ((nov-text-width width))
            (nov-goto-document (1+ k))
            (setq header-line-format nil)))
        (redisplay t)
        (olb-sb--judge (selected-window) (nth 3 page) olb-shr-justify stats)
        ;; The characters in order, whitespace and line ends aside,
        ;; with their faces, links and images.  Words are not
        ;; compared: shr cuts a word too wide for a line in two.
        (when (and own (not (equal (nth 2 page) (nth 2 (nth k own)))))
          (plist-put stats :equal nil))
        (setq k (1+ k))))
    (list (apply #'min times) pages stats)))

(defun olb-sb--percent (part whole)
  "PART of WHOLE in percent."
  (if (> whole 0) (/ (* 100.0 part) whole) 0.0))

(defun olb-sb--source (source file widths rounds)
  "Print the rows of SOURCE rendering FILE at WIDTHS, ROUNDS rounds each."
  (dolist (width widths)
    (let* ((own (olb-sb--run source file width 'shr nil rounds))
           (own-time (nth 0 own))
           (own-stats (nth 2 own)))
      (dolist (filler '(shr olb justified hyphenated))
        (let* ((r (if (eq filler 'shr) own
                    (olb-sb--run source file width filler (nth 1 own) rounds)))
               (stats (nth 2 r))
               (ratio (/ (nth 0 r) (max own-time 1e-6))))
          (olb-sb--log
           "| %s | %d | %s | %d | %d (%.2f %%%s) | %d | %s | %s | %.0f ms | %.2f%s |"
           source width
           (pcase filler ('shr "shr's own") ('olb "olb-shr-mode")
                  ('justified "olb-shr-mode, justified")
                  (_ "olb-shr-mode, justified, hyphenated"))
           (plist-get stats :paragraphs)
           (plist-get stats :one-word)
           (olb-sb--percent (plist-get stats :one-word) (plist-get stats :paragraphs))
           (if (eq filler 'shr) ""
             (format "; shr %.2f %%" (olb-sb--percent (plist-get own-stats :one-word)
                                                      (plist-get own-stats :paragraphs))))
           (plist-get stats :too-wide)
           (if (memq filler '(justified hyphenated))
               (format "%d of %d" (plist-get stats :off-edge) (plist-get stats :justifiable))
             "-")
           (cond ((eq filler 'shr) "-") ((plist-get stats :equal) "yes") (t "NO"))
           (* 1000 (nth 0 r)) ratio
           (cond ((eq filler 'shr) "")
                 (olb-sb-smoke " (not judged: smoke)")
                 ((<= ratio 1.5) " (met)")
                 (t " (not met)"))))))))

(defun olb-sb-main (root module out work smoke source width)
  "Run the benchmark of SOURCE, `eww' or `nov', at WIDTH; write its rows to OUT.
ROOT is the source tree, MODULE the module, WORK a directory for the
page and the book; SMOKE non-nil for one quick round.  Exit when
done."
  (setq olb-sb-out out olb-sb-smoke smoke)
  (setq native-comp-deferred-compilation nil
        inhibit-startup-screen t)
  (set-face-attribute 'default nil :family "DejaVu Sans Mono" :height 110)
  (set-face-attribute 'variable-pitch nil :family "DejaVu Sans" :height 110)
  (add-to-list 'load-path (expand-file-name "lisp" root))
  (add-to-list 'load-path (expand-file-name "tests/visual" root))
  (dolist (dir (append (file-expand-wildcards "/usr/share/emacs/site-lisp/elpa/nov-*")
                       (file-expand-wildcards "/usr/share/emacs/site-lisp/elpa/esxml-*")))
    (add-to-list 'load-path dir))
  (defvar olb-module-file)
  (setq olb-module-file module)
  (add-hook
   'window-setup-hook
   (lambda ()
     (run-with-timer
      0 nil
      (lambda ()
        (condition-case err
            (progn
              (require 'olb-shr)
              (require 'olb-shr-fixtures)
              (require 'eww)
              (set-frame-size (selected-frame) 1260 1000 t)
              (delete-other-windows)
              (advice-add 'shr-insert-document :around #'olb-sb--timed '((depth . -100)))
              (advice-add 'shr-fill-line :before #'olb-sb--record '((depth . -100)))
              (let* ((licenses (if smoke '("GPL-3")
                                 '("GPL-3" "LGPL-2.1" "Apache-2.0" "MPL-2.0")))
                     (texts (mapcar (lambda (name)
                                      (cons name (olb-sf-paragraphs
                                                  (expand-file-name name "/usr/share/common-licenses")
                                                  (and smoke 12))))
                                    licenses))
                     (page (expand-file-name "licenses.html" work))
                     (book (expand-file-name "licenses.epub" work))
                     (rounds (if smoke 1 2)))
                (with-temp-file page
                  (insert (olb-sf-html (apply #'append (mapcar #'cdr texts)) "en"
                                       "Licenses")))
                (if (eq source 'eww)
                    (olb-sb--source 'eww page (list width) rounds)
                  (olb-sf-epub book texts "en")
                  (require 'nov)
                  (olb-sb--source 'nov book (list width) rounds)))
              (kill-emacs 0))
          (error (olb-sb--log "The benchmark failed: %S" err)
                 (kill-emacs 1))))))))

(provide 'olb-shr-bench)

;;; olb-shr-bench.el ends here
