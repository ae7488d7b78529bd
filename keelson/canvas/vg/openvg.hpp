#pragma once

// The canvas's vector-graphics layer: the part of the OpenVG 1.1 interface that canvas
// paths use (colour paints, paths of the standard float format, filling with the even-odd
// or non-zero rule, stroking with width, caps, joins, miter limit and dashes, path bounds
// and the error code), drawn with OpenGL into whatever target is current, under the current
// OpenGL modelview and projection.
//
// Values of the enumerations and the function forms are those of the OpenVG 1.1 interface,
// so path data and parameters keep their meaning. Gradient and image paints, images, masks
// and the matrix stack are not part of this layer.
//
// The context is process-wide: created once (createContext) on the thread whose OpenGL
// context will draw, then path and paint functions may be called from any one thread at a
// time. Drawing needs the OpenGL context current; everything else needs none. Without a
// context every function does nothing and answers as for a bad handle.
//
// Errors: functions never throw; a fault records VG_* error codes read by vgGetError (the
// oldest one is kept until read).

#include <cstdint>

namespace keelson::canvas::vg {

using VGfloat = float;
using VGbyte = int8_t;
using VGubyte = uint8_t;
using VGshort = int16_t;
using VGint = int32_t;
using VGuint = uint32_t;
using VGbitfield = uint32_t;
using VGHandle = VGuint;
using VGPath = VGHandle;
using VGPaint = VGHandle;

inline constexpr VGHandle VG_INVALID_HANDLE = 0;

enum VGErrorCode : VGint {
    VG_NO_ERROR = 0,
    VG_BAD_HANDLE_ERROR = 0x1000,
    VG_ILLEGAL_ARGUMENT_ERROR = 0x1001,
    VG_OUT_OF_MEMORY_ERROR = 0x1002,
    VG_PATH_CAPABILITY_ERROR = 0x1003,
    VG_UNSUPPORTED_IMAGE_FORMAT_ERROR = 0x1004,
    VG_UNSUPPORTED_PATH_FORMAT_ERROR = 0x1005,
    VG_IMAGE_IN_USE_ERROR = 0x1006,
    VG_NO_CONTEXT_ERROR = 0x1007,
};

enum VGParamType : VGint {
    VG_MATRIX_MODE = 0x1100,
    VG_FILL_RULE = 0x1101,
    VG_IMAGE_QUALITY = 0x1102,
    VG_RENDERING_QUALITY = 0x1103,
    VG_BLEND_MODE = 0x1104,
    VG_IMAGE_MODE = 0x1105,
    VG_SCISSOR_RECTS = 0x1106,
    VG_STROKE_LINE_WIDTH = 0x1110,
    VG_STROKE_CAP_STYLE = 0x1111,
    VG_STROKE_JOIN_STYLE = 0x1112,
    VG_STROKE_MITER_LIMIT = 0x1113,
    VG_STROKE_DASH_PATTERN = 0x1114,
    VG_STROKE_DASH_PHASE = 0x1115,
    VG_STROKE_DASH_PHASE_RESET = 0x1116,
};

enum VGCapStyle : VGint { VG_CAP_BUTT = 0x1700, VG_CAP_ROUND = 0x1701, VG_CAP_SQUARE = 0x1702 };
enum VGJoinStyle : VGint { VG_JOIN_MITER = 0x1800, VG_JOIN_ROUND = 0x1801, VG_JOIN_BEVEL = 0x1802 };
enum VGFillRule : VGint { VG_EVEN_ODD = 0x1900, VG_NON_ZERO = 0x1901 };

enum VGPaintMode : VGbitfield { VG_STROKE_PATH = 1 << 0, VG_FILL_PATH = 1 << 1 };

enum VGPaintParamType : VGint { VG_PAINT_TYPE = 0x1A00, VG_PAINT_COLOR = 0x1A01 };
enum VGPaintType : VGint { VG_PAINT_TYPE_COLOR = 0x1B00 };

inline constexpr VGint VG_PATH_FORMAT_STANDARD = 0;
enum VGPathDatatype : VGint {
    VG_PATH_DATATYPE_S_8 = 0,
    VG_PATH_DATATYPE_S_16 = 1,
    VG_PATH_DATATYPE_S_32 = 2,
    VG_PATH_DATATYPE_F = 3,
};

enum VGPathCapabilities : VGbitfield {
    VG_PATH_CAPABILITY_APPEND_FROM = 1 << 0,
    VG_PATH_CAPABILITY_APPEND_TO = 1 << 1,
    VG_PATH_CAPABILITY_MODIFY = 1 << 2,
    VG_PATH_CAPABILITY_TRANSFORM_FROM = 1 << 3,
    VG_PATH_CAPABILITY_TRANSFORM_TO = 1 << 4,
    VG_PATH_CAPABILITY_INTERPOLATE_FROM = 1 << 5,
    VG_PATH_CAPABILITY_INTERPOLATE_TO = 1 << 6,
    VG_PATH_CAPABILITY_PATH_LENGTH = 1 << 7,
    VG_PATH_CAPABILITY_POINT_ALONG_PATH = 1 << 8,
    VG_PATH_CAPABILITY_TANGENT_ALONG_PATH = 1 << 9,
    VG_PATH_CAPABILITY_PATH_BOUNDS = 1 << 10,
    VG_PATH_CAPABILITY_PATH_TRANSFORMED_BOUNDS = 1 << 11,
    VG_PATH_CAPABILITY_ALL = (1 << 12) - 1,
};

// The context: created for a drawing surface of the given size (positive); a second call
// while one exists does nothing. True when a context exists afterwards.
bool createContext(VGint width, VGint height);
bool hasContext();

VGErrorCode vgGetError();

void vgSetf(VGParamType type, VGfloat value);
void vgSeti(VGParamType type, VGint value);
// `values` may be null when count is 0 (an empty dash pattern: solid lines).
void vgSetfv(VGParamType type, VGint count, const VGfloat* values);
VGfloat vgGetf(VGParamType type);
VGint vgGeti(VGParamType type);

VGPath vgCreatePath(VGint pathFormat, VGPathDatatype datatype, VGfloat scale, VGfloat bias,
                    VGint segmentCapacityHint, VGint coordCapacityHint, VGbitfield capabilities);
void vgClearPath(VGPath path, VGbitfield capabilities);
void vgDestroyPath(VGPath path);
// Appends `numSegments` commands; `pathData` holds the floats they take, read in turn. A
// byte that is no segment command appends nothing and records VG_ILLEGAL_ARGUMENT_ERROR.
void vgAppendPathData(VGPath path, VGint numSegments, const VGubyte* pathSegments, const void* pathData);
// The geometry's box; an empty path gives 0, 0, -1, -1.
void vgPathBounds(VGPath path, VGfloat* minX, VGfloat* minY, VGfloat* width, VGfloat* height);
void vgDrawPath(VGPath path, VGbitfield paintModes);

VGPaint vgCreatePaint();
void vgDestroyPaint(VGPaint paint);
void vgSetParameterfv(VGHandle object, VGint paramType, VGint count, const VGfloat* values);
void vgSetParameteri(VGHandle object, VGint paramType, VGint value);
void vgSetPaint(VGPaint paint, VGbitfield paintModes);

} // namespace keelson::canvas::vg
