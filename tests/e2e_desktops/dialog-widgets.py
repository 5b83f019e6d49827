#!/usr/bin/python3
# What the desktop's accessibility bus shows of a window: given its title, one line per
# widget in it, "role|name|states" (states sorted, comma-separated); nothing when no such
# window is open.
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def widgets(node, depth=0):
    if depth > 20:
        return
    states = sorted(Atspi.StateType(s).value_nick for s in node.get_state_set().get_states())
    print("%s|%s|%s" % (node.get_role_name(), node.get_name(), ",".join(states)))
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child:
            widgets(child, depth + 1)


desktop = Atspi.get_desktop(0)
for a in range(desktop.get_child_count()):
    application = desktop.get_child_at_index(a)
    if not application:
        continue
    for w in range(application.get_child_count()):
        window = application.get_child_at_index(w)
        if window and window.get_name() == sys.argv[1]:
            widgets(window)
            sys.exit(0)
