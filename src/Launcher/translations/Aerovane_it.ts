<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it">
<context>
    <name>LauncherController</name>
    <message>
        <source>Fly!</source>
        <translation>Vola!</translation>
    </message>
</context>
</TS>
