"""Print pyphen's hyphenation points for each word read from stdin.

    /usr/bin/python3 pyphen-points.py DICTIONARY < words > points

Words come one a line in UTF-8; every output line is the word, a tab
and its points separated by spaces.  pyphen does not read the minimums
from the file, so they are read here and handed to it.
"""
import sys

import pyphen


def minimums(path):
    left, right = 2, 2
    with open(path, 'rb') as f:
        for raw in f:
            fields = raw.split()
            if len(fields) == 2 and fields[0] == b'LEFTHYPHENMIN':
                left = int(fields[1])
            elif len(fields) == 2 and fields[0] == b'RIGHTHYPHENMIN':
                right = int(fields[1])
    return left, right


def main():
    path = sys.argv[1]
    left, right = minimums(path)
    dic = pyphen.Pyphen(filename=path, left=left, right=right)
    out = []
    for word in sys.stdin.buffer.read().decode('utf-8').split('\n'):
        if word:
            out.append(word + '\t' + ' '.join(str(p) for p in dic.positions(word)))
    sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))


main()
