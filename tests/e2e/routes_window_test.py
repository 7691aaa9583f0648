#!/usr/bin/python3
"""Runs routes-window.test.mjs (node's test runner: every route of the page in the real window, in
Arabic and English, its screen's marker, the button that leads on, and no uncaught script error in
the window's console) among the window tests, which take the test server's port one at a time. Needs
what that test needs: VESKET_DESKTOP_E2E, VESKET_E2E_API_PORT, a display, node on the PATH.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

if __name__ == "__main__":
    run = subprocess.run(["node", "--experimental-websocket", "--test", os.path.join(HERE, "routes-window.test.mjs")], cwd=HERE)
    sys.exit(run.returncode)
