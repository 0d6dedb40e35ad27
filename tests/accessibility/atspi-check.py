#!/usr/bin/python3
"""What a screen reader finds in the launcher's main window, read through the
desktop's accessibility bus (AT-SPI) as one would read it.

  atspi-check.py tree PID STRINGS
      the window's tree: a frame named by the title, the start button a push
      button named by its picture's text with its description and a "Press"
      action, the focus on it, the links named by their titles, the status line
      a label named by its text, the progress bar named; Tab order start
      button, links.
  atspi-check.py press PID STRINGS KEY
      presses the start button through its accessible "Press" action and waits
      until the status line's name changes to the text of KEY, seen as the
      accessible name-changed event; prints every status text announced.
  atspi-check.py focus PID STRINGS
      exits 0 when the start button has the focus (no output otherwise).
  atspi-check.py uninstaller PID STRINGS
      the uninstaller's window: a frame named by its title with its busy bar
      named.
  atspi-check.py alert STRINGS MESSAGE_KEY BUTTON_KEY...
      waits for an alert titled by the uninstaller's title to open and be
      made active (what a screen reader speaks it on), then checks that it
      holds its message and its buttons, named, the first one focused.

STRINGS is the bundle's strings table of the language in use: the launcher's
Localizable.strings, or the uninstaller's main.strings.
"""

import re
import sys
import time

import pyatspi
from gi.repository import GLib


def fail(message):
    print(f"atspi-check: {message}", file=sys.stderr)
    sys.exit(1)


def read_strings(path):
    texts = {}
    pattern = re.compile(r'^"([^"]+)"\s*=\s*"((?:[^"\\]|\\.)*)";\s*$')
    with open(path, encoding="utf-8") as table:
        for line in table:
            match = pattern.match(line.strip())
            if match:
                texts[match.group(1)] = match.group(2).replace("\\n", "\n").replace('\\"', '"')
    return texts


