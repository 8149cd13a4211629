#pragma once
// The parts the two EDIABAS configuration dialogs share: the muted file label, the green
// auto-detection hint, the note, the Apply/Close row and when the hint shows. GUI thread.

#include <QString>

class QBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

class EdiabasConfigForm
{
public:
    static QLabel *newFileLabel(QWidget *parent);
    // Hidden until showHint.
    static QLabel *newHintLabel(QWidget *parent);
    static QLabel *newNoteLabel(const QString &text, QWidget *parent);
    // A row with a stretch, "Apply" (the default button) and "Close"; the buttons are created
    // with parent and returned through apply and close.
    static QBoxLayout *newButtonRow(QWidget *parent, QPushButton **apply, QPushButton **close);
    // Shows that detection put port into the field, unless it is the port the file holds.
    static void showHint(QLabel *hint, const QString &port, const QString &filePort);
};
