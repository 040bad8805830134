;;; olb-visual-gui-test.el --- olb-visual-mode in a graphical Emacs  -*- lexical-binding: t; -*-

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

;; Runs in a graphical `emacs -Q' under a virtual X server, with
;; DejaVu Sans as the proportional face and DejaVu Sans Mono as the
;; fixed one.  Every check reads the lines back from the display
;; engine in the window that shows them: where each screen line
;; starts (`vertical-motion') and where its text ends
;; (`posn-at-point').  The measure is judged against that, pixel for
;; pixel, and the layout against Emacs's own redisplay.

;;; Code:

(require 'cl-lib)
(require 'ert)
(require 'olb-visual-test-support)
(require 'olb-visual)
(require 'olb-hyphen)
(require 'olb-fill-cases)

(defvar olb-vt-prose
  (with-temp-buffer
    (insert-file-contents (expand-file-name "lisp/sample.txt" olb-vt-source-dir))
    ;; One logical line per paragraph, as Markdown and mail often have.
    (goto-char (point-min))
    (while (re-search-forward "\\([^\n]\\)\n\\([^\n]\\)" nil t)
      (replace-match "\\1 \\2")
      (goto-char (match-beginning 2)))
    (buffer-string))
  "The sample paragraphs, each on one long line.")

(defun olb-vt-paragraph (k)
  "The K-th sample paragraph, a string without a line end."
  (nth k (split-string olb-vt-prose "\n\n+" t)))

(defmacro olb-vt-with-buffer (text options &rest body)
  "Show TEXT alone in the selected window with OPTIONS, then run BODY.
OPTIONS is a plist: :proportional (default t) shows the buffer in
DejaVu Sans, :justify sets `olb-visual-justify', :mode nil leaves
`olb-visual-mode' off."
  (declare (indent 2) (debug t))
  (let ((buf (make-symbol "buf")))
    `(let ((,buf (generate-new-buffer "olb-vt")))
       (unwind-protect
           (progn
             (switch-to-buffer ,buf)
             (delete-other-windows)
             (insert ,text)
             (goto-char (point-min))
             (text-mode)
             (when (plist-get (list ,@options :proportional t) :proportional)
               (variable-pitch-mode 1))
             (setq-local olb-visual-justify (plist-get (list ,@options) :justify))
             (set-buffer-modified-p nil)
             (setq buffer-undo-list nil)
             (when (plist-get (list ,@options :mode t) :mode)
               (olb-visual-mode 1))
             (olb-vt-settle)
             ,@body)
         (when (buffer-live-p ,buf)
           (kill-buffer ,buf))))))

(defun olb-vt-visible-lines (window)
  "Starts of the logical lines that WINDOW shows, from its start."
  (with-selected-window window
    (save-excursion
      (let ((end (window-end window t)) (lines nil))
        (goto-char (window-start window))
        (forward-line 0)
        (while (< (point) end)
          (unless (eolp) (push (point) lines))
          (forward-line 1))
        (nreverse lines)))))

(defun olb-vt-row-text (row)
  "The text of ROW, a (START END X) of `olb-vt-rows'."
  (string-trim (buffer-substring-no-properties (nth 0 row) (nth 1 row))))

