<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>LauncherController</name>
    <message>
        <source>Fly!</source>
        <translation>Fliegen!</translation>
    </message>
</context>
<context>
    <name>Launcher</name>
    <message>
        <source>Summary</source>
        <translation>Übersicht</translation>
    </message>
    <message>
        <source>Aircraft</source>
        <translation>Flugzeuge</translation>
    </message>
    <message>
        <source>Location</source>
        <translation>Ort</translation>
    </message>
    <message>
        <source>Location page disabled due to conflicting user arguments (in Settings)</source>
        <translation>Die Ortsseite ist abgeschaltet, weil zusätzliche Argumente (in den Einstellungen) den Ort schon festlegen</translation>
    </message>
    <message>
        <source>Environment</source>
        <translation>Umgebung</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Add-ons</source>
        <translation>Erweiterungen</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Fly!</source>
        <translation>Fliegen!</translation>
    </message>
    <message>
        <source>Flight-planning</source>
        <translation>Flugplanung</translation>
    </message>
    <message>
        <source>Open saved configuration...</source>
        <translation>Gespeicherte Konfiguration öffnen...</translation>
    </message>
    <message>
        <source>Save configuration as...</source>
        <translation>Konfiguration speichern unter...</translation>
    </message>
    <message>
        <source>View command line</source>
        <translation>Befehlszeile anzeigen</translation>
    </message>
    <message>
        <source>Select data files location...</source>
        <translation>Ort der Datendateien wählen...</translation>
    </message>
    <message>
        <source>Restore default settings...</source>
        <translation>Standardeinstellungen wiederherstellen...</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
</context>
</TS>
