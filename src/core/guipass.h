#pragma once
// The heavy pieces of work the GUI thread did in the pass of its event loop under way: a frame of
// a GL window drawn on a software renderer, a piece of recorded rows handed to the plots. Each
// notes itself; a heavy piece that finds another's note waits for a pass of its own (a few at most), so that
// timers and input are served between any two, and the thread's longest stretch is one piece,
// not the sum of those whose timers fell due together. A pass ends when the thread next delivers
// its posted events (the note's clearing is one of them). GUI thread only.

namespace GuiPass {

// The passes in a row a piece of work waits for one of its own at most, so that work that comes
// every pass (a window drawing pass after pass) cannot hold another back.
constexpr int MaxPassesWaited = 3;

// Notes that owner did heavy work in this pass.
void noteHeavyWork(const void *owner);
// Whether heavy work other than owner's was noted in this pass.
bool heavyWorkByOthers(const void *owner);
// Ends the pass now (tests, which have no event loop between their steps).
void endPass();

} // namespace GuiPass
