<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="tr">
<context>
    <name>LauncherController</name>
    <message>
        <source>Fly!</source>
        <translation>Uç!</translation>
    </message>
</context>
</TS>
