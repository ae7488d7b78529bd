#!/usr/bin/env python3
"""Builds one effect that uses every keyword of the pass attributes, prints it with the effect
probe and checks every printed OpenGL enumerant (NAME=0xHEX) against the #define of the GL
headers, and that each keyword's enumerant is among them.

    check_keywords.py <effect-probe> <work folder> [<GL include folder>]
"""
import re
import subprocess
import sys
from pathlib import Path

COMPARISON = {"never": "GL_NEVER", "less": "GL_LESS", "equal": "GL_EQUAL", "lequal": "GL_LEQUAL",
              "greater": "GL_GREATER", "notequal": "GL_NOTEQUAL", "gequal": "GL_GEQUAL", "always": "GL_ALWAYS"}
STENCIL_FUNCTION = {"never": "GL_NEVER", "less": "GL_LESS", "equal": "GL_EQUAL", "less-or-equal": "GL_LEQUAL",
                    "greater": "GL_GREATER", "not-equal": "GL_NOTEQUAL", "greater-or-equal": "GL_GEQUAL",
                    "always": "GL_ALWAYS"}
STENCIL_OPERATION = {"keep": "GL_KEEP", "zero": "GL_ZERO", "replace": "GL_REPLACE", "increase": "GL_INCR",
                     "decrease": "GL_DECR", "invert": "GL_INVERT", "increase-wrap": "GL_INCR_WRAP",
                     "decrease-wrap": "GL_DECR_WRAP"}
BLEND_FACTOR = {"dst-alpha": "GL_DST_ALPHA", "dst-color": "GL_DST_COLOR", "one": "GL_ONE",
                "one-minus-dst-alpha": "GL_ONE_MINUS_DST_ALPHA", "one-minus-dst-color": "GL_ONE_MINUS_DST_COLOR",
                "one-minus-src-alpha": "GL_ONE_MINUS_SRC_ALPHA", "one-minus-src-color": "GL_ONE_MINUS_SRC_COLOR",
                "src-alpha": "GL_SRC_ALPHA", "src-alpha-saturate": "GL_SRC_ALPHA_SATURATE",
                "src-color": "GL_SRC_COLOR", "constant-color": "GL_CONSTANT_COLOR",
                "one-minus-constant-color": "GL_ONE_MINUS_CONSTANT_COLOR", "constant-alpha": "GL_CONSTANT_ALPHA",
                "one-minus-constant-alpha": "GL_ONE_MINUS_CONSTANT_ALPHA", "zero": "GL_ZERO"}
COLOR_MODE = {"ambient": "GL_AMBIENT", "ambient-and-diffuse": "GL_AMBIENT_AND_DIFFUSE", "diffuse": "GL_DIFFUSE",
              "emissive": "GL_EMISSION", "specular": "GL_SPECULAR", "off": "GL_COLOR_INDEXES"}
POLYGON_MODE = {"fill": "GL_FILL", "line": "GL_LINE", "point": "GL_POINT"}
MODES = {"alpha-to-coverage": "GL_SAMPLE_ALPHA_TO_COVERAGE", "lighting": "GL_LIGHTING",
         "vertex-program-point-size": "GL_VERTEX_PROGRAM_POINT_SIZE",
         "vertex-program-two-side": "GL_VERTEX_PROGRAM_TWO_SIDE", "alpha-test": "GL_ALPHA_TEST", "blend": "GL_BLEND"}
CULL_FACE = {"front": "GL_FRONT", "back": "GL_BACK", "front-back": "GL_FRONT_AND_BACK"}
SHADE_MODEL = {"flat": "GL_FLAT", "smooth": "GL_SMOOTH"}
RENDERING_HINT = {"default": 0, "opaque": 1, "transparent": 2}


