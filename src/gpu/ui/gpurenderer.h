#pragma once
// What this process's OpenGL renderer is, learnt once before the first GL window is made, from a
// small context of its own. On a software rasteriser (Mesa's llvmpipe and its kin: the machine
// without a GPU) every pixel, every sample and every frame is CPU time taken from the rest of the
// program, so the GL windows take a surface without multisampling there and draw fewer frames a
// second (GpuRepaintPacer). Before anything loads the GL driver it bounds the software renderer's
// threads, whose number Mesa reads only then. GUI thread.

#include <QByteArray>

class GpuRenderer
{
public:
    // The threads llvmpipe may start when the user chose no number (LP_NUM_THREADS): it starts one
    // per core otherwise, and every frame wakes them all for a few small windows' worth of pixels.
    static constexpr int SoftwareRendererThreads = 2;

    // True when the display's renderer is a software one. The first call bounds the renderer's
    // threads and asks a context of its own; false where no context can be made.
    static bool isSoftware();
    // The renderer's name as GL_RENDERER gives it, empty without OpenGL.
    static QByteArray name();
    // True for the names of software rasterisers.
    static bool isSoftwareName(const QByteArray &renderer);

    // The LP_NUM_THREADS value this program sets: none (empty) when the user set one, whatever
    // its value (0, no threads at all, included).
    static QByteArray threadsToSet(bool userSetOne);
    // Sets LP_NUM_THREADS unless the user did. Only before the driver loads has it an effect, so
    // every GL window calls it before its first context is made. Once per process.
    static void boundSoftwareRendererThreads();

    // Tests: the renderer is taken to be named name from now on, without asking.
    static void setNameForTesting(const QByteArray &name);
};
