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
</TS>
