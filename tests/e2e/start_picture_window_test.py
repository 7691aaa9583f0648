#!/usr/bin/python3
"""Runs start-picture-window.test.mjs (node's test runner: a click and a shortcut on the start screen's
picture in the real window are acted on once the page is live) among the window tests, which take the
test server's port one at a time. Needs VESKET_DESKTOP_E2E, VESKET_E2E_API_PORT, a display, node on the
PATH.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

if __name__ == "__main__":
    run = subprocess.run(["node", "--experimental-websocket", "--test", os.path.join(HERE, "start-picture-window.test.mjs")], cwd=HERE)
    sys.exit(run.returncode)
