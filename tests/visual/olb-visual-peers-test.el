;;; olb-visual-peers-test.el --- olb-visual-mode beside modes that indent or narrow the text  -*- lexical-binding: t; -*-

;;; Commentary:

;; Runs in a graphical `emacs -Q' under a virtual X server, with DejaVu
;; Sans as the proportional face, beside Debian's packages of the
;; modes that give lines prefixes of their own (Org's
;; `org-indent-mode', `adaptive-wrap-prefix-mode') or narrow the text
;; area with window margins (olivetti, visual-fill-column, writeroom).
;; Emacs's own wrapping of each line under the same mode is the
;; oracle: where its first and continuation lines start.  Each screen
;; line is read back from the display engine with `posn-at-point'.

;;; Code:

(require 'cl-lib)
(require 'ert)
(require 'olb-visual-test-support)
(require 'olb-visual)
(require 'org)
(require 'org-indent)

;; Debian's Emacs packages, which `emacs -Q' does not activate.
(dolist (name '("adaptive-wrap" "olivetti" "visual-fill-column" "writeroom-mode"))
  (dolist (dir (file-expand-wildcards
                (format "/usr/share/emacs/site-lisp/elpa/%s-*" name)))
    (add-to-list 'load-path dir)))

(require 'adaptive-wrap)
(require 'olivetti)
(require 'visual-fill-column)
(require 'writeroom-mode)

(defun olb-vp-row-text (row)
  "The text of ROW, a (START END X) of `olb-vt-rows'."
  (string-trim (buffer-substring-no-properties (nth 0 row) (nth 1 row))))

(defvar olb-vp-prose
  (concat "The ferry across the estuary leaves every hour from a wooden pier that "
          "leans a little to the east, as if it had been listening to the wind for "
          "too long. Nobody in the village remembers when the pier was built, and "
          "the oldest fisherman says his grandfather tied boats to it, and that even "
          "then the planks were grey and soft and smelled of tar and salt.")
  "A paragraph that takes several screen lines.")

(defconst olb-vp-cases
  `((org-indent
     :mode org-mode :setup ,(lambda () (org-indent-mode 1) (org-indent-indent-buffer))
     :text ,(format "* The ferry\n%s\n** The pier\n%s\n- %s\n  1. %s\n"
                    olb-vp-prose olb-vp-prose olb-vp-prose olb-vp-prose))
    (adaptive-wrap
     :mode text-mode :setup ,(lambda () (adaptive-wrap-prefix-mode 1))
     :text ,(format "%s\n\n- %s\n\n    %s\n\n> %s\n" olb-vp-prose olb-vp-prose
                    olb-vp-prose olb-vp-prose))
    (olivetti
     :mode text-mode :setup ,(lambda () (setq-local olivetti-body-width 50)
                               (olivetti-mode 1))
     :text ,(format "%s\n\n%s\n" olb-vp-prose olb-vp-prose))
    (visual-fill-column
     :mode text-mode :setup ,(lambda () (setq-local fill-column 55)
                               (visual-fill-column-mode 1))
     :text ,(format "%s\n\n%s\n" olb-vp-prose olb-vp-prose))
    (writeroom
     :mode text-mode :setup ,(lambda () (setq-local writeroom-width 45)
                               (let ((writeroom-global-effects nil))
                                 (writeroom-mode 1)))
     :text ,(format "%s\n\n%s\n" olb-vp-prose olb-vp-prose)))
  "Each case: (NAME :mode MODE :setup FUNCTION :text TEXT).")

(defun olb-vp-long-lines (window)
  "Starts of the lines WINDOW shows that Emacs wraps into several screen lines."
  (with-selected-window window
    (save-excursion
      (goto-char (point-min))
      (let ((lines nil))
        (while (not (eobp))
          (when (> (length (olb-vt-rows window (point))) 2)
            (push (point) lines))
          (forward-line 1))
        (nreverse lines)))))

(defun olb-vp-text-x (window row)
  "Where the text of ROW, a (START END X) of `olb-vt-rows', starts in WINDOW."
  (let ((p (save-excursion (goto-char (nth 0 row))
                           (skip-chars-forward " \t" (nth 1 row))
                           (point))))
    (car (posn-x-y (posn-at-point p window)))))

(defun olb-vp-starts (window bol)
  "Where the first and the second screen lines of the line at BOL start in WINDOW."
  (let ((rows (olb-vt-rows window bol)))
    (list (olb-vp-text-x window (nth 0 rows)) (olb-vp-text-x window (nth 1 rows)))))

(defun olb-vp-faults (window oracle justify)
  "What is wrong with WINDOW's screen lines against ORACLE.
ORACLE is an alist (BOL FIRST-X CONTINUATION-X) from Emacs's own
wrapping.  Every line with a space must fit the text area, start where
Emacs starts it, and with JUSTIFY, end within a pixel of the edge but
a paragraph's last."
  (let ((width (olb-vt-text-width window)) (faults nil))
    (dolist (entry oracle)
      (let* ((bol (car entry))
             (rows (olb-vt-rows window bol))
             (k 0))
        (unless (olb-vt-break-positions window bol)
          (push (list 'not-wrapped bol) faults))
        (dolist (row rows)
          (let ((x0 (olb-vp-text-x window row))
                (x (nth 2 row))
                (text (olb-vp-row-text row)))
            (unless (eql x0 (if (= k 0) (nth 1 entry) (nth 2 entry)))
              (push (list 'misplaced x0 :expected (if (= k 0) (nth 1 entry) (nth 2 entry))
                          :row text)
                    faults))
            (when (and x (string-match-p " " text) (> x width))
              (push (list 'too-wide x :width width :row text) faults))
            (when (and justify x (< (1+ k) (length rows)) (string-match-p " " text)
                       (> (abs (- x width)) 1))
              (push (list 'not-justified x :width width :row text) faults)))
          (setq k (1+ k)))))
    (nreverse faults)))

(defmacro olb-vp-with-case (case &rest body)
  "Show CASE's text alone in the selected window with its mode, then run BODY."
  (declare (indent 1) (debug t))
  (let ((buf (make-symbol "buf")))
    `(let ((,buf (generate-new-buffer "olb-vp")))
       (unwind-protect
           (progn
             (switch-to-buffer ,buf)
             (delete-other-windows)
             (insert (plist-get (cdr ,case) :text))
             (goto-char (point-min))
             (funcall (plist-get (cdr ,case) :mode))
             (variable-pitch-mode 1)
             (visual-line-mode 1)
             (funcall (plist-get (cdr ,case) :setup))
             (olb-vt-settle)
             ,@body)
         (when (buffer-live-p ,buf)
           (with-current-buffer ,buf
             (when (bound-and-true-p writeroom-mode)
               (let ((writeroom-global-effects nil))
                 (writeroom-mode -1))))
           (kill-buffer ,buf))))))

(defun olb-vp-oracle (window)
  "Emacs's own first and continuation starts of WINDOW's long lines."
  (mapcar (lambda (bol) (cons bol (olb-vp-starts window bol)))
          (olb-vp-long-lines window)))

(ert-deftest olb-vp-prefixes-and-margins ()
  "Lines under prefixes and margins of other modes are wrapped where Emacs starts them."
  (dolist (case olb-vp-cases)
    (dolist (justify '(nil t))
      (olb-vp-with-case case
        (let* ((window (selected-window))
               (oracle (olb-vp-oracle window)))
          (should (> (length oracle) 1))
          (setq-local olb-visual-justify justify)
          (olb-visual-mode 1)
          (olb-vt-settle)
          (should (equal (list (car case) justify nil)
                         (list (car case) justify (olb-vp-faults window oracle justify))))
          ;; The other mode's prefixes are as it set them.
          (olb-visual-mode -1)
          (olb-vt-settle)
          (should (equal oracle (olb-vp-oracle window))))))))

(ert-deftest olb-vp-margins-change ()
  "A change of olivetti's margins wraps the lines again for the new text area."
  (olb-vp-with-case (assq 'olivetti olb-vp-cases)
    (let ((window (selected-window)))
      (setq-local olb-visual-justify t)
      (olb-visual-mode 1)
      (olb-vt-settle)
      (let ((wide (olb-vt-text-width window)))
        (olivetti-set-width 36)
        (olb-vt-settle)
        (should (< (olb-vt-text-width window) wide))
        (olb-visual-mode -1)
        (olb-vt-settle)
        (let ((oracle (olb-vp-oracle window)))
          (olb-visual-mode 1)
          (olb-vt-settle)
          (should (> (length oracle) 1))
          (should-not (olb-vp-faults window oracle t)))))))

(ert-deftest olb-vp-screenshots ()
  "Screenshots of Org with `org-indent-mode' and of olivetti, justified."
  (skip-unless (executable-find "import"))
  (dolist (name '(org-indent olivetti))
    (olb-vp-with-case (assq name olb-vp-cases)
      (setq-local olb-visual-justify t)
      (olb-visual-mode 1)
      (set-frame-size (selected-frame) 640 480 t)
      (olb-vt-settle)
      (let ((file (expand-file-name (format "olb-visual-%s.png" name) olb-vt-output-dir)))
        (should (eql 0 (call-process "import" nil nil nil "-window"
                                     (frame-parameter nil 'outer-window-id) file)))
        (olb-vt-log "    screenshot: %s" file)))))

(provide 'olb-visual-peers-test)

;;; olb-visual-peers-test.el ends here
