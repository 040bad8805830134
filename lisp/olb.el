;;; olb.el --- Knuth-Plass total-fit line breaking  -*- lexical-binding: t; -*-

;; Copyright (C) 2026 The olb developers

;; Author: The olb developers
;; Maintainer: The olb developers
;; Version: 0.1.0
;; Package-Requires: ((emacs "28.1"))
;; Keywords: text, wp, fill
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

;; olb breaks paragraphs into lines the way TeX does: among all the
;; admissible ways of breaking a paragraph it picks the one with the
;; least total demerits, instead of filling each line greedily.
;;
;; This file is the entry point.  It loads the engine (the C++ dynamic
;; module when it can, else the same search in plain Lisp, `olb-kp'),
;; holds the customization group `olb' with the options and their
;; defaults, and pushes the settings to whichever engine is loaded
;; (`olb-push-settings').  A paragraph goes one way: `olb-measure'
;; measures it, `olb-break' breaks it (`olb-break-paragraph'), and
;; `olb-fill' changes the text, `olb-visual' shows it and `olb-shr'
;; sets shr's rendering.
;;
;; Installed as a package (M-x package-install-file on the package
;; file that `make package' writes), every command is autoloaded, as
;; for any package.  From the source tree, after `make build' (which
;; also byte-compiles the Lisp files and writes lisp/olb-autoloads.el),
;;
;;   (add-to-list 'load-path "/path/to/olb/lisp")
;;   (require 'olb-autoloads)      ; or (require 'olb), which loads it
;;   (global-olb-fill-mode 1)      ; M-q and fill-region break optimally
;;
;; makes every command available in the same way: `olb-fill-mode',
;; `global-olb-fill-mode', `olb-fill-paragraph', `olb-fill-region',
;; `olb-visual-mode' for display-only wrapping, `global-olb-visual-mode',
;; `olb-explain-paragraph' and `olb-module-compile'.
;;
;; M-x olb-module-compile builds the module from the C++ sources that
;; come with the package, into the package's directory (or build/ in
;; the source tree), where olb finds it at the next start: with CMake,
;; or with a plain call of the C++ compiler where CMake is missing.
;; Without the module olb uses the Lisp search, which gives the same
;; breaks, only slower.

;;; Code:

(require 'olb-kp)

(defgroup olb nil
  "Knuth-Plass total-fit line breaking."
  :group 'fill
  :prefix "olb-")

(defconst olb--directory
  (file-name-directory (or load-file-name buffer-file-name default-directory))
  "The folder that holds olb's Lisp files.")

(defconst olb--source-directory
  (if (file-exists-p (expand-file-name "CMakeLists.txt" olb--directory))
      olb--directory
    (file-name-directory (directory-file-name olb--directory)))
  "The folder that holds the module's CMakeLists.txt and src/.
An installed package has them beside its Lisp files; the source
tree has them above lisp/.")

(defcustom olb-module-file
  ;; Beside the Lisp files the module is named after the feature it
  ;; provides: an olb.so there would shadow olb.elc for `require'.
  (if (equal olb--source-directory olb--directory)
      (expand-file-name (concat "olb-c" (or module-file-suffix ".so"))
                        olb--directory)
    (expand-file-name (concat "build/olb" (or module-file-suffix ".so"))
                      olb--source-directory))
  "File name of the olb dynamic module.
By default it lies in the package's directory, or in build/ of the
source tree, where `olb-module-compile' builds it.  When it is
missing or cannot be loaded, olb breaks lines with the plain Lisp
search instead."
  :type 'file)

;;; The engine: module or Lisp

(declare-function olb-c-init "ext:olb-c" ())
(declare-function olb-c-cleanup "ext:olb-c" ())
(declare-function olb-c-set-penalties "ext:olb-c"
                  (line-penalty hyphen-penalty fitness-penalty last-line-ratio
                                &optional consec-hyphen-penalty
                                last-line-short-penalty extra-stretch
                                emergency-stretch))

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

(defvar compilation-environment)

;;;###autoload
(defun olb-module-compile ()
  "Build the olb module from its sources, then use it.
The module is written to `olb-module-file', by CMake when it is
installed, else by a plain call of the C++ compiler.  The build runs
in a compilation buffer; when it succeeds, the module is used from
then on, and found again at the next start."
  (interactive)
  (require 'compile)
  (require 'ansi-color)
  (let* ((default-directory olb--source-directory)
         (command (olb--module-build-command))
         ;; The build tools colour their output for a terminal, and
         ;; some of them always; the compilation buffer shows text.
         (compilation-environment (append '("TERM=dumb" "CLICOLOR=0"
                                            "CLICOLOR_FORCE=0")
                                          compilation-environment)))
    (make-directory (file-name-directory (expand-file-name olb-module-file)) t)
    (with-current-buffer (compilation-start command)
      (add-hook 'compilation-filter-hook #'ansi-color-compilation-filter nil t)
      (add-hook 'compilation-finish-functions #'olb--compiled nil t))))

(defun olb--module-build-command ()
  "Return the shell command that builds `olb-module-file' from the sources.
It runs in `olb--source-directory'."
  (let* ((module (expand-file-name olb-module-file))
         (cmake (executable-find "cmake"))
         (built (expand-file-name (concat "build/olb" (or module-file-suffix ".so"))
                                  olb--source-directory)))
    (if cmake
        (concat
         (mapconcat #'shell-quote-argument
                    (list cmake "-S" "." "-B" "build" "-DCMAKE_BUILD_TYPE=Release"
                          "-DOLB_BUILD_TESTS=OFF" "-DCMAKE_COLOR_DIAGNOSTICS=OFF"
                          "-DCMAKE_COLOR_MAKEFILE=OFF")
                    " ")
         " && "
         (mapconcat #'shell-quote-argument
                    (list cmake "--build" "build" "--target" "olb") " ")
         ;; A new file under the old name: an Emacs that has the old
         ;; module loaded keeps reading its own copy.
         (unless (equal module built)
           (concat " && "
                   (mapconcat #'shell-quote-argument
                              (list cmake "-E" "copy" built (concat module ".new"))
                              " ")
                   " && "
                   (mapconcat #'shell-quote-argument
                              (list cmake "-E" "rename" (concat module ".new") module)
                              " "))))
      (let ((compiler (or (executable-find "c++") (executable-find "g++")
                          (executable-find "clang++"))))
        (unless compiler
          (user-error "Building the olb module needs CMake or a C++ compiler; install one (such as cmake and g++) and try again"))
        (mapconcat #'shell-quote-argument
                   (append (list compiler "-std=c++17" "-O2" "-shared" "-fPIC"
                                 "-DNDEBUG" "-fvisibility=hidden"
                                 "-fdiagnostics-color=never" "-Isrc")
                           (mapcar (lambda (file) (concat "src/" file))
                                   (directory-files "src" nil "\\.cpp\\'"))
                           (list "-o" module "-lpthread"))
                   " ")))))

(defun olb--compiled (_buffer status)
  "Use the module that a successful build made.
STATUS is how the build ended."
  (when (string-prefix-p "finished" status)
    (cond
     ((featurep 'olb-c)
      (message "olb: the new module is used from the next start of Emacs"))
     (t
      (when (eq olb--backend 'lisp)
        (setq olb--backend nil))
      (message "olb: the engine is now the %s" (if (eq (olb-backend) 'module)
                                                   "module" "Lisp search"))))))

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
        (olb-push-settings 100 nil nil t)
      ((olb-kp-invalid-input error)
       (set-default symbol old)
       (setq olb--pushed nil)
       (user-error "Invalid value %S for `%s': %s" value symbol
                   (error-message-string err))))))

(defcustom olb-line-penalty 10
  "Base penalty of every line; more lines cost more.
A line's demerits are the square of this plus its badness; 10, TeX's
value, makes a line cost 100 demerits when it is set perfectly, so
that fewer lines win between settings of like badness.  The engine's
default is the same."
  :type 'integer :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-hyphen-penalty 50
  "Penalty of a line that ends at a hyphen.
Its square is added to the line's demerits: 50, TeX's value, adds
2500, what a line of badness 40 costs, so a hyphen is taken only
where it spares lines about that loose.  The engine's default is the
same."
  :type 'integer :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-fitness-penalty 100
  "Penalty of a line whose tightness jumps by two classes or more.
The four tightness classes are tight, decent, loose and very loose;
a jump is measured from the line before.  100, the engine's default,
weighs a jump like one line of badness 0 more: enough to choose the
evener of two settings that are otherwise alike, too little to
loosen lines for it."
  :type 'integer :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-last-line-ratio 0.5
  "Fill ratio, from 0 to 1, below which a paragraph's last line is charged.
It has an effect only while `olb-last-line-short-penalty' is above
0.  0.5, the engine's default, charges a last line that fills less
than half of its width."
  :type 'number :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-consec-hyphen-penalty 100
  "Multiplier of the penalty for runs of hyphenated lines.
A line that ends at a hyphen after K such lines in a row adds this
times (K+1) squared to its demerits, so that hyphens rarely stack up
at the right edge.  100 is the engine's default."
  :type 'integer :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-last-line-short-penalty 0.0
  "Multiplier of the charge for a short last line; 0 charges nothing.
A last line that fills less than `olb-last-line-ratio' of its width
adds this times its unfilled part to the line penalty before that is
squared.  The package's default, 0, differs from the engine's 50.0:
it sets a last line of any length, as TeX does, because pulling words
down to lengthen the last line loosens the lines above it.  The
one-word last line, the short line that readers notice, is kept away
by `olb-avoid-one-word-last-line' instead."
  :type 'number :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-space-width 1.0
  "Width of an interword space, as a multiple of the font's space.
It applies where spaces are displayed (`olb-visual-mode'); filled
text has spaces of one column.  1 keeps the font's own space, as
Emacs shows it."
  :type 'number :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-space-stretch 1.0
  "How far a space of justified text may stretch, as a multiple of its width.
1 lets a space grow to twice its width before the line counts as
very loose (badness 100): twice the stretch of TeX's fonts, because
a line of text in columns has few spaces to share its slack."
  :type 'number :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-space-shrink 0.3
  "How far a space of justified text may shrink, as a multiple of its width.
Filled text in columns never shrinks its spaces below one column.
0.3 lets a displayed space lose under a third of its width, about
what TeX's fonts allow, so that spaces never read as missing."
  :type 'number :set #'olb--set :initialize #'custom-initialize-default)

(defcustom olb-ragged-stretch 15.0
  "Stretch at the end of every ragged-right line, in columns.
The smaller it is, the more even the right edge, at the price of
lines that cannot be set without the emergency stretch.  15 lets a
ragged line end up to 15 columns short before it counts as very
loose (badness 100); a line 7 columns short has badness 10, so the
search evens the edge without forcing lines out of reach."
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

(defcustom olb-avoid-one-word-last-line t
  "Non-nil means that a paragraph ends on a line of one word only when it must.
Such a paragraph is set otherwise whenever it has a setting without a
line too wide.  nil leaves the last line to the search, which prefers
a lone last word to any setting that needs the emergency stretch."
  :type 'boolean :group 'olb)

(defun olb-units (columns unit)
  "Return COLUMNS of the measuring model in units, UNIT units a column.
The value is an integer that the engine takes: rounded, and clamped
to 0 .. 2^31-1."
  (max 0 (min 2147483647 (round (* columns unit)))))

(defun olb-emergency-stretch-columns (justify)
  "Return the emergency stretch in columns for lines justified when JUSTIFY.
nil means one as wide as the line: `olb-emergency-stretch', or while
that is nil 3 columns for justified lines and nil for ragged ones."
  (or olb-emergency-stretch
      (and justify olb--justified-emergency-stretch)))

(defun olb-push-settings (unit justify width &optional lisp-only)
  "Give the engine the settings for lines of WIDTH units, UNIT units a column.
JUSTIFY non-nil means justified text, which has no ragged-right
stretch.  WIDTH non-nil grants an emergency stretch as wide as the
line instead of `olb-emergency-stretch'.  With LISP-ONLY, set only
the Lisp search.  The options are checked first: a value the
measuring model cannot take signals `olb-kp-invalid-input'."
  (dolist (x (list olb-space-width olb-space-stretch olb-space-shrink
                   olb-ragged-stretch (or olb-emergency-stretch 0)
                   olb-hyphen-protrude))
    (unless (and (numberp x) (>= x 0))
      (signal 'olb-kp-invalid-input
              (list "The measuring model needs numbers of 0 or more"))))
  (let ((args (list olb-line-penalty olb-hyphen-penalty olb-fitness-penalty
                    olb-last-line-ratio olb-consec-hyphen-penalty
                    olb-last-line-short-penalty
                    (if justify 0 (olb-units olb-ragged-stretch unit))
                    (or width
                        (let ((e (olb-emergency-stretch-columns justify)))
                          (if e (olb-units e unit) 0))))))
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

(defun olb-use-settings (unit justify width)
  "Make the engine hold the settings of `olb-push-settings' for its arguments.
UNIT, JUSTIFY and WIDTH are as there.  The settings are pushed only
when the engine holds others, or when an option has changed since."
  (let ((key (list unit (and justify t) width)))
    (unless (equal olb--pushed key)
      (apply #'olb-push-settings key))))

(defun olb-hold-penalties (unit justify)
  "Make the engine hold the penalties of the options.
When it holds no settings, push those for UNIT units a column and
JUSTIFY.  Any settings pushed hold the same penalties: a caller that
hands the engine the stretches and widths itself needs no more."
  (unless olb--pushed (olb-push-settings unit justify nil)))

;;; Unloading

(defvar unload-function-defs-list)

(defun olb-unload-leftovers ()
  "Remove the rest of the olb feature being unloaded.
The unload function of each of olb's files calls it.  Unloading
keeps the minor modes in the mode line and in Emacs's lists of
modes, the tags of structure types, and the groups that `defgroup'
notes by file; this removes them, from the definitions that
`unload-feature' is about to undo, and the groups all at once."
  (let ((kept nil))
    (dolist (entry custom-current-group-alist)
      (unless (and (symbolp (cdr entry))
                   (string-match-p "\\`olb\\(-\\|\\'\\)" (symbol-name (cdr entry))))
        (push entry kept)))
    (setq custom-current-group-alist (nreverse kept)))
  (dolist (def unload-function-defs-list)
    (cond
     ((and (symbolp def) (memq def minor-mode-list))
      (setq minor-mode-alist (assq-delete-all def minor-mode-alist))
      (setq minor-mode-map-alist (assq-delete-all def minor-mode-map-alist))
      (setq minor-mode-list (delq def minor-mode-list)))
     ((eq (car-safe def) 'define-type)
      (let ((type (cdr def)))
        ;; Its own tags, and its name among those of the types it
        ;; includes.
        (makunbound (intern (format "cl-struct-%s-tags" type)))
        (mapatoms (lambda (symbol)
                    (when (and (boundp symbol)
                               (string-match-p "\\`cl-struct-.*-tags\\'"
                                               (symbol-name symbol))
                               (consp (symbol-value symbol)))
                      (set symbol (delq type (symbol-value symbol)))))))))))

(defun olb-unload-function ()
  "Release the module's engine state and the customization group.
Emacs cannot unload a module, so `olb-c' stays loaded, without its
state; loading olb again creates a new one."
  (olb--release)
  (put 'fill 'custom-group (delete '(olb custom-group) (get 'fill 'custom-group)))
  (olb-unload-leftovers)
  ;; Go on with the standard unloading.
  nil)

;; As a package manager would, loading olb makes every command of
;; the package available: the autoloads file that `make build' or the
;; package manager wrote beside this one defines them.
(unless (featurep 'olb-autoloads)
  (load (expand-file-name "olb-autoloads" olb--directory) t t))

(provide 'olb)

;;; olb.el ends here
