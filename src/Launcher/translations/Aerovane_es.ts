<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>LauncherController</name>
    <message>
        <source>Fly!</source>
        <translation>¡Vuela!</translation>
    </message>
</context>
</TS>
