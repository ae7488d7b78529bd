<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt">
<context>
    <name>LauncherController</name>
    <message>
        <source>Fly!</source>
        <translation>Voar!</translation>
    </message>
</context>
</TS>
