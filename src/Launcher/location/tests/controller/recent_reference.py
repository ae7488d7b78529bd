#!/usr/bin/python3
"""Reads a list of maps from an INI settings file through PyQt5 (Qt 5.15's own code).

  recent_reference.py FILE KEY    prints the number of entries, then each entry's "text"
"""
import sys

from PyQt5.QtCore import QSettings, qInstallMessageHandler

# Entries of the launcher's own types (quantities) do not read here; Qt's note about them
# stays out of the answer.
qInstallMessageHandler(lambda *args: None)

value = QSettings(sys.argv[1], QSettings.IniFormat).value(sys.argv[2]) or []
print(len(value))
for entry in value:
    print(entry.get("text", ""))
