// The script console as a new user meets it, driven through the real main window: start as morva
// starts, open Scripts from the Scripting menu, press Load Example and Run, and wait until the
// example has run to its end (or failed). Prints everything the console's output pane shows and
// saves the console to <folder>/scriptconsole.png. Exit code 0 when the example ran to its end.
// Run it under a display (xvfb-run).

#include "common/userdrive.h"
#include "scripting/ui/scriptrunnerwindow.h"

#include <QAction>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    userdrive::startLikeMorva(app);
    const QString out = userdrive::outputFolder(argc, argv);
    auto window = userdrive::showMainWindow(QSize(1400, 950));

    // The entry a user clicks: the menu bar's action named Scripts.
    QAction *scripts = nullptr;
    for (QAction *menu : window->menuBar()->actions()) {
        for (QAction *entry : menu->menu() ? menu->menu()->actions() : QList<QAction *>()) {
            if (entry->text() == QLatin1String("Scripts")) {
                scripts = entry;
                std::printf("menu %s > %s (enabled: %s)\n", qPrintable(menu->text()),
                    qPrintable(entry->text()), entry->isEnabled() ? "yes" : "no");
            }
        }
    }
    if (!scripts || !scripts->isEnabled()) {
        std::printf("FAILED: no enabled Scripts entry in the menus\n");
        return 1;
    }
    scripts->trigger();
    QMdiSubWindow *sub = window->getSubWindowList().value(window->getSubWindowList().size() - 1);
    auto *console = sub ? qobject_cast<ScriptRunnerWindow *>(sub->widget()) : nullptr;
    if (!console) {
        std::printf("FAILED: Scripts opened no console\n");
        return 1;
    }
    std::printf("opened \"%s\"\n", qPrintable(sub->windowTitle()));
    sub->resize(900, 860);
    auto *output = console->findChild<QTextEdit *>(QStringLiteral("textOutput"));
    if (!QTest::qWaitFor(
            [output] {
                return output->toPlainText().contains(QLatin1String("Script engine ready."));
            },
            10000))
        std::printf("the script engine did not report ready; running anyway\n");

    console->findChild<QPushButton *>(QStringLiteral("btnExample"))->click();
    console->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    const bool ended = QTest::qWaitFor(
        [output] {
            const QString text = output->toPlainText();
            return text.contains(QLatin1String("=== Example complete ==="))
                || text.contains(QLatin1String("Script error"));
        },
        60000);
    QTest::qWait(500);
    const bool complete = output->toPlainText().contains(QLatin1String("=== Example complete ==="));
    std::printf("---- console output ----\n%s\n---- end ----\n", qPrintable(output->toPlainText()));
    output->verticalScrollBar()->setValue(output->verticalScrollBar()->maximum());
    QTest::qWait(200);
    userdrive::save(sub, out + QStringLiteral("/scriptconsole.png"));
    std::printf("%s\n",
        complete    ? "the example ran to its end"
            : ended ? "FAILED: the example failed"
                    : "FAILED: no end");
    return complete ? 0 : 1;
}
