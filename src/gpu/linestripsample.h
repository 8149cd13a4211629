#pragma once
// One live value on its way from the receiver's thread to the line strip window: the strip it
// belongs to, its time in seconds since the window's time origin and its value. The samples of
// one job travel together in a QList. 12 bytes, plain.

#include <QList>
#include <QMetaType>
#include <cstdint>

struct LineStripSample
{
    int32_t line = 0;
    float t = 0.0f;
    float value = 0.0f;
};

static_assert(sizeof(LineStripSample) == 12, "a live sample is three packed 4-byte fields");

Q_DECLARE_TYPEINFO(LineStripSample, Q_PRIMITIVE_TYPE);
