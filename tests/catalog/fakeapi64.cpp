// A shared library named like the EDIABAS API library, so tests can map one into the process and
// see it found by name. It exports one symbol and does nothing else.
extern "C" int morvaFakeApi64Marker()
{
    return 64;
}
