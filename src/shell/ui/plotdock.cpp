/*
 * Holds the parts of the plot docks that do not depend on the plot's type; the templates in the
 * header call them and add what differs per plot. For an export they supply the folder, the
 * default name and the dialog filter, and once the CSV has been attempted finishExport either
 * warns or writes the side file. For the dock itself they build the container, the dock with its
 * title bar, and the style sheet, and they pass the follow button on as a key press.
 */
#include "shell/ui/plotdock.h"

#include "gpu/ui/gpuwindowframe.h"
#include "core/appsettings.h"
#include "logging/csvlogformat.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QWindow>
#include <QXmlStreamWriter>

namespace plotdock {

// Without a job the list is empty.
QList<QPair<QString, QString>> exportColumns(const CJob *job)
{
    QList<QPair<QString, QString>> columns;
    if (!job)
        return columns;
    for (const CJobResult &result : job->results) {
        // The range test relies on the enumerators from FormatByte to FormatLong being
        // consecutive; a format added between them would be exported too.
        if (result.format >= CJobResult::FormatByte && result.format <= CJobResult::FormatLong)
            columns.append(
                {QString::fromStdString(result.name), QString::fromStdString(result.unit)});
    }
    return columns;
}

QByteArray exportSideFile(qint64 originMs, const QList<QPair<QString, QString>> &columns)
{
    // The writer calls back with an index for each column. The lambda borrows columns by
    // reference, so it is valid only during this call.
    return CsvLogFormat::sideFileDocument(originMs, 0, QLatin1Char(','),
        CsvCodec::Encoding::Utf8, int(columns.size()),
        [&columns](QXmlStreamWriter &xml, int index) {
            const auto &column = columns.at(index);
            xml.writeTextElement(QStringLiteral("resultname"), column.first);
            // A result without a unit gets no unit element at all, not an empty one.
            if (!column.second.isEmpty())
                xml.writeTextElement(QStringLiteral("unit"), column.second);
        });
}

bool writeExportSideFile(const QString &csvPath, qint64 originMs, const CJob *job)
{
    // The suffix is added to the full name, so "run.csv" gets "run.csv.info"; an older side file
    // is overwritten.
    QFile file(csvPath + QStringLiteral(".info"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = exportSideFile(originMs, exportColumns(job));
    // A short write counts as a failure too.
    return file.write(bytes) == bytes.size();
}

QString defaultExportFileName(const QString &baseName, const QString &suffix)
{
    // The replacements cover the suffix as well: "A/B 1:2" with "_linestrip.csv" becomes
    // "A_B_1-2_linestrip.csv".
    QString name = baseName + suffix;
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    // A job name such as "STATUS_A/B" must not turn the default into a path below the export
    // folder that does not exist.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return name;
}

QString exportFolder()
{
    // Evaluated before the setting is read, so this call runs even when a folder is configured.
    const QString fallback = SettingsKeys::defaultLogFilePath(true);
    return AppSettings::instance().value(SettingsKeys::LoggingLogFilePath, fallback).toString();
}

QString exportFileFilter()
{
    return QCoreApplication::translate("PlotDock", "CSV files (*.csv);;All files (*.*)");
}

void finishExport(
    bool written, const QString &path, qint64 originMs, const CJob *job, QWidget *dialogParent)
{
    if (!written) {
        QMessageBox::warning(dialogParent, QCoreApplication::translate("PlotDock", "Export failed"),
            QCoreApplication::translate("PlotDock", "Could not write file:\n%1").arg(path),
            QMessageBox::Ok);
        return;
    }
    // The result is not passed on: the CSV is already written, and a side file that fails raises
    // no message.
    writeExportSideFile(path, originMs, job);
}

void sendFollowKey(QObject *plot)
{
    // sendEvent handles the event before it returns and does not take ownership, so both events
    // can live on the stack. The release follows so that the plot does not see the key as held
    // down.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, QString(), false, 1);
    QCoreApplication::sendEvent(plot, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_F, Qt::NoModifier, QString(), false, 1);
    QCoreApplication::sendEvent(plot, &release);
}

const QString &dockStyleSheet()
{
    // Built on the first call and kept for the life of the program, which makes returning a
    // reference valid.
    static const QString sheet = QStringLiteral(
        "\n        QDockWidget {\n            border: 1px solid #444444;\n            "
        "border-radius: 2px;\n        }\n"
        "        QMainWindow::separator {\n            background: #333333;\n            width: "
        "3px;\n"
        "            height: 3px;\n        }\n        QMainWindow::separator:hover {\n"
        "            background: #4a4a4a;\n        }\n    ");
    return sheet;
}

QDockWidget *createDock(QWidget *parent, QWidget *container, const QString &titleBarText,
    const QString &windowTitle, DockTitleBar **titleBar)
{
    auto *dock = new QDockWidget(windowTitle, parent);
    dock->setWidget(container);
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable
        | QDockWidget::DockWidgetFloatable);
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    // The text in the bar and the dock's window title are separate. The bar is handed back through
    // titleBar, which may be null, so that the caller can connect its signals.
    auto *bar = new DockTitleBar(titleBarText, dock);
    dock->setTitleBarWidget(bar);
    if (titleBar)
        *titleBar = bar;
    return dock;
}

QWidget *windowContainer(QWindow *window)
{
    QWidget *container = GpuWindowFrame::container(
        window, QCoreApplication::translate("PlotDock", "The line plot"));
    container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    container->setMinimumSize(300, 200);
    return container;
}

} // namespace plotdock
