#include "shell/ui/textfieldshortcuts.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

TextFieldShortcuts::TextFieldShortcuts(QObject *parent)
    : QObject(parent)
{
}

void TextFieldShortcuts::install()
{
    static QPointer<TextFieldShortcuts> filter;
    if (filter || !qApp)
        return;
    filter = new TextFieldShortcuts(qApp);
    qApp->installEventFilter(filter);
}

bool TextFieldShortcuts::isProgramKey(const QKeyEvent &event)
{
    const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::ControlModifier && mods != (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    const int key = event.key();
    if (key < Qt::Key_A || key > Qt::Key_Z)
        return false;
    switch (key) {
    case Qt::Key_A:
    case Qt::Key_C:
    case Qt::Key_V:
    case Qt::Key_X:
    case Qt::Key_Y:
    case Qt::Key_Z:
        return false;
    default:
        return true;
    }
}

bool TextFieldShortcuts::isTextField(const QObject *object)
{
    if (qobject_cast<const QLineEdit *>(object) || qobject_cast<const QAbstractSpinBox *>(object)
        || qobject_cast<const QTextEdit *>(object) || qobject_cast<const QPlainTextEdit *>(object))
        return true;
    const auto *combo = qobject_cast<const QComboBox *>(object);
    return combo && combo->isEditable();
}

bool TextFieldShortcuts::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return false;
    if (!watched->isWidgetType() || !isTextField(watched))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (!isProgramKey(*key))
        return false;
    // Unaccepted and not delivered: the application hands the key on to the field's parents, as it
    // does with a key a widget ignores. A window whose key table holds it takes it; otherwise the
    // override stays unaccepted and the main window's shortcut runs.
    key->ignore();
    return true;
}
