;;; olb-scripts-bench.el --- Filling every script against Emacs's own fill  -*- lexical-binding: t; -*-

;;; Commentary:

;; Run as
;;
;;   emacs -Q --batch -l bench/olb-scripts-bench.el -- OPTION...
;;
;;   --lisp DIR       the package's lisp directory
;;   --module FILE    the olb module
;;   --work DIR       where the compiled Lisp goes (never the source tree)
;;   --smoke          a few paragraphs a language, one round, not judged
;;
;; The paragraphs of Emacs's own translated tutorials, each joined into
;; one line as Emacs's fill joins lines, are filled at 40 columns by
;; Emacs's fill and by olb.  One row a language, Emacs beside olb:
;;
;;   lost     paragraphs whose characters (other than whitespace) changed;
;;   wide     lines wider than 40 columns that hold a place where a line
;;            may end (a space, a break between characters, a Thai word
;;            boundary);
;;   kinsoku  lines that start with a character of category `>' or end
;;            with one of category `<';
;;   join     paragraphs that Emacs's fill, joining their lines again,
;;            does not give back as they were joined before;
;;   refill   paragraphs that a second fill at 40 columns changes;
;;   RMS      root mean square of the shortfall, the width less the line's
;;            length, over the lines but each paragraph's last (a line
;;            too wide counts by how far it reaches past the edge).
;;
;; Then the speed of filling: microseconds per character of Chinese,
;; Japanese and Thai beside microseconds per word of English.

;;; Code:

