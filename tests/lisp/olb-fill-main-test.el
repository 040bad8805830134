;;; olb-fill-main-test.el --- The fill job, run as a user runs it  -*- lexical-binding: t; -*-

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'olb-fill)
(require 'olb-test-support)

(defun olb-fill-main-test--run (file width)
  "Run the fill job on FILE at WIDTH from the source tree.
Return (EXIT-CODE . OUTPUT)."
  (let ((default-directory (file-name-as-directory olb-test-source-dir)))
    (with-temp-buffer
      (let ((code (call-process (expand-file-name invocation-name
                                                  invocation-directory)
                                nil (list t nil) nil
                                "-Q" "--batch" "-L" "lisp" "-l" "olb-fill-main"
                                "--" olb-test-module file
                                (number-to-string width))))
        (cons code (buffer-string))))))

(defun olb-fill-main-test--sample ()
  (with-temp-buffer
    (insert-file-contents (expand-file-name "lisp/sample.txt" olb-test-source-dir))
    (buffer-string)))

(ert-deftest olb-fill-main-fills-the-sample ()
  "Every line fits, every word keeps its place, every paragraph has a cost."
  (let* ((text (olb-fill-main-test--sample))
         (paragraphs (olb-fill-split-paragraphs text)))
    (dolist (width '(65 40 24))
      (let* ((run (olb-fill-main-test--run "lisp/sample.txt" width))
             (lines (split-string (cdr run) "\n"))
             (costs (cl-remove-if-not (lambda (l) (string-prefix-p ";; cost " l))
                                      lines))
             (text-lines (cl-remove-if (lambda (l) (string-prefix-p ";; " l))
                                       lines)))
        (should (equal (car run) 0))
        (should (= (length costs) (length paragraphs)))
        (dolist (c costs)
          (should (floatp (car (read-from-string (substring c 8))))))
        (dolist (l text-lines)
          (should (<= (string-width l) width)))
        (should (equal (split-string (mapconcat #'identity text-lines "\n"))
                       (split-string text)))
        ;; A blank line between paragraphs, none inside one.
        (should (= (cl-count "" text-lines :test #'equal)
                   (length paragraphs)))))))

(ert-deftest olb-fill-main-costs-match-the-lisp-search ()
  "The printed costs are what the Lisp search finds for the same text."
  (let* ((width 50)
         (run (olb-fill-main-test--run "lisp/sample.txt" width))
         (printed (mapcar (lambda (l) (car (read-from-string (substring l 8))))
                          (cl-remove-if-not
                           (lambda (l) (string-prefix-p ";; cost " l))
                           (split-string (cdr run) "\n"))))
         (olb-kp-emergency-stretch (olb-fill-emergency-stretch width))
         (expected (mapcar #'cdr (olb-fill-text (olb-fill-main-test--sample)
                                                width #'olb-kp-break-batch))))
    (should (equal (car run) 0))
    (should (equal printed expected))))

(ert-deftest olb-fill-main-usage-errors ()
  "Wrong arguments and unreadable files end the job with a failure."
  (should (/= 0 (car (olb-fill-main-test--run "lisp/sample.txt" 0))))
  (should (/= 0 (car (olb-fill-main-test--run "lisp/no-such-file.txt" 40)))))

;;; olb-fill-main-test.el ends here
