#pragma once
// One vertex of a GL line as it lies in the vertex buffer: position in data units (x seconds
// since the window's time origin, y the value) and colour, 20 bytes, tightly packed.

struct LineVertex
{
    float x;
    float y;
    float r;
    float g;
    float b;
};

static_assert(sizeof(LineVertex) == 20, "the vertex buffer layout is 5 packed floats");
