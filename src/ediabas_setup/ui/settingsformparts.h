#pragma once
// Pieces the settings dialog and its pages share: widgets made with their object names (tests and
// the layout checks find them by name), the coloured status texts of the services page and the
// platform's words in the EDIABAS texts. GUI thread.

#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace SettingsFormParts {

inline constexpr char Green[] = "green";
inline constexpr char Orange[] = "orange";
inline constexpr char Gray[] = "gray";

// The style sheet of a status text in the named colour where it reads on the widget's window, else
// in the same hue lightened or deepened until it does: a dark theme's window swallows green and
// gray, a light one orange.
QString statusColourSheet(const QWidget *widget, const char *colourName);

QLabel *newLabel(const QString &text, const char *name, QWidget *parent);
// maxWidth 0: no limit.
QPushButton *newButton(const QString &text, const char *name, QWidget *parent, int maxWidth = 0);
QCheckBox *newCheck(const QString &text, const char *name, QWidget *parent);
void setStatus(QLabel *label, const QString &text, const char *colour);

// The API library's file name, what a library is called, the program's file name, the file
// manager and the vendor's EDIABAS folder.
QString libraryFile();
QString libraryKind();
QString programFile();
QString fileManager();
QString vendorFolder();
// The folder of a file path, "/" separators.
QString folderOf(const QString &filePath);

} // namespace SettingsFormParts
