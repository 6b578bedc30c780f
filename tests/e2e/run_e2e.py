#!/usr/bin/env python3
"""Runs end-to-end test modules of this folder on a private desktop.

    run_e2e.py --binary build/release/src/tonekasteel [--drag-source build/release/tests/e2e/tk_dragsource]
               [--artifacts DIR] [test_start ...]

With no names, every test_*.py here runs. Prints each test's result and the totals."""

import argparse
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True, help="the built tonekasteel program")
    parser.add_argument("--drag-source", default="", help="the tests' drag source (tk_dragsource)")
    parser.add_argument("--source-dir", default=os.path.normpath(os.path.join(HERE, "..", "..")))
    parser.add_argument("--artifacts", default=os.path.join(os.getcwd(), "e2e-artifacts"),
                        help="where screenshots, recordings and logs of failed tests are kept")
    parser.add_argument("names", nargs="*", help="modules, classes or tests (test_start.StartTest.test_x)")
    args = parser.parse_args()

    os.environ["TK_E2E_BINARY"] = os.path.abspath(args.binary)
    if args.drag_source:
        os.environ["TK_E2E_DRAG_SOURCE"] = os.path.abspath(args.drag_source)
    os.environ["TK_E2E_SOURCE_DIR"] = os.path.abspath(args.source_dir)
    os.environ["TK_E2E_ARTIFACTS"] = os.path.abspath(args.artifacts)
    sys.path.insert(0, HERE)

    loader = unittest.TestLoader()
    if args.names:
        suite = loader.loadTestsFromNames(args.names)
    else:
        suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    passed = result.testsRun - failed - len(result.skipped) - len(result.expectedFailures)
    print("e2e totals: %d passed, %d failed, %d skipped" % (passed, failed, len(result.skipped)))
    sys.stdout.flush()
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
