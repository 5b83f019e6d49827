#!/usr/bin/python3
# A text window of GTK's own, another program beside the one under test: it says "ready"
# when it first has the keyboard focus, "focus in" and "focus out" at every later change,
# and prints its text at every change.
import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

window = Gtk.Window(title="Paste target")
entry = Gtk.Entry()
window.add(entry)
entry.connect("changed", lambda *_: print("text:" + entry.get_text(), flush=True))
focused = []


def on_active(*_):
    if window.is_active() and not focused:
        print("ready", flush=True)
    elif focused:
        print("focus in" if window.is_active() else "focus out", flush=True)
    focused.append(window.is_active())


window.connect("notify::is-active", on_active)
window.connect("destroy", Gtk.main_quit)
window.set_default_size(400, 60)
window.show_all()
Gtk.main()
