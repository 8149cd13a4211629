#pragma once
// Keeps the program's keys working while a text field has the focus. Qt's text fields take a few
// Ctrl+letter keys as editing keys of their own on Linux (Ctrl+E end of line, Ctrl+D delete, ...),
// where the program, designed for Windows, has its own: the main window's actions (Ctrl+E external
// source, Ctrl+D detect ECU) and the key tables of its windows (Ctrl+E screenshot, Ctrl+S CSV in a
// plot window). For such a key a text field is passed over: the windows around it are asked first,
// and when none takes it the main window's shortcut runs. Copy, cut, paste, undo, redo and select
// all stay with the field. Installed once on the application; GUI thread.

#include <QObject>

class QKeyEvent;
class QWidget;

class TextFieldShortcuts : public QObject
{
    Q_OBJECT

public:
    explicit TextFieldShortcuts(QObject *parent = nullptr);

    // Installs one filter on the application; later calls do nothing.
    static void install();

    // A key a text field would take that belongs to the program: Ctrl (with or without Shift) and a
    // letter other than A, C, V, X, Y and Z.
    static bool isProgramKey(const QKeyEvent &event);
    // Line edits, editable combo boxes, spin boxes and text editors.
    static bool isTextField(const QObject *object);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
