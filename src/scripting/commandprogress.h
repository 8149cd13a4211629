#pragma once
// How far one outside call's work has come, told while it works (a watch's seconds, a script's
// run): done of total (0 when the total is not known) and a short text. Called from whichever
// thread does the work; empty when nobody asked.

#include <QString>

#include <functional>

using CommandProgress = std::function<void(double done, double total, const QString &message)>;
