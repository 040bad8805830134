;;; olb-shr-gui-test.el --- olb-shr-mode in a graphical Emacs  -*- lexical-binding: t; -*-

;;; Commentary:

;; Runs in a graphical `emacs -Q' under a virtual X server, with
;; DejaVu Sans as shr's proportional face.  Each rendering is compared
;; with shr's own rendering of the same HTML: the same characters with
;; the same faces, links and images, whitespace and line ends aside;
;; and its screen lines are read back from the display engine: each
;; fits the width shr fills to, starts at the indentation shr gives
;; it, and, justified, ends within a pixel of that width.

;;; Code:

(require 'cl-lib)
(require 'ert)
(require 'olb-visual-test-support)
(require 'olb-shr-fixtures)
(require 'olb-shr)
(require 'eww)

;; Debian's Emacs packages, which `emacs -Q' does not activate.
(dolist (dir (append (file-expand-wildcards "/usr/share/emacs/site-lisp/elpa/nov-*")
                     (file-expand-wildcards "/usr/share/emacs/site-lisp/elpa/esxml-*")))
  (add-to-list 'load-path dir))

(defun olb-st-image ()
  "A small image as a data URL, a placeholder for a picture."
  (concat "data:image/x-portable-bitmap;base64,"
          (base64-encode-string (concat "P1\n24 14\n" (make-string (* 24 14) ?1)) t)))

(defvar olb-st-long
  "The ferry leaves the harbour at seven, carrying bakers, nurses, a dog that belongs to nobody and the morning newspapers, and it comes back at noon with fishermen and their extraordinarily complicated opinions about the weather."
  "A sentence long enough to take several lines.")

(defconst olb-st-cases
  `(("paragraphs, links and emphasis"
     ,(format "<p>%s <a href=\"https://example.org/a\">a link that runs on over the end of a line and further</a> with <em>emphasised words</em>, <strong>strong ones</strong> and <code>some code</code>. %s</p><p>Short.</p>"
              olb-st-long olb-st-long))
    ("lists and their bullets"
     ,(format "<ul><li>%s</li><li>Short item.</li><li>%s<ul><li>%s</li></ul></li></ul><ol><li>%s</li><li>%s</li></ol>"
              olb-st-long olb-st-long olb-st-long olb-st-long olb-st-long))
    ("quotes"
     ,(format "<p>%s</p><blockquote><p>%s</p><blockquote><p>%s</p></blockquote></blockquote>"
              olb-st-long olb-st-long olb-st-long))
    ("pre blocks"
     ,(format "<p>%s</p><pre>  (defun f (x)\n    (* x   x))   ; spaces   kept</pre><p>%s</p>"
              olb-st-long olb-st-long))
    ("images as placeholders"
     ,(format "<p>%s <img src=\"%s\" alt=\"a picture\"> %s</p>"
              olb-st-long (olb-st-image) olb-st-long))
    ("tables"
     ,(format "<p>%s</p><table><tr><th>Name</th><th>What it does</th></tr><tr><td>ferry</td><td>%s</td></tr></table><p>%s</p>"
              olb-st-long olb-st-long olb-st-long)))
  "HTML fragments, each (NAME HTML).")

(defun olb-st-page (body &optional lang)
  "An HTML page of BODY in LANG."
  (format "<html lang=\"%s\"><body>%s</body></html>" (or lang "en") body))

(defun olb-st-render (html width)
  "Render HTML with `shr-render-buffer' at WIDTH columns in the selected window.
Return (BUFFER . PARAGRAPHS): the rendering, shown alone in the
selected window, and the paragraphs that shr filled."
  (let* ((shr-width width)
         (target (get-buffer-create "*html*"))
         (paragraphs
          (olb-sf-recording target
            (with-temp-buffer
              (insert html)
              (shr-render-buffer (current-buffer))))))
    (delete-other-windows)
    (switch-to-buffer target)
    (goto-char (point-min))
    (redisplay t)
    (cons target paragraphs)))

(defun olb-st-judge (name html width justify)
  "Judge the rendering of HTML at WIDTH columns, JUSTIFY or not, against shr's.
NAME names the case in the failures."
  (let* ((own (progn (olb-shr-mode -1) (olb-st-render html width)))
         (own-chars (with-current-buffer (car own) (olb-sf-chars)))
         (own-words (with-current-buffer (car own) (olb-sf-words)))
         (own-faults (olb-sf-faults (selected-window) (cdr own)))
         (olb-shr-justify justify)
         (ours (progn (olb-shr-mode 1) (olb-st-render html width)))
         (window (selected-window)))
    (unwind-protect
        (progn
          ;; The oracle places shr's own lines; shr lets some of them
          ;; run a few pixels past its width.
          (should (equal (list name nil)
                         (list name (cl-remove 'too-wide (car own-faults) :key #'car))))
          (should (pos-visible-in-window-p (point-max) window))
          (should (equal (list name own-words)
                         (list name (olb-sf-words))))
          (should (equal (list name own-chars)
                         (list name (olb-sf-chars))))
          (let ((faults (olb-sf-faults window (cdr ours) justify)))
            (should (equal (list name nil) (list name (car faults))))
            ;; Every case has paragraphs of several lines to judge.
            (should (> (cdr faults) (length (cdr ours))))))
      (olb-shr-mode -1))))

(ert-deftest olb-st-rendering ()
  "Each case comes out as shr renders it but for the breaks, ragged and justified."
  (dolist (case olb-st-cases)
    (dolist (justify '(nil t))
      (dolist (width '(40 70))
        (olb-st-judge (list (car case) width justify)
                      (olb-st-page (cadr case)) width justify)))))

(defun olb-st-hyphenated ()
  "The characters of the current buffer that display a hyphen at a line end."
  (let ((found nil) (p (point-min)))
    (while (setq p (next-single-property-change p 'display))
      (let ((d (get-text-property p 'display)))
        (when (and (stringp d) (string-match-p "-\n\\'" d))
          (push p found))))
    found))

(ert-deftest olb-st-hyphens ()
  "Words break at hyphens shown only, in the document's language only."
  (let ((html (lambda (lang)
                (olb-st-page (format "<p>%s</p><p>%s</p>" olb-st-long
                                     (replace-regexp-in-string "ferry" "international ferry" olb-st-long))
                             lang))))
    (unwind-protect
        (progn
          (olb-shr-mode 1)
          (let ((olb-shr-hyphenate t) (olb-shr-justify t))
            (let ((ours (olb-st-render (funcall html "en") 24)))
              (should (olb-st-hyphenated))
              (should-not (car (olb-sf-faults (selected-window) (cdr ours) t)))
              ;; The text holds the words whole: copying one copies it whole.
              (should-not (string-match-p "-" (buffer-substring-no-properties
                                               (point-min) (point-max))))
              (dolist (p (olb-st-hyphenated))
                (should (string-match-p "\\`\\w\\w" (buffer-substring-no-properties
                                                     p (+ p 2))))))
            ;; A language without a dictionary: no hyphen.
            (olb-st-render (funcall html "xx-none") 24)
            (should-not (olb-st-hyphenated)))
          (let ((olb-shr-hyphenate nil))
            (olb-st-render (funcall html "en") 24)
            (should-not (olb-st-hyphenated))))
      (olb-shr-mode -1))))

(defun olb-st-properties (string)
  "The text properties of STRING by interval, each interval's sorted by name."
  (mapcar (lambda (interval)
            (list (nth 0 interval) (nth 1 interval)
                  (sort (cl-loop for (k v) on (nth 2 interval) by #'cddr
                                 ;; shr sizes images for the window.
                                 collect (cons k (if (eq (car-safe v) 'image) 'image v)))
                        (lambda (a b) (string< (car a) (car b))))))
          (object-intervals string)))

(ert-deftest olb-st-mode-off ()
  "Turning the mode off gives shr's own rendering back, properties and all."
  (let* ((html (olb-st-page (mapconcat #'cadr olb-st-cases "")))
         (own (with-current-buffer (car (olb-st-render html 50)) (buffer-string))))
    (olb-shr-mode 1)
    (let ((ours (with-current-buffer (car (olb-st-render html 50)) (buffer-string))))
      (olb-shr-mode -1)
      (should-not (equal (olb-st-properties own) (olb-st-properties ours)))
      (should (equal own (with-current-buffer (car (olb-st-render html 50))
                           (buffer-string))))
      (should (equal (olb-st-properties own)
                     (with-current-buffer (car (olb-st-render html 50))
                       (olb-st-properties (buffer-string))))))))

(defun olb-st-wait-for (predicate)
  "Run timers and read process output until PREDICATE holds, at most 20 s."
  (let ((deadline (+ (float-time) 20)))
    (while (and (not (funcall predicate)) (< (float-time) deadline))
      (accept-process-output nil 0.05))
    (funcall predicate)))

(defun olb-st-eww (file)
  "Open FILE in eww in the selected window; return the paragraphs filled."
  (olb-sf-recording (get-buffer-create "*eww*")
    (with-current-buffer (get-buffer-create "*eww*")
      (let ((inhibit-read-only t)) (erase-buffer)))
    (eww-open-file file)
    (should (olb-st-wait-for
             (lambda () (with-current-buffer "*eww*"
                          (and (eq major-mode 'eww-mode) (> (buffer-size) 1000))))))))

(ert-deftest olb-st-eww-local-file ()
  "eww shows a local page as shr does but for the breaks, again after a resize."
  (let* ((file (make-temp-file "olb-page" nil ".html"
                               (olb-sf-html (olb-sf-paragraphs
                                             (expand-file-name "lisp/sample.txt"
                                                               olb-vt-source-dir))))))
    (unwind-protect
        (let ((shr-width nil) (shr-max-width nil))
          (delete-other-windows)
          (olb-shr-mode -1)
          (olb-st-eww file)
          (let ((own-words (with-current-buffer "*eww*" (olb-sf-words)))
                (own-chars (with-current-buffer "*eww*" (olb-sf-chars))))
            (olb-shr-mode 1)
            (let ((wide (olb-st-eww file)))
              (switch-to-buffer "*eww*")
              (redisplay t)
              (should (equal own-words (olb-sf-words)))
              (should (equal own-chars (olb-sf-chars)))
              (let ((faults (olb-sf-faults (selected-window) wide)))
                (should-not (car faults))
                (should (> (cdr faults) 10)))
              ;; Narrower: reloading fills for the new width.
              (split-window-right (/ (window-total-width) 2))
              (redisplay t)
              (let ((narrow (olb-sf-recording (get-buffer "*eww*")
                              (eww-reload t))))
                (redisplay t)
                (should (< (nth 4 (car narrow)) (nth 4 (car wide))))
                (should (equal own-words (olb-sf-words)))
                (let ((faults (olb-sf-faults (selected-window) narrow)))
                  (should-not (car faults))
                  (should (> (cdr faults) 10)))))))
      (olb-shr-mode -1)
      (delete-other-windows)
      (when (get-buffer "*eww*") (kill-buffer "*eww*"))
      (delete-file file))))

(defvar nov-text-width)
(defvar nov-save-place-file)
(declare-function nov-mode "nov")
(declare-function nov-render-document "nov")
(declare-function nov-goto-document "nov")

(ert-deftest olb-st-nov-epub ()
  "nov-mode shows a book as shr does but for the breaks, justified and hyphenated."
  (skip-unless (and (executable-find "zip") (executable-find "unzip")
                    (require 'nov nil t)))
  (let* ((sample (olb-sf-paragraphs (expand-file-name "lisp/sample.txt" olb-vt-source-dir)))
         (file (olb-sf-epub (make-temp-file "olb-book" nil ".epub")
                            (list (cons "The ferry" (seq-take sample 3))
                                  (cons "The ferry again" (seq-take (reverse sample) 3)))))
         (olb-shr-justify t) (olb-shr-hyphenate t))
    (unwind-protect
        ;; Nothing of the book is remembered in the user's files.
        (let ((nov-text-width 40) (nov-save-place-file nil) own-words own-chars)
          (delete-other-windows)
          (set-frame-height nil 50)
          (olb-shr-mode -1)
          (let ((buffer (let ((auto-mode-alist (cons '("\\.epub\\'" . nov-mode)
                                                      auto-mode-alist)))
                          (find-file-noselect file))))
            (switch-to-buffer buffer)
            (should (eq major-mode 'nov-mode))
            ;; The first document is the table of contents.
            (nov-goto-document 1)
            (setq own-words (olb-sf-words) own-chars (olb-sf-chars))
            (olb-shr-mode 1)
            (let ((paragraphs (olb-sf-recording buffer (nov-render-document))))
              ;; The lines are read back glyph by glyph from their y in
              ;; the text area, which nov's header line would shift.
              (setq header-line-format nil)
              (set-window-start (selected-window) (point-min))
              (redisplay t)
              (should (= 0 (window-header-line-height)))
              (should (pos-visible-in-window-p (point-max)))
              (should (equal own-words (olb-sf-words)))
              (should (equal own-chars (olb-sf-chars)))
              (should (olb-st-hyphenated))
              (let ((faults (olb-sf-faults (selected-window) paragraphs t)))
                (should-not (car faults))
                (should (> (cdr faults) 10))))
            (kill-buffer buffer)))
      (olb-shr-mode -1)
      (delete-file file))))


(ert-deftest olb-st-screenshot ()
  "A screenshot of a book in nov-mode: shr's own filling beside justified and hyphenated."
  (skip-unless (and (executable-find "import") (executable-find "zip")
                    (executable-find "unzip") (require 'nov nil t)))
  (let* ((sample (olb-sf-paragraphs (expand-file-name "lisp/sample.txt" olb-vt-source-dir)))
         (files (cl-loop for k below 2 collect
                         (olb-sf-epub (make-temp-file "olb-book" nil ".epub")
                                      (list (cons "The ferry" sample)))))
         (nov-text-width 42) (nov-save-place-file nil)
         (olb-shr-justify t) (olb-shr-hyphenate t)
         (buffers nil))
    (unwind-protect
        (let ((auto-mode-alist (cons '("\\.epub\\'" . nov-mode) auto-mode-alist)))
          (delete-other-windows)
          (set-frame-size (selected-frame) 1000 620 t)
          (olb-shr-mode -1)
          (push (find-file-noselect (nth 0 files)) buffers)
          (switch-to-buffer (car buffers))
          (nov-goto-document 1)
          (select-window (split-window-right))
          (olb-shr-mode 1)
          (push (find-file-noselect (nth 1 files)) buffers)
          (switch-to-buffer (car buffers))
          (nov-goto-document 1)
          (redisplay t)
          (let ((file (expand-file-name "olb-shr-nov.png" olb-vt-output-dir)))
            (should (eql 0 (call-process "import" nil nil nil "-window"
                                         (frame-parameter nil 'outer-window-id) file)))
            (olb-vt-log "    screenshot: %s" file)))
      (olb-shr-mode -1)
      (mapc #'kill-buffer buffers)
      (delete-other-windows)
      (mapc #'delete-file files))))

(provide 'olb-shr-gui-test)

;;; olb-shr-gui-test.el ends here