def passes():
    """One pass per keyword, so no later element replaces what an earlier one set."""
    for k in COMPARISON:
        yield f"<alpha-test><comparison>{k}</comparison><reference>0.5</reference></alpha-test>"
        yield f"<depth><function>{k}</function></depth>"
    for k in STENCIL_FUNCTION:
        yield f"<stencil><function>{k}</function><value>1</value><mask>255</mask></stencil>"
    for k in STENCIL_OPERATION:
        yield f"<stencil><stencil-fail>{k}</stencil-fail><z-fail>{k}</z-fail><pass>{k}</pass></stencil>"
    for k in BLEND_FACTOR:
        yield f"<blend><source>{k}</source><destination>{k}</destination></blend>"
    yield ("<blend><source-rgb>one</source-rgb><destination-rgb>zero</destination-rgb>"
           "<source-alpha>dst-alpha</source-alpha><destination-alpha>dst-color</destination-alpha></blend>")
    for k in COLOR_MODE:
        yield f"<material><diffuse><r>1</r></diffuse><color-mode>{k}</color-mode></material>"
    for k in POLYGON_MODE:
        yield f"<polygon-mode><front>{k}</front><back>{k}</back></polygon-mode>"
    for k in RENDERING_HINT:
        yield f"<rendering-hint>{k}</rendering-hint>"
    for k in MODES:
        yield f"<{k}>true</{k}>"
    for k in CULL_FACE:
        yield f"<cull-face>{k}</cull-face>"
    yield "<cull-face>off</cull-face>"
    for k in SHADE_MODEL:
        yield f"<shade-model>{k}</shade-model>"
    yield ("<name>rest</name><color-mask><r>1</r><g>0</g><b>1</b><a>0</a></color-mask>"
           "<point><size>2</size><min-size>1</min-size><max-size>8</max-size>"
           "<attenuation><x>1</x><y>0.1</y><z>0.01</z></attenuation></point>"
           "<polygon-offset><factor>1</factor><units>2</units></polygon-offset>"
           "<render-bin><bin-number>5</bin-number><bin-name>DepthSortedBin</bin-name></render-bin>")


def header_defines(folder):
    defines = {}
    for name in ("gl.h", "glext.h"):
        for line in (Path(folder) / name).read_text(errors="replace").splitlines():
            m = re.match(r"#define\s+(GL_\w+)\s+(0x[0-9A-Fa-f]+|\d+)\s*$", line)
            if m and m.group(1) not in defines:
                defines[m.group(1)] = int(m.group(2), 0)
    return defines


def main():
    probe, work = sys.argv[1], Path(sys.argv[2])
    include = sys.argv[3] if len(sys.argv) > 3 else "/usr/include/GL"
    work.mkdir(parents=True, exist_ok=True)
    effect = work / "every_keyword.xml"
    body = "".join(f"<pass>{p}</pass>\n" for p in passes())
    effect.write_text(f"<?xml version=\"1.0\"?>\n<PropertyList><technique>\n{body}</technique></PropertyList>\n")
    run = subprocess.run([probe, str(effect)], capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout, run.stderr)
        print(f"effect-probe exited with {run.returncode}")
        return 1
    out = run.stdout
    defines = header_defines(include)
    failures = []
    printed = {}
    for name, value in re.findall(r"\b(GL_\w+)=(0x[0-9A-F]+)\b", out):
        printed[name] = int(value, 16)
        if name not in defines:
            failures.append(f"{name} is not defined in the GL headers")
        elif defines[name] != int(value, 16):
            failures.append(f"{name}: printed {value}, the header says {defines[name]:#06x}")
    for table in (COMPARISON, STENCIL_FUNCTION, STENCIL_OPERATION, BLEND_FACTOR, COLOR_MODE, POLYGON_MODE, MODES,
                  CULL_FACE, SHADE_MODEL):
        for keyword, name in table.items():
            if name not in printed:
                failures.append(f"keyword {keyword}: {name} was not printed")
    for hint, value in RENDERING_HINT.items():
        if not re.search(rf"rendering-hint {value}[ \n]", out):
            failures.append(f"rendering hint {hint} ({value}) was not printed")
    for must in ("GL_INCR_WRAP=0x8507", "GL_SAMPLE_ALPHA_TO_COVERAGE=0x809E", "GL_COLOR_INDEXES=0x1603"):
        if must not in out:
            failures.append(f"{must} was not printed")
    for f in failures:
        print(f)
    print(f"keyword check: {len(printed)} enumerants printed, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
