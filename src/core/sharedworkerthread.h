#pragma once
// The one worker thread that hosts the data receivers and plot data objects of all windows: it
// runs an event loop and nothing else. Created and started on first use from any thread; at
// process exit it is asked to quit and given up to 5 s to finish.

class QThread;

QThread *sharedWorkerThread();
