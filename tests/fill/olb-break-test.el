;;; olb-break-test.el --- The breaking room on measured paragraphs  -*- lexical-binding: t; -*-

;;; Commentary:

;; `olb-break-paragraph' on the paragraphs of lisp/sample.txt, measured
;; in columns as filling measures them, with each kind of rule against
;; breaks: none, a list of gaps, and a function asked about the breaks
;; the search chooses.  The engine itself is the oracle where the room
;; has nothing to add: with no rule and no word too wide, its breaks are
;; the search's own on the whole paragraph.  Where it has something to
;; add, the tests check what it promises: no line ends at a refused gap,
;; no line is too wide, a word too wide for a line stands alone, and a
;; paragraph that the search ends on a lone word is set otherwise when
;; shr's rule asks for it and a setting without a line too wide exists.

;;; Code:

(require 'cl-lib)
(require 'ert)
(require 'olb-fill)

(defvar olb-test-source-dir)

(defun olb-bt-paragraphs ()
  "The paragraphs of lisp/sample.txt, each as one string."
  (with-temp-buffer
    (insert-file-contents (expand-file-name "lisp/sample.txt" olb-test-source-dir))
    (split-string (buffer-string) "\n\n+" t "[ \n]+")))

(defmacro olb-bt-with-measure (text width &rest body)
  "Run BODY with `m' bound to TEXT measured in columns for WIDTH."
  (declare (indent 2))
  `(with-temp-buffer
     (insert ,text)
     (text-mode)
     (let ((m (olb-measure-columns (point-min) (point-max) "[ \t]*" ,width ,width)))
       ,@body)))

(defun olb-bt-lines (breaks)
  "The lines of BREAKS as pairs (FROM . TO) of box indices."
  (let ((from 0) (lines nil))
    (dolist (to breaks (nreverse lines))
      (push (cons from to) lines)
      (setq from to))))

(defun olb-bt-refused (m)
  "Every third gap of M, where no line may end."
  (cl-loop for k from 3 below (olb-measure-count m) by 3 collect k))

(ert-deftest olb-break-paragraph-keeps-every-rule ()
  "Each kind of rule is kept, and no rule at all leaves the search's breaks."
  (let ((checked 0))
    (dolist (text (olb-bt-paragraphs))
      (dolist (width '(30 45 65))
        (dolist (justify '(nil t))
          (olb-bt-with-measure text width
            (let* ((n (olb-measure-count m))
                   (refused (olb-bt-refused m))
                   (asked nil)
                   (rules (list nil refused
                                (lambda (m k)
                                  (should (olb-measured-p m))
                                  (push k asked)
                                  (memq k refused)))))
              ;; No word of the sample is too wide, nor two that a
              ;; refused gap joins.
              (should-not (cl-loop for k below n
                                   thereis (> (aref (olb-measured-widths m) k)
                                              (olb-break-line-width m k))))
              (should-not (cl-loop for k in refused
                                   thereis (olb-break-too-wide-p m (1- k) (1+ k))))
              (dolist (rule rules)
                (let ((breaks (car (olb-break-paragraph m justify rule))))
                  (should (equal breaks (sort (copy-sequence breaks) #'<)))
                  (should (= (car (last breaks)) n))
                  (dolist (line (olb-bt-lines breaks))
                    (should (<= (olb-break-natural-width m (car line) (cdr line))
                                (olb-break-line-width m (car line)))))
                  (if (null rule)
                      (should (equal breaks
                                     (car (olb-break (olb-break-items m 0 n justify)
                                                     (olb-measured-unit m) justify))))
                    (should-not (cl-intersection breaks refused))
                    (setq checked (1+ checked)))))
              ;; The function is asked about no gap that a list would
              ;; not hold.
              (should (cl-every (lambda (k) (< 0 k n)) asked)))))))
    (should (> checked 0))))

(ert-deftest olb-break-paragraph-sets-a-wide-word-alone ()
  "A word too wide for any line stands on a line of its own, whatever the rules."
  (let* ((wide (make-string 40 ?x))
         (text (concat "The ferry across the estuary leaves every hour "
                       wide " from a wooden pier that leans a little to the east.")))
    (olb-bt-with-measure text 30
      (let ((at (cl-loop for i below (olb-measure-count m)
                         when (> (aref (olb-measured-widths m) i)
                                 (olb-break-line-width m i))
                         collect i)))
        (should (= (length at) 1))
        (let ((w (car at)))
          (dolist (rule (list nil (list 2 3) (lambda (_m k) (memq k '(2 3)))))
            (dolist (justify '(nil t))
              (let ((breaks (car (olb-break-paragraph m justify rule))))
                (should (memq w breaks))
                (should (memq (1+ w) breaks))))))))))

(ert-deftest olb-break-paragraph-keeps-a-last-word-company ()
  "With shr's rule, a lone last word is kept with the one before where it can be."
  (let ((olb-avoid-one-word-last-line nil) (found 0) (moved 0))
    (dolist (text (olb-bt-paragraphs))
      (dolist (justify '(nil t))
        (cl-loop
         for width from 12 to 70 do
         (olb-bt-with-measure text width
           (let* ((n (olb-measure-count m))
                  (alone (car (olb-break-paragraph m justify))))
             ;; A paragraph with a word too wide is broken in runs.
             (when (and (> n 3) (= (car (last alone 2)) (1- n))
                        (cl-loop for k below n
                                 never (> (aref (olb-measured-widths m) k)
                                          (olb-break-line-width m k))))
               (let* ((together (car (olb-break-paragraph m justify nil t)))
                      (items (olb-break-items m 0 n justify (list (1- n))))
                      (other (olb-break items (olb-measured-unit m) justify)))
                 (setq found (1+ found))
                 (if (and other (not (olb-break-overfull-p items (car other))))
                     (progn (should (equal together (car other)))
                            (should-not (= (car (last together 2)) (1- n)))
                            (setq moved (1+ moved)))
                   (should (equal together alone))))))))))
    (should (> moved 0))))

(ert-deftest olb-break-shares-add-up ()
  "Parting an amount among weights gives whole shares that add up to it."
  (dolist (case '((7 [1 1 1]) (10 [100 200 100 100]) (3 [1 1 1 1 1 1 1])
                  (-5 [2 3 5]) (0 [1 2]) (250 [150.0 100 0 150.0])))
    (pcase-let ((`(,extra ,weights) case))
      (dolist (nearest '(nil t))
        (let* ((shares (olb-break-shares extra weights 0 (length weights) nearest))
               (total (apply #'+ (append weights nil)))
               (cum 0) (given 0))
          (should (= (length shares) (length weights)))
          (should (= (apply #'+ (append shares nil)) extra))
          (dotimes (i (length weights))
            (setq cum (+ cum (aref weights i))
                  given (+ given (aref shares i)))
            (should (integerp (aref shares i)))
            ;; The running sum is the exact one, rounded.
            (should (< (abs (- given (/ (* extra cum) (float total)))) 1))))))))

(provide 'olb-break-test)

;;; olb-break-test.el ends here
