;;; olb-fill-test.el --- The column front end  -*- lexical-binding: t; -*-

;;; Code:

(require 'ert)
(require 'olb-fill)

(ert-deftest olb-fill-measure-prefix-sums ()
  "Prefix entry k counts words 0..k-1 and the space in front of each."
  (let ((items (olb-fill-measure ["ab" "cde" "日本"] 10)))
    (should (equal (append items nil)
                   '([0 200 600 1100] [0 200 600 1100] [0 200 650 1200]
                     [0 100 100] [0 0 0] [0 50 50]
                     [] 0 1000 [0 0 0 0] [0 0 0 0] [] [0 0 0 0] 0 0)))))

(ert-deftest olb-fill-splitting-and-lines ()
  (should (equal (olb-fill-split-paragraphs "one two\nthree\n\n \t\nfour\n\n\n")
                 '("one two\nthree" "four")))
  (should (equal (olb-fill-split-words "  one\ttwo\nthree ") ["one" "two" "three"]))
  (should (equal (olb-fill-lines ["a" "b" "c" "d"] '(1 3 4)) '("a" "b c" "d"))))

(ert-deftest olb-fill-text-with-the-lisp-search ()
  "Filling with the Lisp search keeps words in order within the width."
  (let* ((olb-kp-emergency-stretch (olb-fill-emergency-stretch 12))
         (filled (olb-fill-text "aaa bbb ccc ddd eee fff ggg\n\nhhhhhhhhhhhhhhhh i"
                                12 #'olb-kp-break-batch)))
    (should (equal (mapcar #'car filled)
                   '(("aaa bbb ccc" "ddd eee fff" "ggg") ("hhhhhhhhhhhhhhhh" "i"))))
    (should (equal (olb-fill-format (list (cons '("x y") 100.0) (cons '("z") nil)))
                   "x y\n;; cost 100.0\n\nz\n;; no result\n"))))

;;; olb-fill-test.el ends here