(require 'cl-lib)

(defvar olb-sb-lisp nil)
(defvar olb-sb-module nil)
(defvar olb-sb-work nil)
(defvar olb-sb-smoke nil)

(let ((args command-line-args-left))
  (setq command-line-args-left nil)
  (while args
    (pcase (pop args)
      ("--" nil)
      ("--lisp" (setq olb-sb-lisp (expand-file-name (pop args))))
      ("--module" (setq olb-sb-module (expand-file-name (pop args))))
      ("--work" (setq olb-sb-work (expand-file-name (pop args))))
      ("--smoke" (setq olb-sb-smoke t))
      (flag (error "Unknown option %s" flag)))))

(make-directory olb-sb-work t)
(dolist (f (directory-files olb-sb-lisp t "\\.el\\'"))
  (copy-file f (expand-file-name (file-name-nondirectory f) olb-sb-work) t))
(add-to-list 'load-path olb-sb-work)
(require 'bytecomp)
(let ((byte-compile-verbose nil) (load-prefer-newer t) (inhibit-message t))
  (dolist (f (directory-files olb-sb-work t "\\.el\\'"))
    (byte-compile-file f)))
(set-default 'olb-module-file olb-sb-module)
(let ((inhibit-message t))
  (dolist (f '("olb-kp" "olb" "olb-hyphen" "olb-measure" "olb-break" "olb-fill"))
    (load (expand-file-name (concat f ".elc") olb-sb-work) nil t t)))
(declare-function olb-fill-region "olb-fill")
(declare-function olb-measure-columns "olb-measure")
(declare-function olb-measure-count "olb-measure")
(declare-function olb-measure-kinsoku-p "olb-measure")

(defconst olb-sb-width 40)

(defconst olb-sb-languages '("ja" "cn" "zh" "ko" "th" "he" "ru" "de" "fr"))

(defun olb-sb-join (text)
  "TEXT with the lines of each paragraph joined by Emacs's own fill."
  (with-temp-buffer
    (insert text)
    (text-mode)
    (let ((fill-column most-positive-fixnum))
      (fill-region (point-min) (point-max)))
    (buffer-string)))

(defun olb-sb-paragraphs (language)
  "The paragraphs of the tutorial in LANGUAGE, each joined into one line."
  (with-temp-buffer
    (insert-file-contents
     (expand-file-name (concat "tutorials/TUTORIAL"
                              (if (equal language "") "" (concat "." language)))
                      data-directory))
    (text-mode)
    (goto-char (point-min))
    (let ((paragraphs nil))
      (while (progn (skip-chars-forward " \t\n") (not (eobp)))
        (let ((start (point)))
          (forward-paragraph)
          (let ((p (string-trim-right (buffer-substring-no-properties start (point)))))
            ;; Lines of keys, file headers and underlined headings are
            ;; no prose.
            (when (and (> (string-width p) olb-sb-width)
                       (not (string-match-p "^[ \t]*[-=]+[ \t]*$" p)))
              (push (concat (olb-sb-join p) "\n") paragraphs)))))
      (setq paragraphs (nreverse paragraphs))
      (if olb-sb-smoke (cl-subseq paragraphs 0 (min 3 (length paragraphs)))
        paragraphs))))

(defun olb-sb-fill (text filler &optional width)
  "TEXT filled by FILLER, `emacs' or `olb', at WIDTH or 40 columns."
  (with-temp-buffer
    (insert text)
    (text-mode)
    (setq fill-column (or width olb-sb-width))
    (if (eq filler 'olb)
        (olb-fill-region (point-min) (point-max))
      (fill-region (point-min) (point-max)))
    (buffer-string)))

(defun olb-sb-ink (text)
  "TEXT without its whitespace."
  (replace-regexp-in-string "[ \t\n]+" "" text))

(defun olb-sb-breakable-p (line)
  "Non-nil when LINE holds a place where a line may end.
That is a space that the kinsoku rules allow a line to end at, a
break between two characters, or a Thai word boundary."
  (with-temp-buffer
    (insert (string-trim line))
    (text-mode)
    (let ((m (olb-measure-columns (point-min) (point-max) "[ \t]*" 40 40)))
      (cl-loop for k from 1 below (olb-measure-count m)
               thereis (not (olb-measure-kinsoku-p m k))))))

(defun olb-sb-kinsoku-fault-p (line next)
  "Non-nil when the break between LINE and NEXT breaks a kinsoku rule.
The rules hold where Emacs's fill applies them: next to a character
that it breaks by `kinsoku'."
  (let ((last (and (> (length line) 0) (aref line (1- (length line)))))
        (first (and (> (length (string-trim-left next)) 0)
                    (aref (string-trim-left next) 0))))
    (and last first
         (or (eq (aref fill-find-break-point-function-table last) 'kinsoku)
             (eq (aref fill-find-break-point-function-table first) 'kinsoku))
         (or (aref (char-category-set last) ?<)
             (aref (char-category-set first) ?>)))))

(defun olb-sb-judge (original filled filler)
  "Faults of FILLED, ORIGINAL filled by FILLER: a plist."
  (let* ((lines (split-string (string-trim-right filled "\n") "\n"))
         (wide 0) (kinsoku 0) (squares 0) (count 0))
    (cl-loop for (line next) on lines
             for w = (string-width line)
             do (when (and (> w olb-sb-width) (olb-sb-breakable-p line))
                  (cl-incf wide))
             (when (and next (olb-sb-kinsoku-fault-p line next))
               (cl-incf kinsoku))
             (when next
               ;; As in the quality table: a line too wide is as far
               ;; from the edge as one too short.
               (setq squares (+ squares (expt (- olb-sb-width w) 2))
                     count (1+ count))))
    (list :lost (if (equal (olb-sb-ink original) (olb-sb-ink filled)) 0 1)
          :wide wide :kinsoku kinsoku
          :join (if (equal (olb-sb-join filled) (olb-sb-join original)) 0 1)
          :refill (if (equal (olb-sb-fill filled filler) filled) 0 1)
          :squares squares :lines count)))

(defun olb-sb-row (language)
  "Print the row of LANGUAGE; return the sums of its faults by filler."
  (let ((sums (list (cons 'emacs nil) (cons 'olb nil)))
        (paragraphs (olb-sb-paragraphs language)))
    (dolist (p paragraphs)
      (dolist (filler '(emacs olb))
        (let ((faults (olb-sb-judge p (olb-sb-fill p filler) filler))
              (cell (assq filler sums)))
          (cl-loop for (key value) on faults by #'cddr
                   do (setf (cdr cell)
                            (plist-put (cdr cell) key
                                       (+ value (or (plist-get (cdr cell) key) 0))))))))
    (cl-flet ((get (filler key) (or (plist-get (cdr (assq filler sums)) key) 0))
              (rms (filler) (let ((n (or (plist-get (cdr (assq filler sums)) :lines) 0)))
                              (if (> n 0)
                                  (sqrt (/ (float (plist-get (cdr (assq filler sums)) :squares)) n))
                                0.0))))
      (princ (format "| %-3s | %4d | %s | %s | %s | %s | %s | %5.2f %5.2f | %5.3f | %s |\n"
                     language (length paragraphs)
                     (format "%3d %3d" (get 'emacs :lost) (get 'olb :lost))
                     (format "%3d %3d" (get 'emacs :wide) (get 'olb :wide))
                     (format "%3d %3d" (get 'emacs :kinsoku) (get 'olb :kinsoku))
                     (format "%3d %3d" (get 'emacs :join) (get 'olb :join))
                     (format "%3d %3d" (get 'emacs :refill) (get 'olb :refill))
                     (rms 'emacs) (rms 'olb)
                     (if (> (rms 'emacs) 0) (/ (rms 'olb) (rms 'emacs)) 0.0)
                     (let ((missed
                            (delq nil
                                  (list (and (> (get 'olb :lost) 0) "lost")
                                        (and (> (get 'olb :wide) 0) "wide")
                                        (and (> (get 'olb :kinsoku) (get 'emacs :kinsoku))
                                             "kinsoku")
                                        (and (> (get 'olb :join) 0) "join")
                                        (and (> (get 'olb :refill) 0) "refill")
                                        (and (> (rms 'olb) (* 1.05 (rms 'emacs))) "RMS")))))
                       (cond (olb-sb-smoke "not judged")
                             (missed (concat "missed: " (mapconcat #'identity missed ", ")))
                             (t "all met")))))
      (list (get 'olb :lost) (get 'olb :wide) (- (get 'olb :kinsoku) (get 'emacs :kinsoku))
            (get 'olb :join) (get 'olb :refill)
            (if (> (rms 'emacs) 0) (/ (rms 'olb) (rms 'emacs)) 0.0)))))

(defvar olb-fill--one-call)

(defun olb-sb-time (text rounds &optional long-way)
  "Median seconds of olb filling TEXT at 40 columns, over ROUNDS rounds.
LONG-WAY non-nil measures every paragraph in Lisp, not in one module
call.  Or, when LONG-WAY is `both', a cons of the medians (ONE-CALL .
LONG-WAY), the two timed in alternate rounds."
  (let ((times nil) (long-times nil))
    (dotimes (_ rounds)
      (dolist (long (if (eq long-way 'both) '(nil t) (list long-way)))
        (with-temp-buffer
          (insert text)
          (text-mode)
          (setq fill-column olb-sb-width)
          (buffer-disable-undo)
          (garbage-collect)
          (let ((start (float-time))
                (olb-fill--one-call (not long)))
            (olb-fill-region (point-min) (point-max))
            (if long
                (push (- (float-time) start) long-times)
              (push (- (float-time) start) times))))))
    (cl-flet ((median (l) (nth (/ rounds 2) (sort l #'<))))
      (cond ((eq long-way 'both) (cons (median times) (median long-times)))
            (long-way (median long-times))
            (t (median times))))))

(defun olb-sb-speed ()
  "Print the microseconds of filling a character of CJK or Thai, a word of English.
Each script's figure is printed beside the long way's, every paragraph
measured in Lisp, timed in the same rounds."
  (let* ((rounds (if olb-sb-smoke 1 7))
         (english (mapconcat #'identity (olb-sb-paragraphs "") "\n"))
         (words (length (split-string english "[ \t\n]+" t)))
         (e (/ (* 1e6 (olb-sb-time english rounds)) words)))
    (princ (format "\nFilling at 40 columns: English %.2f us per word (%d words)\n" e words))
    (dolist (set '(("Chinese and Japanese" "ja" "cn" "zh") ("Korean" "ko") ("Thai" "th")))
      (let* ((text (mapconcat (lambda (l) (mapconcat #'identity (olb-sb-paragraphs l) "\n"))
                              (cdr set) "\n"))
             (chars (length (olb-sb-ink text)))
             (both (olb-sb-time text rounds 'both))
             (s (/ (* 1e6 (car both)) chars))
             (long (/ (* 1e6 (cdr both)) chars)))
        (princ (format "  %s: %.2f us per character (%d characters), %.2f times English's per word (target <= 1)%s\n"
                       (car set) s chars (/ s e)
                       (if olb-sb-smoke " (smoke: not judged)" "")))
        (princ (format "    the long way %.2f us per character: one call %.2f times as fast (target >= 1)\n"
                       long (/ long s)))))))

(defun olb-sb-main ()
  "Print the table and the speeds."
  (princ (format "Filling Emacs's tutorials at %d columns, Emacs's fill beside olb's%s\n\n"
                 olb-sb-width (if olb-sb-smoke " (smoke: a few paragraphs)" "")))
  (princ "| lang | paragraphs | lost (0) | wide (0) | kinsoku (<= Emacs) | join (0) | refill (0) | RMS Emacs olb | olb/Emacs (<= 1.05) | targets |\n")
  (princ "|---|---|---|---|---|---|---|---|---|---|\n")
  (dolist (l olb-sb-languages)
    (olb-sb-row l))
  (princ "\nEach pair of figures: Emacs's fill, then olb.\n")
  (olb-sb-speed))

(defvar olb-sb-no-main nil
  "Non-nil when loading this file only defines its functions.")

(unless olb-sb-no-main (olb-sb-main))

;;; olb-scripts-bench.el ends here
