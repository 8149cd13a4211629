#include "execution/ediabasjobscope.h"

namespace {
thread_local int t_depth = 0;
}

EdiabasJobScope::EdiabasJobScope()
{
    ++t_depth;
}

EdiabasJobScope::~EdiabasJobScope()
{
    --t_depth;
}

bool EdiabasJobScope::isActive()
{
    return t_depth > 0;
}