(defun olb-vt-opaque-end-p (row)
  "Whether the text of ROW ends in text that a property displays or hides."
  (let ((end (save-excursion (goto-char (nth 1 row))
                             (skip-chars-backward " \t" (nth 0 row))
                             (point))))
    (and (> end (nth 0 row))
         (or (get-char-property (1- end) 'invisible)
             (get-char-property (1- end) 'display)))))

(defun olb-vt-layout-faults (window &optional justify)
  "What is wrong with the screen lines that WINDOW shows; nil when nothing.
Every line must fit the text area unless it is a single word; the
lines must start exactly where the breaks put them, but for those that
Emacs itself starts inside a word too wide for the window; each must
end where the measure said it would; with JUSTIFY, every line but a
paragraph's last must end within one pixel of the right edge."
  (let ((width (olb-vt-text-width window)) (faults nil))
    (dolist (bol (olb-vt-visible-lines window))
      (let* ((rows (olb-vt-rows window bol))
             (rec (cl-find-if (lambda (o) (= (overlay-start o) bol))
                              (olb-vt-overlays 'line window)))
             (breaks (olb-vt-break-positions window bol))
             (starts (mapcar #'car (cdr rows)))
             ;; Emacs starts a line inside a word too wide for the
             ;; window; a break inside a word is a hyphenation.
             (in-words (cl-remove-if (lambda (p) (or (memq (char-before p) '(?\s ?\t))
                                                     (memq p breaks)))
                                     starts))
             (meant (and rec (equal starts breaks) (overlay-get rec 'olb-visual-widths)))
             (k 0))
        (unless rec
          (push (list 'not-wrapped bol) faults))
        (when (and rec (overlay-get rec 'olb-visual-widths)
                   (not (equal (cl-set-difference starts in-words) breaks)))
          (push (list 'rows-not-at-breaks bol :rows starts :breaks breaks) faults))
        (dolist (row rows)
          (let ((x (nth 2 row)) (text (olb-vt-row-text row)))
            ;; Lines outside the window, or cut by its edge, have no
            ;; position there to judge; neither has the end of text
            ;; that another property displays, or hides.
            (unless (or x (< (nth 0 row) (window-start window))
                        (>= (nth 0 row) (window-end window)))
              (push (list 'not-shown (nth 0 row) :row text) faults))
            (when (or (olb-vt-opaque-end-p row)
                      (>= (nth 1 row) (window-end window))
                      (> (length (pos-visible-in-window-p (nth 0 row) window t)) 2))
              (setq x nil))
            (when x
              (when (and (> x width) (string-match-p "[ \t]" text))
                (push (list 'too-wide x :width width :row text) faults))
              (when (and meant (/= x (nth k meant)))
                (push (list 'measure-differs :shown x :measured (nth k meant)
                            :start (nth 0 row) :row text)
                      faults))
              (when (and justify (< (1+ k) (length rows)) (string-match-p " " text)
                         (> (abs (- x width)) 1))
                (push (list 'not-justified x :width width :row text) faults))))
          (setq k (1+ k)))))
    (nreverse faults)))

(defun olb-vt-drawn-end (window)
  "Where WINDOW's drawn text ends, and where the motion code says it ends.
The first comes from the glyph matrix of the last redisplay, the
second from moving from the window start over as many screen lines
as the matrix has: they part when the two lay the lines out
differently."
  (with-selected-window window
    (let ((drawn (window-end window))
          (rows (1+ (nth 1 (window-line-height -1 window)))))
      (save-excursion
        (goto-char (window-start window))
        (vertical-motion rows window)
        (list drawn (point))))))

;;; The mode

(ert-deftest olb-vt-fonts ()
  "The faces are set in the DejaVu fonts (Debian's fonts-dejavu-core)."
  (olb-vt-with-buffer "Proportional" ()
    (should (equal (symbol-name (font-get (font-at (point-min) (selected-window)) :family))
                   "DejaVu Sans"))
    (variable-pitch-mode -1)
    (redisplay t)
    (should (equal (symbol-name (font-get (font-at (point-min) (selected-window)) :family))
                   "DejaVu Sans Mono"))))


(ert-deftest olb-vt-lines-fit-and-match-the-measure ()
  "Each screen line fits, starts at its break and ends where measured."
  (dolist (justify '(nil t))
    (olb-vt-with-buffer olb-vt-prose (:justify justify)
      (let ((faults (olb-vt-layout-faults (selected-window) justify)))
        (should (equal (list justify nil) (list justify faults))))
      (should (olb-vt-overlays 'break)))))

(defun olb-vt-shown-rows (text width)
  "The texts of the screen lines of TEXT in a window WIDTH columns wide.
TEXT is shown in DejaVu Sans Mono, ragged right, and its words are
not hyphenated.  The window's text area is made WIDTH
characters wide and one pixel more, since the mode keeps the last
pixel free."
  (let ((olb-visual-hyphenate nil))
    (olb-vt-with-buffer text (:proportional nil)
      (let* ((window (selected-window))
             (char (car (window-text-pixel-size window (point-min)
                                                (1+ (point-min)))))
             (target (1+ (* width char))))
        (split-window-right)
        (let ((window-resize-pixelwise t))
          (window-resize window (- target (window-body-width window t)) t nil t))
        (olb-vt-settle)
        (should (= (window-body-width window t) target))
        (mapcar (lambda (row)
                  (should (<= (nth 2 row) (* width char)))
                  (olb-vt-row-text row))
                (olb-vt-rows window (point-min)))))))

(ert-deftest olb-vt-one-word-last-line ()
  "A line ends its screen lines on one word only when no other setting fits.
Whether one fits is found over every setting of whole characters,
since a display may break at any space; justified lines, whose spaces
may shrink in pixels, are left to the terminal's test.  The first
paragraph ends on one word when the search is left to itself."
  (pcase-dolist (`(,name ,text ,width ,settable-in-filling)
                 olb-fill-cases-last-words)
    (ert-info ((symbol-name name))
      (let ((rows (olb-vt-shown-rows text width)))
        (should (equal (split-string (mapconcat #'identity rows " "))
                       (split-string text)))
        (should (eq (olb-fill-cases-one-word-last-p rows)
                    (not (olb-fill-cases-settable-p text width)))))
      (when settable-in-filling
        (let ((olb-avoid-one-word-last-line nil))
          (should (olb-fill-cases-one-word-last-p
                   (olb-vt-shown-rows text width))))))))

(ert-deftest olb-vt-fixed-pitch-and-faces ()
  "Monospace, bold, italic and scaled words, and composed ones, measure true.
The composed ones are combining accents, which compose with the
letter before them, and characters that no installed font has,
shown as boxes with their code."
  (let ((text (concat (olb-vt-paragraph 0) " "
                      (propertize "Bold words weigh more than others do" 'face 'bold)
                      " " (propertize "and slanted ones lean" 'face 'italic) " "
                      (propertize "while big ones" 'face '(:height 1.6))
                      " the cafe\u0301 of the re\u0301sume\u0301 \U0001F600 \u6e21\u3057 "
                      (olb-vt-paragraph 1))))
    (dolist (proportional '(nil t))
      (olb-vt-with-buffer text (:proportional proportional)
        (should (equal nil (olb-vt-layout-faults (selected-window))))))))

(ert-deftest olb-vt-buffer-untouched ()
  "The text, the modified flag and the undo list stay as they were."
  (olb-vt-with-buffer olb-vt-prose (:justify t)
    (should (equal (buffer-string) olb-vt-prose))
    (should-not (buffer-modified-p))
    (should (null buffer-undo-list))
    (should (equal (buffer-substring (point-min) (point-max)) olb-vt-prose))
    (dolist (prop '(display line-prefix wrap-prefix))
      (should-not (text-property-not-all (point-min) (point-max) prop nil)))
    ;; Copying copies the original line.
    (kill-ring-save (point-min) (olb-vt-line-end (point-min)))
    (should (equal (car kill-ring) (olb-vt-paragraph 0)))))

(ert-deftest olb-vt-drawn-as-moved ()
  "Redisplay draws the lines where cursor motion believes they are.
The same check holds for `visual-line-mode' alone, which makes it
the oracle."
  (dolist (mode '(nil ragged justified))
    (olb-vt-with-buffer (concat olb-vt-prose "\n" olb-vt-prose)
        (:mode mode :justify (eq mode 'justified))
      (visual-line-mode 1)
      (dolist (start '(1 1000 3000))
        (set-window-start nil start)
        (olb-vt-settle)
        (let ((ends (olb-vt-drawn-end (selected-window))))
          (should (equal (list mode start (car ends))
                         (list mode start (cadr ends)))))))))

(ert-deftest olb-vt-two-windows-two-widths ()
  "A buffer in two windows of different widths is wrapped for each."
  (olb-vt-with-buffer olb-vt-prose ()
    (let* ((left (selected-window))
           (right (split-window-right 30)))
      (olb-vt-settle)
      (should (/= (olb-vt-text-width left) (olb-vt-text-width right)))
      (dolist (w (list left right))
        (should (equal (list w nil) (list w (olb-vt-layout-faults w)))))
      (should-not (equal (olb-vt-break-positions left (point-min))
                         (olb-vt-break-positions right (point-min))))
      (delete-window right)
      (olb-vt-settle)
      (should-not (olb-vt-overlays nil right)))))

(ert-deftest olb-vt-resize ()
  "A resized window is wrapped again for its new width."
  (olb-vt-with-buffer olb-vt-prose ()
    (let* ((window (selected-window))
           (other (split-window-right)))
      (olb-vt-settle)
      (let ((before (olb-vt-break-positions window (point-min))))
        (delete-window other)
        (olb-vt-settle)
        (should-not (equal before (olb-vt-break-positions window (point-min))))
        (should (equal nil (olb-vt-layout-faults window)))))))

(ert-deftest olb-vt-text-scale-and-face-change ()
  "Text scaling and a changed face are followed by a new wrap."
  (olb-vt-with-buffer (concat (propertize (olb-vt-paragraph 0) 'face 'bold) "\n\n"
                              (olb-vt-paragraph 1))
      ()
    (let ((before (olb-vt-break-positions nil (point-min))))
      (text-scale-increase 2)
      (olb-vt-settle)
      (should (equal nil (olb-vt-layout-faults (selected-window))))
      (should-not (equal before (olb-vt-break-positions nil (point-min))))
      (text-scale-set 0)
      (olb-vt-settle)
      (should (equal before (olb-vt-break-positions nil (point-min))))
      (let ((weight (face-attribute 'bold :weight)))
        (unwind-protect
            (progn
              (set-face-attribute 'bold nil :weight 'normal)
              (olb-vt-settle)
              (should (equal nil (olb-vt-layout-faults (selected-window))))
              (should-not (equal before (olb-vt-break-positions nil (point-min)))))
          (set-face-attribute 'bold nil :weight weight))))))

(ert-deftest olb-vt-edit-rewraps-that-paragraph ()
  "An edit re-wraps the edited paragraph and leaves the others alone."
  (olb-vt-with-buffer olb-vt-prose ()
    (let* ((second (save-excursion (goto-char (point-min)) (forward-line 2) (point)))
           (before (olb-vt-break-positions nil second))
           (wrapped nil))
      (cl-letf* ((layout (symbol-function 'olb-visual--layout))
                 ((symbol-function 'olb-visual--layout)
                  (lambda (window st rec bol eol key)
                    (push bol wrapped)
                    (funcall layout window st rec bol eol key))))
        (goto-char (+ second 10))
        (insert "inserted words ")
        (olb-vt-settle))
      (should (equal wrapped (list second)))
      (should-not (equal before (olb-vt-break-positions nil second)))
      (should (equal nil (olb-vt-layout-faults (selected-window))))
      ;; A line cut in two is wrapped as two lines.
      (setq wrapped nil)
      (goto-char (+ second 200))
      (insert "\n")
      (olb-vt-settle)
      (should (equal nil (olb-vt-layout-faults (selected-window)))))))

(ert-deftest olb-vt-mode-off-removes-everything ()
  "Turning the mode off leaves no overlay, hook or mode of its own behind."
  (olb-vt-with-buffer olb-vt-prose (:justify t)
    (should visual-line-mode)
    (olb-visual-mode -1)
    (should-not (olb-vt-overlays))
    (should-not visual-line-mode)
    (should-not (memq #'olb-visual--pre-redisplay pre-redisplay-functions))
    (should-not (memq #'olb-visual--after-change after-change-functions))
    (should-not (memq #'olb-visual--fontified jit-lock-functions))
    (should-not olb-visual--windows))
  ;; A buffer that had visual-line-mode keeps it.
  (olb-vt-with-buffer olb-vt-prose (:mode nil)
    (visual-line-mode 1)
    (olb-visual-mode 1)
    (olb-vt-settle)
    (olb-visual-mode -1)
    (should visual-line-mode)))

;;; Measures and margins

(ert-deftest olb-vt-fixed-measure-centred ()
  "With `olb-visual-width' the text is that many columns wide, centred or not."
  (dolist (center '(nil t))
    (olb-vt-with-buffer olb-vt-prose ()
      (setq-local olb-visual-width 40)
      (setq-local olb-visual-center center)
      (olb-vt-settle)
      (let* ((window (selected-window))
             (measure (* 40 (window-font-width window)))
             (offset (if center (/ (- (olb-vt-text-width window) measure) 2) 0)))
        (should (equal nil (olb-vt-layout-faults window)))
        (dolist (bol (olb-vt-visible-lines window))
          (dolist (row (olb-vt-rows window bol))
            (let ((x (nth 2 row))
                  (left (car (posn-x-y (posn-at-point (nth 0 row) window)))))
              (when (and x (< (nth 1 row) (window-end window)))
                (should (equal (list center (nth 0 row) (<= x (+ offset measure)))
                               (list center (nth 0 row) t)))
                (should (equal (list center (nth 0 row) left)
                               (list center (nth 0 row) offset)))))))))))

(ert-deftest olb-vt-line-numbers-and-face-remapping ()
  "Line numbers narrow the text; a remapped face re-wraps it."
  (olb-vt-with-buffer olb-vt-prose ()
    (display-line-numbers-mode 1)
    (olb-vt-settle)
    (olb-vt-settle)
    (let ((width (- (olb-vt-text-width (selected-window))
                    (line-number-display-width t))))
      (dolist (bol (olb-vt-visible-lines (selected-window)))
        (dolist (row (olb-vt-rows (selected-window) bol))
          (when (and (nth 2 row) (< (nth 1 row) (window-end)))
            (should (<= (nth 2 row) (+ width (line-number-display-width t))))))))
    (display-line-numbers-mode -1)
    (olb-vt-settle)
    (let ((before (olb-vt-break-positions nil (point-min))))
      (buffer-face-mode -1)
      (olb-vt-settle)
      (should (equal nil (olb-vt-layout-faults (selected-window))))
      (should-not (equal before (olb-vt-break-positions nil (point-min)))))))

;;; Motion

(ert-deftest olb-vt-motion-by-screen-lines ()
  "C-e, C-a and C-n move by the lines shown."
  (olb-vt-with-buffer olb-vt-prose ()
    (let* ((rows (olb-vt-rows (selected-window) (point-min)))
           (second (nth 1 rows)))
      (goto-char (+ (nth 0 second) 3))
      (execute-kbd-macro (kbd "C-e"))
      ;; At the end of the second line: its break, in front of the third.
      (should (= (point) (save-excursion (goto-char (nth 1 second))
                                         (skip-chars-backward " ")
                                         (point))))
      (execute-kbd-macro (kbd "C-a"))
      (should (= (point) (nth 0 second)))
      (execute-kbd-macro (kbd "C-n"))
      (should (= (point) (nth 0 (nth 2 rows))))
      (execute-kbd-macro (kbd "C-p C-p"))
      (should (= (point) (nth 0 (nth 0 rows)))))))

(ert-deftest olb-vt-isearch-across-a-break ()
  "Isearch finds text that a break splits, and leaves point after it."
  (olb-vt-with-buffer olb-vt-prose ()
    (let* ((rows (olb-vt-rows (selected-window) (point-min)))
           (row (nth 1 rows))
           ;; The last word of the second line and the first of the third.
           (a (save-excursion (goto-char (nth 1 row)) (skip-chars-backward " ")
                              (skip-chars-backward "^ ") (point)))
           (b (save-excursion (goto-char (nth 1 row)) (skip-chars-forward "^ ") (point)))
           (needle (buffer-substring-no-properties a b)))
      (goto-char (point-min))
      (execute-kbd-macro (vconcat (kbd "C-s") needle (kbd "RET")))
      (should (= (point) b)))))

;;; Edge cases

(ert-deftest olb-vt-edge-cases ()
  "Odd texts and windows wrap, or are left alone, without an error."
  (let ((long-word (make-string 300 ?x)))
    (dolist (case `(("" nil)
                    (,long-word nil)
                    (,(concat "short " long-word " words around it") nil)
                    (,(concat (olb-vt-paragraph 0) " "
                              (propertize "hidden words in here" 'invisible t) " "
                              (olb-vt-paragraph 1))
                     nil)
                    (,(concat (olb-vt-paragraph 0) " "
                              (propertize "shown as something else" 'display "[replaced]")
                              " " (olb-vt-paragraph 1))
                     nil)))
      (olb-vt-with-buffer (car case) ()
        (setq olb-visual--reported nil)
        (should (equal (list (length (car case)) nil)
                       (list (length (car case))
                             (olb-vt-layout-faults (selected-window)))))
        (should-not olb-visual--reported)
        (should (equal (buffer-string) (car case)))))))

(ert-deftest olb-vt-never-break-inside-foreign-text ()
  "Text under someone else's display or invisible property stays whole."
  (let* ((hidden (propertize "one two three" 'invisible t))
         (shown (propertize "four five six" 'display "[four to six]"))
         (text (mapconcat #'identity
                          (make-list 12 (concat "words " hidden " and " shown " end"))
                          " ")))
    (olb-vt-with-buffer text ()
      (dolist (o (append (olb-vt-overlays 'break) (olb-vt-overlays 'space)))
        (should-not (text-property-not-all (overlay-start o) (overlay-end o) 'invisible nil))
        (should-not (text-property-not-all (overlay-start o) (overlay-end o) 'display nil)))
      (should (equal nil (olb-vt-layout-faults (selected-window))))
      (should (get-text-property (1+ (string-match "four" text)) 'display)))))

(ert-deftest olb-vt-images ()
  "An image inside the text is measured by the display and never split."
  (let ((image (create-image (concat "/* XPM */ static char *x[] = {\"40 12 1 1\", \". c #ff0000\","
                                     (mapconcat (lambda (_) "\"........................................\"")
                                                (number-sequence 1 12) ",")
                                     "};")
                             'xpm t)))
    (olb-vt-with-buffer "" ()
      (dotimes (_ 6)
        (insert (olb-vt-paragraph 0) " ")
        (insert-image image "[img]")
        (insert " "))
      (set-buffer-modified-p nil)
      (olb-vt-settle)
      (should (equal nil (olb-vt-layout-faults (selected-window))))
      (dolist (o (olb-vt-overlays 'break))
        (should-not (text-property-not-all (overlay-start o) (overlay-end o) 'display nil))))))

(ert-deftest olb-vt-narrow-window ()
  "A window narrower than ten columns shows every word, one to a line."
  (olb-vt-with-buffer (olb-vt-paragraph 0) ()
    (let ((narrow (let ((window-min-width 2)) (split-window-right -8))))
      (olb-vt-settle)
      (should (< (window-body-width narrow) 10))
      (should-not olb-visual--reported)
      (should (equal nil (olb-vt-layout-faults narrow))))))

(ert-deftest olb-vt-right-to-left-wrapped-too ()
  "A right-to-left paragraph is wrapped at the search's breaks, as measured."
  (let ((hebrew (mapconcat #'identity
                           (make-list 60 "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd")
                           " ")))
    (olb-vt-with-buffer (concat hebrew "\n\n" (olb-vt-paragraph 0)) ()
      (let ((breaks (olb-vt-break-positions (selected-window) (point-min))))
        (should (cl-every (lambda (p) (< p (length hebrew))) breaks))
        (should (> (length breaks) 1))
        ;; Emacs wraps none of the screen lines again: each fits.
        (should (equal (mapcar #'car (cdr (olb-vt-rows (selected-window) (point-min))))
                       breaks))))))

(ert-deftest olb-vt-error-reported-once ()
  "An error while wrapping never leaves redisplay, and is reported once."
  (olb-vt-with-buffer olb-vt-prose (:mode nil)
    (let ((calls 0))
      (cl-letf (((symbol-function 'olb-pixel-measure)
                 (lambda (&rest _) (setq calls (1+ calls)) (error "Measuring broke"))))
        (with-current-buffer (messages-buffer)
          (let ((inhibit-read-only t)) (erase-buffer)))
        (olb-visual-mode 1)
        (dotimes (_ 3)
          (force-window-update (current-buffer))
          (redisplay t))
        (should (> calls 1))
        (should (= 1 (with-current-buffer (messages-buffer)
                       (how-many "Measuring broke" (point-min) (point-max)))))))))

(ert-deftest olb-vt-kill-buffer-while-pending ()
  "Killing a buffer whose re-wrap waits on a timer leaves nothing to fail."
  (let ((buf nil) (timer nil))
    (olb-vt-with-buffer olb-vt-prose ()
      (setq buf (current-buffer))
      ;; Refontified by redisplay, as jit-lock does it: the records
      ;; go, and a redisplay to wrap the lines again is asked for.
      (olb-visual--fontified (point-min) (point-max))
      (setq timer olb-visual--timer)
      (should (cl-every (lambda (o) (overlay-get o 'olb-visual-stale))
                        (olb-vt-overlays 'line)))
      (should timer)
      (kill-buffer buf))
    (should-not (buffer-live-p buf))
    (should-not (memq timer timer-list))
    ;; Even a timer that had already fired finds nothing to do.
    (olb-visual--refresh buf)))

;;; Only what is shown

(ert-deftest olb-vt-only-the-view-is-wrapped ()
  "A long buffer is wrapped where it is shown, and the wrapping kept is bounded."
  (let ((text (mapconcat #'identity (make-list 400 (olb-vt-paragraph 2)) "\n\n")))
    (olb-vt-with-buffer text ()
      (let ((lines (length (olb-vt-overlays 'line))))
        (should (> lines 0))
        (should (< lines 60))
        (goto-char (point-max))
        (olb-vt-settle)
        (should (equal nil (olb-vt-layout-faults (selected-window))))
        ;; The middle was never shown.
        (should-not (olb-vt-overlays-between (/ (point-max) 4) (* 3 (/ (point-max) 4))))
        ;; Scrolling through it all keeps only the records near the view.
        (goto-char (point-min))
        (olb-vt-settle)
        (let ((screens 0))
          (while (and (< (window-end nil t) (point-max)) (< screens 200))
            (execute-kbd-macro (kbd "C-v"))
            (olb-vt-settle)
            (setq screens (1+ screens)))
          (should (> screens 30)))
        (should (equal nil (olb-vt-layout-faults (selected-window))))
        (should (< (length (olb-vt-overlays 'line)) 150))))))

(defun olb-vt-overlays-between (beg end)
  "The wrapping's record overlays that start between BEG and END."
  (cl-remove-if-not (lambda (o) (<= beg (overlay-start o) end)) (olb-vt-overlays 'line)))

(ert-deftest olb-vt-global-mode ()
  "The global mode turns the mode on in buffers of text."
  (let ((text (generate-new-buffer "olb-vt-text"))
        (other (generate-new-buffer "olb-vt-other")))
    (unwind-protect
        (progn
          (global-olb-visual-mode 1)
          (with-current-buffer text (text-mode) (should olb-visual-mode))
          (with-current-buffer other (emacs-lisp-mode) (should-not olb-visual-mode))
          (global-olb-visual-mode -1)
          (with-current-buffer text (should-not olb-visual-mode)))
      (global-olb-visual-mode -1)
      (kill-buffer text)
      (kill-buffer other))))

;;; Hyphenation

(defvar olb-vt-long-words
  (concat "Internationalization considerations notwithstanding, the "
          (propertize "incomprehensibilities" 'face 'bold)
          " characteristically accompanying institutionalized telecommunications "
          (propertize "bureaucracies" 'face '(:height 1.5))
          " overwhelmingly discourage straightforward well-established "
          "responsibilities, unquestionably complicating interdisciplinary "
          "collaborations between administrators and mathematicians.")
  "A paragraph of long words, some bold or bigger, on one line.")

(defun olb-vt-hyphen-breaks (window)
  "The breaks of WINDOW inside a word, as (POSITION . DISPLAY-STRING).
POSITION is where the next screen line starts."
  (delq nil (mapcar (lambda (o)
                      (let ((d (overlay-get o 'display)))
                        (and (stringp d) (> (length d) 1)
                             (cons (overlay-end o) d))))
                    (olb-vt-overlays 'break window))))

(defmacro olb-vt-with-narrow (window text options &rest body)
  "Show TEXT with OPTIONS as `olb-vt-with-buffer' does, in a narrow WINDOW too.
The narrow window, 36 columns wide, is bound to WINDOW in BODY."
  (declare (indent 3) (debug t))
  `(olb-vt-with-buffer ,text ,options
     (let ((,window (let ((window-min-width 2)) (split-window-right -36))))
       (olb-vt-settle)
       ,@body)))

(ert-deftest olb-vt-hyphens-at-line-ends ()
  "Long words in a narrow window break at hyphens shown at the line ends.
Each such line fits, a justified one ends at the right edge, and the
hyphen is drawn in the word's own font; the buffer stays as it was."
  (skip-unless (with-temp-buffer (olb-hyphen-dictionary)))
  (dolist (justify '(nil t))
    (olb-vt-with-narrow window olb-vt-long-words (:justify justify)
      (let* ((width (olb-vt-text-width window))
             (hyphens (olb-vt-hyphen-breaks window))
             (rows (olb-vt-rows window (point-min)))
             (checked 0))
        (should (equal (list justify nil)
                       (list justify (olb-vt-layout-faults window justify))))
        (should (cl-some (lambda (h) (string-suffix-p "-\n" (cdr h))) hyphens))
        (dolist (row rows)
          (let ((h (assq (nth 1 row) hyphens)))
            (when (and h (string-suffix-p "-\n" (cdr h)))
              (let* ((last (1- (nth 1 row)))
                     (posn (posn-at-point last window))
                     (char-end (+ (car (posn-x-y posn))
                                  (car (posn-object-width-height posn))))
                     (x (nth 2 row))
                     (font (font-at last window))
                     (hyphen (aref (aref (font-get-glyphs font 0 1 "-") 0) 4))
                     (seen (list :justify justify :row (olb-vt-row-text row)
                                 :x x :width width :hyphen (- x char-end))))
                (setq checked (1+ checked))
                ;; The hyphen is drawn, in the font of the word it ends.
                (should (equal seen (plist-put (copy-sequence seen) :hyphen hyphen)))
                (should (equal seen (plist-put (copy-sequence seen) :x
                                               (if justify
                                                   (max (1- width) (min x width))
                                                 (min x (1- width))))))))))
        (should (> checked 0))
        ;; Nothing reached the buffer.
        (should (equal (buffer-string) olb-vt-long-words))
        (should-not (buffer-modified-p))
        (should (null buffer-undo-list))
        ;; Turning the mode off leaves Emacs's own wrapping.
        (olb-visual-mode -1)
        (redisplay t)
        (should-not (olb-vt-overlays))
        (dolist (row (olb-vt-rows window (point-min)))
          (should-not (string-suffix-p "-" (olb-vt-row-text row))))))))

(ert-deftest olb-vt-hyphenation-off ()
  "With `olb-visual-hyphenate' nil no word is broken and no hyphen is shown."
  (olb-vt-with-narrow window olb-vt-long-words ()
    (should (olb-vt-hyphen-breaks window))
    (setq-local olb-visual-hyphenate nil)
    (force-window-update (current-buffer))
    (olb-vt-settle)
    (should-not (olb-vt-hyphen-breaks window))
    (should (olb-vt-overlays 'break window))
    (should (equal nil (olb-vt-layout-faults window)))
    (dolist (row (butlast (olb-vt-rows window (point-min))))
      ;; A line ends at whitespace, or Emacs wraps a word too wide for it.
      (should (or (memq (char-before (nth 1 row)) '(?\s ?\t))
                  (> (nth 2 row) (- (olb-vt-text-width window) 2)))))))

(ert-deftest olb-vt-motion-across-a-hyphen ()
  "C-e stops at the last character before a hyphen; C-n and C-a follow the lines.
Isearch finds the hyphenated word whole."
  (skip-unless (with-temp-buffer (olb-hyphen-dictionary)))
  (olb-vt-with-narrow window olb-vt-long-words ()
    (select-window window)
    (let* ((rows (olb-vt-rows window (point-min)))
           (hyphens (olb-vt-hyphen-breaks window))
           (k (cl-position-if (lambda (row) (assq (nth 1 row) hyphens)) rows))
           (row (nth k rows))
           (next (nth (1+ k) rows)))
      (goto-char (nth 0 row))
      (execute-kbd-macro (kbd "C-e"))
      (should (= (point) (1- (nth 1 row))))
      (execute-kbd-macro (kbd "C-a"))
      (should (= (point) (nth 0 row)))
      (execute-kbd-macro (kbd "C-n"))
      (should (= (point) (nth 0 next)))
      (let* ((a (save-excursion (goto-char (nth 1 row)) (skip-chars-backward "^ ") (point)))
             (b (save-excursion (goto-char (nth 1 row)) (skip-chars-forward "^ ") (point)))
             (needle (buffer-substring-no-properties a b)))
        (goto-char (point-min))
        (execute-kbd-macro (vconcat (kbd "C-s") needle (kbd "RET")))
        (should (= (point) b))))))

;;; Typing

(defun olb-vt-typing-spots (window)
  "Where keys are typed in WINDOW's wrapping: an alist of (NAME . POSITION).
Every spot is on the first screen lines that WINDOW shows; one that
the wrapping has no example of there is left out."
  (let* ((bol (window-start window))
         (eol (olb-vt-line-end bol))
         (spaces (sort (cl-remove-if-not (lambda (o) (< (overlay-end o) eol))
                                         (olb-vt-overlays 'space window))
                       (lambda (a b) (< (overlay-start a) (overlay-start b)))))
         (space (nth (/ (length spaces) 2) spaces))
         (breaks (sort (cl-remove-if-not
                        (lambda (o) (memq (char-after (overlay-start o)) '(?\s ?\t)))
                        (olb-vt-overlays 'break window))
                       (lambda (a b) (< (overlay-start a) (overlay-start b)))))
         (hyphen (car (olb-vt-hyphen-breaks window)))
         (word (save-excursion
                 (goto-char (+ bol 40))
                 (skip-chars-forward "^ ")
                 (skip-chars-forward " ")
                 (+ (point) 2))))
    (delq nil
          (list (and space (cons 'before-a-stretched-space (overlay-start space)))
                (and space (cons 'after-a-stretched-space (overlay-end space)))
                (cons 'inside-a-word word)
                (and breaks (cons 'at-a-line-end (overlay-start (car breaks))))
                (and breaks (cons 'at-a-line-start (overlay-end (car breaks))))
                (and hyphen (cons 'at-a-hyphenated-line-end (car hyphen)))
                (and hyphen (cons 'before-a-hyphen (1- (car hyphen))))
                (cons 'at-the-paragraph-end eol)))))

(defun olb-vt-type-at (text pos keys mode justify)
  "Type KEYS at POS in a buffer of TEXT in a narrow window; return the states.
MODE non-nil turns `olb-visual-mode' on, with JUSTIFY; nil leaves
only `visual-line-mode'.  See `olb-vt-type' for the states."
  (olb-vt-with-narrow window text (:mode mode :justify justify)
    (visual-line-mode 1)
    (select-window window)
    (goto-char pos)
    (olb-vt-settle)
    (olb-vt-type keys)))

(ert-deftest olb-vt-typing-lands-at-point ()
  "Keys typed where the wrapping shows stretched spaces, breaks and hyphens land at point.
Each key goes through the command loop, whose adjustment of point
moves a point that a command leaves inside text shown by a display
property; the same keys in `visual-line-mode' alone give the text and
point expected after each one.  Deleting backward and forward is
typed too."
  (let ((text (concat olb-vt-long-words " " (olb-vt-paragraph 0) "\n\n"
                      (olb-vt-paragraph 1)))
        (keys " abc def\d\d\d\d\d\C-d\C-d ")
        (seen nil))
    (dolist (justify '(t nil))
      (let ((spots (olb-vt-with-narrow window text (:justify justify)
                     (olb-vt-typing-spots window))))
        (dolist (spot spots)
          (push (car spot) seen)
          (let ((expected (olb-vt-type-at text (cdr spot) keys nil justify))
                (typed (olb-vt-type-at text (cdr spot) keys t justify)))
            (should (= (length expected) (length keys)))
            (dotimes (k (length keys))
              (should (equal (list justify (car spot) k (nth k typed))
                             (list justify (car spot) k (nth k expected)))))))))
    ;; Every kind of spot had an example, hyphens where a dictionary is.
    (dolist (name '(before-a-stretched-space after-a-stretched-space inside-a-word
                    at-a-line-end at-a-line-start at-the-paragraph-end))
      (should (memq name seen)))
    (when (with-temp-buffer (olb-hyphen-dictionary))
      (should (memq 'at-a-hyphenated-line-end seen)))))

;;; Clones

(ert-deftest olb-vt-clones-wrap-themselves ()
  "A clone of a wrapped buffer wraps itself in its window, without an error.
The clone copies the buffer's overlays and variables; neither buffer
reports an error, each window shows its own breaks, and an edit in
one re-wraps the edited line in both when they share their text."
  (dolist (how '(clone-indirect-buffer-other-window make-indirect-buffer clone-buffer))
    (olb-vt-with-buffer (concat olb-vt-prose "\n" (olb-vt-paragraph 0)) (:justify t)
      (let* ((base (current-buffer))
             (base-window (selected-window))
             (clone (pcase how
                      ('clone-indirect-buffer-other-window
                       (clone-indirect-buffer-other-window nil t))
                      ('make-indirect-buffer
                       (let ((b (make-indirect-buffer base (generate-new-buffer-name "ind") t)))
                         (switch-to-buffer-other-window b)
                         b))
                      ('clone-buffer
                       (let ((b (clone-buffer)))
                         (switch-to-buffer-other-window b)
                         b)))))
        (unwind-protect
            (let ((clone-window (get-buffer-window clone)))
              (with-current-buffer (messages-buffer)
                (let ((inhibit-read-only t)) (erase-buffer)))
              (should (not (eq clone-window base-window)))
              (olb-vt-settle)
              (dotimes (round 2)
                (dolist (cell (list (cons base base-window) (cons clone clone-window)))
                  (with-current-buffer (car cell)
                    (should (equal (list how round (car cell) nil nil)
                                   (list how round (car cell) olb-visual--reported
                                         (olb-vt-layout-faults (cdr cell) t))))
                    ;; Its overlays are its own, for a window that shows it.
                    (should (olb-vt-overlays 'line))
                    (dolist (o (olb-vt-overlays))
                      (should (equal (list how (car cell) (overlay-get o 'window) t)
                                     (list how (car cell) (overlay-get o 'window)
                                           (and (window-live-p (overlay-get o 'window))
                                                (eq (window-buffer (overlay-get o 'window))
                                                    (car cell))))))
                      (dolist (kid (overlay-get o 'olb-visual-children))
                        (should (eq (overlay-buffer kid) (car cell)))))))
                ;; An edit at the top of the clone.
                (with-selected-window clone-window
                  (goto-char (+ (point-min) 30))
                  (insert "several more words typed into the clone ")
                  (olb-vt-settle)))
              (should-not (with-current-buffer (messages-buffer)
                            (string-match-p "olb-visual-mode in" (buffer-string)))))
          (kill-buffer clone))
        ;; The original, alone again, is still wrapped.
        (select-window base-window)
        (delete-other-windows)
        (olb-vt-settle)
        (should (equal nil (olb-vt-layout-faults base-window t)))))))

;;; Long lines

(defvar olb-vt-long-line
  (mapconcat #'identity
             (apply #'append (make-list 2 (mapcar #'olb-vt-paragraph '(0 1 2 3 4))))
             " ")
  "The sample paragraphs many times over, on one logical line.")

(defun olb-vt-span-faults (window justify)
  "What is wrong with the screen lines of WINDOW, which starts in a long line.
Every screen line on the screen must start at a break of WINDOW or
at the start of a span, fit the text area and, with JUSTIFY, end at
its right edge unless it is the last."
  (let* ((width (olb-vt-text-width window))
         (starts (mapcar #'overlay-end (olb-vt-overlays 'break window)))
         (spans (mapcar #'overlay-start
                        (cl-remove-if-not (lambda (o) (overlay-get o 'olb-visual-span))
                                          (olb-vt-overlays 'line window))))
         (top (window-start window))
         (bottom (window-end window t))
         (faults nil))
    (dolist (row (olb-vt-rows window top bottom))
      (when (and (>= (nth 0 row) top) (< (nth 1 row) bottom))
        (let ((x (nth 2 row)) (text (olb-vt-row-text row)))
          (unless (or (memq (nth 0 row) starts) (memq (nth 0 row) spans))
            (push (list 'not-at-a-break (nth 0 row) :row text) faults))
          (when (and x (> x width))
            (push (list 'too-wide x :row text) faults))
          (when (and justify x (> (abs (- x width)) 1)
                     (< (nth 1 row) (olb-vt-line-end (nth 0 row))))
            (push (list 'not-justified x :width width :row text) faults)))))
    (nreverse faults)))

(ert-deftest olb-vt-long-line-in-spans ()
  "A long line is wrapped in spans from the screen line at the window's start.
Only what the window shows is wrapped; every screen line shown starts
at a break, fits and, justified, ends at the edge; scrolling through
the line keeps the overlays as few as one screen needs; a window
that starts in the middle of the line wraps from there; a key typed
in it lands as in `visual-line-mode'; and a line cut short is wrapped
whole again."
  (let ((olb-visual--long-line 2500)
        (olb-visual--span-size 700))
    (dolist (justify '(nil t))
      (olb-vt-with-narrow window (concat olb-vt-long-line "\n\n" (olb-vt-paragraph 2))
          (:justify justify)
        (select-window window)
        (let* ((spans (lambda () (cl-remove-if-not (lambda (o) (overlay-get o 'olb-visual-span))
                                                   (olb-vt-overlays 'line window))))
               (first (length (olb-vt-overlays nil window)))
               (screens 0))
          (should (> (length (funcall spans)) 1))
          ;; No span beyond what is shown, but for the one ending the screen.
          (should (< (cl-reduce #'max (mapcar #'overlay-end (funcall spans)))
                     (+ (window-end window t) olb-visual--span-size)))
          (should (equal (list justify nil) (list justify (olb-vt-span-faults window justify))))
          (while (and (< (window-end window t) (point-max)) (< screens 100))
            (execute-kbd-macro (kbd "C-v"))
            (olb-vt-settle)
            (setq screens (1+ screens))
            (should (equal (list justify screens nil)
                           (list justify screens (olb-vt-span-faults window justify)))))
          (should (>= screens 2))
          ;; The paragraph after the long line is wrapped whole.
          (let ((last (save-excursion (goto-char (point-max)) (line-beginning-position))))
            (should (cl-find-if (lambda (o) (and (= (overlay-start o) last)
                                                 (not (overlay-get o 'olb-visual-span))))
                                (olb-vt-overlays 'line window)))
            (should (equal (olb-vt-break-positions window last)
                           (mapcar #'car (cdr (olb-vt-rows window last))))))
          (should (<= (length (olb-vt-overlays nil window)) (* 3 first)))
          ;; And back up, over spans made again where they were dropped.
          (dotimes (k (min 3 screens))
            (execute-kbd-macro (kbd "M-v"))
            (olb-vt-settle)
            (should (equal (list justify 'back k nil)
                           (list justify 'back k (olb-vt-span-faults window justify)))))
          ;; A window that starts in the middle of the line, with
          ;; nothing wrapped before.
          (olb-visual-mode -1)
          (goto-char (* 2 (/ (point-max) 3)))
          (olb-visual-mode 1)
          (recenter)
          (olb-vt-settle)
          (should (> (window-start window) (* 2 olb-visual--span-size)))
          (should (>= (cl-reduce #'min (mapcar #'overlay-start (funcall spans)))
                      (- (window-start window) olb-visual--span-size)))
          (should (equal (list justify 'middle nil)
                         (list justify 'middle (olb-vt-span-faults window justify))))
          ;; The line cut short: wrapped whole.
          (delete-region (+ (point-min) 1500) (point-max))
          (goto-char (point-min))
          (olb-vt-settle)
          (should-not (funcall spans))
          (should (equal nil (olb-vt-layout-faults window justify)))
          ;; And made long again by a yank.
          (goto-char (+ (point-min) 1000))
          (insert (substring olb-vt-long-line 0 2500))
          (goto-char (point-min))
          (olb-vt-settle)
          (should (funcall spans))
          (should (equal (list justify 'yanked nil)
                         (list justify 'yanked (olb-vt-span-faults window justify)))))))
    ;; Keys typed at the start of a span and inside one.
    (let ((spots (olb-vt-with-buffer olb-vt-long-line (:justify t)
                   (let ((starts (sort (mapcar #'overlay-start
                                               (cl-remove-if-not
                                                (lambda (o) (overlay-get o 'olb-visual-span))
                                                (olb-vt-overlays 'line)))
                                       #'<)))
                     (list (nth 1 starts) (+ (nth 1 starts) 100)))))
          (keys " abc def\d\d\d\C-d "))
      (dolist (pos spots)
        (should (equal (list pos (olb-vt-type-at olb-vt-long-line pos keys t t))
                       (list pos (olb-vt-type-at olb-vt-long-line pos keys nil t))))))))

;;; For people to look at

(ert-deftest olb-vt-screenshot ()
  "Save a justified paragraph beside the same one under `visual-line-mode'."
  (skip-unless olb-vt-output-dir)
  (let ((text (concat (olb-vt-paragraph 3) "\n\n" (olb-vt-paragraph 4)))
        (plain (generate-new-buffer "visual-line-mode"))
        (frame (selected-frame))
        (size (list (frame-width) (frame-height))))
    (olb-vt-with-buffer text (:justify t)
      (unwind-protect
          (progn
            (rename-buffer "olb-visual-mode, justified")
            (set-frame-size frame 100 19)
            (let ((left (selected-window)) (right (split-window-right)))
              (set-window-buffer left plain)
              (with-current-buffer plain
                (insert text)
                (text-mode)
                (variable-pitch-mode 1)
                (visual-line-mode 1)
                (set-buffer-modified-p nil))
              (message nil)
              (dolist (b (list plain (current-buffer)))
                (with-current-buffer b
                  (setq-local cursor-type nil)
                  (goto-char (point-min))))
              (olb-vt-settle)
              (should (equal nil (olb-vt-layout-faults right t)))
              (let ((file (expand-file-name "olb-visual-justified.png" olb-vt-output-dir)))
                (if (fboundp 'x-export-frames)
                    (with-temp-file file
                      (set-buffer-multibyte nil)
                      (insert (x-export-frames frame 'png)))
                  ;; An Emacs without Cairo: ImageMagick reads the frame.
                  (call-process "import" nil nil nil "-window"
                                (frame-parameter frame 'outer-window-id) file))
                (olb-vt-log "    screenshot: %s" file)
                (should (> (file-attribute-size (file-attributes file)) 1000)))))
        (kill-buffer plain)
        (apply #'set-frame-size frame size)))))

(provide 'olb-visual-gui-test)

;;; olb-visual-gui-test.el ends here
