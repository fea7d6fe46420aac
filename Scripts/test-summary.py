#!/usr/bin/env python3
"""Sums up the ctest runs of one test command from their JUnit files: every skipped test with the
checks it skipped or left unchecked and why, then one line 'N passed, M failed, K skipped'.

  test-summary.py NAME=RESULTS.xml...   (NAME tells the runs apart, e.g. '32-bit build')

A test ends with 77 when it checked nothing or left checks unchecked (ctest: skipped). Its reasons
come from its output: a GoogleTest program's skipped tests with their messages, the end-to-end
run's "NOT CHECKED:" lines and a script's "SKIPPED:" lines."""
import re
import sys
import xml.etree.ElementTree as ElementTree

SKIP_CODE_MESSAGE = 'SKIP_RETURN_CODE'


def gtest_skips(output):
    """(test, reason) for each skipped GoogleTest: the message printed between its start and its
    end, after the line that says 'Skipped'."""
    skips = []
    for m in re.finditer(r'^\[ RUN      \] (\S+)\r?\n(.*?)^\[  SKIPPED \] \1 ', output, re.M | re.S):
        body = m.group(2).replace('\r', '')
        reason = body.split(': Skipped\n', 1)[1] if ': Skipped\n' in body else body
        skips.append((m.group(1), ' '.join(reason.split()) or 'no reason given'))
    return skips


def script_skips(output):
    skips = []
    for line in output.replace('\r', '').split('\n'):
        m = re.match(r'^\s*(?:NOT CHECKED|SKIPPED): (.*)$', line)
        if m:
            skips.append(('', m.group(1).strip()))
    return skips


def main(args):
    passed = failed = skipped = 0
    listed = []
    for arg in args:
        run, path = arg.split('=', 1)
        try:
            cases = ElementTree.parse(path).getroot().iter('testcase')
        except (OSError, ElementTree.ParseError) as e:
            print('%s: no results (%s)' % (run, e))
            failed += 1
            continue
        for case in cases:
            status = case.get('status')
            name = case.get('name')
            skip = case.find('skipped')
            if status == 'run':
                passed += 1
            elif status == 'disabled' or (status == 'notrun' and skip is not None
                                          and skip.get('message', '').startswith(SKIP_CODE_MESSAGE)):
                skipped += 1
                output = case.findtext('system-out') or ''
                reasons = gtest_skips(output) + script_skips(output) if status == 'notrun' else []
                if not reasons:
                    reasons = [('', 'disabled' if status == 'disabled' else 'no reason in its output')]
                for check, reason in reasons:
                    listed.append('%s: %s%s: %s' % (run, name, ' ' + check if check else '', reason))
            else:
                failed += 1
    if listed:
        print('Skipped or not checked:')
        for line in listed:
            print('  ' + line)
    print('%d passed, %d failed, %d skipped' % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
