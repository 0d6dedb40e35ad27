#!/usr/bin/env python3
"""Times one step of a person at the launcher, from the moment of the step to
what the person waits for, and prints the seconds.

  timed.py click EXECUTABLE
      clicks the pointer where it stands (xdotool) and waits for a process
      running EXECUTABLE: the start button to the client's process.
  timed.py answer ANSWER_FILE EXECUTABLE OLD_PID TITLE
      answers an alert of the launcher's alert exchange with "Yes" (tag 1) and
      waits for a visible window named TITLE of a process running EXECUTABLE
      other than OLD_PID: "Yes" on the update offer to the new launcher's window.

The waits look every millisecond (the window every few, through xdotool) and
give up after 120 seconds.
"""
import os
import subprocess
import sys
import time

LIMIT_SECONDS = 120


def processes_running(executable):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") == executable:
                found.append(int(entry))
        except OSError:
            pass
    return found


def has_window(pid, title):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", f"^{title}$"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return result.returncode == 0


def wait(start, ready):
    while not ready():
        if time.monotonic() - start > LIMIT_SECONDS:
            sys.exit("timed.py: nothing came within %d s" % LIMIT_SECONDS)
        time.sleep(0.001)
    print("%.3f" % (time.monotonic() - start))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "click":
        executable = sys.argv[2]
        start = time.monotonic()
        subprocess.run(["xdotool", "click", "1"], check=True)
        wait(start, lambda: processes_running(executable))
    elif len(sys.argv) == 6 and sys.argv[1] == "answer":
        answer, executable, old_pid, title = sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
        aside = answer + ".tmp"
        with open(aside, "w") as file:
            file.write("1\n")
        start = time.monotonic()
        os.rename(aside, answer)

        def new_window():
            return any(pid != old_pid and has_window(pid, title) for pid in processes_running(executable))

        wait(start, new_window)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
