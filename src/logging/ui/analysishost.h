#pragma once
// The dock host of a window over recorded jobs: a QMainWindow that holds the upper and the lower
// plot dock, nests and tabs its docks and drags them in groups. GUI thread.

#include <QString>

class QMainWindow;
class QWidget;

namespace analysishost {

// A plain child widget of parent (never a window of its own), minimum size 600 x 400; parent may
// be null (a host waiting to be handed over).
QMainWindow *create(const QString &objectName, const QString &title, QWidget *parent);

// The red label style of a load that failed, and the dark one of progress texts.
const QString &errorStyleSheet();
const QString &progressStyleSheet();

} // namespace analysishost
