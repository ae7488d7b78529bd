# canvas-probe render run as a user runs it, for the checks beside this file: on its own X
# server (DISPLAY unset), ending the check with the probe's output when it fails.
import os
import subprocess
import sys


def render(probe, scene, out, *extra):
    env = dict(os.environ)
    env.pop("DISPLAY", None)  # the probe starts its own X server
    run = subprocess.run([probe, "render", scene, "--out", out] + list(extra),
                         capture_output=True, text=True, env=env, timeout=300)
    print(run.stdout)
    if run.returncode != 0 or "status 0 Ok" not in run.stdout:
        sys.exit("canvas-probe failed (%d): %s" % (run.returncode, run.stderr[-2000:]))