def application(pid, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                continue
        time.sleep(0.25)
    fail(f"process {pid} is not on the accessibility bus within {seconds} s")


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def frame_of(app, title, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        for child in app:
            if child is not None and child.getRoleName() == "frame" and child.name == title:
                return child
        time.sleep(0.25)
    roles = [(child.getRoleName(), child.name) for child in app if child is not None]
    fail(f"no frame named {title!r} among the application's windows: {roles}")


def actions(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def focused(node):
    return node.getState().contains(pyatspi.STATE_FOCUSED)


def find(frame, role, name):
    for node in descendants(frame):
        if node.getRoleName() == role and node.name == name:
            return node
    tree = "\n".join(f"  {n.getRoleName()}: {n.name!r}" for n in descendants(frame))
    fail(f"no {role} named {name!r}; the window holds:\n{tree}")


def status_line(frame, texts):
    for node in descendants(frame):
        if node.getRoleName() == "label" and node.description == texts["MainStatusDescription"]:
            return node
    fail("no label described as the status line")


def check_tree(pid, texts):
    app = application(pid)
    frame = frame_of(app, texts["MainMsgTitle"])
    start = find(frame, "push button", texts["MainStartButtonName"])
    if start.description != texts["MainStartButtonDescription"]:
        fail(f"the start button's description is {start.description!r}")
    if "Press" not in actions(start):
        fail(f"the start button offers {actions(start)}, no Press")
    for key in ("MainMsgMain", "MainMsgSub", "MainMsgAbout", "MainMsgCaution"):
        find(frame, "label", texts[key])
    links = [find(frame, "push button", texts[key]) for key in ("MainLinkOstrel", "MainLinkKelvra")]
    for link, key in zip(links, ("MainLinkOstrelDescription", "MainLinkKelvraDescription")):
        if link.description != texts[key]:
            fail(f"the link {link.name!r} is described as {link.description!r}")
    find(frame, "progress bar", texts["MainProgressName"])
    status_line(frame, texts)
    if not focused(start):
        fail("the start button does not have the focus at start")
    # The reading order of the window's controls is the order of its children.
    order = [n.name for n in descendants(frame) if n.getRoleName() == "push button"]
    expected = [texts[k] for k in ("MainStartButtonName", "MainLinkOstrel", "MainLinkKelvra")]
    if order != expected:
        fail(f"the buttons read {order}, expected {expected}")
    for node in descendants(frame):
        print(f"{node.getRoleName()}: {node.name}")


def press_and_wait(pid, texts, key, seconds=90):
    app = application(pid)
    frame = frame_of(app, texts["MainMsgTitle"])
    start = find(frame, "push button", texts["MainStartButtonName"])
    status = status_line(frame, texts)
    wanted = texts[key]
    announced = []
    loop = GLib.MainLoop()

    def on_name_change(event):
        source = event.source
        try:
            if source.getRoleName() != "label" or source.description != texts["MainStatusDescription"]:
                return
            # The event carries no text here; the name is read back, and may
            # already be a later one when the texts follow each other quickly.
            name = source.name
        except Exception:
            return
        announced.append(name)
        if name == wanted:
            loop.quit()

    def press():
        action = start.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Press"))
        return False

    def give_up():
        loop.quit()
        return False

    pyatspi.Registry.registerEventListener(on_name_change, "object:property-change:accessible-name")
    # The registry tells the application about a new listener on its own time;
    # until the application knows, it sends no such events.
    GLib.timeout_add(1000, press)
    GLib.timeout_add_seconds(seconds, give_up)
    loop.run()
    pyatspi.Registry.deregisterEventListener(on_name_change, "object:property-change:accessible-name")
    for text in announced:
        print(f"announced: {text}")
    if wanted not in announced:
        fail(f"no name-changed event with {wanted!r} within {seconds} s (status line: {status.name!r})")


def check_uninstaller(pid, texts):
    frame = frame_of(application(pid), texts["IDS_APPTITLE"])
    find(frame, "progress bar", texts["IDS_ACCNAME_PROGRESS"])
    for node in descendants(frame):
        print(f"{node.getRoleName()}: {node.name}")


def wait_for_alert(texts, message_key, button_keys, seconds=60):
    title = texts["IDS_APPTITLE"]
    opened = []
    loop = GLib.MainLoop()

    def on_activate(event):
        try:
            if event.source.getRoleName() == "alert" and event.source.name == title:
                opened.append(event.source)
                loop.quit()
        except Exception:
            return

    def give_up():
        loop.quit()
        return False

    pyatspi.Registry.registerEventListener(on_activate, "window:activate")
    GLib.timeout_add_seconds(seconds, give_up)
    print("listening", flush=True)
    loop.run()
    if not opened:
        fail(f"no alert titled {title!r} was made active within {seconds} s")
    alert = opened[0]
    find(alert, "label", texts[message_key])
    buttons = [find(alert, "push button", texts[key]) for key in button_keys]
    if not focused(buttons[0]):
        fail(f"the alert's first button {buttons[0].name!r} does not have the focus")
    for node in descendants(alert):
        print(f"{node.getRoleName()}: {node.name}")


def main():
    if len(sys.argv) < 4:
        fail(__doc__)
    if sys.argv[1] == "alert":
        wait_for_alert(read_strings(sys.argv[2]), sys.argv[3], sys.argv[4:])
        return
    command, pid, texts = sys.argv[1], int(sys.argv[2]), read_strings(sys.argv[3])
    if command == "uninstaller":
        check_uninstaller(pid, texts)
    elif command == "tree":
        check_tree(pid, texts)
    elif command == "press" and len(sys.argv) == 5:
        press_and_wait(pid, texts, sys.argv[4])
    elif command == "focus":
        frame = frame_of(application(pid), texts["MainMsgTitle"])
        sys.exit(0 if focused(find(frame, "push button", texts["MainStartButtonName"])) else 1)
    else:
        fail(__doc__)


if __name__ == "__main__":
    main()
