#pragma once
// The shader program that all lines of a GPU line window share: per-vertex colour, position
// through the uniform "transform", attribute 0 the vec2 position and 1 the vec3 colour of
// LineVertex. Built in the window's initializeGL with its context current.

#include <QString>

class QObject;
class QOpenGLShaderProgram;

// Compiles and links the program, each source tagged with identifierComment (a "// ..." line).
// When linking fails it warns failurePrefix followed by the program's log and still returns the
// program, so the window keeps running without usable lines. Owned by the caller.
QOpenGLShaderProgram *createLineShaderProgram(
    const QString &identifierComment, const QString &failurePrefix, QObject *parent = nullptr);
// Programs createLineShaderProgram linked so far in this process (a software renderer pays tens of
// milliseconds of the calling thread for each).
int lineShaderProgramLinks();
