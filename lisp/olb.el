;;; olb.el --- Knuth-Plass total-fit line breaking  -*- lexical-binding: t; -*-

;; Version: 0.1.0
;; Package-Requires: ((emacs "28.1"))
;; Keywords: text, wp, fill

;;; Commentary:

;; olb breaks paragraphs into lines the way TeX does: among all the
;; admissible ways of breaking a paragraph it picks the one with the
;; least total demerits, instead of filling each line greedily.
;;
;; This file is the entry point.  It loads the engine (the C++ dynamic
;; module when it can, else the same search in plain Lisp, `olb-kp'),
;; holds the customization group `olb', pushes the settings to
;; whichever engine is loaded, and breaks measured paragraphs with
;; `olb-break'.  Measuring text is `olb-measure's business, changing it
;; `olb-fill's and showing it `olb-visual's.
;;
;; Use it with
;;
;;   (require 'olb)
;;   (global-olb-fill-mode 1)      ; M-q and fill-region break optimally
;;
;; or `olb-visual-mode' for display-only wrapping.  Build the module
;; with M-x olb-module-compile; without it olb uses the Lisp search,
;; which gives the same breaks, only slower.

;;; Code:

(require 'olb-kp)

(defgroup olb nil
  "Knuth-Plass total-fit line breaking."
  :group 'fill
  :prefix "olb-")

(defconst olb--source-directory
  (file-name-directory
   (directory-file-name
    (file-name-directory (or load-file-name buffer-file-name
                             default-directory))))
  "The package's source tree: the folder that holds lisp/ and src/.")

(defcustom olb-module-file
  (expand-file-name (concat "build/olb" (or module-file-suffix ".so"))
                    olb--source-directory)
  "File name of the olb dynamic module.
When it is missing or cannot be loaded, olb breaks lines with the
plain Lisp search instead."
  :type 'file)

;;; The engine: module or Lisp

(declare-function olb-c-init "olb-c")
(declare-function olb-c-cleanup "olb-c")
(declare-function olb-c-set-penalties "olb-c")
(declare-function olb-c-break-with-arrays "olb-c")
(declare-function olb-c-fill-text "olb-c")

(defvar olb--backend nil
  "The loaded engine: `module', `lisp', or nil before the first use.")

(defvar olb--pushed nil
  "The measure for which the engine holds the settings.
A list (UNIT JUSTIFY WIDTH), or nil when the settings must be pushed
again before the next search.")

(defun olb--load-module ()
  "Load the module and create its engine state; return nil on failure.
The reason for a failure is shown once in the echo area."
  (let ((reason
         (cond
          ((featurep 'olb-c) nil)
          ((not (and (fboundp 'module-load) module-file-suffix))
           "this Emacs has no module support")
          ((not (file-readable-p olb-module-file))
           (format "%s is missing (M-x olb-module-compile builds it)"
                   olb-module-file))
          (t (condition-case err
                 (progn (module-load olb-module-file) nil)
               (error (error-message-string err)))))))
    (cond
     (reason
      (message "olb: using the Lisp search: %s" reason)
      nil)
     ((olb-c-init)
      (add-hook 'kill-emacs-hook #'olb--release)
      t)
     (t
      (message "olb: using the Lisp search: the engine state could not be created")
      nil))))

(defun olb--release ()
  "Release the module's engine state."
  (when (eq olb--backend 'module)
    (olb-c-cleanup)
    (setq olb--backend nil)))

(defun olb-backend ()
  "Return the engine that breaks lines: `module' or `lisp'.
The first call loads the module, or settles on the Lisp search when
the module cannot be loaded."
  (or olb--backend
      (progn
        (setq olb--backend (if (olb--load-module) 'module 'lisp))
        (setq olb--pushed nil)
        olb--backend)))

;;;###autoload
(defun olb-module-compile ()
  "Build the olb module with CMake in the package's source tree.
The build runs in a compilation buffer; when it succeeds, the module
is loaded and used from then on."
  (interactive)
  (unless (executable-find "cmake")
    (user-error "Building the olb module needs cmake; install it and try again"))
  (let ((default-directory olb--source-directory))
    (with-current-buffer
        (compile (concat "cmake -S . -B build -DCMAKE_BUILD_TYPE=Release"
                         " -DOLB_BUILD_TESTS=OFF && cmake --build build --target olb"))
      (add-hook 'compilation-finish-functions #'olb--compiled nil t))))

(defun olb--compiled (_buffer status)
  "Use the module that a successful build made; STATUS says how it ended."
  (when (string-prefix-p "finished" status)
    (when (eq olb--backend 'lisp)
      (setq olb--backend nil))
    (message "olb: the engine is now the %s" (if (eq (olb-backend) 'module)
                                                 "module" "Lisp search"))))

;;; Settings

(defun olb--set (symbol value)
  "Set the olb option SYMBOL to VALUE, once the engine accepts it.
A value the engine rejects leaves the old one in force and gives a
`user-error' that names the option."
  (let ((old (and (boundp symbol) (default-value symbol))))
    (set-default symbol value)
    (setq olb--pushed nil)
    ;; Every option is checked against the engine's own rules; both
    ;; engines check alike, so the Lisp search stands in for the module
    ;; while it is not loaded yet.
    (condition-case err
        (olb--push-settings 100 nil nil t)
      ((olb-kp-invalid-input error)
       (set-default symbol old)
       (setq olb--pushed nil)
       (user-error "Invalid value %S for `%s': %s" value symbol
                   (error-message-string err))))))

(defcustom olb-line-penalty 10
  "Base penalty of every line; more lines cost more."
  :type 'integer :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-hyphen-penalty 50
  "Penalty of a line that ends at a hyphen."
  :type 'integer :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-fitness-penalty 100
  "Penalty of a line whose tightness jumps by two classes or more.
The four tightness classes are tight, decent, loose and very loose;
a jump is measured from the line before."
  :type 'integer :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-last-line-ratio 0.5
  "Fill ratio, from 0 to 1, below which a paragraph's last line is charged."
  :type 'number :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-consec-hyphen-penalty 100
  "Multiplier of the penalty for runs of hyphenated lines."
  :type 'integer :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-last-line-short-penalty 0.0
  "Multiplier of the charge for a short last line; 0 charges nothing."
  :type 'number :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-space-width 1.0
  "Width of an interword space, as a multiple of the font's space.
It applies where spaces are displayed (`olb-visual-mode'); filled
text has spaces of one column."
  :type 'number :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-space-stretch 1.0
  "How far a space of justified text may stretch, as a multiple of its width."
  :type 'number :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-space-shrink 0.3
  "How far a space of justified text may shrink, as a multiple of its width.
Filled text in columns never shrinks its spaces below one column."
  :type 'number :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-ragged-stretch 15.0
  "Stretch at the end of every ragged-right line, in columns.
The smaller it is, the more even the right edge, at the price of
lines that cannot be set without the emergency stretch."
  :type 'number :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-emergency-stretch nil
  "Stretch granted to every line of a paragraph that cannot be set otherwise.
It is counted in columns.  When even that leaves no way to set the
paragraph, or leaves a line too wide, its lines get a stretch as wide
as the line itself, which makes every line that is not too wide
acceptable.  nil chooses by measurement: 3 columns for justified
lines, and for ragged-right lines, which have the ragged-right
stretch already, as wide as the line."
  :type '(choice (const :tag "Chosen by measurement" nil) number)
  :set #'olb--set :initialize #'custom-initialize-default)

(defconst olb--justified-emergency-stretch 3.0
  "The emergency stretch of justified lines, in columns.
It applies while `olb-emergency-stretch' is nil.")

(defcustom olb-hyphen-protrude 0.0
  "How far a line that ends at a hyphen may reach past the line's end, in columns.
A little protrusion, such as half a hyphen, lets the hyphen hang
into the margin, where the eye reads the edge as straighter."
  :type 'number :set #'olb--set :initialize #'custom-initialize-default)

(defun olb--units (columns unit)
  "COLUMNS of the model in measuring units, UNIT a column: an integer."
  (max 0 (min 2147483647 (round (* columns unit)))))

(defun olb--emergency-stretch (justify)
  "The emergency stretch in columns for JUSTIFY lines.
nil means one as wide as the line."
  (or olb-emergency-stretch
      (and justify olb--justified-emergency-stretch)))

(defun olb--push-settings (unit justify width &optional lisp-only)
  "Give the engine the settings for lines of WIDTH units, UNIT units a column.
JUSTIFY non-nil means justified text, which has no ragged-right
stretch.  WIDTH non-nil grants an emergency stretch as wide as the
line instead of `olb-emergency-stretch'.  With LISP-ONLY, set only
the Lisp search."
  (dolist (x (list olb-space-width olb-space-stretch olb-space-shrink
                   olb-ragged-stretch (or olb-emergency-stretch 0)
                   olb-hyphen-protrude))
    (unless (and (numberp x) (>= x 0))
      (signal 'olb-kp-invalid-input
              (list "The measuring model needs numbers of 0 or more"))))
  (let ((args (list olb-line-penalty olb-hyphen-penalty olb-fitness-penalty
                    olb-last-line-ratio olb-consec-hyphen-penalty
                    olb-last-line-short-penalty
                    (if justify 0 (olb--units olb-ragged-stretch unit))
                    (or width
                        (let ((e (olb--emergency-stretch justify)))
                          (if e (olb--units e unit) 0))))))
    (apply #'olb-kp-set-penalties args)
    (if lisp-only
        ;; The Lisp search no longer holds what the key says.
        (setq olb--pushed nil)
      (when (eq (olb-backend) 'module)
        (condition-case err
            (apply #'olb-c-set-penalties args)
          (olb-c-invalid-input
           (signal 'olb-kp-invalid-input (cdr err)))))
      (setq olb--pushed (list unit justify width)))))

;;; Breaking

(defun olb--search (items unit justify wide)
  "Break ITEMS measured at UNIT a column; WIDE for a line-wide emergency stretch.
JUSTIFY non-nil when the lines are justified."
  (let ((backend (olb-backend))
        (key (list unit (and justify t)
                   (and (or wide (null (olb--emergency-stretch justify)))
                        (aref items 8)))))
    (unless (equal olb--pushed key)
      (apply #'olb--push-settings key))
    (if (eq backend 'module)
        (olb-c-break-with-arrays
         (aref items 0) (aref items 1) (aref items 2) (aref items 3)
         (aref items 4) (aref items 5) (aref items 6) (aref items 7)
         (aref items 8) (aref items 9) (aref items 10) (aref items 11)
         (aref items 12) (aref items 13) (aref items 14))
      (olb-kp-break-with-arrays
       (aref items 0) (aref items 1) (aref items 2) (aref items 3)
       (aref items 4) (aref items 5) (aref items 6) (aref items 7)
       (aref items 8) (aref items 9) (aref items 10) (aref items 11)
       (aref items 12) (aref items 13) (aref items 14)))))

(defun olb-break-overfull-p (items breaks)
  "Non-nil when a line of ITEMS that ends at BREAKS is too wide but not a lone box.
Such a line is the final pass's last resort where the emergency
stretch left a stretch of the paragraph too loose to set, or where
no break may part the words it holds.  A line is
too wide as the search judges it: when even its shrunk width exceeds
the width available, or for the last line its natural width."
  (let* ((ideal (aref items 0)) (minimum (aref items 1))
         (glue (aref items 3)) (shrink (aref items 4))
         (hyphens (append (aref items 6) nil))
         (n (1- (length ideal)))
         (start 0) (found nil))
    (while (and breaks (not found))
      (let* ((end (car breaks))
             (hyphen (memql (1- end) hyphens))
             (set (if (= end n)
                      (- (aref ideal end) (aref ideal start) (aref glue start))
                    (- (aref minimum end) (aref minimum start)
                       (- (aref glue start) (aref shrink start)))))
             (available (+ (if (and (= start 0) (> (aref items 14) 0))
                               (aref items 14)
                             (aref items 8))
                           (if hyphen (aref items 13)
                             (aref (aref items 12) end)))))
        (when (and (> end (1+ start))
                   (> (+ set (if hyphen (aref items 7) 0)) available))
          (setq found t))
        (setq start end breaks (cdr breaks))))
    found))

(defun olb-break (items unit justify)
  "Break the measured paragraph ITEMS; return (BREAKS . COST) or nil.
ITEMS is the vector of the fifteen items of `olb-c-break-with-arrays',
measured at UNIT units a column; JUSTIFY non-nil when the lines are to
be justified.  BREAKS is the ascending list of the gaps that end the
lines.  A paragraph that the emergency stretch cannot set, or sets
only with a line that is too wide, is broken again with a stretch as
wide as its lines."
  (let ((result (olb--search items unit justify nil)))
    (if (and (olb--emergency-stretch justify)
             (or (null result)
                 (olb-break-overfull-p items (car result))))
        (or (olb--search items unit justify t) result)
      result)))

(provide 'olb)

;;; olb.el ends here
