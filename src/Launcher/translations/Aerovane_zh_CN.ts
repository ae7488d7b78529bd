<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>LauncherController</name>
    <message>
        <source>Fly!</source>
        <translation>飞行!</translation>
    </message>
</context>
</TS>
