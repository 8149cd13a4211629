#pragma once
// The parts the two EDIABAS configuration dialogs share: the muted file label, the green
// auto-detection hint, the note, the Apply/Close row, when the hint shows and what closing keeps.
// GUI thread.

#include <QString>

#include <functional>

class QBoxLayout;
class QDialog;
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
    // The dialog's own changes are kept however it closes: closing (result Rejected) after the
    // user changed a field runs apply, which closes the dialog as accepted when it wrote the file
    // and otherwise said why; then the user is asked whether to close anyway. A port that
    // detection only proposed is no change of the user's and is not written. Returns the result
    // to close with, or -1 when the dialog is closed already or stays open.
    static int resultOnClose(
        QDialog *dialog, int result, bool userChanged, const std::function<void()> &apply);
};
