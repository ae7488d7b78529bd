"""Writing the files a tool generates, or checking that the written ones are current.

    write_or_check({path: text, ...}, check, 'tools/make_x.py') -> exit code

Writes each text as UTF-8 with '\\n' line ends (making its folder), or with `check` compares
each with the file on disk and names the ones that differ or are missing on standard error;
1 when any is stale, else 0.
"""
import os
import sys


def write_or_check(files, check, tool):
    stale = []
    for path in sorted(files):
        text = files[path]
        if check:
            try:
                with open(path, encoding='utf-8') as f:
                    if f.read() != text:
                        stale.append(path)
            except OSError:
                stale.append(path)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8', newline='\n') as f:
            f.write(text)
    for path in stale:
        print('%s: %s is not current; run %s' % (os.path.basename(tool), path, tool), file=sys.stderr)
    return 1 if stale else 0
