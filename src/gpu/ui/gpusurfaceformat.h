#pragma once
// The surface format every GPU window sets before it is first shown: 24-bit depth, 8-bit stencil,
// 4 samples, swap interval 1 and an OpenGL 3.3 core profile (the line shaders are GLSL 330 core).

#include <QSurfaceFormat>

QSurfaceFormat gpuSurfaceFormat(bool doubleBuffered = false);
