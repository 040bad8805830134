;;; olb-fill-main.el --- Fill a text file with the olb module  -*- lexical-binding: t; -*-

;;; Commentary:

;; The command-line job behind `make run':
;;
;;   emacs -Q --batch -L lisp -l olb-fill-main -- MODULE FILE WIDTH
;;
;; loads the module MODULE, reads the plain-text FILE, measures each of
;; its paragraphs in columns, breaks them all in one `olb-c-break-batch'
;; call and prints the text filled to WIDTH columns, every paragraph
;; followed by a line ";; cost C" with its total demerits.

;;; Code:

(require 'olb-fill)

(declare-function olb-c-init "olb-c")
(declare-function olb-c-cleanup "olb-c")
(declare-function olb-c-set-penalties "olb-c")
(declare-function olb-c-break-batch "olb-c")

(defun olb-fill-main--usage ()
  (message "Usage: emacs -Q --batch -L lisp -l olb-fill-main -- MODULE FILE WIDTH")
  (kill-emacs 2))

(defun olb-fill-main (module file width)
  "Print FILE filled to WIDTH columns, broken by the module file MODULE."
  (module-load (expand-file-name module))
  (unless (olb-c-init)
    (error "The olb engine state could not be created"))
  (unwind-protect
      (let ((text (with-temp-buffer
                    (insert-file-contents file)
                    (buffer-string))))
        ;; The defaults, plus a whole line of emergency stretch for the
        ;; paragraphs that cannot be set within half a column a space.
        (olb-c-set-penalties 10 50 100 0.5 100 50.0 0
                             (olb-fill-emergency-stretch width))
        (princ (olb-fill-format
                (olb-fill-text text width
                               (lambda (paragraphs)
                                 (or (olb-c-break-batch paragraphs)
                                     (make-vector (length paragraphs)
                                                  nil)))))))
    (olb-c-cleanup)))

(defun olb-fill-main-command-line ()
  "Run `olb-fill-main' on the arguments that follow \"--\"."
  ;; Take the arguments away from Emacs, which would visit them as files.
  (let ((args (cdr command-line-args-left)))
    (setq command-line-args-left nil)
    (unless (= (length args) 3)
      (olb-fill-main--usage))
    (let ((width (string-to-number (nth 2 args))))
      (unless (and (integerp width) (> width 0)
                   (string-match-p "\\`[0-9]+\\'" (nth 2 args)))
        (olb-fill-main--usage))
      (condition-case err
          (olb-fill-main (nth 0 args) (nth 1 args) width)
        (error
         (message "olb-fill-main: %s" (error-message-string err))
         (kill-emacs 1))))))

(when (and noninteractive (equal (car command-line-args-left) "--"))
  (olb-fill-main-command-line))

(provide 'olb-fill-main)

;;; olb-fill-main.el ends here
