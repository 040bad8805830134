;;; olb-visual-scripts-test.el --- Display-only wrapping of every script, on a screen  -*- lexical-binding: t; -*-

;;; Commentary:

;; Paragraphs of Emacs's own translated tutorials, and one of Arabic,
;; each on one long line, wrapped by `olb-visual-mode' in a graphical
;; frame: Chinese and Japanese break between characters, Thai between
;; the words of Emacs's Thai dictionary, Hebrew and Arabic, which run
;; right to left, at their spaces like any other text.  On the screen,
;; read back from the display engine: every screen line fits the
;; window (Emacs wraps none of them again), starts where a break put
;; it, and every character stays.  Fonts from Debian: WenQuanYi Micro
;; Hei or IPA Gothic for CJK, a TLWG font for Thai, DejaVu for the rest.

;;; Code:

(require 'cl-lib)
(require 'ert)
(require 'olb-visual-test-support)
(require 'olb-visual)

(defun olb-vst-tutorial (language k)
  "The K-th paragraph of Emacs's tutorial in LANGUAGE, on one line.
Its lines are joined as Emacs's fill joins them."
  (with-temp-buffer
    (insert-file-contents
     (expand-file-name (concat "tutorials/TUTORIAL." language) data-directory))
    (goto-char (point-min))
    (dotimes (_ k) (forward-paragraph))
    (skip-chars-forward " \t\n")
    (let ((start (point)))
      (forward-paragraph)
      (let ((text (buffer-substring-no-properties start (point))))
        (erase-buffer)
        (insert text)
        (text-mode)
        (let ((fill-column most-positive-fixnum))
          (fill-region (point-min) (point-max)))
        (string-trim (buffer-string))))))

(defconst olb-vst-arabic
  (mapconcat #'identity
             (make-list 12 "هذه فقرة قصيرة مكتوبة باللغة العربية لاختبار الالتفاف،")
             " ")
  "A paragraph of Arabic, which runs right to left and joins its letters.")

(defconst olb-vst-cases
  `((japanese ,(olb-vst-tutorial "ja" 3) left-to-right)
    (chinese ,(olb-vst-tutorial "zh" 3) left-to-right)
    (chinese-simplified ,(olb-vst-tutorial "cn" 5) left-to-right)
    (korean ,(olb-vst-tutorial "ko" 5) left-to-right)
    (thai ,(olb-vst-tutorial "th" 3) left-to-right)
    (hebrew ,(olb-vst-tutorial "he" 5) right-to-left)
    (arabic ,olb-vst-arabic right-to-left))
  "Cases: (NAME TEXT DIRECTION).")

(defun olb-vst-screen-lines (window bol)
  "Starts of the screen lines of the logical line at BOL in WINDOW.
They come from the motion code, whatever the direction of the text."
  (with-selected-window window
    (save-excursion
      (let ((eol (olb-vt-line-end bol)) (starts (list bol)))
        (goto-char bol)
        (while (and (= (vertical-motion 1 window) 1) (< (point) eol)
                    (> (point) (car starts)))
          (push (point) starts))
        (nreverse starts)))))

