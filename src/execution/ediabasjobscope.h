#pragma once
// Marks the calling thread as being inside one synchronous EDIABAS job while the scope lives, so
// that a second job started from an event handler on that same thread (which would nest inside
// the first one's API lock) can be recognised and refused. Per thread; no locking needed.

class EdiabasJobScope
{
public:
    EdiabasJobScope();
    ~EdiabasJobScope();
    EdiabasJobScope(const EdiabasJobScope &) = delete;
    EdiabasJobScope &operator=(const EdiabasJobScope &) = delete;

    // True while a scope exists on the calling thread.
    static bool isActive();
};
