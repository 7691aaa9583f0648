#!/usr/bin/python3
"""Runs kill-window.test.mjs (node's test runner: the window's process tree is killed while it sends,
and started again) among the window tests, which take the test server's port one at a time. Needs
what that test needs: VESKET_DESKTOP_E2E, VESKET_E2E_API_PORT, a display with a window manager, node
on the PATH. KILL_SERIES sets how many killed series the run has (3 by default).
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

if __name__ == "__main__":
    run = subprocess.run(["node", "--experimental-websocket", "--test", os.path.join(HERE, "kill-window.test.mjs")], cwd=HERE)
    sys.exit(run.returncode)