(defun olb-vst-faults (window bol direction)
  "What is wrong with the wrapped line at BOL in WINDOW; nil when nothing.
DIRECTION is the direction of its text."
  (let* ((breaks (olb-vt-break-positions window bol))
         (rows (olb-vst-screen-lines window bol))
         (faults nil))
    (unless breaks (push 'no-breaks faults))
    ;; A line too wide for the window would be wrapped again by Emacs.
    ;; Under bidi reordering the motion code starts a screen line at
    ;; the first character it shows, which need not be the first in
    ;; logical order: there only the count of the lines can tell.
    (unless (if (eq direction 'right-to-left)
                (= (length (cdr rows)) (length breaks))
              (equal (cdr rows) breaks))
      (push (list 'rows-not-at-breaks :rows (cdr rows) :breaks breaks) faults))
    ;; A break shows whitespace as the line end, or a character followed
    ;; by the line end: no character goes.
    (dolist (o (olb-vt-overlays 'break window))
      (let ((text (buffer-substring-no-properties (overlay-start o) (overlay-end o)))
            (shown (overlay-get o 'display)))
        (unless (or (string-match-p "\\`[ \t]+\\'" text)
                    (string-prefix-p text shown))
          (push (list 'character-lost text shown) faults))))
    ;; Each screen line of text that runs left to right ends where its
    ;; measure says, inside the window.
    (when (eq direction 'left-to-right)
      (let ((width (olb-vt-text-width window)))
        (dolist (row (olb-vt-rows window bol))
          (when (and (nth 2 row) (> (nth 2 row) width))
            (push (list 'too-wide (nth 2 row) :width width) faults)))))
    (nreverse faults)))

(defun olb-vst-kinsoku-faults (window bol)
  "Screen lines at BOL in WINDOW that start or end against the kinsoku rules."
  (let ((rows (olb-vst-screen-lines window bol)) (faults nil))
    (cl-loop for (start next) on rows
             for end = (or next (olb-vt-line-end bol))
             do (let ((first (char-after start))
                      (last (char-before (save-excursion
                                           (goto-char end)
                                           (skip-chars-backward " \t" start)
                                           (point)))))
                  (when (and (> start bol) (aref (char-category-set first) ?>))
                    (push (list 'starts-with first) faults))
                  (when (and next (aref (char-category-set last) ?<))
                    (push (list 'ends-with last) faults))))
    faults))

(defun olb-vst-screenshot (frame name)
  "Save FRAME as NAME.png in the output directory, if there is one."
  (when olb-vt-output-dir
    (let ((file (expand-file-name (concat name ".png") olb-vt-output-dir)))
      (if (fboundp 'x-export-frames)
          (with-temp-file file
            (set-buffer-multibyte nil)
            (insert (x-export-frames frame 'png)))
        (call-process "import" nil nil nil "-window"
                      (frame-parameter frame 'outer-window-id) file))
      (olb-vt-log "    screenshot: %s" file))))

(ert-deftest olb-vst-every-script-fits ()
  "Each script's paragraph wraps at its breaks, fits the window, keeps every character."
  (let ((frame (selected-frame))
        (size (list (frame-width) (frame-height))))
    (unwind-protect
        (progn
          (set-frame-size frame 50 24)
          (dolist (case olb-vst-cases)
            (pcase-let ((`(,name ,text ,direction) case))
              (dolist (justify '(nil t))
                (let ((buf (generate-new-buffer (format "%s" name))))
                  (unwind-protect
                      (progn
                        (switch-to-buffer buf)
                        (delete-other-windows)
                        (insert text)
                        (text-mode)
                        (setq-local olb-visual-justify justify)
                        (setq-local cursor-type nil)
                        (goto-char (point-min))
                        (olb-visual-mode 1)
                        (olb-vt-settle)
                        (should (equal (string-trim (buffer-string)) text))
                        (should (equal (list name justify nil)
                                       (list name justify
                                             (olb-vst-faults (selected-window)
                                                             (point-min) direction))))
                        (when (memq name '(japanese chinese chinese-simplified))
                          (should (equal (list name nil)
                                         (list name (olb-vst-kinsoku-faults
                                                     (selected-window) (point-min))))))
                        (when (and justify olb-vt-output-dir)
                          ;; Only as high as the paragraph, for the README.
                          (set-frame-height
                           frame (+ 3 (length (olb-vst-screen-lines
                                               (selected-window) (point-min)))))
                          (message nil)
                          (olb-vt-settle)
                          (olb-vst-screenshot frame (format "olb-visual-%s" name))
                          (set-frame-size frame 50 24)
                          (olb-vt-settle)))
                    (kill-buffer buf)))))))
      (apply #'set-frame-size frame size))))

;; The measure writes its boxes into vectors that it keeps from one
;; line to the next, and grows them where a line has more boxes than
;; they hold, which may be in the middle of a word being split.
(defvar olb-pixel--scratch)

(defconst olb-vst-long-words
  (mapconcat #'identity
             (make-list 8 "internationalization considerations notwithstanding")
             " ")
  "A line of long words, each split at several hyphenation points.")

(ert-deftest olb-vst-measure-past-the-room-kept ()
  "A line of more boxes than the kept vectors hold measures as with room for all.
Words split at hyphenation points, between Chinese characters and
between Thai words are measured with vectors of the least room, which
grow as they fill, and with room to spare: the boxes are the same,
each as wide as the display engine draws its text."
  (let ((dictionary (with-temp-buffer (olb-hyphen-dictionary)))
        (measured nil))
    (pcase-dolist (`(,name ,text ,hyphenate)
                   `((english ,olb-vst-long-words t)
                     (chinese ,(olb-vst-tutorial "zh" 3) nil)
                     (thai ,(olb-vst-tutorial "th" 3) nil)))
      (when (or dictionary (not hyphenate))
        ;; Short words in front move the box at which the room runs out.
        (dotimes (lead 4)
          (let ((buf (generate-new-buffer (format "%s" name))))
            (unwind-protect
                (progn
                  (switch-to-buffer buf)
                  (delete-other-windows)
                  (insert (apply #'concat (make-list lead "a ")) text)
                  (text-mode)
                  (variable-pitch-mode 1)
                  (olb-vt-settle)
                  (let* ((window (selected-window))
                         (measure
                          ;; The measure with vectors of at least ROOM
                          ;; boxes, and the room they had.
                          (lambda (room)
                            (let* ((olb-pixel--scratch (make-vector 5 nil))
                                   (had (length (aref (olb-measure-scratch
                                                       olb-pixel--scratch room)
                                                      0))))
                              (list (olb-pixel-measure window (point-min) (point-max)
                                                       (window-body-width window t)
                                                       (frame-char-width)
                                                       nil (and hyphenate dictionary))
                                    had))))
                         (least (funcall measure 1))
                         (roomy (funcall measure (* 2 (buffer-size))))
                         (n (olb-measure-count (car least))))
                    (should (< (nth 1 least) n (1+ (nth 1 roomy))))
                    (setq least (car least))
                    (should (equal (list name lead least) (list name lead (car roomy))))
                    (when hyphenate (should (olb-measured-hyphens least)))
                    (dotimes (k n)
                      (let ((start (aref (olb-measured-starts least) k))
                            (end (aref (olb-measured-ends least) k)))
                        (should (equal (list name k (buffer-substring start end)
                                             (aref (olb-measured-widths least) k))
                                       (list name k (buffer-substring start end)
                                             (save-restriction
                                               (narrow-to-region start end)
                                               (car (window-text-pixel-size
                                                     window start end))))))))
                    (push name measured)))
              (kill-buffer buf))))))
    (should (memq 'chinese measured))))

(provide 'olb-visual-scripts-test)

;;; olb-visual-scripts-test.el ends here
