# The texture trapezoid's reference: OpenCV maps the quadrilateral of a top trapezoid of
# value 0.5 onto the unit square. Run with Debian's python3 (python3-opencv):
#   /usr/bin/python3 quad_reference.py
# Its printed matrix is kept in tex_transform_animation_test.cpp.
import cv2, numpy as np
np.set_printoptions(precision=17)
quad = np.float32([[-0.5, 0], [1.5, 0], [0, 1], [1, 1]])
square = np.float32([[0, 0], [1, 0], [0, 1], [1, 1]])
h = cv2.getPerspectiveTransform(quad, square)
for row in h:
    print(", ".join(repr(float(v)) for v in row))
for p in [(0.5, 0.5), (0, 0), (1, 0.5)]:
    v = h @ np.array([p[0], p[1], 1.0])
    print(p, v[:2] / v[2])
