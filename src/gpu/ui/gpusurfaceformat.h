#pragma once
// The surface format every GPU window sets before it is first shown: 24-bit depth, 8-bit stencil,
// swap interval 1 and an OpenGL 3.3 core profile (the line shaders are GLSL 330 core), with 4
// samples a pixel on a GPU and none on a software renderer (GpuRenderer), which would compute
// and clear each sample of the whole window on the CPU for every frame.

#include <QSurfaceFormat>

QSurfaceFormat gpuSurfaceFormat(bool doubleBuffered, bool softwareRenderer);
// For the renderer this process has.
QSurfaceFormat gpuSurfaceFormat(bool doubleBuffered = false);
