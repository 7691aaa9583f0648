#!/usr/bin/python3
"""Runs demo-window.test.mjs (node's test runner: the demo account's encrypted chat with its phone,
the page's chat engine under node) among the window tests, which take the test server's port one at a
time. Needs what that test needs: VESKET_DESKTOP_E2E, VESKET_E2E_API_PORT, a display with a window
manager, node on the PATH, vesket-core-host (VESKET_CORE_HOST or the build tree's).
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

if __name__ == "__main__":
    run = subprocess.run(["node", "--experimental-websocket", "--test", os.path.join(HERE, "demo-window.test.mjs")], cwd=HERE)
    sys.exit(run.returncode)
